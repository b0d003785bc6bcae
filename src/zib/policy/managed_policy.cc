/*
 * Serves six built-in policy documents by ARN. The texts are compile-time constants paired with
 * their ARNs in one table; a lookup scans it and parses the matching text into a new Policy, so no
 * parsed result is cached or shared. The encode and decode pair works apart from the table: it
 * carries ARN strings without checking them, so an unknown ARN survives a round trip and only
 * comes up empty at lookup.
 */
#include "zib/policy/managed_policy.h"

#include <array>

#include "include/encoding.h"

namespace zib::IAM {

namespace {

// The texts are kept byte for byte as published: each starts with a line feed and ends with
// the closing brace.
constexpr std::string_view kIAMFullAccess = R"(
{
  "Version" : "2012-10-17",
  "Statement" : [
    {
      "Effect" : "Allow",
      "Action" : [
        "iam:*",
        "organizations:DescribeAccount",
        "organizations:DescribeOrganization",
        "organizations:DescribeOrganizationalUnit",
        "organizations:DescribePolicy",
        "organizations:ListChildren",
        "organizations:ListParents",
        "organizations:ListPoliciesForTarget",
        "organizations:ListRoots",
        "organizations:ListPolicies",
        "organizations:ListTargetsForPolicy"
      ],
      "Resource" : "*"
    }
  ]
})";

// The Generate and Simulate actions are spelled out because neither "iam:Get*" nor "iam:List*"
// matches them.
constexpr std::string_view kIAMReadOnlyAccess = R"(
{
  "Version" : "2012-10-17",
  "Statement" : [
    {
      "Effect" : "Allow",
      "Action" : [
        "iam:GenerateCredentialReport",
        "iam:GenerateServiceLastAccessedDetails",
        "iam:Get*",
        "iam:List*",
        "iam:SimulateCustomPolicy",
        "iam:SimulatePrincipalPolicy"
      ],
      "Resource" : "*"
    }
  ]
})";

constexpr std::string_view kAmazonS3FullAccess = R"(
{
  "Version" : "2012-10-17",
  "Statement" : [
    {
      "Effect" : "Allow",
      "Action" : [
        "s3:*",
        "s3-object-lambda:*"
      ],
      "Resource" : "*"
    }
  ]
})";

constexpr std::string_view kAmazonSNSFullAccess = R"(
{
  "Version" : "2012-10-17",
  "Statement" : [
    {
      "Action" : [
        "sns:*"
      ],
      "Effect" : "Allow",
      "Resource" : "*"
    }
  ]
})";

constexpr std::string_view kAmazonS3ReadOnlyAccess = R"(
{
  "Version" : "2012-10-17",
  "Statement" : [
    {
      "Effect" : "Allow",
      "Action" : [
        "s3:Get*",
        "s3:List*",
        "s3:Describe*",
        "s3-object-lambda:Get*",
        "s3-object-lambda:List*"
      ],
      "Resource" : "*"
    }
  ]
})";

// Only one Get action is named in full, so "sns:GetSubscriptionAttributes", for example, is not
// granted.
constexpr std::string_view kAmazonSNSReadOnlyAccess = R"(
{
  "Version" : "2012-10-17",
  "Statement" : [
    {
      "Effect" : "Allow",
      "Action" : [
        "sns:GetTopicAttributes",
        "sns:List*"
      ],
      "Resource" : "*"
    }
  ]
})";

// Both views refer to string literals and own nothing; a new entry needs text of static lifetime
// too.
struct ManagedPolicy {
  std::string_view arn;
  std::string_view text;
};

// ARNs must be unique, since the first match wins. Keep the size equal to the entries: a spare
// slot would have an empty ARN and match an empty lookup.
constexpr std::array<ManagedPolicy, 6> kManagedPolicies = {{
    {"arn:aws:iam::aws:policy/IAMFullAccess", kIAMFullAccess},
    {"arn:aws:iam::aws:policy/IAMReadOnlyAccess", kIAMReadOnlyAccess},
    {"arn:aws:iam::aws:policy/AmazonS3FullAccess", kAmazonS3FullAccess},
    {"arn:aws:iam::aws:policy/AmazonSNSFullAccess", kAmazonSNSFullAccess},
    {"arn:aws:iam::aws:policy/AmazonS3ReadOnlyAccess", kAmazonS3ReadOnlyAccess},
    {"arn:aws:iam::aws:policy/AmazonSNSReadOnlyAccess", kAmazonSNSReadOnlyAccess},
}};

}  // namespace

std::optional<Policy> get_managed_policy(VornContext* cct, std::string_view arn) {
  for (const auto& mp : kManagedPolicies) {
    // The null tenant skips the parser's rewriting of resource accounts, so "*" is not narrowed to
    // one tenant. A text that fails to parse throws PolicyParseException from here.
    if (mp.arn == arn) return Policy(cct, nullptr, std::string(mp.text), false);
  }
  return std::nullopt;
}

void encode(const ManagedPolicies& policies, vorn::buffer::list& bl, uint64_t /*features*/) {
  ENCODE_START(1, 1, bl);
  vorn::encode(policies.arns, bl);
  ENCODE_FINISH(bl);
}

void decode(ManagedPolicies& policies, vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kManagedPoliciesDecodeSignature);
  // Reads straight into the caller's set, with no temporary, so a throw here can leave it partly
  // filled.
  vorn::decode(policies.arns, p);
  DECODE_FINISH(p);
}

}  // namespace zib::IAM
