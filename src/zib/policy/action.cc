#include "zib/policy/action.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "zib/ids/match.h"
#include "zib/ids/text.h"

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

constexpr bool names_unique_ignoring_case() {
  for (std::size_t i = 0; i < action_names.size(); ++i) {
    for (std::size_t j = i + 1; j < action_names.size(); ++j) {
      if (zib_iequals(action_names[i], action_names[j])) return false;
    }
  }
  return true;
}
static_assert(names_unique_ignoring_case());

constexpr std::size_t kMaxNameSize = [] {
  std::size_t m = 0;
  for (const std::string_view name : action_names) m = std::max(m, name.size());
  return m;
}();

// The names in ASCII lower case, which is how the matcher folds them in the
// C locale this process keeps. Lookups fold the pattern once and then compare
// bytes.
constexpr auto folded_names = [] {
  std::array<std::array<char, kMaxNameSize>, allCount> t{};
  for (std::size_t a = 0; a < allCount; ++a) {
    for (std::size_t i = 0; i < action_names[a].size(); ++i)
      t[a][i] = zib_ascii_lower(action_names[a][i]);
  }
  return t;
}();

constexpr std::string_view folded_name(std::size_t a) {
  return {folded_names[a].data(), action_names[a].size()};
}

// A pattern or name folded like folded_names; empty when it is longer than
// every name, which then neither equals nor begins one.
struct Folded {
  std::array<char, kMaxNameSize> bytes;
  std::string_view text;

  explicit Folded(std::string_view s) {
    if (s.size() > bytes.size()) return;
    for (std::size_t i = 0; i < s.size(); ++i) bytes[i] = zib_ascii_lower(s[i]);
    text = {bytes.data(), s.size()};
  }
  bool fits(std::string_view original) const { return text.size() == original.size(); }
};

constexpr std::size_t kRows = allCount - services.size();

// The rows (aggregates left out) ordered by folded name: the rows whose names
// begin with a given text lie next to each other.
constexpr auto rows_by_folded_name = [] {
  std::array<std::uint8_t, kRows> rows{};
  std::size_t n = 0;
  for (const auto& s : services) {
    for (std::size_t a = s.first; a < s.aggregate; ++a) rows[n++] = static_cast<std::uint8_t>(a);
  }
  std::sort(rows.begin(), rows.end(),
            [](std::uint8_t a, std::uint8_t b) { return folded_name(a) < folded_name(b); });
  return rows;
}();
static_assert(allCount < 0xff, "row numbers, and the empty slot, are kept in bytes");

// Open addressing over the folded names of the rows: a name is found with one
// hash and, as a rule, one comparison.
constexpr std::size_t kSlots = 512;
constexpr std::uint8_t kEmptySlot = 0xff;
constexpr auto rows_by_hash = [] {
  std::array<std::uint8_t, kSlots> slots{};
  for (auto& slot : slots) slot = kEmptySlot;
  for (const std::uint8_t row : rows_by_folded_name) {
    std::size_t i = zib_fnv1a(folded_name(row)) % kSlots;
    while (slots[i] != kEmptySlot) i = (i + 1) % kSlots;
    slots[i] = row;
  }
  return slots;
}();

// How a pattern can be matched against the rows.
enum class PatternShape {
  literal,  // one ":" and no byte the wildcard matcher treats specially
  prefix,   // such a literal followed only by "*"s
  other,    // anything else: the wildcard matcher decides
};

// `literal_end` receives where the literal part ends.
PatternShape shape_of(std::string_view pattern, std::size_t& literal_end) noexcept {
  std::size_t colons = 0;
  std::size_t i = 0;
  for (; i < pattern.size(); ++i) {
    const auto b = static_cast<unsigned char>(pattern[i]);
    if (b == '*' || b == '?' || b == '[' || b == '\\' || b >= 0x80) break;
    colons += b == ':';
  }
  literal_end = i;
  // Every row is two parts; other literal part counts go to the matcher,
  // which turns them down as it always has.
  if (colons != 1) return PatternShape::other;
  if (i == pattern.size()) return PatternShape::literal;
  for (std::size_t j = i; j < pattern.size(); ++j) {
    if (pattern[j] != '*') return PatternShape::other;
  }
  return PatternShape::prefix;
}

