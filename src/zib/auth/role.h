// The identity applier of a requester acting under an assumed role: the role's policies
// become the request's identity policies, the session policy its session policy, and the
// session's facts its condition keys. Engines outside this core build it from a session token.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zib/auth/strategy.h"
#include "zib/ids/user.h"
#include "zib/records/account_info.h"

namespace zib::sal {
class Driver;
}

namespace zib::auth {

// An assumed-role session. Its members are set at construction and never change. Belongs to
// one request; not shared between threads.
class RoleApplier : public IdentityApplier {
 public:
  struct Role {
    std::string id;
    std::string name;
    std::string path;  // begins and ends with "/"
    std::string tenant;
    std::optional<ZIBAccountInfo> account;      // for roles of an account
    std::vector<std::string> role_policies;     // inline policy texts
    std::vector<std::string> managed_policies;  // ARNs of attached managed policies
  };

  struct TokenAttrs {
    zib_user user_id;          // the user the session was issued to
    std::string token_policy;  // session policy text; may be empty
    std::string role_session_name;
    std::vector<std::string> token_claims;
    std::string token_issued_at;
    // Session tags, keyed by the condition keys they set ("aws:PrincipalTag/<name>").
    std::vector<std::pair<std::string, std::string>> principal_tags;
  };

  // `driver` is not owned and must outlive the applier.
  RoleApplier(zib::sal::Driver* driver, Role role, TokenAttrs token_attrs);
  ~RoleApplier() override;

  // The account (id and name) for a role of an account, else the token's user and the role
  // name.
  ACLOwner get_aclowner() const override;
  // 0: no ACL grantee entry counts for a role session.
  uint32_t get_perms_from_aclspec(const DoutPrefixProvider* dpp,
                                  const aclspec_t& aclspec) const override;
  bool is_admin() const override;
  // The role's account id for a role of an account, else the token's user. Throws
  // std::bad_variant_access for an owner holding nothing.
  bool is_owner_of(const zib_owner& owner) const override;
  bool is_root() const override;
  // 0.
  uint32_t get_perm_mask() const override;
  // "zib::auth::RoleApplier(role name =<name>, role policy =<text>..., managed policy =<ARN
  // after its first "/">..., token policy =<text>)".
  void to_str(std::ostream& out) const override;
  // Role principals of the role's tenant or account and path and name; tenant principals of
  // that tenant or account; the wildcard; assumed-role principals of exactly
  // "<role>/<session>"; any other principal naming the token's user.
  bool is_identity(const Principal& p) const override;
  // TYPE_ROLE.
  uint32_t get_identity_type() const override;
  // "arn:aws:sts::<account or tenant>:assumed-role<path><role>/<session>".
  std::optional<zib::ARN> get_caller_identity() const override;
  // Always empty.
  std::string get_acct_name() const override;
  std::string get_subuser() const override;
  // The role's tenant and account.
  const std::string& get_tenant() const override;
  const std::optional<ZIBAccountInfo>& get_account() const override;
  // The role id, and the account id for a role of an account.
  void write_ops_log_entry(zib_log_entry& entry) const override;

  // An unloaded store handle for the token's user.
  std::unique_ptr<zib::sal::User> load_acct_info(const DoutPrefixProvider* dpp) override;
  // Parses the role's inline and managed policies into the identity policies and the token
  // policy into the session policies, then adds "aws:userid", "aws:TokenIssueTime", the
  // principal tags with their "aws:TagKeys" and the authentication claims. A policy that does
  // not parse is logged at level 20 and refuses the request: throws -EACCES (a bare int)
  // before anything is added.
  void modify_request_state(const DoutPrefixProvider* dpp, req_state* s) const override;

 private:
  zib::sal::Driver* driver;
  Role role;
  TokenAttrs token_attrs;
};

}  // namespace zib::auth
