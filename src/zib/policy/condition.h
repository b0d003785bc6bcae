// Typed values of IAM policy conditions: IP networks (MaskedIP) with their equality and text
// form, the number and date readings, and the {fmt} text of real-clock time points. Condition
// evaluation (Condition::eval, zib/policy/condition.cc) compares with these; the trace lines and
// the policy printers write them. Everything here is a pure function: any thread may call it.
#pragma once

#include <fmt/format.h>

#include <bitset>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "common/real_clock.h"
#include "zib/policy/policy.h"

namespace zib::IAM {

// An IP network, as Condition::as_network reads it. `addr` is the address as a big-endian
// number: an IPv6 address fills all 128 bits (bit 127 is the top bit of its first byte), an
// IPv4 address bits 0-31 (bit 31 the top bit of its first octet). `prefix` is at most 32 for
// IPv4 and 128 for IPv6. A plain value.
struct MaskedIP {
  bool v6 = false;
  std::bitset<128> addr;
  std::uint32_t prefix = 0;
};

// Whether the two networks overlap at the shorter of their prefixes: the addresses agree in
// every bit above the larger host-bit count. Networks of different families never match.
// Prefixes beyond the family's width on both sides are a broken invariant and end the process.
bool operator==(const MaskedIP& l, const MaskedIP& r);

// "10.0.0.0/8" or "2001:db8:0:0:0:0:0:1/128" (eight lower-case groups, none elided). IPv4
// octets are written in the stream's current base; the stream is left in decimal mode.
std::ostream& operator<<(std::ostream& os, const MaskedIP& ip);

// The text as a finite double: optional leading white space, then decimal or hexadecimal
// floating-point text taking the rest of the text. nullopt when no number starts the text,
// text follows it (a zero byte included), it is out of a double's range, or it is an infinity
// or NaN.
std::optional<double> as_number(const std::string& text);

// The text as a real-clock instant: a number taking the whole text is seconds since the epoch
// (fraction kept to the nanosecond, truncated); any other text that starts with a number is
// read as ISO 8601 (vorn::from_iso_8601). nullopt for anything else (a text with a zero byte
// included), and for numbers below zero, not finite or beyond the clock's range.
std::optional<vorn::real_clock::time_point> as_date(const std::string& text);

}  // namespace zib::IAM

// Same text as the stream operator writes to a fresh stream.
template <>
struct fmt::formatter<zib::IAM::MaskedIP> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  format_context::iterator format(const zib::IAM::MaskedIP& ip, format_context& ctx) const;
};

// The instant in the process's local time zone, with a colon before the microseconds and the
// zone offset as strftime's "%z": 2024-05-06T07:08:09:123456+0200.
template <>
struct fmt::formatter<vorn::real_clock::time_point> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  format_context::iterator format(const vorn::real_clock::time_point& t, format_context& ctx) const;
};