// The wildcard matcher over the rows, for patterns of any shape.
bool add_wildcard_matches(std::string_view pattern, ActionSet& target) {
  bool matched = false;
  // Every row has exactly two parts, so only a two-part pattern can match
  // one (what match_policy would decide row by row). Matching the service
  // part once per service spares a wildcard match per row.
  const auto colon = pattern.find(':');
  if (colon != pattern.npos && pattern.find(':', colon + 1) == pattern.npos) {
    const std::string_view service_pattern = pattern.substr(0, colon);
    const std::string_view action_pattern = pattern.substr(colon + 1);
    // An ASCII part without wildcards or escapes matches only a text
    // of its own length, whatever the locale: skip the matcher for the rest.
    const bool literal = std::none_of(action_pattern.begin(), action_pattern.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b == '*' || b == '?' || b == '[' || b == '\\' || b >= 0x80;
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
  return matched;
}

// The action bits of each service, aggregate left out: a test or an update
// per service instead of one per action.
const std::array<ActionSet, services.size()>& service_masks() {
  static const auto masks = [] {
    std::array<ActionSet, services.size()> m;
    for (std::size_t i = 0; i < services.size(); ++i) {
      for (std::size_t a = services[i].first; a < services[i].aggregate; ++a) m[i].set(a);
    }
    return m;
  }();
  return masks;
}

}  // namespace

void set_complete_aggregates(ActionSet& target) noexcept {
  const auto& masks = service_masks();
  for (std::size_t i = 0; i < services.size(); ++i) {
    // Word operations only: bitset equality compares through memcmp.
    if ((masks[i] & ~target).none()) target.set(services[i].aggregate);
  }
}

std::optional<action_t> parse_action(std::string_view name) noexcept {
  const Folded folded(name);
  if (!folded.fits(name)) return std::nullopt;
  for (std::size_t i = zib_fnv1a(folded.text) % kSlots; rows_by_hash[i] != kEmptySlot;
       i = (i + 1) % kSlots) {
    if (folded_name(rows_by_hash[i]) == folded.text) return static_cast<action_t>(rows_by_hash[i]);
  }
  return std::nullopt;
}

std::string_view action_bit_string(std::uint64_t action) noexcept {
  if (action < allCount) return action_names[action];
  if (action == allCount) return "{invalidSentinel}";
  return "{invalidUnknown}";
}

bool matches_without_wildcards(std::string_view pattern) noexcept {
  std::size_t literal_end = 0;
  return shape_of(pattern, literal_end) != PatternShape::other;
}

bool add_matching_actions(std::string_view pattern, ActionSet& target) {
  bool matched = false;
  // The matcher folds case as the C locale does, ASCII letters only, which is
  // what the folded row order uses: for literal ASCII patterns, and those
  // ending in "*", the ordered rows give the matcher's answer directly.
  std::size_t literal_end = 0;
  switch (shape_of(pattern, literal_end)) {
    case PatternShape::literal:
      if (const auto a = parse_action(pattern)) {
        target.set(*a);
        matched = true;
      }
      break;
    case PatternShape::prefix: {
      // The literal holds the ":", and no service name holds one, so a row
      // begins with it exactly when its service part equals the pattern's
      // and its action part begins with the rest.
      const std::string_view literal = pattern.substr(0, literal_end);
      const Folded prefix(literal);
      if (!prefix.fits(literal)) break;
      if (prefix.text.back() == ':') {
        // "service:*": every row of the service, one mask.
        const std::string_view service = prefix.text.substr(0, prefix.text.size() - 1);
        for (std::size_t i = 0; i < services.size(); ++i) {
          if (services[i].name == service) {
            target |= service_masks()[i];
            matched = true;
          }
        }
        break;
      }
      const auto* first =
          std::lower_bound(rows_by_folded_name.begin(), rows_by_folded_name.end(), prefix.text,
                           [](std::uint8_t r, std::string_view t) { return folded_name(r) < t; });
      const auto* last = std::partition_point(
          first, rows_by_folded_name.end(),
          [&](std::uint8_t r) { return folded_name(r).starts_with(prefix.text); });
      for (const auto* row = first; row != last; ++row) target.set(*row);
      matched = first != last;
      break;
    }
    case PatternShape::other:
      matched = add_wildcard_matches(pattern, target);
      break;
  }
  // Bits only ever get set, so deriving the aggregates once at the end gives
  // what deriving them after every row would.
  set_complete_aggregates(target);
  return matched;
}

}  // namespace zib::IAM
