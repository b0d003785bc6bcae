// The two short ways of setting an access control list on an S3 request: a canned ACL name
// ("private", "public-read", ...) and the x-amz-grant-* request headers. Both build a
// ZIBAccessControlPolicy for the gateway's request handlers. No shared state; each call works
// on its caller's objects.
#pragma once

#include <string>

#include "common/optional_yield.h"
#include "zib/acl/acl.h"
#include "zib/ids/error_codes.h"
#include "zib/xml/ownership_controls.h"

class DoutPrefixProvider;
class ZIBEnv;

namespace zib::sal {
class Driver;
}

namespace zib::s3 {

// Builds the policy that `canned_acl` names for a resource created by `owner` in a bucket of
// `bucket_owner` under `object_ownership`. The policy's owner is the requester, or the bucket
// owner for an anonymous requester or when the ownership setting hands objects to it; the
// requester always gets a FULL_CONTROL grant, followed by the grants of the name. Grants are
// added without clearing `policy` first. Returns:
//   0;
//   -ERR_ACL_NOT_SUPPORTED with err_msg "Cannot set ACLs when ObjectOwnership is
//       BucketOwnerEnforced." for a name other than "" and "bucket-owner-full-control" under
//       BucketOwnerEnforced (the owner is set, no grant added);
//   -22 for an unknown name (err_msg untouched; the owner and the owner grant are set).
int create_canned_acl(const ACLOwner& owner, const ACLOwner& bucket_owner,
                      ObjectOwnership object_ownership, const std::string& canned_acl,
                      ZIBAccessControlPolicy& policy, std::string& err_msg);

// Builds the policy from the grant headers HTTP_X_AMZ_GRANT_READ, _WRITE, _READ_ACP,
// _WRITE_ACP and _FULL_CONTROL, in that order. Each (its whole text, past any zero byte) holds
// comma-separated items
// key=value (value optionally in double quotes) with the keys "emailAddress", "id" and "uri"
// in any case; e-mail and id grantees are looked up through `driver`. The policy's owner
// becomes `owner`; grants are added in header order, then item order. Returns 0, -22 for an
// item without "=", an unknown key or a URI that names no group, or the driver's error for a
// failed lookup; the grants added before a failure stay.
int create_policy_from_headers(const DoutPrefixProvider* dpp, optional_yield y,
                               zib::sal::Driver* driver, const ACLOwner& owner, const ZIBEnv& env,
                               ZIBAccessControlPolicy& policy);

}  // namespace zib::s3
