/*
 * Converts bucket records to a versioned binary form and to JSON, and back. In the binary form the
 * field order is the format: encode writes version 24, and decode reads in the same order, using
 * the stored version to tell which fields exist. Owner and index layout also have older forms made
 * of single fields; encode still writes the user texts beside the full owner, and decode gathers
 * an old shard count, hash type and index type into the layout. Both readers need flags before the
 * object lock, which depends on one of its bits.
 */
#include "zib/records/bucket_info.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <variant>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "common/real_clock.h"
#include "common/utime.h"
#include "include/encoding.h"
#include "include/json_codec.h"

namespace {

// Bucket records of versions 1 to 3 carry three bytes after the version where later ones
// carry the compatible version and the length.
constexpr std::size_t kLegacyHeaderSkip = 3;

uint64_t to_nanos(vorn::real_time t) { return t.time_since_epoch().count(); }

vorn::real_time from_nanos(uint64_t ns) { return vorn::real_time(vorn::real_clock::duration(ns)); }

// Null when the owner is not a user, in which case encode writes empty user texts.
const zib_user* user_owner(const zib_owner& owner) { return std::get_if<zib_user>(&owner); }

}  // namespace

// A policy without groups counts as none. A false result also means that sync_policy is set, which
// encode and dump rely on when they dereference it.
bool ZIBBucketInfo::empty_sync_policy() const {
  return !sync_policy.has_value() || sync_policy->groups.empty();
}

// Takes over the groups only; other members of a policy already present stay. The explicit clear
// leaves the caller's groups empty whatever state the move left them in.
void ZIBBucketInfo::set_sync_policy(zib_sync_policy_info&& policy) {
  if (!sync_policy) sync_policy.emplace();
  sync_policy->groups = std::move(policy.groups);
  policy.groups.clear();
}

// 24 is the version written and 4 the oldest reader version that can still read it. A new field
// belongs at the end, with a higher version, because readers of earlier versions rely on the order
// of the fields they know.
void ZIBBucketInfo::encode(vorn::buffer::list& bl) const {
  ENCODE_START(24, 4, bl);
  const zib_user* user = user_owner(owner);
  const std::string no_text;
  vorn::encode(bucket, bl);
  // This id and the two user texts further down let readers before version 24 rebuild a user
  // owner. For an account all three are empty, and only the owner at the end tells who it is.
  vorn::encode(user ? user->id : no_text, bl);
  vorn::encode(flags, bl);
  vorn::encode(zonegroup, bl);
  // Cut to whole seconds for readers before version 17, so 1.9 seconds is written as 1; later
  // readers take the exact time written below.
  vorn::encode(static_cast<uint64_t>(to_nanos(creation_time) / vorn::kNanosPerSecond), bl);
  vorn::encode(placement_rule.to_str(), bl);
  vorn::encode(has_instance_obj, bl);
  quota.encode(bl);
  vorn::encode(requester_pays, bl);
  vorn::encode(user ? user->tenant : no_text, bl);
  vorn::encode(has_website, bl);
  if (has_website) vorn::encode(website_conf, bl);
  vorn::encode(swift_versioning, bl);
  if (swift_versioning) vorn::encode(swift_ver_location, bl);
  vorn::encode(creation_time, bl);
  vorn::encode(mdsearch_config, bl);
  vorn::encode(reshard_status, bl);
  vorn::encode(new_bucket_instance_id, bl);
  if (flags & ZIB_BUCKET_OBJ_LOCK_ENABLED) vorn::encode(obj_lock, bl);
  const bool has_sync_policy = !empty_sync_policy();
  vorn::encode(has_sync_policy, bl);
  if (has_sync_policy) vorn::encode(*sync_policy, bl);
  // Carries the shard count, hash type and index type that older versions stored as separate
  // fields, so those are no longer written on their own.
  zib::encode(layout, bl, 0);
  vorn::encode(user ? user->ns : no_text, bl);
  vorn::versioned_variant::encode(owner, bl);
  ENCODE_FINISH(bl);
}

