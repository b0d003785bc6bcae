// Request dates: parsing of HTTP dates (RFC 2616) and ISO 8601 times, and ISO 8601 and asctime
// output, for the gateway's request handling. Re-entrant; dates are read in the "C" locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "common/real_clock.h"

class utime_t;

// True when `s` is an HTTP date in one of four forms, tried in this order:
//   "Sunday, 06-Nov-94 08:49:37 GMT"   (RFC 850; "GMT" or "UTC" must follow)
//   "Sun Nov  6 08:49:37 1994"         (asctime; only white space may follow)
//   "Sun, 06 Nov 1994 08:49:37 GMT"    (RFC 1123; "GMT" or "UTC" must follow)
//   "Sun, 06 Nov 1994 08:49:37 +0200"  (numeric zone; only white space may follow)
// `t` holds the broken-down fields as written; the zone is not applied.
bool parse_rfc2616(const char* s, struct tm* t);

// Reads "YYYY-MM-DDTHH:MM:SS" or "YYYY-MM-DD HH:MM:SS" (extended) or "YYYYMMDDTHHMMSS" (basic),
// then, after optional white space, nothing, "Z", or "." and a fraction of digits ending in "Z".
// With a fraction, `*pns` (when given) receives it in nanoseconds: digits past the ninth must be
// digits but are dropped, and "." directly before "Z" gives 0. Without a fraction `*pns` is left
// alone. A null `s` reads as empty. When the date and time do not parse, logs
// "parse_iso8601 failed" at level 0.
bool parse_iso8601(const char* s, struct tm* t, uint32_t* pns, bool extended_format = true);

// An HTTP date, or else an extended ISO 8601 time, as a time point; any zone in the text is
// ignored (the fields are taken as UTC). 0, or -22 (EINVAL) when the text is neither or the
// time lies before the epoch or beyond the range of vorn::real_time.
int parse_time(const char* time_str, vorn::real_time* time);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" (milliseconds, truncated) into `dest` of `dest_size` bytes, cut to
// fit. `dest` is left untouched when the time cannot be converted.
void zib_to_iso8601(const vorn::real_time& t, char* dest, size_t dest_size);
void zib_to_iso8601(const vorn::real_time& t, std::string& dest);

// The support library's asctime text of `t`, such as "Thu Dec 17 20:07:41 2026".
std::string zib_to_asctime(const utime_t& t);
