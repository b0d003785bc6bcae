/*
 * Converts between ISO 8601 text and nanosecond counts since the epoch. Reading moves a single
 * cursor left to right, each finer field being tried only after the separator that introduces it,
 * so fields left out keep the defaults of the period's first instant. The fields are then checked
 * as a calendar date, combined into signed seconds, shifted by the zone and range-checked before
 * becoming unsigned nanoseconds. Writing splits the count into days, second of day and
 * nanoseconds, and appends fields until the requested precision is reached.
 */
#include "common/iso_8601.h"

#include <fmt/format.h>

#include <chrono>
#include <iterator>
#include <limits>

#include "common/c_ctype.h"

namespace vorn {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A forward reader over the text; every step fails rather than reading past the end.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool at_end() const { return pos_ == s_.size(); }

  bool peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

  bool consume(char c) {
    if (!peek(c)) {
      return false;
    }
    ++pos_;
    return true;
  }

  // Exactly `n` digits.
  bool number(size_t n, int& out) {
    // The subtraction cannot wrap, because pos_ never passes the end. On failure neither the
    // position nor `out` changes.
    if (s_.size() - pos_ < n) {
      return false;
    }
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      const char c = s_[pos_ + i];
      if (!is_digit(c)) {
        return false;
      }
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    out = v;
    return true;
  }

  // One or more digits; the first nine are nanoseconds.
  bool fraction(uint32_t& out) {
    uint32_t v = 0;
    size_t n = 0;
    while (pos_ < s_.size() && is_digit(s_[pos_])) {
      // Digits past the ninth are consumed but not added, so v stays at most 999999999 and fits 32
      // bits.
      if (n < 9) {
        v = v * 10 + static_cast<uint32_t>(s_[pos_] - '0');
      }
      ++n;
      ++pos_;
    }
    if (n == 0) {
      return false;
    }
    // Scales a short fraction up to nanoseconds: ".042" gives v = 42 and n = 3, and six more steps
    // make 42000000.
    for (; n < 9; ++n) {
      v *= 10;
    }
    out = v;
    return true;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// "Z", "+HH", "+HHMM" or "+HH:MM" (or "-"), as seconds east of UTC.
bool read_zone(Reader& r, int64_t& offset) {
  if (r.consume('Z')) {
    offset = 0;
    return true;
  }
  int sign = 0;
  if (r.consume('+')) {
    sign = 1;
  } else if (r.consume('-')) {
    sign = -1;
  } else {
    return false;
  }
  int hours = 0;
  int minutes = 0;
  if (!r.number(2, hours) || hours > 23) {
    return false;
  }
  if (!r.at_end()) {
    // The colon is optional, but once anything follows the hours, two minute digits must come, so
    // "+05:" is refused.
    r.consume(':');
    if (!r.number(2, minutes) || minutes > 59) {
      return false;
    }
  }
  // The sign covers the minutes too: "-05:30" gives -(18000 + 1800) = -19800.
  offset = sign * (hours * int64_t{3600} + minutes * int64_t{60});
  return true;
}

}  // namespace

std::optional<real_clock::time_point> from_iso_8601(std::string_view s,
                                                    bool ws_terminates) noexcept {
  if (ws_terminates) {
    for (size_t i = 0; i < s.size(); ++i) {
      if (is_c_space(s[i])) {
        s = s.substr(0, i);
        break;
      }
    }
  }
  Reader r(s);
  int year = 0;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  uint32_t nanos = 0;
  int64_t offset = 0;

  if (!r.number(4, year)) {
    return std::nullopt;
  }
  if (r.consume('-')) {
    if (!r.number(2, month)) {
      return std::nullopt;
    }
    if (r.consume('-')) {
      if (!r.number(2, day)) {
        return std::nullopt;
      }
      if (r.consume('T')) {
        if (!r.number(2, hour) || hour > 23) {
          return std::nullopt;
        }
        if (r.consume(':')) {
          if (!r.number(2, minute) || minute > 59) {
            return std::nullopt;
          }
          if (r.consume(':')) {
            if (!r.number(2, second) || second > 59) {
              return std::nullopt;
            }
            if (r.consume('.') && !r.fraction(nanos)) {
              return std::nullopt;
            }
          }
        }
        // Reached after any time, however short, so "2024-03-01T12" without a zone is refused.
        if (!read_zone(r, offset)) {
          return std::nullopt;
        }
      }
    }
  }
  // Catches leftovers the nested steps did not take, such as the "Z" in "2024-03-01Z".
  if (!r.at_end()) {
    return std::nullopt;
  }

  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year},
                           std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  // The reader checked only digit counts for year, month and day; this refuses month 13 or
  // 2023-02-29 before the conversion to days.
  if (!ymd.ok()) {
    return std::nullopt;
  }
  const int64_t days_since_epoch = sys_days{ymd}.time_since_epoch().count();
  const int64_t secs = days_since_epoch * kSecondsPerDay + hour * int64_t{3600} +
                       minute * int64_t{60} + second - offset;
  // Signed seconds let a zone shift below the epoch show up: 1970-01-01T00:30+01:00 gives 1800 -
  // 3600 = -1800. Taking nanos off the maximum before dividing keeps the multiplication and
  // addition below from overflowing.
  if (secs < 0 || static_cast<uint64_t>(secs) >
                      (std::numeric_limits<uint64_t>::max() - nanos) / kNanosPerSecond) {
    return std::nullopt;
  }
  return real_clock::time_point(
      real_clock::duration(static_cast<uint64_t>(secs) * kNanosPerSecond + nanos));
}

std::string to_iso_8601(real_clock::time_point t, iso_8601_format f,
                        std::string_view date_separator, std::string_view time_separator) {
  using namespace std::chrono;
  const uint64_t count = t.time_since_epoch().count();
  const uint64_t secs = count / kNanosPerSecond;
  const uint64_t nanos = count % kNanosPerSecond;
  const year_month_day ymd{sys_days{days{static_cast<int64_t>(secs / kSecondsPerDay)}}};
  // Second of the day, from which the time fields are cut: 43205 gives 43205 / 3600 = 12, 720 % 60
  // = 0 and 43205 % 60 = 5, so 12:00:05.
  const uint64_t sod = secs % kSecondsPerDay;

  std::string out = fmt::format("{:04}", static_cast<int>(ymd.year()));
  // These comparisons rely on the enumerators running from coarsest to finest.
  if (f >= iso_8601_format::YM) {
    fmt::format_to(std::back_inserter(out), "{}{:02}", date_separator,
                   static_cast<unsigned>(ymd.month()));
  }
  if (f >= iso_8601_format::YMD) {
    fmt::format_to(std::back_inserter(out), "{}{:02}", date_separator,
                   static_cast<unsigned>(ymd.day()));
  }
  // Date-only forms end here, without the "Z", which the reader would refuse after a bare date.
  if (f < iso_8601_format::YMDh) {
    return out;
  }
  fmt::format_to(std::back_inserter(out), "T{:02}", sod / 3600);
  if (f >= iso_8601_format::YMDhm) {
    fmt::format_to(std::back_inserter(out), "{}{:02}", time_separator, sod / 60 % 60);
  }
  if (f >= iso_8601_format::YMDhms) {
    fmt::format_to(std::back_inserter(out), "{}{:02}", time_separator, sod % 60);
  }
  if (f >= iso_8601_format::YMDhmsn) {
    fmt::format_to(std::back_inserter(out), ".{:09}", nanos);
  }
  out.push_back('Z');
  return out;
}

}  // namespace vorn
