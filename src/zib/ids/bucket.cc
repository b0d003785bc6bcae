/*
 * Turns bucket identifiers into text keys, binary frames, JSON objects and user bucket-list
 * entries, and back. Pools cross to and from list entries as text, through pool_from_str on the
 * way in and to_str on the way out. The binary writer emits a single layout, while the reader
 * branches on the frame version to fill the same fields from older layouts. A shard wraps a bucket
 * and reuses its key and its frame, adding its own number at the end, so a change to the bucket's
 * forms changes the shard's as well.
 */
#include "zib/ids/bucket.h"

#include <ostream>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/encoding.h"
#include "include/json_codec.h"
#include "zib/ids/cls_user_bucket.h"
#include "zib/ids/user.h"

namespace {

// Assigning the result replaces the whole target pool, so nothing of its earlier value can remain
// beside the parsed text.
zib_pool pool_from_str(std::string_view text) {
  zib_pool pool;
  pool.from_str(text);
  return pool;
}

// Versions 2 and 3 stored the instance id as a number; its text was cut to 15 characters
// when read, and names built from it since depend on that.
constexpr std::size_t kLegacyNumericIdLength = 15;

}  // namespace

zib_bucket::zib_bucket(const zib_user& owner, const cls_user_bucket& entry)
    : tenant(owner.tenant), name(entry.name), marker(entry.marker), bucket_id(entry.bucket_id) {
  explicit_placement.data_pool = pool_from_str(entry.explicit_placement.data_pool);
  explicit_placement.data_extra_pool = pool_from_str(entry.explicit_placement.data_extra_pool);
  explicit_placement.index_pool = pool_from_str(entry.explicit_placement.index_pool);
}

void zib_bucket::convert(cls_user_bucket* entry) const {
  entry->name = name;
  entry->marker = marker;
  entry->bucket_id = bucket_id;
  entry->explicit_placement.data_pool = explicit_placement.data_pool.to_str();
  entry->explicit_placement.data_extra_pool = explicit_placement.data_extra_pool.to_str();
  entry->explicit_placement.index_pool = explicit_placement.index_pool.to_str();
}

// With the default delimiters, tenant "t", name "b" and id "7" give "t/b:7"; without a tenant it
// is "b:7", without an id "t/b".
std::string zib_bucket::get_key(char tenant_delim, char id_delim, std::size_t extra) const {
  std::string key;
  key.reserve(tenant.size() + name.size() + bucket_id.size() + 2 + extra);
  if (!tenant.empty() && tenant_delim != '\0') {
    key.append(tenant);
    key.push_back(tenant_delim);
  }
  key.append(name);
  if (!bucket_id.empty() && id_delim != '\0') {
    key.push_back(id_delim);
    key.append(bucket_id);
  }
  return key;
}

void zib_bucket::encode(vorn::buffer::list& bl) const {
  // The compatible version equals the current one because the body order changed: a reader of
  // older layouts would take the marker for the data pool's name.
  ENCODE_START(10, 10, bl);
  vorn::encode(name, bl);
  vorn::encode(marker, bl);
  vorn::encode(bucket_id, bl);
  vorn::encode(tenant, bl);
  // The data pool's name alone decides whether the three pools are written, so the extra and index
  // pools travel only with a named data pool.
  const bool placement = !explicit_placement.data_pool.name.empty();
  vorn::encode(placement, bl);
  if (placement) {
    explicit_placement.data_pool.encode(bl);
    explicit_placement.data_extra_pool.encode(bl);
    explicit_placement.index_pool.encode(bl);
  }
  ENCODE_FINISH(bl);
}

void zib_bucket::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START_LEGACY_COMPAT_LEN(10, 3, 3, p, kZibBucketDecodeSignature);
  zib_data_placement_target& ep = explicit_placement;
  vorn::decode(name, p);
  // In older layouts the data pool's name stands second, ahead of the marker, so the two orders
  // need separate read sequences.
  if (struct_v < 10) {
    vorn::decode(ep.data_pool.name, p);
    if (struct_v >= 2) {
      vorn::decode(marker, p);
      if (struct_v <= 3) {
        uint64_t id;
        vorn::decode(id, p);
        // For example, 1234567890123456789 becomes "123456789012345".
        bucket_id = std::to_string(id).substr(0, kLegacyNumericIdLength);
      } else {
        vorn::decode(bucket_id, p);
      }
    }
    if (struct_v < 5) {
      // This copies the whole pool, so the index pool also takes over the namespace that the data
      // pool already held.
      ep.index_pool = ep.data_pool;
    } else {
      vorn::decode(ep.index_pool.name, p);
      // Each step follows the order in which fields were appended: a version 6 frame ends after
      // the index pool's name, version 7 adds the extra pool and version 8 the tenant.
      if (struct_v >= 7) vorn::decode(ep.data_extra_pool.name, p);
      if (struct_v >= 8) vorn::decode(tenant, p);
    }
  } else {
    vorn::decode(marker, p);
    vorn::decode(bucket_id, p);
    vorn::decode(tenant, p);
    uint8_t placement;
    vorn::decode(placement, p);
    if (placement != 0) {
      ep.data_pool.decode(p);
      ep.data_extra_pool.decode(p);
      ep.index_pool.decode(p);
    }
  }
  DECODE_FINISH(p);
}

