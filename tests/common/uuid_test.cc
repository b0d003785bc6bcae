/*
 * Checks the text form of 16-byte ids and the properties of random ones. Fixed byte arrays pin
 * down digit order and hyphen positions, which the random test then relies on to find the version
 * and variant digits.
 */
#include "common/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Uuid, TextFormIsGroupedLowerCaseHex) {
  struct Case {
    std::array<uint8_t, 16> bytes;
    const char* text;
  } cases[] = {
      {{}, "00000000-0000-0000-0000-000000000000"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       "00010203-0405-0607-0809-0a0b0c0d0e0f"},
      {{0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
        0x00},
       "ffeeddcc-bbaa-9988-7766-554433221100"},
  };
  for (const auto& c : cases) {
    uuid_d u;
    u.bytes = c.bytes;
    EXPECT_EQ(u.to_string(), c.text);
  }
}

TEST(Uuid, RandomIdsAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    uuid_d u;
    u.generate_random();
    EXPECT_FALSE(u.is_zero());
    const std::string s = u.to_string();
    // The text is 32 digits and 4 hyphens; stopping here on a wrong size keeps the indexing below
    // in range.
    ASSERT_EQ(s.size(), 36u) << s;
    EXPECT_EQ(s[14], '4') << s;                                          // version
    // The fourth group starts at index 19, after 8 + 4 + 4 digits and 3 hyphens. Its top two bits
    // are 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;  // variant
    EXPECT_TRUE(seen.insert(s).second) << "repeated " << s;
  }
}

}  // namespace
