// What a client sends with a request, as the gateway core reads it: the query arguments and
// sub-resources, the request line (URI, host and port, query) split from the request's
// variables, the forwarded-protocol headers, the meta headers, and the log sanitiser that keeps
// customer keys and credentials out of the log. Nothing here may crash or throw; the request
// line keeps no query in its path and no numeric port on its host, meta header names are
// lower-case "x-amz-" names, whatever a client writes before the element our proxy appends to
// "Forwarded" cannot make that element say https, with sanitising on a customer key never
// reaches the log, the value of a stored argument or header whose name holds a credential word
// never does, and no log line holds a raw control character.
// Input (FuzzedDataProvider): the texts first; from the end, the selector and the flags.
#include <fuzzer/FuzzedDataProvider.h>
#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "log/dout_prefix.h"
#include "log/escape.h"
#include "support/fuzz_fixture.h"
#include "zib/ids/env.h"
#include "zib/ids/text.h"
#include "zib/ids/url.h"
#include "zib/request/http_args.h"
#include "zib/request/log_sanitize.h"
#include "zib/request/req_state.h"

namespace {

namespace sanitize = zib::crypt_sanitize;

constexpr std::string_view kKeyHeader = "x-amz-server-side-encryption-customer-key";
constexpr std::string_view kCopyKeyHeader = "x-amz-copy-source-server-side-encryption-customer-key";
// Words that make a name a credential's, in any case: of query arguments, and of headers (whose
// customer keys follow the suppression setting instead).
constexpr std::string_view kArgWords[] = {"passw", "sig", "token", "secret", "assertion"};
constexpr std::string_view kHeaderWords[] = {"key", "secret", "token", "passw", "sig"};

const NoDoutPrefix& dpp() {
  static const NoDoutPrefix p(fuzz::context(), 41);
  return p;
}

bool contains_nocase(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, word.data(), word.size()) == 0) return true;
  }
  return false;
}

template <std::size_t N>
bool holds_word(std::string_view text, const std::string_view (&words)[N]) {
  for (std::string_view word : words) {
    if (contains_nocase(text, word)) return true;
  }
  return false;
}

bool equals_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && contains_nocase(a, b);
}

