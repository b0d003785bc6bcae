/*
 * Converts a bucket's layout to and from two forms: nested versioned binary frames and JSON
 * objects. In both, the BucketLayout functions sit at the top, and each record codes its own
 * fields and hands the nested ones to the overload for their type, down to single bytes or names
 * for the enumerations. The binary readers work over the value they are given, so what a frame
 * does not carry keeps its earlier content; field order there must match the writer exactly. The
 * JSON form goes by key, writes some parts the binary form drops, and passes enumerations through
 * the name tables. Functions touch only their arguments and constant tables.
 */
#include "zib/records/bucket_layout.h"

#include <array>
#include <string>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "common/real_clock.h"
#include "common/utime.h"
#include "include/encoding.h"
#include "include/json_codec.h"
#include "zib/ids/text.h"

namespace zib {
namespace {

// Printed for values outside a table. It is in no table itself, so parse() refuses it and a JSON
// reader meeting it leaves the enumeration as it was.
constexpr std::string_view kUnknown = "Unknown";

// In these four tables the position of a name is the numeric value of its enumerator. Reordering
// or inserting names changes both what is printed and what parsing yields; a new enumerator needs
// its name at the matching index.
constexpr std::array<std::string_view, 2> kIndexTypeNames = {"Normal", "Indexless"};
constexpr std::array<std::string_view, 1> kHashTypeNames = {"Mod"};
constexpr std::array<std::string_view, 2> kLogTypeNames = {"InIndex", "Deleted"};
constexpr std::array<std::string_view, 3> kReshardStateNames = {"None", "InProgress",
                                                                "InLogrecord"};

// Signature texts given to DECODE_START, one for each frame type, to name the decoder concerned.
// They are plain strings that the compiler does not compare with the functions, so renaming a
// decoder leaves them unchanged.
constexpr std::string_view kNormalLayoutSig =
    "void zib::decode(bucket_index_normal_layout&, "
    "vorn::buffer::v15_2_0::list::const_iterator&)";
constexpr std::string_view kIndexLayoutSig =
    "void zib::decode(bucket_index_layout&, vorn::buffer::v15_2_0::list::const_iterator&)";
constexpr std::string_view kIndexGenerationSig =
    "void zib::decode(bucket_index_layout_generation&, "
    "vorn::buffer::v15_2_0::list::const_iterator&)";
constexpr std::string_view kIndexLogLayoutSig =
    "void zib::decode(bucket_index_log_layout&, vorn::buffer::v15_2_0::list::const_iterator&)";
constexpr std::string_view kLogLayoutSig =
    "void zib::decode(bucket_log_layout&, vorn::buffer::v15_2_0::list::const_iterator&)";
constexpr std::string_view kLogGenerationSig =
    "void zib::decode(bucket_log_layout_generation&, "
    "vorn::buffer::v15_2_0::list::const_iterator&)";
constexpr std::string_view kLayoutSig =
    "void zib::decode(BucketLayout&, vorn::buffer::v15_2_0::list::const_iterator&)";

// Looks the value up by its number, with the bound taken from the table size. With the
// single-entry hash table, byte 0 gives "Mod" and byte 1 fails 1 < 1 and gives "Unknown".
template <typename Enum, std::size_t N>
std::string_view name_of(Enum v, const std::array<std::string_view, N>& names) {
  const auto i = static_cast<std::size_t>(v);
  return i < N ? names[i] : kUnknown;
}

// Linear search ignoring case; the index of the match becomes the value, so "indexless" matches
// entry 1 and yields Indexless. `out` is written only on a match, which the JSON readers rely on
// to keep the earlier value.
template <typename Enum, std::size_t N>
bool parse_name(std::string_view text, Enum& out, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (zib_iequals(text, names[i])) {
      out = static_cast<Enum>(i);
      return true;
    }
  }
  return false;
}

// Writes the raw byte without checking it, so an unnamed value taken in by decode_enum goes out
// again unchanged.
template <typename Enum>
void encode_enum(Enum v, vorn::buffer::list& bl) {
  vorn::encode(static_cast<uint8_t>(v), bl);
}

// Any byte value is taken as it is; names are checked only when printed.
template <typename Enum>
void decode_enum(Enum& v, vorn::buffer::list::const_iterator& p) {
  // Read into a local first, so `v` changes only once the byte has been read.
  uint8_t b;
  vorn::decode(b, p);
  v = static_cast<Enum>(b);
}

// A name outside the table is not an error: the value stays as it was.
template <typename Enum>
void decode_enum_json(Enum& v, JSONObj* obj) {
  // The result is dropped on purpose of leniency: on false, parse() has not touched `v`.
  parse(obj->get_data(), v);
}

// Splits the nanosecond count into whole seconds and the rest: 1,500,000,000 ns becomes 1 s and
// 500,000,000 ns. Seconds are kept in 32 bits.
utime_t to_utime(vorn::real_time t) {
  const uint64_t ns = t.time_since_epoch().count();
  return utime_t(static_cast<uint32_t>(ns / vorn::kNanosPerSecond),
                 static_cast<uint32_t>(ns % vorn::kNanosPerSecond));
}

// Counterpart of to_utime, shared by the binary and the JSON reader of the lock time.
vorn::real_time from_parts(uint32_t sec, uint32_t nsec) {
  return vorn::real_time(vorn::real_clock::duration(vorn::nanos_of_parts(sec, nsec)));
}

}  // namespace

