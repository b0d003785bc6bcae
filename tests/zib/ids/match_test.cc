#include "zib/ids/match.h"

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <random>
#include <string>
#include <string_view>

using namespace std::string_view_literals;

namespace {

struct Case {
  std::string_view pattern;
  std::string_view input;
  uint32_t flag;
  bool expected;
};

std::string describe(const Case& c) {
  return "pattern \"" + std::string(c.pattern) + "\" input \"" + std::string(c.input) + "\" flag " +
         std::to_string(c.flag);
}

TEST(MatchWildcards, FollowsShellPatternRules) {
  const Case cases[] = {
      // Case folding only with bit 0.
      {"Get*", "getobject", 1, true},
      {"Get*", "getobject", 0, false},
      {"Get*", "getobject", 2, false},
      {"Get*", "getobject", 3, true},
      {"GETOBJECT", "getObject", 1, true},
      {"\xc3\x89", "\xc3\xa9", 1, false},  // no folding beyond ASCII here
      // Empty texts.
      {"", "", 0, true},
      {"", "a", 0, false},
      {"a", "", 0, false},
      {"*", "", 0, true},
      {"?", "", 0, false},
      // "*" and "?" know no path, dot or colon rules.
      {"*", "dir/sub/.file", 0, true},
      {"a?c", "a/c", 0, true},
      {"?", ":", 0, true},
      {"?", "ab", 0, false},
      {"a*", "a:b/c", 0, true},
      // Backtracking over several stars.
      {"a*b*c", "aXbYbZc", 0, true},
      {"a*b*c", "aXbYbZ", 0, false},
      {"*ab", "aab", 0, true},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0, false},
      {"**", "x", 0, true},
      {"abc", "abcd", 0, false},
      {"abcd", "abc", 0, false},
      // Backslash quotes the next character; a trailing one never matches.
      {"a\\*", "a*", 0, true},
      {"a\\*", "ab", 0, false},
      {"a\\?", "a?", 0, true},
      {"a\\?", "ab", 0, false},
      {"\\A", "a", 1, true},
      {"\\A", "a", 0, false},
      {"a\\", "a\\", 0, false},
      {"a\\", "a", 0, false},
      {"*\\", "x", 0, false},
      {"a\\\\", "a\\", 0, true},
      // Bracket expressions.
      {"[a-c]x", "bx", 0, true},
      {"[a-c]x", "dx", 0, false},
      {"[!a-c]x", "bx", 0, false},
      {"[!a-c]x", "dx", 0, true},
      {"[[:digit:]]*", "7up", 0, true},
      {"[[:digit:]]*", "up", 0, false},
      {"[A-Z]", "q", 1, true},
      {"[A-Z]", "q", 0, false},
      {"[]a]", "]", 0, true},
      {"[a", "[a", 0, true},  // an unclosed bracket is itself
      {"bucket/[0-9][0-9]/*", "bucket/42/x/y", 0, true},
      // A zero byte ends neither text: it is one more character.
      {"ab\0zz"sv, "ab", 0, false},
      {"ab", "ab\0x"sv, 0, false},
      {"ab\0"sv, "ab\0"sv, 0, true},
      {"a*", "\0a"sv, 0, false},
      // A literal and one final "*": a prefix test.
      {"bucket/*", "bucket/", 0, true},
      {"bucket/*", "bucket/a/b", 0, true},
      {"bucket/*", "bucket", 0, false},
      {"bucket/*", "Bucket/a", 0, false},
      {"BUCKET/*", "bucket/a", 1, true},
      {"bucket/*", "buck\0et/a"sv, 0, false},
      {"bucket/*", "bucket/\0"sv, 0, true},
      {"*", "\0x"sv, 0, true},
      {"ab*\0x"sv, "abc", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_wildcards(c.pattern, c.input, c.flag), c.expected) << describe(c);
  }
}

TEST(MatchWildcards, LongTextsTakeTheBracketPathToo) {
  const std::string input = "bucket/" + std::string(2000, 'x') + "/9";
  EXPECT_TRUE(match_wildcards("bucket/*/[0-9]", input, 0));
  EXPECT_FALSE(match_wildcards("bucket/*/[a-z]", input, 0));
}

// Patterns without brackets are matched without fnmatch; they must agree with
// it on every pair, case folding included.
TEST(MatchWildcards, AgreesWithFnmatchOnRandomPatterns) {
  std::mt19937 rng(20240611);
  constexpr std::string_view pattern_chars = "ab*?\\A:B/.\xc3\xa9";
  constexpr std::string_view input_chars = "abAB:/.*?\\\xc3\xa9";
  for (int n = 0; n < 50000; ++n) {
    std::string pattern, input;
    for (int k = rng() % 9; k > 0; --k) pattern += pattern_chars[rng() % pattern_chars.size()];
    for (int k = rng() % 9; k > 0; --k) input += input_chars[rng() % input_chars.size()];
    for (uint32_t flag : {0u, 1u}) {
      const bool expected = ::fnmatch(pattern.c_str(), input.c_str(), flag ? FNM_CASEFOLD : 0) == 0;
      ASSERT_EQ(match_wildcards(pattern, input, flag), expected)
          << describe({pattern, input, flag, expected});
    }
  }
}

