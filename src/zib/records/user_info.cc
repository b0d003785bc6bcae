/*
 * Writes user records, access keys and sub-users as JSON and reads them back in place. The dump
 * methods add members to a section the caller has opened, and ZIBUserInfo::dump opens the inner
 * sections for its key and sub-user maps itself, because those items carry the owner's text.
 * ZIBUserInfo::decode_json reads the user id first and hands its text to the item readers, which
 * use it to refuse foreign keys and to cut sub-user names. A missing mandatory member or a refused
 * key throws, and the fields read so far stay changed.
 */
#include "zib/records/user_info.h"

#include <array>
#include <utility>

#include "common/formatter.h"
#include "include/json_codec.h"

namespace {

// The text after the first ":" of `text`, when there is one.
bool after_colon(const std::string& text, std::string& out) {
  // Only the first ":" counts: "a:b:c" gives "b:c". Without one, out is left untouched, so a
  // caller's current value survives.
  const auto pos = text.find(':');
  if (pos == std::string::npos) return false;
  out = text.substr(pos + 1);
  return true;
}

constexpr std::string_view type_name(uint32_t type) {
  switch (type) {
    case TYPE_ZIB:
      return "zib";
    case TYPE_KEYSTONE:
      return "keystone";
    case TYPE_LDAP:
      return "ldap";
    case TYPE_ROOT:
      return "root";
    default:
      return "none";
  }
}

struct TypeName {
  std::string_view name;
  uint32_t type;
};
constexpr std::array<TypeName, 5> kTypeNames = {{
    {"zib", TYPE_ZIB},
    {"keystone", TYPE_KEYSTONE},
    {"ldap", TYPE_LDAP},
    {"root", TYPE_ROOT},
    {"none", TYPE_NONE},
}};

// Refuses a key item whose "user" names a user other than `owner` (the record's user text):
// such a key would let that user's name, or one of its sub-users, authenticate as `owner`.
// A "user" with an empty user part names nobody and passes.
void check_key_user(std::string_view owner, JSONObj* o) {
  std::string user;
  if (!JSONDecoder::decode_json("user", user, o)) return;
  const std::string_view text = user;
  if (text.empty() || text.starts_with(':')) return;
  // The prefix alone is not enough: for owner "bob", "bob" and "bob:x" pass while "bobby" goes on
  // to the throw. Once the sizes differ the text is the longer one, so the index is in range.
  if (text.starts_with(owner) && (text.size() == owner.size() || text[owner.size()] == ':')) {
    return;
  }
  throw JSONDecoder::err("user: key of another user");
}

// A reader of "keys" (S3) or "swift_keys" items for the user record of `owner`.
auto key_reader(const std::string& owner, bool swift) {
  // owner is captured by reference, so the string must outlive the reader;
  // ZIBUserInfo::decode_json keeps it in a local.
  return [&owner, swift](std::map<std::string, ZIBAccessKey>& m, JSONObj* o) {
    // Checked before the item is decoded or stored, so a refused key does not reach the map.
    check_key_user(owner, o);
    ZIBAccessKey k;
    k.decode_json(o, swift);
    // operator[] copies the key text before the assignment moves k. A second item with the same
    // access_key replaces the first.
    m[k.access_key] = std::move(k);
  };
}

}  // namespace

// ---- ZIBAccessKey ----

void ZIBAccessKey::dump(vorn::Formatter* f) const {
  encode_json("access_key", access_key, f);
  encode_json("secret_key", secret_key, f);
  encode_json("subuser", subuser, f);
  encode_json("active", active, f);
  encode_json("create_date", create_date, f);
}

void ZIBAccessKey::dump_plain(vorn::Formatter* f) const {
  encode_json("access_key", access_key, f);
  encode_json("secret_key", secret_key, f);
}

void ZIBAccessKey::dump(vorn::Formatter* f, std::string_view user, bool swift) const {
  std::string u(user);
  if (!subuser.empty()) {
    u.append(":");
    u.append(subuser);
  }
  encode_json("user", u, f);
  // A Swift key is identified by the "user" text just written, which the Swift reader takes as its
  // access_key, so no separate id is written.
  if (!swift) encode_json("access_key", access_key, f);
  encode_json("secret_key", secret_key, f);
  encode_json("active", active, f);
  encode_json("create_date", create_date, f);
}

void ZIBAccessKey::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("access_key", access_key, obj, true);
  JSONDecoder::decode_json("secret_key", secret_key, obj, true);
  // An explicit "subuser" wins; the form inside a user record has only "user", such as "bob:app",
  // which gives "app".
  if (!JSONDecoder::decode_json("subuser", subuser, obj)) {
    std::string user;
    JSONDecoder::decode_json("user", user, obj);
    after_colon(user, subuser);
  }
  // An absent member would reset the target to false, so the field is assigned only when "active"
  // is there and otherwise keeps its value.
  bool a = active;
  if (JSONDecoder::decode_json("active", a, obj)) active = a;
  JSONDecoder::decode_json("create_date", create_date, obj);
}

