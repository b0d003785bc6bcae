/*
 * Converts between the stored seconds and nanoseconds and their text forms, in UTC throughout. The
 * printers expand the seconds with gmtime_r and format into a local buffer. The parser goes left
 * to right with one pointer, through date, time, fraction and zone, and accepts the text only if
 * that pointer reaches its end.
 */
#include "common/utime.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

utime_t utime_t::now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return utime_t(ts);
}

std::ostream& utime_t::gmtime(std::ostream& out, bool legacy_form) const {
  time_t t = tv_sec;
  tm bdt;
  gmtime_r(&t, &bdt);
  char buf[64];
  snprintf(buf, sizeof buf,
           legacy_form ? "%04d-%02d-%02d %02d:%02d:%02d.%06u"
                       : "%04d-%02d-%02dT%02d:%02d:%02d.%06u+0000",
           bdt.tm_year + 1900, bdt.tm_mon + 1, bdt.tm_mday, bdt.tm_hour, bdt.tm_min, bdt.tm_sec,
           usec());
  return out << buf;
}

std::ostream& utime_t::asctime(std::ostream& out) const {
  time_t t = tv_sec;
  tm bdt;
  gmtime_r(&t, &bdt);
  char buf[128];
  asctime_r(&bdt, buf);
  size_t n = strlen(buf);
  // asctime_r ends its text with a newline, which is cut off here.
  if (n > 0 && buf[n - 1] == '\n') buf[n - 1] = '\0';
  return out << buf;
}

int utime_t::parse_date(const std::string& date, uint64_t* epoch, uint64_t* nsec) {
  if (nsec) *nsec = 0;
  // The readers below stop at a zero byte; what follows one would go unread.
  if (date.find('\0') != std::string::npos) return -EINVAL;
  tm t{};
  long offset = 0;
  const char* p = strptime(date.c_str(), "%Y-%m-%d", &t);
  // strptime finds no dash after the year in a text such as "1700000000", so it is read as
  // seconds.
  if (!p) {
    // A plain count of seconds.
    char* end = nullptr;
    errno = 0;
    unsigned long long secs = strtoull(date.c_str(), &end, 10);
    // The empty text needs its own test because strtoull reads it as 0 without an error.
    if (date.empty() || errno != 0 || *end != '\0') return -EINVAL;
    *epoch = secs;
    return 0;
  }
  if (*p == ' ' || *p == 'T') {
    p = strptime(p + 1, "%H:%M:%S", &t);
    if (!p) return -EINVAL;
    if (*p == '.') {
      ++p;
      uint64_t frac = 0;
      int digits = 0;
      while (*p >= '0' && *p <= '9') {
        // Digits after the ninth are consumed but dropped, as they are finer than a nanosecond.
        if (digits < 9) {
          frac = frac * 10 + static_cast<uint64_t>(*p - '0');
          ++digits;
        }
        ++p;
      }
      // This test must precede the padding, which changes digits. For ".25", frac is 25 and seven
      // multiplications make it 250000000.
      if (digits == 0) return -EINVAL;
      while (digits++ < 9) frac *= 10;
      if (nsec) *nsec = frac;
    }
    if (*p == 'Z') {
      ++p;
    } else if (*p == '+' || *p == '-') {
      // "+HHMM" or "+HH:MM", as gmtime() writes "+0000".
      const int sign = *p == '+' ? 1 : -1;
      int hh = 0, mm = 0, n = 0;
      if (sscanf(p + 1, "%2d%n", &hh, &n) != 1 || n != 2) return -EINVAL;
      p += 3;
      if (*p == ':') ++p;
      if (sscanf(p, "%2d%n", &mm, &n) != 1 || n != 2 || hh > 23 || mm > 59) return -EINVAL;
      p += 2;
      offset = sign * (hh * 3600 + mm * 60);
    }
  }
  if (*p != '\0') return -EINVAL;
  // timegm reads the fields as UTC, whereas mktime would apply the local time zone.
  time_t secs = timegm(&t);
  if (secs < 0) return -EINVAL;
  // A zone ahead of UTC is subtracted: 02:00:00+0200 is 7200 - 7200, midnight UTC.
  secs -= offset;
  if (secs < 0) return -EINVAL;
  *epoch = static_cast<uint64_t>(secs);
  return 0;
}

std::ostream& operator<<(std::ostream& out, const utime_t& t) { return t.gmtime(out); }
