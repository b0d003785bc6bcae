// Authorization of one request: the permission state a check works on, the combination of
// identity-based, resource and session policy verdicts, and the user, bucket and object checks
// that the gateway's operations call before they act. Each check asks the policies first and
// falls back to the ACLs only when they decide nothing; it answers a bool (true: permitted)
// and logs its reasons through the log-prefix provider, which may be null (no log).
// Everything here works on per-call state; a request state belongs to its request's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "zib/acl/acl.h"
#include "zib/ids/arn.h"
#include "zib/ids/obj.h"
#include "zib/policy/eval.h"
#include "zib/policy/policy.h"
#include "zib/records/bucket_info.h"
#include "zib/xml/ownership_controls.h"

class DoutPrefixProvider;
class VornContext;
struct req_state;  // zib/request/req_state.h

namespace zib::auth {
class Identity;
}

// The bucket's public access block settings, as the checks read them.
struct perm_public_access_block {
  bool block_public_acls = false;
  bool ignore_public_acls = false;
  bool block_public_policy = false;
  bool restrict_public_buckets = false;
};

// What a permission check needs to know about the requester and the bucket. Abstract: the
// referer and the requester-pays answer come from wherever the state was built. The pointers
// are not owned and must outlive the state.
class perm_state_base {
 public:
  VornContext* context;
  const zib::IAM::Environment* iam_environment;
  const zib::auth::Identity* identity;
  ZIBBucketInfo bucket_info;  // a copy; empty when the request has no bucket
  zib::s3::ObjectOwnership object_ownership;
  uint32_t permission_mask;  // ACL permission bits the requester may use
  bool acl_deferral;         // bucket ACLs may grant object requests
  perm_public_access_block public_access_block;

  perm_state_base(VornContext* context, const zib::IAM::Environment* iam_environment,
                  const zib::auth::Identity* identity, ZIBBucketInfo bucket_info,
                  zib::s3::ObjectOwnership object_ownership, uint32_t permission_mask,
                  bool acl_deferral, perm_public_access_block public_access_block)
      : context(context),
        iam_environment(iam_environment),
        identity(identity),
        bucket_info(std::move(bucket_info)),
        object_ownership(object_ownership),
        permission_mask(permission_mask),
        acl_deferral(acl_deferral),
        public_access_block(public_access_block) {}
  virtual ~perm_state_base() = default;

  // The request's Referer, or null.
  virtual const char* get_http_referer() const = 0;
  // Whether the requester agreed to pay: true, false, or no answer (none).
  virtual std::optional<bool> is_requester_payer() const = 0;
};

// A permission state built from a request for the duration of one check.
class perm_state_from_req_state : public perm_state_base {
 public:
  req_state* const request_state;

  // Copies the request's bucket record (an empty record without a bucket handle) and reads
  // the rest from the request's members of the same names.
  explicit perm_state_from_req_state(req_state* s);

  // "HTTP_REFERER" of the request environment.
  const char* get_http_referer() const override;
  // "HTTP_X_AMZ_REQUEST_PAYER" when present: true for "requester" in any case, else none.
  // Otherwise the query argument "x-amz-request-payer": absent false, "requester" in any case
  // true, any other value none. Both are read whole: "requester" and a zero byte is another
  // value.
  std::optional<bool> is_requester_payer() const override;
};

// The ACL permission an S3 action needs when no policy decides; PERM_INVALID (granted by no
// ACL) for actions above s3All and for the actions that only policies may grant.
uint32_t action_acl_permission(uint64_t action);

// False only for a requester-pays bucket whose requester is not its owner and is anonymous or
// did not agree to pay.
bool verify_requester_payer_permission(const perm_state_base* s);

// One policy's verdict, with the evaluation trace going to `dpp` when the option
// "zib_iam_policy_trace" is on. No policy gives Pass.
zib::IAM::Effect eval_policy_traced(
    const DoutPrefixProvider* dpp, const std::optional<zib::IAM::Policy>& policy,
    const zib::IAM::Environment& env,
    std::optional<std::reference_wrapper<const zib::auth::Identity>> identity, uint64_t action,
    const zib::ARN& resource,
    std::optional<std::reference_wrapper<zib::IAM::PolicyPrincipal>> principal_type = std::nullopt);

// Identity-based or session policies in order, evaluated without identity: Deny at the first
// that denies, else Allow when one allows, else Pass (also for an empty list).
zib::IAM::Effect eval_identity_or_session_policies(const DoutPrefixProvider* dpp,
                                                   const std::vector<zib::IAM::Policy>& policies,
                                                   const zib::IAM::Environment& env,
                                                   uint64_t action, const zib::ARN& resource);

// The combined verdict of the identity-based policies, the resource policy and the session
// policies (present when the list is not empty); an account root is allowed when nothing
// else decides and there are no session policies. Logs the reason at level 10 as
// "evaluate_iam_policies: <reason>".
zib::IAM::Effect evaluate_iam_policies(const DoutPrefixProvider* dpp,
                                       const zib::IAM::Environment& env,
                                       const zib::auth::Identity& identity, bool account_root,
                                       uint64_t action, const zib::ARN& resource,
                                       const std::optional<zib::IAM::Policy>& resource_policy,
                                       const std::vector<zib::IAM::Policy>& identity_policies,
                                       const std::vector<zib::IAM::Policy>& session_policies);

