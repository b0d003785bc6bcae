// The in-memory access control list of a bucket or object and the ACL document that carries
// it (list plus owner). The S3 XML reader and the canned-ACL and grant-header builders fill a
// list through add_grant; permission evaluation and the identity interface read its lookup
// maps; request checks hold whole documents. Every type has a JSON form (dump); only the owner
// is read back from JSON. Permission evaluation decides what bits an identity holds under a
// document and whether a request's bits are all granted.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "zib/ids/acl_owner.h"
#include "zib/ids/owner.h"
#include "zib/policy/identity.h"

namespace vorn {
class Formatter;
}
class JSONObj;

// Permission bits. The first five are the S3 grant permissions; the object bits exist only
// while evaluating, and PERM_INVALID marks an invalid mask in the gateway's permission masks.
inline constexpr int32_t PERM_NONE = 0x00;
inline constexpr int32_t PERM_READ = 0x01;
inline constexpr int32_t PERM_WRITE = 0x02;
inline constexpr int32_t PERM_READ_ACP = 0x04;
inline constexpr int32_t PERM_WRITE_ACP = 0x08;
inline constexpr int32_t PERM_FULL_CONTROL =
    PERM_READ | PERM_WRITE | PERM_READ_ACP | PERM_WRITE_ACP;
inline constexpr int32_t PERM_OBJECT_READ = 0x10;
inline constexpr int32_t PERM_OBJECT_WRITE = 0x20;
inline constexpr int32_t PERM_INVALID = 0xFF00;

// A set of permission bits. Plain value.
struct ACLPermission {
  int32_t flags = PERM_NONE;

  constexpr ACLPermission() = default;
  // Implicit: a bit value reads as a permission.
  constexpr ACLPermission(int32_t flags) : flags(flags) {}

  // "flags" as a signed integer.
  void dump(vorn::Formatter* f) const;
  // PERM_WRITE_ACP, then PERM_NONE.
  static std::list<ACLPermission> generate_test_instances();

  friend bool operator==(const ACLPermission&, const ACLPermission&) = default;
};

// The grantee kinds; the value is the index of the grantee alternative in ACLGrantee.
enum class ACLGranteeTypeEnum : uint32_t {
  canonical_user = 0,
  email_user = 1,
  group = 2,
  unknown = 3,
  referer = 4,
};

// A grantee kind as stored and dumped. A fresh value is `unknown`.
struct ACLGranteeType {
  uint32_t type = static_cast<uint32_t>(ACLGranteeTypeEnum::unknown);

  constexpr ACLGranteeType() = default;
  constexpr explicit ACLGranteeType(ACLGranteeTypeEnum t) : type(static_cast<uint32_t>(t)) {}

  ACLGranteeTypeEnum get_type() const { return static_cast<ACLGranteeTypeEnum>(type); }

  // "type" as an unsigned integer.
  void dump(vorn::Formatter* f) const;
  // canonical_user, then a fresh value.
  static std::list<ACLGranteeType> generate_test_instances();

  friend bool operator==(const ACLGranteeType&, const ACLGranteeType&) = default;
};

// Group grantees.
enum class ACLGroupTypeEnum : uint32_t {
  none = 0,                 // not a group
  all_users = 1,            // everyone, authenticated or not
  authenticated_users = 2,  // every authenticated requester
};

struct ACLGranteeCanonicalUser {
  zib_owner id;
  std::string name;  // display name
  friend bool operator==(const ACLGranteeCanonicalUser&, const ACLGranteeCanonicalUser&) = default;
};
struct ACLGranteeEmailUser {
  std::string email;
  friend bool operator==(const ACLGranteeEmailUser&, const ACLGranteeEmailUser&) = default;
};
struct ACLGranteeGroup {
  ACLGroupTypeEnum group = ACLGroupTypeEnum::none;
  friend bool operator==(const ACLGranteeGroup&, const ACLGranteeGroup&) = default;
};
struct ACLGranteeUnknown {
  friend bool operator==(const ACLGranteeUnknown&, const ACLGranteeUnknown&) = default;
};
struct ACLGranteeReferer {
  std::string url_spec;  // referer pattern
  friend bool operator==(const ACLGranteeReferer&, const ACLGranteeReferer&) = default;
};

