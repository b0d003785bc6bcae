/*
 * Turns an assumed-role session into answers for policy and ACL checks. Several answers depend on
 * whether the role belongs to an account: if so, ownership comes from the account, otherwise from
 * the token's user. The ACL side contributes nothing (permission bits and mask are 0), while
 * modify_request_state hands the role's policies to the request. Strategy::apply calls
 * load_acct_info, get_perm_mask, modify_request_state and get_aclowner in that order, then
 * installs the applier as the request's identity.
 */
#include "zib/auth/role.h"

#include <cerrno>
#include <iterator>
#include <ostream>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "log/dout.h"
#include "log/escape.h"
#include "sal/driver.h"
#include "zib/acl/acl.h"
#include "zib/auth/local.h"
#include "zib/auth/ops_log_entry.h"
#include "zib/ids/arn.h"
#include "zib/policy/managed_policy.h"
#include "zib/request/req_state.h"

#define dout_subsys vorn_subsys_zib

namespace zib::auth {

// Inside the initialisers' parentheses the names mean the parameters, not the members they hide.
RoleApplier::RoleApplier(zib::sal::Driver* driver, Role role, TokenAttrs token_attrs)
    : driver(driver), role(std::move(role)), token_attrs(std::move(token_attrs)) {}

RoleApplier::~RoleApplier() = default;

ACLOwner RoleApplier::get_aclowner() const {
  if (role.account) return ACLOwner{role.account->id, role.account->name};
  return ACLOwner{token_attrs.user_id, role.name};
}

uint32_t RoleApplier::get_perms_from_aclspec(const DoutPrefixProvider*, const aclspec_t&) const {
  return 0;
}

bool RoleApplier::is_admin() const { return false; }

bool RoleApplier::is_owner_of(const zib_owner& owner) const {
  // The two branches exclude each other: a role of an account does not own what the token's user
  // owns, and a role without one matches no account id.
  return std::visit(
      [this](const auto& o) {
        if constexpr (std::is_same_v<std::decay_t<decltype(o)>, zib_account_id>) {
          return role.account.has_value() && o == role.account->id;
        } else {
          return !role.account.has_value() && o == token_attrs.user_id;
        }
      },
      owner);
}

bool RoleApplier::is_root() const { return false; }

uint32_t RoleApplier::get_perm_mask() const { return 0; }

void RoleApplier::to_str(std::ostream& out) const {
  out << "zib::auth::RoleApplier(role name =" << role.name;
  for (const auto& policy : role.role_policies) out << ", role policy =" << policy;
  for (const auto& arn : role.managed_policies) {
    // Cuts at the first slash only, so "policy/team/read" prints as "team/read"; an ARN without a
    // slash is printed whole.
    const auto slash = arn.find('/');
    out << ", managed policy ="
        << (slash == std::string::npos ? std::string_view(arn)
                                       : std::string_view(arn).substr(slash + 1));
  }
  out << ", token policy =" << token_attrs.token_policy << ")";
}

bool RoleApplier::is_identity(const Principal& p) const {
  switch (p.kind) {
    case Principal::Kind::role:
      // The session name is not passed on, so a role principal matches whichever session of the
      // role is asking.
      return tenant_or_account_equals(role.account, role.tenant, p.get_tenant()) &&
             principal_id_matches(role.path, role.name, "", p.get_id());
    case Principal::Kind::tenant:
      return tenant_or_account_equals(role.account, role.tenant, p.get_tenant());
    case Principal::Kind::wildcard:
      return true;
    case Principal::Kind::assumed_role:
      // The path is not part of this id: role "reader" with path "/ops/" in session "s1" is
      // compared as "reader/s1".
      return p.get_tenant() == role.tenant &&
             p.get_id() == role.name + "/" + token_attrs.role_session_name;
    default: {
      const zib_user& u = token_attrs.user_id;
      // The namespace is prefixed only when there is one: id "bob" in namespace "ns1" is expected
      // as "ns1$bob", otherwise as "bob".
      const std::string expected = u.ns.empty() ? u.id : u.ns + "$" + u.id;
      return p.get_id() == expected && p.get_tenant() == u.tenant;
    }
  }
}

uint32_t RoleApplier::get_identity_type() const { return TYPE_ROLE; }

std::optional<zib::ARN> RoleApplier::get_caller_identity() const {
  // An account with an empty id falls back to the tenant, just as a missing account does.
  const std::string& acct =
      role.account && !role.account->id.empty() ? role.account->id : role.tenant;
  // The path supplies the slashes on both sides: "/ops/", "reader" and "s1" give
  // "assumed-role/ops/reader/s1".
  return zib::ARN(zib::Partition::aws, zib::Service::sts, "", acct,
                  "assumed-role" + role.path + role.name + "/" + token_attrs.role_session_name);
}

std::string RoleApplier::get_acct_name() const { return {}; }

std::string RoleApplier::get_subuser() const { return {}; }

// This and get_account return references into the applier, valid only while it lives.
const std::string& RoleApplier::get_tenant() const { return role.tenant; }

const std::optional<ZIBAccountInfo>& RoleApplier::get_account() const { return role.account; }

void RoleApplier::write_ops_log_entry(zib_log_entry& entry) const {
  // Without an account, the entry's account_id keeps whatever it held before.
  if (role.account) entry.account_id = role.account->id;
  entry.role_id = role.id;
}

std::unique_ptr<zib::sal::User> RoleApplier::load_acct_info(const DoutPrefixProvider*) {
  return driver->get_user(token_attrs.user_id);
}

void RoleApplier::modify_request_state(const DoutPrefixProvider* dpp, req_state* s) const {
  VornContext* const cct = s->context;
  // Policies of an account's role name their resources without a tenant.
  const std::string* tenant = role.account ? nullptr : &role.tenant;

  // Every policy is parsed before the request changes. One that does not parse refuses the
  // request: dropped, a role policy's denials or the session policy's limits would be lost.
  std::vector<zib::IAM::Policy> identity;
  std::vector<zib::IAM::Policy> session;
  try {
    for (const auto& text : role.role_policies) identity.emplace_back(cct, tenant, text, false);
    for (const auto& arn : role.managed_policies) {
      // An ARN that yields no policy adds nothing and the loop goes on; only a parse exception
      // refuses the request.
      if (auto policy = zib::IAM::get_managed_policy(cct, arn)) {
        identity.push_back(std::move(*policy));
      }
    }
  } catch (const zib::IAM::PolicyParseException& e) {
    ldpp_dout(dpp, 20) << "failed to parse role policy: " << zib::log_escaped(e.what()) << dendl;
    // Strategy::apply catches this int and returns it before it installs the identity.
    throw -EACCES;
  }
  if (!token_attrs.token_policy.empty()) {
    try {
      session.emplace_back(cct, tenant, token_attrs.token_policy, false);
    } catch (const zib::IAM::PolicyParseException& e) {
      ldpp_dout(dpp, 20) << "failed to parse token policy: " << zib::log_escaped(e.what()) << dendl;
      throw -EACCES;
    }
  }
  // Appends, so policies already in the request stay in force beside the role's.
  std::move(identity.begin(), identity.end(), std::back_inserter(s->identity_policies));
  std::move(session.begin(), session.end(), std::back_inserter(s->session_policies));

  // Role id "R1" and session "s1" give "R1:s1".
  s->iam_environment.emplace("aws:userid", role.id + ":" + token_attrs.role_session_name);
  s->iam_environment.emplace("aws:TokenIssueTime", token_attrs.token_issued_at);

  for (const auto& [key, value] : token_attrs.principal_tags) {
    s->iam_environment.emplace(key, value);
    ldpp_dout(dpp, 10) << "Principal Tag Key: " << zib::log_escaped(key)
                       << " Value: " << zib::log_escaped(value) << dendl;
    // The key "aws:PrincipalTag/team" yields the tag name "team"; only the first slash splits, so
    // a tag name may itself contain slashes.
    const auto slash = key.find('/');
    const std::string tag_name = slash == std::string::npos ? key : key.substr(slash + 1);
    s->iam_environment.emplace("aws:TagKeys", tag_name);
    ldpp_dout(dpp, 10) << "aws:TagKeys: " << zib::log_escaped(tag_name) << dendl;
  }

  s->auth_claims.emplace_back("sts");
  // The "$" is written even for an empty tenant: role "reader" then gives "role_name:$reader".
  s->auth_claims.push_back("role_name:" + role.tenant + "$" + role.name);
  s->auth_claims.push_back("role_session:" + token_attrs.role_session_name);
  s->auth_claims.insert(s->auth_claims.end(), token_attrs.token_claims.begin(),
                        token_attrs.token_claims.end());
}

}  // namespace zib::auth
