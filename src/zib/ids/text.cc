/*
 * Trims, unquotes and splits short texts. The view overloads do the work without copying, and the
 * string overloads wrap them and return or fill copies. Views that come back live only as long as
 * the text passed in.
 */
#include "zib/ids/text.h"

#include <cerrno>

#include "common/c_ctype.h"

std::string_view zib_trim_whitespace(std::string_view src) {
  size_t start = 0;
  while (start < src.size() && is_c_space(src[start])) {
    ++start;
  }
  size_t end = src.size();
  // The bound at start gives an empty view for a text of white space alone.
  while (end > start && is_c_space(src[end - 1])) {
    --end;
  }
  return src.substr(start, end - start);
}

std::string zib_trim_whitespace(const std::string& src) {
  return std::string(zib_trim_whitespace(std::string_view(src)));
}

std::string zib_trim_quotes(const std::string& val) {
  std::string_view s = zib_trim_whitespace(std::string_view(val));
  // The length test keeps a lone quote from counting as both ends.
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
  // Stopping at 1 keeps the opening quote from being taken as the closing one; a lone quote
  // followed by blanks then fails the next test.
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
  // A string_view must not be built from a null pointer, so this comes first.
  if (delim == nullptr) {
    return -EINVAL;
  }
  const auto kv = parse_key_value(std::string_view(in_str), std::string_view(delim));
  if (!kv) {
    return -EINVAL;
  }
  // Both views point into in_str, so key must not be that same string: filling it would disturb
  // the text val is still to be copied from.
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
  // Later "=" signs stay in the value: "a=b=c" gives "a" and "b=c".
  val = str.substr(pos + 1);
  return 0;
}
