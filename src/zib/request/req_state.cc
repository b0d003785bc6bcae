#include "zib/request/req_state.h"

#include <time.h>

#include <cctype>
#include <string_view>

#include "common/context.h"
#include "common/real_clock.h"
#include "log/subsystem_map.h"
#include "sal/driver.h"
#include "zib/ids/env.h"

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

}  // namespace

zib_err::zib_err() { clear(); }

void zib_err::clear() {
  http_ret = 200;
  ret = 0;
  err_code.clear();
}

req_info::req_info(VornContext* cct, const ZIBEnv* env) : env(env) {
  method = env->get("REQUEST_METHOD", "");

  const char* script = env->get("SCRIPT_URI");
  script_uri = script ? script : conf_string(cct, "zib_default_script_uri");

  const char* uri = env->get("REQUEST_URI");
  request_uri = uri ? uri : conf_string(cct, "zib_default_request_uri");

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
    query_string = env->get("QUERY_STRING", "");
  }

  host = env->get("HTTP_HOST", "");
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
  // that we trust, tells how the request reached it.
  if (const char* forwarded = env.get("HTTP_FORWARDED")) {
    std::string_view last = forwarded;
    if (const size_t comma = last.rfind(','); comma != std::string_view::npos) {
      last.remove_prefix(comma + 1);
    }
    if (last.find("proto=https") != std::string_view::npos) {
      return true;
    }
  }
  const char* proto = env.get("HTTP_X_FORWARDED_PROTO");
  return proto && std::string_view(proto) == "https";
}
