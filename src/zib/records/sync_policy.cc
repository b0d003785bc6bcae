// Sync policy model: text forms, editing, JSON forms and test instances; the binary forms are in
// zib/records/sync_policy_binary.cc.

#include "zib/records/sync_policy.h"

#include <algorithm>
#include <utility>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/json_codec.h"
#include "zib/ids/bucket_key.h"

namespace {

// Lets the bucket editors below turn a bucket with no named part back into no bucket, which stands
// for every bucket.
bool all_parts_empty(const zib_bucket& b) {
  return b.tenant.empty() && b.name.empty() && b.bucket_id.empty();
}

// Maps the textual wildcard to the empty string that stands for it in memory. The whole part must
// be "*"; a part such as "a*" is left as it is.
void clear_if_star(std::string& part) {
  if (part == "*") part.clear();
}

// Parses the "bucket" member's key. A key that does not parse is refused rather than read as
// no bucket: no bucket stands for every bucket, so a typo would widen the pipe to all of them.
zib_bucket parse_member_bucket_key(std::string_view key) {
  zib_bucket b;
  if (zib_bucket_parse_bucket_key(nullptr, key, b, nullptr) < 0) {
    JSONDecoder::throw_nested("bucket", JSONDecoder::err("invalid bucket key"));
  }
  return b;
}

std::string_view status_text(zib_sync_policy_group::Status s) {
  switch (s) {
    case zib_sync_policy_group::FORBIDDEN:
      return "forbidden";
    case zib_sync_policy_group::ALLOWED:
      return "allowed";
    case zib_sync_policy_group::ENABLED:
      return "enabled";
    // Covers UNKNOWN and any value outside the enumerators, so a status always has a text;
    // status_from_text turns "unknown" back into UNKNOWN because it matches none of its cases.
    default:
      return "unknown";
  }
}

// The match is exact and case-sensitive: "Enabled" and an empty string both give UNKNOWN.
zib_sync_policy_group::Status status_from_text(std::string_view s) {
  if (s == "forbidden") return zib_sync_policy_group::FORBIDDEN;
  if (s == "allowed") return zib_sync_policy_group::ALLOWED;
  if (s == "enabled") return zib_sync_policy_group::ENABLED;
  return zib_sync_policy_group::UNKNOWN;
}

}  // namespace

// ---- zib_sync_pipe_filter_tag ----

bool zib_sync_pipe_filter_tag::from_str(std::string_view s) {
  // Empty text is refused and leaves the tag untouched; set_tags skips such entries.
  if (s.empty()) return false;
  const auto pos = s.find('=');
  if (pos == std::string_view::npos) {
    key = s;
    return true;
  }
  // Splits at the first '=', so "k=a=b" gives key "k" and value "a=b". The value is assigned only
  // when text follows the '='; on a new tag, as set_tags uses, "k" and "k=" therefore both give an
  // empty value.
  key = s.substr(0, pos);
  if (pos + 1 < s.size()) value = s.substr(pos + 1);
  return true;
}

// Compares with the text form without building a tag, splitting at the first '=' as from_str does.
// A tag with key "k" and no value equals both "k" and "k="; empty text equals no tag, not even a
// blank one.
bool zib_sync_pipe_filter_tag::operator==(std::string_view s) const {
  if (s.empty()) return false;
  const auto pos = s.find('=');
  if (pos == std::string_view::npos) return value.empty() && s == key;
  return s.substr(0, pos) == key && s.substr(pos + 1) == value;
}

// Orders by key, then by value, so "k=1" and "k=2" are different tags and sort in that order.
bool zib_sync_pipe_filter_tag::operator<(const zib_sync_pipe_filter_tag& t) const {
  // std::string compares bytes as unsigned char.
  if (key != t.key) return key < t.key;
  return value < t.value;
}

void zib_sync_pipe_filter_tag::dump(vorn::Formatter* f) const {
  encode_json("key", key, f);
  encode_json("value", value, f);
}

void zib_sync_pipe_filter_tag::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("key", key, obj);
  JSONDecoder::decode_json("value", value, obj);
}

