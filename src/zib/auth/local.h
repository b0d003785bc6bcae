// The identity applier of a user of the gateway's own user database (or one of its subusers,
// or the anonymous user), and the two helpers every applier shares: reading a grantee's bits
// from an ACL user map and matching tenant principals. Built by the gateway's engines,
// directly or through a LocalApplierFactory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zib/auth/strategy.h"
#include "zib/policy/policy.h"
#include "zib/records/account_info.h"
#include "zib/records/user_info.h"

namespace zib::auth {

// A local user answering every identity question from a copy of its record. Belongs to one
// request; not shared between threads.
class LocalApplier : public IdentityApplier {
 public:
  // Empty markers for "signed by the user itself" and "no access key"; they live from
  // start-up to exit (defined with the other applier markers in zib/auth/loading.cc).
  static const std::string NO_SUBUSER;
  static const std::string NO_ACCESS_KEY;

  // Copies the handle's record, then takes the handle. Without `perm_mask` the mask follows
  // the subuser (see get_perm_mask). `cct` is not kept.
  LocalApplier(VornContext* cct, std::unique_ptr<zib::sal::User> user,
               std::optional<ZIBAccountInfo> account, std::vector<zib::IAM::Policy> policies,
               std::string subuser, const std::optional<uint32_t>& perm_mask,
               std::string access_key_id);
  ~LocalApplier() override;

  // The account (id and name) when there is one, else the user (id and display name).
  ACLOwner get_aclowner() const override;
  // The user's grants, or'ed with the account's when there is one.
  uint32_t get_perms_from_aclspec(const DoutPrefixProvider* dpp,
                                  const aclspec_t& aclspec) const override;
  // The record's admin or system flag.
  bool is_admin() const override;
  // An account owner matches the account's id; a user owner must equal the record's user
  // id. Throws std::bad_variant_access for an owner holding nothing.
  bool is_owner_of(const zib_owner& owner) const override;
  // With an account: the root user (TYPE_ROOT); without: full control.
  bool is_root() const override;
  // The mask given at construction; without one, full control (15) for the user itself and
  // the listed subuser's mask (0 for an unlisted one) for a subuser.
  uint32_t get_perm_mask() const override;
  // "zib::auth::LocalApplier(acct_user=<user>, acct_name=<display name>, subuser=<subuser>,
  // perm_mask=<mask>, is_admin=<admin flag>)".
  void to_str(std::ostream& out) const override;
  // Wildcard; tenant principals by tenant_or_account_equals; user principals named by the
  // display name under the account id, or by the user id under the user's tenant, behind the
  // record's path and optionally followed by ":*" or ":<subuser>". Other kinds never match.
  bool is_identity(const Principal& p) const override;
  uint32_t get_identity_type() const override;
  // "arn:aws:iam::<account>:root" for the root user, otherwise
  // "arn:aws:iam::<account>:user<path><name>"; see the .cc for the account and name chosen.
  std::optional<zib::ARN> get_caller_identity() const override;
  // Always empty.
  std::string get_acct_name() const override;
  std::string get_subuser() const override;
  const std::string& get_tenant() const override;
  const std::optional<ZIBAccountInfo>& get_account() const override;
  // Access key id and subuser; the account id when there is an account.
  void write_ops_log_entry(zib_log_entry& entry) const override;

  // Hands the user's store handle over; a second call yields none.
  std::unique_ptr<zib::sal::User> load_acct_info(const DoutPrefixProvider* dpp) override;
  // Adds "aws:userid" (the account id for the root user, else the user id) to the condition
  // environment and appends the identity policies.
  void modify_request_state(const DoutPrefixProvider* dpp, req_state* s) const override;

 private:
  ZIBUserInfo user_info;
  std::unique_ptr<zib::sal::User> user;
  std::optional<ZIBAccountInfo> account;
  std::vector<zib::IAM::Policy> policies;
  std::string subuser;
  uint32_t perm_mask;  // PERM_INVALID when none was given
  std::string access_key_id;
};

// True when `account` is present and its id equals `principal_tenant`, otherwise when the
// principal's tenant equals the identity's `tenant`.
bool tenant_or_account_equals(const std::optional<ZIBAccountInfo>& account, std::string_view tenant,
                              std::string_view principal_tenant);

// Ownership of a local user: an account owner is the user's account (when it has one), a user
// owner is the user itself.
bool owns_as_user_or_account(const zib_owner& owner, const zib_user& user,
                             const std::optional<ZIBAccountInfo>& account);

}  // namespace zib::auth

// The bits the ACL user map grants to exactly `uid`, 0 when it names no such grantee.
// Logs its search at level 5 when `dpp` is given.
uint32_t zib_perms_from_aclspec_default_strategy(const std::string& uid,
                                                 const zib::auth::Identity::aclspec_t& aclspec,
                                                 const DoutPrefixProvider* dpp);
