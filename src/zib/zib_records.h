// The gateway's user and account records and the access key a user record holds. Identities,
// the anonymous user, the ACL reader and the store driver pass them around; the records'
// JSON forms and the rest of their fields belong here as well. Plain values; a record may be
// read from several threads at once but not changed while it is read.
#pragma once

#include <map>
#include <string>

#include "zib/zib_user.h"

// One S3 or Swift key of a user.
struct ZIBAccessKey {
  std::string access_key;  // the key id
  std::string secret_key;
};

// One gateway user.
struct ZIBUserInfo {
  zib_user user_id;
  std::string display_name;
  // S3 keys by key id.
  std::map<std::string, ZIBAccessKey> access_keys;
};

// One account: the owner of users, roles, groups and buckets.
struct ZIBAccountInfo {
  std::string name;  // shown as the display name of an account owner
};