// ---- zib_sync_pipe_filter ----

void zib_sync_pipe_filter::set_prefix(std::optional<std::string> opt_prefix, bool prefix_rm) {
  // A given prefix takes precedence over prefix_rm, and with neither the prefix stays. An empty
  // string is a set prefix, not a removal.
  if (opt_prefix) {
    prefix = std::move(*opt_prefix);
  } else if (prefix_rm) {
    prefix.reset();
  }
}

void zib_sync_pipe_filter::set_tags(const std::list<std::string>& add_tags,
                                    const std::list<std::string>& rm_tags) {
  // Removals run first, so a tag named in both lists ends up present. A removal must match key and
  // value: "k" removes the tag with an empty value but leaves "k=v" alone.
  for (const auto& s : rm_tags) {
    zib_sync_pipe_filter_tag tag;
    if (!tag.from_str(s)) continue;
    tags.erase(tag);
  }
  for (const auto& s : add_tags) {
    zib_sync_pipe_filter_tag tag;
    if (!tag.from_str(s)) continue;
    tags.insert(std::move(tag));
  }
}

void zib_sync_pipe_filter::dump(vorn::Formatter* f) const {
  // Left out when unset, which keeps no prefix distinct from an empty one.
  if (prefix) encode_json("prefix", *prefix, f);
  encode_json("tags", tags, f);
}

void zib_sync_pipe_filter::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("prefix", prefix, obj);
  JSONDecoder::decode_json("tags", tags, obj);
}

// ---- zib_sync_pipe_source_params ----

void zib_sync_pipe_source_params::dump(vorn::Formatter* f) const {
  encode_json("filter", filter, f);
}

void zib_sync_pipe_source_params::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("filter", filter, obj);
}

// ---- zib_sync_pipe_acl_translation ----

void zib_sync_pipe_acl_translation::dump(vorn::Formatter* f) const {
  encode_json("owner", owner, f);
}

void zib_sync_pipe_acl_translation::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("owner", owner, obj);
}

// ---- zib_sync_pipe_dest_params ----

void zib_sync_pipe_dest_params::dump(vorn::Formatter* f) const {
  if (acl_translation) encode_json("acl_translation", *acl_translation, f);
  if (storage_class) encode_json("storage_class", *storage_class, f);
}

void zib_sync_pipe_dest_params::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("acl_translation", acl_translation, obj);
  JSONDecoder::decode_json("storage_class", storage_class, obj);
}

// ---- zib_sync_pipe_params ----

void zib_sync_pipe_params::dump(vorn::Formatter* f) const {
  encode_json("source", source, f);
  encode_json("dest", dest, f);
  encode_json("priority", priority, f);
  // Only two texts are ever written: any mode other than MODE_SYSTEM comes out as "user".
  encode_json("mode", mode == MODE_SYSTEM ? "system" : "user", f);
  if (user) encode_json("user", *user, f);
}

void zib_sync_pipe_params::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("source", source, obj);
  JSONDecoder::decode_json("dest", dest, obj);
  JSONDecoder::decode_json("priority", priority, obj);
  std::string s;
  JSONDecoder::decode_json("mode", s, obj);
  // Only the exact text "system" selects system mode; an absent or unrecognized mode reads as user
  // mode, not as an error.
  mode = s == "system" ? MODE_SYSTEM : MODE_USER;
  JSONDecoder::decode_json("user", user, obj);
}

// ---- zib_sync_bucket_entity ----

std::string zib_sync_bucket_entity::bucket_key() const {
  return zib_sync_bucket_entities::bucket_key(bucket);
}

void zib_sync_bucket_entity::dump(vorn::Formatter* f) const {
  if (zone) encode_json("zone", *zone, f);
  encode_json("bucket", bucket_key(), f);
}

void zib_sync_bucket_entity::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("zone", zone, obj);
  // Without the member the bucket keeps its earlier value, and the key parser is not given an
  // empty key. The zone has to be read before this return.
  if (!obj->find_obj("bucket")) return;
  std::string key;
  JSONDecoder::decode_json("bucket", key, obj);
  bucket = parse_member_bucket_key(key);
}

