#include "zib/request/req_state.h"

#include <time.h>

#include <string_view>

#include "common/context.h"
#include "common/real_clock.h"
#include "log/subsystem_map.h"
#include "sal/driver.h"
#include "zib/ids/env.h"
#include "zib/ids/text.h"

namespace {

uint64_t coarse_now_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * vorn::kNanosPerSecond +
         static_cast<uint64_t>(ts.tv_nsec);
}

// A duration in seconds under the stream's number format, then "s": "0.012s" with fixed
// notation and precision 3.
void print_duration(std::ostream& out, int64_t ns) { out << static_cast<double>(ns) / 1e9 << 's'; }

std::string conf_string(VornContext* cct, std::string_view option) {
  return cct ? cct->_conf.get_val<std::string>(option) : std::string();
}

// A variable's whole text, past any zero byte, or `absent` when there is none.
std::string_view var_text(const ZIBEnv& env, const std::string& name, std::string_view absent) {
  const auto value = env.get_optional(name);
  return value ? std::string_view(value->get()) : absent;
}

// The positions of `sep` in `text` outside quoted strings (a backslash inside quotes escapes
// the next byte), each passed to `at`. False when a quote is left open at the end, also by a
// backslash that escapes the closing quote or is the last byte.
template <typename At>
bool for_each_unquoted(std::string_view text, char sep, At at) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == sep) {
      at(i);
    }
  }
  return !quoted;
}

// Whether a forwarded value, a token or a quoted string, is "https" in any case.
bool is_https_value(std::string_view value) {
  if (value.empty() || value.front() != '"') return zib_iequals(value, "https");
  if (value.size() < 2 || value.back() != '"') return false;
  std::string unquoted;
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    unquoted.push_back(value[i]);
  }
  return zib_iequals(unquoted, "https");
}

// Whether a "Forwarded" header's last element (after its last comma outside quotes) has a
// "proto" pair, and every such pair says "https". Names and values ignore case; a quoted value
// counts without its quotes; a ";" or "," inside quotes separates nothing. A header whose
// quoting does not close says nothing: the quote opened in the client's part would swallow the
// element that our proxy appended.
bool forwarded_says_https(std::string_view header) {
  size_t start = 0;
  if (!for_each_unquoted(header, ',', [&](size_t comma) { start = comma + 1; })) return false;
  const std::string_view element = header.substr(start);

  bool https = false;
  bool other = false;
  const auto pair = [&](std::string_view text) {
    text = zib_trim_blanks(text);
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos || !zib_iequals(text.substr(0, eq), "proto")) return;
    (is_https_value(text.substr(eq + 1)) ? https : other) = true;
  };
  size_t pair_start = 0;
  for_each_unquoted(element, ';', [&](size_t semicolon) {
    pair(element.substr(pair_start, semicolon - pair_start));
    pair_start = semicolon + 1;
  });
  pair(element.substr(pair_start));
  return https && !other;
}

}  // namespace

zib_err::zib_err() { clear(); }

void zib_err::clear() {
  http_ret = 200;
  ret = 0;
  err_code.clear();
}

req_info::req_info(VornContext* cct, const ZIBEnv* env) : env(env) {
  method = env->get("REQUEST_METHOD", "");

  if (const auto script = env->get_optional("SCRIPT_URI")) {
    script_uri = script->get();
  } else {
    script_uri = conf_string(cct, "zib_default_script_uri");
  }

  if (const auto uri = env->get_optional("REQUEST_URI")) {
    request_uri = uri->get();
  } else {
    request_uri = conf_string(cct, "zib_default_request_uri");
  }

  if (!request_uri.starts_with('/')) {
    static constexpr std::string_view kSchemes[] = {"http://", "https://", "ws://", "wss://"};
    for (std::string_view scheme : kSchemes) {
      if (request_uri.starts_with(scheme)) {
        // The path begins at the first "/" after the host; a "/" in the query is no path.
        const size_t slash = request_uri.find('/', scheme.size());
        if (slash < request_uri.find('?', scheme.size())) {
          request_uri.erase(0, slash);
        }
        break;
      }
    }
  }

  const size_t q = request_uri.find('?');
  if (q != std::string::npos) {
    query_string = request_uri.substr(q + 1);
    request_uri.resize(q);
  } else {
    query_string = var_text(*env, "QUERY_STRING", "");
  }

  host = var_text(*env, "HTTP_HOST", "");
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos &&
      host.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
    host.resize(colon);
  }
}

void req_info::rebuild_from(req_info& src) {
  method = src.method;
  script_uri = src.script_uri;
  args = src.args;
  request_uri = src.replacement_uri.empty() ? src.request_uri : src.replacement_uri;
  replacement_uri.clear();
  host = src.host;
  if (&src != this) {
    meta_headers = src.meta_headers;
  }
  meta_headers.erase("x-amz-date");
}

req_state::req_state(VornContext* cct, const ZIBProcessEnv& penv, const ZIBEnv* env, uint64_t id)
    : context(cct),
      process_env(penv),
      ops_log_enabled(env->conf.enable_ops_log != 0),
      usage_log_enabled(env->conf.enable_usage_log != 0),
      acl_deferral(env->conf.defer_to_bucket_acls),
      info(cct, env),
      start_time(coarse_now_ns()),
      request_number(id) {}

req_state::~req_state() = default;

std::ostream& req_state::gen_prefix(std::ostream& out) const {
  const auto saved_flags = out.flags();
  const auto saved_precision = out.precision();
  out << "req " << request_number << ' ';
  out.setf(std::ios::fixed, std::ios::floatfield);
  out.precision(3);
  print_duration(out, static_cast<int64_t>(coarse_now_ns() - start_time));
  out << ' ';
  out.flags(saved_flags);
  out.precision(saved_precision);
  return out;
}

unsigned req_state::get_subsys() const { return vorn_subsys_zib; }

bool zib_transport_is_secure(VornContext* cct, const ZIBEnv& env) {
  if (env.exists("SERVER_PORT_SECURE")) {
    return true;
  }
  if (!cct || !cct->_conf.get_val<bool>("zib_forwarded_https_trusted")) {
    return false;
  }
  // Each proxy appends its own element to "Forwarded"; only the last one, written by the proxy
  // that we trust, tells how the request reached it. The texts are read whole: a zero byte must
  // not hide what follows it.
  if (const auto forwarded = env.get_optional("HTTP_FORWARDED");
      forwarded && forwarded_says_https(forwarded->get())) {
    return true;
  }
  return var_text(env, "HTTP_X_FORWARDED_PROTO", "") == "https";
}
