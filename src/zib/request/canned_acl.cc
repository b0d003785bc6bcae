/*
 * Turns the two request forms of an ACL, a canned name or a set of grant headers, into an owner
 * and a list of grants in the caller's policy. The canned path works from a constant table and the
 * two owners passed in, with no driver lookup. The header path cuts each header into items and
 * turns each item into one grant, asking the store driver about e-mail and id grantees. Both paths
 * write to the policy as they go, so a failure can leave it partly filled and the caller has to
 * check the result before using it.
 */
#include "zib/request/canned_acl.h"

#include <array>
#include <cerrno>
#include <string_view>

#include "sal/driver.h"
#include "zib/ids/env.h"
#include "zib/ids/text.h"
#include "zib/request/acl_s3.h"

namespace zib::s3 {

namespace {

// One grant a canned ACL adds after the requester's own: to a group, or to the bucket owner
// (only when that is not the requester).
struct CannedGrant {
  // When true, the grantee is the bucket owner passed to create_canned_acl and the group field is
  // not read.
  bool to_bucket_owner;
  ACLGroupTypeEnum group;
  int32_t perm;
};

struct CannedAcl {
  std::string_view name;
  // How many entries of grants are in use; the array has room for two whatever the name, and the
  // entries past count are only zero filler that must not become grants.
  std::size_t count;
  std::array<CannedGrant, 2> grants;
};

constexpr CannedGrant group_grant(ACLGroupTypeEnum group, int32_t perm) {
  return {false, group, perm};
}
constexpr CannedGrant bucket_owner_grant(int32_t perm) {
  return {true, ACLGroupTypeEnum::none, perm};
}

constexpr std::string_view kBucketOwnerFullControl = "bucket-owner-full-control";

// The empty name has a row of its own, so a request without a canned ACL ends up like "private",
// with just the requester's grant. A name that needs a third grant also needs a larger array in
// CannedAcl.
constexpr std::array<CannedAcl, 7> kCannedAcls = {{
    {"", 0, {}},
    {"private", 0, {}},
    {"public-read", 1, {group_grant(ACLGroupTypeEnum::all_users, PERM_READ)}},
    {"public-read-write",
     2,
     {group_grant(ACLGroupTypeEnum::all_users, PERM_READ),
      group_grant(ACLGroupTypeEnum::all_users, PERM_WRITE)}},
    {"authenticated-read", 1, {group_grant(ACLGroupTypeEnum::authenticated_users, PERM_READ)}},
    {"bucket-owner-read", 1, {bucket_owner_grant(PERM_READ)}},
    {kBucketOwnerFullControl, 1, {bucket_owner_grant(PERM_FULL_CONTROL)}},
}};

// The match is exact and case-sensitive. The pointer leads into the constant table, so it stays
// valid and is not to be freed.
const CannedAcl* find_canned_acl(std::string_view name) {
  for (const auto& acl : kCannedAcls) {
    if (acl.name == name) return &acl;
  }
  return nullptr;
}

struct GrantHeader {
  int32_t perm;
  const char* name;
};

// Read in this order; the entry with permission 0 ends the table.
constexpr GrantHeader kGrantHeaders[] = {
    {PERM_READ, "HTTP_X_AMZ_GRANT_READ"},
    {PERM_WRITE, "HTTP_X_AMZ_GRANT_WRITE"},
    {PERM_READ_ACP, "HTTP_X_AMZ_GRANT_READ_ACP"},
    {PERM_WRITE_ACP, "HTTP_X_AMZ_GRANT_WRITE_ACP"},
    {PERM_FULL_CONTROL, "HTTP_X_AMZ_GRANT_FULL_CONTROL"},
    {0, nullptr},
};

// A canonical-user grant of `owner` with its stored display name.
int canon_grant(const DoutPrefixProvider* dpp, optional_yield y, zib::sal::Driver* driver,
                const zib_owner& owner, int32_t perm, ACLGrant& grant) {
  // The name goes into a local first, so a failed lookup leaves the caller's grant as it was.
  std::string name;
  const int r = resolve_owner_display_name(dpp, y, driver, owner, name);
  if (r < 0) return r;
  grant.set_canon(owner, name, perm);
  return 0;
}

// Builds the grant of one "key=value" item.
int parse_grant_item(const DoutPrefixProvider* dpp, optional_yield y, zib::sal::Driver* driver,
                     const std::string& item, int32_t perm, ACLGrant& grant) {
  std::string key;
  std::string value;
  if (const int r = parse_key_value(item, "=", key, value); r < 0) return r;
  // Quotes go before any lookup, so id="abc" and id=abc name the same grantee.
  value = zib_trim_quotes(value);

  if (zib_iequals(key, "emailAddress")) {
    zib_owner owner;
    // An address takes two lookups: this one finds the owner, then canon_grant fetches the display
    // name, and either error ends the item.
    if (const int r = driver->load_owner_by_email(dpp, y, value, owner); r < 0) return r;
    return canon_grant(dpp, y, driver, owner, perm, grant);
  }
  if (zib_iequals(key, "id")) {
    return canon_grant(dpp, y, driver, parse_owner(value), perm, grant);
  }
  if (zib_iequals(key, "uri")) {
    const ACLGroupTypeEnum group = acl_uri_to_group(value);
    if (group == ACLGroupTypeEnum::none) return -EINVAL;
    grant.grantee = ACLGranteeGroup{group};
    grant.permission = ACLPermission(perm);
    return 0;
  }
  return -EINVAL;
}

}  // namespace

int create_canned_acl(const ACLOwner& owner, const ACLOwner& bucket_owner,
                      ObjectOwnership object_ownership, const std::string& canned_acl,
                      ZIBAccessControlPolicy& policy, std::string& err_msg) {
  const zib_owner anonymous = parse_owner("anonymous");
  policy.owner = owner.id == anonymous ? bucket_owner : owner;

  switch (object_ownership) {
    case ObjectOwnership::BucketOwnerEnforced:
      // "private" is refused here although it adds the same grants as the empty name; what counts
      // is whether the request named an ACL.
      if (!canned_acl.empty() && canned_acl != kBucketOwnerFullControl) {
        err_msg = "Cannot set ACLs when ObjectOwnership is BucketOwnerEnforced.";
        return -ERR_ACL_NOT_SUPPORTED;
      }
      policy.owner = bucket_owner;
      break;
    case ObjectOwnership::BucketOwnerPreferred:
      if (canned_acl == kBucketOwnerFullControl) policy.owner = bucket_owner;
      break;
    default:
      break;
  }

  // The requester keeps full control even when the bucket owner owns the resource.
  ACLGrant owner_grant;
  owner_grant.set_canon(owner.id, owner.display_name, PERM_FULL_CONTROL);
  policy.acl.add_grant(owner_grant);

  const CannedAcl* acl = find_canned_acl(canned_acl);
  if (acl == nullptr) return -EINVAL;
  for (std::size_t i = 0; i < acl->count; ++i) {
    const CannedGrant& g = acl->grants[i];
    ACLGrant grant;
    if (g.to_bucket_owner) {
      // The requester's full control grant above already covers this case, so a bucket owner who
      // uploads with "bucket-owner-read" gets one grant, not two.
      if (bucket_owner.id == owner.id) continue;
      grant.set_canon(bucket_owner.id, bucket_owner.display_name, g.perm);
    } else {
      grant.grantee = ACLGranteeGroup{g.group};
      grant.permission = ACLPermission(g.perm);
    }
    policy.acl.add_grant(grant);
  }
  return 0;
}

int create_policy_from_headers(const DoutPrefixProvider* dpp, optional_yield y,
                               zib::sal::Driver* driver, const ACLOwner& owner, const ZIBEnv& env,
                               ZIBAccessControlPolicy& policy) {
  policy.owner = owner;
  for (const GrantHeader* h = kGrantHeaders; h->perm != 0; ++h) {
    // The whole header: a zero byte must not hide the rest of a grantee.
    const auto header = env.get_optional(h->name);
    if (!header) continue;
    const std::string_view value(header->get());
    std::size_t start = 0;
    // The bound includes size() itself, and an empty piece is skipped. For "id=a,,id=b" (size 10)
    // the pieces are 0 to 4, the empty one at 5, and 6 to 10; start then becomes 11 and the loop
    // ends. An empty header takes one pass and adds nothing.
    while (start <= value.size()) {
      std::size_t end = value.find(',', start);
      if (end == std::string_view::npos) end = value.size();
      if (end > start) {
        ACLGrant grant;
        const int r = parse_grant_item(
            dpp, y, driver, std::string(value.substr(start, end - start)), h->perm, grant);
        if (r < 0) return r;
        policy.acl.add_grant(grant);
      }
      start = end + 1;
    }
  }
  return 0;
}

}  // namespace zib::s3
