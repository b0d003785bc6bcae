// A bucket's index and log layout: how its index is sharded, which index and log generations
// exist, the resharding state and the reshard lock time. Held by every bucket record
// (ZIBBucketInfo), which nests the binary form; the layout also has a JSON form of its own.
// All types are plain values, copied with the bucket record; nothing is shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "buffer/list.h"
#include "common/real_clock.h"

class JSONObj;
namespace vorn {
class Formatter;
}

namespace zib {

// Each enumeration is stored in one byte. A byte outside the named values is carried as it is
// and printed as "Unknown".
enum class BucketIndexType : uint8_t {
  Normal = 0,     // a sharded index
  Indexless = 1,  // no index, hence no index statistics
};

enum class BucketHashType : uint8_t {
  Mod = 0,  // shard = hash % num_shards
};

enum class BucketLogType : uint8_t {
  InIndex = 0,  // the log lives in the index shards of one generation
  Deleted = 1,
};

enum class BucketReshardState : uint8_t {
  None = 0,
  InProgress = 1,
  InLogrecord = 2,
};

// The value's name ("Normal", "Mod", ...), or "Unknown" for a byte outside the table.
std::string_view to_string(BucketIndexType t);
std::string_view to_string(BucketHashType t);
std::string_view to_string(BucketLogType t);
std::string_view to_string(BucketReshardState s);

// True with `out` set when `text` equals one of the names regardless of case; otherwise false
// and `out` untouched. Nothing else is accepted: no numbers, no blanks, no empty text.
bool parse(std::string_view text, BucketIndexType& out);
bool parse(std::string_view text, BucketHashType& out);
bool parse(std::string_view text, BucketLogType& out);
bool parse(std::string_view text, BucketReshardState& out);

// The sharding of a normal index.
struct bucket_index_normal_layout {
  uint32_t num_shards = 1;
  uint32_t min_num_shards = 1;  // resharding never goes below this
  BucketHashType hash_type = BucketHashType::Mod;

  friend bool operator==(const bucket_index_normal_layout&,
                         const bucket_index_normal_layout&) = default;
};

// An index of some type. `normal` is kept whatever the type; only the binary form drops it
// for a type other than Normal.
struct bucket_index_layout {
  BucketIndexType type = BucketIndexType::Normal;
  bucket_index_normal_layout normal;

  friend bool operator==(const bucket_index_layout&, const bucket_index_layout&) = default;
};

// One generation of the index.
struct bucket_index_layout_generation {
  uint64_t gen = 0;
  bucket_index_layout layout;

  friend bool operator==(const bucket_index_layout_generation&,
                         const bucket_index_layout_generation&) = default;
};

// A log kept in the index: the index generation holding it and that index's sharding.
struct bucket_index_log_layout {
  uint64_t gen = 0;
  bucket_index_normal_layout layout;

  friend bool operator==(const bucket_index_log_layout&, const bucket_index_log_layout&) = default;
};

// A log of some type; `in_index` has meaning (and a stored form) only for InIndex.
struct bucket_log_layout {
  BucketLogType type = BucketLogType::InIndex;
  bucket_index_log_layout in_index;

  friend bool operator==(const bucket_log_layout&, const bucket_log_layout&) = default;
};

// One generation of the log.
struct bucket_log_layout_generation {
  uint64_t gen = 0;
  bucket_log_layout layout;

  friend bool operator==(const bucket_log_layout_generation&,
                         const bucket_log_layout_generation&) = default;
};

// The log generation a layout had before log generations were stored: an InIndex log in the
// index generation `index`, with its sharding (generation 0 of the log).
bucket_log_layout_generation log_in_index(const bucket_index_layout_generation& index);

// The whole layout of one bucket.
struct BucketLayout {
  BucketReshardState resharding = BucketReshardState::None;
  bucket_index_layout_generation current_index;
  std::optional<bucket_index_layout_generation> target_index;  // while resharding
  std::vector<bucket_log_layout_generation> logs;              // oldest first
  vorn::real_time judge_reshard_lock_time;

