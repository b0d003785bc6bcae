/*
 * Decides whether a requester may perform an action on a user, bucket or object. The checks come
 * in two layers: the forms taking a req_state build a permission state from it, and the bucket and
 * object ones also apply the account rules before calling the forms that work on the state alone.
 * Those evaluate policies first, where a Deny or an Allow is final, and turn to the ACLs only on
 * Pass, after mapping the action to an ACL permission. Grants made by a bucket, user or object ACL
 * are noted in the request's acl_granted.
 */
#include "zib/request/permission.h"

#include <array>
#include <variant>

#include "common/context.h"
#include "log/dout.h"
#include "log/escape.h"
#include "sal/driver.h"
#include "zib/ids/env.h"
#include "zib/ids/text.h"
#include "zib/policy/identity.h"
#include "zib/policy/print.h"
#include "zib/records/account_info.h"
#include "zib/request/req_state.h"

#define dout_subsys vorn_subsys_zib

using zib::IAM::Effect;
using zib::IAM::Policy;
using zib::IAM::PolicyPrincipal;

namespace {

// The ACL permission each S3 action needs when no policy decides.
constexpr std::array<uint16_t, zib::IAM::s3All + 1> kActionAclPermission = [] {
  using namespace zib::IAM;
  std::array<uint16_t, s3All + 1> t{};
  // The starting value marks actions that appear in none of the lists below, so a new action has
  // no ACL permission until it is added to one.
  for (auto& p : t) p = PERM_INVALID;
  for (action_t a :
       {s3GetObject, s3GetObjectVersion, s3ListMultipartUploadParts, s3GetObjectTorrent,
        s3GetObjectVersionTorrent, s3ListBucket, s3ListBucketVersions, s3ListAllMyBuckets,
        s3ListBucketMultipartUploads, s3GetObjectTagging, s3GetObjectVersionTagging,
        s3GetObjectRetention, s3GetObjectLegalHold, s3GetObjectAttributes,
        s3GetObjectVersionAttributes, s3GetObjectVersionForReplication}) {
    t[a] = PERM_READ;
  }
  // Creating and deleting buckets, tagging, retention and replication count as writes here, not as
  // changes of access control.
  for (action_t a : {s3PutObject, s3DeleteObject, s3DeleteObjectVersion, s3AbortMultipartUpload,
                     s3RestoreObject, s3CreateBucket, s3DeleteBucket, s3PutObjectTagging,
                     s3DeleteObjectTagging, s3PutObjectVersionTagging, s3DeleteObjectVersionTagging,
                     s3PutObjectRetention, s3PutObjectLegalHold, s3BypassGovernanceRetention,
                     s3ReplicateDelete, s3ReplicateObject, s3ReplicateTags}) {
    t[a] = PERM_WRITE;
  }
  // Reading a bucket's configuration asks for PERM_READ_ACP, not PERM_READ: a grant that lets
  // someone list a bucket does not by itself let them read its policy or tags.
  for (action_t a : {s3GetObjectAcl,
                     s3GetObjectVersionAcl,
                     s3GetAccelerateConfiguration,
                     s3GetBucketAcl,
                     s3GetBucketOwnershipControls,
                     s3GetBucketCORS,
                     s3GetBucketVersioning,
                     s3GetBucketRequestPayment,
                     s3GetBucketLocation,
                     s3GetBucketPolicy,
                     s3GetBucketNotification,
                     s3GetBucketLogging,
                     s3GetBucketTagging,
                     s3GetBucketWebsite,
                     s3GetLifecycleConfiguration,
                     s3GetReplicationConfiguration,
                     s3GetBucketObjectLockConfiguration,
                     s3GetBucketPolicyStatus,
                     s3GetBucketPublicAccessBlock,
                     s3GetBucketEncryption}) {
    t[a] = PERM_READ_ACP;
  }
  // Removing a configuration is ranked with setting it, so s3DeleteBucketPolicy needs the same
  // permission as s3PutBucketPolicy.
  for (action_t a : {s3PutObjectAcl,
                     s3PutObjectVersionAcl,
                     s3PutAccelerateConfiguration,
                     s3PutBucketAcl,
                     s3PutBucketOwnershipControls,
                     s3PutBucketCORS,
                     s3PutBucketVersioning,
                     s3PutBucketRequestPayment,
                     s3DeleteBucketPolicy,
                     s3PutBucketPolicy,
                     s3PutBucketNotification,
                     s3PutBucketLogging,
                     s3PostBucketLogging,
                     s3PutBucketTagging,
                     s3PutBucketWebsite,
                     s3DeleteBucketWebsite,
                     s3PutLifecycleConfiguration,
                     s3PutReplicationConfiguration,
                     s3DeleteReplicationConfiguration,
                     s3PutBucketObjectLockConfiguration,
                     s3PutBucketPublicAccessBlock,
                     s3PutBucketEncryption}) {
    t[a] = PERM_WRITE_ACP;
  }
  // The table has s3All + 1 slots, so this is its last valid index.
  t[s3All] = PERM_FULL_CONTROL;
  return t;
}();

bool is_requester(std::string_view value) { return zib_iequals(value, "requester"); }

// True as soon as one wanted bit is outside the mask: perm 3 against mask 1 leaves 1, which
// differs from 3. A perm of 0 lacks nothing.
bool lacks_mask(uint32_t perm, uint32_t mask) { return (perm & mask) != perm; }

// Sets the flag and never clears it, so a later refusal in the same request leaves an earlier
// grant on record. Access allowed by a policy does not come through here.
void set_granted(bool* acl_granted) {
  if (acl_granted) *acl_granted = true;
}

// The bucket's ACL (with the request's referer), then the user's own: true, logged under
// `func`, when either grants every bit of `perm`.
bool granted_by_bucket_or_user_acl(const DoutPrefixProvider* dpp, perm_state_base* s,
                                   const char* func, const ZIBAccessControlPolicy& user_acl,
                                   const ZIBAccessControlPolicy& bucket_acl, uint32_t perm,
                                   bool skip_public_groups, bool* acl_granted) {
  // perm is passed both as the mask and as the wanted bits, so the requester's permission mask
  // plays no part in these two calls. Callers must compare with that mask first, as both of them
  // do.
  if (bucket_acl.verify_permission(dpp, *s->identity, perm, perm, s->get_http_referer(),
                                   skip_public_groups)) {
    ldpp_dout(dpp, 10) << func << ": granted by bucket acl" << dendl;
    set_granted(acl_granted);
    return true;
  }
  // The referer and the skipping of public groups concern the bucket's ACL only; neither is handed
  // to the user's ACL.
  if (user_acl.verify_permission(dpp, *s->identity, perm, perm)) {
    ldpp_dout(dpp, 10) << func << ": granted by user acl" << dendl;
    set_granted(acl_granted);
    return true;
  }
  return false;
}

// RestrictPublicBuckets: a public bucket policy lets only the bucket's owner in. True, logged
// under `func`, when it refuses the requester.
bool refused_by_restrict_public_buckets(const DoutPrefixProvider* dpp, const perm_state_base* s,
                                        const std::optional<Policy>& bucket_policy,
                                        const char* func) {
  // Without a policy there is nothing public to restrict. Testing the setting first also spares
  // the policy analysis in is_public for buckets that do not use it.
  if (!s->public_access_block.restrict_public_buckets || !bucket_policy) return false;
  if (!zib::IAM::is_public(dpp, *bucket_policy)) return false;
  if (s->identity->is_owner_of(s->bucket_info.owner)) return false;
  ldpp_dout(dpp, 10) << func
                     << ": public policies are blocked by the RestrictPublicBuckets block public "
                        "access setting"
                     << dendl;
  return true;
}

// A request without a bucket gets a default record, so the permission state can be built for
// user-level checks too.
ZIBBucketInfo bucket_info_of(const req_state* s) {
  if (s->bucket_handle) return s->bucket_handle->get_info();
  return ZIBBucketInfo();
}

// The settings are copied one by one; a setting added later must be copied here as well, or the
// state keeps its default.
perm_public_access_block public_access_block_of(const req_state* s) {
  perm_public_access_block b;
  b.block_public_acls = s->public_access_block.block_public_acls;
  b.ignore_public_acls = s->public_access_block.ignore_public_acls;
  b.block_public_policy = s->public_access_block.block_public_policy;
  b.restrict_public_buckets = s->public_access_block.restrict_public_buckets;
  return b;
}

}  // namespace

