/*
 * Answers identity, ownership and permission questions about a gateway user from a copy of its
 * record taken at construction. A loaded account widens several answers: it becomes the ACL owner,
 * adds its own ACL grants and lets principals name the user under the account id. The mask
 * questions go through get_perm_mask, which ranks an explicit mask before the subuser's.
 * load_acct_info gives the store handle away but leaves the record copy, so the other methods,
 * modify_request_state among them, still work afterwards.
 */
#include "zib/auth/local.h"

#include <ostream>
#include <utility>
#include <variant>

#include "log/dout.h"
#include "log/escape.h"
#include "sal/driver.h"
#include "zib/acl/acl.h"
#include "zib/auth/ops_log_entry.h"
#include "zib/request/req_state.h"

#define dout_subsys vorn_subsys_zib

// An exact lookup, so `uid` must be spelled as the map spells its grantees. A missing grantee
// gives 0, which leaves a bitwise or unchanged, so callers can combine several lookups without
// testing each.
uint32_t zib_perms_from_aclspec_default_strategy(const std::string& uid,
                                                 const zib::auth::Identity::aclspec_t& aclspec,
                                                 const DoutPrefixProvider* dpp) {
  ldpp_dout(dpp, 5) << "Searching permissions for uid=" << zib::log_escaped(uid) << dendl;
  const auto iter = aclspec.find(uid);
  if (iter != aclspec.end()) {
    ldpp_dout(dpp, 5) << "Found permission: " << iter->second << dendl;
    return static_cast<uint32_t>(iter->second);
  }
  ldpp_dout(dpp, 5) << "Permissions for user not found" << dendl;
  return 0;
}