  friend bool operator==(const BucketLayout&, const BucketLayout&) = default;
};

// Binary forms (versioned envelope). `features` has no effect; the bucket record passes 0.
// Frames: normal layout v2 (compat 1), BucketLayout v3 (compat 1), the rest v1 (compat 1).
void encode(const bucket_index_normal_layout& l, vorn::buffer::list& bl, uint64_t features = 0);
void encode(const bucket_index_layout& l, vorn::buffer::list& bl, uint64_t features = 0);
void encode(const bucket_index_layout_generation& l, vorn::buffer::list& bl, uint64_t features = 0);
void encode(const bucket_index_log_layout& l, vorn::buffer::list& bl, uint64_t features = 0);
void encode(const bucket_log_layout& l, vorn::buffer::list& bl, uint64_t features = 0);
void encode(const bucket_log_layout_generation& l, vorn::buffer::list& bl, uint64_t features = 0);
void encode(const BucketLayout& l, vorn::buffer::list& bl, uint64_t features = 0);

// Each reads one frame into the value it is given, changing only what the frame carries, and
// leaves the iterator after the frame. A frame that needs a newer decoder or runs past its
// length throws vorn::buffer::malformed_input; input cut short throws
// vorn::buffer::end_of_buffer. A failed decode leaves the fields read so far changed.
// A BucketLayout of version 1 rebuilds `logs` from the current index (one InIndex log over a
// Normal index, none over an Indexless one); before version 3 the lock time is kept. From
// version 2 the stored logs are read in place, the i-th over the i-th held, and a log count
// that the frame's remaining bytes cannot hold throws end_of_buffer before any log is read.
void decode(bucket_index_normal_layout& l, vorn::buffer::list::const_iterator& p);
void decode(bucket_index_layout& l, vorn::buffer::list::const_iterator& p);
void decode(bucket_index_layout_generation& l, vorn::buffer::list::const_iterator& p);
void decode(bucket_index_log_layout& l, vorn::buffer::list::const_iterator& p);
void decode(bucket_log_layout& l, vorn::buffer::list::const_iterator& p);
void decode(bucket_log_layout_generation& l, vorn::buffer::list::const_iterator& p);
void decode(BucketLayout& l, vorn::buffer::list::const_iterator& p);

// JSON writers, reached through encode_json (which first offers the value to the formatter's
// "JSONEncodeFilter"). An enumeration is its name as a string; a record is an object section.
void encode_json_impl(std::string_view name, BucketIndexType t, vorn::Formatter* f);
void encode_json_impl(std::string_view name, BucketHashType t, vorn::Formatter* f);
void encode_json_impl(std::string_view name, BucketLogType t, vorn::Formatter* f);
void encode_json_impl(std::string_view name, BucketReshardState s, vorn::Formatter* f);
void encode_json_impl(std::string_view name, const bucket_index_normal_layout& l,
                      vorn::Formatter* f);
void encode_json_impl(std::string_view name, const bucket_index_layout& l, vorn::Formatter* f);
void encode_json_impl(std::string_view name, const bucket_index_layout_generation& l,
                      vorn::Formatter* f);
void encode_json_impl(std::string_view name, const bucket_index_log_layout& l, vorn::Formatter* f);
void encode_json_impl(std::string_view name, const bucket_log_layout& l, vorn::Formatter* f);
void encode_json_impl(std::string_view name, const bucket_log_layout_generation& l,
                      vorn::Formatter* f);
void encode_json_impl(std::string_view name, const BucketLayout& l, vorn::Formatter* f);

// JSON readers. An enumeration string outside the names leaves the value as it was. Every
// key is optional except "min_num_shards" of a normal layout; an absent key takes its
// default (an absent "num_shards" reads as 0). Errors throw JSONDecoder::err, prefixed with
// the key path.
void decode_json_obj(BucketIndexType& t, JSONObj* obj);
void decode_json_obj(BucketHashType& t, JSONObj* obj);
void decode_json_obj(BucketLogType& t, JSONObj* obj);
void decode_json_obj(BucketReshardState& s, JSONObj* obj);
void decode_json_obj(bucket_index_normal_layout& l, JSONObj* obj);
void decode_json_obj(bucket_index_layout& l, JSONObj* obj);
void decode_json_obj(bucket_index_layout_generation& l, JSONObj* obj);
void decode_json_obj(bucket_index_log_layout& l, JSONObj* obj);
void decode_json_obj(bucket_log_layout& l, JSONObj* obj);
void decode_json_obj(bucket_log_layout_generation& l, JSONObj* obj);
void decode_json_obj(BucketLayout& l, JSONObj* obj);
// Empties the list, then reads one default log generation from each child in order.
void decode_json_obj(std::vector<bucket_log_layout_generation>& logs, JSONObj* obj);

}  // namespace zib
