// The identity applier of a requester that an external identity service (keystone, for one)
// authenticated, and the implicit-tenants setting that decides in which tenant such a
// requester's local user is looked for and created. Engines outside this core build remote
// appliers; the gateway owns and registers the one ImplicitTenants observer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/config_obs.h"
#include "zib/auth/keystone_scope.h"
#include "zib/auth/strategy.h"
#include "zib/ids/user.h"
#include "zib/policy/policy.h"
#include "zib/records/account_info.h"
#include "zib/records/user_info.h"

class VornContext;

namespace zib::sal {
class Driver;
}

namespace zib::auth {

// Follows "zib_keystone_implicit_tenants": whether remote users without a tenant live in a
// tenant named like themselves, for Swift requests, S3 requests, both or neither. The mode is
// one atomic word: the configuration proxy writes it while request threads read it.
class ImplicitTenants : public md_config_obs_t {
 public:
  enum implicit_tenant_flag_bits : int32_t {
    IMPLICIT_TENANTS_SWIFT = 1,
    IMPLICIT_TENANTS_S3 = 2,
    IMPLICIT_TENANTS_BAD = -1,  // the setting was not recognised
  };

  // One reading of the mode.
  class ImplicitTenantValue {
   public:
    explicit ImplicitTenantValue(int32_t v) : v(v) {}
    // Whether the mode has `bit` (IMPLICIT_TENANTS_BAD, being -1, has every bit; the remote
    // applier reads it as mode 0).
    bool implicit_tenants_for_(implicit_tenant_flag_bits bit) const { return (v & bit) != 0; }
    // Implicit tenants for exactly one protocol.
    bool is_split_mode() const { return v == IMPLICIT_TENANTS_SWIFT || v == IMPLICIT_TENANTS_S3; }
    int32_t get() const { return v; }

   private:
    int32_t v;
  };

  // Computes the mode from `conf`.
  explicit ImplicitTenants(const vorn::common::ConfigProxy& conf) { recompute_value(conf); }

  // Reads the option under the proxy's lock: "both", "true", "1" give both bits; "0", "none",
  // "false" none; "s3" and "swift" their bit; anything else (the empty text too, or one of
  // these followed by a zero byte) IMPLICIT_TENANTS_BAD. Case is ignored.
  void recompute_value(const vorn::common::ConfigProxy& conf);
  ImplicitTenantValue get_value() const {
    return ImplicitTenantValue(saved.load(std::memory_order_relaxed));
  }

  // The one key "zib_keystone_implicit_tenants".
  std::vector<std::string> get_tracked_keys() const noexcept override;
  // Recomputes the mode when `changed` holds the key; otherwise the mode stays.
  void handle_conf_change(const vorn::common::ConfigProxy& conf,
                          const std::set<std::string>& changed) override;

 private:
  std::atomic<int32_t> saved{0};
};

// A remote identity mapped to a local user of the gateway, created on first use. Where the
// local user is looked for depends on the implicit-tenants mode and the request's protocol
// bit: the "twin" of a user id without tenant is the id in a tenant of its own name
// ("id$id"). load_acct_info (called once, by Strategy::apply) records the local user, its
// account and its policies; before it runs the applier reports an empty local user. Belongs
// to one request; not shared between threads.
class RemoteApplier : public IdentityApplier {
 public:
  // The identity as the remote service described it.
  struct AuthInfo {
    // Empty markers for "no keystone user id", "no access key" and "no subuser"; they live
    // from start-up to exit (defined with the other applier markers in zib/auth/loading.cc).
    static const std::string NO_KEYSTONE_USER;
    static const std::string NO_ACCESS_KEY;
    static const std::string NO_SUBUSER;

    zib_user acct_user;
    std::string acct_name;
    uint32_t perm_mask = 0;
    bool is_admin = false;
    uint32_t acct_type = 0;  // type of a user created for it; 0 keeps the record's default
    std::string access_key_id;
    std::string subuser;
    std::string ops_log_identity;
    std::optional<zib::keystone::ScopeInfo> keystone_scope;
    std::vector<std::string> keystone_roles;
    std::string keystone_user_id;
  };

