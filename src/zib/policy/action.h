// The actions a policy can allow or deny, by number: the action table, the
// bit set a statement keeps its actions in, and the lookups on them. Used by
// the policy parser, evaluation and printers, and the checker's command line.
// Everything here is static data or a pure function, safe from any thread.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zib::IAM {

// An action's bit number. The numbers are an interface: request handling
// passes them (as unsigned 64-bit values) and evaluation tests them. Each
// service ends with an aggregate bit (s3All, ...) that stands for every action
// of the service; allCount is the number of bits and stands for no action.
enum action_t : std::uint64_t {
  s3GetObject = 0,
  s3GetObjectVersion,
  s3PutObject,
  s3GetObjectAcl,
  s3GetObjectVersionAcl,
  s3PutObjectAcl,
  s3PutObjectVersionAcl,
  s3DeleteObject,
  s3DeleteObjectVersion,
  s3ListMultipartUploadParts,
  s3AbortMultipartUpload,
  s3GetObjectTorrent,
  s3GetObjectVersionTorrent,
  s3RestoreObject,
  s3CreateBucket,
  s3DeleteBucket,
  s3ListBucket,
  s3ListBucketVersions,
  s3ListAllMyBuckets,
  s3ListBucketMultipartUploads,
  s3GetAccelerateConfiguration,
  s3PutAccelerateConfiguration,
  s3GetBucketAcl,
  s3PutBucketAcl,
  s3GetBucketOwnershipControls,
  s3PutBucketOwnershipControls,
  s3GetBucketCORS,
  s3PutBucketCORS,
  s3GetBucketVersioning,
  s3PutBucketVersioning,
  s3GetBucketRequestPayment,
  s3PutBucketRequestPayment,
  s3GetBucketLocation,
  s3GetBucketPolicy,
  s3DeleteBucketPolicy,
  s3PutBucketPolicy,
  s3GetBucketNotification,
  s3PutBucketNotification,
  s3GetBucketLogging,
  s3PutBucketLogging,
  s3PostBucketLogging,
  s3GetBucketTagging,
  s3PutBucketTagging,
  s3GetBucketWebsite,
  s3PutBucketWebsite,
  s3DeleteBucketWebsite,
  s3GetLifecycleConfiguration,
  s3PutLifecycleConfiguration,
  s3PutReplicationConfiguration,
  s3GetReplicationConfiguration,
  s3DeleteReplicationConfiguration,
  s3GetObjectTagging,
  s3PutObjectTagging,
  s3DeleteObjectTagging,
  s3GetObjectVersionTagging,
  s3PutObjectVersionTagging,
  s3DeleteObjectVersionTagging,
  s3PutBucketObjectLockConfiguration,
  s3GetBucketObjectLockConfiguration,
  s3PutObjectRetention,
  s3GetObjectRetention,
  s3PutObjectLegalHold,
  s3GetObjectLegalHold,
  s3BypassGovernanceRetention,
  s3GetBucketPolicyStatus,
  s3PutPublicAccessBlock,
  s3GetPublicAccessBlock,
  s3DeletePublicAccessBlock,
  s3GetBucketPublicAccessBlock,
  s3PutBucketPublicAccessBlock,
  s3DeleteBucketPublicAccessBlock,
  s3GetBucketEncryption,
  s3PutBucketEncryption,
  s3DescribeJob,
  s3GetObjectAttributes,
  s3GetObjectVersionAttributes,
  s3ReplicateDelete,
  s3ReplicateObject,
  s3GetObjectVersionForReplication,
  s3ReplicateTags,
  s3PutAccountPublicAccessBlock,
  s3GetAccountPublicAccessBlock,
  s3All,
  s3objlambdaGetObject,
  s3objlambdaListBucket,
  s3objlambdaAll,
  iamPutUserPolicy,
  iamGetUserPolicy,
  iamDeleteUserPolicy,
  iamListUserPolicies,
  iamAttachUserPolicy,
  iamDetachUserPolicy,
  iamListAttachedUserPolicies,
  iamCreateRole,
  iamDeleteRole,
  iamModifyRoleTrustPolicy,
  iamGetRole,
  iamListRoles,
  iamPutRolePolicy,
  iamGetRolePolicy,
  iamListRolePolicies,
  iamDeleteRolePolicy,
  iamAttachRolePolicy,
  iamDetachRolePolicy,
  iamListAttachedRolePolicies,
  iamCreateOIDCProvider,
  iamDeleteOIDCProvider,
  iamGetOIDCProvider,
  iamListOIDCProviders,
  iamAddClientIdToOIDCProvider,
  iamRemoveClientIdFromOIDCProvider,
  iamUpdateOIDCProviderThumbprint,
  iamTagRole,
  iamListRoleTags,
  iamUntagRole,
  iamUpdateRole,
  iamCreateUser,
  iamGetUser,
  iamUpdateUser,
  iamDeleteUser,
  iamListUsers,
  iamCreateAccessKey,
  iamUpdateAccessKey,
  iamDeleteAccessKey,
  iamListAccessKeys,
  iamCreateGroup,
  iamGetGroup,
  iamUpdateGroup,
  iamDeleteGroup,
  iamListGroups,
  iamAddUserToGroup,
  iamRemoveUserFromGroup,
  iamListGroupsForUser,
  iamPutGroupPolicy,
  iamGetGroupPolicy,
  iamListGroupPolicies,
  iamDeleteGroupPolicy,
  iamAttachGroupPolicy,
  iamDetachGroupPolicy,
  iamListAttachedGroupPolicies,
  iamGenerateCredentialReport,
  iamGenerateServiceLastAccessedDetails,
  iamSimulateCustomPolicy,
  iamSimulatePrincipalPolicy,
  iamGetAccountSummary,
  iamAll,
  stsAssumeRole,
  stsAssumeRoleWithWebIdentity,
  stsGetSessionToken,
  stsTagSession,
  stsAll,
  snsGetTopicAttributes,
  snsDeleteTopic,
  snsPublish,
  snsSetTopicAttributes,
  snsCreateTopic,
  snsListTopics,
  snsAll,
  organizationsDescribeAccount,
  organizationsDescribeOrganization,
  organizationsDescribeOrganizationalUnit,
  organizationsDescribePolicy,
  organizationsListChildren,
  organizationsListParents,
  organizationsListPoliciesForTarget,
  organizationsListRoots,
  organizationsListPolicies,
  organizationsListTargetsForPolicy,
  organizationsAll,
  allCount,
};