std::string_view to_string(BucketIndexType t) { return name_of(t, kIndexTypeNames); }
std::string_view to_string(BucketHashType t) { return name_of(t, kHashTypeNames); }
std::string_view to_string(BucketLogType t) { return name_of(t, kLogTypeNames); }
std::string_view to_string(BucketReshardState s) { return name_of(s, kReshardStateNames); }

bool parse(std::string_view text, BucketIndexType& out) {
  return parse_name(text, out, kIndexTypeNames);
}
bool parse(std::string_view text, BucketHashType& out) {
  return parse_name(text, out, kHashTypeNames);
}
bool parse(std::string_view text, BucketLogType& out) {
  return parse_name(text, out, kLogTypeNames);
}
bool parse(std::string_view text, BucketReshardState& out) {
  return parse_name(text, out, kReshardStateNames);
}

// Copies the sharding without looking at the index type, so callers check for a Normal index
// first. The log's own `gen` stays 0, while the inner one names the index generation: index
// generation 3 with 11 shards gives log generation 0 whose `in_index` has gen 3 and 11 shards.
bucket_log_layout_generation log_in_index(const bucket_index_layout_generation& index) {
  bucket_log_layout_generation log;
  log.layout.type = BucketLogType::InIndex;
  log.layout.in_index.gen = index.gen;
  log.layout.in_index.layout = index.layout.normal;
  return log;
}

// ---- binary form ----

void encode(const bucket_index_normal_layout& l, vorn::buffer::list& bl, uint64_t) {
  // Version 2 added min_num_shards at the end. Compat 1 lets a version 1 reader take the first two
  // fields and skip the rest by the frame length, so further fields must also be appended. The
  // order here is not the member order of the struct.
  ENCODE_START(2, 1, bl);
  vorn::encode(l.num_shards, bl);
  encode_enum(l.hash_type, bl);
  vorn::encode(l.min_num_shards, bl);
  ENCODE_FINISH(bl);
}

void decode(bucket_index_normal_layout& l, vorn::buffer::list::const_iterator& p) {
  DECODE_START(2, p, kNormalLayoutSig);
  vorn::decode(l.num_shards, p);
  decode_enum(l.hash_type, p);
  // A version 1 frame leaves the minimum as the caller had it: 1 in a fresh value, the older
  // number in a reused one.
  if (struct_v >= 2) vorn::decode(l.min_num_shards, p);
  DECODE_FINISH(p);
}

void encode(const bucket_index_layout& l, vorn::buffer::list& bl, uint64_t features) {
  ENCODE_START(1, 1, bl);
  encode_enum(l.type, bl);
  // The sharding frame is present only for Normal, and the type byte ahead of it is the reader's
  // only sign of that. This condition and the one in decode must stay the same, or the reader
  // loses its place.
  if (l.type == BucketIndexType::Normal) encode(l.normal, bl, features);
  ENCODE_FINISH(bl);
}

