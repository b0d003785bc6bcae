// The gateway's user record (ZIBUserInfo) with the access keys and sub-users it holds, their
// JSON forms, and the anonymous user. The store driver hands user records out, the identity
// appliers copy and create them, account administration writes them. Quotas and storage
// statistics are in zib/records/quota.h, rate limits in zib/records/ratelimit.h, capabilities in
// zib/records/user_caps.h. Plain values that own all their members; copies are deep. A record may
// be read from several threads at once but not changed while it is read.
#pragma once

#include <boost/container/flat_set.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/real_clock.h"
#include "zib/ids/account.h"
#include "zib/ids/placement.h"
#include "zib/ids/user.h"
#include "zib/records/quota.h"
#include "zib/records/user_caps.h"

namespace vorn {
class Formatter;
}
class JSONObj;

// One S3 or Swift key of a user or of one of its sub-users.
struct ZIBAccessKey {
  std::string access_key;  // the key id
  std::string secret_key;
  std::string subuser;  // the sub-user the key belongs to; empty for the user itself
  bool active = true;   // whether the key may be used
  vorn::real_time create_date{};

  ZIBAccessKey() = default;
  ZIBAccessKey(std::string access_key, std::string secret_key, std::string subuser = {},
               bool active = true, vorn::real_time create_date = {})
      : access_key(std::move(access_key)),
        secret_key(std::move(secret_key)),
        subuser(std::move(subuser)),
        active(active),
        create_date(create_date) {}

  // Plain form: "access_key", "secret_key", "subuser", "active", "create_date".
  void dump(vorn::Formatter* f) const;
  // "access_key" and "secret_key" only.
  void dump_plain(vorn::Formatter* f) const;
  // The form inside a user record: "user" (the owning user's text, and ":" and the sub-user
  // when there is one), "access_key" (S3 keys only), "secret_key", "active", "create_date".
  void dump(vorn::Formatter* f, std::string_view user, bool swift) const;

  // Reads an S3 key: "access_key" and "secret_key" are mandatory; "subuser", or else the part
  // of "user" after its first ":"; "active" only when present; "create_date" (absent: 0).
  void decode_json(JSONObj* obj);
  // With `swift` set, reads a Swift key: "subuser" when present (then "access_key" is left
  // alone), otherwise the mandatory "user" becomes access_key and its part after the first ":"
  // the sub-user; "secret_key" mandatory; "active" absent reads as false; "create_date".
  // Without `swift`, as decode_json(obj). Throws JSONDecoder::err; fields read before the
  // error keep their new values.
  void decode_json(JSONObj* obj, bool swift);

  // {"id", "qhv", "subuser", active, 0}, then a default key.
  static std::list<ZIBAccessKey> generate_test_instances();

  friend bool operator==(const ZIBAccessKey&, const ZIBAccessKey&) = default;
};

// A named sub-user of a user with its own ACL permission mask.
struct ZIBSubUser {
  std::string name;
  uint32_t perm_mask = 0;  // ACL bits: read 1, write 2, read-acp 4, write-acp 8, full 15

  // "id" (the name) and "permissions" (the ACL names of the mask, "<none>" for 0).
  void dump(vorn::Formatter* f) const;
  // The form inside a user record: "id" is the user's text, ":" and the name.
  void dump(vorn::Formatter* f, std::string_view user) const;
  // "id": the part after its first ":" becomes the name (no ":" keeps the name);
  // "permissions": str_to_perm of the text (absent: 0).
  void decode_json(JSONObj* obj);
  // The form inside a record of `user` (the user's text): an "id" that begins with that text
  // and ":" names the sub-user after them, so a user text holding ":" reads back; any other
  // "id" is read as by decode_json(obj).
  void decode_json(JSONObj* obj, std::string_view user);

  // {"name", 15}, then a default sub-user.
  static std::list<ZIBSubUser> generate_test_instances();

