/*
 * Turns a stored user into an identity that can be asked about ownership, permissions and policies
 * without an authenticated request. transform_old_authinfo reads the user's info and attributes,
 * has load_account_and_policies gather the account and policies, and moves both into a
 * DummyIdentityApplier. Policies collect in one vector: the user's inline ones, its managed ones,
 * then the same two kinds for each group. Store failures come back as negative numbers, whereas
 * attribute bytes that do not decode throw, and nothing here catches that.
 */
#include "zib/auth/loading.h"

#include <cerrno>
#include <map>
#include <ostream>
#include <utility>
#include <variant>

#include "buffer/error.h"
#include "buffer/list.h"
#include "common/errno.h"
#include "include/encoding.h"
#include "log/dout.h"
#include "log/escape.h"
#include "zib/acl/acl.h"
#include "zib/auth/local.h"
#include "zib/auth/ops_log_entry.h"
#include "zib/auth/remote.h"
#include "zib/ids/obj_version.h"
#include "zib/policy/managed_policy.h"
#include "zib/request/req_state.h"

#define dout_subsys vorn_subsys_zib

// The applier markers, built before main and kept to process exit.
const std::string zib::auth::LocalApplier::NO_SUBUSER;
const std::string zib::auth::LocalApplier::NO_ACCESS_KEY;
const std::string zib::auth::RemoteApplier::AuthInfo::NO_KEYSTONE_USER;
const std::string zib::auth::RemoteApplier::AuthInfo::NO_ACCESS_KEY;
const std::string zib::auth::RemoteApplier::AuthInfo::NO_SUBUSER;

namespace {

// A stored value must be used up by its decoder; trailing bytes mean it is not what we think.
void expect_end(const vorn::buffer::list::const_iterator& p, const char* what) {
  if (!p.end()) {
    throw vorn::buffer::malformed_input(std::string(what) + ": bytes left over after the value");
  }
}

}  // namespace

// Appends one policy per map entry, in the order of the policy names, which are then dropped. The
// whole map is decoded and checked for leftover bytes before the first append, so a malformed
// value leaves the vector as it was.
void decode_user_policies(VornContext* cct, const vorn::buffer::list& bl, const std::string* tenant,
                          std::vector<zib::IAM::Policy>& policies) {
  std::map<std::string, std::string> policy_map;
  auto p = bl.cbegin();
  vorn::decode(policy_map, p);
  expect_end(p, "decode_user_policies");
  for (auto& [name, text] : policy_map) {
    policies.emplace_back(cct, tenant, std::move(text), false);
  }
}

void decode_managed_policies(VornContext* cct, const vorn::buffer::list& bl,
                             std::vector<zib::IAM::Policy>& policies) {
  zib::IAM::ManagedPolicies arns;
  auto p = bl.cbegin();
  zib::IAM::decode(arns, p);
  expect_end(p, "decode_managed_policies");
  for (const auto& arn : arns.arns) {
    // An ARN with no managed policy behind it is passed over without an error, so fewer policies
    // than stored ARNs may be added.
    if (auto policy = zib::IAM::get_managed_policy(cct, arn); policy) {
      policies.push_back(std::move(*policy));
    }
  }
}

namespace zib::auth {

// The outputs are meaningful only after a 0: account is engaged before the store is asked, and
// policies gathered before a failing group stay in the vector.
int load_account_and_policies(const DoutPrefixProvider* dpp, optional_yield y,
                              zib::sal::Driver* driver, const ZIBUserInfo& info,
                              const zib::sal::Attrs& attrs, std::optional<ZIBAccountInfo>& account,
                              std::vector<zib::IAM::Policy>& policies) {
  const std::string user_text = info.user_id.to_str();
  // Resource ARNs of an account's policies carry their account; others take the tenant.
  const std::string* tenant = &info.user_id.tenant;
  if (!info.account_id.empty()) {
    account.emplace();
    zib::sal::Attrs account_attrs;
    ZIBObjVersionTracker objv;
    const int r =
        driver->load_account_by_id(dpp, y, info.account_id, *account, account_attrs, objv);
    // Unlike for groups below, -ENOENT is fatal too: an applier built without the account would
    // count the user as root and as an owner in its own right.
    if (r < 0) {
      ldpp_dout(dpp, 1) << "ERROR: failed to load account " << zib::log_escaped(info.account_id)
                        << " for user " << zib::log_escaped(user_text) << ": " << cpp_strerror(r)
                        << dendl;
      return r;
    }
    tenant = nullptr;
  }

  // Callers without a request may pass no provider; the store's context then parses.
  VornContext* const cct = dpp ? dpp->get_cct() : driver->ctx();
  if (auto i = attrs.find(kUserPolicyAttr); i != attrs.end()) {
    decode_user_policies(cct, i->second, tenant, policies);
  }
  if (auto i = attrs.find(kManagedPolicyAttr); i != attrs.end()) {
    decode_managed_policies(cct, i->second, policies);
  }

  for (const auto& group_id : info.group_ids) {
    ZIBGroupInfo group;
    zib::sal::Attrs group_attrs;
    ZIBObjVersionTracker objv;
    const int r = driver->load_group_by_id(dpp, y, group_id, group, group_attrs, objv);
    // A group that is gone adds no policies and the load goes on. Other errors end it, so that the
    // caller does not get a policy set that lacks an existing group's share.
    if (r == -ENOENT) {
      ldpp_dout(dpp, 1) << "WARNING: skipping nonexistent group id " << zib::log_escaped(group_id)
                        << " for user " << zib::log_escaped(user_text) << ": " << cpp_strerror(r)
                        << dendl;
      continue;
    }
    if (r < 0) {
      ldpp_dout(dpp, 1) << "ERROR: failed to load group id " << zib::log_escaped(group_id)
                        << " for user " << zib::log_escaped(user_text) << ": " << cpp_strerror(r)
                        << dendl;
      return r;
    }
    if (auto i = group_attrs.find(kGroupPolicyAttr); i != group_attrs.end()) {
      decode_user_policies(cct, i->second, tenant, policies);
    }
    if (auto i = group_attrs.find(kManagedPolicyAttr); i != group_attrs.end()) {
      decode_managed_policies(cct, i->second, policies);
    }
  }
  return 0;
}

namespace {

// The applier of a store user that was loaded without an authenticated request.
class DummyIdentityApplier : public IdentityApplier {
 public:
  // Copies what it needs from info, so the applier does not depend on the user handle it came
  // from. Either the admin or the system flag makes the user an admin.
  DummyIdentityApplier(zib::sal::Driver* driver, const ZIBUserInfo& info,
                       std::optional<ZIBAccountInfo> account,
                       std::vector<zib::IAM::Policy> policies)
      : driver(driver),
        user_id(info.user_id),
        display_name(info.display_name),
        path(info.path),
        is_admin_(info.admin || info.system),
        type(info.type),
        account(std::move(account)),
        policies(std::move(policies)) {}

