// The identity of a service (named by an id text) that components of the gateway act as: it
// matches only a policy's service principal of the same text and has no other rights. It is
// not an applier: it loads no user and changes no request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "zib/policy/identity.h"

namespace zib::auth {

// Immutable after construction: may be read from any number of threads.
class ServiceIdentity : public Identity {
 public:
  explicit ServiceIdentity(std::string id) : id(std::move(id)) {}

  // An empty user owner with an empty display name.
  ACLOwner get_aclowner() const override;
  // Always 0.
  uint32_t get_perms_from_aclspec(const DoutPrefixProvider* dpp,
                                  const aclspec_t& aclspec) const override;
  bool is_admin() const override { return false; }
  bool is_owner_of(const zib_owner& /*owner*/) const override { return false; }
  bool is_root() const override { return false; }
  uint32_t get_perm_mask() const override { return 0; }
  // "zib::auth::ServiceIdentity(id=<id>)".
  void to_str(std::ostream& out) const override;
  // True only for a service principal whose text is exactly the id.
  bool is_identity(const Principal& p) const override;
  // TYPE_ZIB.
  uint32_t get_identity_type() const override;
  std::optional<zib::ARN> get_caller_identity() const override { return std::nullopt; }
  std::string get_acct_name() const override { return {}; }
  std::string get_subuser() const override { return {}; }
  // The same empty text on every call.
  const std::string& get_tenant() const override;
  // The same empty account on every call.
  const std::optional<ZIBAccountInfo>& get_account() const override;

 private:
  std::string id;
};

}  // namespace zib::auth