// ---- Checks on a permission state. `perm` is a set of ACL permission bits; `acl_granted`,
// when given, is set to true when an ACL granted and never set to false. ----

bool verify_user_permission_no_policy(const DoutPrefixProvider* dpp, perm_state_base* s,
                                      const ZIBAccessControlPolicy& user_acl, uint32_t perm);
bool verify_user_permission(const DoutPrefixProvider* dpp, perm_state_base* s,
                            const ZIBAccessControlPolicy& user_acl,
                            const std::vector<zib::IAM::Policy>& identity_policies,
                            const std::vector<zib::IAM::Policy>& session_policies,
                            const zib::ARN& resource, uint64_t action, bool mandatory_policy);
bool verify_bucket_permission_no_policy(const DoutPrefixProvider* dpp, perm_state_base* s,
                                        const ZIBAccessControlPolicy& user_acl,
                                        const ZIBAccessControlPolicy& bucket_acl, uint32_t perm,
                                        bool* acl_granted);
bool verify_bucket_permission(const DoutPrefixProvider* dpp, perm_state_base* s,
                              const zib::ARN& resource, bool account_root,
                              const ZIBAccessControlPolicy& user_acl,
                              const ZIBAccessControlPolicy& bucket_acl,
                              const std::optional<zib::IAM::Policy>& bucket_policy,
                              const std::vector<zib::IAM::Policy>& identity_policies,
                              const std::vector<zib::IAM::Policy>& session_policies,
                              uint64_t action, bool* acl_granted);
bool verify_object_permission_no_policy(const DoutPrefixProvider* dpp, perm_state_base* s,
                                        const ZIBAccessControlPolicy& user_acl,
                                        const ZIBAccessControlPolicy& bucket_acl,
                                        const ZIBAccessControlPolicy& object_acl, uint32_t perm,
                                        bool* acl_granted);
bool verify_object_permission(const DoutPrefixProvider* dpp, perm_state_base* s, const zib_obj& obj,
                              bool account_root, const ZIBAccessControlPolicy& user_acl,
                              const ZIBAccessControlPolicy& bucket_acl,
                              const ZIBAccessControlPolicy& object_acl,
                              const std::optional<zib::IAM::Policy>& bucket_policy,
                              const std::vector<zib::IAM::Policy>& identity_policies,
                              const std::vector<zib::IAM::Policy>& session_policies,
                              uint64_t action, bool* acl_granted);

// ---- Checks on a request. The bucket and object forms write s->acl_granted, apply the
// expected-bucket-owner header and separate same-account from cross-account requests. A
// request without identity, or without the bucket or object handle a form reads, is
// refused. ----

bool verify_user_permission_no_policy(const DoutPrefixProvider* dpp, req_state* s, uint32_t perm);
// Policy-mandatory also when the identity belongs to an account.
bool verify_user_permission(const DoutPrefixProvider* dpp, req_state* s, const zib::ARN& resource,
                            uint64_t action, bool mandatory_policy = true);
bool verify_bucket_permission_no_policy(const DoutPrefixProvider* dpp, req_state* s,
                                        const ZIBAccessControlPolicy& user_acl,
                                        const ZIBAccessControlPolicy& bucket_acl, uint32_t perm);
// Requester-pays test first.
bool verify_bucket_permission_no_policy(const DoutPrefixProvider* dpp, req_state* s, uint32_t perm);
// Requester-pays test first.
bool verify_object_permission_no_policy(const DoutPrefixProvider* dpp, req_state* s, uint32_t perm);
bool verify_bucket_permission(const DoutPrefixProvider* dpp, req_state* s, const zib::ARN& resource,
                              const ZIBAccessControlPolicy& user_acl,
                              const ZIBAccessControlPolicy& bucket_acl,
                              const std::optional<zib::IAM::Policy>& bucket_policy,
                              const std::vector<zib::IAM::Policy>& identity_policies,
                              const std::vector<zib::IAM::Policy>& session_policies,
                              uint64_t action);
// With the request's ACLs and policies.
bool verify_bucket_permission(const DoutPrefixProvider* dpp, req_state* s, const zib::ARN& resource,
                              uint64_t action);
// On the request's bucket; false without one.
bool verify_bucket_permission(const DoutPrefixProvider* dpp, req_state* s, uint64_t action);
bool verify_object_permission(const DoutPrefixProvider* dpp, req_state* s, const zib_obj& obj,
                              const ZIBAccessControlPolicy& user_acl,
                              const ZIBAccessControlPolicy& bucket_acl,
                              const ZIBAccessControlPolicy& object_acl,
                              const std::optional<zib::IAM::Policy>& bucket_policy,
                              const std::vector<zib::IAM::Policy>& identity_policies,
                              const std::vector<zib::IAM::Policy>& session_policies,
                              uint64_t action);
// On the request's object, with the request's ACLs and policies.
bool verify_object_permission(const DoutPrefixProvider* dpp, req_state* s, uint64_t action);
