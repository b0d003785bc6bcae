/*
 * Exercises the text helpers: random strings, strict number parsing, UTF-8 checking, time printing
 * and parsing, and error descriptions. The tests lean on boundary input such as embedded zero
 * bytes, values out of range and buffers too short for the text. Buffers are often filled with 'X'
 * first, so that a missing terminator or a write past the end shows up.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <sstream>
#include <string>

#include "common/errno.h"
#include "common/random.h"
#include "common/strtol.h"
#include "common/utf8.h"
#include "common/utime.h"

namespace {

TEST(RandomText, GeneratorsStayInTheirAlphabets) {
  struct Case {
    void (*gen)(VornContext*, char*, std::size_t);
    int (*accepts)(int);
  } cases[] = {
      {gen_rand_alphanumeric, isalnum},
      {gen_rand_alphanumeric_plain, isalnum},
      {gen_rand_alphanumeric_upper, [](int c) -> int { return isdigit(c) || isupper(c); }},
      {gen_rand_numeric, isdigit},
  };
  for (const auto& c : cases) {
    char buf[201];
    std::memset(buf, 'X', sizeof buf);
    // The size includes the terminator: 201 bytes give 200 characters and a zero byte at index
    // 200.
    c.gen(nullptr, buf, sizeof buf);
    EXPECT_EQ(buf[200], '\0');
    EXPECT_EQ(std::strlen(buf), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(c.accepts(buf[i])) << buf;
  }
}

TEST(RandomText, DrawsDiffer) {
  char a[41], b[41];
  gen_rand_alphanumeric_plain(nullptr, a, sizeof a);
  gen_rand_alphanumeric_plain(nullptr, b, sizeof b);
  // Over 40 random characters, the chance of two equal draws is negligible.
  EXPECT_STRNE(a, b);
}

TEST(StrictStrtol, AcceptsOnlyWholeNumbersInRange) {
  std::string err;
  EXPECT_EQ(strict_strtol("42", 10, &err), 42);
  EXPECT_TRUE(err.empty());
  // The long number fits in 64 bits but not in a 32-bit int, so it fails on range alone; the
  // others are empty, blank or not wholly digits.
  for (const char* bad : {"", "4x", "x", "99999999999", " "}) {
    strict_strtol(bad, 10, &err);
    EXPECT_FALSE(err.empty()) << bad;
  }
}

TEST(StrictStrtol, ZeroByteInTheTextIsNoNumber) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded zero bytes, so "42\0x"s has four characters; a plain literal
  // converted to a string would end at 42.
  for (const std::string& text : {"42\0"s, "42\0x"s, "-1\0"s, "\0"s, "7\0x7"s}) {
    std::string err;
    EXPECT_EQ(strict_strtoll(text, 10, &err), 0) << text;
    EXPECT_EQ(err, "strict_strtoll: expected integer, got: '" + text + "'");
    EXPECT_EQ(strict_strtol(text, 10, &err), 0) << text;
    // The shorter function reports errors under the name strict_strtoll, so both produce identical
    // text.
    EXPECT_EQ(err, "strict_strtoll: expected integer, got: '" + text + "'");
  }
}

TEST(CheckUtf8, RejectsMalformedSequences) {
  EXPECT_EQ(check_utf8("plain"), 0);
  EXPECT_EQ(check_utf8("\xc3\xa9t\xc3\xa9"), 0);
  EXPECT_EQ(check_utf8("\xf0\x9f\x98\x80"), 0);
  EXPECT_NE(check_utf8("\xc3"), 0);              // truncated
  EXPECT_NE(check_utf8("\xc0\xaf"), 0);          // overlong
  EXPECT_NE(check_utf8("\xed\xa0\x80"), 0);      // surrogate
  EXPECT_NE(check_utf8("\xf4\x90\x80\x80"), 0);  // above U+10FFFF
  // The byte 0xff cannot occur anywhere in UTF-8.
  EXPECT_NE(check_utf8("a\xff"), 0);
}

TEST(Utime, PrintsAndParsesUtc) {
  utime_t t(1700000000, 123456000);
  std::ostringstream os;
  t.gmtime(os);
  // The 123456000 nanoseconds print as six digits of microseconds.
  EXPECT_EQ(os.str(), "2023-11-14T22:13:20.123456+0000");
  uint64_t secs, nsecs;
  ASSERT_EQ(utime_t::parse_date("2023-11-14T22:13:20.123456Z", &secs, &nsecs), 0);
  EXPECT_EQ(secs, 1700000000u);
  EXPECT_EQ(nsecs, 123456000u);
  ASSERT_EQ(utime_t::parse_date("2023-11-14", &secs, &nsecs), 0);
  // A bare date means midnight UTC: 22:13:20 is 80000 seconds into the day, and 1700000000 - 80000
  // = 1699920000.
  EXPECT_EQ(secs, 1699920000u);
  EXPECT_NE(utime_t::parse_date("2023-11-14Tjunk", &secs, &nsecs), 0);

  // What gmtime() writes reads back, and offsets move the time to UTC.
  ASSERT_EQ(utime_t::parse_date(os.str(), &secs, &nsecs), 0);
  EXPECT_EQ(secs, 1700000000u);
  EXPECT_EQ(nsecs, 123456000u);
  // An hour ahead of UTC, 23:13:20 is 22:13:20 UTC, the same instant as before.
  ASSERT_EQ(utime_t::parse_date("2023-11-14T23:13:20+01:00", &secs, &nsecs), 0);
  EXPECT_EQ(secs, 1700000000u);
  // The offsets fail for a single digit, an hour of 24 and a non-digit among the minutes.
  for (const char* bad :
       {"2023-11-14T22:13:20+1", "2023-11-14T22:13:20+2400", "2023-11-14T22:13:20+00x0"}) {
    EXPECT_NE(utime_t::parse_date(bad, &secs, &nsecs), 0) << bad;
  }
}

TEST(Utime, ParseRefusesATextHoldingAZeroByte) {
  using namespace std::string_literals;
  for (const std::string& text : {"2023-11-14\0"s, "2023-11-14T22:13:20Z\0junk"s,
                                  "2023-11-14T22:13:20.5\0"s, "1700000000\0"s, "17\0x00"s}) {
    uint64_t secs = 7, nsecs = 7;
    // Several of these texts would parse if reading stopped at the zero byte, so the full length
    // has to count. On Linux, -22 is -EINVAL.
    EXPECT_EQ(utime_t::parse_date(text, &secs, &nsecs), -22) << text;
  }
}

TEST(CppStrerror, ShowsNumberAndText) {
  // The sign is dropped, so a negative return code and a positive errno read the same.
  EXPECT_EQ(cpp_strerror(-2), "(2) No such file or directory");
  EXPECT_EQ(cpp_strerror(2), "(2) No such file or directory");
}

// Both forms give the same text; a number without a description reads as glibc's
// strerror_r writes it, and the largest negative number is not negated out of range.
TEST(CppStrerror, BufferFormWritesTheSameText) {
  // The last case spells the smallest int as -2147483647 - 1 because the literal 2147483648 does
  // not fit in an int.
  struct Case {
    int err;
    const char* text;
  } cases[] = {
      {0, "(0) Success"},
      {-13, "(13) Permission denied"},
      {28, "(28) No space left on device"},
      {9999, "(9999) Unknown error 9999"},
      {-9999, "(9999) Unknown error 9999"},
      {-2147483647 - 1, "(2147483648) Unknown error 2147483648"},
  };
  for (const auto& c : cases) {
    char buf[128];
    std::memset(buf, 'X', sizeof buf);
    cpp_strerror(c.err, buf, sizeof buf);
    EXPECT_STREQ(buf, c.text) << c.err;
    EXPECT_EQ(cpp_strerror(c.err), c.text) << c.err;
  }
}

TEST(CppStrerror, BufferFormCutsToFitAndAlwaysTerminates) {
  struct Case {
    std::size_t len;
    const char* text;
  } cases[] = {
      {1, ""}, {2, "("}, {5, "(2) "}, {12, "(2) No such"}, {32, "(2) No such file or directory"},
  };
  for (const auto& c : cases) {
    char buf[40];
    std::memset(buf, 'X', sizeof buf);
    // The length counts the terminator: 5 leaves room for the four characters "(2) ", and 12 for
    // the eleven of "(2) No such".
    cpp_strerror(-2, buf, c.len);
    EXPECT_STREQ(buf, c.text) << c.len;
    // The byte just past the permitted length must keep its fill; buf has 40 bytes, so even index
    // 32 is inside it.
    EXPECT_EQ(buf[c.len], 'X') << "wrote past " << c.len;
  }
  char untouched = 'X';
  // Length 0 leaves no room even for a terminator, so nothing may be written.
  cpp_strerror(2, &untouched, 0);
  EXPECT_EQ(untouched, 'X');
}

}  // namespace
