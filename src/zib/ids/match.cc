#include "zib/ids/match.h"

#include <fnmatch.h>
#include <locale.h>

#include <array>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What a pattern asks of the matcher.
enum : uint8_t { kWild = 1, kBracket = 2 };

constexpr uint8_t kind_of(char c) {
  switch (c) {
    case '*':
    case '?':
    case '\\':
      return kWild;
    case '[':
      return kBracket;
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
  uint64_t wild = 0, bracket = 0;
  size_t i = 0;
  for (; i + 8 <= pattern.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, pattern.data() + i, sizeof(word));
    wild |= has_byte(word, '*') | has_byte(word, '?') | has_byte(word, '\\');
    bracket |= has_byte(word, '[');
  }
  uint8_t kind = (wild ? kWild : 0) | (bracket ? kBracket : 0);
  for (; i < pattern.size(); ++i) kind |= byte_kind(pattern[i]);
  return kind;
}

bool holds_nul(std::string_view s) { return std::memchr(s.data(), '\0', s.size()) != nullptr; }

// fnmatch itself, for the patterns the fast paths leave to it. Neither text may hold a zero
// byte, which would end it for fnmatch.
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

// How the "[" at the start of a pattern token reads, besides the end of a bracket expression.
constexpr size_t kUnclosed = std::string_view::npos;  // an ordinary byte
constexpr size_t kNever = kUnclosed - 1;              // fnmatch refuses the pattern outright

// Past the "]" of the collating symbol "[.x.]" whose "." is at `dot`; kNever when it has none.
size_t symbol_end(std::string_view pat, size_t dot) {
  for (size_t r = dot + 1; r < pat.size() && pat[r] != '\0'; ++r) {
    if (pat[r] == '.' && r + 1 < pat.size() && pat[r + 1] == ']') return r + 2;
  }
  return kNever;
}

// Past the "]" that closes the bracket expression opened at pat[p], read as fnmatch reads
// one: after an optional "!" or "^" the first member may be "]"; a backslash quotes the next
// byte; "[:name:]" (lower-case letters a to y), "[=x=]" and "[.x.]" are members whose "]"
// closes nothing, and a "[" beginning none of them is an ordinary member; "a-b" is a range
// whose end is one byte, quoted or not, or a collating symbol. A zero byte ends the pattern
// here, as it does for fnmatch.
size_t bracket_end(std::string_view pat, size_t p) {
  const auto at = [pat](size_t k) { return k < pat.size() ? pat[k] : '\0'; };
  size_t q = p + 1;
  if (at(q) == '!' || at(q) == '^') ++q;
  char c = at(q++);
  for (;;) {
    bool may_begin_range = true;
    if (c == '\0') return kUnclosed;
    if (c == '\\') {
      if (at(q) == '\0') return kNever;
      ++q;
    } else if (c == '[' && at(q) == ':') {
      size_t r = q + 1;
      while (at(r) >= 'a' && at(r) < 'z') ++r;
      if (at(r) == ':' && at(r + 1) == ']') {
        q = r + 2;
        may_begin_range = false;
      }
    } else if (c == '[' && at(q) == '=') {
      if (at(q + 1) != '\0' && at(q + 2) == '=' && at(q + 3) == ']') {
        q += 4;
        may_begin_range = false;
      }
    } else if (c == '[' && at(q) == '.') {
      q = symbol_end(pat, q);
      if (q == kNever) return kNever;
    }
    c = at(q++);
    if (may_begin_range && c == '-' && at(q) != ']') {
      char last = at(q++);
      if (last == '\\') last = at(q++);
      if (last == '\0') return kNever;
      if (last == '[' && at(q) == '.') {
        q = symbol_end(pat, q);
        if (q == kNever) return kNever;
      }
      c = at(q++);
    }
    if (c == ']') return q;
  }
}

// The C locale, in which fnmatch reads one byte as one character.
locale_t c_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
  return c;
}