  // Extra grants of the engine for an ACL user map.
  using acl_strategy_t = std::function<uint32_t(const aclspec_t&)>;

  // `driver` and `implicit_tenant_context` are not owned and must outlive the applier.
  // `implicit_tenant_bit` is the request's protocol: IMPLICIT_TENANTS_SWIFT or _S3.
  RemoteApplier(VornContext* cct, zib::sal::Driver* driver, acl_strategy_t acl_strategy,
                AuthInfo info, const ImplicitTenants& implicit_tenant_context,
                ImplicitTenants::implicit_tenant_flag_bits implicit_tenant_bit);
  ~RemoteApplier() override;

  // The account (id and name) when the local user has one, else the local user and the
  // remote display name.
  ACLOwner get_aclowner() const override;
  // The grants of the remote user id, of its twin when it has no tenant, and of the engine's
  // ACL strategy, or'ed. Logs the result at level 20 when `dpp` is given.
  uint32_t get_perms_from_aclspec(const DoutPrefixProvider* dpp,
                                  const aclspec_t& aclspec) const override;
  bool is_admin() const override;
  // A user owner equal to the remote user id, or to its twin when it has no tenant; never an
  // account. Throws std::bad_variant_access for an owner holding nothing.
  bool is_owner_of(const zib_owner& owner) const override;
  // Full control.
  bool is_root() const override;
  uint32_t get_perm_mask() const override;
  // "zib::auth::RemoteApplier(acct_user=<local user>, acct_name=<name>, perm_mask=<mask>,
  // is_admin=<0|1>)".
  void to_str(std::ostream& out) const override;
  // Wildcard; a tenant principal of the remote user's tenant (its id when it has none); a
  // user principal of that tenant and the remote user's id. Other kinds never match.
  bool is_identity(const Principal& p) const override;
  uint32_t get_identity_type() const override;
  // "arn:aws:iam::<local user's tenant>:user/<local user's id>".
  std::optional<zib::ARN> get_caller_identity() const override;
  std::string get_acct_name() const override;
  // Always empty.
  std::string get_subuser() const override;
  // The local user's tenant.
  const std::string& get_tenant() const override;
  const std::optional<ZIBAccountInfo>& get_account() const override;
  // Access key id, subuser, identity text, the account id when there is an account, and the
  // keystone scope when there is one (otherwise the entry's scope stays as it was).
  void write_ops_log_entry(zib_log_entry& entry) const override;

  // Finds the local user (loading its account and policies) or creates it. Throws the store's
  // error number (a bare int) when the found user's account or groups cannot be loaded (a
  // missing group is skipped) or a new user cannot be stored; nothing of a failed load is kept.
  std::unique_ptr<zib::sal::User> load_acct_info(const DoutPrefixProvider* dpp) override;
  // Adds "aws:userid", the identity policies, one "keystone:role" per role (lower case) and
  // "keystone:userid" when there is a keystone user id.
  void modify_request_state(const DoutPrefixProvider* dpp, req_state* s) const override;

  // Creates the local user `acct_user` (in the tenant of its own id when `implicit_tenant`
  // is set and it has no tenant) with the remote display name and type, the configured
  // bucket limit and default quotas, and copies the new record into `user_info`. Throws the
  // store's error number (a bare int) when the user cannot be stored exclusively.
  virtual void create_account(const DoutPrefixProvider* dpp, const zib_user& acct_user,
                              bool implicit_tenant, ZIBUserInfo& user_info);

 private:
  VornContext* cct;
  zib::sal::Driver* driver;
  acl_strategy_t acl_strategy;
  AuthInfo info;
  const ImplicitTenants& implicit_tenant_context;
  ImplicitTenants::implicit_tenant_flag_bits implicit_tenant_bit;
  zib_user owner_acct_user;
  std::optional<ZIBAccountInfo> account;
  std::vector<zib::IAM::Policy> policies;
};

}  // namespace zib::auth