// One bit per action number, aggregate bits included; all clear when built.
// The set of all actions has every bit set (ActionSet{}.set()).
using ActionSet = std::bitset<allCount>;

// The action number of the table row whose name equals `name` without regard
// to case ("S3:GETOBJECT" is s3GetObject). Aggregate names such as "s3:*" and
// patterns are not rows and give none.
std::optional<action_t> parse_action(std::string_view name) noexcept;

// The name of action number `action`: the row's name, or for an aggregate bit
// the service and ":*" ("s3:*"). "{invalidSentinel}" for allCount and
// "{invalidUnknown}" for anything larger. The text is static.
std::string_view action_bit_string(std::uint64_t action) noexcept;

// Sets in `target` the bit of every row whose name `pattern` matches (colon-
// separated parts matched one by one with shell-style wildcards, case
// ignored, the part counts agreeing: "s3:Get*", "*:*Object", but never the
// one-part "*Object"). Then sets each service's aggregate bit whose action
// bits are all set in `target`, counting bits set earlier by other patterns;
// no bit is ever cleared. Returns whether any row matched: a pattern that
// matches nothing is not an action. The lone "*" is one part and matches
// nothing here; the parser itself takes it for all actions. Allocates
// nothing beyond what the wildcard matcher needs.
bool add_matching_actions(std::string_view pattern, ActionSet& target);

// Whether add_matching_actions answers `pattern` without the wildcard
// matcher: an ASCII name of two parts without wildcards or escapes, possibly
// followed by "*"s ("s3:GetObject", "s3:Get*", "s3:*"). Such a pattern costs
// about one hash lookup or binary search over the rows, where any other
// pattern costs a wildcard match per row of the services it names.
bool matches_without_wildcards(std::string_view pattern) noexcept;

// Sets each service's aggregate bit whose action bits are all set in
// `target`; clears nothing.
void set_complete_aggregates(ActionSet& target) noexcept;

}  // namespace zib::IAM
