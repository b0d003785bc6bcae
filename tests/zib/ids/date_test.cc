/*
 * Checks the conversions between date texts and times in both directions. Two parsers split a text
 * into broken-down fields and return a bool; parse_time accepts the forms of both, returns 0 or
 * -22 and yields nanoseconds since the epoch. The writers go back from a time to text. Outputs
 * often start with a marker value such as 4242, so a test can tell "not written" from "written as
 * zero".
 */
#include "zib/ids/date.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/test_context.h"
#include "common/utime.h"

namespace {

constexpr uint64_t kNs = 1000000000;

// Builds a time from a count of nanoseconds since the epoch, the unit used in the tables below.
vorn::real_time at(uint64_t ns) { return vorn::real_time(vorn::real_clock::duration(ns)); }

TEST(ParseRfc2616, AcceptsTheFourHttpDateForms) {
  // The weekday-first form with the year last takes no zone but allows trailing white space. The
  // other forms need one: GMT, UTC or a numeric offset.
  struct Case {
    const char* in;
    bool ok;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"Sun, 06 Nov 1994 08:49:37 UTC", true},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true},
      {"Sun Nov  6 08:49:37 1994", true},
      {"Sun Nov  6 08:49:37 1994  \r\n", true},
      {"Sun, 06 Nov 1994 08:49:37 +0200", true},
      {"sun, 06 nov 1994 08:49:37 GMT", true},  // names in any case
      {"Sun, 06 Nov 1994 08:49:37 EST", false},
      {"Sun, 06 Nov 1994 08:49:37", false},  // a zone is required
      {"Sun Nov  6 08:49:37 1994 GMT", false},
      {"Sun, 06 Nov 1994 08:49:37 +0200 x", false},
      {"2024-03-01T12:00:05Z", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    struct tm t;
    EXPECT_EQ(parse_rfc2616(c.in, &t), c.ok) << "input '" << (c.in ? c.in : "(null)") << "'";
  }
}

TEST(ParseRfc2616, FillsTheBrokenDownFields) {
  struct tm t;
  // Three spellings of one moment must give the same fields. tm_year counts from 1900 and tm_mon
  // from 0, so November 1994 is 94 and 10; the two-digit year 94 is also taken as 1994.
  for (const char* in : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                         "Sun Nov  6 08:49:37 1994"}) {
    ASSERT_TRUE(parse_rfc2616(in, &t)) << in;
    EXPECT_EQ(t.tm_year, 94) << in;
    EXPECT_EQ(t.tm_mon, 10) << in;
    EXPECT_EQ(t.tm_mday, 6) << in;
    EXPECT_EQ(t.tm_hour, 8) << in;
    EXPECT_EQ(t.tm_min, 49) << in;
    EXPECT_EQ(t.tm_sec, 37) << in;
  }
}

// The parser takes no context argument, so the fixture holds one for the length of a test to
// capture what it logs.
class ParseIso8601 : public ::testing::Test {
 protected:
  vorn::test::ScopedContext ctx;
};

TEST_F(ParseIso8601, ReadsFormsAndFractions) {
  constexpr uint32_t kUntouched = 4242;
  // The extended flag selects the form with dashes and colons; without it only the compact form is
  // accepted. Fraction digits are scaled to nine places, so ".5" is 500000000 and ".042" is
  // 42000000. A bare dot writes 0, while no dot at all leaves the nanoseconds alone. The final Z
  // may be missing only when there is no fraction.
  struct Case {
    const char* in;
    bool extended;
    bool ok;
    uint32_t ns;  // kUntouched when the nanoseconds must not be written
  } cases[] = {
      {"2024-03-01T12:00:05.042Z", true, true, 42000000},
      {"2024-03-01T12:00:05.5Z", true, true, 500000000},
      {"2024-03-01T12:00:05.123456789Z", true, true, 123456789},
      // Past nine digits the rest is dropped, so nanoseconds stay below one second.
      {"2024-03-01T12:00:05.1234567890Z", true, true, 123456789},
      {"2024-03-01T12:00:05.999999999999Z", true, true, 999999999},
      {"2024-03-01T12:00:05.Z", true, true, 0},
      {"2024-03-01 12:00:05Z", true, true, kUntouched},
      {"2024-03-01T12:00:05", true, true, kUntouched},
      {"2024-03-01T12:00:05 Z ", true, true, kUntouched},
      {"2024-03-01T12:00:05.042", true, false, kUntouched},  // no Z
      {"2024-03-01T12:00:05X", true, false, kUntouched},
      {"2024-03-01T12:00:05.04xZ", true, false, kUntouched},
      // Only digits make a fraction: no sign, no white space.
      {"2024-03-01T12:00:05.-2Z", true, false, kUntouched},
      {"2024-03-01T12:00:05.+2Z", true, false, kUntouched},
      {"2024-03-01T12:00:05. 2Z", true, false, kUntouched},
      {"20240301T120005", true, false, kUntouched},
      {"20240301T120005", false, true, kUntouched},
      {"20240301T120005.25Z", false, true, 250000000},
      {"2024-03-01T12:00:05Z", false, false, kUntouched},
  };
  for (const auto& c : cases) {
    struct tm t;
    uint32_t ns = kUntouched;
    EXPECT_EQ(parse_iso8601(c.in, &t, &ns, c.extended), c.ok)
        << "input '" << c.in << "' extended " << c.extended;
    // After a failure the outputs are not looked at, so the ns column has no effect in those rows.
    if (c.ok) {
      EXPECT_EQ(ns, c.ns) << "input '" << c.in << "'";
      EXPECT_EQ(t.tm_year, 124) << "input '" << c.in << "'";
      EXPECT_EQ(t.tm_sec, 5) << "input '" << c.in << "'";
    }
  }
  struct tm t;
  // The nanosecond pointer may be null even when the text has a fraction.
  EXPECT_TRUE(parse_iso8601("2024-03-01T12:00:05.042Z", &t, nullptr, true));
}

