// Binary forms of the sync policy records (declared in zib/records/sync_policy.h): version-1
// frames; decoders read in place.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "include/encoding.h"
#include "zib/records/sync_policy.h"

// ---- zib_sync_pipe_filter_tag ----

void zib_sync_pipe_filter_tag::encode(vorn::buffer::list& bl) const {
  // Key and value are stored as separate strings, so a value that itself holds "=" comes back
  // whole; the "key=value" text form plays no part here.
  ENCODE_START(1, 1, bl);
  vorn::encode(key, bl);
  vorn::encode(value, bl);
  ENCODE_FINISH(bl);
}

void zib_sync_pipe_filter_tag::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZibSyncPipeFilterTagDecodeSignature);
  // Each string is read straight into the tag, so an error while reading the value leaves the new
  // key standing beside the old value.
  vorn::decode(key, p);
  vorn::decode(value, p);
  DECODE_FINISH(p);
}

// ---- zib_sync_pipe_filter ----

void zib_sync_pipe_filter::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  vorn::encode(prefix, bl);
  vorn::encode(tags, bl);
  ENCODE_FINISH(bl);
}

void zib_sync_pipe_filter::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZibSyncPipeFilterDecodeSignature);
  vorn::decode(prefix, p);
  vorn::decode(tags, p);
  DECODE_FINISH(p);
}

// ---- zib_sync_pipe_source_params ----

void zib_sync_pipe_source_params::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  // The filter writes a complete frame of its own inside this one, so the two records carry
  // separate version numbers.
  filter.encode(bl);
  ENCODE_FINISH(bl);
}

void zib_sync_pipe_source_params::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZibSyncPipeSourceParamsDecodeSignature);
  filter.decode(p);
  DECODE_FINISH(p);
}

// ---- zib_sync_pipe_acl_translation ----

void zib_sync_pipe_acl_translation::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  owner.encode(bl);
  ENCODE_FINISH(bl);
}

void zib_sync_pipe_acl_translation::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZibSyncPipeAclTranslationDecodeSignature);
  owner.decode(p);
  DECODE_FINISH(p);
}

// ---- zib_sync_pipe_dest_params ----

void zib_sync_pipe_dest_params::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  vorn::encode(acl_translation, bl);
  vorn::encode(storage_class, bl);
  ENCODE_FINISH(bl);
}

void zib_sync_pipe_dest_params::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZibSyncPipeDestParamsDecodeSignature);
  vorn::decode(acl_translation, p);
  vorn::decode(storage_class, p);
  DECODE_FINISH(p);
}

// ---- zib_sync_pipe_params ----

void zib_sync_pipe_params::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  source.encode(bl);
  dest.encode(bl);
  // Priority goes before mode, the reverse of their declaration order. Nothing in the frame names
  // its fields, so decode must read them in exactly this order.
  vorn::encode(priority, bl);
  // The enum is narrowed from 32 bits to one byte, so only modes from 0 to 255 survive a round
  // trip; the named ones, 0 and 1, fit.
  vorn::encode(static_cast<uint8_t>(mode), bl);
  // Some user is written in either case because decode reads one unconditionally. A present user
  // with an empty id is therefore indistinguishable from an absent one once stored.
  if (user) {
    user->encode(bl);
  } else {
    zib_user().encode(bl);
  }
  ENCODE_FINISH(bl);
}

void zib_sync_pipe_params::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZibSyncPipeParamsDecodeSignature);
  source.decode(p);
  dest.decode(p);
  vorn::decode(priority, p);
  // The byte goes through a local because Mode is wider than its stored form. Its value is not
  // checked: a 7 becomes a Mode of 7, matching neither name, and is encoded as 7 again.
  uint8_t m;
  vorn::decode(m, p);
  mode = static_cast<Mode>(m);
  // An absent user is stored as one without an id.
  zib_user u;
  u.decode(p);
  // Reading a userless frame over a value that holds user "alice" keeps "alice"; reading it into a
  // fresh value leaves no user.
  if (!u.id.empty()) user = std::move(u);
  DECODE_FINISH(p);
}

// ---- zib_sync_bucket_entities ----

void zib_sync_bucket_entities::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  vorn::encode(bucket, bl);
  // The zone set and the all-zones flag are stored independently, so a side holding both keeps
  // both, although expand() then ignores the set.
  vorn::encode(zones, bl);
  vorn::encode(all_zones, bl);
  ENCODE_FINISH(bl);
}

