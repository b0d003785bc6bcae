// Grant builders for ACL tests: one short call per grantee kind, and the account id the tests
// use as an owner.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zib/acl/acl.h"
#include "zib/ids/owner.h"
#include "zib/ids/user.h"

namespace acl_builders {

// A 20-character account id, as accounts are named.
inline constexpr char kAcct[] = "ZIB01234567890123456";

// A grant to a canonical user or account.
inline ACLGrant canon(const zib_owner& id, int32_t perm, const std::string& name = "") {
  ACLGrant g;
  g.set_canon(id, name, perm);
  return g;
}

// A grant to the user written as `user_id` ("id" or "tenant$id"). A pointer, not a
// string_view, so that an account id (a std::string) still picks the overload above.
inline ACLGrant canon(const char* user_id, int32_t perm) {
  return canon(zib_user(std::string_view(user_id)), perm);
}

inline ACLGrant email(const std::string& address, int32_t perm) {
  return ACLGrant{ACLGranteeEmailUser{address}, perm};
}

inline ACLGrant group(ACLGroupTypeEnum which, int32_t perm) {
  return ACLGrant{ACLGranteeGroup{which}, perm};
}

inline ACLGrant referer(const std::string& url_spec, int32_t perm) {
  return ACLGrant{ACLGranteeReferer{url_spec}, perm};
}

inline ACLGrant unknown(int32_t perm) { return ACLGrant{ACLGranteeUnknown{}, perm}; }

}  // namespace acl_builders
