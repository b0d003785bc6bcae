// The bucket sync policy: which zones exchange data (data flow) and which source buckets feed
// which destination buckets (pipes), as named groups with a status. A bucket record holds an
// optional policy of its own and stores it in its JSON and versioned binary forms.
//
// Every type here is a plain value type without internal locking: copies share nothing, and a
// value being changed must not be used by another thread at the same time.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "buffer/list.h"
#include "zib/ids/bucket.h"
#include "zib/ids/user.h"
#include "zib/ids/zone.h"

namespace vorn {
class Formatter;
}
class JSONObj;

// Binary forms (defined in zib/records/sync_policy_binary.cc): every record below is framed with
// version 1, oldest compatible version 1, and its decoder accepts frames up to compatible
// version 1. Decoders read into the value they are given and leave the iterator after the frame;
// they throw vorn::buffer::malformed_input or vorn::buffer::end_of_buffer, and the value keeps
// what was read before the error. The lists of entries (symmetrical groups, directional rules,
// pipe sets) are read in place: the i-th stored entry is read over the i-th entry held, which
// keeps what its frame does not overwrite (a pipe's user, say), and entries past the stored
// count are dropped. A count that the frame's bytes cannot hold fails with end_of_buffer before
// any entry is read.
//
// JSON forms: dump() writes the record's members into the formatter's current object section;
// decode_json() reads them in place, every member optional (an absent one resets its field
// unless said otherwise). Errors are JSONDecoder::err with the member path in front.

// One object tag of a filter. Text form: "key" or "key=value".
struct zib_sync_pipe_filter_tag {
  std::string key;
  std::string value;

  // Splits a tag text at its first "=": the key before it, the value after it (further "="
  // included). Without "=" only the key is set; with "=" as the last character the value keeps
  // what it held. Returns false, changing nothing, for the empty text.
  bool from_str(std::string_view s);

  // Whether this tag is the one the tag text names: "key" names the tag with that key and an
  // empty value, "key=value" the tag with both. The empty text names no tag.
  bool operator==(std::string_view s) const;
  bool operator==(const zib_sync_pipe_filter_tag&) const = default;
  // By key, then by value, bytes compared as unsigned.
  bool operator<(const zib_sync_pipe_filter_tag& t) const;

  void encode(vorn::buffer::list& bl) const;
  void decode(vorn::buffer::list::const_iterator& p);
  void dump(vorn::Formatter* f) const;
  void decode_json(JSONObj* obj);
};

// Which objects a pipe carries: by name prefix and by tags.
struct zib_sync_pipe_filter {
  std::optional<std::string> prefix;
  std::set<zib_sync_pipe_filter_tag> tags;

  // Stores a given prefix; without one, removes the prefix when `prefix_rm` is set.
  void set_prefix(std::optional<std::string> opt_prefix, bool prefix_rm);
  // Erases the tags named in `rm_tags`, then inserts those named in `add_tags`, each text
  // read with zib_sync_pipe_filter_tag::from_str; empty texts are skipped.
  void set_tags(const std::list<std::string>& add_tags, const std::list<std::string>& rm_tags);

  // --- Matching, defined in zib/records/sync_policy_expand.cc ---
  bool has_prefix() const;
  bool has_tags() const;
  // True without a prefix, else when the name begins with it.
  bool check_prefix(std::string_view obj_name) const;
  // Each passes every object when the filter has no tags; otherwise whether the named tag is
  // one of the filter's.
  bool check_tag(std::string_view s) const;
  bool check_tag(const std::string& k, const std::string& v) const;
  // Whether any one of the object's tags passes check_tag.
  bool check_tags(const std::vector<std::string>& tags) const;
  bool check_tags(const std::multimap<std::string, std::string>& tags) const;
  // Whether everything this filter passes on prefix and tags the other filter passes too.
  bool is_subset_of(const zib_sync_pipe_filter& f) const;
  // --- end of matching ---

  void encode(vorn::buffer::list& bl) const;
  void decode(vorn::buffer::list::const_iterator& p);
  void dump(vorn::Formatter* f) const;
  void decode_json(JSONObj* obj);
};

