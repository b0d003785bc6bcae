// The bucket identifier (tenant, name, marker, instance id and optional explicit placement)
// and the bucket shard, with their text keys, JSON forms and versioned binary forms. Bucket
// records embed it; object identifiers and ARNs are built from it. Plain value types.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <list>
#include <string>
#include <string_view>
#include <utility>

#include "buffer/list.h"
#include "zib/ids/placement.h"
#include "zib/ids/pool.h"

namespace vorn {
class Formatter;
}
class JSONObj;
struct zib_user;
struct cls_user_bucket;

// One bucket instance. `tenant` and `name` name the bucket; `bucket_id` names the instance;
// `marker` prefixes the names of its stored objects. The explicit placement counts as set when
// its data pool has a name.
struct zib_bucket {
  std::string tenant;
  std::string name;
  std::string marker;
  std::string bucket_id;
  zib_data_placement_target explicit_placement;

  zib_bucket() = default;
  // From an entry of the user's bucket list: the tenant from `owner` (nothing else of it), the
  // rest from the entry, each pool read from its text into a fresh pool.
  zib_bucket(const zib_user& owner, const cls_user_bucket& entry);

  // Writes name, marker, bucket id and the text forms of the three pools into the entry;
  // nothing else of it changes (the entry has no tenant).
  void convert(cls_user_bucket* entry) const;

  // The bucket key: the tenant and `tenant_delim` (when the tenant is set), the name, then
  // `id_delim` and the bucket id (when the id is set). A delimiter of '\0' leaves its part
  // out. `extra` is room to reserve for what the caller appends.
  std::string get_key(char tenant_delim = '/', char id_delim = ':', std::size_t extra = 0) const;

  // Frame version 10, oldest compatible version 10; body: name, marker, bucket id, tenant, a
  // byte 1 when the explicit placement is set (else 0), then, when set, the data, data extra
  // and index pools, each in its own frame.
  void encode(vorn::buffer::list& bl) const;
  // Reads frames of every stored version (0 to 10 and later). Frames below version 3 carry
  // neither compatible version nor length. Before version 10 the pools are stored as bare
  // names and the namespaces keep their values; versions 2 and 3 store the id as a number,
  // read back as its decimal text cut to 15 characters; before version 5 the index pool is a
  // copy of the data pool. Fields a version does not carry keep their values. Throws
  // vorn::buffer::malformed_input or vorn::buffer::end_of_buffer; the fields read so far stay
  // changed.
  void decode(vorn::buffer::list::const_iterator& p);

  // "name", "marker", "bucket_id", "tenant", then "explicit_placement" as a nested object.
  void dump(vorn::Formatter* f) const;
  // Every member optional (an absent one empties its field). When no explicit placement with
  // a data pool is found, the older top-level "pool", "data_extra_pool" and "index_pool" are
  // read instead. Raises no error of its own.
  void decode_json(JSONObj* obj);

  // A filled sample, then the empty bucket.
  static std::list<zib_bucket> generate_test_instances();

  // Orders by tenant, then name, then bucket id; marker and placement take no part.
  bool operator<(const zib_bucket& other) const;
};

// Signature text naming zib_bucket::decode in its malformed-input errors.
inline constexpr std::string_view kZibBucketDecodeSignature =
    "void zib_bucket::decode(vorn::buffer::v15_2_0::list::const_iterator&)";

// "tenant:name[bucket_id]".
std::ostream& operator<<(std::ostream& out, const zib_bucket& b);

// Sets tenant, name, marker and bucket id, and the data and index pools each read from its
// text into a fresh pool; the data extra pool keeps its value.
void init_bucket(zib_bucket& b, std::string_view tenant, std::string_view name,
                 std::string_view data_pool, std::string_view index_pool, std::string_view marker,
                 std::string_view bucket_id);

// One index shard of a bucket; a negative shard id means the bucket as a whole.
struct zib_bucket_shard {
  zib_bucket bucket;
  int32_t shard_id = -1;

  zib_bucket_shard() = default;
  zib_bucket_shard(zib_bucket bucket, int32_t shard_id)
      : bucket(std::move(bucket)), shard_id(shard_id) {}

  // The bucket key (see zib_bucket::get_key), then `shard_delim` and the shard id in decimal
  // when the shard id is 0 or more and the delimiter is not '\0'.
  std::string get_key(char tenant_delim = '/', char id_delim = ':', char shard_delim = ':',
                      std::size_t extra = 0) const;
};

// The bucket's frame followed by the shard id as four bytes (no frame of its own). The
// features number is not used.
void encode(const zib_bucket_shard& shard, vorn::buffer::list& bl, uint64_t features = 0);
// Throws as zib_bucket::decode, or vorn::buffer::end_of_buffer for a missing shard id.
void decode(zib_bucket_shard& shard, vorn::buffer::list::const_iterator& p);