void ZIBAccessKey::decode_json(JSONObj* obj, bool swift) {
  if (!swift) {
    decode_json(obj);
    return;
  }
  if (!JSONDecoder::decode_json("subuser", subuser, obj)) {
    // "bob:app" as a whole becomes the access_key, and its tail "app" the sub-user.
    JSONDecoder::decode_json("user", access_key, obj, true);
    after_colon(access_key, subuser);
  }
  JSONDecoder::decode_json("secret_key", secret_key, obj, true);
  // Read straight into the field, so unlike for S3 keys an absent "active" ends as false.
  JSONDecoder::decode_json("active", active, obj);
  JSONDecoder::decode_json("create_date", create_date, obj);
}

std::list<ZIBAccessKey> ZIBAccessKey::generate_test_instances() {
  std::list<ZIBAccessKey> o;
  ZIBAccessKey k;
  k.access_key = "id";
  k.secret_key = "qhv";
  k.subuser = "subuser";
  o.push_back(k);
  o.emplace_back();
  return o;
}

// ---- ZIBSubUser ----

namespace {
std::string perm_text(uint32_t mask) {
  // All six ACL names joined would take 58 characters, so the text is never cut.
  char buf[256];
  zib_perm_to_str(mask, buf, sizeof(buf));
  return buf;
}
}  // namespace

void ZIBSubUser::dump(vorn::Formatter* f) const {
  encode_json("id", name, f);
  encode_json("permissions", perm_text(perm_mask), f);
}

void ZIBSubUser::dump(vorn::Formatter* f, std::string_view user) const {
  std::string id(user);
  id.append(":");
  id.append(name);
  encode_json("id", id, f);
  encode_json("permissions", perm_text(perm_mask), f);
}

void ZIBSubUser::decode_json(JSONObj* obj) {
  std::string id;
  JSONDecoder::decode_json("id", id, obj);
  after_colon(id, name);
  std::string perms;
  JSONDecoder::decode_json("permissions", perms, obj);
  perm_mask = str_to_perm(perms);
}

void ZIBSubUser::decode_json(JSONObj* obj, std::string_view user) {
  // The general reader fills the permissions and a first guess at the name, split at the first
  // ":". For user "a:b" and id "a:b:app" that guess is "b:app"; the prefix match below corrects it
  // to "app".
  decode_json(obj);
  std::string id;
  JSONDecoder::decode_json("id", id, obj);
  // The size test comes first so that id[user.size()] exists.
  if (id.size() > user.size() && id.starts_with(user) && id[user.size()] == ':') {
    name = id.substr(user.size() + 1);
  }
}

std::list<ZIBSubUser> ZIBSubUser::generate_test_instances() {
  std::list<ZIBSubUser> o;
  o.push_back(ZIBSubUser{"name", 15});
  o.emplace_back();
  return o;
}

uint32_t str_to_perm(std::string_view text) {
  struct Word {
    std::string_view name;
    uint32_t perm;
  };
  static constexpr Word kWords[] = {
      {"read", 1}, {"write", 2}, {"read-write", 3}, {"full-control", 15}};
  for (const auto& w : kWords) {
    if (w.name == text) return w.perm;
  }
  return 0;
}

void encode_s3_key(const ZIBAccessKey& key, vorn::Formatter* f, const zib_user& user) {
  key.dump(f, user.to_str(), false);
}

void encode_swift_key(const ZIBAccessKey& key, vorn::Formatter* f, const zib_user& user) {
  key.dump(f, user.to_str(), true);
}

void encode_user_subuser(const ZIBSubUser& subuser, vorn::Formatter* f, const zib_user& user) {
  subuser.dump(f, user.to_str());
}

// ---- ZIBUserInfo ----

void ZIBUserInfo::dump(vorn::Formatter* f) const {
  encode_json("user_id", user_id, f);
  encode_json("display_name", display_name, f);
  encode_json("email", email, f);
  encode_json("suspended", static_cast<int>(suspended), f);
  encode_json("max_buckets", max_buckets, f);

  f->open_array_section("subusers");
  for (const auto& [name, u] : subusers) {
    f->open_object_section("subuser");
    encode_user_subuser(u, f, user_id);
    f->close_section();
  }
  f->close_section();

  f->open_array_section("keys");
  for (const auto& [id, k] : access_keys) {
    f->open_object_section("key");
    encode_s3_key(k, f, user_id);
    f->close_section();
  }
  f->close_section();

  f->open_array_section("swift_keys");
  for (const auto& [id, k] : swift_keys) {
    f->open_object_section("key");
    encode_swift_key(k, f, user_id);
    f->close_section();
  }
  f->close_section();

  encode_json("caps", caps, f);

  char buf[256];
  op_type_to_str(op_mask, buf, sizeof(buf));
  encode_json("op_mask", static_cast<const char*>(buf), f);

  // Left out when clear; decode_json reads an absent flag as false, so both states come back.
  if (system) encode_json("system", true, f);
  if (admin) encode_json("admin", true, f);
  encode_json("default_placement", default_placement.name, f);
  // A rule with no storage class is written with the standard name, so reading it back stores that
  // name instead of an empty text.
  encode_json("default_storage_class",
              default_placement.storage_class.empty() ? std::string(ZIB_STORAGE_CLASS_STANDARD)
                                                      : default_placement.storage_class,
              f);
  encode_json("placement_tags", placement_tags, f);
  encode_json("bucket_quota", bucket_quota, f);
  encode_json("user_quota", user_quota, f);
  encode_json("temp_url_keys", temp_url_keys, f);
  encode_json("type", type_name(type), f);
  encode_json("mfa_ids", mfa_ids, f);
  encode_json("account_id", account_id, f);
  encode_json("path", path, f);
  encode_json("create_date", create_date, f);
  encode_json("tags", tags, f);
  encode_json("group_ids", group_ids, f);
}