struct zib_sync_pipe_source_params {
  zib_sync_pipe_filter filter;

  void encode(vorn::buffer::list& bl) const;
  void decode(vorn::buffer::list::const_iterator& p);
  void dump(vorn::Formatter* f) const;
  void decode_json(JSONObj* obj);
};

struct zib_sync_pipe_acl_translation {
  zib_user owner;

  void encode(vorn::buffer::list& bl) const;
  void decode(vorn::buffer::list::const_iterator& p);
  void dump(vorn::Formatter* f) const;
  void decode_json(JSONObj* obj);
};

struct zib_sync_pipe_dest_params {
  std::optional<zib_sync_pipe_acl_translation> acl_translation;
  std::optional<std::string> storage_class;

  void encode(vorn::buffer::list& bl) const;
  void decode(vorn::buffer::list::const_iterator& p);
  void dump(vorn::Formatter* f) const;
  void decode_json(JSONObj* obj);
};

// Parameters of a pipe. Mode, priority and user are carried, not acted upon.
struct zib_sync_pipe_params {
  // Held in 32 bits; stored as one byte.
  enum Mode : int32_t {
    MODE_SYSTEM = 0,
    MODE_USER = 1,
  };

  zib_sync_pipe_source_params source;
  zib_sync_pipe_dest_params dest;
  Mode mode = MODE_SYSTEM;
  int32_t priority = 0;
  std::optional<zib_user> user;

  // Priority is written before mode; an absent user is written as the empty user and a user
  // read without an id leaves `user` as it was.
  void encode(vorn::buffer::list& bl) const;
  void decode(vorn::buffer::list::const_iterator& p);
  void dump(vorn::Formatter* f) const;
  void decode_json(JSONObj* obj);
};

// One concrete end of an expanded pipe.
struct zib_sync_bucket_entity {
  std::optional<zib_zone_id> zone;
  std::optional<zib_bucket> bucket;
  bool all_zones = false;

  // The key text of the bucket, as zib_sync_bucket_entities::bucket_key.
  std::string bucket_key() const;

  // --- Defined in zib/records/sync_policy_expand.cc ---
  // Takes the given bucket when this end has none or one with an empty name.
  void apply_bucket(std::optional<zib_bucket> b);
  // --- end ---

  void dump(vorn::Formatter* f) const;
  // "bucket" is parsed as a bucket key, "*" giving the name "*"; an absent one leaves the
  // bucket. A key that does not parse (a shard part that is not a decimal number) throws
  // JSONDecoder::err "bucket: invalid bucket key", the bucket unchanged. `all_zones` is not
  // read.
  void decode_json(JSONObj* obj);
};

// One side (source or destination) of a pipe set. An absent bucket stands for any bucket; in
// a present one an empty tenant, name or bucket id stands for any value of that part.
struct zib_sync_bucket_entities {
  std::optional<zib_bucket> bucket;
  std::optional<std::set<zib_zone_id>> zones;
  bool all_zones = false;

  // "*" for no bucket; otherwise "tenant/" (when set), the name or "*" when it is empty, and
  // ":bucket_id" (when set). Marker and placement are not written.
  static std::string bucket_key(const std::optional<zib_bucket>& b);

  // Each given part replaces that part of the bucket ("*" clears it), creating the bucket
  // when needed; a bucket left with tenant, name and id all empty is removed.
  void set_bucket(std::optional<std::string> tenant, std::optional<std::string> bucket_name,
                  std::optional<std::string> bucket_id);
  // Clears each given part; a bucket left with tenant, name and id all empty is removed.
  void remove_bucket(std::optional<std::string> tenant, std::optional<std::string> bucket_name,
                     std::optional<std::string> bucket_id);
  // "*" makes the side all-zones (dropping the zone set and ignoring the zones after it);
  // any other zone joins the zone set and clears all-zones.
  void add_zones(const std::vector<zib_zone_id>& new_zones);
  // Clears all-zones and erases the zones from the zone set (which stays, maybe empty).
  void remove_zones(const std::vector<zib_zone_id>& rm_zones);

