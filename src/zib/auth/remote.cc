/*
 * Maps an externally authenticated identity to a local user and answers identity questions about
 * the result. Two ids are in play: info.acct_user, as the remote service gave it, serves ACL,
 * ownership and principal matching, while owner_acct_user, the local user found or created, serves
 * the ACL owner, tenant and caller ARN. load_acct_info sets the second, so it has to run before
 * those are asked for. It reads the implicit-tenants mode, tries the twin and the plain id as the
 * mode allows, and falls back to create_account. Store failures leave it as a thrown int.
 */
#include "zib/auth/remote.h"

#include <ostream>
#include <string_view>
#include <utility>
#include <variant>

#include "common/config_proxy.h"
#include "common/context.h"
#include "log/dout.h"
#include "log/escape.h"
#include "sal/driver.h"
#include "zib/acl/acl.h"
#include "zib/auth/loading.h"
#include "zib/auth/local.h"
#include "zib/auth/ops_log_entry.h"
#include "zib/ids/arn.h"
#include "zib/ids/text.h"
#include "zib/records/quota.h"
#include "zib/request/req_state.h"

#define dout_subsys vorn_subsys_zib

namespace zib::auth {

namespace {

// Shared by the read, the tracked keys and the change test; if these differed, a changed setting
// would not reach the saved mode.
constexpr char kImplicitTenantsKey[] = "zib_keystone_implicit_tenants";

struct ModeName {
  std::string_view name;
  int32_t mode;
};

// Tried in this order, case ignored.
constexpr ModeName kModeNames[] = {
    {"both", ImplicitTenants::IMPLICIT_TENANTS_SWIFT | ImplicitTenants::IMPLICIT_TENANTS_S3},
    {"true", ImplicitTenants::IMPLICIT_TENANTS_SWIFT | ImplicitTenants::IMPLICIT_TENANTS_S3},
    {"1", ImplicitTenants::IMPLICIT_TENANTS_SWIFT | ImplicitTenants::IMPLICIT_TENANTS_S3},
    {"0", 0},
    {"none", 0},
    {"false", 0},
    {"s3", ImplicitTenants::IMPLICIT_TENANTS_S3},
    {"swift", ImplicitTenants::IMPLICIT_TENANTS_SWIFT},
};

// The user whose tenant and id are both the id of `u`.
zib_user twin_of(const zib_user& u) { return zib_user(u.id, u.id); }

std::string ascii_lower(std::string s) {
  for (char& c : s) c = zib_ascii_lower(c);
  return s;
}

}  // namespace

// The mode starts as IMPLICIT_TENANTS_BAD and is replaced only by a match: "S3" gives 2, "both"
// gives 1 | 2 = 3. The relaxed store is enough because the word stands alone and no other data is
// published through it.
void ImplicitTenants::recompute_value(const vorn::common::ConfigProxy& conf) {
  const auto text = conf.get_val<std::string>(kImplicitTenantsKey);
  int32_t v = IMPLICIT_TENANTS_BAD;
  for (const auto& m : kModeNames) {
    if (zib_iequals(text, m.name)) {
      v = m.mode;
      break;
    }
  }
  saved.store(v, std::memory_order_relaxed);
}

std::vector<std::string> ImplicitTenants::get_tracked_keys() const noexcept {
  return {kImplicitTenantsKey};
}

void ImplicitTenants::handle_conf_change(const vorn::common::ConfigProxy& conf,
                                         const std::set<std::string>& changed) {
  if (changed.count(kImplicitTenantsKey)) recompute_value(conf);
}

// The implicit-tenants context is kept by reference and read in load_acct_info, so the mode in
// force then counts, not the one at construction.
RemoteApplier::RemoteApplier(VornContext* cct, zib::sal::Driver* driver,
                             acl_strategy_t acl_strategy, AuthInfo info,
                             const ImplicitTenants& implicit_tenant_context,
                             ImplicitTenants::implicit_tenant_flag_bits implicit_tenant_bit)
    : cct(cct),
      driver(driver),
      acl_strategy(std::move(acl_strategy)),
      info(std::move(info)),
      implicit_tenant_context(implicit_tenant_context),
      implicit_tenant_bit(implicit_tenant_bit) {}

RemoteApplier::~RemoteApplier() = default;

ACLOwner RemoteApplier::get_aclowner() const {
  if (account) return ACLOwner{account->id, account->name};
  return ACLOwner{owner_acct_user, info.acct_name};
}

// Remote id ann collects the grants made to ann and to ann$ann, so an ACL written for either form
// of the user applies. An id with a tenant is looked up only as it stands.
uint32_t RemoteApplier::get_perms_from_aclspec(const DoutPrefixProvider* dpp,
                                               const aclspec_t& aclspec) const {
  uint32_t perm = zib_perms_from_aclspec_default_strategy(info.acct_user.to_str(), aclspec, dpp);
  if (info.acct_user.tenant.empty()) {
    perm |= zib_perms_from_aclspec_default_strategy(twin_of(info.acct_user).to_str(), aclspec, dpp);
  }
  if (acl_strategy) perm |= acl_strategy(aclspec);
  ldpp_dout(dpp, 20) << "from ACL got perm=" << perm << dendl;
  return perm;
}

bool RemoteApplier::is_admin() const { return info.is_admin; }

// Compares with the remote id, not the mapped local user: ann owns what belongs to ann or ann$ann,
// while t$ann owns only what belongs to t$ann.
bool RemoteApplier::is_owner_of(const zib_owner& owner) const {
  return std::visit(
      [this](const auto& o) {
        if constexpr (std::is_same_v<std::decay_t<decltype(o)>, zib_account_id>) {
          return false;
        } else {
          if (info.acct_user.tenant.empty() && o == twin_of(info.acct_user)) return true;
          return o == info.acct_user;
        }
      },
      owner);
}

bool RemoteApplier::is_root() const { return get_perm_mask() == PERM_FULL_CONTROL; }

uint32_t RemoteApplier::get_perm_mask() const { return info.perm_mask; }

void RemoteApplier::to_str(std::ostream& out) const {
  out << "zib::auth::RemoteApplier(acct_user=" << owner_acct_user
      << ", acct_name=" << info.acct_name << ", perm_mask=" << info.perm_mask
      << ", is_admin=" << (info.is_admin ? 1 : 0) << ")";
}

bool RemoteApplier::is_identity(const Principal& p) const {
  // Without a tenant the id stands in for it, so remote user ann matches the principal of user ann
  // in tenant ann, the same naming its twin has.
  const std::string& tenant =
      info.acct_user.tenant.empty() ? info.acct_user.id : info.acct_user.tenant;
  switch (p.kind) {
    case Principal::Kind::wildcard:
      return true;
    case Principal::Kind::tenant:
      return p.get_tenant() == tenant;
    case Principal::Kind::user:
      return p.get_id() == info.acct_user.id && p.get_tenant() == tenant;
    default:
      return false;
  }
}

uint32_t RemoteApplier::get_identity_type() const { return info.acct_type; }

std::optional<zib::ARN> RemoteApplier::get_caller_identity() const {
  return zib::ARN(zib::Partition::aws, zib::Service::iam, "", owner_acct_user.tenant,
                  "user/" + owner_acct_user.id);
}

std::string RemoteApplier::get_acct_name() const { return info.acct_name; }

std::string RemoteApplier::get_subuser() const { return {}; }

const std::string& RemoteApplier::get_tenant() const { return owner_acct_user.tenant; }

const std::optional<ZIBAccountInfo>& RemoteApplier::get_account() const { return account; }

void RemoteApplier::write_ops_log_entry(zib_log_entry& entry) const {
  entry.access_key_id = info.access_key_id;
  entry.subuser = info.subuser;
  if (account) entry.account_id = account->id;
  entry.identity = info.ops_log_identity;
  if (info.keystone_scope) entry.keystone_scope = *info.keystone_scope;
}

std::unique_ptr<zib::sal::User> RemoteApplier::load_acct_info(const DoutPrefixProvider* dpp) {
  // Read once, so that both flags below come from the same mode even if the configuration changes
  // meanwhile.
  auto mode = implicit_tenant_context.get_value();
  if (mode.get() == ImplicitTenants::IMPLICIT_TENANTS_BAD) {
    // An unrecognised setting means no implicit tenants.
    ldpp_dout(dpp, 0) << "WARNING: unrecognised " << kImplicitTenantsKey
                      << " setting; implicit tenants are off" << dendl;
    // This has to precede the flags: -1 & 2 is 2, so the unrecognised mode would otherwise count
    // as implicit for either protocol.
    mode = ImplicitTenants::ImplicitTenantValue(0);
  }
  const bool implicit = mode.implicit_tenants_for_(implicit_tenant_bit);
  const bool split = mode.is_split_mode();

  // A found user brings its account and policies. Without them the request cannot be judged,
  // so a load failure (logged by the loader) refuses it; nothing is kept of a failed load.
  auto found = [&](std::unique_ptr<zib::sal::User>& user, const zib_user& id) {
    std::optional<ZIBAccountInfo> loaded_account;
    std::vector<zib::IAM::Policy> loaded_policies;
    const int r = load_account_and_policies(dpp, null_yield, driver, user->get_info(),
                                            user->get_attrs(), loaded_account, loaded_policies);
    if (r < 0) throw r;
    account = std::move(loaded_account);
    policies = std::move(loaded_policies);
    owner_acct_user = id;
  };

  // The twin goes first and wins when both users exist. For a tenant-less id, modes 0 and 3 try
  // the twin, then the plain id. Mode 2 (S3 only) makes an S3 request try the twin alone and a
  // Swift request the plain id alone, which keeps the two protocols' users apart.
  if (!(split && !implicit) && info.acct_user.tenant.empty()) {
    const zib_user twin = twin_of(info.acct_user);
    auto user = driver->get_user(twin);
    if (user->load_user(dpp, null_yield) >= 0) {
      found(user, twin);
      return user;
    }
  }

  // In split mode the request's own protocol maps a tenant-less id to its twin alone; an id
  // with a tenant is always looked for, or it could sign in only once.
  auto user = driver->get_user(info.acct_user);
  if (!(split && implicit && info.acct_user.tenant.empty())) {
    if (user->load_user(dpp, null_yield) >= 0) {
      found(user, info.acct_user);
      return user;
    }
  }

  ldpp_dout(dpp, 0) << "NOTICE: couldn't map swift user " << zib::log_escaped(info.acct_user)
                    << dendl;
  // The handle was made for the remote id; create_account overwrites its record with the new
  // user's, so the caller gets the created user's data. Account and policies stay empty on this
  // path.
  create_account(dpp, info.acct_user, implicit, user->get_info());
  return user;
}

void RemoteApplier::create_account(const DoutPrefixProvider* dpp, const zib_user& acct_user,
                                   bool implicit_tenant, ZIBUserInfo& user_info) {
  // The final id is settled before the handle is made, because the user is stored under it: ann
  // becomes ann$ann when implicit, t$ann stays as it is.
  owner_acct_user = acct_user;
  if (owner_acct_user.tenant.empty() && implicit_tenant) {
    owner_acct_user.tenant = owner_acct_user.id;
  }

  auto user = driver->get_user(owner_acct_user);
  ZIBUserInfo& new_info = user->get_info();
  new_info.display_name = info.acct_name;
  if (info.acct_type) new_info.type = info.acct_type;
  new_info.max_buckets = static_cast<int32_t>(cct->_conf.get_val<int64_t>("zib_user_max_buckets"));
  zib_apply_default_bucket_quota(new_info.bucket_quota, cct->_conf);
  zib_apply_default_user_quota(new_info.user_quota, cct->_conf);
  user_info = new_info;

  // The last argument asks for an exclusive create, so a user that already exists is not
  // overwritten with these defaults but reported as an error.
  const int ret = user->store_user(dpp, null_yield, true);
  if (ret < 0) {
    ldpp_dout(dpp, 0) << "ERROR: failed to store new user info: user=" << zib::log_escaped(*user)
                      << " ret=" << ret << dendl;
    throw ret;
  }
}

void RemoteApplier::modify_request_state(const DoutPrefixProvider*, req_state* s) const {
  // The remote id gives the same value whether the plain user or its twin was found, since the two
  // differ only in tenant.
  s->iam_environment.emplace("aws:userid", info.acct_user.id);
  s->identity_policies.insert(s->identity_policies.end(), policies.begin(), policies.end());
  for (const auto& role : info.keystone_roles) {
    s->iam_environment.emplace("keystone:role", ascii_lower(role));
  }
  if (!info.keystone_user_id.empty()) {
    s->iam_environment.emplace("keystone:userid", info.keystone_user_id);
  }
}

}  // namespace zib::auth