  ACLOwner get_aclowner() const override {
    ACLOwner owner;
    if (account) {
      owner.id = account->id;
      owner.display_name = account->name;
    } else {
      owner.id = user_id;
      owner.display_name = display_name;
    }
    return owner;
  }
  uint32_t get_perms_from_aclspec(const DoutPrefixProvider* dpp,
                                  const aclspec_t& aclspec) const override {
    return zib_perms_from_aclspec_default_strategy(user_id.to_str(), aclspec, dpp);
  }
  bool is_admin() const override { return is_admin_; }
  bool is_owner_of(const zib_owner& owner) const override {
    return owns_as_user_or_account(owner, user_id, account);
  }
  // A user outside any account counts as root; inside one, only a user of type TYPE_ROOT does.
  bool is_root() const override { return !account || type == TYPE_ROOT; }
  uint32_t get_perm_mask() const override { return PERM_FULL_CONTROL; }
  void to_str(std::ostream& out) const override {
    out << "ZIBDummyIdentityApplier(auth_id=" << user_id.to_str()
        << ", is_admin=" << (is_admin_ ? 1 : 0) << ")";
  }
  // A user principal can name an account user in two ways. Take account "acct1", tenant "t1", user
  // id "u7" and display name "Ann": a principal under "acct1" is compared with "Ann", one under
  // "t1" with "u7", both together with the path. A match on the account id decides the answer, and
  // the tenant form is not tried after it. Principals of other kinds fall through to false.
  bool is_identity(const Principal& p) const override {
    if (p.is_wildcard()) return true;
    if (p.is_tenant()) return tenant_or_account_equals(account, user_id.tenant, p.get_tenant());
    if (p.is_user()) {
      if (account && p.get_tenant() == account->id) {
        return principal_id_matches(path, display_name, "", p.get_id());
      }
      if (p.get_tenant() == user_id.tenant) {
        return principal_id_matches(path, user_id.id, "", p.get_id());
      }
    }
    return false;
  }
  uint32_t get_identity_type() const override { return type; }
  std::optional<zib::ARN> get_caller_identity() const override { return std::nullopt; }
  std::string get_acct_name() const override { return {}; }
  std::string get_subuser() const override { return {}; }
  const std::string& get_tenant() const override { return user_id.tenant; }
  const std::optional<ZIBAccountInfo>& get_account() const override { return account; }
  void write_ops_log_entry(zib_log_entry& entry) const override {
    if (account) entry.account_id = account->id;
  }

  std::unique_ptr<zib::sal::User> load_acct_info(const DoutPrefixProvider* /*dpp*/) override {
    return driver->get_user(user_id);
  }
  void modify_request_state(const DoutPrefixProvider* /*dpp*/, req_state* s) const override {
    // Appends, so policies already in the request stay; a second call would add these again.
    s->identity_policies.insert(s->identity_policies.end(), policies.begin(), policies.end());
  }

 private:
  // Not owned; it must outlive the applier, since load_acct_info calls it.
  zib::sal::Driver* driver;
  zib_user user_id;
  std::string display_name;
  std::string path;
  bool is_admin_;
  uint32_t type;
  std::optional<ZIBAccountInfo> account;
  std::vector<zib::IAM::Policy> policies;
};

}  // namespace

// The user must already be loaded, as its info and attributes are read here without a load.
ApplierOrError transform_old_authinfo(const DoutPrefixProvider* dpp, optional_yield y,
                                      zib::sal::Driver* driver, zib::sal::User* user,
                                      std::vector<zib::IAM::Policy>* policies_out) {
  const ZIBUserInfo& info = std::as_const(*user).get_info();
  const zib::sal::Attrs& attrs = user->get_attrs();

  std::optional<ZIBAccountInfo> account;
  std::vector<zib::IAM::Policy> policies;
  const int r = load_account_and_policies(dpp, y, driver, info, attrs, account, policies);
  if (r < 0) return r;

  // The copy has to be taken before the vector is moved into the applier below; on failure the
  // caller's vector stays untouched.
  if (policies_out) *policies_out = policies;
  return std::make_unique<DummyIdentityApplier>(driver, info, std::move(account),
                                                std::move(policies));
}

}  // namespace zib::auth