void decode(bucket_index_layout& l, vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kIndexLayoutSig);
  decode_enum(l.type, p);
  // For another type, unnamed bytes included, `normal` keeps what it held, and operator== still
  // compares it.
  if (l.type == BucketIndexType::Normal) decode(l.normal, p);
  DECODE_FINISH(p);
}

void encode(const bucket_index_layout_generation& l, vorn::buffer::list& bl, uint64_t features) {
  ENCODE_START(1, 1, bl);
  vorn::encode(l.gen, bl);
  encode(l.layout, bl, features);
  ENCODE_FINISH(bl);
}

void decode(bucket_index_layout_generation& l, vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kIndexGenerationSig);
  vorn::decode(l.gen, p);
  decode(l.layout, p);
  DECODE_FINISH(p);
}

void encode(const bucket_index_log_layout& l, vorn::buffer::list& bl, uint64_t features) {
  ENCODE_START(1, 1, bl);
  vorn::encode(l.gen, bl);
  encode(l.layout, bl, features);
  ENCODE_FINISH(bl);
}

void decode(bucket_index_log_layout& l, vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kIndexLogLayoutSig);
  vorn::decode(l.gen, p);
  decode(l.layout, p);
  DECODE_FINISH(p);
}

void encode(const bucket_log_layout& l, vorn::buffer::list& bl, uint64_t features) {
  ENCODE_START(1, 1, bl);
  encode_enum(l.type, bl);
  // Same scheme as the index type: a Deleted log is stored as its type byte alone.
  if (l.type == BucketLogType::InIndex) encode(l.in_index, bl, features);
  ENCODE_FINISH(bl);
}

void decode(bucket_log_layout& l, vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kLogLayoutSig);
  decode_enum(l.type, p);
  // A Deleted log read over an InIndex one keeps the old `in_index` values, which no longer have
  // meaning but still count in operator==.
  if (l.type == BucketLogType::InIndex) decode(l.in_index, p);
  DECODE_FINISH(p);
}

void encode(const bucket_log_layout_generation& l, vorn::buffer::list& bl, uint64_t features) {
  ENCODE_START(1, 1, bl);
  vorn::encode(l.gen, bl);
  encode(l.layout, bl, features);
  ENCODE_FINISH(bl);
}

void decode(bucket_log_layout_generation& l, vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kLogGenerationSig);
  vorn::decode(l.gen, p);
  decode(l.layout, p);
  DECODE_FINISH(p);
}

// Version 2 brought the log list and version 3 the lock time, each appended after the older fields
// so that older readers can stop early. New fields belong after the lock time, under a higher
// version.
void encode(const BucketLayout& l, vorn::buffer::list& bl, uint64_t features) {
  ENCODE_START(3, 1, bl);
  encode_enum(l.resharding, bl);
  encode(l.current_index, bl, features);
  // A presence flag comes before the optional target, since the reader cannot otherwise tell a
  // target frame from the log count that follows.
  vorn::encode(l.target_index.has_value(), bl);
  if (l.target_index) encode(*l.target_index, bl, features);
  vorn::encode(static_cast<uint32_t>(l.logs.size()), bl);
  for (const auto& log : l.logs) encode(log, bl, features);
  // Stored as separate seconds and nanoseconds, which the reader takes back as two uint32_t.
  const utime_t lock_time = to_utime(l.judge_reshard_lock_time);
  vorn::encode(lock_time.sec(), bl);
  vorn::encode(lock_time.nsec(), bl);
  ENCODE_FINISH(bl);
}

