/*
 * Turns grants into lookup tables and answers permission questions from them. add_grant stores a
 * grant and passes it to register_grant, which ORs its bits into a per-user or per-group map or
 * appends a referer entry. Evaluation reads those derived tables and not grant_map, so a grant
 * counts once it is registered. A policy's get_perm gathers bits from the user map, ownership, the
 * public groups and the referer list, in that order, because the referer step can overwrite what
 * came before. verify_permission builds on it to give a yes or no, and is_public asks the group
 * map directly.
 */
#include "zib/acl/acl.h"

#include <optional>
#include <ostream>
#include <sstream>
#include <type_traits>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/json_codec.h"
#include "log/dout.h"
#include "log/escape.h"

#define dout_subsys vorn_subsys_zib

namespace zib::s3 {

namespace {
constexpr std::string_view kGroupUriPrefix = "http://acs.amazonaws.com/groups/global/";
}  // namespace

const std::string all_users_group_uri = std::string(kGroupUriPrefix) + "AllUsers";
const std::string authenticated_users_group_uri =
    std::string(kGroupUriPrefix) + "AuthenticatedUsers";

// Compares whole strings, so the shared prefix alone, a trailing slash or different letter case
// all give none.
ACLGroupTypeEnum acl_uri_to_group(std::string_view uri) {
  if (uri == all_users_group_uri) return ACLGroupTypeEnum::all_users;
  if (uri == authenticated_users_group_uri) return ACLGroupTypeEnum::authenticated_users;
  return ACLGroupTypeEnum::none;
}

bool acl_group_to_uri(ACLGroupTypeEnum group, std::string& uri) {
  switch (group) {
    case ACLGroupTypeEnum::all_users:
      uri = all_users_group_uri;
      return true;
    case ACLGroupTypeEnum::authenticated_users:
      uri = authenticated_users_group_uri;
      return true;
    // Reached by none and by any number cast to the enum that has no enumerator.
    default:
      return false;
  }
}

}  // namespace zib::s3

void ACLPermission::dump(vorn::Formatter* f) const { f->dump_int("flags", flags); }

std::list<ACLPermission> ACLPermission::generate_test_instances() {
  return {ACLPermission(PERM_WRITE_ACP), ACLPermission(PERM_NONE)};
}

void ACLGranteeType::dump(vorn::Formatter* f) const { f->dump_unsigned("type", type); }

std::list<ACLGranteeType> ACLGranteeType::generate_test_instances() {
  return {ACLGranteeType(ACLGranteeTypeEnum::canonical_user), ACLGranteeType()};
}

void ACLGrant::set_canon(const zib_owner& id, const std::string& display_name, uint32_t perm) {
  // Assigning a canonical user switches the variant's alternative, so a former group, e-mail or
  // referer grantee is discarded together with its fields.
  grantee = ACLGranteeCanonicalUser{id, display_name};
  permission = ACLPermission(static_cast<int32_t>(perm));
}

ACLGroupTypeEnum ACLGrant::uri_to_group(std::string_view uri) {
  return zib::s3::acl_uri_to_group(uri);
}

void ACLGrant::dump(vorn::Formatter* f) const {
  f->open_object_section("type");
  get_type().dump(f);
  f->close_section();
  // The branches cover four of the five grantee kinds. An unknown grantee matches none of them and
  // writes no fields, leaving the "type" object as the sign of its kind. There is no final else,
  // so a newly added alternative would compile and be dumped without its fields until it gets a
  // branch here.
  std::visit(
      [f](const auto& g) {
        using G = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<G, ACLGranteeCanonicalUser>) {
          encode_json("id", g.id, f);
          encode_json("name", g.name, f);
        } else if constexpr (std::is_same_v<G, ACLGranteeEmailUser>) {
          encode_json("email", g.email, f);
        } else if constexpr (std::is_same_v<G, ACLGranteeGroup>) {
          f->dump_int("group", static_cast<int32_t>(g.group));
        } else if constexpr (std::is_same_v<G, ACLGranteeReferer>) {
          encode_json("url_spec", g.url_spec, f);
        }
      },
      grantee);
  encode_json("permission", permission, f);
}