// ---- Permission state ----

perm_state_from_req_state::perm_state_from_req_state(req_state* s)
    : perm_state_base(s->context, &s->iam_environment, s->identity.get(), bucket_info_of(s),
                      s->object_ownership, s->permission_mask, s->acl_deferral != 0,
                      public_access_block_of(s)),
      request_state(s) {}

const char* perm_state_from_req_state::get_http_referer() const {
  return request_state->info.env->get("HTTP_REFERER");
}

// Three answers: true when the requester agrees to pay, false when nothing was said, and no value
// when something else was said. The header takes precedence: with a header of "other" and an
// argument of "requester" the argument is not read and the answer is no value.
std::optional<bool> perm_state_from_req_state::is_requester_payer() const {
  if (const auto header = request_state->info.env->get_optional("HTTP_X_AMZ_REQUEST_PAYER")) {
    if (is_requester(header->get())) return true;
    return std::nullopt;
  }
  bool exists = false;
  // The lower-case name also finds "X-Amz-Request-Payer", because ZIBHTTPArgs::parse lowers such
  // names before storing them.
  const std::string& arg = request_state->info.args.get("x-amz-request-payer", &exists);
  if (!exists) return false;
  if (is_requester(arg)) return true;
  return std::nullopt;
}

uint32_t action_acl_permission(uint64_t action) {
  // Action numbers above s3All have no slot in the table and would read past its end.
  if (action >= kActionAclPermission.size()) return PERM_INVALID;
  return kActionAclPermission[action];
}

