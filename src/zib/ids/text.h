// Text helpers for request headers, parameters and document keywords: case-insensitive
// comparison, white-space and quote trimming, key/value splitting. Used by grant-header parsing,
// request handling and the readers of keywords. Stateless, re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// `c` with an ASCII capital letter made small; every other byte as it is. Independent of the
// process locale; usable in constant expressions.
constexpr char zib_ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the texts are equal once ASCII letters are folded to one case; other bytes compare as
// they are. Independent of the process locale; usable in constant expressions.
constexpr bool zib_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (zib_ascii_lower(a[i]) != zib_ascii_lower(b[i])) return false;
  }
  return true;
}

// The 32-bit FNV-1a hash of `s`: cheap for the short names of fixed tables and small caches.
constexpr std::uint32_t zib_fnv1a(std::string_view s) noexcept {
  std::uint32_t h = 2166136261u;
  for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// White space is what isspace() accepts in the "C" locale: blank, \t, \n, \v, \f, \r.

// A copy of `src` without leading and trailing white space.
std::string zib_trim_whitespace(const std::string& src);
// The same as a view into `src`.
std::string_view zib_trim_whitespace(std::string_view src);

// `val` trimmed of white space, then stripped of one pair of surrounding double quotes
// when it is at least two characters long and both ends are a double quote.
std::string zib_trim_quotes(const std::string& val);

// The text between a leading double quote and a closing one that may be followed only by
// blanks (not other white space); blanks inside the quotes stay. Any other text (a lone quote,
// no closing quote) is returned unchanged.
std::string zib_string_unquote(const std::string& s);

// Splits at the first occurrence of the whole `delim`; key and value are trimmed of white
// space. An empty delimiter is found at position 0, giving an empty key. Views point into
// `in_str`. No delimiter: nullopt.
std::optional<std::pair<std::string_view, std::string_view>> parse_key_value(
    std::string_view in_str, std::string_view delim);
std::optional<std::pair<std::string_view, std::string_view>> parse_key_value(
    std::string_view in_str);

// The same split into copies: 0, or -22 (EINVAL) when `delim` is null or absent from `in_str`,
// in which case `key` and `val` are unchanged.
int parse_key_value(const std::string& in_str, const char* delim, std::string& key,
                    std::string& val);
int parse_key_value(const std::string& in_str, std::string& key, std::string& val);

// A "name=value" text split at its first "=", without trimming.
class NameVal {
 public:
  explicit NameVal(std::string s) : str(std::move(s)) {}

  // 0 when "=" was found; 1 otherwise, with the whole text as name and an empty value.
  int parse();

  const std::string& get_str() const { return str; }
  const std::string& get_name() const { return name; }
  const std::string& get_val() const { return val; }

 private:
  std::string str;
  std::string name;
  std::string val;
};
