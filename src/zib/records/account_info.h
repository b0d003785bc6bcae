// The gateway's account record (ZIBAccountInfo) and its JSON form. The store driver hands it
// out, identities and permission checks read it, account administration writes it. A plain
// value; it may be read from several threads at once but not changed while it is read.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "zib/ids/account.h"
#include "zib/records/quota.h"

namespace vorn {
class Formatter;
}
class JSONObj;

// One account: the owner of users, roles, groups and buckets.
struct ZIBAccountInfo {
  zib_account_id id;
  std::string tenant;
  std::string name;  // shown as the display name of an account owner
  std::string email;
  ZIBQuotaInfo quota;         // the account as a whole
  ZIBQuotaInfo bucket_quota;  // each bucket of the account
  int32_t max_users = 1000;
  int32_t max_roles = 1000;
  int32_t max_groups = 1000;
  int32_t max_buckets = 1000;
  int32_t max_access_keys = 4;

  // "id", "tenant", "name", "email", "quota", "bucket_quota", "max_users", "max_roles",
  // "max_groups", "max_buckets", "max_access_keys".
  void dump(vorn::Formatter* f) const;
  // The same members, all optional: absent texts empty, quotas the default quota, limits 0.
  void decode_json(JSONObj* obj);

  // A default account, then "account1" with every limit 10.
  static std::list<ZIBAccountInfo> generate_test_instances();

  friend bool operator==(const ZIBAccountInfo&, const ZIBAccountInfo&) = default;
};