// The order matters: owners need not state that they pay, and anonymous requesters are refused
// before their header is looked at.
bool verify_requester_payer_permission(const perm_state_base* s) {
  if (!s->bucket_info.requester_pays) return true;
  if (s->identity->is_owner_of(s->bucket_info.owner)) return true;
  if (s->identity->is_anonymous()) return false;
  const std::optional<bool> pays = s->is_requester_payer();
  // A missing statement and an unrecognised one are refused alike.
  return pays.value_or(false);
}

// ---- Policy evaluation ----

Effect eval_policy_traced(const DoutPrefixProvider* dpp, const std::optional<Policy>& policy,
                          const zib::IAM::Environment& env,
                          std::optional<std::reference_wrapper<const zib::auth::Identity>> identity,
                          uint64_t action, const zib::ARN& resource,
                          std::optional<std::reference_wrapper<PolicyPrincipal>> principal_type) {
  // Pass means no opinion, so an absent policy neither grants nor blocks, and the decision moves
  // on to the other policies or the ACLs.
  if (!policy) return Effect::Pass;
  // The provider's sink reads the trace option itself and stays empty when it is off.
  const zib::IAM::LogOut out = dpp ? zib::IAM::LogOut(dpp) : zib::IAM::LogOut();
  return policy->eval(env, identity, action, std::cref(resource), out, principal_type);
}

// Merges a list of policies into one effect, independent of their order: Allow then Deny gives
// Deny, Allow then Pass gives Allow, and an empty list gives Pass.
Effect eval_identity_or_session_policies(const DoutPrefixProvider* dpp,
                                         const std::vector<Policy>& policies,
                                         const zib::IAM::Environment& env, uint64_t action,
                                         const zib::ARN& resource) {
  bool allowed = false;
  for (const Policy& policy : policies) {
    const zib::IAM::LogOut out = dpp ? zib::IAM::LogOut(dpp) : zib::IAM::LogOut();
    // No identity is passed, so the evaluation has no requester to compare a principal with.
    const Effect e = policy.eval(env, std::nullopt, action, std::cref(resource), out);
    if (e == Effect::Deny) {
      ldpp_dout(dpp, 10) << __func__ << " Deny from " << policy << dendl;
      return Effect::Deny;
    }
    if (e == Effect::Allow) {
      ldpp_dout(dpp, 20) << __func__ << " Allow from " << policy << dendl;
      // An Allow is only remembered, because a later policy in the list may still deny.
      allowed = true;
    }
  }
  return allowed ? Effect::Allow : Effect::Pass;
}