  friend bool operator==(const ZIBSubUser&, const ZIBSubUser&) = default;
};

// Sub-user permission bits of one word, compared exactly: "read" 1, "write" 2, "read-write" 3,
// "full-control" 15; anything else (a list of names included) 0.
uint32_t str_to_perm(std::string_view text);

// Writers of one map entry of a user record, as members of the section the caller opened,
// keyed by the text form of `user`.
void encode_s3_key(const ZIBAccessKey& key, vorn::Formatter* f, const zib_user& user);
void encode_swift_key(const ZIBAccessKey& key, vorn::Formatter* f, const zib_user& user);
void encode_user_subuser(const ZIBSubUser& subuser, vorn::Formatter* f, const zib_user& user);

// Identity types of a user record (ZIBUserInfo::type).
enum ZIBIdentityType : uint32_t {
  TYPE_NONE = 0,
  TYPE_ZIB = 1,
  TYPE_KEYSTONE = 2,
  TYPE_LDAP = 3,
  TYPE_ROLE = 4,
  TYPE_WEB = 5,
  TYPE_ROOT = 6,
};

// One gateway user.
struct ZIBUserInfo {
  zib_user user_id;
  std::string display_name;
  std::string email;
  std::map<std::string, ZIBAccessKey> access_keys;  // S3 keys by access_key
  std::map<std::string, ZIBAccessKey> swift_keys;   // Swift keys by access_key
  std::map<std::string, ZIBSubUser> subusers;       // by name
  uint8_t suspended = 0;
  int32_t max_buckets = 1000;
  uint32_t op_mask = 7;  // read 1, write 2, delete 4
  ZIBUserCaps caps;
  uint8_t admin = 0;
  uint8_t system = 0;
  zib_placement_rule default_placement;
  std::list<std::string> placement_tags;  // in order, repeats kept
  ZIBQuotaInfo user_quota;                // over all of the user's data
  ZIBQuotaInfo bucket_quota;              // applied to each of the user's buckets
  std::map<int32_t, std::string> temp_url_keys;
  uint32_t type = TYPE_NONE;  // ZIBIdentityType
  std::set<std::string> mfa_ids;
  zib_account_id account_id;  // empty when the user belongs to no account
  std::string path = "/";     // IAM path
  vorn::real_time create_date{};
  std::multimap<std::string, std::string> tags;
  boost::container::flat_set<std::string> group_ids;

  // The JSON form, as members of the section the caller opened: "user_id", "display_name",
  // "email", "suspended" (0 or 1), "max_buckets", "subusers", "keys", "swift_keys", "caps",
  // "op_mask" (names), "system" and "admin" (true, only when set), "default_placement",
  // "default_storage_class" ("STANDARD" when empty), "placement_tags", "bucket_quota",
  // "user_quota", "temp_url_keys", "type" (name), "mfa_ids", "account_id", "path",
  // "create_date", "tags", "group_ids". Quotas and the account id go through the formatter's
  // "JSONEncodeFilter".
  void dump(vorn::Formatter* f) const;
  // Reads the JSON form in place; "user_id" is mandatory, every other member optional (absent
  // texts empty, integers 0, containers emptied, quotas the default quota, "type" unchanged).
  // A "keys" or "swift_keys" item with a "user" must name this record's user there: its text,
  // alone or followed by ":" and a sub-user; a "user" that is empty or begins with ":" names
  // nobody and passes. Any other throws "<member>: user: key of another user". Throws
  // JSONDecoder::err naming the member; fields read before the error keep their values.
  void decode_json(JSONObj* obj);

  // A filled record, then a default one.
  static std::list<ZIBUserInfo> generate_test_instances();

  friend bool operator==(const ZIBUserInfo&, const ZIBUserInfo&) = default;
};

// Makes the record the anonymous user: id "anonymous", no display name, no access keys.
void zib_get_anon_user(ZIBUserInfo& info);