// Whether a log line holds a control character as it is: C0, DEL, or C1 in UTF-8.
bool has_raw_control(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < line.size()) {
      const auto next = static_cast<unsigned char>(line[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

// The lines logged for a stored value whose name holds a credential word show "****" in its
// place: `prefix` is what such a line starts with, the escaped name and the separator. The
// line "<prefix>****" is there, and every line that starts with the prefix is it, or one of a
// longer hidden name (name, separator, more) that ends in "<separator>****". So the value
// shows on no line. A name that holds the separator is skipped: a line of a shorter name that
// is no credential's may then start with the prefix.
void check_hidden(std::string_view name, std::string_view separator, const std::string& prefix,
                  const std::vector<std::string>& lines) {
  if (name.find(separator) != std::string_view::npos) return;
  const std::string hidden = prefix + "****";
  const std::string longer_end = std::string(separator) + "****";
  bool seen = false;
  for (const std::string& line : lines) {
    if (!line.starts_with(prefix)) continue;
    if (line == hidden) {
      seen = true;
    } else if (!line.ends_with(longer_end)) {
      std::abort();
    }
  }
  if (!seen) std::abort();
}

// One line for each part of the query; each stored argument whose name holds a credential word
// has its value hidden.
void check_argument_lines(const ZIBHTTPArgs& args, const std::vector<std::string>& lines) {
  std::string_view query = args.query_text;
  if (query.empty()) {
    if (!lines.empty()) std::abort();
    return;
  }
  if (query.front() == '?') query.remove_prefix(1);
  if (lines.size() != static_cast<std::size_t>(std::count(query.begin(), query.end(), '&')) + 1) {
    std::abort();
  }
  for (const auto* stored : {&args.arg_values, &args.system_args}) {
    for (const auto& [name, value] : *stored) {
      if (holds_word(name, kArgWords)) {
        check_hidden(name, " val: ", "name: " + zib_escape_control_chars(name) + " val: ", lines);
      }
    }
  }
}

void read_args(ZIBHTTPArgs& args) {
  args.parse(&dpp());
  // A recognised sub-resource is always an argument too.
  for (const auto& [name, value] : args.sub_resources) {
    if (!args.get_optional(name)) std::abort();
  }
  for (const auto& [name, value] : args.arg_values) {
    int i = 0;
    bool b = false;
    args.get(name);
    args.get_int(name, &i, 7);
    args.get_bool(name, &b);
    args.get_bool(name.c_str(), &b, true);
  }
  for (const auto& [name, value] : args.system_args) args.sys_get(name);
}

void query_arguments(FuzzedDataProvider& in) {
  ZIBHTTPArgs args;
  args.query_text = in.ConsumeRemainingBytesAsString();
  read_args(args);
  check_argument_lines(args, fuzz::log_lines());
}

// The request line of the variables REQUEST_URI, QUERY_STRING, HTTP_HOST, SCRIPT_URI and
// REQUEST_METHOD, each present or not.
void request_line(FuzzedDataProvider& in, std::uint8_t present) {
  static const char* const kNames[] = {"REQUEST_URI", "QUERY_STRING", "HTTP_HOST", "SCRIPT_URI",
                                       "REQUEST_METHOD"};
  ZIBEnv env;
  for (int i = 0; i < 5; ++i) {
    std::string value = in.ConsumeRandomLengthString(512);
    if (present & (1u << i)) env.set(kNames[i], std::move(value));
  }
  req_info info(fuzz::context(), &env);
  if (info.method == nullptr || info.request_uri.find('?') != std::string::npos) std::abort();
  // The host is the variable's whole text, less at most a ":" and digits at its end.
  const auto host = env.get_optional("HTTP_HOST");
  const std::string_view full = host ? std::string_view(host->get()) : std::string_view();
  if (!full.starts_with(info.host)) std::abort();
  const std::string_view cut = full.substr(info.host.size());
  if (!cut.empty() && (cut[0] != ':' || cut.find_first_not_of("0123456789", 1) != cut.npos)) {
    std::abort();
  }
  info.args.query_text = info.query_string;
  read_args(info.args);
  info.replacement_uri = info.script_uri;
  req_info copy(fuzz::context(), &env);
  copy.rebuild_from(info);
  copy.rebuild_from(copy);
}

// A context that trusts the forwarded-protocol headers; the shared one does not.
VornContext* trusting_context() {
  static VornContext* const cct = [] {
    auto* c = new VornContext();
    c->_conf.set_val("zib_forwarded_https_trusted", "true");
    return c;
  }();
  return cct;
}

// Whether "Forwarded: <text>, for=192.0.2.1;proto=<proto>" alone makes a request secure for a
// server that trusts the forwarded-protocol headers.
bool secure_behind(const std::string& text, std::string_view proto) {
  ZIBEnv env;
  env.set("HTTP_FORWARDED", text + ", for=192.0.2.1;proto=" + std::string(proto));
  return zib_transport_is_secure(trusting_context(), env);
}

void forwarded_headers(FuzzedDataProvider& in, std::uint8_t present) {
  static const char* const kNames[] = {"HTTP_FORWARDED", "HTTP_X_FORWARDED_PROTO",
                                       "SERVER_PORT_SECURE"};
  // The variables arrive as "NAME=value" texts; some may lack the "=" or repeat a name.
  std::vector<std::string> texts;
  std::string client_part;
  for (int i = 0; i < 3; ++i) {
    std::string value = in.ConsumeRandomLengthString(256);
    if (i == 0) client_part = value;
    if (present & (1u << i)) texts.push_back(std::string(kNames[i]) + "=" + value);
  }
  while (in.remaining_bytes() > 0 && texts.size() < 8) {
    texts.push_back(in.ConsumeRandomLengthString(64));
  }
  std::vector<char*> envp;
  for (auto& t : texts) envp.push_back(t.data());
  envp.push_back(nullptr);
  ZIBEnv env;
  env.init(fuzz::context(), envp.data());

  const bool secure_port = env.exists("SERVER_PORT_SECURE");
  // Untrusted, only the server's own variable counts.
  if (zib_transport_is_secure(fuzz::context(), env) != secure_port) std::abort();
  const bool trusted = zib_transport_is_secure(trusting_context(), env);
  const auto proto = env.get_optional("HTTP_X_FORWARDED_PROTO");
  const bool proto_https = proto && proto->get() == "https";
  if ((secure_port || proto_https) && !trusted) std::abort();
  // Forwarded vouches only through a pair named proto.
  const auto forwarded = env.get_optional("HTTP_FORWARDED");
  if (trusted && !secure_port && !proto_https &&
      !(forwarded && contains_nocase(forwarded->get(), "proto="))) {
    std::abort();
  }
  // Whatever the client writes, the element our proxy appends decides: "http" is never secure.
  // Without quotes the client's text cannot swallow that element, so "https" is, which also
  // shows that the header was read and trusted at all.
  if (secure_behind(client_part, "http")) std::abort();
  if (client_part.find('"') == std::string::npos && !secure_behind(client_part, "https")) {
    std::abort();
  }
  for (const auto& [name, value] : env.get_map()) {
    env.get_int(name.c_str());
    env.get_bool(name.c_str());
    env.get_size(name.c_str());
    env.exists_prefix(value.c_str());
  }
}

void meta_headers(FuzzedDataProvider& in, std::uint8_t flags) {
  ZIBEnv env;
  const int count = in.ConsumeIntegralInRange<int>(0, 8);
  for (int i = 0; i < count; ++i) {
    // Most names start with one of the meta prefixes (the table ends with a null text).
    const int prefix = in.ConsumeIntegralInRange<int>(0, 8);
    std::string name = prefix < 7 ? meta_prefixes[prefix].str : "";
    name += in.ConsumeRandomLengthString(64);
    env.set(std::move(name), in.ConsumeRandomLengthString(128));
  }
  req_info info(fuzz::context(), &env);
  bool bad = false;
  info.init_meta_info(&dpp(), (flags & 1) ? &bad : nullptr, (flags & 2) ? ZIB_REST_SWIFT : 0);
  for (const auto& [name, value] : info.meta_headers) {
    if (!name.starts_with("x-amz-") ||
        name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
      std::abort();
    }
  }
  for (const auto& [name, value] : info.crypt_headers) {
    if (!name.starts_with("x-amz-server-side-en") || !info.meta_headers.count(name)) std::abort();
  }
  // Each stored header whose name holds a credential word, customer keys aside, is logged
  // hidden.
  const std::vector<std::string> lines = fuzz::log_lines();
  for (const auto& [name, value] : info.meta_headers) {
    if (holds_word(name, kHeaderWords) && name != kKeyHeader && name != kCopyKeyHeader) {
      check_hidden(name, ":", "x>> " + zib_escape_control_chars(name) + ":", lines);
    }
  }
  const std::string k = in.ConsumeRandomLengthString(32);
  const std::string v = in.ConsumeRandomLengthString(32);
  const auto action = static_cast<zib_set_action_if_set>(in.ConsumeIntegralInRange<int>(0, 2));
  const bool had = info.meta_headers.count(k) != 0;
  if (zib_set_amz_meta_header(info.meta_headers, k, v, action) != had) std::abort();
}

template <class Printed>
std::string print(const Printed& p) {
  std::ostringstream out;
  out << p;
  return out.str();
}

// With sanitising off every printer writes its value, escaped, unless its name (or for a query
// its text) holds a credential word: then it writes "****" whatever the setting. With it on, a
// customer key (the value of a key header or variable, a query or text naming a key header) is
// replaced as a whole.
void log_sanitiser(FuzzedDataProvider& in, std::uint8_t flags) {
  static bool sanitising = true;
  const bool on = (flags & 1) == 0;
  if (on != sanitising) {
    fuzz::context()->_conf.set_val("zib_suppress_customer_key_logs", on ? "true" : "false");
    sanitising = on;
  }
  const std::string name = in.ConsumeRandomLengthString(96);
  const std::string value = in.ConsumeRandomLengthString(256);
  const std::string suppressed = sanitize::suppression_message;
  const std::string hidden = sanitize::hidden_value;
  const std::string escaped = zib_escape_control_chars(value);
  if (has_raw_control(escaped)) std::abort();
  const auto expect = [&](const std::string& out, bool key, bool credential) {
    if (out != (key ? (on ? suppressed : escaped) : credential ? hidden : escaped)) std::abort();
  };
  const bool key_header = equals_nocase(name, kKeyHeader) || equals_nocase(name, kCopyKeyHeader);
  const bool key_field = name.starts_with('$') && (equals_nocase(name.substr(1), kKeyHeader) ||
                                                   equals_nocase(name.substr(1), kCopyKeyHeader));
  const bool header_credential = holds_word(name, kHeaderWords);
  expect(print(sanitize::x_meta_map{name, value}), key_header, header_credential);
  expect(print(sanitize::s3_policy{name, value}), key_field, header_credential);
  if (holds_word(name, kArgWords)) {
    expect(print(sanitize::query_arg{name, value}), false, true);
  } else {
    expect(print(sanitize::query_arg{name, value}), key_header, false);
  }
  const std::string log = print(sanitize::log_content{value});
  if (on && contains_nocase(log, kKeyHeader)) std::abort();
  if (!on && log != escaped) std::abort();
  const std::string query = print(sanitize::env{"QUERY_STRING", value});
  if (holds_word(value, kArgWords) && query != hidden) std::abort();
  if (on && contains_nocase(query, kKeyHeader)) std::abort();
  const std::string var = print(sanitize::env{name, value});
  if (header_credential && !contains_nocase(name, "customer_key") && var != hidden) std::abort();

  ZIBEnv env;
  if (flags & 2) env.set("HTTP_X_AMZ_SERVER_SIDE_ENCRYPTION_CUSTOMER_KEY", value);
  if (!name.empty()) env.set(name, value);
  const ZIBProcessEnv penv;
  const req_state s(fuzz::context(), penv, &env, 1);
  const std::string auth = print(sanitize::auth{&s, value});
  if ((flags & 2) && auth != (on ? suppressed : escaped)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The parsers' log lines are read through the sanitiser; gather them all.
  static const bool gathering = (fuzz::gather_all_log_lines(), true);
  (void)gathering;
  const fuzz::InputScope scope;
  FuzzedDataProvider in(data, size);
  const std::uint8_t selector = in.ConsumeIntegral<std::uint8_t>();
  const std::uint8_t flags = in.ConsumeIntegral<std::uint8_t>();
  switch (selector % 5) {
    case 0:
      query_arguments(in);
      break;
    case 1:
      request_line(in, flags);
      break;
    case 2:
      forwarded_headers(in, flags);
      break;
    case 3:
      meta_headers(in, flags);
      break;
    case 4:
      log_sanitiser(in, flags);
      break;
  }
  for (const std::string& line : fuzz::log_lines()) {
    if (has_raw_control(line)) std::abort();
  }
  return 0;
}