// Combines up to three sources of policy. An explicit Deny from any of them wins. Without session
// policies, one Allow from the identity or the resource side is enough; with them, an identity
// Allow also needs a session Allow. For example, identity Allow with resource Pass gives Allow,
// but adding session policies that Pass turns the result into Pass.
Effect evaluate_iam_policies(const DoutPrefixProvider* dpp, const zib::IAM::Environment& env,
                             const zib::auth::Identity& identity, bool account_root,
                             uint64_t action, const zib::ARN& resource,
                             const std::optional<Policy>& resource_policy,
                             const std::vector<Policy>& identity_policies,
                             const std::vector<Policy>& session_policies) {
  auto verdict = [dpp](Effect e, const char* reason) {
    ldpp_dout(dpp, 10) << "evaluate_iam_policies" << reason << dendl;
    return e;
  };

  const Effect identity_res =
      eval_identity_or_session_policies(dpp, identity_policies, env, action, resource);
  if (identity_res == Effect::Deny) {
    return verdict(Effect::Deny, ": explicit deny from identity-based policy");
  }

  // Only the resource policy tells how the principal matched.
  PolicyPrincipal princ_type = PolicyPrincipal::Other;
  // princ_type is filled in during this call and read in the session branch below, so the resource
  // policy must be evaluated before that branch.
  const Effect resource_res = eval_policy_traced(dpp, resource_policy, env, std::cref(identity),
                                                 action, resource, std::ref(princ_type));
  if (resource_res == Effect::Deny) {
    return verdict(Effect::Deny, ": explicit deny from resource-based policy");
  }

  // Every path through this block returns, so a request with session policies reaches neither the
  // plain Allow rules nor the account root rule further down.
  if (!session_policies.empty()) {
    const Effect session_res =
        eval_identity_or_session_policies(dpp, session_policies, env, action, resource);
    if (session_res == Effect::Deny) {
      return verdict(Effect::Deny, ": explicit deny from session policy");
    }
    const bool session_allows = session_res == Effect::Allow;
    // Session policies only narrow what the identity already has; their Allow alone grants
    // nothing.
    if (session_allows && identity_res == Effect::Allow) {
      return verdict(Effect::Allow, ": allowed by session and identity-based policy");
    }
    // The resource policy matched the role behind the session, so the session policies still limit
    // the grant and must allow the action too.
    if (princ_type == PolicyPrincipal::Role && session_allows && resource_res == Effect::Allow) {
      return verdict(Effect::Allow, ": allowed by session and resource-based policy");
    }
    // The resource policy matched the session itself, so its Allow stands even when the session
    // policies merely Pass. Their explicit Deny has already returned above.
    if (princ_type == PolicyPrincipal::Session && resource_res == Effect::Allow) {
      return verdict(Effect::Allow, ": allowed by resource-based policy");
    }
    // The result is Pass and not Deny, so a caller may still consult the ACLs.
    return verdict(Effect::Pass, ": implicit deny from session policy");
  }

  if (resource_res == Effect::Allow) {
    return verdict(Effect::Allow, ": allowed by resource-based policy");
  }
  if (identity_res == Effect::Allow) {
    return verdict(Effect::Allow, ": allowed by identity-based policy");
  }
  // Being account root replaces a missing Allow but does not override a Deny, since all Deny
  // results have returned by now.
  if (account_root) {
    return verdict(Effect::Allow, ": granted to account root");
  }
  // Pass again, despite the wording of the log line: the callers choose between refusing and
  // asking the ACLs.
  return verdict(Effect::Pass, ": implicit deny from identity-based policy");
}

// ---- Checks on a permission state ----

bool verify_user_permission_no_policy(const DoutPrefixProvider* dpp, perm_state_base* s,
                                      const ZIBAccessControlPolicy& user_acl, uint32_t perm) {
  // Roles have no rights through a user ACL; for them this check can only refuse. It must precede
  // the test for an ownerless ACL, which would otherwise let a role through.
  if (s->identity->get_identity_type() == zib::auth::TYPE_ROLE) return false;
  // A user without an ACL of its own is not restricted by one.
  if (user_acl.owner.empty()) return true;
  // All wanted bits must lie within the requester's mask. Afterwards perm can serve as its own
  // mask in the ACL call.
  if (lacks_mask(perm, s->permission_mask)) return false;
  return user_acl.verify_permission(dpp, *s->identity, perm, perm);
}