void ZIBBucketInfo::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START_LEGACY_COMPAT_LEN(24, 4, 4, p, kZibBucketInfoDecodeSignature);
  if (struct_v < 4) {
    // Checked before the skip so that a truncated record is reported with this decoder's
    // signature.
    if (p.get_remaining() < kLegacyHeaderSkip) vorn::throw_past_end(kZibBucketInfoDecodeSignature);
    p.skip(kLegacyHeaderSkip);
  }

  // Before version 24 the owner is a user assembled from separate texts.
  zib_user working_user;
  zib::bucket_index_layout& index = layout.current_index.layout;

  vorn::decode(bucket, p);
  if (struct_v >= 2) {
    std::string text;
    vorn::decode(text, p);
    working_user.from_str(text);
  }
  if (struct_v >= 3) vorn::decode(flags, p);
  if (struct_v >= 5) vorn::decode(zonegroup, p);
  if (struct_v >= 6) {
    uint64_t seconds;
    vorn::decode(seconds, p);
    // From version 17 the seconds-and-nanoseconds form below takes over. Seconds beyond what
    // that form holds are held at its last second, so the record writes back as it was read.
    if (struct_v <= 16) {
      // The cap also keeps the product within uint64_t: 5000000000 seconds is held at 4294967295,
      // which is about 4.29e18 nanoseconds, while the type ends near 1.84e19.
      creation_time = from_nanos(std::min<uint64_t>(seconds, UINT32_MAX) * vorn::kNanosPerSecond);
    }
  }
  if (struct_v >= 7) {
    std::string text;
    vorn::decode(text, p);
    placement_rule.from_str(text);
  }
  if (struct_v >= 8) vorn::decode(has_instance_obj, p);
  if (struct_v >= 9) quota.decode(p);
  // From version 22 on these values are part of the layout read below; reading them here as well
  // would shift every later field.
  if (struct_v >= 10 && struct_v <= 21) vorn::decode(index.normal.num_shards, p);
  if (struct_v >= 11 && struct_v <= 21) {
    uint8_t hash_type;
    vorn::decode(hash_type, p);
    index.normal.hash_type = static_cast<zib::BucketHashType>(hash_type);
  }
  if (struct_v >= 12) vorn::decode(requester_pays, p);
  if (struct_v >= 13) vorn::decode(working_user.tenant, p);
  if (struct_v >= 14) {
    vorn::decode(has_website, p);
    if (has_website) {
      website_conf.decode(p);
    } else {
      // Drops a configuration left from an earlier use of the object.
      website_conf = ZIBBucketWebsiteConf();
    }
  }
  if (struct_v >= 15 && struct_v <= 21) {
    uint32_t index_type;
    vorn::decode(index_type, p);
    index.type = static_cast<zib::BucketIndexType>(static_cast<uint8_t>(index_type));
  } else {
    // Records before version 15 store no index type and count as Normal. From version 22 this is
    // provisional until the layout is decoded.
    index.type = zib::BucketIndexType::Normal;
  }
  swift_versioning = false;
  swift_ver_location.clear();
  if (struct_v >= 16) {
    vorn::decode(swift_versioning, p);
    if (swift_versioning) vorn::decode(swift_ver_location, p);
  }
  if (struct_v >= 17) vorn::decode(creation_time, p);
  if (struct_v >= 18) vorn::decode(mdsearch_config, p);
  if (struct_v >= 19) {
    vorn::decode(reshard_status, p);
    vorn::decode(new_bucket_instance_id, p);
  }
  if (struct_v >= 20 && (flags & ZIB_BUCKET_OBJ_LOCK_ENABLED)) obj_lock.decode(p);
  if (struct_v >= 21) {
    bool has_sync_policy;
    vorn::decode(has_sync_policy, p);
    if (has_sync_policy) {
      sync_policy.emplace();
      sync_policy->decode(p);
    } else {
      sync_policy.reset();
    }
  }
  if (struct_v >= 22) zib::decode(layout, p);
  if (struct_v >= 23) vorn::decode(working_user.ns, p);
  if (struct_v >= 24) {
    // working_user is dropped here, since its texts are empty when the owner is an account.
    vorn::versioned_variant::decode(owner, p);
  } else {
    owner = std::move(working_user);
  }

  // Records from before log generations existed log into their current index.
  if (layout.logs.empty() && layout.current_index.layout.type == zib::BucketIndexType::Normal) {
    // Needs the final index type, so it comes after the layout is decoded. An Indexless bucket has
    // no index to log into and gets no entry.
    layout.logs.push_back(zib::log_in_index(layout.current_index));
  }
  DECODE_FINISH(p);
}

// Of the layout, only the current index's shard count, hash type and index type are written, as
// flat members. The log generations are left out, so the JSON form does not carry them.
void ZIBBucketInfo::dump(vorn::Formatter* f) const {
  const zib::bucket_index_layout& index = layout.current_index.layout;
  encode_json("bucket", bucket, f);
  encode_json("creation_time", creation_time, f);
  encode_json("owner", owner, f);
  encode_json("flags", flags, f);
  encode_json("zonegroup", zonegroup, f);
  encode_json("placement_rule", placement_rule, f);
  encode_json("has_instance_obj", has_instance_obj, f);
  encode_json("quota", quota, f);
  encode_json("num_shards", index.normal.num_shards, f);
  encode_json("bi_shard_hash_type", static_cast<uint32_t>(index.normal.hash_type), f);
  encode_json("requester_pays", requester_pays, f);
  encode_json("has_website", has_website, f);
  if (has_website) encode_json("website_conf", website_conf, f);
  encode_json("swift_versioning", swift_versioning, f);
  encode_json("swift_ver_location", swift_ver_location, f);
  encode_json("index_type", static_cast<uint32_t>(index.type), f);
  encode_json("mdsearch_config", mdsearch_config, f);
  encode_json("reshard_status", static_cast<int>(reshard_status), f);
  encode_json("new_bucket_instance_id", new_bucket_instance_id, f);
  if (!empty_sync_policy()) encode_json("sync_policy", *sync_policy, f);
  if (flags & ZIB_BUCKET_OBJ_LOCK_ENABLED) encode_json("obj_lock", obj_lock, f);
}