namespace zib::auth {

bool owns_as_user_or_account(const zib_owner& owner, const zib_user& user,
                             const std::optional<ZIBAccountInfo>& account) {
  if (const auto* id = std::get_if<zib_account_id>(&owner)) {
    return account.has_value() && *id == account->id;
  }
  return std::get<zib_user>(owner) == user;
}

// A failed account match is not final: a user of account A1 with tenant t matches the principal
// tenants A1 and t alike.
bool tenant_or_account_equals(const std::optional<ZIBAccountInfo>& account, std::string_view tenant,
                              std::string_view principal_tenant) {
  if (account && account->id == principal_tenant) return true;
  return principal_tenant == tenant;
}

// Members are initialised in declaration order, user_info before user, so the record is copied
// while the parameter still holds the handle. Declared the other way round, the copy would
// dereference a null pointer. `user` must not be null.
LocalApplier::LocalApplier(VornContext* /*cct*/, std::unique_ptr<zib::sal::User> user,
                           std::optional<ZIBAccountInfo> account,
                           std::vector<zib::IAM::Policy> policies, std::string subuser,
                           const std::optional<uint32_t>& perm_mask, std::string access_key_id)
    : user_info(std::as_const(*user).get_info()),
      user(std::move(user)),
      account(std::move(account)),
      policies(std::move(policies)),
      subuser(std::move(subuser)),
      perm_mask(perm_mask.value_or(PERM_INVALID)),
      access_key_id(std::move(access_key_id)) {}

LocalApplier::~LocalApplier() = default;

ACLOwner LocalApplier::get_aclowner() const {
  ACLOwner owner;
  if (account) {
    owner.id = account->id;
    owner.display_name = account->name;
  } else {
    owner.id = user_info.user_id;
    owner.display_name = user_info.display_name;
  }
  return owner;
}

// A grant of 1 to the user and of 2 to its account gives 3. The identity's own mask is not applied
// here.
uint32_t LocalApplier::get_perms_from_aclspec(const DoutPrefixProvider* dpp,
                                              const aclspec_t& aclspec) const {
  uint32_t mask = zib_perms_from_aclspec_default_strategy(user_info.user_id.to_str(), aclspec, dpp);
  if (account) mask |= zib_perms_from_aclspec_default_strategy(account->id, aclspec, dpp);
  return mask;
}

bool LocalApplier::is_admin() const { return user_info.admin || user_info.system; }

bool LocalApplier::is_owner_of(const zib_owner& owner) const {
  return owns_as_user_or_account(owner, user_info.user_id, account);
}

bool LocalApplier::is_root() const {
  // Inside an account the type alone decides, so a full mask does not make an ordinary user root.
  // Outside one, a subuser whose mask is short of full control is not root.
  if (account) return get_identity_type() == TYPE_ROOT;
  return get_perm_mask() == PERM_FULL_CONTROL;
}

uint32_t LocalApplier::get_perm_mask() const {
  // Tested first because an explicit mask also overrides the one listed for the subuser.
  if (perm_mask != PERM_INVALID) return perm_mask;
  if (subuser.empty() || subuser == NO_SUBUSER) return PERM_FULL_CONTROL;
  const auto iter = user_info.subusers.find(subuser);
  return iter == user_info.subusers.end() ? 0 : iter->second.perm_mask;
}

void LocalApplier::to_str(std::ostream& out) const {
  out << "zib::auth::LocalApplier(acct_user=" << user_info.user_id.to_str()
      << ", acct_name=" << user_info.display_name << ", subuser=" << subuser
      << ", perm_mask=" << get_perm_mask() << ", is_admin=" << (user_info.admin ? 1 : 0) << ")";
}

bool LocalApplier::is_identity(const Principal& p) const {
  if (p.is_wildcard()) return true;
  if (p.is_tenant()) {
    return tenant_or_account_equals(account, user_info.user_id.tenant, p.get_tenant());
  }
  if (p.is_user()) {
    std::string_view name;
    // The account id is tested before the tenant, so if both equal the principal's tenant, the
    // display name counts. With account A1, tenant t, id u1 and display name Ann, a principal
    // under A1 is compared with Ann and one under t with u1.
    if (account && p.get_tenant() == account->id) {
      // users of an account are named by their display name
      name = user_info.display_name;
    } else if (p.get_tenant() == user_info.user_id.tenant) {
      name = user_info.user_id.id;
    } else {
      return false;
    }
    return principal_id_matches(user_info.path, name, subuser, p.get_id());
  }
  return false;
}

uint32_t LocalApplier::get_identity_type() const { return user_info.type; }

std::optional<zib::ARN> LocalApplier::get_caller_identity() const {
  // The record's account_id, not the loaded account, chooses both parts: account id with display
  // name, or tenant with user id. User u1 of tenant t with no account and an empty path becomes
  // arn:aws:iam::t:user/u1.
  const std::string& account_part =
      user_info.account_id.empty() ? user_info.user_id.tenant : user_info.account_id;
  if (user_info.type == TYPE_ROOT) {
    return zib::ARN(zib::Partition::aws, zib::Service::iam, "", account_part, "root");
  }
  const std::string& name =
      user_info.account_id.empty() ? user_info.user_id.id : user_info.display_name;
  const std::string path = user_info.path.empty() ? "/" : user_info.path;
  return zib::ARN(path + name, "user", account_part, true);
}

std::string LocalApplier::get_acct_name() const { return {}; }

std::string LocalApplier::get_subuser() const { return subuser; }

const std::string& LocalApplier::get_tenant() const { return user_info.user_id.tenant; }

const std::optional<ZIBAccountInfo>& LocalApplier::get_account() const { return account; }

void LocalApplier::write_ops_log_entry(zib_log_entry& entry) const {
  entry.access_key_id = access_key_id;
  entry.subuser = subuser;
  if (account) entry.account_id = account->id;
}

std::unique_ptr<zib::sal::User> LocalApplier::load_acct_info(const DoutPrefixProvider* /*dpp*/) {
  return std::move(user);
}

void LocalApplier::modify_request_state(const DoutPrefixProvider* /*dpp*/, req_state* s) const {
  s->iam_environment.emplace("aws:userid",
                             user_info.type == TYPE_ROOT
                                 ? static_cast<const std::string&>(user_info.account_id)
                                 : user_info.user_id.id);
  s->identity_policies.insert(s->identity_policies.end(), policies.begin(), policies.end());
}

}  // namespace zib::auth