std::list<ACLGrant> ACLGrant::generate_test_instances() {
  std::list<ACLGrant> out;
  ACLGrant user;
  user.set_canon(zib_user("zib"), "Mr. ZIB", PERM_READ);
  out.push_back(user);
  ACLGrant group;
  group.grantee = ACLGranteeGroup{ACLGroupTypeEnum::authenticated_users};
  // The bit value becomes an ACLPermission through its implicit constructor.
  group.permission = PERM_WRITE;
  out.push_back(group);
  // The fresh grant carries no bits, yet registering it still creates a user-map entry with value
  // 0, so the list instance built from these covers that case too.
  out.emplace_back();
  return out;
}

namespace {

// The grant_map key: the owner text, the e-mail address, or empty for other kinds.
std::string grant_key(const ACLGrant& grant) {
  if (const auto* user = std::get_if<ACLGranteeCanonicalUser>(&grant.grantee)) {
    return to_string(user->id);
  }
  if (const auto* email = std::get_if<ACLGranteeEmailUser>(&grant.grantee)) return email->email;
  // Group, unknown and referer grants share the empty key and so sit together in grant_map in the
  // order they were added.
  return {};
}

}  // namespace

// Both steps are needed: grant_map is what gets listed and dumped, while permission checks see
// just what register_grant recorded.
void ZIBAccessControlList::add_grant(const ACLGrant& grant) {
  // multimap insertion puts an equal key after the existing ones.
  grant_map.emplace(grant_key(grant), grant);
  register_grant(grant);
}

// Bits are only ever added here. Two grants to one user with PERM_READ (1) and PERM_WRITE_ACP (8)
// leave 9 in the map, and registering the same grant twice changes nothing there, though a referer
// grant would gain a second list entry.
void ZIBAccessControlList::register_grant(const ACLGrant& grant) {
  const int32_t bits = grant.permission.flags;
  std::visit(
      [&](const auto& g) {
        using G = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<G, ACLGranteeCanonicalUser>) {
          // This must be the same text that grant_key produces, since remove_canon_user_grant
          // erases from both maps with one key.
          acl_user_map[to_string(g.id)] |= bits;
        } else if constexpr (std::is_same_v<G, ACLGranteeEmailUser>) {
          acl_user_map[g.email] |= bits;
        } else if constexpr (std::is_same_v<G, ACLGranteeGroup>) {
          acl_group_map[static_cast<uint32_t>(g.group)] |= bits;
        } else if constexpr (std::is_same_v<G, ACLGranteeReferer>) {
          referer_list.push_back(ACLReferer{g.url_spec, bits});
          // Copying the bits to all_users lets is_public and the group check see this grant, and
          // makes it count for requests that send no Referer at all.
          if (g.url_spec == "*") {
            acl_group_map[static_cast<uint32_t>(ACLGroupTypeEnum::all_users)] |= bits;
          }
        }
      },
      grant.grantee);
}

void ZIBAccessControlList::remove_canon_user_grant(const zib_owner& owner) {
  const std::string key = to_string(owner);
  // Erasing by key drops every grant filed under it, which matches the user-map entry because that
  // holds their combined bits. A key that is absent leaves both maps as they are.
  grant_map.erase(key);
  acl_user_map.erase(key);
}