// The alternatives are in ACLGranteeTypeEnum order; do not reorder.
using ACLGrantee = std::variant<ACLGranteeCanonicalUser, ACLGranteeEmailUser, ACLGranteeGroup,
                                ACLGranteeUnknown, ACLGranteeReferer>;

// One grant: a grantee and its permission. A fresh grant is a canonical user with an empty
// owner id and name, and PERM_NONE. Plain value.
struct ACLGrant {
  ACLGrantee grantee;
  ACLPermission permission;

  // The kind of the grantee.
  ACLGranteeType get_type() const {
    return ACLGranteeType(static_cast<ACLGranteeTypeEnum>(grantee.index()));
  }

  // Makes this a canonical-user grant of `perm`, whatever it held before.
  void set_canon(const zib_owner& id, const std::string& display_name, uint32_t perm);

  // zib::s3::acl_uri_to_group.
  static ACLGroupTypeEnum uri_to_group(std::string_view uri);

  // "type" (an object holding the kind), the grantee's fields, then "permission".
  void dump(vorn::Formatter* f) const;
  // A canonical-user grant (user "zib", "Mr. ZIB", PERM_READ), a group grant
  // (authenticated_users, PERM_WRITE), then a fresh grant.
  static std::list<ACLGrant> generate_test_instances();

  friend bool operator==(const ACLGrant&, const ACLGrant&) = default;
};

// One entry of a list's referer grants.
struct ACLReferer {
  std::string url_spec;
  int32_t perm = PERM_NONE;

  // Whether the entry's pattern matches the host of a Referer header value. The host comes
  // from the authority alone: the text after the first "://" up to the first "/", "?" or "#",
  // less any user information (up to its last "@") and any port (an IP literal keeps its
  // brackets). It may be empty. A value without "://", or beginning with it, has no host and
  // matches nothing. The pattern matches a host at least as long as itself when it is "*",
  // equals the host, or begins with "." and ends the host. Case-sensitive throughout.
  bool is_match(std::string_view http_referer) const;
  friend bool operator==(const ACLReferer&, const ACLReferer&) = default;
};

// An access control list: the grants in key order, and the lookup structures that
// permission evaluation reads. Filled only through add_grant, which keeps them consistent:
// - the user map holds, per key, the OR of all canonical-user and e-mail grants with that key
//   (both kinds share the map: owner text and e-mail address);
// - the group map holds, per group, the OR of its group grants, plus the bits of every
//   referer grant whose pattern is exactly "*" (under all_users);
// - the referer list holds one entry per referer grant, in insertion order.
// Plain value.
class ZIBAccessControlList {
 public:
  using acl_user_map_t = zib::auth::Identity::aclspec_t;
  using acl_group_map_t = std::map<uint32_t, int32_t>;
  using referer_list_t = std::list<ACLReferer>;
  // Keyed by the owner text (canonical user), the address (e-mail) or the empty text (every
  // other kind); equal keys keep insertion order.
  using grant_map_t = std::multimap<std::string, ACLGrant>;

  // Files the grant under its key, after any grants with an equal key, and registers its bits.
  void add_grant(const ACLGrant& grant);
  // Adds the grant's bits to the lookup structures only; grant_map is not touched.
  void register_grant(const ACLGrant& grant);
  // Drops every grant keyed by the owner's text (e-mail grants with that address included)
  // and its user-map entry. Group map and referer list are left alone.
  void remove_canon_user_grant(const zib_owner& owner);

  // Evaluation. `dpp` may be null (nothing is logged); results never depend on it.
  // The identity's bits through the per-user map, within `perm_mask`.
  uint32_t get_perm(const DoutPrefixProvider* dpp, const zib::auth::Identity& identity,
                    uint32_t perm_mask) const;
  // The bits granted to a group, within `perm_mask`; 0 when the group has no grant.
  uint32_t get_group_perm(const DoutPrefixProvider* dpp, ACLGroupTypeEnum group,
                          uint32_t perm_mask) const;
  // `initial_perm`, replaced by the bits of each referer entry that matches `http_referer`
  // in list order (so the last match wins, whether it grants more or fewer), within
  // `perm_mask`.
  uint32_t get_referer_perm(const DoutPrefixProvider* dpp, uint32_t initial_perm,
                            std::string_view http_referer, uint32_t perm_mask) const;

