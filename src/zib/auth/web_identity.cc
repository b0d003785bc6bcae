/*
 * Answers for one federated session towards the rest of the request: ownership, principal and log
 * questions are settled from the stored token facts, the role id and the optional account. Whether
 * an account is present is the main switch, because it decides who the owner is and whether a user
 * record is looked up. load_acct_info does the store work, trying the namespaced user, then the
 * plain id, and finally create_account. modify_request_state copies claims and tags into the
 * request, where policy conditions can test them.
 */
#include "zib/auth/web_identity.h"

#include <iterator>
#include <ostream>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/config_proxy.h"
#include "common/context.h"
#include "log/dout.h"
#include "log/escape.h"
#include "sal/driver.h"
#include "zib/acl/acl.h"
#include "zib/auth/ops_log_entry.h"
#include "zib/ids/url.h"
#include "zib/records/quota.h"
#include "zib/request/req_state.h"

#define dout_subsys vorn_subsys_zib

namespace zib::auth {

namespace {

// Limits on the session's principal tags (role tags are not limited).
constexpr size_t kMaxTagKeyLen = 128;
// Both length limits are compared with std::string::size(), so they count bytes, not characters,
// and a value of exactly 256 bytes passes.
constexpr size_t kMaxTagValueLen = 256;
constexpr size_t kMaxPrincipalTags = 50;

bool starts_with_aws(const std::string& s) { return s.starts_with("aws:"); }

}  // namespace

WebIdentityApplier::WebIdentityApplier(VornContext* cct, zib::sal::Driver* driver, Token token,
                                       std::string role_id, std::string tenant,
                                       std::optional<role_tags_t> role_tags,
                                       std::optional<principal_tags_t> principal_tags,
                                       std::optional<ZIBAccountInfo> account)
    : sub(std::move(token.sub)),
      iss(std::move(token.iss)),
      aud(std::move(token.aud)),
      client_id(std::move(token.client_id)),
      user_name(std::move(token.user_name)),
      cct(cct),
      driver(driver),
      role_id(std::move(role_id)),
      tenant(std::move(tenant)),
      token_claims(std::move(token.claims)),
      role_tags(std::move(role_tags)),
      principal_tags(std::move(principal_tags)),
      account(std::move(account)) {}

WebIdentityApplier::~WebIdentityApplier() = default;

// Tenant "acme" and subject "42" give "acme$oidc$42", so a local user "acme$42" is a different id.
zib_user WebIdentityApplier::federated_user() const { return zib_user(tenant, sub, OIDC_NS); }

std::string WebIdentityApplier::get_idp_url() const { return url_remove_prefix(iss); }

ACLOwner WebIdentityApplier::get_aclowner() const {
  if (account) return ACLOwner{account->id, account->name};
  return ACLOwner{federated_user(), user_name};
}

uint32_t WebIdentityApplier::get_perms_from_aclspec(const DoutPrefixProvider*,
                                                    const aclspec_t&) const {
  return 0;
}

bool WebIdentityApplier::is_admin() const { return false; }

bool WebIdentityApplier::is_owner_of(const zib_owner& owner) const {
  // The visitor is compiled for each alternative of zib_owner, and its two branches exclude each
  // other: a session with an account does not own what its federated user id owns, and one without
  // an account owns nothing that belongs to an account. This mirrors get_aclowner, so the two have
  // to change together.
  return std::visit(
      [this](const auto& o) {
        if constexpr (std::is_same_v<std::decay_t<decltype(o)>, zib_account_id>) {
          return account.has_value() && o == account->id;
        } else {
          return !account.has_value() && o == federated_user();
        }
      },
      owner);
}

bool WebIdentityApplier::is_root() const { return false; }

uint32_t WebIdentityApplier::get_perm_mask() const { return 0; }

void WebIdentityApplier::to_str(std::ostream& out) const {
  out << "zib::auth::WebIdentityApplier(sub =" << sub << ", user_name=" << user_name
      << ", role_id=" << role_id << ", provider_id =" << iss << ")";
}

bool WebIdentityApplier::is_identity(const Principal& p) const {
  return p.is_oidc_provider() && p.get_idp_url() == get_idp_url();
}

uint32_t WebIdentityApplier::get_identity_type() const { return TYPE_WEB; }

std::optional<zib::ARN> WebIdentityApplier::get_caller_identity() const { return std::nullopt; }

std::string WebIdentityApplier::get_acct_name() const { return user_name; }

std::string WebIdentityApplier::get_subuser() const { return {}; }

const std::string& WebIdentityApplier::get_tenant() const { return tenant; }

const std::optional<ZIBAccountInfo>& WebIdentityApplier::get_account() const { return account; }

void WebIdentityApplier::write_ops_log_entry(zib_log_entry& entry) const {
  // Without an account, entry.account_id keeps whatever the caller put there.
  if (account) entry.account_id = account->id;
  entry.role_id = role_id;
}

std::unique_ptr<zib::sal::User> WebIdentityApplier::load_acct_info(const DoutPrefixProvider* dpp) {
  zib_user federated = federated_user();
  auto user = driver->get_user(federated);

  if (account) {
    // Users of an account are named, not looked up or created here.
    user->get_info().display_name = user_name;
    user->get_info().type = TYPE_WEB;
    return user;
  }

  if (user->load_user(dpp, null_yield) >= 0) return user;
  // An older federated user of the same tenant and id, made before federated users had a
  // namespace. Only a web-identity user counts: a token must never take over an ordinary local
  // user whose id equals its subject.
  user->clear_ns();
  // clear_ns changed the handle's id in place, so this second load looks for tenant and subject
  // alone.
  if (user->load_user(dpp, null_yield) >= 0) {
    if (user->get_info().type == TYPE_WEB) return user;
    ldpp_dout(dpp, 5) << "NOTICE: local user " << zib::log_escaped(user->get_id())
                      << " is not a web identity, the federated user stays in the oidc namespace"
                      << dendl;
    // A fresh handle: nothing of the ordinary user may travel with the federated one.
    user = driver->get_user(federated);
  } else {
    // A new user goes into the namespace unless the plain id already owns buckets.
    federated.ns.clear();
    zib::sal::BucketList buckets;
    // One bucket is enough to show that the id is in use, hence the limit of 1. The namespace is
    // already cleared, so the question is about the owner "acme$42", not "acme$oidc$42".
    const int ret = driver->list_buckets(dpp, zib_owner{federated}, federated.tenant, "", "", 1,
                                         false, buckets, null_yield);
    if (ret < 0) {
      ldpp_dout(dpp, 0) << "ERROR: list buckets for the user returned error " << ret << dendl;
      // A plain int is thrown, which a handler for std::exception does not catch. Stopping here
      // also keeps a user from being created before it is known which of the two ids applies.
      throw ret;
    }
    if (buckets.buckets.empty()) {
      ldpp_dout(dpp, 5) << "NOTICE: incoming user has no buckets " << zib::log_escaped(federated)
                        << dendl;
      federated.ns = OIDC_NS;
    } else {
      ldpp_dout(dpp, 5) << "NOTICE: incoming user already has buckets associated "
                        << zib::log_escaped(federated) << ", won't be created in oidc namespace"
                        << dendl;
    }
  }

  ldpp_dout(dpp, 0) << "NOTICE: couldn't map oidc federated user " << zib::log_escaped(federated)
                    << dendl;
  // The handle may hold the plain id or be a fresh one by now. Its record is overwritten here with
  // the stored one, so the returned handle describes the created user.
  create_account(dpp, federated, user_name, user->get_info());
  return user;
}

void WebIdentityApplier::create_account(const DoutPrefixProvider* dpp, const zib_user& uid,
                                        const std::string& display_name,
                                        ZIBUserInfo& user_info) const {
  // The new record is built on a handle of its own, so user_info stays unchanged when the store
  // fails.
  auto user = driver->get_user(uid);
  ZIBUserInfo& new_info = user->get_info();
  new_info.display_name = display_name;
  new_info.type = TYPE_WEB;
  new_info.max_buckets = static_cast<int32_t>(cct->_conf.get_val<int64_t>("zib_user_max_buckets"));
  zib_apply_default_bucket_quota(new_info.bucket_quota, cct->_conf);
  zib_apply_default_user_quota(new_info.user_quota, cct->_conf);

  // The final true asks for an exclusive create: a record that already exists makes the call fail
  // instead of being overwritten.
  const int ret = user->store_user(dpp, null_yield, true);
  if (ret < 0) {
    ldpp_dout(dpp, 0) << "ERROR: failed to store new user info: user=" << zib::log_escaped(*user)
                      << " ret=" << ret << dendl;
    throw ret;
  }
  user_info = user->get_info();
}

void WebIdentityApplier::modify_request_state(const DoutPrefixProvider* dpp, req_state* s) const {
  auto& args = s->info.args;
  args.append("sub", sub);
  // An empty audience is replaced by the client id: aud "" with client_id "app1" gives the
  // argument "aud" the value "app1". When both are empty the argument is still added, with an
  // empty value.
  args.append("aud", aud.empty() && !client_id.empty() ? client_id : aud);
  args.append("provider_id", iss);
  args.append("client_id", client_id);

  const std::string idp_url = get_idp_url();
  for (const auto& [name, value] : token_claims) {
    // The audience claim goes out under two names. If the stripped issuer is "idp", the claim
    // aud=app1 is offered as "idp:app_id" and as "idp:aud"; other claims get one key.
    if (name == "aud") s->iam_environment.emplace(idp_url + ":app_id", value);
    s->iam_environment.emplace(idp_url + ":" + name, value);
  }

  // These tags go before the role tags because the limit below looks at the total size of
  // s->principal_tags; role tags added earlier would use up places.
  if (principal_tags) {
    for (auto it = principal_tags->begin(); it != principal_tags->end(); ++it) {
      const auto& [key, value] = *it;
      if (starts_with_aws(key) || starts_with_aws(value)) {
        ldpp_dout(dpp, 0) << "ERROR: Tag/Value can't start with aws:, hence skipping it" << dendl;
        continue;
      }
      if (key.size() > kMaxTagKeyLen || value.size() > kMaxTagValueLen) {
        ldpp_dout(dpp, 0) << "ERROR: Invalid tag/value size, hence skipping it" << dendl;
        continue;
      }
      const std::string tag_key = "aws:PrincipalTag/" + key;
      s->principal_tags.emplace_back(tag_key, value);
      ldpp_dout(dpp, 10) << "Principal Tag Key: " << zib::log_escaped(tag_key)
                         << " Value: " << zib::log_escaped(value) << dendl;
      const std::string env_key = "aws:RequestTag/" + key;
      s->iam_environment.emplace(env_key, value);
      ldpp_dout(dpp, 10) << "ZIB Env Tag Key: " << zib::log_escaped(env_key)
                         << " Value: " << zib::log_escaped(value) << dendl;
      s->iam_environment.emplace("aws:TagKeys", key);
      ldpp_dout(dpp, 10) << "aws:TagKeys: " << zib::log_escaped(key) << dendl;
      // Tested after the insert, so the 50th tag is kept and the loop ends there; skipped pairs
      // take no place. The set is sorted by key, then value: starting from an empty list, 60
      // acceptable pairs lose the last ten in that order, and exactly 50 end without the message.
      if (s->principal_tags.size() >= kMaxPrincipalTags) {
        if (std::next(it) != principal_tags->end() && dpp) {
          ldpp_dout(dpp, 0)
              << "ERROR: Number of tag/value pairs exceeding 50, hence skipping the rest" << dendl;
        }
        break;
      }
    }
  }

  if (role_tags) {
    for (const auto& [key, value] : *role_tags) {
      const std::string tag_key = "aws:PrincipalTag/" + key;
      s->principal_tags.emplace_back(tag_key, value);
      ldpp_dout(dpp, 10) << "Principal Tag Key: " << zib::log_escaped(tag_key)
                         << " Value: " << zib::log_escaped(value) << dendl;
      // A role tag describes the role as a resource too, hence this prefix instead of the
      // "aws:RequestTag/" used for the session's own tags.
      const std::string env_key = "iam:ResourceTag/" + key;
      s->iam_environment.emplace(env_key, value);
      ldpp_dout(dpp, 10) << "ZIB Env Tag Key: " << zib::log_escaped(env_key)
                         << " Value: " << zib::log_escaped(value) << dendl;
    }
  }
}

}  // namespace zib::auth
