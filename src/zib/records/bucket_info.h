// The bucket record: everything the gateway keeps about one bucket instance (identity, owner,
// flags, placement, quota, index layout, website, Swift versioning, object lock, sync policy),
// with its versioned binary form and its JSON form; beside it the bucket listing entry and the
// placement/bucket pair. The store side loads and stores the record, permission checks and the
// statistics caches read copies of it. Plain value types: copies share nothing.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "buffer/list.h"
#include "common/real_clock.h"
#include "zib/ids/bucket.h"
#include "zib/ids/obj_version.h"
#include "zib/ids/owner.h"
#include "zib/ids/placement.h"
#include "zib/records/bucket_layout.h"
#include "zib/records/quota.h"
#include "zib/records/sync_policy.h"
#include "zib/xml/object_lock.h"
#include "zib/xml/website.h"

namespace vorn {
class Formatter;
}
class JSONObj;

// Bit of ZIBBucketInfo::flags: the bucket has an object-lock configuration. Only while it is
// set is `obj_lock` written to or read from either form. Other bits are carried unchanged.
inline constexpr uint32_t ZIB_BUCKET_OBJ_LOCK_ENABLED = 0x20;

// One bucket instance.
struct ZIBBucketInfo {
  zib_bucket bucket;
  zib_owner owner;  // a user with empty tenant, namespace and id by default
  uint32_t flags = 0;
  std::string zonegroup;
  vorn::real_time creation_time;
  zib_placement_rule placement_rule;
  bool has_instance_obj = false;
  // Version stamps of the stored record for the store side; in memory only, never encoded.
  ZIBObjVersionTracker version_tracker;
  ZIBQuotaInfo quota;
  zib::BucketLayout layout;
  bool requester_pays = false;
  bool has_website = false;  // whether website_conf is in use
  ZIBBucketWebsiteConf website_conf;
  bool swift_versioning = false;
  std::string swift_ver_location;  // meaningful while swift_versioning is on
  std::map<std::string, uint32_t> mdsearch_config;
  uint8_t reshard_status = 0;
  std::string new_bucket_instance_id;  // the instance being resharded into
  // Enabled by default (unlike a fresh ZIBObjectLock): a record flagged with
  // ZIB_BUCKET_OBJ_LOCK_ENABLED but carrying no lock document reads as enabled without rule.
  ZIBObjectLock obj_lock = default_obj_lock();
  // An empty policy (no group) counts as none: see empty_sync_policy().
  std::optional<zib_sync_policy_info> sync_policy;

  // True when there is no policy or it holds no group.
  bool empty_sync_policy() const;
  // Makes the policy present and moves the groups of `policy` into it, replacing any the
  // record had; `policy` is left without groups.
  void set_sync_policy(zib_sync_policy_info&& policy);

  // Frame version 24, oldest compatible version 4. The owner is written both as separate
  // id, tenant and namespace texts and as an owner frame; the creation time as whole seconds
  // and as seconds and nanoseconds.
  void encode(vorn::buffer::list& bl) const;
  // Reads frames of versions 1 to 24 and later compatible ones into this record without
  // resetting it first; members a version does not carry keep their values, except that the
  // current index type and Swift versioning are reset for versions that lack them, and an
  // owner of a frame below version 24 is rebuilt as a user. A layout left without log
  // generations over a Normal index gets one rebuilt generation. Frames below version 4 have
  // neither compatible version nor length: three bytes after the version are skipped and
  // nothing after the fields is. Throws vorn::buffer::malformed_input or
  // vorn::buffer::end_of_buffer; the record then holds a mix of old and new values.
  void decode(vorn::buffer::list::const_iterator& p);

  // Writes the JSON members in their fixed order; "website_conf", "sync_policy" and
  // "obj_lock" only when in use. Of the layout only shard count, hash type and index type.
  void dump(vorn::Formatter* f) const;
  // Every member optional; absent ones take empty values (quota: the default quota; shard
  // count 0). "website_conf" is read only when "has_website" is true, "obj_lock" only when the
  // flags read hold ZIB_BUCKET_OBJ_LOCK_ENABLED, "sync_policy" replaces the record's only
  // when it holds a group. "new_bucket_instance_id" is not read. Throws JSONDecoder::err with
  // the member name in front of the inner message.
  void decode_json(JSONObj* obj);

  // A filled sample (account owner, 11 shards, one log generation), then a default record
  // with the same index layout.
  static std::list<ZIBBucketInfo> generate_test_instances();

 private:
  static ZIBObjectLock default_obj_lock() {
    ZIBObjectLock lock;
    lock.enabled = true;
    return lock;
  }
};

// Signature text naming ZIBBucketInfo::decode in its malformed-input errors.
inline constexpr std::string_view kZibBucketInfoDecodeSignature =
    "void ZIBBucketInfo::decode(vorn::buffer::v15_2_0::list::const_iterator&)";

// One entry of a bucket listing: the bucket and its usage.
struct ZIBBucketEnt {
  zib_bucket bucket;
  uint64_t size = 0;
  uint64_t size_rounded = 0;  // rounded to allocation units, as the store reports it
  vorn::real_time mtime;
  uint64_t count = 0;  // objects
  zib_placement_rule placement_rule;

  // "bucket", "size", "size_rounded", "mtime" (a time value), "count", "placement_rule" (its
  // text form).
  void dump(vorn::Formatter* f) const;

  // A filled sample, then a default entry.
  static std::list<ZIBBucketEnt> generate_test_instances();
};

// A placement rule and the bucket it applies to; JSON only.
struct zib_bucket_placement {
  zib_placement_rule placement_rule;
  zib_bucket bucket;

  // "bucket" first, then "placement_rule".
  void dump(vorn::Formatter* f) const;
};
