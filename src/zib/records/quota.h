// Quotas and the storage figures they are checked against: ZIBQuotaInfo (a size and object-count
// limit), the configured default quotas applied to new users, buckets and accounts, and
// ZIBStorageStats (the storage used by a bucket or an owner) with the rounding of sizes to its
// allocation unit. User, account and bucket records
// embed quotas; the quota handler and the statistics caches compare statistics with them.
// Plain values; a value may be read from several threads at once but not changed meanwhile.
#pragma once

#include <cstdint>
#include <limits>
#include <list>
#include <string_view>

#include "buffer/list.h"

namespace vorn {
class Formatter;
namespace common {
class ConfigProxy;
}
}  // namespace vorn
class JSONObj;

// One quota. A negative limit means no limit; a disabled quota is not enforced.
struct ZIBQuotaInfo {
  int64_t max_size = -1;     // bytes
  int64_t max_objects = -1;  // object count
  bool enabled = false;
  // The limits apply to raw sizes instead of sizes rounded to allocation units.
  bool check_on_raw = false;

  // "enabled", "check_on_raw", "max_size", "max_size_kb" ((max_size + 1023) / 1024, truncated
  // toward zero: 0 for no limit; computed without overflow near the int64 maximum) and
  // "max_objects", in this order.
  void dump(vorn::Formatter* f) const;
  // "max_size", or when it is absent "max_size_kb" times 1024 (absent: 0); then "max_objects"
  // (absent: 0), "check_on_raw" and "enabled" (absent: false). So {} reads as 0, 0, off, off,
  // while a quota member missing from its parent reads as the default quota. Throws
  // JSONDecoder::err naming the member. A "max_size_kb" too large for bytes saturates.
  void decode_json(JSONObj* obj);

  // The binary form, which exists only inside the bucket record: frame version 3,
  // compatible 1; body: the size in whole KiB rounded away from zero, max_objects, enabled,
  // max_size (version 2 on), check_on_raw (version 3 on), integers as signed 8 bytes.
  void encode(vorn::buffer::list& bl) const;
  // Reads versions 0 (no compatible version, no length) to 3 and later compatible ones. Before
  // version 2 max_size is the KiB figure times 1024, saturated at the int64 limits as in
  // decode_json; before version 3 check_on_raw keeps its value. Throws
  // vorn::buffer::malformed_input naming kZibQuotaInfoDecodeSignature, or
  // vorn::buffer::end_of_buffer.
  void decode(vorn::buffer::list::const_iterator& p);

  // The default quota, then 1024 bytes, 1 object, enabled, raw.
  static std::list<ZIBQuotaInfo> generate_test_instances();

  friend bool operator==(const ZIBQuotaInfo&, const ZIBQuotaInfo&) = default;
};

// Signature text naming the quota decoder in its malformed-input errors.
inline constexpr std::string_view kZibQuotaInfoDecodeSignature =
    "void ZIBQuotaInfo::decode(vorn::buffer::v15_2_0::list::const_iterator&)";

// The configured default quotas. Each reads its two settings (maximum objects, maximum size;
// "zib_<kind>_default_quota_max_objects" and "zib_<kind>_default_quota_max_size") and, for each
// setting that is 0 or more, sets that limit and enables the quota. A negative setting leaves its
// limit alone; nothing here disables a quota.
void zib_apply_default_bucket_quota(ZIBQuotaInfo& quota, const vorn::common::ConfigProxy& conf);
void zib_apply_default_user_quota(ZIBQuotaInfo& quota, const vorn::common::ConfigProxy& conf);
void zib_apply_default_account_quota(ZIBQuotaInfo& quota, const vorn::common::ConfigProxy& conf);

// The storage used by a bucket or an owner in one object category.
struct ZIBStorageStats {
  uint8_t category = 0;       // the object category the figures cover; not written
  uint64_t size = 0;          // bytes
  uint64_t size_rounded = 0;  // bytes rounded to allocation units
  uint64_t num_objects = 0;
  uint64_t size_utilized = 0;  // bytes; meaningful only with has_utilized
  bool has_utilized = true;

  // "size", "size_actual", "size_utilized", "size_kb", "size_kb_actual", "size_kb_utilized",
  // "num_objects" (the KiB figures rounded up); the two "utilized" members only when
  // has_utilized. There is no reader.
  void dump(vorn::Formatter* f) const;
};

// `bytes` rounded up to a whole 4096-byte allocation unit, the unit of size_rounded. A figure too
// close to the largest value for its unit to fit gives the largest value: usage saturates, it
// never wraps to small.
constexpr uint64_t zib_quota_round_up(uint64_t bytes) noexcept {
  constexpr uint64_t kUnit = 4096;
  if (bytes > std::numeric_limits<uint64_t>::max() - (kUnit - 1)) {
    return std::numeric_limits<uint64_t>::max();
  }
  return (bytes + kUnit - 1) & ~(kUnit - 1);
}
