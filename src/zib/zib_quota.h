// Quotas and the storage figures they are checked against: ZIBQuotaInfo (a size and object-count
// limit), the configured default quotas applied to new users, buckets and accounts, and
// ZIBStorageStats (the storage used by a bucket or an owner). User, account and bucket records
// embed quotas; the quota handler and the statistics caches compare statistics with them.
// Plain values; a value may be read from several threads at once but not changed meanwhile.
#pragma once

#include <cstdint>
#include <list>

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

  // "enabled", "check_on_raw", "max_size", "max_size_kb" (max_size in KiB, rounded up; 0 for
  // no limit) and "max_objects", in this order.
  void dump(vorn::Formatter* f) const;
  // "max_size", or when it is absent "max_size_kb" times 1024 (absent: 0); then "max_objects"
  // (absent: 0), "check_on_raw" and "enabled" (absent: false). So {} reads as 0, 0, off, off,
  // while a quota member missing from its parent reads as the default quota. Throws
  // JSONDecoder::err naming the member. A "max_size_kb" too large for bytes saturates.
  void decode_json(JSONObj* obj);

  // The default quota, then 1024 bytes, 1 object, enabled, raw.
  static std::list<ZIBQuotaInfo> generate_test_instances();

  friend bool operator==(const ZIBQuotaInfo&, const ZIBQuotaInfo&) = default;
};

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
