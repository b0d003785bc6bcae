// Managed policies: the policies the gateway carries built in, which users and roles attach by
// ARN instead of storing a text, and ManagedPolicies, the set of ARNs attached to one user or
// role with its versioned binary form. Request handling decodes a stored set and asks
// get_managed_policy for the policy of each ARN.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "buffer/list.h"
#include "zib/policy/policy.h"

class VornContext;

namespace zib::IAM {

// The built-in policy named by `arn` (exact, case-sensitive comparison), parsed anew from its
// text with `cct`, no tenant and invalid principals ignored; none for any other ARN.
// Thread-safe.
std::optional<Policy> get_managed_policy(VornContext* cct, std::string_view arn);

// The managed-policy ARNs attached to a user or role, sorted bytewise, without duplicates.
// Plain value.
struct ManagedPolicies {
  std::set<std::string> arns;

  friend bool operator==(const ManagedPolicies&, const ManagedPolicies&) = default;
};

// Frame version 1, oldest compatible version 1; body: the count, then each ARN as a text in
// set order. `features` is not used. Never fails.
void encode(const ManagedPolicies& policies, vorn::buffer::list& bl, uint64_t features = 0);

// Replaces the set with the one framed at `p` (duplicates dropped, any order accepted) and
// moves `p` past the frame, skipping body bytes it does not know. Throws
// vorn::buffer::malformed_input naming kManagedPoliciesDecodeSignature when the frame needs a
// newer decoder or its body runs past its length or the input, and
// vorn::buffer::end_of_buffer when the input ends inside the body or, before any ARN is read,
// when the count is more than the body's bytes can hold (4 bytes an ARN at least). A failure
// in the header leaves the set unchanged; one in the body leaves the ARNs read so far.
void decode(ManagedPolicies& policies, vorn::buffer::list::const_iterator& p);

// Signature text naming the decoder in its malformed-input errors.
inline constexpr std::string_view kManagedPoliciesDecodeSignature =
    "void zib::IAM::decode(ManagedPolicies&, vorn::buffer::v15_2_0::list::const_iterator&)";

}  // namespace zib::IAM