// ---- zib_sync_bucket_entities ----

std::string zib_sync_bucket_entities::bucket_key(const std::optional<zib_bucket>& b) {
  if (!b) return "*";
  // Works on a copy: the "*" for an empty name belongs to the text form, while the stored bucket
  // keeps its empty name. decode_json below clears the "*" again.
  zib_bucket named = *b;
  if (named.name.empty()) named.name = "*";
  return named.get_key('/', ':');
}

void zib_sync_bucket_entities::set_bucket(std::optional<std::string> tenant,
                                          std::optional<std::string> bucket_name,
                                          std::optional<std::string> bucket_id) {
  // With no bucket and no arguments there is nothing to edit. Otherwise a blank bucket is created
  // to receive the given parts.
  if (!bucket) {
    if (!tenant && !bucket_name && !bucket_id) return;
    bucket.emplace();
  }
  // An absent argument keeps the part, "*" empties it and other text replaces it.
  auto set_part = [](std::string& part, std::optional<std::string>& arg) {
    if (!arg) return;
    part = *arg == "*" ? std::string() : std::move(*arg);
  };
  set_part(bucket->tenant, tenant);
  set_part(bucket->name, bucket_name);
  set_part(bucket->bucket_id, bucket_id);
  // Keeps one form for every bucket: a bucket whose parts were all emptied, for example by "*" for
  // its only named part, becomes no bucket.
  if (all_parts_empty(*bucket)) bucket.reset();
}

void zib_sync_bucket_entities::remove_bucket(std::optional<std::string> tenant,
                                             std::optional<std::string> bucket_name,
                                             std::optional<std::string> bucket_id) {
  if (!bucket) return;
  // Only the presence of an argument matters; its text is not compared with the stored part.
  if (tenant) bucket->tenant.clear();
  if (bucket_name) bucket->name.clear();
  if (bucket_id) bucket->bucket_id.clear();
  if (all_parts_empty(*bucket)) bucket.reset();
}

void zib_sync_bucket_entities::add_zones(const std::vector<zib_zone_id>& new_zones) {
  for (const auto& z : new_zones) {
    // A "*" anywhere in the list wins: {"a", "*", "b"} drops the "a" just added, never reaches "b"
    // and leaves all_zones set with no zone set.
    if (z == "*") {
      all_zones = true;
      zones.reset();
      return;
    }
    if (!zones) zones.emplace();
    zones->insert(z);
    // Naming a zone narrows an earlier all-zones setting to the named zones, so the flag and the
    // set are not both in force.
    all_zones = false;
  }
}

void zib_sync_bucket_entities::remove_zones(const std::vector<zib_zone_id>& rm_zones) {
  // Cleared before the early return, so the all-zones setting ends even when there is no zone set
  // to erase from.
  all_zones = false;
  if (!zones) return;
  for (const auto& z : rm_zones) zones->erase(z);
}

void zib_sync_bucket_entities::dump(vorn::Formatter* f) const {
  encode_json("bucket", bucket_key(bucket), f);
  // A zone set takes precedence over the flag. All zones are written as an array holding just "*",
  // which decode_json turns back into the flag; with neither, the member is left out.
  if (zones) {
    encode_json("zones", *zones, f);
  } else if (all_zones) {
    f->open_array_section("zones");
    encode_json("obj", "*", f);
    f->close_section();
  }
}

void zib_sync_bucket_entities::decode_json(JSONObj* obj) {
  std::string key;
  JSONDecoder::decode_json("bucket", key, obj);
  // The reverse of bucket_key: a bare "*" means no bucket, so it must be caught before the key is
  // parsed into a bucket named "*".
  if (key == "*") {
    bucket.reset();
  } else {
    zib_bucket b = parse_member_bucket_key(key);
    // Stars inside a longer key are cleared part by part after parsing, so a name written as "*"
    // by bucket_key becomes empty again.
    clear_if_star(b.tenant);
    clear_if_star(b.name);
    clear_if_star(b.bucket_id);
    bucket = std::move(b);
  }
  // A failed read must not leave a partly filled zone set, so it is dropped before the error goes
  // on to the caller. The bucket has already been replaced by then.
  try {
    JSONDecoder::decode_json("zones", zones, obj);
  } catch (...) {
    zones.reset();
    throw;
  }
  // Only a lone "*" means all zones; next to other names it stays in the set as an ordinary entry.
  if (zones && zones->size() == 1 && *zones->begin() == "*") {
    zones.reset();
    all_zones = true;
  }
}

