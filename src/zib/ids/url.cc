/*
 * Escapes and unescapes URL text one byte at a time, so a multi-byte character becomes several
 * escapes. The appending url_encode passes each byte outside the kept set to zib_uri_escape_char,
 * and the returning overload wraps it with a fresh string. Decoding is a separate single pass
 * driven by the header's digit table.
 */
#include "zib/ids/url.h"

#include "common/hex.h"

namespace {

constexpr bool is_kept(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
    return true;
  }
  switch (c) {
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '-':
    case '.':
    case '_':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

void zib_uri_escape_char(char c, std::string& dst) {
  dst.push_back('%');
  vorn::append_hex(dst, static_cast<unsigned char>(c), vorn::HexCase::upper);
}

void url_encode(const std::string& src, std::string& dst, bool encode_slash) {
  for (const char c : src) {
    if (is_kept(static_cast<unsigned char>(c)) || (c == '/' && !encode_slash)) {
      dst.push_back(c);
    } else {
      zib_uri_escape_char(c, dst);
    }
  }
}

std::string url_encode(const std::string& src, bool encode_slash) {
  std::string dst;
  url_encode(src, dst, encode_slash);
  return dst;
}

std::string url_decode(std::string_view src, bool in_query) {
  std::string out;
  out.reserve(src.size() + 1);
  for (size_t i = 0; i < src.size(); ++i) {
    const char c = src[i];
    if (c != '%') {
      if (in_query && c == '+') {
        out.push_back(' ');
      } else {
        out.push_back(c);
        if (c == '?') {
          in_query = true;
        }
      }
      continue;
    }
    // The "%" and two more bytes must remain, which keeps i + 2 below in range.
    if (src.size() - i < 3) {
      break;
    }
    // Without the unsigned cast, bytes from 0x80 up would give negative indexes where char is
    // signed.
    const int hi = hex_digit_value[static_cast<unsigned char>(src[i + 1])];
    const int lo = hex_digit_value[static_cast<unsigned char>(src[i + 2])];
    if (hi < 0 || lo < 0) {
      return {};
    }
    // "%2F" gives 2 * 16 + 15 = 47, a "/". The decoded byte is not examined again, so "%3F" does
    // not start query mode and "%2B" stays "+".
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string url_remove_prefix(const std::string& url) {
  // Tried in this order; the first one found is the only one removed.
  static constexpr std::string_view kPrefixes[] = {"http://", "https://", "www."};
  std::string dst = url;
  for (const std::string_view prefix : kPrefixes) {
    const size_t pos = dst.find(prefix);
    if (pos != std::string::npos) {
      dst.erase(pos, prefix.size());
      break;
    }
  }
  return dst;
}
