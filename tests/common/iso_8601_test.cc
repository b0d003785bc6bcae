/*
 * Pins the conversion between nanosecond time points and ISO 8601 text in both directions. Writing
 * truncates to one of seven precisions; reading accepts dates alone or times with a zone, converts
 * to UTC and returns an empty optional for other text. Expected values are whole seconds since
 * 1970 multiplied by kNs, plus nanoseconds, and most cases share the instant kSample. The clock
 * counts unsigned 64-bit nanoseconds, which sets the earliest and latest times that can be read.
 */
#include "common/iso_8601.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using vorn::from_iso_8601;
using vorn::iso_8601_format;
using vorn::to_iso_8601;

constexpr uint64_t kNs = 1000000000;

// Builds a time point straight from a nanosecond count, without going through any of the
// conversions under test.
vorn::real_clock::time_point at(uint64_t ns) {
  return vorn::real_clock::time_point(vorn::real_clock::duration(ns));
}

// 2024-03-01T12:00:05.042000007Z
const uint64_t kSample = 1709294405 * kNs + 42000007;

TEST(ToIso8601, WritesEachPrecisionTruncated) {
  struct Case {
    iso_8601_format f;
    std::string out;
  } cases[] = {
      {iso_8601_format::Y, "2024"},
      {iso_8601_format::YM, "2024-03"},
      {iso_8601_format::YMD, "2024-03-01"},
      {iso_8601_format::YMDh, "2024-03-01T12Z"},
      {iso_8601_format::YMDhm, "2024-03-01T12:00Z"},
      {iso_8601_format::YMDhms, "2024-03-01T12:00:05Z"},
      {iso_8601_format::YMDhmsn, "2024-03-01T12:00:05.042000007Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_iso_8601(at(kSample), c.f), c.out) << "selector " << static_cast<int>(c.f);
  }
  // The selector's numeric value is pinned as well as its meaning, so reordering the enumerators
  // fails here.
  EXPECT_EQ(static_cast<int>(iso_8601_format::YMDhmsn), 6);
  EXPECT_EQ(to_iso_8601(at(kSample)), "2024-03-01T12:00:05.042000007Z");
  EXPECT_EQ(to_iso_8601(at(kSample), iso_8601_format::YMDhmsn, "-", ":"),
            "2024-03-01T12:00:05.042000007Z");
  // The last two arguments are the date and the time separator; the T and the Z stay when both are
  // empty.
  EXPECT_EQ(to_iso_8601(at(kSample), iso_8601_format::YMDhms, "", ""), "20240301T120005Z");
}

TEST(ToIso8601, WritesTheEdgesOfTheClock) {
  EXPECT_EQ(to_iso_8601(at(0)), "1970-01-01T00:00:00.000000000Z");
  // The largest count splits into 18446744073 seconds and 709551615 nanoseconds.
  EXPECT_EQ(to_iso_8601(at(UINT64_MAX)), "2554-07-21T23:34:33.709551615Z");
  // The year 2000 is divisible by 400 and so has a 29 February, although it is a century year.
  EXPECT_EQ(to_iso_8601(at(951782400 * kNs), iso_8601_format::YMD), "2000-02-29");
}

TEST(FromIso8601, ReadsBackEveryPrecisionToTheInstantWritten) {
  struct Case {
    iso_8601_format f;
    uint64_t truncated_to;  // nanoseconds of the precision written
  } cases[] = {
      {iso_8601_format::Y, 1704067200 * kNs},     {iso_8601_format::YM, 1709251200 * kNs},
      {iso_8601_format::YMD, 1709251200 * kNs},   {iso_8601_format::YMDh, 1709294400 * kNs},
      {iso_8601_format::YMDhm, 1709294400 * kNs}, {iso_8601_format::YMDhms, 1709294405 * kNs},
      {iso_8601_format::YMDhmsn, kSample},
  };
  for (const auto& c : cases) {
    const std::string text = to_iso_8601(at(kSample), c.f);
    // Fields left out of the text read as their lowest value, so "2024" comes back as 1 January at
    // midnight.
    const auto t = from_iso_8601(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(t->time_since_epoch().count(), c.truncated_to) << text;
  }
  // The instants probe calendar edges: the epoch, the last nanosecond of 29 February 2000, 1 March
  // 2100 (a year without a leap day), and the end of the clock.
  for (const uint64_t ns : {uint64_t{0}, uint64_t{1}, 951782400 * kNs + 86399 * kNs + 999999999,
                            4107542400 * kNs, uint64_t{UINT64_MAX}}) {
    const std::string text = to_iso_8601(at(ns));
    const auto t = from_iso_8601(text, true);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(t->time_since_epoch().count(), ns) << text;
  }
}

TEST(FromIso8601, ReadsZonesAndFractions) {
  // The zone offset is subtracted from the written time: 14:00:05+02:00 is 12:00:05 in UTC, and
  // 06:30:05-05:30 becomes the same second because the negative offset is added back.
  struct Case {
    const char* in;
    uint64_t ns;
  } cases[] = {
      {"2024-03-01", 1709251200 * kNs},
      {"2024-03-01T12:00:05Z", 1709294405 * kNs},
      {"2024-03-01T12:00:05.5Z", 1709294405 * kNs + 500000000},
      {"2024-03-01T12:00:05.000000001Z", 1709294405 * kNs + 1},
      // Digits past the ninth are dropped, never carried into the seconds.
      {"2024-03-01T12:00:05.9999999999Z", 1709294405 * kNs + 999999999},
      {"2024-03-01T14:00:05+02:00", 1709294405 * kNs},
      {"2024-03-01T14:00:05+0200", 1709294405 * kNs},
      {"2024-03-01T14:00:05+02", 1709294405 * kNs},
      {"2024-03-01T06:30:05.25-05:30", 1709294405 * kNs + 250000000},
      {"2024-03-01T00:30:00+01:00", (1709251200 - 1800) * kNs},  // the day before in UTC
      {"2024-02-29T00:00:00Z", (1709251200 - 86400) * kNs},
  };
  for (const auto& c : cases) {
    const auto t = from_iso_8601(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(t->time_since_epoch().count(), c.ns) << c.in;
  }
}

TEST(FromIso8601, RejectsOtherTexts) {
  // The range limits apply to the instant in UTC, not to the written date: 00:30 on 1 January 1970
  // at +01:00 lies half an hour before the epoch. At the other end, the text ending in 551616 is a
  // single nanosecond past the largest count.
  const char* cases[] = {
      "",
      "2024-3-01",
      "24-03-01",
      "2024-03-1",
      "2024/03/01",
      "2024-13-01",
      "2024-00-01",
      "2023-02-29",  // not a leap year
      "2024-04-31",
      "2024-03-01T12:00:05",  // a time needs a zone
      "2024-03-01T12:00:05z",
      "2024-03-01 12:00:05Z",
      "2024-03-01T24:00:00Z",
      "2024-03-01T12:60:00Z",
      "2024-03-01T12:00:60Z",
      "2024-03-01T12:00:05.Z",
      "2024-03-01T12:00:05.-1Z",
      "2024-03-01T12:00.5Z",  // a fraction only after seconds
      "2024-03-01T12:00:05+2",
      "2024-03-01T12:00:05+02:0",
      "2024-03-01T12:00:05+24:00",
      "2024-03-01T12:00:05+02:60",
      "2024-03-01T12:00:05ZZ",
      "2024-03-01Z",
      "1969-12-31T23:59:59Z",
      "1970-01-01T00:30:00+01:00",  // before the epoch once in UTC
      "2554-07-21T23:34:33.709551616Z",
      "9999-12-31",
      " 2024-03-01",
      "2024-03-01 ",
      "2024-03-01T12:00:05Z\n",
      "\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94",  // full-width digits
  };
  for (const char* in : cases) {
    EXPECT_FALSE(from_iso_8601(in)) << "'" << in << "'";
  }
}

TEST(FromIso8601, WhiteSpaceEndsTheTextOnlyWhenAsked) {
  // With the flag set, the text is cut at the first white space and the rest is ignored, whatever
  // it is. A leading space therefore leaves nothing to parse, and a space before the Z leaves a
  // time without its zone; both still fail.
  struct Case {
    const char* in;
    bool ok_when_terminating;
  } cases[] = {
      {"2024-03-01T12:00:05Z\n", true}, {"2024-03-01T12:00:05Z trailing words", true},
      {"2024-03-01\t", true},           {"2024-03-01T12:00:05 Z", false},  // the zone is cut off
      {" 2024-03-01T12:00:05Z", false},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(from_iso_8601(c.in, false)) << "'" << c.in << "'";
    const auto t = from_iso_8601(c.in, true);
    EXPECT_EQ(t.has_value(), c.ok_when_terminating) << "'" << c.in << "'";
  }
  EXPECT_EQ(from_iso_8601("2024-03-01T12:00:05Z \n", true)->time_since_epoch().count(),
            1709294405 * kNs);
}

}  // namespace
