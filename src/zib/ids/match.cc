#include "zib/ids/match.h"

#include <fnmatch.h>

#include <array>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What a pattern asks of the matcher.
enum : uint8_t { kWild = 1, kBracket = 2, kNul = 4 };

constexpr uint8_t kind_of(char c) {
  switch (c) {
    case '*':
    case '?':
    case '\\':
      return kWild;
    case '[':
      return kBracket;
    case '\0':
      return kNul;
    default:
      return 0;
  }
}

// Looked up rather than tested: patterns are scanned byte by byte.
constexpr auto kByteKinds = [] {
  std::array<uint8_t, 256> kinds{};
  for (int c = 0; c < 256; ++c) kinds[c] = kind_of(static_cast<char>(c));
  return kinds;
}();

uint8_t byte_kind(char c) { return kByteKinds[static_cast<unsigned char>(c)]; }

// Nonzero when some byte of `word` is `c` (the classic zero-byte test on
// word ^ c...c, exact as a yes/no answer). Bytes above a match may be marked
// too, but never one below the lowest: its lowest bit set marks the first `c`
// of a little-endian load.
constexpr uint64_t has_byte(uint64_t word, char c) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  const uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
  return (x - kOnes) & ~x & kHighs;
}

// Every match classifies its pattern, so look at eight bytes at a time.
uint8_t pattern_kind(std::string_view pattern) {
  uint64_t wild = 0, bracket = 0, nul = 0;
  size_t i = 0;
  for (; i + 8 <= pattern.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, pattern.data() + i, sizeof(word));
    wild |= has_byte(word, '*') | has_byte(word, '?') | has_byte(word, '\\');
    bracket |= has_byte(word, '[');
    nul |= has_byte(word, '\0');
  }
  uint8_t kind = (wild ? kWild : 0) | (bracket ? kBracket : 0) | (nul ? kNul : 0);
  for (; i < pattern.size(); ++i) kind |= byte_kind(pattern[i]);
  return kind;
}

// C strings end at their first zero byte, and so do the texts we match.
std::string_view up_to_nul(std::string_view s) {
  const void* nul = std::memchr(s.data(), '\0', s.size());
  return nul ? s.substr(0, static_cast<const char*>(nul) - s.data()) : s;
}

// fnmatch itself, for the patterns the fast paths leave to it.
bool fnmatch_copy(std::string_view pattern, std::string_view input, bool fold) {
  char stack[512];
  std::string heap;
  const size_t need = pattern.size() + input.size() + 2;
  char* buf = stack;
  if (need > sizeof(stack)) {
    heap.resize(need);
    buf = heap.data();
  }
  char* pat = buf;
  char* in = buf + pattern.size() + 1;
  std::memcpy(pat, pattern.data(), pattern.size());
  pat[pattern.size()] = '\0';
  std::memcpy(in, input.data(), input.size());
  in[input.size()] = '\0';
  return ::fnmatch(pat, in, fold ? FNM_CASEFOLD : 0) == 0;
}

// Folding is asked for far less often than bytes are equal, so fold only on a
// mismatch.
inline bool same_byte(char a, char b, bool fold) {
  return a == b || (fold && std::tolower(static_cast<unsigned char>(a)) ==
                                std::tolower(static_cast<unsigned char>(b)));
}

bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!same_byte(a[i], b[i], true)) return false;
  }
  return true;
}

// The first position from `i` on where the pattern text after a "*" (from
// `p`) can begin in `in`, or npos when there is none. Skips positions that
// cannot take the literal byte that follows the "*".
size_t next_start(std::string_view pat, size_t p, std::string_view in, size_t i, bool fold) {
  if (i >= in.size()) return i == in.size() ? i : std::string_view::npos;
  char c = pat[p];
  if (c == '?') return i;
  if (c == '\\') c = pat[p + 1];  // the caller has seen the quoted byte exists
  if (!fold) {
    const void* at = std::memchr(in.data() + i, c, in.size() - i);
    return at ? static_cast<const char*>(at) - in.data() : std::string_view::npos;
  }
  while (i < in.size() && !same_byte(c, in[i], true)) ++i;
  return i < in.size() ? i : std::string_view::npos;
}

