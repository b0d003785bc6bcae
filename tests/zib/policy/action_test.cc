/*
 * Pins the numbering of the policy actions and how patterns turn into sets of them. The name list
 * is indexed by action number, and the service table cuts the same numbers into blocks that end in
 * an aggregate, written "service:*". From these the tests derive what the calls from number to
 * name, name to number and pattern to set must give. An action inserted in the middle shifts the
 * numbers after it, so both tables and the literal bits in the cases have to change together. Only
 * the last test takes its expectations from the wildcard matcher.
 */
#include "zib/policy/action.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zib/ids/match.h"

namespace {

using zib::IAM::action_t;
using zib::IAM::ActionSet;
using zib::IAM::add_matching_actions;
using zib::IAM::allCount;

// Every action name by number, written out independently of the implementation.
constexpr std::string_view kNames[] = {
    "s3:GetObject",
    "s3:GetObjectVersion",
    "s3:PutObject",
    "s3:GetObjectAcl",
    "s3:GetObjectVersionAcl",
    "s3:PutObjectAcl",
    "s3:PutObjectVersionAcl",
    "s3:DeleteObject",
    "s3:DeleteObjectVersion",
    "s3:ListMultipartUploadParts",
    "s3:AbortMultipartUpload",
    "s3:GetObjectTorrent",
    "s3:GetObjectVersionTorrent",
    "s3:RestoreObject",
    "s3:CreateBucket",
    "s3:DeleteBucket",
    "s3:ListBucket",
    "s3:ListBucketVersions",
    "s3:ListAllMyBuckets",
    "s3:ListBucketMultipartUploads",
    "s3:GetAccelerateConfiguration",
    "s3:PutAccelerateConfiguration",
    "s3:GetBucketAcl",
    "s3:PutBucketAcl",
    "s3:GetBucketOwnershipControls",
    "s3:PutBucketOwnershipControls",
    "s3:GetBucketCORS",
    "s3:PutBucketCORS",
    "s3:GetBucketVersioning",
    "s3:PutBucketVersioning",
    "s3:GetBucketRequestPayment",
    "s3:PutBucketRequestPayment",
    "s3:GetBucketLocation",
    "s3:GetBucketPolicy",
    "s3:DeleteBucketPolicy",
    "s3:PutBucketPolicy",
    "s3:GetBucketNotification",
    "s3:PutBucketNotification",
    "s3:GetBucketLogging",
    "s3:PutBucketLogging",
    "s3:PostBucketLogging",
    "s3:GetBucketTagging",
    "s3:PutBucketTagging",
    "s3:GetBucketWebsite",
    "s3:PutBucketWebsite",
    "s3:DeleteBucketWebsite",
    "s3:GetLifecycleConfiguration",
    "s3:PutLifecycleConfiguration",
    "s3:PutReplicationConfiguration",
    "s3:GetReplicationConfiguration",
    "s3:DeleteReplicationConfiguration",
    "s3:GetObjectTagging",
    "s3:PutObjectTagging",
    "s3:DeleteObjectTagging",
    "s3:GetObjectVersionTagging",
    "s3:PutObjectVersionTagging",
    "s3:DeleteObjectVersionTagging",
    "s3:PutBucketObjectLockConfiguration",
    "s3:GetBucketObjectLockConfiguration",
    "s3:PutObjectRetention",
    "s3:GetObjectRetention",
    "s3:PutObjectLegalHold",
    "s3:GetObjectLegalHold",
    "s3:BypassGovernanceRetention",
    "s3:GetBucketPolicyStatus",
    "s3:PutPublicAccessBlock",
    "s3:GetPublicAccessBlock",
    "s3:DeletePublicAccessBlock",
    "s3:GetBucketPublicAccessBlock",
    "s3:PutBucketPublicAccessBlock",
    "s3:DeleteBucketPublicAccessBlock",
    "s3:GetBucketEncryption",
    "s3:PutBucketEncryption",
    "s3:DescribeJob",
    "s3:GetObjectAttributes",
    "s3:GetObjectVersionAttributes",
    "s3:ReplicateDelete",
    "s3:ReplicateObject",
    "s3:GetObjectVersionForReplication",
    "s3:ReplicateTags",
    "s3:PutAccountPublicAccessBlock",
    "s3:GetAccountPublicAccessBlock",
    "s3:*",
    "s3-object-lambda:GetObject",
    "s3-object-lambda:ListBucket",
    "s3-object-lambda:*",
    "iam:PutUserPolicy",
    "iam:GetUserPolicy",
    "iam:DeleteUserPolicy",
    "iam:ListUserPolicies",
    "iam:AttachUserPolicy",
    "iam:DetachUserPolicy",
    "iam:ListAttachedUserPolicies",
    "iam:CreateRole",
    "iam:DeleteRole",
    "iam:ModifyRoleTrustPolicy",
    "iam:GetRole",
    "iam:ListRoles",
    "iam:PutRolePolicy",
    "iam:GetRolePolicy",
    "iam:ListRolePolicies",
    "iam:DeleteRolePolicy",
    "iam:AttachRolePolicy",
    "iam:DetachRolePolicy",
    "iam:ListAttachedRolePolicies",
    "iam:CreateOIDCProvider",
    "iam:DeleteOIDCProvider",
    "iam:GetOIDCProvider",
    "iam:ListOIDCProviders",
    "iam:AddClientIdToOIDCProvider",
    "iam:RemoveClientIdFromOIDCProvider",
    "iam:UpdateOIDCProviderThumbprint",
    "iam:TagRole",
    "iam:ListRoleTags",
    "iam:UntagRole",
    "iam:UpdateRole",
    "iam:CreateUser",
    "iam:GetUser",
    "iam:UpdateUser",
    "iam:DeleteUser",
    "iam:ListUsers",
    "iam:CreateAccessKey",
    "iam:UpdateAccessKey",
    "iam:DeleteAccessKey",
    "iam:ListAccessKeys",
    "iam:CreateGroup",
    "iam:GetGroup",
    "iam:UpdateGroup",
    "iam:DeleteGroup",
    "iam:ListGroups",
    "iam:AddUserToGroup",
    "iam:RemoveUserFromGroup",
    "iam:ListGroupsForUser",
    "iam:PutGroupPolicy",
    "iam:GetGroupPolicy",
    "iam:ListGroupPolicies",
    "iam:DeleteGroupPolicy",
    "iam:AttachGroupPolicy",
    "iam:DetachGroupPolicy",
    "iam:ListAttachedGroupPolicies",
    "iam:GenerateCredentialReport",
    "iam:GenerateServiceLastAccessedDetails",
    "iam:SimulateCustomPolicy",
    "iam:SimulatePrincipalPolicy",
    "iam:GetAccountSummary",
    "iam:*",
    "sts:AssumeRole",
    "sts:AssumeRoleWithWebIdentity",
    "sts:GetSessionToken",
    "sts:TagSession",
    "sts:*",
    "sns:GetTopicAttributes",
    "sns:DeleteTopic",
    "sns:Publish",
    "sns:SetTopicAttributes",
    "sns:CreateTopic",
    "sns:ListTopics",
    "sns:*",
    "organizations:DescribeAccount",
    "organizations:DescribeOrganization",
    "organizations:DescribeOrganizationalUnit",
    "organizations:DescribePolicy",
    "organizations:ListChildren",
    "organizations:ListParents",
    "organizations:ListPoliciesForTarget",
    "organizations:ListRoots",
    "organizations:ListPolicies",
    "organizations:ListTargetsForPolicy",
    "organizations:*",
};

// One service's block of action numbers. The ordinary actions are first up to, but not including,
// aggregate; the aggregate is the last number of the block.
struct ServiceBits {
  std::string_view name;
  std::size_t first;
  std::size_t aggregate;
};

// The blocks follow each other without gaps from 0 to 168: s3 ends at 82 and s3-object-lambda
// starts at 83. The loops over these entries rely on that layout.
constexpr ServiceBits kServices[] = {
    {"s3", 0, 82},     {"s3-object-lambda", 83, 85}, {"iam", 86, 145}, {"sts", 146, 150},
    {"sns", 151, 157}, {"organizations", 158, 168},
};

bool is_aggregate(std::size_t n) {
  return std::any_of(std::begin(kServices), std::end(kServices),
                     [n](const ServiceBits& s) { return s.aggregate == n; });
}

std::string upper(std::string_view s) {
  std::string out(s);
  // toupper is defined only for EOF and unsigned char values, so a negative char must be converted
  // first.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Lists the set bits in ascending order, so expected lists must be ascending too. A failed
// comparison then prints bit numbers, not a long row of zeros and ones.
std::vector<std::size_t> bits_of(const ActionSet& set) {
  std::vector<std::size_t> bits;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (set[i]) bits.push_back(i);
  }
  return bits;
}

// Both ends are included: range(146, 150) gives five numbers, the four sts actions and their
// aggregate.
std::vector<std::size_t> range(std::size_t first, std::size_t last) {
  std::vector<std::size_t> bits;
  for (std::size_t i = first; i <= last; ++i) bits.push_back(i);
  return bits;
}

TEST(ActionTable, Has169BitsWithSixAggregates) {
  static_assert(std::is_same_v<std::underlying_type_t<action_t>, std::uint64_t>);
  EXPECT_EQ(static_cast<std::uint64_t>(allCount), 169u);
  EXPECT_EQ(ActionSet().size(), 169u);
  EXPECT_TRUE(ActionSet().none());
  // Ties the list to the enum: a name added or dropped on one side only is caught here.
  ASSERT_EQ(std::size(kNames), 169u);
  EXPECT_EQ(zib::IAM::s3All, 82u);
  EXPECT_EQ(zib::IAM::s3objlambdaAll, 85u);
  EXPECT_EQ(zib::IAM::iamAll, 145u);
  EXPECT_EQ(zib::IAM::stsAll, 150u);
  EXPECT_EQ(zib::IAM::snsAll, 157u);
  EXPECT_EQ(zib::IAM::organizationsAll, 168u);
}

TEST(ActionBitString, NamesEveryNumber) {
  for (std::size_t n = 0; n < std::size(kNames); ++n) {
    EXPECT_EQ(zib::IAM::action_bit_string(n), kNames[n]) << n;
  }
}

// The number just past the table, 169, has a text of its own; anything larger gets the other one,
// up to the largest 64-bit value.
TEST(ActionBitString, NamesAggregatesAndOutOfRangeNumbers) {
  struct Case {
    std::uint64_t number;
    std::string_view text;
  } const cases[] = {
      {0, "s3:GetObject"},        {82, "s3:*"},
      {85, "s3-object-lambda:*"}, {168, "organizations:*"},
      {169, "{invalidSentinel}"}, {170, "{invalidUnknown}"},
      {1000, "{invalidUnknown}"}, {std::numeric_limits<std::uint64_t>::max(), "{invalidUnknown}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zib::IAM::action_bit_string(c.number), c.text) << c.number;
  }
}

TEST(ParseAction, EveryRowParsesToItsNumberInAnyCase) {
  std::size_t rows = 0;
  for (std::size_t n = 0; n < std::size(kNames); ++n) {
    // Aggregates have names but do not parse as actions, so they are left out here and tested as
    // misses below.
    if (is_aggregate(n)) continue;
    ++rows;
    for (const std::string& text : {std::string(kNames[n]), upper(kNames[n]), lower(kNames[n])}) {
      const auto parsed = zib::IAM::parse_action(text);
      // Must stop the test on failure, since the next line dereferences the optional.
      ASSERT_TRUE(parsed.has_value()) << text;
      EXPECT_EQ(*parsed, n) << text;
    }
  }
  // 169 names less 6 aggregates. The count also shows that the loop really visited the rows.
  EXPECT_EQ(rows, 163u);
}

TEST(ParseAction, AggregatesPatternsAndUnknownNamesAreNotActions) {
  // Parsing needs the whole name: blanks are not trimmed, and prefixes or extra parts do not
  // count. The explicit length 13 keeps the zero byte after the 12 characters of "s3:GetObject" in
  // the text. The last entry pairs a real service with an action that only s3 has.
  const std::string_view misses[] = {
      "",
      "s3:*",
      "iam:*",
      "organizations:*",
      "*",
      "s3:Get*",
      "s3:GetObject ",
      " s3:GetObject",
      "s3:GetObjec",
      "s3:GetObjectX",
      std::string_view("s3:GetObject\0", 13),
      "GetObject",
      "s3:GetObject:x",
      "s3 :GetObject",
      "s3:NoSuch",
      "s3-object-lambda:PutObject",
  };
  for (std::string_view text : misses) {
    EXPECT_FALSE(zib::IAM::parse_action(text).has_value()) << "'" << std::string(text) << "'";
  }
}

// Expected bits of a pattern computed from the name list with plain string
// tests, so the expectations do not lean on the wildcard matcher.
std::vector<std::size_t> rows_where(bool (*pred)(std::string_view upper_name)) {
  std::vector<std::size_t> bits;
  for (std::size_t n = 0; n < std::size(kNames); ++n) {
    // Names reach the predicate in upper case, so the predicates must compare with capitals.
    // Aggregates are left out, so this fits only patterns that do not complete a service.
    if (!is_aggregate(n) && pred(upper(kNames[n]))) bits.push_back(n);
  }
  return bits;
}

// A pattern that covers a whole service also sets its aggregate: "sts:*" gives 146 to 150, while
// "sts:Assume*" gives just 146 and 147. A wildcard in the service part can reach several services,
// as "*:GetObject" does with 0 and 83.
TEST(AddMatchingActions, SetsTheRowsAPatternMatches) {
  struct Case {
    std::string_view pattern;
    std::vector<std::size_t> bits;
  } const cases[] = {
      {"s3:GetObject", {0}},
      {"S3:GETOBJECT", {0}},
      {"sns:Publish", {153}},
      {"Sts:assumerole", {146}},
      {"sts:*", range(146, 150)},
      {"sts:Assume*", {146, 147}},
      {"s3-object-lambda:*", range(83, 85)},
      {"iam:*", range(86, 145)},
      {"s3:?etObject", {0}},
      {"s3:[GP]*Object", {0, 2}},
      {"*:GetObject", {0, 83}},
      {"*:*Object", rows_where([](std::string_view n) { return n.ends_with("OBJECT"); })},
      {"s3:Get*", rows_where([](std::string_view n) { return n.starts_with("S3:GET"); })},
      {"s3:*Object*", rows_where([](std::string_view n) {
         // The colon in the prefix keeps out the s3-object-lambda rows, whose service name itself
         // contains OBJECT.
         return n.starts_with("S3:") && n.substr(3).find("OBJECT") != n.npos;
       })},
  };
  for (const Case& c : cases) {
    // A fresh set for each pattern, because bits left from an earlier one would remain and could
    // complete an aggregate.
    ActionSet set;
    EXPECT_TRUE(add_matching_actions(c.pattern, set)) << c.pattern;
    EXPECT_EQ(bits_of(set), c.bits) << c.pattern;
  }
}

// A pattern needs a service part and an action part to match. That is why "*" and "*Object" find
// nothing although "*:*" matches every row, and why a third part, as in "s3:*:*", also fails.
TEST(AddMatchingActions, PatternsThatMatchNoRowReportNoMatch) {
  const std::string_view patterns[] = {
      "",    "*", "*Object", "GetObject", "s3:GetObject:x", "s3:*:*",        "s3:NoSuch",
      "s3:", ":", ":*",      "*:",        "s4:*",           "s3:GetObject ",
  };
  for (std::string_view pattern : patterns) {
    ActionSet set;
    EXPECT_FALSE(add_matching_actions(pattern, set)) << "'" << std::string(pattern) << "'";
    EXPECT_TRUE(set.none()) << "'" << std::string(pattern) << "'";
  }
}

TEST(AddMatchingActions, EveryServiceWildcardSetsItsBitsAndAggregateOnly) {
  for (const ServiceBits& s : kServices) {
    ActionSet set;
    const std::string pattern = std::string(s.name) + ":*";
    EXPECT_TRUE(add_matching_actions(pattern, set)) << pattern;
    // The exact range also shows that "s3:*" stops at 82 and does not spill into s3-object-lambda,
    // whose name starts with the same letters.
    EXPECT_EQ(bits_of(set), range(s.first, s.aggregate)) << pattern;
  }
  ActionSet upper_case;
  EXPECT_TRUE(add_matching_actions("S3:*", upper_case));
  EXPECT_TRUE(upper_case[82]);
}

TEST(AddMatchingActions, StarColonStarSetsAll169Bits) {
  ActionSet set;
  EXPECT_TRUE(add_matching_actions("*:*", set));
  // The pattern matches the 163 rows, which completes all six services, and their aggregates bring
  // the total to 169.
  EXPECT_TRUE(set.all());
}

TEST(AddMatchingActions, AggregateFollowsOnceAllBitsOfTheServiceAreSet) {
  const std::string_view sts[] = {"sts:AssumeRole", "sts:AssumeRoleWithWebIdentity",
                                  "sts:GetSessionToken", "sts:TagSession"};
  ActionSet set;
  for (std::size_t i = 0; i < std::size(sts); ++i) {
    ASSERT_TRUE(add_matching_actions(sts[i], set)) << sts[i];
    // Bit 150 must stay clear after the first three calls and appear with the fourth, when 146 to
    // 149 are all set. The same set is passed on from call to call, so the bits add up.
    EXPECT_EQ(set[150], i == std::size(sts) - 1) << "after " << sts[i];
  }
  EXPECT_EQ(bits_of(set), range(146, 150));
}

TEST(AddMatchingActions, PartialServiceLeavesAggregateClear) {
  ActionSet set;
  ASSERT_TRUE(add_matching_actions("s3:Get*", set));
  ASSERT_TRUE(add_matching_actions("s3:Put*", set));
  // Get and Put together still lack, among others, the Delete and List actions, so the service is
  // not complete.
  EXPECT_FALSE(set[82]);
  // Every s3 action but one, then the last one.
  ActionSet almost;
  // Sets bits 1 to 81, one exact name at a time. Only bit 0, "s3:GetObject", is then missing, and
  // adding it has to bring in aggregate 82.
  for (std::size_t n = 1; n < 82; ++n) ASSERT_TRUE(add_matching_actions(kNames[n], almost));
  EXPECT_FALSE(almost[82]);
  ASSERT_TRUE(add_matching_actions("s3:GetObject", almost));
  EXPECT_TRUE(almost[82]);
}

TEST(AddMatchingActions, AggregatesCountBitsAlreadyInTheSetAndAreNeverCleared) {
  ActionSet set;
  // Sets 146 to 149 directly, which leaves aggregate 150 clear until the next call to
  // add_matching_actions.
  for (std::size_t n = 146; n < 150; ++n) set.set(n);
  set.set(82);  // an aggregate whose service is incomplete stays as it is
  // The return value speaks only of the pattern. The call finds no row and returns false, yet it
  // still completes aggregate 150 from the bits already there.
  EXPECT_FALSE(add_matching_actions("s3:NoSuch", set));
  EXPECT_TRUE(set[150]);
  EXPECT_TRUE(set[82]);
  EXPECT_TRUE(add_matching_actions("sns:Publish", set));
  EXPECT_TRUE(set[82]);
  EXPECT_TRUE(set[153]);
  // Five sts bits, 146 to 150, plus 82 and 153.
  EXPECT_EQ(set.count(), 7u);
}

// The result must equal matching the pattern against every row's full name
// with match_policy, whatever shortcut the implementation takes.
TEST(AddMatchingActions, AgreesWithMatchPolicyOverEveryRow) {
  // Brackets, backslashes, zero bytes and non-ASCII bytes are where a shortcut could part from the
  // matcher. Explicit lengths keep the text after an embedded zero. The last literal is split
  // because "c" is a hex digit and would otherwise be read as part of the escape before it.
  const std::string_view patterns[] = {
      "*:*",
      "s3*:*",
      "s3-*:*",
      "*3*:get*",
      "?3:*",
      "s3:Get*:*",
      "sts",
      "\\s3:*",
      "[a-z]3:*",
      "*:*Policy*",
      "iam:List*",
      "organizations:Describe*",
      "s?s:*",
      "*s:*Topic*",
      "s3:*Version*",
      std::string_view("s3:Get\0x", 8),
      std::string_view("s3:Ge\0:x", 8),
      "s3:*\\*",
      "[!s]*:*",
      "*:[[:upper:]]*Bucket",
      "s3:getobject",
      "STS:AssumeRole",
      "s3:GetObjec",
      "*:ListBucket",
      "s3:GetObj\xc3\xa9"
      "ct",
  };
  for (std::string_view pattern : patterns) {
    ActionSet expected;
    for (std::size_t n = 0; n < std::size(kNames); ++n) {
      // Aggregates are not matched by name: a pattern such as "s3:*\\*" could hit the literal text
      // "s3:*" without covering the service.
      if (!is_aggregate(n) && match_policy(pattern, kNames[n], MATCH_POLICY_ACTION)) {
        expected.set(n);
      }
    }
    const bool any = expected.any();
    for (const ServiceBits& s : kServices) {
      bool all = true;
      // Stops before the aggregate itself, which would otherwise have to be set already. For sts
      // it checks 146 to 149, then sets 150.
      for (std::size_t n = s.first; n < s.aggregate; ++n) all = all && expected[n];
      if (all) expected.set(s.aggregate);
    }
    ActionSet actual;
    // The return value must tell whether at least one row matched, and the next line compares the
    // full set, aggregates included.
    EXPECT_EQ(add_matching_actions(pattern, actual), any) << "'" << std::string(pattern) << "'";
    EXPECT_EQ(actual, expected) << "'" << std::string(pattern) << "'";
  }
}

}  // namespace