void decode(BucketLayout& l, vorn::buffer::list::const_iterator& p) {
  DECODE_START(3, p, kLayoutSig);
  decode_enum(l.resharding, p);
  decode(l.current_index, p);
  bool has_target;
  vorn::decode(has_target, p);
  if (has_target) {
    // Starts from a default target, so nothing of an earlier one shows through where the frame is
    // silent. The current index, by contrast, is decoded over what is held: with a version 1
    // sharding frame the target's minimum becomes 1 while the current index keeps its own.
    l.target_index.emplace();
    decode(*l.target_index, p);
  } else {
    l.target_index.reset();
  }
  if (struct_v >= 2) {
    // Every stored log is a frame and so takes at least an envelope header; that size is the lower
    // bound by which the count is weighed against the bytes left.
    vorn::decode_in_place(l.logs, vorn::kEnvelopeHeaderSize, p);
  } else {
    // Before log generations were stored, the log lived in the current index.
    l.logs.clear();
    // An index of another type has no shards to hold a log, so the list stays empty. This needs
    // current_index to be decoded already.
    if (l.current_index.layout.type == BucketIndexType::Normal) {
      l.logs.push_back(log_in_index(l.current_index));
    }
  }
  if (struct_v >= 3) {
    uint32_t sec, nsec;
    vorn::decode(sec, p);
    vorn::decode(nsec, p);
    l.judge_reshard_lock_time = from_parts(sec, nsec);
  }
  DECODE_FINISH(p);
}

// ---- JSON form ----

void encode_json_impl(std::string_view name, BucketIndexType t, vorn::Formatter* f) {
  encode_json(name, to_string(t), f);
}
void encode_json_impl(std::string_view name, BucketHashType t, vorn::Formatter* f) {
  encode_json(name, to_string(t), f);
}
void encode_json_impl(std::string_view name, BucketLogType t, vorn::Formatter* f) {
  encode_json(name, to_string(t), f);
}
void encode_json_impl(std::string_view name, BucketReshardState s, vorn::Formatter* f) {
  encode_json(name, to_string(s), f);
}

void encode_json_impl(std::string_view name, const bucket_index_normal_layout& l,
                      vorn::Formatter* f) {
  f->open_object_section(name);
  encode_json("num_shards", l.num_shards, f);
  encode_json("hash_type", l.hash_type, f);
  encode_json("min_num_shards", l.min_num_shards, f);
  f->close_section();
}

void encode_json_impl(std::string_view name, const bucket_index_layout& l, vorn::Formatter* f) {
  f->open_object_section(name);
  encode_json("type", l.type, f);
  // Written for every index type, unlike in the binary form, so the sharding of an Indexless index
  // survives a trip through JSON.
  encode_json("normal", l.normal, f);
  f->close_section();
}

void encode_json_impl(std::string_view name, const bucket_index_layout_generation& l,
                      vorn::Formatter* f) {
  f->open_object_section(name);
  encode_json("gen", l.gen, f);
  encode_json("layout", l.layout, f);
  f->close_section();
}

void encode_json_impl(std::string_view name, const bucket_index_log_layout& l, vorn::Formatter* f) {
  f->open_object_section(name);
  encode_json("gen", l.gen, f);
  encode_json("layout", l.layout, f);
  f->close_section();
}

void encode_json_impl(std::string_view name, const bucket_log_layout& l, vorn::Formatter* f) {
  f->open_object_section(name);
  encode_json("type", l.type, f);
  // The key is left out for other log types, and the reader applies the same test.
  if (l.type == BucketLogType::InIndex) encode_json("in_index", l.in_index, f);
  f->close_section();
}

void encode_json_impl(std::string_view name, const bucket_log_layout_generation& l,
                      vorn::Formatter* f) {
  f->open_object_section(name);
  encode_json("gen", l.gen, f);
  encode_json("layout", l.layout, f);
  f->close_section();
}

void encode_json_impl(std::string_view name, const BucketLayout& l, vorn::Formatter* f) {
  f->open_object_section(name);
  encode_json("resharding", l.resharding, f);
  encode_json("current_index", l.current_index, f);
  // No key at all stands for no target; the reader clears the target when the key is missing.
  if (l.target_index) encode_json("target_index", *l.target_index, f);
  f->open_array_section("logs");
  for (const auto& log : l.logs) encode_json("log", log, f);
  f->close_section();
  // Goes out as a utime_t because the reader parses that same type.
  encode_json("judge_reshard_lock_time", to_utime(l.judge_reshard_lock_time), f);
  f->close_section();
}