// Longer texts take the word-at-a-time scan of the plain run. Patterns are made from their
// input with some bytes changed, starred, questioned, quoted or cut, so that most nearly match.
TEST(MatchWildcards, AgreesWithFnmatchOnLongNearMatches) {
  std::mt19937 rng(20240612);
  constexpr std::string_view input_chars = "abAB/.:\xc3\xa9";
  constexpr std::string_view edits = "*?\\x\0["sv;
  int matches = 0;
  for (int n = 0; n < 50000; ++n) {
    std::string input;
    for (int k = rng() % 25; k > 0; --k) input += input_chars[rng() % input_chars.size()];
    std::string pattern = input;
    for (int k = rng() % 3; k > 0 && !pattern.empty(); --k) {
      const size_t at = rng() % pattern.size();
      switch (rng() % 3) {
        case 0:
          pattern[at] = edits[rng() % edits.size()];
          break;
        case 1:
          pattern.resize(at);
          pattern += '*';
          break;
        default:
          pattern.insert(at, 1, edits[rng() % edits.size()]);
          break;
      }
    }
    for (uint32_t flag : {0u, 1u}) {
      // A zero byte of the pattern takes only a zero byte, which these inputs never hold.
      const bool expected = pattern.find('\0') == std::string::npos &&
                            ::fnmatch(pattern.c_str(), input.c_str(), flag ? FNM_CASEFOLD : 0) == 0;
      matches += expected;
      ASSERT_EQ(match_wildcards(pattern, input, flag), expected)
          << describe({pattern, input, flag, expected});
    }
  }
  // Of 100000 pairs, most must match for the cases to reach past the plain run.
  EXPECT_GT(matches, 40000) << "too few matching pairs to test the matching paths";
}

// A request's text may hold a zero byte anywhere; no pattern may read it as the text's end.
TEST(MatchWildcards, ZeroByteInTheInputIsACharacterOnlyStarAndQuestionTake) {
  const Case cases[] = {
      // An object key past its zero byte is still part of the key.
      {"b/public", "b/public\0secret"sv, 0, false},
      {"B/PUBLIC", "b/public\0secret"sv, 1, false},
      {"b/*.html", "b/evil\0.html"sv, 0, true},
      {"B/*.HTML", "b/evil\0.html"sv, 1, true},
      {"b/*.html", "b/evil.html\0"sv, 0, false},
      {"home/*", "home/\0alice"sv, 0, true},
      {"home/alice/*", "home/\0alice/x"sv, 0, false},
      {"home/?alice/*", "home/\0alice/x"sv, 0, true},
      {"a?c", "a\0c"sv, 0, true},
      {"a??", "a\0"sv, 0, false},
      {"*\0"sv, "\0"sv, 0, true},
      // Bracket expressions take no zero byte, not even negated or as a control character.
      {"[!a]", "\0"sv, 0, false},
      {"[^a]x", "\0x"sv, 0, false},
      {"?[!a]", "\0b"sv, 0, true},
      {"*[!a]", "x\0"sv, 0, false},
      {"*[!a]", "\0x"sv, 0, true},
      {"*[[:cntrl:]]*", "a\0b"sv, 0, false},
      {"*[[:cntrl:]]*", "a\0\tb"sv, 0, true},
      {"[a-z]*", "a\0"sv, 0, true},
      {"b/[p]ublic", "b/public\0secret"sv, 0, false},
      {"b/[p]ublic*", "b/public\0secret"sv, 0, true},
      {"b/*.htm[l]", "b/evil\0.html"sv, 0, true},
      {"b/[P]UBLIC*", "b/public\0x"sv, 1, true},
      {"[[:digit:]]?[[:digit:]]", "1\0002"sv, 0, true},
      // A "[" that nothing closes stays itself.
      {"[a*", "[a\0"sv, 0, true},
      {"[a?", "a\0"sv, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_wildcards(c.pattern, c.input, c.flag), c.expected) << describe(c);
  }
}

