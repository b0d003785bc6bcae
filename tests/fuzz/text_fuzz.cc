// Short texts from requests, stored keys and condition values: URL decoding, time parsing,
// bucket keys, key-value splitting and the condition value conversions never crash or throw,
// and an ISO 8601 time reads back to the same instant once printed. The escape of outside text
// leaves no control character and reads back as the text it was made from.
#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <string_view>

#include "common/iso_8601.h"
#include "log/escape.h"
#include "zib/ids/bucket.h"
#include "zib/ids/bucket_key.h"
#include "zib/ids/date.h"
#include "zib/ids/text.h"
#include "zib/ids/url.h"
#include "zib/policy/condition.h"
#include "zib/policy/policy.h"

namespace {

void times(const std::string& text) {
  struct tm t {};
  uint32_t ns = 0;
  parse_iso8601(text.c_str(), &t, &ns, true);
  parse_iso8601(text.c_str(), &t, &ns, false);
  parse_rfc2616(text.c_str(), &t);
  vorn::real_time rt;
  if (parse_time(text.c_str(), &rt) == 0) {
    // Printed to the millisecond, the time reads back as itself cut to the millisecond.
    std::string out;
    zib_to_iso8601(rt, out);
    vorn::real_time back;
    const auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(rt);
    if (parse_time(out.c_str(), &back) != 0 || back != ms) std::abort();
  }
  for (bool ws : {false, true}) {
    const auto when = vorn::from_iso_8601(text, ws);
    if (!when) continue;
    const std::string printed = vorn::to_iso_8601(*when);
    const auto back = vorn::from_iso_8601(printed);
    if (!back || *back != *when) std::abort();
  }
}

void keys(const std::string& text) {
  zib_bucket b;
  int shard = 0;
  zib_bucket_parse_bucket_key(nullptr, text, b, &shard);
  zib_bucket_parse_bucket_key(nullptr, text, b, nullptr);
  std::string name, id, tenant;
  zib_bucket_parse_bucket_instance(text, name, id, shard);
  zib_parse_url_bucket(text, "acme", tenant, name);
  url_decode(text, false);
  url_decode(text, true);
  for (bool slash : {true, false}) {
    if (url_decode(url_encode(text, slash)) != text) std::abort();
  }
  url_remove_prefix(text);
}

void key_values(const std::string& text) {
  parse_key_value(text);
  parse_key_value(text, "==");
  parse_key_value(text, "");
  std::string k, v;
  parse_key_value(text, k, v);
  parse_key_value(text, ";", k, v);
  zib_string_unquote(text);
  zib_trim_quotes(text);
  NameVal nv(text);
  nv.parse();
}

void conditions(const std::string& text) {
  using zib::IAM::Condition;
  zib::IAM::as_number(text);
  if (const auto when = zib::IAM::as_date(text)) (void)fmt::format("{}", *when);
  if (const auto net = Condition::as_network(text)) {
    // Both text forms agree and read back as the same network.
    std::ostringstream os;
    os << *net;
    const auto back = Condition::as_network(os.str());
    if (os.str() != fmt::format("{}", *net) || !back || back->v6 != net->v6 ||
        back->addr != net->addr || back->prefix != net->prefix || !(*back == *net)) {
      std::abort();
    }
  }
  Condition::as_binary(text);
  Condition::as_bool(text);
  // No reading stops at a zero byte: a text that holds one converts to nothing.
  if (text.find('\0') != std::string::npos &&
      (zib::IAM::as_number(text) || zib::IAM::as_date(text) || Condition::as_network(text) ||
       Condition::as_binary(text) || Condition::as_bool(text))) {
    std::abort();
  }
}

bool is_control(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  return c < 0x20 || c == 0x7f ||
         (c == 0xc2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xe0) == 0x80);
}

// Reads an escaped text back: each visible form as its byte, a backslash before anything else
// as itself.
std::string unescape(std::string_view e) {
  std::string out;
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (e[i] != '\\' || i + 1 == e.size()) {
      out.push_back(e[i]);
      continue;
    }
    const char n = e[i + 1];
    const char* const simple = "\\\\b\bf\fn\nr\rt\t";
    bool done = false;
    for (const char* p = simple; *p && !done; p += 2) {
      if (n == p[0]) {
        out.push_back(p[1]);
        ++i;
        done = true;
      }
    }
    if (done) continue;
    if (n == 'u' && i + 5 < e.size() && e.substr(i + 2, 2) == "00") {
      const unsigned byte =
          static_cast<unsigned>(std::stoul(std::string(e.substr(i + 4, 2)), nullptr, 16));
      if (byte >= 0x80) out.push_back('\xc2');
      out.push_back(static_cast<char>(byte));
      i += 5;
      continue;
    }
    out.push_back(e[i]);
  }
  return out;
}

void escapes(const std::string& text) {
  const std::string e = zib_escape_control_chars(text);
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (is_control(e, i)) std::abort();
  }
  if (unescape(e) != text) std::abort();
  // A document keeps its line feeds, tabs and CR LF pairs, and nothing else of the kind.
  const std::string lines = zib::log_escaped_lines(text).str();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const char c = lines[i];
    const bool layout =
        c == '\n' || c == '\t' || (c == '\r' && i + 1 < lines.size() && lines[i + 1] == '\n');
    if (is_control(lines, i) && !layout) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  times(text);
  keys(text);
  key_values(text);
  conditions(text);
  escapes(text);
  return 0;
}