// ---- zib_sync_bucket_pipe ----

void zib_sync_bucket_pipe::dump(vorn::Formatter* f) const {
  encode_json("id", id, f);
  encode_json("source", source, f);
  encode_json("dest", dest, f);
  encode_json("params", params, f);
}

void zib_sync_bucket_pipe::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("id", id, obj);
  JSONDecoder::decode_json("source", source, obj);
  JSONDecoder::decode_json("dest", dest, obj);
  JSONDecoder::decode_json("params", params, obj);
}

// ---- zib_sync_bucket_pipes ----

void zib_sync_bucket_pipes::dump(vorn::Formatter* f) const {
  encode_json("id", id, f);
  encode_json("source", source, f);
  encode_json("dest", dest, f);
  encode_json("params", params, f);
}

void zib_sync_bucket_pipes::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("id", id, obj);
  JSONDecoder::decode_json("source", source, obj);
  JSONDecoder::decode_json("dest", dest, obj);
  JSONDecoder::decode_json("params", params, obj);
}

// ---- zib_sync_symmetric_group ----

void zib_sync_symmetric_group::dump(vorn::Formatter* f) const {
  encode_json("id", id, f);
  encode_json("zones", zones, f);
}

void zib_sync_symmetric_group::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("id", id, obj);
  JSONDecoder::decode_json("zones", zones, obj);
}

// ---- zib_sync_directional_rule ----

void zib_sync_directional_rule::dump(vorn::Formatter* f) const {
  encode_json("source_zone", source_zone, f);
  encode_json("dest_zone", dest_zone, f);
}

void zib_sync_directional_rule::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("source_zone", source_zone, obj);
  JSONDecoder::decode_json("dest_zone", dest_zone, obj);
}

// ---- zib_sync_data_flow_group ----

bool zib_sync_data_flow_group::find_or_create_symmetrical(const std::string& flow_id,
                                                          zib_sync_symmetric_group** flow) {
  // Looks the group up by id and appends one with no zones if it is missing, so the result is
  // always true. The caller gets a pointer to the stored element and edits it in place; it must
  // not be used after that element is removed.
  auto it = std::find_if(symmetrical.begin(), symmetrical.end(),
                         [&](const auto& g) { return g.id == flow_id; });
  if (it == symmetrical.end()) {
    symmetrical.emplace_back().id = flow_id;
    it = std::prev(symmetrical.end());
  }
  *flow = &*it;
  return true;
}

void zib_sync_data_flow_group::remove_symmetrical(const std::string& flow_id,
                                                  std::optional<std::vector<zib_zone_id>> zones) {
  auto it = std::find_if(symmetrical.begin(), symmetrical.end(),
                         [&](const auto& g) { return g.id == flow_id; });
  if (it == symmetrical.end()) return;
  // Without a zone list the whole group goes. With one, the group goes only once no zone is left:
  // removing "a" from {"a", "b"} keeps the group with "b", and removing both erases it.
  if (zones) {
    for (const auto& z : *zones) it->zones.erase(z);
    if (!it->zones.empty()) return;
  }
  symmetrical.erase(it);
}

bool zib_sync_data_flow_group::find_or_create_directional(const zib_zone_id& source_zone,
                                                          const zib_zone_id& dest_zone,
                                                          zib_sync_directional_rule** flow_group) {
  // The pair is ordered, so a rule from "a" to "b" does not match one from "b" to "a"; both can
  // exist.
  auto it = std::find_if(directional.begin(), directional.end(), [&](const auto& r) {
    return r.source_zone == source_zone && r.dest_zone == dest_zone;
  });
  if (it == directional.end()) {
    directional.push_back({source_zone, dest_zone});
    it = std::prev(directional.end());
  }
  *flow_group = &*it;
  return true;
}