// Texts with a zero byte are matched without fnmatch, bracket expressions included. They must
// get fnmatch's answer for the same text with each zero byte replaced by a byte that only "*"
// and "?" take: \x01, which no literal, range or class below holds, nor a negated expression,
// since none is built. Expressions are well-formed or left unclosed; the constructs that
// fnmatch reads one way when an earlier member takes the byte and another way when none does
// (a range ending in "[", a "[=" or class name that is no such thing) are not built, and no
// input holds a "[", which an unclosed expression both is and may contain.
TEST(MatchWildcards, ZeroBytesAreMatchedAsFnmatchMatchesAByteNoPatternNames) {
  std::mt19937 rng(20240613);
  const std::string_view tokens[] = {"a", "b", "A", "*", "?", "\\a", "\\]", "-", ":", "]", "*a"};
  const std::string_view members[] = {
      "a",    "b",     "A",     "]",     "!",   "^",   "[",   "\\]", "[:alpha:]", "[:digit:]",
      "[:up", "[=a=]", "[.a.]", "[.-.]", "[.a", "a-z", "--a", "]-a", "a-\\]",     "[:lower:]-"};
  constexpr std::string_view input_chars = "abAB-]:!^\0\0"sv;
  const auto any_byte = [&] { return input_chars[rng() % input_chars.size()]; };
  int matches = 0;
  for (int n = 0; n < 100000; ++n) {
    // The input follows the pattern loosely, so that many pairs match.
    std::string pattern, input;
    for (int k = rng() % 6; k >= 0; --k) {
      if (rng() % 3 != 0) {
        const std::string_view token = tokens[rng() % std::size(tokens)];
        pattern += token;
        if (token.starts_with('*')) {
          for (int m = rng() % 3; m > 0; --m) input += any_byte();
          input += token.substr(1);
        } else if (token == "?") {
          input += any_byte();
        } else {
          input += token.back();
        }
        continue;
      }
      pattern += '[';
      for (int m = rng() % 4; m >= 0; --m) {
        const std::string_view member = members[rng() % std::size(members)];
        if (pattern.back() == '[' && (member == "!" || member == "^")) continue;
        pattern += member;
      }
      if (rng() % 5 != 0) pattern += ']';
      input += any_byte();
    }
    if (pattern.find("-[") != std::string::npos) continue;
    std::erase(input, '[');
    if (rng() % 4 == 0) input.insert(rng() % (input.size() + 1), 1, any_byte());
    if (input.find('\0') == std::string::npos) input.insert(rng() % (input.size() + 1), 1, '\0');
    std::string stand_in;
    for (const char c : input) stand_in += c == '\0' ? '\x01' : c;
    for (uint32_t flag : {0u, 1u}) {
      const bool expected =
          ::fnmatch(pattern.c_str(), stand_in.c_str(), flag ? FNM_CASEFOLD : 0) == 0;
      matches += expected;
      ASSERT_EQ(match_wildcards(pattern, input, flag), expected)
          << describe({pattern, input, flag, expected});
    }
  }
  EXPECT_GT(matches, 10000) << "too few matching pairs to test the matching paths";
}