bool verify_user_permission(const DoutPrefixProvider* dpp, perm_state_base* s,
                            const ZIBAccessControlPolicy& user_acl,
                            const std::vector<Policy>& identity_policies,
                            const std::vector<Policy>& session_policies, const zib::ARN& resource,
                            uint64_t action, bool mandatory_policy) {
  const bool account_root = s->identity->get_identity_type() == zib::auth::TYPE_ROOT;
  // A user-level check has no resource policy, so only identity policies, session policies and the
  // account root rule can decide here.
  const Effect effect =
      evaluate_iam_policies(dpp, *s->iam_environment, *s->identity, account_root, action, resource,
                            std::nullopt, identity_policies, session_policies);
  if (effect == Effect::Deny) return false;
  if (effect == Effect::Allow) return true;
  // Turns a Pass into a refusal instead of trying the ACL. This keeps an ownerless user ACL, which
  // grants everything, from deciding an operation that requires a policy.
  if (mandatory_policy) {
    ldpp_dout(dpp, 20) << "no policies for a policy mandatory op " << action << dendl;
    return false;
  }
  return verify_user_permission_no_policy(dpp, s, user_acl, action_acl_permission(action));
}

bool verify_bucket_permission_no_policy(const DoutPrefixProvider* dpp, perm_state_base* s,
                                        const ZIBAccessControlPolicy& user_acl,
                                        const ZIBAccessControlPolicy& bucket_acl, uint32_t perm,
                                        bool* acl_granted) {
  // The helper does not look at the permission mask, so it has to be applied here.
  if (lacks_mask(perm, s->permission_mask)) return false;
  return granted_by_bucket_or_user_acl(dpp, s, __func__, user_acl, bucket_acl, perm,
                                       s->public_access_block.ignore_public_acls, acl_granted);
}

bool verify_bucket_permission(
    const DoutPrefixProvider* dpp, perm_state_base* s, const zib::ARN& resource, bool account_root,
    const ZIBAccessControlPolicy& user_acl, const ZIBAccessControlPolicy& bucket_acl,
    const std::optional<Policy>& bucket_policy, const std::vector<Policy>& identity_policies,
    const std::vector<Policy>& session_policies, uint64_t action, bool* acl_granted) {
  // Comes before any policy is evaluated, so an Allow cannot get round the requester-pays rule.
  if (!verify_requester_payer_permission(s)) return false;

  if (bucket_policy) {
    ldpp_dout(dpp, 16) << __func__ << ": policy: " << *bucket_policy
                       << " resource: " << zib::log_escaped(resource.to_string()) << dendl;
  }
  // Also ahead of the evaluation: the public policy being refused may be the very one that would
  // answer Allow.
  if (refused_by_restrict_public_buckets(dpp, s, bucket_policy, __func__)) return false;

  const Effect effect =
      evaluate_iam_policies(dpp, *s->iam_environment, *s->identity, account_root, action, resource,
                            bucket_policy, identity_policies, session_policies);
  if (effect == Effect::Deny) return false;
  if (effect == Effect::Allow) return true;
  // Reached only on Pass, that is, when no policy had an opinion on the action.
  return verify_bucket_permission_no_policy(dpp, s, user_acl, bucket_acl,
                                            action_acl_permission(action), acl_granted);
}

// Tries up to three sources in turn, and the first grant ends the search: the bucket and user ACLs
// when deferral is on, the object's own ACL, and the object bits of the bucket and user ACLs when
// the fallback option is on.
bool verify_object_permission_no_policy(const DoutPrefixProvider* dpp, perm_state_base* s,
                                        const ZIBAccessControlPolicy& user_acl,
                                        const ZIBAccessControlPolicy& bucket_acl,
                                        const ZIBAccessControlPolicy& object_acl, uint32_t perm,
                                        bool* acl_granted) {
  // A failure here is not final; the object's ACL is still asked.
  if (s->acl_deferral &&
      verify_bucket_permission_no_policy(dpp, s, user_acl, bucket_acl, perm, acl_granted)) {
    return true;
  }

  // Under BucketOwnerEnforced the object's ACL is not consulted at all. In this call the
  // permission mask goes to the ACL directly, so no separate mask test precedes it. No referer is
  // passed, unlike in the bucket ACL check.
  if (s->object_ownership != zib::s3::ObjectOwnership::BucketOwnerEnforced &&
      object_acl.verify_permission(dpp, *s->identity, s->permission_mask, perm, nullptr,
                                   s->public_access_block.ignore_public_acls)) {
    ldpp_dout(dpp, 10) << __func__ << ": granted by object acl" << dendl;
    set_granted(acl_granted);
    return true;
  }

  if (!s->context || !s->context->_conf.get_val<bool>("zib_object_acl_fallback")) return false;
  // Must test the original perm, because the helper called below receives only the translated
  // object bits and not the mask.
  if (lacks_mask(perm, s->permission_mask)) return false;

  // Fall back to the object bits of the bucket and user ACLs.
  uint32_t object_perm = 0;
  // Reading an object and reading its ACL both map to PERM_OBJECT_READ, so one object-read grant
  // on the bucket covers either.
  if (perm & (PERM_READ | PERM_READ_ACP)) object_perm |= PERM_OBJECT_READ;
  if (perm & PERM_WRITE) object_perm |= PERM_OBJECT_WRITE;
  // Changing an ACL has no object bit: PERM_WRITE_ACP alone leaves object_perm at 0 and is
  // refused.
  if (!object_perm) return false;

  return granted_by_bucket_or_user_acl(dpp, s, __func__, user_acl, bucket_acl, object_perm, false,
                                       acl_granted);
}