// "*", "?", "\\" and literals, byte by byte: what fnmatch does for a pattern
// without a bracket expression in a single-byte locale. Backtracks only to the
// last "*", which is enough because every other token is one byte wide.
bool glob_match(std::string_view pat, std::string_view in, bool fold) {
  constexpr size_t npos = std::string_view::npos;
  size_t p = 0, i = 0;
  size_t star_p = npos, star_i = 0;
  while (i < in.size()) {
    if (p < pat.size()) {
      const char pc = pat[p];
      if (pc == '*') {
        while (++p < pat.size() && pat[p] == '*') {
        }
        if (p == pat.size()) return true;  // a final "*" takes the rest
        if (pat[p] == '\\' && p + 1 == pat.size()) return false;
        star_p = p;
        star_i = i = next_start(pat, p, in, i, fold);
        if (i == npos) return false;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++i;
        continue;
      }
      size_t lit = p;
      if (pc == '\\') {
        if (p + 1 == pat.size()) return false;  // a trailing backslash never matches
        lit = p + 1;
      }
      if (same_byte(pat[lit], in[i], fold)) {
        p = lit + 1;
        ++i;
        continue;
      }
    }
    if (star_p == npos) return false;
    p = star_p;
    star_i = i = next_start(pat, p, in, star_i + 1, fold);
    if (i == npos) return false;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

// The special bytes of `word` (wildcards, a bracket, a zero byte) as the high bits of their
// bytes. Only the lowest bit set is exact, which is all the callers read.
constexpr uint64_t special_bytes(uint64_t word) {
  return has_byte(word, '*') | has_byte(word, '?') | has_byte(word, '\\') | has_byte(word, '[') |
         has_byte(word, '\0');
}

// The length of the pattern's leading run of plain bytes.
size_t literal_run(std::string_view pattern) {
  size_t i = 0;
  while (i < pattern.size() && byte_kind(pattern[i]) == 0) ++i;
  return i;
}

// Everything the run tests below leave: any non-empty pattern.
[[gnu::noinline]] bool match_general(std::string_view pattern, std::string_view input, bool fold) {
  uint8_t kind = pattern_kind(pattern);
  if (kind & kNul) {
    pattern = up_to_nul(pattern);
    kind = pattern_kind(pattern);
  }

  if (pattern.empty()) return input.empty() || input[0] == '\0';
  if (kind == 0 && !fold) {
    // A literal: the input matches when it is the pattern, up to its own end
    // or a zero byte right after.
    return input.substr(0, pattern.size()) == pattern &&
           (input.size() == pattern.size() || input[pattern.size()] == '\0');
  }
  input = up_to_nul(input);
  // Bracket expressions (classes, ranges, "!"/"^" negation) keep fnmatch's own
  // rules; so do multibyte locales, where "?" and folding work on characters.
  // Neither is common in policies.
  if ((kind & kBracket) || MB_CUR_MAX != 1) return fnmatch_copy(pattern, input, fold);
  return kind == 0 ? equal_folded(pattern, input) : glob_match(pattern, input, fold);
}

// match_wildcards for a non-empty pattern, without folding. Most policy patterns are a run of
// plain bytes, alone or with one final "*" ("bucket/*", "*"), and the run decides them: in any
// locale and whatever follows, the input must hold the same bytes there, and a zero byte in
// the input ends it before any of them.
[[gnu::noinline]] bool match_exact(std::string_view pattern, std::string_view input) {
  const size_t n = pattern.size();
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time while both texts have them: the first special byte of the pattern
    // word ends the run, and every byte before it must equal the input's.
    while (i + 8 <= n && i + 8 <= input.size()) {
      uint64_t p, in;
      std::memcpy(&p, pattern.data() + i, sizeof(p));
      std::memcpy(&in, input.data() + i, sizeof(in));
      const uint64_t special = special_bytes(p);
      const uint64_t differ = p ^ in;
      if (special == 0) {
        if (differ != 0) return false;
        i += 8;
        continue;
      }
      const int plain = __builtin_ctzll(special) / 8;
      if (plain > 0 && (differ << (64 - 8 * plain)) != 0) return false;
      i += plain;
      break;
    }
  }
  for (; i < n && byte_kind(pattern[i]) == 0; ++i) {
    if (i == input.size() || input[i] != pattern[i]) return false;
  }
  if (i == n) return input.size() == n || input[n] == '\0';
  if (i + 1 == n && pattern[i] == '*' && MB_CUR_MAX == 1) return true;
  return match_general(pattern, input, false);
}

// match_wildcards for a non-empty pattern, folding case.
[[gnu::noinline]] bool match_folded(std::string_view pattern, std::string_view input) {
  const size_t run = literal_run(pattern);
  if (run + 1 == pattern.size() && pattern[run] == '*' && MB_CUR_MAX == 1) {
    // The prefix holds no zero byte, so neither does an input that matches it there.
    return input.size() >= run && equal_folded(pattern.substr(0, run), input.substr(0, run));
  }
  return match_general(pattern, input, true);
}

}  // namespace

bool match_wildcards(std::string_view pattern, std::string_view input, uint32_t flag) {
  // Empty fields (an ARN's region or account) are common enough to be answered before
  // anything is set up for a real pattern.
  if (pattern.empty()) return input.empty() || input[0] == '\0';
  return (flag & MATCH_CASE_INSENSITIVE) ? match_folded(pattern, input)
                                         : match_exact(pattern, input);
}

bool match_policy(std::string_view pattern, std::string_view input, uint32_t flag) {
  const uint32_t wflag = flag & MATCH_CASE_INSENSITIVE;
  for (;;) {
    const size_t pe = pattern.find(':');
    const size_t ie = input.find(':');
    if (!match_wildcards(pattern.substr(0, pe), input.substr(0, ie), wflag)) return false;
    if (pe == std::string_view::npos) return ie == std::string_view::npos;
    if (ie == std::string_view::npos) return false;
    pattern.remove_prefix(pe + 1);
    input.remove_prefix(ie + 1);
  }
}