namespace {

// An identity's text for a log line: it comes from outside (user ids, token claims).
zib::LogEscapedCopy identity_text(const zib::auth::Identity& identity) {
  std::ostringstream text;
  identity.to_str(text);
  return zib::log_escaped(std::move(text).str());
}

// The host of a Referer header value, or nothing when it has none (see ACLReferer::is_match).
// Only the authority is looked at: an "@", ":" or "//" in the path, query or fragment must not
// move the host, or any page could borrow a granted site's name.
std::optional<std::string_view> referer_host(std::string_view referer) {
  constexpr std::string_view kSep = "://";
  const auto sep = referer.find(kSep);
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string_view authority = referer.substr(sep + kSep.size());
  // The path has to go before the search for "@" and ":" below. When no delimiter is found the
  // position is npos and the whole rest is kept.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // User information cannot hold an "@", so the last one ends it.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // An IP literal keeps its brackets; the port follows them.
  if (authority.starts_with('[')) {
    // "[::1]:80" gives "[::1]"; splitting at the first colon, as done for names below, would leave
    // just "[". A literal without its closing bracket is returned whole.
    const auto close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace

bool ACLReferer::is_match(std::string_view http_referer) const {
  const auto host = referer_host(http_referer);
  if (!host || host->size() < url_spec.size()) return false;
  if (url_spec == "*") return true;
  if (*host == url_spec) return true;
  return url_spec.starts_with('.') && host->ends_with(url_spec);
}

uint32_t ZIBAccessControlList::get_perm(const DoutPrefixProvider* dpp,
                                        const zib::auth::Identity& identity,
                                        uint32_t perm_mask) const {
  ldpp_dout(dpp, 5) << "Searching permissions for identity=" << identity_text(identity)
                    << " mask=" << perm_mask << dendl;
  // The identity picks which map entries apply to it; the mask is applied to its answer, so bits
  // outside perm_mask do not reach the caller.
  return perm_mask & identity.get_perms_from_aclspec(dpp, acl_user_map);
}

uint32_t ZIBAccessControlList::get_group_perm(const DoutPrefixProvider* dpp, ACLGroupTypeEnum group,
                                              uint32_t perm_mask) const {
  ldpp_dout(dpp, 5) << "Searching permissions for group=" << static_cast<int32_t>(group)
                    << " mask=" << perm_mask << dendl;
  // Uses find because indexing would insert an entry, which a const evaluation must not do.
  const auto iter = acl_group_map.find(static_cast<uint32_t>(group));
  if (iter == acl_group_map.end()) {
    ldpp_dout(dpp, 5) << "Permissions for group not found" << dendl;
    return 0;
  }
  ldpp_dout(dpp, 5) << "Found permission: " << iter->second << dendl;
  return static_cast<uint32_t>(iter->second) & perm_mask;
}

// The list is walked to its end, since a later match overrides an earlier one. With an initial
// 0x03 and one matching entry of 0x01 the result is 0x01; with no match the initial bits come
// back, cut to the mask.
uint32_t ZIBAccessControlList::get_referer_perm(const DoutPrefixProvider* dpp,
                                                uint32_t initial_perm,
                                                std::string_view http_referer,
                                                uint32_t perm_mask) const {
  ldpp_dout(dpp, 5) << "Searching permissions for referer=" << zib::log_escaped(http_referer)
                    << " mask=" << perm_mask << dendl;
  uint32_t perm = initial_perm;
  for (const auto& entry : referer_list) {
    // Assignment, not OR: this is what lets an entry narrow access as well as widen it.
    if (entry.is_match(http_referer)) perm = static_cast<uint32_t>(entry.perm);
  }
  ldpp_dout(dpp, 5) << "Found referer permission=" << perm << dendl;
  return perm & perm_mask;
}

void ZIBAccessControlList::dump(vorn::Formatter* f) const {
  f->open_array_section("acl_user_map");
  for (const auto& [user, acl] : acl_user_map) {
    f->open_object_section("entry");
    encode_json("user", user, f);
    f->dump_int("acl", acl);
    f->close_section();
  }
  f->close_section();

  f->open_array_section("acl_group_map");
  for (const auto& [group, acl] : acl_group_map) {
    f->open_object_section("entry");
    f->dump_unsigned("group", group);
    f->dump_int("acl", acl);
    f->close_section();
  }
  f->close_section();

  f->open_array_section("grant_map");
  for (const auto& [id, grant] : grant_map) {
    f->open_object_section("entry");
    encode_json("id", id, f);
    // The grant gets its own object because ACLGrant::dump writes bare fields and opens no section
    // around them.
    f->open_object_section("grant");
    grant.dump(f);
    f->close_section();
    f->close_section();
  }
  f->close_section();
}

std::list<ZIBAccessControlList> ZIBAccessControlList::generate_test_instances() {
  ZIBAccessControlList acl;
  // Goes through add_grant so that the lookup maps are filled along with grant_map.
  for (const auto& grant : ACLGrant::generate_test_instances()) acl.add_grant(grant);
  return {acl, ZIBAccessControlList()};
}

uint32_t ZIBAccessControlPolicy::get_perm(const DoutPrefixProvider* dpp,
                                          const zib::auth::Identity& identity, uint32_t perm_mask,
                                          const char* http_referer, bool skip_public_groups) const {
  ldpp_dout(dpp, 20) << "-- Getting permissions begin with perm_mask=" << perm_mask << dendl;
  // Both this result and the owner's bits are cut to perm_mask, which is why the plain comparison
  // with perm_mask below is enough to tell that nothing is missing.
  uint32_t perm = acl.get_perm(dpp, identity, perm_mask);

  // The owner may always read and write the ACL itself.
  if (identity.is_owner_of(owner.id)) perm |= perm_mask & (PERM_READ_ACP | PERM_WRITE_ACP);
  // Returning here skips the referer entries as well, so they cannot take bits from an identity
  // that already holds the full mask. A mask of 0 also ends here.
  if (perm == perm_mask) return perm;

  if (!skip_public_groups && (perm & perm_mask) != perm_mask) {
    perm |= acl.get_group_perm(dpp, ACLGroupTypeEnum::all_users, perm_mask);
    // Built once on the first call that gets here; the language makes that initialisation safe
    // when several threads arrive together.
    static const zib_owner anonymous(zib_user("", "anonymous"));
    if (!identity.is_owner_of(anonymous)) {
      perm |= acl.get_group_perm(dpp, ACLGroupTypeEnum::authenticated_users, perm_mask);
    }
  }

  // A matching referer entry replaces what was gathered, so it can also take bits away.
  if (http_referer && (perm & perm_mask) != perm_mask) {
    // Has to come after the groups because it replaces their bits. With mask 0x03, 0x01 gathered
    // and a matching entry of 0x02, the result is 0x02 and not 0x03.
    perm = acl.get_referer_perm(dpp, perm, http_referer, perm_mask);
  }

  ldpp_dout(dpp, 5) << "-- Getting permissions done for identity=" << identity_text(identity)
                    << ", owner=" << zib::log_escaped(owner.id) << ", perm=" << perm << dendl;
  return perm;
}

bool ZIBAccessControlPolicy::verify_permission(const DoutPrefixProvider* dpp,
                                               const zib::auth::Identity& identity,
                                               uint32_t user_perm_mask, uint32_t perm,
                                               const char* http_referer,
                                               bool skip_public_groups) const {
  // The object bits are added to the mask because get_perm would otherwise strip them before they
  // can be widened below. This also makes the mask harder to fill: for PERM_READ it is 0x31, so a
  // user granted PERM_FULL_CONTROL contributes just 0x01 and the groups and referer entries are
  // still consulted.
  uint32_t policy_perm = get_perm(dpp, identity, perm | PERM_OBJECT_READ | PERM_OBJECT_WRITE,
                                  http_referer, skip_public_groups);
  // Widening happens before the masks are applied: an object-read grant (0x10) adds 0x05, which is
  // what satisfies a request for PERM_READ (0x01).
  if (policy_perm & PERM_OBJECT_WRITE) policy_perm |= PERM_WRITE | PERM_WRITE_ACP;
  if (policy_perm & PERM_OBJECT_READ) policy_perm |= PERM_READ | PERM_READ_ACP;

  // user_perm_mask limits the outcome whatever the document grants. A request for 0x03 with a user
  // mask of 0x01 leaves 0x01 and is refused, since a partial grant is not enough.
  const uint32_t acl_perm = policy_perm & perm & user_perm_mask;
  ldpp_dout(dpp, 10) << " identity=" << identity_text(identity) << " requested perm (type)=" << perm
                     << ", policy perm=" << policy_perm << ", user_perm_mask=" << user_perm_mask
                     << ", acl perm=" << acl_perm << dendl;
  return acl_perm == perm;
}

bool ZIBAccessControlPolicy::is_public(const DoutPrefixProvider* dpp) const {
  // The mask of 0x0F leaves the object bits out. A referer grant for a named site is not in the
  // group map, so it does not make the document public.
  return acl.get_group_perm(dpp, ACLGroupTypeEnum::all_users, PERM_FULL_CONTROL) != 0 ||
         acl.get_group_perm(dpp, ACLGroupTypeEnum::authenticated_users, PERM_FULL_CONTROL) != 0;
}

void ZIBAccessControlPolicy::dump(vorn::Formatter* f) const {
  encode_json("acl", acl, f);
  encode_json("owner", owner, f);
}

std::list<ZIBAccessControlPolicy> ZIBAccessControlPolicy::generate_test_instances() {
  std::list<ZIBAccessControlPolicy> out;
  // The loop keeps the returned temporary list alive while it runs, so binding its elements by
  // reference is valid.
  for (auto& acl : ZIBAccessControlList::generate_test_instances()) {
    out.push_back(ZIBAccessControlPolicy{acl, ACLOwner{zib_user("zib"), "zuvokgw"}});
  }
  out.emplace_back();
  return out;
}