bool verify_object_permission(const DoutPrefixProvider* dpp, perm_state_base* s, const zib_obj& obj,
                              bool account_root, const ZIBAccessControlPolicy& user_acl,
                              const ZIBAccessControlPolicy& bucket_acl,
                              const ZIBAccessControlPolicy& object_acl,
                              const std::optional<Policy>& bucket_policy,
                              const std::vector<Policy>& identity_policies,
                              const std::vector<Policy>& session_policies, uint64_t action,
                              bool* acl_granted) {
  if (!verify_requester_payer_permission(s)) return false;

  // As in the bucket check, the payer and public-policy rules come before the policies, so neither
  // an Allow nor an ACL can override them.
  if (refused_by_restrict_public_buckets(dpp, s, bucket_policy, __func__)) return false;

  // Policies are matched against the object's own resource name, not the bucket's, even though the
  // resource policy is the bucket's.
  const zib::ARN resource(obj);
  const Effect effect =
      evaluate_iam_policies(dpp, *s->iam_environment, *s->identity, account_root, action, resource,
                            bucket_policy, identity_policies, session_policies);
  if (effect == Effect::Deny) return false;
  if (effect == Effect::Allow) return true;
  return verify_object_permission_no_policy(dpp, s, user_acl, bucket_acl, object_acl,
                                            action_acl_permission(action), acl_granted);
}

// ---- Checks on a request ----

namespace {

// The expected-bucket-owner header, when present, must name the bucket's owner: an account's
// id, or a user's id without tenant. Without a bucket to compare with, the header is refused.
bool expected_bucket_owner_matches(const DoutPrefixProvider* dpp, const req_state* s) {
  const auto header = s->info.env->get_optional("HTTP_X_AMZ_EXPECTED_BUCKET_OWNER");
  // The header is optional, and a request without it is not restricted by this check.
  if (!header) return true;
  const std::string& expected = header->get();
  bool matches = false;
  if (s->bucket_handle) {
    const zib_owner& owner = s->bucket_handle->get_owner();
    if (const auto* account = std::get_if<zib_account_id>(&owner)) {
      matches = *account == expected;
    } else {
      // std::get throws when the owner holds neither alternative, so a new kind of owner needs its
      // own branch.
      matches = std::get<zib_user>(owner).id == expected;
    }
  }
  if (!matches) {
    ldpp_dout(dpp, 4) << "ERROR: The expected-source-bucket-owner does not match bucket owner."
                      << dendl;
  }
  return matches;
}

// One state-form check with the given ACLs and policies.
using StateCheck = std::function<bool(
    bool account_root, const ZIBAccessControlPolicy& user_acl,
    const ZIBAccessControlPolicy& bucket_acl, const ZIBAccessControlPolicy& object_acl,
    const std::optional<Policy>& bucket_policy, const std::vector<Policy>& identity_policies,
    const std::vector<Policy>& session_policies)>;

// Applies the account rules: same-account requests are decided by policies alone; a
// cross-account request must pass the requester's policies and then the resource's policy
// and ACLs.
bool check_with_account_rules(
    const DoutPrefixProvider* dpp, req_state* s, const char* resource_kind,
    const zib_owner& resource_owner, const ZIBAccessControlPolicy& user_acl,
    const ZIBAccessControlPolicy& bucket_acl, const ZIBAccessControlPolicy& object_acl,
    const std::optional<Policy>& bucket_policy, const std::vector<Policy>& identity_policies,
    const std::vector<Policy>& session_policies, const StateCheck& check) {
  // Tested once, before any of the account rules, so a mismatch refuses even the bucket's owner
  // and the account root.
  if (!expected_bucket_owner_matches(dpp, s)) return false;

  // A requester outside any account gets the plain check: policies and ACLs together, and never
  // account root.
  if (!s->identity->get_account()) {
    return check(false, user_acl, bucket_acl, object_acl, bucket_policy, identity_policies,
                 session_policies);
  }

  const bool account_root = s->identity->get_identity_type() == zib::auth::TYPE_ROOT;
  // An empty ACL stands in wherever the rules want policies alone to count, so a Pass from the
  // policies finds no grants to fall back on.
  const ZIBAccessControlPolicy no_acl;
  if (s->identity->is_owner_of(resource_owner)) {
    // The bucket policy and the identity policies are weighed together here, so within one account
    // an Allow from either side can be enough.
    return check(account_root, no_acl, no_acl, no_acl, bucket_policy, identity_policies,
                 session_policies);
  }

  ldpp_dout(dpp, 4) << "cross-account request for " << resource_kind << " owner "
                    << zib::log_escaped(resource_owner)
                    << " != " << zib::log_escaped(s->requester_owner.id) << dendl;
  const std::vector<Policy> no_policies;
  // The first check covers the requester's side: no bucket policy and no ACLs, so its own policies
  // or its root status must allow. The second covers the resource's side: no identity or session
  // policies and no root status, so a root user gains nothing in another account. If the identity
  // policy allows but the bucket policy and ACLs are silent, the first passes, the second fails
  // and the request is refused.
  return check(account_root, no_acl, no_acl, no_acl, std::nullopt, identity_policies,
               session_policies) &&
         check(false, user_acl, bucket_acl, object_acl, bucket_policy, no_policies, no_policies);
}

}  // namespace

