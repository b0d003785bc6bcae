#include "zib/ids/text.h"

#include <cerrno>

#include "common/c_ctype.h"
#include "common/formatter.h"
#include "common/hex.h"

bool zib_needs_control_escape(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\' || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

std::string zib_escape_control_chars(std::string_view text) {
  std::string quoted;
  vorn::append_json_string(quoted, text);
  const std::string_view inside = std::string_view(quoted).substr(1, quoted.size() - 2);
  // JSON leaves DEL and the C1 controls (U+0080 to U+009F: 0xC2 0x80 to 0xC2 0x9F) as they
  // are; a terminal may still act on them.
  std::string out;
  out.reserve(inside.size());
  for (size_t i = 0; i < inside.size(); ++i) {
    const auto c = static_cast<unsigned char>(inside[i]);
    const auto next = i + 1 < inside.size() ? static_cast<unsigned char>(inside[i + 1]) : 0;
    if (c == 0x7f) {
      out += "\\u007f";
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      out += "\\u00";
      vorn::append_hex(out, static_cast<unsigned char>(next));
      ++i;
    } else {
      out.push_back(inside[i]);
    }
  }
  return out;
}

namespace {

template <typename Drop>
std::string_view trim_if(std::string_view src, Drop drop) {
  size_t start = 0;
  while (start < src.size() && drop(src[start])) {
    ++start;
  }
  size_t end = src.size();
  while (end > start && drop(src[end - 1])) {
    --end;
  }
  return src.substr(start, end - start);
}

}  // namespace

std::string_view zib_trim_whitespace(std::string_view src) { return trim_if(src, is_c_space); }

std::string_view zib_trim_blanks(std::string_view src) {
  return trim_if(src, [](char c) { return c == ' ' || c == '\t'; });
}

std::string zib_trim_whitespace(const std::string& src) {
  return std::string(zib_trim_whitespace(std::string_view(src)));
}

std::string zib_trim_quotes(const std::string& val) {
  std::string_view s = zib_trim_whitespace(std::string_view(val));
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    s = s.substr(1, s.size() - 2);
  }
  return std::string(s);
}

std::string zib_string_unquote(const std::string& s) {
  if (s.size() < 2 || s.front() != '"') {
    return s;
  }
  size_t pos = s.size() - 1;
  while (pos > 1 && s[pos] == ' ') {
    --pos;
  }
  if (s[pos] != '"') {
    return s;
  }
  return s.substr(1, pos - 1);
}

std::optional<std::pair<std::string_view, std::string_view>> parse_key_value(
    std::string_view in_str, std::string_view delim) {
  const size_t pos = in_str.find(delim);
  if (pos == std::string_view::npos) {
    return std::nullopt;
  }
  return std::make_pair(zib_trim_whitespace(in_str.substr(0, pos)),
                        zib_trim_whitespace(in_str.substr(pos + delim.size())));
}

std::optional<std::pair<std::string_view, std::string_view>> parse_key_value(
    std::string_view in_str) {
  return parse_key_value(in_str, "=");
}

int parse_key_value(const std::string& in_str, const char* delim, std::string& key,
                    std::string& val) {
  if (delim == nullptr) {
    return -EINVAL;
  }
  const auto kv = parse_key_value(std::string_view(in_str), std::string_view(delim));
  if (!kv) {
    return -EINVAL;
  }
  key.assign(kv->first);
  val.assign(kv->second);
  return 0;
}

int parse_key_value(const std::string& in_str, std::string& key, std::string& val) {
  return parse_key_value(in_str, "=", key, val);
}

int NameVal::parse() {
  const size_t pos = str.find('=');
  if (pos == std::string::npos) {
    name = str;
    val.clear();
    return 1;
  }
  name = str.substr(0, pos);
  val = str.substr(pos + 1);
  return 0;
}
