// Shell-style wildcard matching for policies: ARN fields, action names and
// string/ARN conditions all test a name against a pattern through these two
// functions. Both are pure and may be called from any thread. Texts that
// fnmatch itself must read (bracket expressions, multibyte locales) go to it
// as copies, on the stack unless they are large: a pattern and input of more
// than 510 bytes together, or, where a text holds a zero byte and each bracket
// expression goes to fnmatch alone, a bracket expression of 128 bytes or more,
// is copied to the heap. Nothing else allocates (but for the C locale object,
// made once). Every byte of both texts counts: a zero byte ends neither.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

// Bit 0 of the flag asks for case-insensitive matching; every other bit is
// ignored, so callers may pass their own tag bits alongside it.
inline constexpr uint32_t MATCH_CASE_INSENSITIVE = 0x01;

// Flags the policy callers pass to match_policy: action names fold case,
// ARN-like conditions do not.
inline constexpr uint32_t MATCH_POLICY_ACTION = 0x01;
inline constexpr uint32_t MATCH_POLICY_ARN = 0x02;

// Matches the whole `input` against `pattern` as fnmatch does with no flag but
// optional case folding: "*" matches any run (the empty one, "/", "." and ":"
// included), "?" one character, "[...]" / "[!...]" one character of / outside
// a set (ranges and [:class:] allowed), and a backslash makes the next pattern
// character literal (a trailing backslash never matches); a "[" that no "]"
// closes is itself. With MATCH_CASE_INSENSITIVE, letters match either case.
// Characters and letters are those of the current locale: bytes and ASCII
// letters in the C locale, which this process keeps. An empty pattern matches
// only an empty input.
// A zero byte in `input` is one character that only "*" and "?" take (and a
// zero byte of the pattern, which a parsed policy never holds). A text that
// holds one is matched byte by byte in any locale, as the C locale's fnmatch
// would match it if the zero byte were such a character; only a bracket
// expression that fnmatch reads one way when an early member takes the byte
// and another way when none does (a range ending in "[", a malformed "[=" or
// class name) is read here as when none does.
bool match_wildcards(std::string_view pattern, std::string_view input, uint32_t flag);

// Matches colon-separated texts part by part: both are split at every ":"
// (empty parts kept), each pattern part is matched against the input part in
// the same position with match_wildcards and bit 0 of `flag`, and the part
// counts must be equal. A "*" therefore never reaches across a ":".
bool match_policy(std::string_view pattern, std::string_view input, uint32_t flag);

// Whether `a` and `b` hold the same bytes. The texts policies compare (names, tenants, keys,
// values) are short, and for them comparing in place costs a fraction of a library call.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n > 32) return std::memcmp(x, y, n) == 0;
  if (n >= 8) {
    // Eight bytes at a time, the last word overlapping the one before it.
    uint64_t u, v;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&u, x + i, 8);
      std::memcpy(&v, y + i, 8);
      if (u != v) return false;
    }
    std::memcpy(&u, x + n - 8, 8);
    std::memcpy(&v, y + n - 8, 8);
    return u == v;
  }
  if (n >= 4) {
    uint32_t u1, v1, u2, v2;
    std::memcpy(&u1, x, 4);
    std::memcpy(&v1, y, 4);
    std::memcpy(&u2, x + n - 4, 4);
    std::memcpy(&v2, y + n - 4, 4);
    return ((u1 ^ v1) | (u2 ^ v2)) == 0;
  }
  return n == 0 || (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
}