bool verify_user_permission_no_policy(const DoutPrefixProvider* dpp, req_state* s, uint32_t perm) {
  // The state holds a bare pointer to the identity, which the checks dereference without testing
  // it. Each request form that builds a state therefore makes this test first.
  if (!s->identity) return false;
  perm_state_from_req_state ps(s);
  return verify_user_permission_no_policy(dpp, &ps, s->user_acl, perm);
}

bool verify_user_permission(const DoutPrefixProvider* dpp, req_state* s, const zib::ARN& resource,
                            uint64_t action, bool mandatory_policy) {
  if (!s->identity) return false;
  perm_state_from_req_state ps(s);
  // Identities that belong to an account are decided by policies alone, so the user ACL must not
  // settle a Pass for them.
  if (s->identity->get_account()) mandatory_policy = true;
  return verify_user_permission(dpp, &ps, s->user_acl, s->identity_policies, s->session_policies,
                                resource, action, mandatory_policy);
}

bool verify_bucket_permission_no_policy(const DoutPrefixProvider* dpp, req_state* s,
                                        const ZIBAccessControlPolicy& user_acl,
                                        const ZIBAccessControlPolicy& bucket_acl, uint32_t perm) {
  if (!s->identity) return false;
  perm_state_from_req_state ps(s);
  // Passing the address of the request's flag lets code outside this call see that an ACL gave the
  // access.
  return verify_bucket_permission_no_policy(dpp, &ps, user_acl, bucket_acl, perm, &s->acl_granted);
}

bool verify_bucket_permission_no_policy(const DoutPrefixProvider* dpp, req_state* s,
                                        uint32_t perm) {
  if (!s->identity) return false;
  perm_state_from_req_state ps(s);
  // The ACL-only state forms do not look at requester pays, so it is tested here; the full checks
  // with policies do it themselves.
  if (!verify_requester_payer_permission(&ps)) return false;
  return verify_bucket_permission_no_policy(dpp, &ps, s->user_acl, s->bucket_acl, perm,
                                            &s->acl_granted);
}

bool verify_object_permission_no_policy(const DoutPrefixProvider* dpp, req_state* s,
                                        uint32_t perm) {
  if (!s->identity) return false;
  perm_state_from_req_state ps(s);
  if (!verify_requester_payer_permission(&ps)) return false;
  return verify_object_permission_no_policy(dpp, &ps, s->user_acl, s->bucket_acl, s->object_acl,
                                            perm, &s->acl_granted);
}

