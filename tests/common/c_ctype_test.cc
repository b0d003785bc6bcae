#include "common/c_ctype.h"

#include <gtest/gtest.h>

namespace {

static_assert(is_c_space('\v') && !is_c_space('x'));

// Every byte: only the six white-space characters of the "C" locale are space; bytes a Latin-1
// or UTF-8 locale might call space (0x85, 0xa0) and the other controls are not.
TEST(IsCSpace, AcceptsExactlyTheSixCLocaleSpaces) {
  const unsigned char spaces[] = {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20};
  for (int b = 0; b < 256; ++b) {
    bool expected = false;
    for (unsigned char s : spaces) expected = expected || s == b;
    EXPECT_EQ(is_c_space(static_cast<char>(b)), expected) << "byte " << b;
  }
}

}  // namespace
