// Percent-encoding and decoding of URL parts and removal of a URL scheme, for the request
// handling of the gateway. Stateless, re-entrant.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zib::detail {

constexpr std::array<int8_t, 256> make_hex_digit_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) {
    v = -1;
  }
  for (int i = 0; i < 10; ++i) {
    t['0' + i] = static_cast<int8_t>(i);
  }
  for (int i = 0; i < 6; ++i) {
    t['A' + i] = static_cast<int8_t>(10 + i);
    t['a' + i] = static_cast<int8_t>(10 + i);
  }
  return t;
}

}  // namespace zib::detail

// Value of a hexadecimal digit, indexed by the byte taken as unsigned; -1 for any other byte.
inline constexpr std::array<int8_t, 256> hex_digit_value = zib::detail::make_hex_digit_table();

// Appends "%" and the two upper-case hexadecimal digits of `c`.
void zib_uri_escape_char(char c, std::string& dst);

// Appends `src` to `dst` with every byte escaped except ASCII letters, digits and
// ! $ ' ( ) * - . _ | ~ ; "/" is kept as well when `encode_slash` is false.
void url_encode(const std::string& src, std::string& dst, bool encode_slash = true);
std::string url_encode(const std::string& src, bool encode_slash = true);

// Decodes %XX escapes. A "+" becomes a blank when `in_query` is set or once a "?" has been
// passed. A "%" followed by a non-hexadecimal byte makes the whole result empty; a "%" with
// fewer than two bytes after it ends the result there.
std::string url_decode(std::string_view src, bool in_query = false);

// A copy of `url` without the first "http://" or, failing that, "https://" or, failing that,
// "www.", wherever it stands. At most one removal is made.
std::string url_remove_prefix(const std::string& url);
