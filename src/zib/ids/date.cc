/*
 * Reads HTTP and ISO 8601 date texts into broken-down times, turns those into nanosecond clock
 * values, and formats clock values back into text. parse_time tries the RFC 2616 forms first and
 * the ISO form second, then counts days with its own Gregorian arithmetic, independent of the
 * process time zone. In both parsers strptime consumes the date and time, and a separate check of
 * the remaining text decides whether the whole is accepted. The ISO writers share one formatter
 * that fills a local buffer before anything reaches the caller.
 */
#include "zib/ids/date.h"

#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string_view>

#include "common/c_ctype.h"
#include "common/context.h"
#include "common/real_clock.h"
#include "common/utime.h"
#include "log/dout.h"
#include "zib/ids/text.h"

#define dout_subsys vorn_subsys_zib

namespace {

// The second row is for leap years; the entry for March (index 2) is 59 or 60.
constexpr int kDaysBeforeMonth[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};
// Days from 1 January of year 1 to 1 January 1970.
constexpr int64_t kEpochOffsetDays = 719162;

// Day and month names must read the same whatever locale the process runs in.
const char* strptime_c(const char* s, const char* format, struct tm* t) {
  // Created once on first use, which the language makes thread-safe, and kept for the life of the
  // process. If creation fails, parsing falls back to the process locale.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  if (c_locale == locale_t{}) {
    return strptime(s, format, t);
  }
  return strptime_l(s, format, t, c_locale);
}

bool only_space_left(const char* s) {
  while (is_c_space(*s)) {
    ++s;
  }
  return *s == '\0';
}

// Something must follow, and after white space it must begin with "GMT" or "UTC".
bool has_gmt_or_utc_suffix(const char* s) {
  if (*s == '\0') {
    return false;
  }
  while (is_c_space(*s)) {
    ++s;
  }
  return std::strncmp(s, "GMT", 3) == 0 || std::strncmp(s, "UTC", 3) == 0;
}

}  // namespace

bool parse_rfc2616(const char* s, struct tm* t) {
  struct Form {
    const char* format;
    bool (*accept_rest)(const char*);
  };
  // The trailing space in a format matches any run of white space, even none, so the suffix check
  // starts at the zone name.
  static constexpr Form kForms[] = {
      {"%A, %d-%b-%y %H:%M:%S ", has_gmt_or_utc_suffix},
      {"%a %b %d %H:%M:%S %Y", only_space_left},
      {"%a, %d %b %Y %H:%M:%S ", has_gmt_or_utc_suffix},
      {"%a, %d %b %Y %H:%M:%S %z", only_space_left},
  };
  if (s == nullptr) {
    return false;
  }
  for (const Form& form : kForms) {
    // A failed attempt may have filled some fields already, so each form starts again from zeros.
    std::memset(t, 0, sizeof(*t));
    const char* rest = strptime_c(s, form.format, t);
    if (rest != nullptr && form.accept_rest(rest)) {
      return true;
    }
  }
  return false;
}

bool parse_iso8601(const char* s, struct tm* t, uint32_t* pns, bool extended_format) {
  std::memset(t, 0, sizeof(*t));
  // The empty text matches no format, so a null input returns false with the fields cleared.
  if (s == nullptr) {
    s = "";
  }
  const char* rest = nullptr;
  if (extended_format) {
    rest = strptime_c(s, "%Y-%m-%dT%T", t);
    if (rest == nullptr) {
      rest = strptime_c(s, "%Y-%m-%d %T", t);
    }
  } else {
    rest = strptime_c(s, "%Y%m%dT%H%M%S", t);
  }
  if (rest == nullptr) {
    ldout(g_vorn_context, 0) << "parse_iso8601 failed" << dendl;
    return false;
  }
  // What may follow the seconds is nothing, "Z", or a fraction closed by "Z", such as ".25Z".
  const std::string_view tail = zib_trim_whitespace(std::string_view(rest));
  if (tail.empty()) {
    return true;
  }
  if (tail.size() == 1) {
    return tail == "Z";
  }
  if (tail.front() != '.' || tail.back() != 'Z') {
    return false;
  }
  const std::string_view digits = tail.substr(1, tail.size() - 2);
  // Digits only: a sign or white space is not a fraction. Nanoseconds keep nine digits.
  uint32_t ns = 0;
  size_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return false;
    }
    // Digits after the ninth are still checked but dropped, so the fraction is truncated, not
    // rounded, and fits 32 bits.
    if (n < 9) {
      ns = ns * 10 + static_cast<uint32_t>(c - '0');
      ++n;
    }
  }
  if (n > 0) {
    // Scales a short fraction to nanoseconds: ".25" leaves 25 with two digits read, and seven more
    // steps make 250000000.
    for (; n < 9; ++n) {
      ns *= 10;
    }
  }
  // Reached only when a fraction part was present; the earlier returns leave the caller's value
  // alone, so it must be set beforehand.
  if (pns != nullptr) {
    *pns = ns;
  }
  return true;
}

