/*
 * Checks that append_hex turns one byte into exactly two hex digits, in lower case unless upper
 * case is asked for, and adds them to the end of the given string.
 */
#include "common/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vorn::append_hex;
using vorn::HexCase;

TEST(AppendHex, WritesTwoDigitsHighNibbleFirstInTheAskedCase) {
  struct Case {
    unsigned char byte;
    const char* lower;
    const char* upper;
  } cases[] = {
      {0x00, "00", "00"}, {0x09, "09", "09"}, {0x0a, "0a", "0A"}, {0x10, "10", "10"},
      {0x5c, "5c", "5C"}, {0xa5, "a5", "A5"}, {0xf0, "f0", "F0"}, {0xff, "ff", "FF"},
  };
  for (const auto& c : cases) {
    std::string lower, upper, by_default;
    append_hex(lower, c.byte, HexCase::lower);
    append_hex(upper, c.byte, HexCase::upper);
    append_hex(by_default, c.byte);
    EXPECT_EQ(lower, c.lower) << int{c.byte};
    EXPECT_EQ(upper, c.upper) << int{c.byte};
    EXPECT_EQ(by_default, c.lower) << int{c.byte};
  }
}

TEST(AppendHex, AppendsToWhatIsThere) {
  std::string out = "%";
  // Calls can be chained on one string: the percent sign stays, and 0x2f then 0xe9 give "%2Fe9".
  append_hex(out, 0x2f, HexCase::upper);
  append_hex(out, 0xe9);
  EXPECT_EQ(out, "%2Fe9");
}

}  // namespace
