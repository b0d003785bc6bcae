// Identities: how policy evaluation, ACL evaluation and the gateway's permission checks see the
// party behind a request (zib::auth::Identity), and the identity made from a bare policy
// principal (zib::auth::PrincipalIdentity) that the policy checker tests a policy against.
#pragma once

#include <boost/container/flat_set.hpp>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zib/ids/arn.h"
#include "zib/ids/owner.h"
#include "zib/policy/principal.h"

struct ACLOwner;        // zib/ids/acl_owner.h
struct ZIBAccountInfo;  // zib/records/account_info.h
struct zib_log_entry;   // the gateway's ops-log record
class DoutPrefixProvider;

namespace zib::auth {

// What kind of party an identity is; the values are shared with the user record. Policy
// evaluation treats TYPE_ROLE as a role and every other value alike.
enum IdentityType : uint32_t {
  TYPE_NONE = 0,
  TYPE_ZIB = 1,  // the gateway's own user
  TYPE_KEYSTONE = 2,
  TYPE_LDAP = 3,
  TYPE_ROLE = 4,
  TYPE_WEB = 5,  // web identity
  TYPE_ROOT = 6,
};

// The party that asks for something. Implementations keep the operations in this order and
// add their own after the last one. All operations are const; whether an implementation may
// be shared between threads is its own to say.
class Identity {
 public:
  // Per-user ACL permission bits, keyed by owner text or e-mail address.
  using aclspec_t = std::map<std::string, int32_t>;

  virtual ~Identity() = default;

  virtual ACLOwner get_aclowner() const = 0;
  virtual uint32_t get_perms_from_aclspec(const DoutPrefixProvider* dpp,
                                          const aclspec_t& aclspec) const = 0;
  virtual bool is_admin() const = 0;
  virtual bool is_owner_of(const zib_owner& owner) const = 0;
  virtual bool is_root() const = 0;
  // is_root() and is_owner_of(owner); is_owner_of is not asked when is_root() is false.
  virtual bool is_root_of(const zib_owner& owner) const;
  virtual uint32_t get_perm_mask() const = 0;
  // Whether the identity owns what the anonymous user (id "anonymous") owns.
  virtual bool is_anonymous() const;
  // Writes the identity's text.
  virtual void to_str(std::ostream& out) const = 0;
  // Whether `principal` names this identity.
  virtual bool is_identity(const Principal& principal) const = 0;
  virtual uint32_t get_identity_type() const = 0;
  virtual std::optional<zib::ARN> get_caller_identity() const = 0;
  virtual std::string get_acct_name() const = 0;
  virtual std::string get_subuser() const = 0;
  virtual const std::string& get_tenant() const = 0;
  // Empty when the identity belongs to no account. Reading it needs zib/records/account_info.h.
  virtual const std::optional<ZIBAccountInfo>& get_account() const = 0;
  // Writes the identity's fields into an ops-log record; the default writes nothing.
  virtual void write_ops_log_entry(zib_log_entry& entry) const;

  // Whether is_identity holds for any of a statement's principals, tried in set order and
  // stopping at the first match; false for an empty set.
  bool matches_any_principal(const boost::container::flat_set<Principal>& principals) const;
};

// The principal-id test shared by the identities' is_identity. `path` is empty or begins
// with "/" (which is not compared); `id` must begin with the rest of the path, then `name`;
// after that, either nothing, or ":" followed by exactly "*" or exactly `subuser`.
// With path "/dept/", name "bob", subuser "sub": "dept/bob", "dept/bob:*" and "dept/bob:sub"
// match; "dept/bob:other", "dept/bob:" and "bob" do not.
bool principal_id_matches(std::string_view path, std::string_view name, std::string_view subuser,
                          std::string_view id);

// An identity made from one policy principal, for testing a policy against that principal.
// It answers only what policy evaluation and its trace ask (get_identity_type, is_identity,
// to_str, get_caller_identity, write_ops_log_entry); every other operation ends the process
// with "abort() called". An identity made from the wildcard is everybody. Immutable: may be
// read from any number of threads.
class PrincipalIdentity : public Identity {
 public:
  explicit PrincipalIdentity(Principal principal) : principal(std::move(principal)) {}

  ACLOwner get_aclowner() const override;
  uint32_t get_perms_from_aclspec(const DoutPrefixProvider* dpp,
                                  const aclspec_t& aclspec) const override;
  bool is_admin() const override;
  bool is_owner_of(const zib_owner& owner) const override;
  bool is_root() const override;
  uint32_t get_perm_mask() const override;
  // Writes the principal's text form.
  void to_str(std::ostream& out) const override;
  bool is_identity(const Principal& p) const override;
  // TYPE_ROLE for a role or assumed role, TYPE_WEB for an OIDC provider, otherwise TYPE_ZIB.
  uint32_t get_identity_type() const override;
  // Always empty.
  std::optional<zib::ARN> get_caller_identity() const override;
  std::string get_acct_name() const override;
  std::string get_subuser() const override;
  const std::string& get_tenant() const override;
  const std::optional<ZIBAccountInfo>& get_account() const override;

 private:
  Principal principal;
};

}  // namespace zib::auth
