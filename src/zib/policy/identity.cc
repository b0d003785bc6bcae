#include "zib/policy/identity.h"

#include <ostream>

#include "common/assert.h"
#include "zib/ids/acl_owner.h"
#include "zib/ids/match.h"

namespace zib::auth {

bool Identity::is_root_of(const zib_owner& owner) const { return is_root() && is_owner_of(owner); }

bool Identity::is_anonymous() const { return is_owner_of(zib_owner(zib_user("", "anonymous"))); }

void Identity::write_ops_log_entry(zib_log_entry&) const {}

bool Identity::matches_any_principal(
    const boost::container::flat_set<Principal>& principals) const {
  for (const auto& p : principals) {
    if (is_identity(p)) return true;
  }
  return false;
}

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_text(text.substr(0, prefix.size()), prefix);
}

// The test of principal_id_matches once `lead` (path and name) is known to be contiguous: `id`
// begins with `lead`, then holds nothing, or ":" followed by exactly "*" or exactly `subuser`.
[[gnu::always_inline]] inline bool id_matches(std::string_view lead, std::string_view subuser,
                                              std::string_view id) {
  if (!starts_with(id, lead)) return false;
  id.remove_prefix(lead.size());
  if (id.empty()) return true;
  if (id.size() < 2 || id.front() != ':') return false;
  id.remove_prefix(1);
  return id == "*" || same_text(id, subuser);
}

}  // namespace

bool principal_id_matches(std::string_view path, std::string_view name, std::string_view subuser,
                          std::string_view id) {
  if (!path.empty()) {
    path.remove_prefix(1);  // the leading "/"
    if (!starts_with(id, path)) return false;
    id.remove_prefix(path.size());
  }
  return id_matches(name, subuser, id);
}

namespace {

// The last two "/"-separated parts of an assumed-role id ("role/session"), or the whole id
// when it has fewer than two "/".
std::string_view role_session_tail(std::string_view id) {
  const auto last = id.rfind('/');
  if (last == std::string_view::npos || last == 0) return id;
  const auto second = id.rfind('/', last - 1);
  if (second == std::string_view::npos) return id;
  return id.substr(second + 1);
}

// The role name of an assumed-role id: everything before its last "/".
std::string_view assumed_role_name(std::string_view id) {
  const auto last = id.rfind('/');
  return last == std::string_view::npos ? id : id.substr(0, last);
}

// The unsupported operations stop the process, naming this unit and the operation by its full
// signature; the texts are fixed here so that they do not depend on the compiler.
constexpr char kUnit[] = "src/zib/zib_auth";
constexpr char kAbortText[] = "abort() called";

[[noreturn]] void unsupported(int line, const char* signature) {
  vorn::__vorn_abort(kUnit, line, signature, kAbortText);
}

}  // namespace

ACLOwner PrincipalIdentity::get_aclowner() const {
  unsupported(__LINE__, "virtual ACLOwner zib::auth::PrincipalIdentity::get_aclowner() const");
}

uint32_t PrincipalIdentity::get_perms_from_aclspec(const DoutPrefixProvider*,
                                                   const aclspec_t&) const {
  unsupported(__LINE__,
              "virtual uint32_t zib::auth::PrincipalIdentity::get_perms_from_aclspec(const "
              "DoutPrefixProvider*, const zib::auth::Identity::aclspec_t&) const");
}

bool PrincipalIdentity::is_admin() const {
  unsupported(__LINE__, "virtual bool zib::auth::PrincipalIdentity::is_admin() const");
}

bool PrincipalIdentity::is_owner_of(const zib_owner&) const {
  unsupported(__LINE__,
              "virtual bool zib::auth::PrincipalIdentity::is_owner_of(const zib_owner&) const");
}

bool PrincipalIdentity::is_root() const {
  unsupported(__LINE__, "virtual bool zib::auth::PrincipalIdentity::is_root() const");
}

uint32_t PrincipalIdentity::get_perm_mask() const {
  unsupported(__LINE__, "virtual uint32_t zib::auth::PrincipalIdentity::get_perm_mask() const");
}

void PrincipalIdentity::to_str(std::ostream& out) const { out << principal; }

bool PrincipalIdentity::is_identity(const Principal& p) const {
  if (p.is_wildcard() || principal.is_wildcard()) return true;
  const Principal& s = principal;
  switch (p.kind) {
    case Principal::Kind::tenant:
      return same_text(s.get_tenant(), p.get_tenant());
    case Principal::Kind::oidc_provider:
      return s.is_oidc_provider() && s.get_idp_url() == p.get_idp_url();
    case Principal::Kind::service:
      return s.is_service() && s.get_raw() == p.get_raw();
    case Principal::Kind::assumed_role:
      return s.is_assumed_role() && s.get_tenant() == p.get_tenant() &&
             p.get_id() == role_session_tail(s.get_id());
    case Principal::Kind::user: {
      if (!s.is_user() || !same_text(s.get_tenant(), p.get_tenant())) return false;
      const std::string_view own = s.get_id();
      // The principal most often names the identity's own id exactly, which matches unless that
      // id ends in a ":" that leaves the subuser empty; such ids take the general test below.
      if (same_text(p.get_id(), own) && (own.empty() || own.back() != ':')) return true;
      // The own id is path, name and optionally ":" and a subuser, in one piece: find the
      // first ":" after the last "/" in one pass over it.
      std::size_t colon = std::string_view::npos;
      for (std::size_t i = 0; i < own.size(); ++i) {
        if (own[i] == '/') {
          colon = std::string_view::npos;
        } else if (own[i] == ':' && colon == std::string_view::npos) {
          colon = i;
        }
      }
      if (colon == std::string_view::npos) return id_matches(own, {}, p.get_id());
      return id_matches(own.substr(0, colon), own.substr(colon + 1), p.get_id());
    }
    case Principal::Kind::role: {
      if (!(s.is_role() || s.is_assumed_role()) || !same_text(s.get_tenant(), p.get_tenant())) {
        return false;
      }
      // A role's id is its path and name; an assumed role's lead is its role name.
      return id_matches(s.is_role() ? std::string_view(s.get_id()) : assumed_role_name(s.get_id()),
                        {}, p.get_id());
    }
    default:
      return false;
  }
}

uint32_t PrincipalIdentity::get_identity_type() const {
  if (principal.is_role() || principal.is_assumed_role()) return TYPE_ROLE;
  if (principal.is_oidc_provider()) return TYPE_WEB;
  return TYPE_ZIB;
}

std::optional<zib::ARN> PrincipalIdentity::get_caller_identity() const { return std::nullopt; }

std::string PrincipalIdentity::get_acct_name() const {
  unsupported(__LINE__, "virtual std::string zib::auth::PrincipalIdentity::get_acct_name() const");
}

std::string PrincipalIdentity::get_subuser() const {
  unsupported(__LINE__, "virtual std::string zib::auth::PrincipalIdentity::get_subuser() const");
}

const std::string& PrincipalIdentity::get_tenant() const {
  unsupported(__LINE__,
              "virtual const std::string& zib::auth::PrincipalIdentity::get_tenant() const");
}

const std::optional<ZIBAccountInfo>& PrincipalIdentity::get_account() const {
  unsupported(__LINE__,
              "virtual const std::optional<ZIBAccountInfo>& "
              "zib::auth::PrincipalIdentity::get_account() const");
}

}  // namespace zib::auth
