// Byte builders for tests that spell out encoded records by hand: little-endian integers,
// length-prefixed texts, versioned frames, a buffer list holding the result, and a check of
// how a decoder refuses such bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "buffer/error.h"
#include "buffer/list.h"

namespace wire {

// `v` as four little-endian bytes.
inline std::string le32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

// `v` as eight little-endian bytes.
inline std::string le64(std::uint64_t v) {
  return le32(static_cast<std::uint32_t>(v & 0xffffffff)) +
         le32(static_cast<std::uint32_t>(v >> 32));
}

// A text as encoded: its 32-bit little-endian length, then its bytes.
inline std::string str(std::string_view s) {
  return le32(static_cast<std::uint32_t>(s.size())) + std::string(s);
}

// A versioned frame: version byte, compat byte, 32-bit little-endian body length, body.
inline std::string frame(std::uint8_t v, std::uint8_t compat, const std::string& body) {
  return std::string{static_cast<char>(v), static_cast<char>(compat)} +
         le32(static_cast<std::uint32_t>(body.size())) + body;
}

// A buffer list holding exactly `b`.
// The bytes as lower-case hex pairs separated by blanks, for readable failure messages.
inline std::string hex(std::string_view b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 0xf];
  }
  return out;
}

inline vorn::buffer::list bytes(std::string_view b) {
  vorn::buffer::list bl;
  bl.append(b);
  return bl;
}

// Decodes `input` as a `T` and checks that it fails: with end_of_buffer where `error` is empty,
// otherwise with malformed_input saying exactly `error`. `what` names the case in failures.
template <typename T>
void expect_decode_fails(const std::string& input, const std::string& error, const char* what) {
  vorn::buffer::list bl = bytes(input);
  T value;
  auto p = bl.cbegin();
  if (error.empty()) {
    EXPECT_THROW(value.decode(p), vorn::buffer::end_of_buffer) << what;
    return;
  }
  try {
    value.decode(p);
    ADD_FAILURE() << what << ": decoded";
  } catch (const vorn::buffer::malformed_input& e) {
    EXPECT_EQ(e.what(), error) << what;
  }
}

}  // namespace wire