// has_website and flags are read before the members they govern; moved below them, the tests would
// use the object's previous values.
void ZIBBucketInfo::decode_json(JSONObj* obj) {
  zib::bucket_index_layout& index = layout.current_index.layout;

  JSONDecoder::decode_json("bucket", bucket, obj);
  JSONDecoder::decode_json("creation_time", creation_time, obj);
  JSONDecoder::decode_json("owner", owner, obj);
  JSONDecoder::decode_json("flags", flags, obj);
  JSONDecoder::decode_json("zonegroup", zonegroup, obj);
  // Records written before zone groups name the same thing "region".
  if (zonegroup.empty()) JSONDecoder::decode_json("region", zonegroup, obj);
  std::string rule;
  JSONDecoder::decode_json("placement_rule", rule, obj);
  placement_rule.from_str(rule);
  JSONDecoder::decode_json("has_instance_obj", has_instance_obj, obj);
  JSONDecoder::decode_json("quota", quota, obj);
  JSONDecoder::decode_json("num_shards", index.normal.num_shards, obj);
  uint32_t hash_type;
  JSONDecoder::decode_json("bi_shard_hash_type", hash_type, obj);
  index.normal.hash_type = static_cast<zib::BucketHashType>(static_cast<uint8_t>(hash_type));
  JSONDecoder::decode_json("requester_pays", requester_pays, obj);
  JSONDecoder::decode_json("has_website", has_website, obj);
  if (has_website) JSONDecoder::decode_json("website_conf", website_conf, obj);
  JSONDecoder::decode_json("swift_versioning", swift_versioning, obj);
  JSONDecoder::decode_json("swift_ver_location", swift_ver_location, obj);
  uint32_t index_type;
  JSONDecoder::decode_json("index_type", index_type, obj);
  index.type = static_cast<zib::BucketIndexType>(static_cast<uint8_t>(index_type));
  JSONDecoder::decode_json("mdsearch_config", mdsearch_config, obj);
  uint32_t reshard;
  JSONDecoder::decode_json("reshard_status", reshard, obj);
  reshard_status = static_cast<uint8_t>(reshard);

  // A policy without groups counts as none and leaves the record's policy in place.
  zib_sync_policy_info policy;
  JSONDecoder::decode_json("sync_policy", policy, obj);
  if (!policy.groups.empty()) set_sync_policy(std::move(policy));

  if (flags & ZIB_BUCKET_OBJ_LOCK_ENABLED) {
    // encode writes a lock configuration whenever the flag is set, so an absent member is filled
    // with the default instead of keeping what the object held.
    if (!JSONDecoder::decode_json("obj_lock", obj_lock, obj)) obj_lock = default_obj_lock();
  }
}

// Both samples carry a log derived from their own index. decode adds such an entry to a Normal
// index without logs, so a sample lacking it would come back changed from a round trip.
std::list<ZIBBucketInfo> ZIBBucketInfo::generate_test_instances() {
  zib::bucket_index_layout_generation current;
  current.layout.type = zib::BucketIndexType::Normal;
  current.layout.normal.num_shards = 11;
  const zib::bucket_log_layout_generation log = zib::log_in_index(current);

  std::list<ZIBBucketInfo> out;
  ZIBBucketInfo& filled = out.emplace_back();
  init_bucket(filled.bucket, "tenant", "bucket", "pool", ".index_pool", "marker", "10");
  // An account owner leaves the user texts empty in encode, so this sample can only be restored
  // through the versioned owner field.
  filled.owner = zib_account_id("owner");
  filled.flags = 1;
  filled.layout.current_index = current;
  filled.layout.logs.push_back(log);

  ZIBBucketInfo& plain = out.emplace_back();
  plain.layout.current_index = current;
  plain.layout.logs.push_back(log);
  return out;
}

void ZIBBucketEnt::dump(vorn::Formatter* f) const {
  encode_json("bucket", bucket, f);
  encode_json("size", size, f);
  encode_json("size_rounded", size_rounded, f);
  encode_json("mtime", mtime, f);
  encode_json("count", count, f);
  encode_json("placement_rule", placement_rule, f);
}

std::list<ZIBBucketEnt> ZIBBucketEnt::generate_test_instances() {
  std::list<ZIBBucketEnt> out;
  ZIBBucketEnt& filled = out.emplace_back();
  init_bucket(filled.bucket, "tenant", "bucket", "pool", ".index_pool", "marker", "10");
  // Size and rounded size differ, so a mix-up of the two members would show in the output.
  filled.size = 1024;
  filled.size_rounded = 4096;
  filled.count = 1;
  out.emplace_back();
  return out;
}

void zib_bucket_placement::dump(vorn::Formatter* f) const {
  encode_json("bucket", bucket, f);
  encode_json("placement_rule", placement_rule, f);
}
