#include "zib/ids/match.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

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
      // Both texts end at their first zero byte.
      {"ab\0zz"sv, "ab", 0, true},
      {"ab", "ab\0x"sv, 0, true},
      {"ab\0"sv, "ab\0"sv, 0, true},
      {"a*", "\0a"sv, 0, false},
      // A literal and one final "*": a prefix test, which ends at a zero byte too.
      {"bucket/*", "bucket/", 0, true},
      {"bucket/*", "bucket/a/b", 0, true},
      {"bucket/*", "bucket", 0, false},
      {"bucket/*", "Bucket/a", 0, false},
      {"BUCKET/*", "bucket/a", 1, true},
      {"bucket/*", "buck\0et/a"sv, 0, false},
      {"bucket/*", "bucket/\0"sv, 0, true},
      {"*", "\0x"sv, 0, true},
      {"ab*\0x"sv, "abc", 0, true},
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
      const bool expected = ::fnmatch(pattern.c_str(), input.c_str(), flag ? FNM_CASEFOLD : 0) == 0;
      matches += expected;
      ASSERT_EQ(match_wildcards(pattern, input, flag), expected)
          << describe({pattern, input, flag, expected});
    }
  }
  // Of 100000 pairs, most must match for the cases to reach past the plain run.
  EXPECT_GT(matches, 40000) << "too few matching pairs to test the matching paths";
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
      // Each part ends at its own first zero byte.
      {"a\0x:b"sv, "a:b", 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_policy(c.pattern, c.input, c.flag), c.expected) << describe(c);
  }
}

}  // namespace
