// The identity applier of a requester federated through an OpenID Connect identity provider:
// the token's subject becomes a local user in the namespace "oidc" of its tenant (created on
// first use), and the token's facts and the session's tags become query arguments and
// condition keys. Engines outside this core build it from a verified token.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "zib/auth/strategy.h"
#include "zib/ids/user.h"
#include "zib/records/account_info.h"
#include "zib/records/user_info.h"

class VornContext;

namespace zib::sal {
class Driver;
}

namespace zib::auth {

// A web-identity session. Its members are set at construction and never change. Belongs to
// one request; not shared between threads.
class WebIdentityApplier : public IdentityApplier {
 public:
  using token_claims_t = std::unordered_multimap<std::string, std::string>;
  using role_tags_t = std::multimap<std::string, std::string>;
  using principal_tags_t = std::set<std::pair<std::string, std::string>>;

  // What the verified token says.
  struct Token {
    std::string sub;  // subject
    std::string iss;  // issuer (provider id)
    std::string aud;  // audience
    std::string client_id;
    std::string user_name;  // display name of the federated user
    token_claims_t claims;
  };

  // Namespace of the local users of federated subjects.
  static constexpr const char* OIDC_NS = "oidc";

  // `driver` is not owned and must outlive the applier; `cct` gives the configuration.
  WebIdentityApplier(VornContext* cct, zib::sal::Driver* driver, Token token, std::string role_id,
                     std::string tenant, std::optional<role_tags_t> role_tags,
                     std::optional<principal_tags_t> principal_tags,
                     std::optional<ZIBAccountInfo> account = std::nullopt);
  ~WebIdentityApplier() override;

  // The account (id and name) for a user of an account, else the federated user
  // ("<tenant>$oidc$<sub>") and the user name.
  ACLOwner get_aclowner() const override;
  // 0.
  uint32_t get_perms_from_aclspec(const DoutPrefixProvider* dpp,
                                  const aclspec_t& aclspec) const override;
  bool is_admin() const override;
  // The account id for a user of an account, else the federated user. Throws
  // std::bad_variant_access for an owner holding nothing.
  bool is_owner_of(const zib_owner& owner) const override;
  bool is_root() const override;
  // 0.
  uint32_t get_perm_mask() const override;
  // "zib::auth::WebIdentityApplier(sub =<sub>, user_name=<name>, role_id=<id>,
  // provider_id =<iss>)".
  void to_str(std::ostream& out) const override;
  // Only an OIDC-provider principal whose URL equals get_idp_url().
  bool is_identity(const Principal& p) const override;
  // TYPE_WEB.
  uint32_t get_identity_type() const override;
  // None.
  std::optional<zib::ARN> get_caller_identity() const override;
  // The user name.
  std::string get_acct_name() const override;
  // Always empty.
  std::string get_subuser() const override;
  const std::string& get_tenant() const override;
  const std::optional<ZIBAccountInfo>& get_account() const override;
  // The role id, and the account id for a user of an account.
  void write_ops_log_entry(zib_log_entry& entry) const override;

  // The local user of the subject: for a user of an account a handle named for it (not
  // loaded); otherwise the federated user, or an older web-identity user (TYPE_WEB) of the same
  // tenant and id without namespace, or a new user. The new user goes into the namespace
  // "oidc", unless no local user holds the plain id and that id owns buckets. Throws the
  // store's error number (a bare int) when the buckets cannot be listed or a new user cannot
  // be stored.
  std::unique_ptr<zib::sal::User> load_acct_info(const DoutPrefixProvider* dpp) override;
  // Adds the query arguments "sub", "aud", "provider_id" and "client_id", one condition key
  // per claim, and the session's principal tags (checked, at most 50) and role tags.
  void modify_request_state(const DoutPrefixProvider* dpp, req_state* s) const override;

  // The issuer without its scheme prefix (or, without one, its "www." prefix).
  std::string get_idp_url() const;

  // Creates the local user `uid` with display name `display_name`, type TYPE_WEB, the
  // configured bucket limit and default quotas, and copies its record into `user_info`.
  // Throws the store's error number (a bare int) when it cannot be stored exclusively.
  void create_account(const DoutPrefixProvider* dpp, const zib_user& uid,
                      const std::string& display_name, ZIBUserInfo& user_info) const;

 private:
  // The federated user: tenant, namespace "oidc", id `sub`.
  zib_user federated_user() const;

  std::string sub;
  std::string iss;
  std::string aud;
  std::string client_id;
  std::string user_name;
  VornContext* cct;
  zib::sal::Driver* driver;
  std::string role_id;
  std::string tenant;
  token_claims_t token_claims;
  std::optional<role_tags_t> role_tags;
  std::optional<principal_tags_t> principal_tags;
  std::optional<ZIBAccountInfo> account;
};

}  // namespace zib::auth
