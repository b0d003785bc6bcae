/*
 * Writes and reads the account record as JSON under one fixed set of member names, and builds two
 * sample accounts.
 */
#include "zib/records/account_info.h"

#include <utility>

#include "common/formatter.h"
#include "include/json_codec.h"

// Each name must match the one in decode_json; a member renamed on one side only would be read as
// absent, without an error.
void ZIBAccountInfo::dump(vorn::Formatter* f) const {
  encode_json("id", id, f);
  encode_json("tenant", tenant, f);
  encode_json("name", name, f);
  encode_json("email", email, f);
  encode_json("quota", quota, f);
  encode_json("bucket_quota", bucket_quota, f);
  encode_json("max_users", max_users, f);
  encode_json("max_roles", max_roles, f);
  encode_json("max_groups", max_groups, f);
  encode_json("max_buckets", max_buckets, f);
  encode_json("max_access_keys", max_access_keys, f);
}

// Absent limits do not keep the struct's initial values: a record without max_users ends with 0,
// not with the 1000 that a new ZIBAccountInfo starts with.
void ZIBAccountInfo::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("id", id, obj);
  JSONDecoder::decode_json("tenant", tenant, obj);
  JSONDecoder::decode_json("name", name, obj);
  JSONDecoder::decode_json("email", email, obj);
  JSONDecoder::decode_json("quota", quota, obj);
  JSONDecoder::decode_json("bucket_quota", bucket_quota, obj);
  JSONDecoder::decode_json("max_users", max_users, obj);
  JSONDecoder::decode_json("max_roles", max_roles, obj);
  JSONDecoder::decode_json("max_groups", max_groups, obj);
  JSONDecoder::decode_json("max_buckets", max_buckets, obj);
  JSONDecoder::decode_json("max_access_keys", max_access_keys, obj);
}

std::list<ZIBAccountInfo> ZIBAccountInfo::generate_test_instances() {
  std::list<ZIBAccountInfo> o;
  // Left at its defaults, so max_users is 1000 and max_access_keys is 4.
  o.emplace_back();
  ZIBAccountInfo a;
  a.id = zib_account_id("account1");
  a.tenant = "tenant1";
  a.name = "name1";
  a.email = "name1@example.com";
  a.max_users = 10;
  a.max_roles = 10;
  a.max_groups = 10;
  a.max_buckets = 10;
  a.max_access_keys = 10;
  o.push_back(std::move(a));
  return o;
}
