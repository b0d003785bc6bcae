// utime_t: a wall-clock time of 32-bit seconds and 32-bit nanoseconds, the form stored records
// and crash reports use.
#pragma once

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <string>

class utime_t {
 public:
  utime_t() = default;
  utime_t(uint32_t s, uint32_t ns) : tv_sec(s), tv_nsec(ns) {}
  explicit utime_t(const timespec& ts)
      : tv_sec(static_cast<uint32_t>(ts.tv_sec)), tv_nsec(static_cast<uint32_t>(ts.tv_nsec)) {}

  static utime_t now();

  uint32_t sec() const { return tv_sec; }
  uint32_t nsec() const { return tv_nsec; }
  uint32_t usec() const { return tv_nsec / 1000; }
  bool is_zero() const { return tv_sec == 0 && tv_nsec == 0; }
  double to_double() const { return tv_sec + tv_nsec / 1e9; }

  // "YYYY-MM-DDTHH:MM:SS.uuuuuu+0000" in UTC (with legacy, "YYYY-MM-DD HH:MM:SS.uuuuuu").
  std::ostream& gmtime(std::ostream& out, bool legacy_form = false) const;
  // "Thu Dec 17 20:07:41 2026" in UTC.
  std::ostream& asctime(std::ostream& out) const;
  // Reads "YYYY-MM-DD[ T]HH:MM:SS[.fraction][Z|+HHMM|+HH:MM]", "YYYY-MM-DD" or a plain
  // seconds count, so it reads back what gmtime() writes. Returns 0 with *epoch and *nsec set,
  // or -EINVAL (also for a text holding a zero byte anywhere).
  static int parse_date(const std::string& date, uint64_t* epoch, uint64_t* nsec);

  friend bool operator==(const utime_t&, const utime_t&) = default;
  friend auto operator<=>(const utime_t&, const utime_t&) = default;

 private:
  uint32_t tv_sec = 0;
  uint32_t tv_nsec = 0;
};

std::ostream& operator<<(std::ostream& out, const utime_t& t);
