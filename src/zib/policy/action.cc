#include "zib/policy/action.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "zib/ids/match.h"

namespace zib::IAM {
namespace {

// Indexed by action number; the aggregate bits carry their "service:*" text,
// which is only ever printed, never looked up.
constexpr std::array<std::string_view, allCount> action_names{{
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
}};

struct Service {
  std::string_view name;
  action_t first;      // first action bit
  action_t aggregate;  // the bit after the last action, standing for all of them
};

constexpr std::array<Service, 6> services{{
    {"s3", s3GetObject, s3All},
    {"s3-object-lambda", s3objlambdaGetObject, s3objlambdaAll},
    {"iam", iamPutUserPolicy, iamAll},
    {"sts", stsAssumeRole, stsAll},
    {"sns", snsGetTopicAttributes, snsAll},
    {"organizations", organizationsDescribeAccount, organizationsAll},
}};

// The services tile the numbers without gaps, and every row is the service
// name, one ":" and an action part without ":". add_matching_actions relies
// on this shape to match the service part once per service.
constexpr bool names_follow_services() {
  std::size_t next = 0;
  for (const auto& s : services) {
    if (s.first != next || s.aggregate <= s.first) return false;
    for (std::size_t a = s.first; a <= s.aggregate; ++a) {
      const std::string_view name = action_names[a];
      if (name.size() <= s.name.size() + 1 || !name.starts_with(s.name) ||
          name[s.name.size()] != ':' || name.find(':', s.name.size() + 1) != name.npos) {
        return false;
      }
      const std::string_view part = name.substr(s.name.size() + 1);
      if ((a == s.aggregate) != (part == "*")) return false;
    }
    next = s.aggregate + 1;
  }
  return next == allCount;
}
static_assert(names_follow_services());

constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

constexpr bool names_unique_ignoring_case() {
  for (std::size_t i = 0; i < action_names.size(); ++i) {
    for (std::size_t j = i + 1; j < action_names.size(); ++j) {
      const auto a = action_names[i], b = action_names[j];
      if (a.size() != b.size()) continue;
      std::size_t k = 0;
      while (k < a.size() && ascii_upper(a[k]) == ascii_upper(b[k])) ++k;
      if (k == a.size()) return false;
    }
  }
  return true;
}
static_assert(names_unique_ignoring_case());

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

void set_complete_aggregates(ActionSet& target) noexcept {
  // One mask of action bits per service: a test per service instead of a
  // test per action.
  static const auto masks = [] {
    std::array<ActionSet, services.size()> m;
    for (std::size_t i = 0; i < services.size(); ++i) {
      for (std::size_t a = services[i].first; a < services[i].aggregate; ++a) m[i].set(a);
    }
    return m;
  }();
  for (std::size_t i = 0; i < services.size(); ++i) {
    if ((target & masks[i]) == masks[i]) target.set(services[i].aggregate);
  }
}

std::optional<action_t> parse_action(std::string_view name) noexcept {
  for (const auto& s : services) {
    for (std::size_t a = s.first; a < s.aggregate; ++a) {
      if (equal_ignoring_case(name, action_names[a])) return static_cast<action_t>(a);
    }
  }
  return std::nullopt;
}

std::string_view action_bit_string(std::uint64_t action) noexcept {
  if (action < allCount) return action_names[action];
  if (action == allCount) return "{invalidSentinel}";
  return "{invalidUnknown}";
}

bool add_matching_actions(std::string_view pattern, ActionSet& target) {
  bool matched = false;
  // Every row has exactly two parts, so only a two-part pattern can match
  // one (what match_policy would decide row by row). Matching the service
  // part once per service spares a wildcard match per row.
  const auto colon = pattern.find(':');
  if (colon != pattern.npos && pattern.find(':', colon + 1) == pattern.npos) {
    const std::string_view service_pattern = pattern.substr(0, colon);
    const std::string_view action_pattern = pattern.substr(colon + 1);
    // An ASCII part without wildcards, escapes or a NUL matches only a text
    // of its own length, whatever the locale: skip the matcher for the rest.
    const bool literal = std::none_of(action_pattern.begin(), action_pattern.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b == '*' || b == '?' || b == '[' || b == '\\' || b == '\0' || b >= 0x80;
    });
    for (const auto& s : services) {
      if (!match_wildcards(service_pattern, s.name, MATCH_CASE_INSENSITIVE)) continue;
      for (std::size_t a = s.first; a < s.aggregate; ++a) {
        const std::string_view action_part = action_names[a].substr(s.name.size() + 1);
        if (literal && action_part.size() != action_pattern.size()) continue;
        if (match_wildcards(action_pattern, action_part, MATCH_CASE_INSENSITIVE)) {
          target.set(a);
          matched = true;
        }
      }
    }
  }
  // Bits only ever get set, so deriving the aggregates once at the end gives
  // what deriving them after every row would.
  set_complete_aggregates(target);
  return matched;
}

}  // namespace zib::IAM