void zib_sync_data_flow_group::remove_directional(const zib_zone_id& source_zone,
                                                  const zib_zone_id& dest_zone) {
  auto it = std::find_if(directional.begin(), directional.end(), [&](const auto& r) {
    return r.source_zone == source_zone && r.dest_zone == dest_zone;
  });
  // Removing a rule that does not exist does nothing.
  if (it != directional.end()) directional.erase(it);
}

void zib_sync_data_flow_group::init_default(const std::set<zib_zone_id>& zones) {
  // Replaces all symmetrical groups with a single one named "default" over the given zones;
  // directional rules are kept.
  symmetrical.clear();
  symmetrical.push_back({"default", zones});
}

void zib_sync_data_flow_group::dump(vorn::Formatter* f) const {
  // Empty lists are left out, so a flow with no rules is written as an object without members.
  if (!symmetrical.empty()) encode_json("symmetrical", symmetrical, f);
  if (!directional.empty()) encode_json("directional", directional, f);
}

void zib_sync_data_flow_group::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("symmetrical", symmetrical, obj);
  JSONDecoder::decode_json("directional", directional, obj);
}

// ---- zib_sync_policy_group ----

bool zib_sync_policy_group::find_pipe(const std::string& pipe_id, bool create,
                                      zib_sync_bucket_pipes** pipe) {
  auto it =
      std::find_if(pipes.begin(), pipes.end(), [&](const auto& ps) { return ps.id == pipe_id; });
  if (it == pipes.end()) {
    // A lookup without create returns false and leaves *pipe unassigned, so callers must check the
    // result first. With create, the new entry has just its id filled in.
    if (!create) return false;
    pipes.emplace_back().id = pipe_id;
    it = std::prev(pipes.end());
  }
  *pipe = &*it;
  return true;
}

void zib_sync_policy_group::remove_pipe(const std::string& pipe_id) {
  auto it =
      std::find_if(pipes.begin(), pipes.end(), [&](const auto& ps) { return ps.id == pipe_id; });
  // An unknown id is ignored.
  if (it != pipes.end()) pipes.erase(it);
}

void zib_sync_policy_group::dump(vorn::Formatter* f) const {
  encode_json("id", id, f);
  encode_json("data_flow", data_flow, f);
  encode_json("pipes", pipes, f);
  encode_json("status", status_text(status), f);
}

void zib_sync_policy_group::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("id", id, obj);
  JSONDecoder::decode_json("data_flow", data_flow, obj);
  JSONDecoder::decode_json("pipes", pipes, obj);
  // The status travels as text and is converted here; an absent member leaves the text empty and
  // so gives UNKNOWN.
  std::string s;
  JSONDecoder::decode_json("status", s, obj);
  status = status_from_text(s);
}

// ---- zib_sync_policy_info ----

void zib_sync_policy_info::dump(vorn::Formatter* f) const {
  f->open_array_section("groups");
  // The map key is not written. Reading rebuilds it from the id inside each group, so key and id
  // have to agree for a group to come back under the same key.
  for (const auto& [key, group] : groups) encode_json("group", group, f);
  f->close_section();
}

void zib_sync_policy_info::decode_json(JSONObj* obj) {
  // An absent member leaves the present groups as they are.
  if (!obj->find_obj("groups")) return;
  // Read into a local list first, so an error in one group is thrown before the map has been
  // touched.
  std::vector<zib_sync_policy_group> read;
  JSONDecoder::decode_json("groups", read, obj);
  for (auto& group : read) {
    // The id is copied because the group holding it is moved in the same call. try_emplace does
    // not overwrite: of two groups with id "a" the first stays, and a group already in the map
    // stays over one read with its id.
    std::string id = group.id;
    groups.try_emplace(std::move(id), std::move(group));
  }
}

// The single sample is a policy without groups.
std::list<zib_sync_policy_info> zib_sync_policy_info::generate_test_instances() {
  return {zib_sync_policy_info()};
}
