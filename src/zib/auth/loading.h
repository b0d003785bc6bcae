// Loading what an identity needs before IAM policies can authorise it: the user's account and
// its identity-based policies (inline, managed, and those of its groups), read through the
// store driver from the user's record and stored attributes. The remote applier calls it when
// it maps a remote identity to a local user; transform_old_authinfo turns an already loaded
// store user into an identity applier for code that has no authenticated request.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "buffer/list.h"
#include "common/optional_yield.h"
#include "sal/driver.h"
#include "zib/auth/strategy.h"
#include "zib/policy/policy.h"
#include "zib/records/account_info.h"
#include "zib/records/user_info.h"

class DoutPrefixProvider;
class VornContext;

namespace zib::auth {

// Stored attribute names of identity policies.
inline constexpr char kUserPolicyAttr[] = "user.zib.user-policy";        // user: inline
inline constexpr char kManagedPolicyAttr[] = "user.zib.managed-policy";  // user, group
inline constexpr char kGroupPolicyAttr[] = "user.zib.iam-policy";        // group: inline

// Loads the account named by the record's account_id into `account` (reset to a default
// account first) and appends to `policies`, in this order: the user's inline policies by
// name, its managed policies, then for each group in id order the group's inline and managed
// policies. Policies of an account's user are parsed without a tenant, others with the user's
// tenant. Returns 0, or the driver's negative error when the account or a group (other than a
// missing one, which is skipped with a warning) cannot be loaded; policies appended before a
// failure stay. `dpp` may be null: nothing is logged then, and policies are parsed with the
// driver's context. Malformed attribute values throw the buffer errors, and a policy text that
// does not parse throws zib::IAM::PolicyParseException.
int load_account_and_policies(const DoutPrefixProvider* dpp, optional_yield y,
                              zib::sal::Driver* driver, const ZIBUserInfo& info,
                              const zib::sal::Attrs& attrs, std::optional<ZIBAccountInfo>& account,
                              std::vector<zib::IAM::Policy>& policies);

// An identity applier, or a negative error number.
using ApplierOrError = std::variant<aplptr_t, int>;

// The applier of an already loaded store user: its account and policies are loaded as above
// (and, when `policies_out` is given, copied there); it has full control, is root unless it
// belongs to an account whose root it is not, names its user through driver->get_user and
// adds only its policies to a request. Errors and exceptions of load_account_and_policies
// pass through.
ApplierOrError transform_old_authinfo(const DoutPrefixProvider* dpp, optional_yield y,
                                      zib::sal::Driver* driver, zib::sal::User* user,
                                      std::vector<zib::IAM::Policy>* policies_out);

}  // namespace zib::auth

// Appends the policies of an inline-policy value (a map of name to policy text, read whole),
// in name order, parsed with `tenant` (or none) and invalid principals ignored. A name that
// repeats an earlier one is dropped. Throws vorn::buffer::end_of_buffer for a value shorter
// than its lengths, vorn::buffer::malformed_input for bytes left over, and
// zib::IAM::PolicyParseException for a policy that does not parse.
void decode_user_policies(VornContext* cct, const vorn::buffer::list& bl, const std::string* tenant,
                          std::vector<zib::IAM::Policy>& policies);

// Appends the built-in policy of each ARN of a managed-policy value (read whole), in ARN
// order; ARNs without a built-in policy are skipped. Throws the buffer errors of
// zib::IAM::decode(ManagedPolicies&, ...) and vorn::buffer::malformed_input for bytes left over.
void decode_managed_policies(VornContext* cct, const vorn::buffer::list& bl,
                             std::vector<zib::IAM::Policy>& policies);