int parse_time(const char* time_str, vorn::real_time* time) {
  struct tm tm;
  uint32_t ns = 0;
  if (!parse_rfc2616(time_str, &tm) && !parse_iso8601(time_str, &tm, &ns, true)) {
    return -EINVAL;
  }

  // The fields are UTC whatever zone the text named.
  int64_t year = tm.tm_year + int64_t{1900};
  int64_t month = tm.tm_mon;
  // Folds a month outside 0 to 11 into the year: 14 becomes month 2 of the next year, -1 becomes
  // month 11 of the previous one.
  if (month > 11) {
    year += month / 12;
    month %= 12;
  } else if (month < 0) {
    year -= (11 - month) / 12;
    month = 11 - (11 - month) % 12;
  }
  const bool leap = (year % 400 == 0) || (year % 4 == 0 && year % 100 != 0);
  const int64_t y = year - 1;
  // Counts 365 days for each full year before this one plus its leap days. For 1970, y is 1969 and
  // 718685 + 492 - 19 + 4 = 719162, which the epoch offset cancels to day 0.
  const int64_t days = 365 * y + y / 4 - y / 100 + y / 400 + kDaysBeforeMonth[leap][month] +
                       tm.tm_mday - 1 - kEpochOffsetDays;
  const int64_t signed_secs =
      days * 86400 + tm.tm_hour * int64_t{3600} + tm.tm_min * int64_t{60} + tm.tm_sec;
  // Times before 1970 are rejected, because the count is unsigned from here on.
  if (signed_secs < 0) {
    return -EINVAL;
  }
  uint64_t secs = static_cast<uint64_t>(signed_secs);
  uint64_t nanos = ns;
  if (nanos >= vorn::kNanosPerSecond) {
    secs += nanos / vorn::kNanosPerSecond;
    nanos %= vorn::kNanosPerSecond;
  }
  // Dividing the limit keeps the check itself from overflowing and ensures that the product plus
  // the nanoseconds below fits 64 bits.
  if (secs > (std::numeric_limits<uint64_t>::max() - nanos) / vorn::kNanosPerSecond) {
    return -EINVAL;
  }
  *time = vorn::real_time(vorn::real_clock::duration(secs * vorn::kNanosPerSecond + nanos));
  return 0;
}

namespace {

// Room for "%Y-%m-%dT%T" of any int year, ".mmmZ" and the terminator.
constexpr size_t kIso8601Max = 64;
constexpr size_t kMillisSuffix = 5;  // ".mmmZ"

// Writes the whole text into `buf`; false when the time cannot be converted.
bool format_iso8601(const vorn::real_time& t, char (&buf)[kIso8601Max]) {
  const uint64_t count = t.time_since_epoch().count();
  const time_t secs = static_cast<time_t>(count / vorn::kNanosPerSecond);
  const int millis = static_cast<int>((count % vorn::kNanosPerSecond) / 1000000);
  struct tm bdt;
  // UTC fields are what the closing "Z" promises.
  if (gmtime_r(&secs, &bdt) == nullptr) {
    return false;
  }
  // Leaves room for the suffix: strftime returns at most its limit less one.
  const size_t n = strftime(buf, sizeof(buf) - kMillisSuffix, "%Y-%m-%dT%T", &bdt);
  if (n == 0) {
    return false;
  }
  // n is at most 58, so the terminator lands at index 63 at the latest, the last one in the
  // buffer.
  buf[n] = '.';
  buf[n + 1] = static_cast<char>('0' + millis / 100);
  buf[n + 2] = static_cast<char>('0' + millis / 10 % 10);
  buf[n + 3] = static_cast<char>('0' + millis % 10);
  buf[n + 4] = 'Z';
  buf[n + 5] = '\0';
  return true;
}

}  // namespace

void zib_to_iso8601(const vorn::real_time& t, char* dest, size_t dest_size) {
  char buf[kIso8601Max];
  // When the time cannot be converted, dest keeps its content. A four-digit year needs 25 bytes
  // with the terminator; a smaller dest_size cuts the text.
  if (format_iso8601(t, buf)) {
    snprintf(dest, dest_size, "%s", buf);
  }
}

void zib_to_iso8601(const vorn::real_time& t, std::string& dest) {
  char buf[kIso8601Max];
  if (format_iso8601(t, buf)) {
    dest = buf;
  } else {
    // Unlike the char buffer form, failure here shows as an empty string.
    dest.clear();
  }
}

std::string zib_to_asctime(const utime_t& t) {
  std::ostringstream ss;
  t.asctime(ss);
  return ss.str();
}
