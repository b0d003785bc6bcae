// Hexadecimal digits of bytes, for identifiers, digests, escapes and percent-encoding.
// Allocates only by growing the caller's string.
#pragma once

#include <string>

namespace vorn {

enum class HexCase { lower, upper };

// Appends the two hexadecimal digits of `byte`, high nibble first.
inline void append_hex(std::string& out, unsigned char byte, HexCase hex_case = HexCase::lower) {
  const char* digits = hex_case == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF";
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0x0f]);
}

}  // namespace vorn