// In a multibyte locale fnmatch reads characters; a text with a zero byte is still matched one
// byte at a time, bracket expressions included.
TEST(MatchWildcards, ZeroByteTextsAreMatchedByteByByteInMultibyteLocales) {
  const std::string previous = setlocale(LC_ALL, nullptr);
  if (setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale here";
  const Case cases[] = {
      // Without a zero byte, "?" takes the two bytes of one character.
      {"a?b",
       "a\xc3\xa9"
       "b",
       0, true},
      {"a???b", "a\xc3\xa9\0b"sv, 0, true},
      {"a??b", "a\xc3\xa9\0b"sv, 0, false},
      {"[\xc3\xa9]?", "\xc3\xa9"sv, 0, true},
      {"[\xc3\xa9]??", "\xc3\xa9\0"sv, 0, true},
      {"[\xc3\xa9]?", "\xc3\xa9\0"sv, 0, false},
      {"b/*.html", "b/\xc3\xa9\0.html"sv, 0, true},
      {"b/public", "b/public\0\xc3\xa9"sv, 0, false},
      {"B/PUBLIC*", "b/public\0\xc3\xa9"sv, 1, true},
      {"[!a]", "\0"sv, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_wildcards(c.pattern, c.input, c.flag), c.expected) << describe(c);
  }
  setlocale(LC_ALL, previous.c_str());
}

// Plain runs are compared eight bytes at a time. Over texts of several words, a change of any
// one byte (a zero byte among them) must be seen wherever it falls, also in a word that a
// wildcard cuts short.
TEST(MatchWildcards, WordComparisonSeesEveryChangedByte) {
  const std::string text = "arn-bucket/photos/2024/05/holiday-x.jpg";  // 39 bytes
  for (const size_t size : {17u, 24u, 31u, 39u}) {
    const std::string same = text.substr(0, size);
    for (size_t at = 0; at < size; ++at) {
      for (const char changed : {'\0', '#'}) {
        std::string input = same;
        input[at] = changed;
        const std::string shown = "size " + std::to_string(size) + " byte " + std::to_string(at) +
                                  " changed to " + std::to_string(changed);
        EXPECT_FALSE(match_wildcards(same, input, 0)) << shown;
        EXPECT_FALSE(match_wildcards(same + "*", input + "tail", 0)) << shown;
        EXPECT_FALSE(match_wildcards(same, input, MATCH_CASE_INSENSITIVE)) << shown;
        // A "?" in place of the changed byte takes it; one after it does not help.
        std::string question = same;
        question[at] = '?';
        EXPECT_TRUE(match_wildcards(question, input, 0)) << shown;
        EXPECT_TRUE(match_wildcards(question + "*", input + "tail", 0)) << shown;
        if (at + 1 < size) {
          std::string later = same;
          later[at + 1] = '?';
          EXPECT_FALSE(match_wildcards(later, input, 0)) << shown;
        }
      }
    }
    EXPECT_TRUE(match_wildcards(same, same, 0)) << size;
    EXPECT_TRUE(match_wildcards(same + "*", same + std::string(1, '\0'), 0)) << size;
    EXPECT_FALSE(match_wildcards(same, same + std::string(1, '\0'), 0)) << size;
    EXPECT_FALSE(match_wildcards(same + "?", same, 0)) << size;
  }
}

TEST(SameText, WordComparisonSeesEveryChangedByte) {
  const std::string text = "arn-bucket/photos/2024/05/holiday-x.jpg";
  for (size_t size = 0; size <= text.size(); ++size) {
    const std::string same = text.substr(0, size);
    EXPECT_TRUE(same_text(same, std::string(same))) << size;
    EXPECT_FALSE(same_text(same, same + std::string(1, '\0'))) << size;
    for (size_t at = 0; at < size; ++at) {
      for (const char changed : {'\0', '#'}) {
        std::string other = same;
        other[at] = changed;
        EXPECT_FALSE(same_text(same, other)) << "size " << size << " byte " << at;
      }
    }
  }
}

TEST(MatchPolicy, MatchesColonSeparatedPartsInPairs) {
  const Case cases[] = {
      // Action names fold case.
      {"s3:Get*", "s3:GetObject", MATCH_POLICY_ACTION, true},
      {"S3:GET*", "s3:GetObject", MATCH_POLICY_ACTION, true},
      {"s3:get*", "s3:GetObject", 0, false},
      {"s3:*", "s3:GetObject", MATCH_POLICY_ACTION, true},
      {"s3:*", "s3:GetObject:x", MATCH_POLICY_ACTION, false},
      {"s3:*:x", "s3:GetObject", MATCH_POLICY_ACTION, false},
      {"*", "s3:GetObject", MATCH_POLICY_ACTION, false},
      {"*:*", "s3:GetObject", MATCH_POLICY_ACTION, true},
      {"iam:*", "s3:GetObject", MATCH_POLICY_ACTION, false},
      // ARN-like conditions keep case.
      {"arn:aws:iam::*:role/x", "arn:aws:iam::123456789012:role/x", MATCH_POLICY_ARN, true},
      {"arn:aws:iam::*:role/X", "arn:aws:iam::123456789012:role/x", MATCH_POLICY_ARN, false},
      {"arn:aws:iam::*:role/*", "arn:aws:iam::1:role/a/b", MATCH_POLICY_ARN, true},
      {"arn:aws:iam:*:role/x", "arn:aws:iam::1:role/x", MATCH_POLICY_ARN, false},
      // Empty parts from leading, trailing and doubled colons.
      {"a:", "a:", 0, true},
      {"a:", "a", 0, false},
      {"a", "a:", 0, false},
      {":", ":", 0, true},
      {"", "", 0, true},
      {"", ":", 0, false},
      {"a::b", "a::b", 0, true},
      {"a::b", "a:x:b", 0, false},
      {"a:*:b", "a::b", 0, true},
      {"a:?:b", "a::b", 0, false},
      // A zero byte is a character of its part, which only "*" and "?" take.
      {"a\0x:b"sv, "a:b", 0, false},
      {"a:b", "a\0:b"sv, 0, false},
      {"a?:b", "a\0:b"sv, 0, true},
      {"a*:b", "a\0x:b"sv, 0, true},
      {"arn:aws:s3:::b-trusted", "arn:aws:s3:::b-trusted\0x"sv, MATCH_POLICY_ARN, false},
      {"arn:aws:s3:::b*", "arn:aws:s3:::b\0-other"sv, MATCH_POLICY_ARN, true},
      {"s3:GetObject", "s3:GetObject\0Tagging"sv, MATCH_POLICY_ACTION, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_policy(c.pattern, c.input, c.flag), c.expected) << describe(c);
  }
}

}  // namespace