// Whether the closed bracket expression `bracket` takes the byte `c`. fnmatch decides, byte by
// byte even in a multibyte locale; a zero byte is taken by none.
[[gnu::noinline]] bool bracket_takes(std::string_view bracket, char c, bool fold) {
  if (c == '\0') return false;
  char stack[128];
  std::string heap;
  char* pat = stack;
  if (bracket.size() >= sizeof(stack)) {
    heap.resize(bracket.size() + 1);
    pat = heap.data();
  }
  std::memcpy(pat, bracket.data(), bracket.size());
  pat[bracket.size()] = '\0';
  const char in[2] = {c, '\0'};
  const locale_t bytes = MB_CUR_MAX != 1 ? c_locale() : locale_t{};
  const locale_t previous = bytes != locale_t{} ? uselocale(bytes) : locale_t{};
  const bool taken = ::fnmatch(pat, in, fold ? FNM_CASEFOLD : 0) == 0;
  if (bytes != locale_t{}) uselocale(previous);
  return taken;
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
template <bool kBrackets>
size_t next_start(std::string_view pat, size_t p, std::string_view in, size_t i, bool fold) {
  if (i >= in.size()) return i == in.size() ? i : std::string_view::npos;
  char c = pat[p];
  if (c == '?' || (kBrackets && c == '[')) return i;
  if (c == '\\') c = pat[p + 1];  // the caller has seen the quoted byte exists
  if (!fold) {
    const void* at = std::memchr(in.data() + i, c, in.size() - i);
    return at ? static_cast<const char*>(at) - in.data() : std::string_view::npos;
  }
  while (i < in.size() && !same_byte(c, in[i], true)) ++i;
  return i < in.size() ? i : std::string_view::npos;
}

// "*", "?", "\\", literals and, with kBrackets, bracket expressions, byte by byte: what
// fnmatch does in a single-byte locale for texts without a zero byte, and for the others what
// it would do if a zero byte were a character that only "*" and "?" take (and a zero byte of
// the pattern, as a literal). Backtracks only to the last "*", which is enough because every
// other token is one byte wide.
template <bool kBrackets>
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
        star_i = i = next_start<kBrackets>(pat, p, in, i, fold);
        if (i == npos) return false;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++i;
        continue;
      }
      size_t end = kUnclosed;
      if constexpr (kBrackets) {
        if (pc == '[') end = bracket_end(pat, p);
        if (end == kNever) return false;  // every way to a match passes it
      }
      if (end != kUnclosed) {
        if (bracket_takes(pat.substr(p, end - p), in[i], fold)) {
          p = end;
          ++i;
          continue;
        }
      } else {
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
    }
    if (star_p == npos) return false;
    p = star_p;
    star_i = i = next_start<kBrackets>(pat, p, in, star_i + 1, fold);
    if (i == npos) return false;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

// The special bytes of `word` (wildcards, a bracket) as the high bits of their bytes. Only the
// lowest bit set is exact, which is all the callers read.
constexpr uint64_t special_bytes(uint64_t word) {
  return has_byte(word, '*') | has_byte(word, '?') | has_byte(word, '\\') | has_byte(word, '[');
}

// The length of the pattern's leading run of plain bytes.
size_t literal_run(std::string_view pattern) {
  size_t i = 0;
  while (i < pattern.size() && byte_kind(pattern[i]) == 0) ++i;
  return i;
}

// Everything the run tests below leave: any non-empty pattern.
[[gnu::noinline]] bool match_general(std::string_view pattern, std::string_view input, bool fold) {
  const uint8_t kind = pattern_kind(pattern);
  if (kind == 0 && !fold) return pattern == input;
  // Bracket expressions (classes, ranges, "!"/"^" negation) keep fnmatch's own
  // rules; so do multibyte locales, where "?" and folding work on characters.
  // Neither is common in policies. fnmatch would take a zero byte for the end of
  // its text: such texts are matched here, byte by byte.
  if ((kind & kBracket) || MB_CUR_MAX != 1) {
    if (!holds_nul(pattern) && !holds_nul(input)) return fnmatch_copy(pattern, input, fold);
    return glob_match<true>(pattern, input, fold);
  }
  return kind == 0 ? equal_folded(pattern, input) : glob_match<false>(pattern, input, fold);
}

// match_wildcards for a non-empty pattern, without folding. Most policy patterns are a run of
// plain bytes, alone or with one final "*" ("bucket/*", "*"), and the run decides them: in any
// locale and whatever follows, the input must hold the same bytes there.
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
  if (i == n) return input.size() == n;
  if (i + 1 == n && pattern[i] == '*' && MB_CUR_MAX == 1) return true;
  return match_general(pattern, input, false);
}

// match_wildcards for a non-empty pattern, folding case.
[[gnu::noinline]] bool match_folded(std::string_view pattern, std::string_view input) {
  const size_t run = literal_run(pattern);
  if (run + 1 == pattern.size() && pattern[run] == '*' && MB_CUR_MAX == 1) {
    return input.size() >= run && equal_folded(pattern.substr(0, run), input.substr(0, run));
  }
  return match_general(pattern, input, true);
}

}  // namespace

bool match_wildcards(std::string_view pattern, std::string_view input, uint32_t flag) {
  // Empty fields (an ARN's region or account) are common enough to be answered before
  // anything is set up for a real pattern.
  if (pattern.empty()) return input.empty();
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