void decode_json_obj(BucketIndexType& t, JSONObj* obj) { decode_enum_json(t, obj); }
void decode_json_obj(BucketHashType& t, JSONObj* obj) { decode_enum_json(t, obj); }
void decode_json_obj(BucketLogType& t, JSONObj* obj) { decode_enum_json(t, obj); }
void decode_json_obj(BucketReshardState& s, JSONObj* obj) { decode_enum_json(s, obj); }

void decode_json_obj(bucket_index_normal_layout& l, JSONObj* obj) {
  JSONDecoder::decode_json("num_shards", l.num_shards, obj);
  JSONDecoder::decode_json("hash_type", l.hash_type, obj);
  // The final `true` makes this key mandatory: a "normal" object without it is an error, whereas
  // the binary reader accepts version 1 frames lacking the field.
  JSONDecoder::decode_json("min_num_shards", l.min_num_shards, obj, true);
}

void decode_json_obj(bucket_index_layout& l, JSONObj* obj) {
  JSONDecoder::decode_json("type", l.type, obj);
  JSONDecoder::decode_json("normal", l.normal, obj);
}

void decode_json_obj(bucket_index_layout_generation& l, JSONObj* obj) {
  JSONDecoder::decode_json("gen", l.gen, obj);
  JSONDecoder::decode_json("layout", l.layout, obj);
}

void decode_json_obj(bucket_index_log_layout& l, JSONObj* obj) {
  JSONDecoder::decode_json("gen", l.gen, obj);
  JSONDecoder::decode_json("layout", l.layout, obj);
}

void decode_json_obj(bucket_log_layout& l, JSONObj* obj) {
  // Must be read before the test below. When the key is absent the type falls back to InIndex, so
  // "in_index" is then looked for as well.
  JSONDecoder::decode_json("type", l.type, obj);
  if (l.type == BucketLogType::InIndex) JSONDecoder::decode_json("in_index", l.in_index, obj);
}

void decode_json_obj(bucket_log_layout_generation& l, JSONObj* obj) {
  JSONDecoder::decode_json("gen", l.gen, obj);
  JSONDecoder::decode_json("layout", l.layout, obj);
}

// Child names are not looked at; order alone decides the position. Each log is built from defaults
// rather than over an old entry, unlike the binary reader. If a child throws, the list holds the
// logs read before it.
void decode_json_obj(std::vector<bucket_log_layout_generation>& logs, JSONObj* obj) {
  logs.clear();
  for (JSONObjIter it = obj->find_first(); !it.end(); ++it) {
    bucket_log_layout_generation log;
    decode_json_obj(log, *it);
    logs.push_back(std::move(log));
  }
}

void decode_json_obj(BucketLayout& l, JSONObj* obj) {
  JSONDecoder::decode_json("resharding", l.resharding, obj);
  JSONDecoder::decode_json("current_index", l.current_index, obj);
  // Handled by hand because a missing key has to mean an empty optional, not a default generation.
  if (JSONObj* target = obj->find_obj("target_index")) {
    l.target_index.emplace();
    try {
      decode_json_obj(*l.target_index, target);
    } catch (const JSONDecoder::err& e) {
      // A half-read target would pass for a real one.
      l.target_index.reset();
      // The direct call above bypasses the keyed decode_json, so the key is put in front of the
      // message here.
      JSONDecoder::throw_nested("target_index", e);
    }
  } else {
    l.target_index.reset();
  }
  JSONDecoder::decode_json("logs", l.logs, obj);
  // Read into a local and assigned in any case, so a missing key replaces the held lock time,
  // whereas a binary frame below version 3 keeps it.
  utime_t lock_time;
  JSONDecoder::decode_json("judge_reshard_lock_time", lock_time, obj);
  l.judge_reshard_lock_time = from_parts(lock_time.sec(), lock_time.nsec());
}

}  // namespace zib