TEST_F(ParseIso8601, LogsWhenDateAndTimeDoNotParse) {
  struct tm t;
  EXPECT_FALSE(parse_iso8601("2024-03-01", &t, nullptr, true));
  EXPECT_FALSE(parse_iso8601(nullptr, &t, nullptr, true));
  const auto entries = ctx.captured();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    EXPECT_EQ(e.text, "parse_iso8601 failed");
    EXPECT_EQ(e.prio, 0);
    EXPECT_EQ(e.subsys, 41);
  }

  // A bad suffix after a good date and time is a failure without a log line.
  ctx.clear();
  EXPECT_FALSE(parse_iso8601("2024-03-01T12:00:05.042", &t, nullptr, true));
  EXPECT_TRUE(ctx.captured().empty());
}

TEST(ParseIso8601NoContext, FailsQuietlyWithoutAGlobalContext) {
  VornContext* const saved = g_vorn_context;
  g_vorn_context = nullptr;
  struct tm t;
  // A failed EXPECT lets the test go on to restore the global context. A failed ASSERT would
  // return first and leave it null for later tests.
  EXPECT_FALSE(parse_iso8601("junk", &t, nullptr, true));
  g_vorn_context = saved;
}

TEST(ParseTime, GivesNanosecondsSinceEpochInUtc) {
  // The limit is the unsigned 64-bit nanosecond count: 18446744073709551615 is 18446744073 seconds
  // and 709551615 nanoseconds, in July 2554. One nanosecond more is refused instead of wrapping
  // round to 1970, and so is any time before the epoch.
  struct Case {
    const char* in;
    int result;
    uint64_t ns;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0, 784111777 * kNs},
      {"Sun, 06 Nov 1994 08:49:37 +0200", 0, 784111777 * kNs},  // the zone is ignored
      {"Sunday, 06-Nov-94 08:49:37 GMT", 0, 784111777 * kNs},
      {"1970-01-01T00:00:00.5Z", 0, 500000000},
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2024-02-29T23:59:59Z", 0, 1709251199 * kNs},
      {"2024-03-01 12:00:05.042Z", 0, 1709294405 * kNs + 42000000},
      {"2024-03-01T12:00:05.1234567890Z", 0, 1709294405 * kNs + 123456789},
      // Past the 32-bit seconds of 2106 the time is still exact.
      {"Wed, 01 Jan 2200 00:00:00 GMT", 0, 7258118400 * kNs},
      {"2554-07-21T23:34:33.709551615Z", 0, UINT64_MAX},
      {"2554-07-21T23:34:33.709551616Z", -22, 0},
      {"1969-12-31T23:59:59Z", -22, 0},  // before the epoch
      {"2024-03-01", -22, 0},
      {"yesterday", -22, 0},
  };
  vorn::test::ScopedContext ctx;
  for (const auto& c : cases) {
    // On failure the caller's time must keep this value.
    vorn::real_time t = at(4242);
    EXPECT_EQ(parse_time(c.in, &t), c.result) << "input '" << c.in << "'";
    EXPECT_EQ(t.time_since_epoch().count(), c.result == 0 ? c.ns : 4242)
        << "input '" << c.in << "'";
  }
}

// Digits past the millisecond are cut, not rounded: 42999999 ns gives ".042", and 999999999 ns
// stays ".999" without carrying into the next day.
TEST(ZibToIso8601, WritesMillisecondsTruncated) {
  struct Case {
    uint64_t ns;
    std::string out;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1709294405 * kNs + 42999999, "2024-03-01T12:00:05.042Z"},
      {1709251199 * kNs + 999999999, "2024-02-29T23:59:59.999Z"},
      {7258118400 * kNs, "2200-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    // The old text must be replaced, not appended to.
    std::string s = "old";
    zib_to_iso8601(at(c.ns), s);
    EXPECT_EQ(s, c.out) << "ns " << c.ns;
    char buf[64];
    zib_to_iso8601(at(c.ns), buf, sizeof(buf));
    EXPECT_STREQ(buf, c.out.c_str()) << "ns " << c.ns;
  }
}

TEST(ZibToIso8601, CutsToTheDestinationSize) {
  // Eleven bytes hold ten characters and the terminator, so only the date fits. Filling the buffer
  // with 'x' first proves that the terminator is written by the call.
  char buf[11];
  std::memset(buf, 'x', sizeof(buf));
  zib_to_iso8601(at(0), buf, sizeof(buf));
  EXPECT_STREQ(buf, "1970-01-01");
}

TEST(ZibToIso8601, ReadsBackThroughParseTimeToTheMillisecond) {
  // A whole number of milliseconds, so the writer's truncation loses nothing and the round trip is
  // exact.
  const uint64_t ns = 1709294405 * kNs + 42000000;
  std::string s;
  zib_to_iso8601(at(ns), s);
  vorn::real_time t;
  ASSERT_EQ(parse_time(s.c_str(), &t), 0) << s;
  EXPECT_EQ(t.time_since_epoch().count(), ns);
}

TEST(ZibToAsctime, WritesTheAsctimeText) {
  // The text is in UTC, pads a one-digit day with a space and has no newline at the end, unlike
  // the C library's asctime.
  EXPECT_EQ(zib_to_asctime(utime_t(784111777, 0)), "Sun Nov  6 08:49:37 1994");
}

}  // namespace