void zib_bucket::dump(vorn::Formatter* f) const {
  encode_json("name", name, f);
  encode_json("marker", marker, f);
  encode_json("bucket_id", bucket_id, f);
  encode_json("tenant", tenant, f);
  encode_json("explicit_placement", explicit_placement, f);
}

void zib_bucket::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("name", name, obj);
  JSONDecoder::decode_json("marker", marker, obj);
  JSONDecoder::decode_json("bucket_id", bucket_id, obj);
  JSONDecoder::decode_json("tenant", tenant, obj);
  JSONDecoder::decode_json("explicit_placement", explicit_placement, obj);
  // The test looks at the value just read above, so a nested object without a data pool name has
  // its other two pools replaced as well.
  if (explicit_placement.data_pool.name.empty()) {
    // Records written before the explicit placement kept the pools at the top level.
    JSONDecoder::decode_json("pool", explicit_placement.data_pool, obj);
    JSONDecoder::decode_json("data_extra_pool", explicit_placement.data_extra_pool, obj);
    JSONDecoder::decode_json("index_pool", explicit_placement.index_pool, obj);
  }
}

std::list<zib_bucket> zib_bucket::generate_test_instances() {
  std::list<zib_bucket> out;
  // The filled sample has a data pool name and the empty one has none, so together they exercise
  // both placement branches of encode and decode.
  zib_bucket& b = out.emplace_back();
  init_bucket(b, "tenant", "name", "pool", ".index_pool", "marker", "123");
  out.emplace_back();
  return out;
}

// Buckets that differ only in marker or placement are equivalent here and collapse into one key of
// an ordered set or map.
bool zib_bucket::operator<(const zib_bucket& other) const {
  if (int r = tenant.compare(other.tenant); r != 0) return r < 0;
  if (int r = name.compare(other.name); r != 0) return r < 0;
  return bucket_id.compare(other.bucket_id) < 0;
}

std::ostream& operator<<(std::ostream& out, const zib_bucket& b) {
  return out << b.tenant << ':' << b.name << '[' << b.bucket_id << ']';
}

void init_bucket(zib_bucket& b, std::string_view tenant, std::string_view name,
                 std::string_view data_pool, std::string_view index_pool, std::string_view marker,
                 std::string_view bucket_id) {
  b.tenant.assign(tenant);
  b.name.assign(name);
  b.marker.assign(marker);
  b.bucket_id.assign(bucket_id);
  b.explicit_placement.data_pool = pool_from_str(data_pool);
  b.explicit_placement.index_pool = pool_from_str(index_pool);
}

std::string zib_bucket_shard::get_key(char tenant_delim, char id_delim, char shard_delim,
                                      std::size_t extra) const {
  // The 12 covers the shard delimiter and the longest shard id, 2147483647, which together take
  // eleven characters.
  std::string key = bucket.get_key(tenant_delim, id_delim, extra + 12);
  // Shard 0 is a real shard and gets a suffix: "t/b:7" becomes "t/b:7:0", while shard -1 leaves
  // "t/b:7".
  if (shard_id >= 0 && shard_delim != '\0') {
    key.push_back(shard_delim);
    key.append(std::to_string(shard_id));
  }
  return key;
}

void encode(const zib_bucket_shard& shard, vorn::buffer::list& bl, uint64_t /*features*/) {
  shard.bucket.encode(bl);
  vorn::encode(shard.shard_id, bl);
}

void decode(zib_bucket_shard& shard, vorn::buffer::list::const_iterator& p) {
  // The bucket must be read first, since its frame ends where the shard id begins.
  shard.bucket.decode(p);
  vorn::decode(shard.shard_id, p);
}