bool verify_bucket_permission(const DoutPrefixProvider* dpp, req_state* s, const zib::ARN& resource,
                              const ZIBAccessControlPolicy& user_acl,
                              const ZIBAccessControlPolicy& bucket_acl,
                              const std::optional<Policy>& bucket_policy,
                              const std::vector<Policy>& identity_policies,
                              const std::vector<Policy>& session_policies, uint64_t action) {
  if (!s->identity) return false;
  perm_state_from_req_state ps(s);
  // Adapts the bucket check to the common signature by ignoring the object ACL. It captures locals
  // by reference, which is sound because it is called only while this function runs, twice at most
  // for a cross-account request.
  auto check = [&](bool account_root, const ZIBAccessControlPolicy& u,
                   const ZIBAccessControlPolicy& b, const ZIBAccessControlPolicy&,
                   const std::optional<Policy>& bp, const std::vector<Policy>& ip,
                   const std::vector<Policy>& sp) {
    return verify_bucket_permission(dpp, &ps, resource, account_root, u, b, bp, ip, sp, action,
                                    &s->acl_granted);
  };
  const ZIBAccessControlPolicy no_object_acl;
  // The owner compared with the requester's account comes from the request's bucket_owner and not
  // from the ACL passed in.
  return check_with_account_rules(dpp, s, "bucket", s->bucket_owner.id, user_acl, bucket_acl,
                                  no_object_acl, bucket_policy, identity_policies, session_policies,
                                  check);
}

bool verify_bucket_permission(const DoutPrefixProvider* dpp, req_state* s, const zib::ARN& resource,
                              uint64_t action) {
  return verify_bucket_permission(dpp, s, resource, s->user_acl, s->bucket_acl, s->bucket_policy,
                                  s->identity_policies, s->session_policies, action);
}

bool verify_bucket_permission(const DoutPrefixProvider* dpp, req_state* s, uint64_t action) {
  // Without a named bucket there is no resource to match policies against, so the answer is a
  // refusal.
  if (!s->bucket_handle || s->bucket_handle->empty()) return false;
  return verify_bucket_permission(dpp, s, zib::ARN(s->bucket_handle->get_key()), action);
}

bool verify_object_permission(const DoutPrefixProvider* dpp, req_state* s, const zib_obj& obj,
                              const ZIBAccessControlPolicy& user_acl,
                              const ZIBAccessControlPolicy& bucket_acl,
                              const ZIBAccessControlPolicy& object_acl,
                              const std::optional<Policy>& bucket_policy,
                              const std::vector<Policy>& identity_policies,
                              const std::vector<Policy>& session_policies, uint64_t action) {
  if (!s->identity) return false;
  perm_state_from_req_state ps(s);
  auto check = [&](bool account_root, const ZIBAccessControlPolicy& u,
                   const ZIBAccessControlPolicy& b, const ZIBAccessControlPolicy& o,
                   const std::optional<Policy>& bp, const std::vector<Policy>& ip,
                   const std::vector<Policy>& sp) {
    // Both calls of a cross-account check share this one state, so the payer and public-policy
    // rules apply to each of them.
    return verify_object_permission(dpp, &ps, obj, account_root, u, b, o, bp, ip, sp, action,
                                    &s->acl_granted);
  };
  // An object without an owner of its own belongs to the bucket's owner.
  const zib_owner& owner = object_acl.owner.empty() ? s->bucket_owner.id : object_acl.owner.id;
  // The object's owner decides here, not the bucket's: for an object owned by account A in a
  // bucket of account B, a request from A is same-account and one from B is cross-account.
  return check_with_account_rules(dpp, s, "object", owner, user_acl, bucket_acl, object_acl,
                                  bucket_policy, identity_policies, session_policies, check);
}

bool verify_object_permission(const DoutPrefixProvider* dpp, req_state* s, uint64_t action) {
  // Both handles are dereferenced below to build the object's full name, so a request lacking
  // either is refused.
  if (!s->bucket_handle || !s->object_handle) return false;
  const zib_obj obj(s->bucket_handle->get_key(), s->object_handle->get_key());
  return verify_object_permission(dpp, s, obj, s->user_acl, s->bucket_acl, s->object_acl,
                                  s->bucket_policy, s->identity_policies, s->session_policies,
                                  action);
}
