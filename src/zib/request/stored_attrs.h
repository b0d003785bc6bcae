// Two readers of stored attributes for the permission checks: whether S3 object lock lets an
// object be overwritten or deleted, and the bucket policy kept in a bucket's attributes.
// Both work on the caller's attribute map and keep no state; any thread may call them.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "buffer/list.h"
#include "zib/policy/policy.h"

class DoutPrefixProvider;
class VornContext;

// Attribute names, exact.
inline constexpr const char* ZIB_ATTR_OBJECT_RETENTION = "user.zib.object-retention";
inline constexpr const char* ZIB_ATTR_OBJECT_LEGAL_HOLD = "user.zib.object-legal-hold";
inline constexpr const char* ZIB_ATTR_IAM_POLICY = "user.zib.iam-policy";

// Whether the object whose attributes are `attrs` may change: 0 when it may, -EACCES when a
// retention still in force (its date cut to whole seconds lies after now) or a legal hold
// "ON" refuses it, -EIO when a stored retention or legal hold does not decode or leaves bytes
// over (logged at level 0 through `dpp`, which may be null). Only a "GOVERNANCE" retention
// is bypassed, and only when both `bypass_perm` and `bypass_governance` are set; nothing
// bypasses a legal hold.
int verify_object_lock(const DoutPrefixProvider* dpp,
                       const std::map<std::string, vorn::buffer::list>& attrs, bool bypass_perm,
                       bool bypass_governance);

// The bucket policy stored in "user.zib.iam-policy", parsed for `tenant` with invalid
// principals ignored (logged by the parser through `cct`); none when the attribute is absent.
// Throws zib::IAM::PolicyParseException when the text does not parse.
std::optional<zib::IAM::Policy> get_iam_policy_from_attr(
    VornContext* cct, const std::map<std::string, vorn::buffer::list>& attrs,
    const std::string& tenant);