  // --- Defined in zib/records/sync_policy_expand.cc ---
  // The ends of this side: one all-zones end, or one end per zone in set order; every end
  // carries this side's bucket (an empty one when the side has none).
  std::vector<zib_sync_bucket_entity> expand() const;
  // --- end ---

  void encode(vorn::buffer::list& bl) const;
  void decode(vorn::buffer::list::const_iterator& p);
  void dump(vorn::Formatter* f) const;
  // "bucket": "*" removes the bucket; any other text (absent: the empty text) is parsed as a
  // bucket key whose "*" parts are cleared. A key that does not parse throws JSONDecoder::err
  // "bucket: invalid bucket key" before anything changes. Then "zones".
  void decode_json(JSONObj* obj);
};

// One expanded pipe.
struct zib_sync_bucket_pipe {
  std::string id;
  zib_sync_bucket_entity source;
  zib_sync_bucket_entity dest;
  zib_sync_pipe_params params;

  void dump(vorn::Formatter* f) const;
  void decode_json(JSONObj* obj);
};

// A pipe set: source side, destination side and parameters.
struct zib_sync_bucket_pipes {
  std::string id;
  zib_sync_bucket_entities source;
  zib_sync_bucket_entities dest;
  zib_sync_pipe_params params;

  // --- Defined in zib/records/sync_policy_expand.cc ---
  // One pipe per (source end, destination end), source-major.
  std::vector<zib_sync_bucket_pipe> expand() const;
  // Adds the named buckets that feed `bucket` to `sources` and those it feeds to `dests`;
  // never removes from either set.
  void get_potential_related_buckets(const zib_bucket& bucket, std::set<zib_bucket>& sources,
                                     std::set<zib_bucket>& dests) const;
  // --- end ---

  void encode(vorn::buffer::list& bl) const;
  void decode(vorn::buffer::list::const_iterator& p);
  void dump(vorn::Formatter* f) const;
  void decode_json(JSONObj* obj);
};

// Zones that synchronise with each other in both directions.
struct zib_sync_symmetric_group {
  std::string id;
  std::set<zib_zone_id> zones;

  void encode(vorn::buffer::list& bl) const;
  void decode(vorn::buffer::list::const_iterator& p);
  void dump(vorn::Formatter* f) const;
  void decode_json(JSONObj* obj);
};

// Synchronisation from one zone to another only.
struct zib_sync_directional_rule {
  zib_zone_id source_zone;
  zib_zone_id dest_zone;

  void encode(vorn::buffer::list& bl) const;
  void decode(vorn::buffer::list::const_iterator& p);
  void dump(vorn::Formatter* f) const;
  void decode_json(JSONObj* obj);
};

// The data flow of a group. The sequences keep insertion order and may hold repeated ids or
// zone pairs: lookups take the first match and removals remove only it. A pointer handed out
// by find_or_create_* stays valid until its sequence next gains or loses an element.
struct zib_sync_data_flow_group {
  std::vector<zib_sync_symmetric_group> symmetrical;
  std::vector<zib_sync_directional_rule> directional;

  // The first group with `flow_id`, appended (without zones) when there is none. Always true.
  bool find_or_create_symmetrical(const std::string& flow_id, zib_sync_symmetric_group** flow);
  // Without zones removes the first group with `flow_id`; with zones erases them from it and
  // removes the group only when it is left without zones.
  void remove_symmetrical(const std::string& flow_id,
                          std::optional<std::vector<zib_zone_id>> zones);
  // The first rule from `source_zone` to `dest_zone`, appended when there is none. Always true.
  bool find_or_create_directional(const zib_zone_id& source_zone, const zib_zone_id& dest_zone,
                                  zib_sync_directional_rule** flow_group);
  void remove_directional(const zib_zone_id& source_zone, const zib_zone_id& dest_zone);

  // Replaces the symmetrical groups by one group "default" holding `zones`.
  void init_default(const std::set<zib_zone_id>& zones);

  void encode(vorn::buffer::list& bl) const;
  void decode(vorn::buffer::list::const_iterator& p);
  void dump(vorn::Formatter* f) const;
  void decode_json(JSONObj* obj);
};

