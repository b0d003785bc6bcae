// ISO 8601 text of real-clock times: the writer of XML and JSON dates (object-lock retention)
// and the reader of those dates and of policy date conditions. Pure functions, re-entrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/real_clock.h"

namespace vorn {

// Precision of to_iso_8601, coarsest first. Callers that store a selector store its value
// (YMDhmsn is 6). Finer fields are truncated, never rounded.
enum class iso_8601_format : uint8_t {
  Y,        // 2024
  YM,       // 2024-03
  YMD,      // 2024-03-01
  YMDh,     // 2024-03-01T12Z
  YMDhm,    // 2024-03-01T12:00Z
  YMDhms,   // 2024-03-01T12:00:05Z
  YMDhmsn,  // 2024-03-01T12:00:05.042000000Z
};

// Reads a time written in one of these forms, with ASCII digits in the exact counts shown:
//   YYYY
//   YYYY-MM
//   YYYY-MM-DD                       (these three: the first instant of that period, UTC)
//   YYYY-MM-DDTHH                    followed by a zone
//   YYYY-MM-DDTHH:MM                 followed by a zone
//   YYYY-MM-DDTHH:MM:SS              followed by a zone
//   YYYY-MM-DDTHH:MM:SS.F            followed by a zone; F is one or more digits, of which
//                                    the first nine are kept (nanoseconds), the rest dropped
// where the zone is "Z", or a numeric offset "+HH", "+HHMM" or "+HH:MM" (or with "-"), which
// is subtracted to give UTC. Fields must be in range (month 01-12, a day that exists in that
// month, hour 00-23, minute and second 00-59, offset up to 23:59).
// Without `ws_terminates` the time must be the whole text; with it, the text ends at its first
// white-space character and whatever follows is ignored. No leading white space is accepted.
// nullopt when the text is none of these forms or the instant lies before the epoch or beyond
// the range of real_clock. Never throws.
// Every text to_iso_8601 writes with its default separators reads back to the same instant at
// the precision written.
std::optional<real_clock::time_point> from_iso_8601(std::string_view s,
                                                    bool ws_terminates = false) noexcept;

// `t` in UTC at precision `f`, with the given separators between date fields and between
// time fields. Forms with a time end in "Z".
std::string to_iso_8601(real_clock::time_point t, iso_8601_format f = iso_8601_format::YMDhmsn,
                        std::string_view date_separator = "-",
                        std::string_view time_separator = ":");

}  // namespace vorn
