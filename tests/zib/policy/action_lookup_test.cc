// The direct lookups behind add_matching_actions (names, and names followed by
// "*") against the wildcard matcher row by row, over every name and prefix of
// the action table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zib/ids/match.h"
#include "zib/policy/action.h"

namespace {

using zib::IAM::ActionSet;
using zib::IAM::add_matching_actions;
using zib::IAM::allCount;

// The rows the wildcard matcher takes `pattern` to match, then the aggregates
// their services complete: what add_matching_actions must give.
ActionSet matched_row_by_row(std::string_view pattern) {
  ActionSet rows;
  for (std::size_t n = 0; n < allCount; ++n) {
    const std::string_view name = zib::IAM::action_bit_string(n);
    if (!name.ends_with(":*") && match_policy(pattern, name, MATCH_POLICY_ACTION)) rows.set(n);
  }
  return rows;
}

std::string cased(std::string_view s, int (*f)(int)) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(f(static_cast<unsigned char>(c)));
  return out;
}

// Every name in three cases, every prefix of it alone and followed by "*" or
// "**": the shapes the lookups answer, hits and misses alike.
std::vector<std::string> lookup_patterns() {
  std::vector<std::string> patterns;
  for (std::size_t n = 0; n < allCount; ++n) {
    const std::string_view name = zib::IAM::action_bit_string(n);
    for (const std::string& form :
         {std::string(name), cased(name, ::toupper), cased(name, ::tolower)}) {
      for (std::size_t len = 0; len <= form.size(); ++len) {
        const std::string prefix = form.substr(0, len);
        patterns.push_back(prefix);
        patterns.push_back(prefix + "*");
        patterns.push_back(prefix + "**");
      }
    }
  }
  return patterns;
}

TEST(ActionLookup, NamesAndStarredPrefixesAgreeWithTheMatcherRowByRow) {
  const std::vector<std::string> patterns = lookup_patterns();
  ASSERT_GT(patterns.size(), 10000u);
  for (const std::string& pattern : patterns) {
    ActionSet expected = matched_row_by_row(pattern);
    const bool any = expected.any();
    zib::IAM::set_complete_aggregates(expected);
    ActionSet actual;
    ASSERT_EQ(add_matching_actions(pattern, actual), any) << "'" << pattern << "'";
    ASSERT_EQ(actual, expected) << "'" << pattern << "'";
  }
}

TEST(ActionLookup, StarredPrefixesGiveTheirRows) {
  struct Case {
    std::string_view pattern;
    std::size_t rows;  // aggregates not counted
  } const cases[] = {
      {"s3:GETOBJECT*", 13},
      {"s3:DeleteObject*", 4},
      {"s3:*", 82},
      {"sts:*", 4},
      {"s3:List*", 5},
      {"s3:Get*", 33},
      {"S3-OBJECT-LAMBDA:*", 2},
      {"organizations:Describe*", 4},
      {"s3:GetObjectVersion**", 6},
  };
  for (const Case& c : cases) {
    ActionSet set;
    EXPECT_TRUE(add_matching_actions(c.pattern, set)) << c.pattern;
    std::size_t rows = 0;
    for (std::size_t n = 0; n < allCount; ++n) {
      rows += set[n] && !zib::IAM::action_bit_string(n).ends_with(":*");
    }
    EXPECT_EQ(rows, c.rows) << c.pattern;
  }
}

// Longer than any name, bytes the matcher reads specially, part counts other
// than two: each is refused, or left to the matcher, exactly as before.
TEST(ActionLookup, EdgeShapesAgreeWithTheMatcher) {
  using namespace std::string_literals;
  const std::string patterns[] = {
      "s3:" + std::string(100, 'a') + "*",
      "organizations:DescribeOrganizationalUnitX*",
      "organizations:DescribeOrganizationalUnit*",
      "s3:GetObject\0junk"s,
      "s3:Get\0*"s,
      "s3:Get*\0x"s,
      "s3:Ge?*",
      "s3:Get[O]*",
      "s3:Get\\*",
      "s3:G\xc3\xa9t*",
      "s3*",
      "s3:Get*:x*",
      "s3::*",
      ":*",
      "*",
      "**",
      "s3:Get*Object",
  };
  for (const std::string& pattern : patterns) {
    ActionSet expected = matched_row_by_row(pattern);
    const bool any = expected.any();
    zib::IAM::set_complete_aggregates(expected);
    ActionSet actual;
    EXPECT_EQ(add_matching_actions(pattern, actual), any) << "'" << pattern << "'";
    EXPECT_EQ(actual, expected) << "'" << pattern << "'";
  }
}

TEST(ActionLookup, OnlyLiteralsAndStarredLiteralsSkipTheMatcher) {
  using namespace std::string_literals;
  struct Case {
    std::string pattern;
    bool direct;
  } const cases[] = {
      {"s3:GetObject", true},
      {"S3:GETOBJECT", true},
      {"s3:Nope", true},
      {"s3:", true},
      {"s3:*", true},
      {"s3:Get**", true},
      {":", true},
      {"", false},
      {"*", false},
      {"*Object", false},
      {"s3:Get*:x", false},
      {"s3:*Object", false},
      {"s3:Get?", false},
      {"s3:[G]et*", false},
      {"s3:Get\\*", false},
      {"s3:Get\0"s, true},
      {"s3:G\xc3\xa9t", false},
      {"GetObject", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zib::IAM::matches_without_wildcards(c.pattern), c.direct) << "'" << c.pattern << "'";
  }
}

}  // namespace