void zib_sync_bucket_entities::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZibSyncBucketEntitiesDecodeSignature);
  vorn::decode(bucket, p);
  vorn::decode(zones, p);
  vorn::decode(all_zones, p);
  DECODE_FINISH(p);
}

// ---- zib_sync_bucket_pipes ----

void zib_sync_bucket_pipes::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  vorn::encode(id, bl);
  source.encode(bl);
  dest.encode(bl);
  params.encode(bl);
  ENCODE_FINISH(bl);
}

void zib_sync_bucket_pipes::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZibSyncBucketPipesDecodeSignature);
  vorn::decode(id, p);
  source.decode(p);
  dest.decode(p);
  // When a group reads its pipe sets in place, this runs on parameters that may already be filled,
  // which is how a user from an earlier value can remain.
  params.decode(p);
  DECODE_FINISH(p);
}

// ---- zib_sync_symmetric_group ----

void zib_sync_symmetric_group::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  vorn::encode(id, bl);
  vorn::encode(zones, bl);
  ENCODE_FINISH(bl);
}

void zib_sync_symmetric_group::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZibSyncSymmetricGroupDecodeSignature);
  vorn::decode(id, p);
  vorn::decode(zones, p);
  DECODE_FINISH(p);
}

// ---- zib_sync_directional_rule ----

void zib_sync_directional_rule::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  // Both zones have the same type, so swapping these lines on only one of the two sides, encode or
  // decode, would still read without error but reverse the rule's direction.
  vorn::encode(source_zone, bl);
  vorn::encode(dest_zone, bl);
  ENCODE_FINISH(bl);
}

void zib_sync_directional_rule::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZibSyncDirectionalRuleDecodeSignature);
  vorn::decode(source_zone, p);
  vorn::decode(dest_zone, p);
  DECODE_FINISH(p);
}

// ---- zib_sync_data_flow_group ----

void zib_sync_data_flow_group::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  vorn::encode(symmetrical, bl);
  vorn::encode(directional, bl);
  ENCODE_FINISH(bl);
}

void zib_sync_data_flow_group::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZibSyncDataFlowGroupDecodeSignature);
  // The size argument is the least an entry can take: each is a frame, so at least its header.
  // With three groups held and two stored, the first two are read over and the third is dropped.
  vorn::decode_in_place(symmetrical, vorn::kEnvelopeHeaderSize, p);
  vorn::decode_in_place(directional, vorn::kEnvelopeHeaderSize, p);
  DECODE_FINISH(p);
}

// ---- zib_sync_policy_group ----

void zib_sync_policy_group::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  vorn::encode(id, bl);
  data_flow.encode(bl);
  vorn::encode(pipes, bl);
  // The cast fixes the stored width at four bytes, matching the uint32_t that decode reads.
  vorn::encode(static_cast<uint32_t>(status), bl);
  ENCODE_FINISH(bl);
}

void zib_sync_policy_group::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZibSyncPolicyGroupDecodeSignature);
  vorn::decode(id, p);
  data_flow.decode(p);
  vorn::decode_in_place(pipes, vorn::kEnvelopeHeaderSize, p);
  uint32_t s;
  vorn::decode(s, p);
  // Numbers outside the four named statuses are kept as read, and encode writes them back
  // unchanged.
  status = static_cast<Status>(s);
  DECODE_FINISH(p);
}

// ---- zib_sync_policy_info ----

void zib_sync_policy_info::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  // Decode takes this map apart by hand, as a count followed by key and group pairs, so a change
  // to how maps are encoded must be matched there.
  vorn::encode(groups, bl);
  ENCODE_FINISH(bl);
}

void zib_sync_policy_info::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZibSyncPolicyInfoDecodeSignature);
  // The loop reads into whatever groups[key] finds. Without this, groups missing from the frame
  // would survive, and those present could keep old details such as a pipe's user.
  groups.clear();
  // Key (a length at least) and group frame.
  const uint32_t n = vorn::decode_count(sizeof(uint32_t) + vorn::kEnvelopeHeaderSize, p);
  for (uint32_t i = 0; i < n; ++i) {
    std::string key;
    vorn::decode(key, p);
    // The entry is created before its group is read, so an error leaves a partly read group under
    // this key. A repeated key finds the earlier entry, so two stored groups can end as one.
    groups[key].decode(p);
  }
  DECODE_FINISH(p);
}