  const acl_user_map_t& get_acl_user_map() const { return acl_user_map; }
  const acl_group_map_t& get_acl_group_map() const { return acl_group_map; }
  const referer_list_t& get_referer_list() const { return referer_list; }
  const grant_map_t& get_grant_map() const { return grant_map; }

  // Arrays "acl_user_map", "acl_group_map" and "grant_map"; the referer list is not written
  // (referer grants show in grant_map).
  void dump(vorn::Formatter* f) const;
  // A list built from the ACLGrant test instances, then an empty list.
  static std::list<ZIBAccessControlList> generate_test_instances();

  // Member by member, in order; the order of grants with equal keys counts.
  friend bool operator==(const ZIBAccessControlList&, const ZIBAccessControlList&) = default;

 private:
  acl_user_map_t acl_user_map;
  acl_group_map_t acl_group_map;
  referer_list_t referer_list;
  grant_map_t grant_map;
};

// An ACL document: the list and the owner of the resource. Plain value.
struct ZIBAccessControlPolicy {
  ZIBAccessControlList acl;
  ACLOwner owner;

  // Evaluation. `dpp` may be null (nothing is logged); results never depend on it. A null
  // `http_referer` means the request has none. Const and lock-free: any number of threads may
  // evaluate one document that nobody changes meanwhile.
  //
  // All bits `identity` holds, within `perm_mask`: its own grants; PERM_READ_ACP and
  // PERM_WRITE_ACP for the owner; unless `skip_public_groups`, the all-users grants and, for
  // anyone but the anonymous user, the authenticated-users grants; then, if a referer is
  // given, the referer entries, where a matching entry replaces the bits gathered so far.
  // The public groups and the referer are consulted only while some bit is still missing.
  uint32_t get_perm(const DoutPrefixProvider* dpp, const zib::auth::Identity& identity,
                    uint32_t perm_mask, const char* http_referer, bool skip_public_groups) const;
  // Whether every bit of `perm` is granted and inside `user_perm_mask`. An object-write
  // grant stands for PERM_WRITE and PERM_WRITE_ACP, an object-read grant for PERM_READ and
  // PERM_READ_ACP. A request for PERM_NONE always passes.
  bool verify_permission(const DoutPrefixProvider* dpp, const zib::auth::Identity& identity,
                         uint32_t user_perm_mask, uint32_t perm, const char* http_referer = nullptr,
                         bool skip_public_groups = false) const;
  // Whether all users or authenticated users hold any of the four basic bits. Object bits
  // do not count; a "*" referer grant counts through the all-users group.
  bool is_public(const DoutPrefixProvider* dpp) const;

  // "acl" then "owner", each offered to the formatter's "JSONEncodeFilter" first.
  void dump(vorn::Formatter* f) const;
  // For each list test instance, a document owned by user "zib" ("zuvokgw"); then an empty
  // document.
  static std::list<ZIBAccessControlPolicy> generate_test_instances();

  friend bool operator==(const ZIBAccessControlPolicy&, const ZIBAccessControlPolicy&) = default;
};

namespace zib::s3 {

// The group URIs, built by a static initialiser before main() runs; they are compared byte
// for byte and written unchanged. Not for use from other static initialisers.
extern const std::string all_users_group_uri;
extern const std::string authenticated_users_group_uri;

// The group named by a URI; none for anything but the exact texts above (case matters).
ACLGroupTypeEnum acl_uri_to_group(std::string_view uri);
// Sets `uri` to the group's URI and returns true; false for any other group, leaving `uri`
// unchanged.
bool acl_group_to_uri(ACLGroupTypeEnum group, std::string& uri);

}  // namespace zib::s3