void ZIBUserInfo::decode_json(JSONObj* obj) {
  std::string uid;
  JSONDecoder::decode_json("user_id", uid, obj, true);
  user_id.from_str(uid);

  JSONDecoder::decode_json("display_name", display_name, obj);
  JSONDecoder::decode_json("email", email, obj);
  bool susp = false;
  JSONDecoder::decode_json("suspended", susp, obj);
  suspended = susp ? 1 : 0;
  JSONDecoder::decode_json("max_buckets", max_buckets, obj);

  // Taken after from_str, since the key and sub-user readers compare with the id's own text form;
  // with the user_id read below them they would compare against the old id.
  const std::string owner = user_id.to_str();
  JSONDecoder::decode_json("keys", access_keys, key_reader(owner, false), obj);
  JSONDecoder::decode_json("swift_keys", swift_keys, key_reader(owner, true), obj);
  // The items name the sub-users after this record's user text, which may itself hold ":".
  JSONDecoder::decode_json(
      "subusers", subusers,
      [&owner](std::map<std::string, ZIBSubUser>& m, JSONObj* o) {
        ZIBSubUser u;
        u.decode_json(o, owner);
        // Keyed by the name just decoded; a later item of the same name wins.
        m[u.name] = std::move(u);
      },
      obj);
  JSONDecoder::decode_json("caps", caps, obj);

  std::string mask_str;
  JSONDecoder::decode_json("op_mask", mask_str, obj);
  // An absent or empty list gives 0 here, not the member's default of 7.
  zib_parse_op_type_list(mask_str, &op_mask);

  // One variable serves both flags: an absent member sets it to false, so a true "system" does not
  // carry over to "admin".
  bool b = false;
  JSONDecoder::decode_json("system", b, obj);
  system = b ? 1 : 0;
  JSONDecoder::decode_json("admin", b, obj);
  admin = b ? 1 : 0;

  JSONDecoder::decode_json("default_placement", default_placement.name, obj);
  JSONDecoder::decode_json("default_storage_class", default_placement.storage_class, obj);
  JSONDecoder::decode_json("placement_tags", placement_tags, obj);
  JSONDecoder::decode_json("bucket_quota", bucket_quota, obj);
  JSONDecoder::decode_json("user_quota", user_quota, obj);
  JSONDecoder::decode_json("temp_url_keys", temp_url_keys, obj);

  std::string type_str;
  // An absent member or a word not in kTypeNames leaves type as it was.
  if (JSONDecoder::decode_json("type", type_str, obj)) {
    for (const auto& t : kTypeNames) {
      if (t.name == type_str) {
        type = t.type;
        break;
      }
    }
  }

  JSONDecoder::decode_json("mfa_ids", mfa_ids, obj);
  JSONDecoder::decode_json("account_id", account_id, obj);
  JSONDecoder::decode_json("path", path, obj);
  JSONDecoder::decode_json("create_date", create_date, obj);
  JSONDecoder::decode_json("tags", tags, obj);
  JSONDecoder::decode_json("group_ids", group_ids, obj);
}

std::list<ZIBUserInfo> ZIBUserInfo::generate_test_instances() {
  std::list<ZIBUserInfo> o;
  ZIBUserInfo i;
  i.user_id.from_str("user_id");
  i.display_name = "display_name";
  i.email = "user@example.com";

  ZIBAccessKey k1;
  k1.access_key = "id1";
  k1.secret_key = "tzw9";
  i.access_keys[k1.access_key] = k1;

  ZIBAccessKey k2;
  k2.access_key = "id2";
  k2.subuser = "subuser";
  i.swift_keys[k2.access_key] = k2;

  ZIBSubUser u;
  u.name = "id2";
  u.perm_mask = 0x1;
  i.subusers[u.name] = u;

  i.account_id = zib_account_id("ZIB12345678901234567");
  i.path.assign(1, '/');
  // One hour after the epoch, so the date differs from the default.
  i.create_date = vorn::real_clock::from_time_t(3600);
  i.tags.emplace("key", "value");
  i.group_ids.insert("group");
  o.push_back(std::move(i));
  o.emplace_back();
  return o;
}

void zib_get_anon_user(ZIBUserInfo& info) {
  // Only these three members change. Anything else the caller's record holds, such as caps or
  // swift_keys, stays.
  info.user_id.from_str("anonymous");
  info.display_name.clear();
  info.access_keys.clear();
}