// A named group of a policy. The status is carried, not acted upon.
struct zib_sync_policy_group {
  // Held in 32 bits, stored as 4 bytes.
  enum Status : uint32_t {
    UNKNOWN = 0,
    FORBIDDEN = 1,
    ALLOWED = 2,
    ENABLED = 3,
  };

  std::string id;
  zib_sync_data_flow_group data_flow;
  std::vector<zib_sync_bucket_pipes> pipes;
  Status status = UNKNOWN;

  // Stores the first pipe set with `pipe_id` in `pipe` and returns true; when there is none
  // and `create` is set, appends a default pipe set with that id first. Otherwise returns
  // false and leaves `pipe` alone. The pointer stays valid until `pipes` next grows or shrinks.
  bool find_pipe(const std::string& pipe_id, bool create, zib_sync_bucket_pipes** pipe);
  // Removes the first pipe set with `pipe_id`, if any.
  void remove_pipe(const std::string& pipe_id);

  // --- Defined in zib/records/sync_policy_expand.cc ---
  // zib_sync_bucket_pipes::get_potential_related_buckets over the pipe sets in order.
  void get_potential_related_buckets(const zib_bucket& bucket, std::set<zib_bucket>& sources,
                                     std::set<zib_bucket>& dests) const;
  // --- end ---

  void encode(vorn::buffer::list& bl) const;
  void decode(vorn::buffer::list::const_iterator& p);
  void dump(vorn::Formatter* f) const;
  void decode_json(JSONObj* obj);
};

// A sync policy: groups keyed by id. An empty policy (no groups) counts as no policy.
struct zib_sync_policy_info {
  std::map<std::string, zib_sync_policy_group> groups;

  bool empty() const { return groups.empty(); }

  // --- Defined in zib/records/sync_policy_expand.cc ---
  // zib_sync_policy_group::get_potential_related_buckets over the groups in key order.
  void get_potential_related_buckets(const zib_bucket& bucket, std::set<zib_bucket>& sources,
                                     std::set<zib_bucket>& dests) const;
  // --- end ---

  void encode(vorn::buffer::list& bl) const;
  // The map is emptied first; a key read twice reads its second group over the first. The
  // key, not the group's id, places a group.
  void decode(vorn::buffer::list::const_iterator& p);
  // "groups": one "group" object per group, in key order.
  void dump(vorn::Formatter* f) const;
  // Adds the groups of "groups" under their ids, keeping groups already held (the first of an
  // id wins); an absent "groups" or an error while reading it leaves the map unchanged.
  void decode_json(JSONObj* obj);

  // One policy without groups.
  static std::list<zib_sync_policy_info> generate_test_instances();
};

// Signature texts naming the decoders in their malformed-input errors.
inline constexpr std::string_view kZibSyncPipeFilterTagDecodeSignature =
    "void zib_sync_pipe_filter_tag::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZibSyncPipeFilterDecodeSignature =
    "void zib_sync_pipe_filter::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZibSyncPipeSourceParamsDecodeSignature =
    "void zib_sync_pipe_source_params::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZibSyncPipeAclTranslationDecodeSignature =
    "void zib_sync_pipe_acl_translation::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZibSyncPipeDestParamsDecodeSignature =
    "void zib_sync_pipe_dest_params::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZibSyncPipeParamsDecodeSignature =
    "void zib_sync_pipe_params::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZibSyncBucketEntitiesDecodeSignature =
    "void zib_sync_bucket_entities::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZibSyncBucketPipesDecodeSignature =
    "void zib_sync_bucket_pipes::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZibSyncSymmetricGroupDecodeSignature =
    "void zib_sync_symmetric_group::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZibSyncDirectionalRuleDecodeSignature =
    "void zib_sync_directional_rule::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZibSyncDataFlowGroupDecodeSignature =
    "void zib_sync_data_flow_group::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZibSyncPolicyGroupDecodeSignature =
    "void zib_sync_policy_group::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZibSyncPolicyInfoDecodeSignature =
    "void zib_sync_policy_info::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
