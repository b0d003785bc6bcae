/*
 * Decides whether a write fits the bucket's and the owner's quotas, and feeds finished writes back
 * into the cached usage. check_quota takes the usage from the two statistics caches and hands it
 * to check_entity_quota, which picks an applier and tests the object count, then the size.
 * update_stats adjusts the same two caches, so that later checks of cached entries count the
 * write, and marks the bucket for the next sync.
 */
#include "zib/quota/handler.h"

#include <limits>

#include "log/dout.h"
#include "log/dout_prefix.h"
#include "sal/driver.h"
#include "zib/ids/error_codes.h"

#define dout_subsys vorn_subsys_zib

namespace {

// A limit below zero is no limit; reaching a limit exactly is allowed.
bool over_limit(int64_t limit, uint64_t usage) {
  // The sign is tested first because the cast would turn -1 into the largest unsigned value. With
  // a limit of 10, a usage of 10 passes and 11 is over; a limit of 0 refuses any usage above zero.
  return limit >= 0 && static_cast<uint64_t>(limit) < usage;
}

// The usage after a write. It saturates: a sum past the largest value is over every limit,
// where a wrapped one would pass as a small usage.
uint64_t usage_after(uint64_t used, uint64_t added) {
  uint64_t sum;
  // With `used` at 2^64 - 1 and `added` at 2 the wrapped sum would be 1; the result is 2^64 - 1
  // instead, which is above the largest int64_t limit.
  if (__builtin_add_overflow(used, added, &sum)) return std::numeric_limits<uint64_t>::max();
  return sum;
}

// Shared by both appliers, since they differ only in how they count sizes. A null `dpp` drops the
// log line but does not change the answer.
bool objs_exceeded(const DoutPrefixProvider* dpp, std::string_view entity,
                   const ZIBQuotaInfo& qinfo, const ZIBStorageStats& stats, uint64_t num_objs) {
  if (!over_limit(qinfo.max_objects, usage_after(stats.num_objects, num_objs))) return false;
  if (dpp != nullptr) {
    ldpp_dout(dpp, 10) << "quota exceeded: stats.num_objects=" << stats.num_objects << " " << entity
                       << "_quota.max_objects=" << qinfo.max_objects << dendl;
  }
  return true;
}

}  // namespace

const ZIBQuotaInfoApplier& ZIBQuotaInfoApplier::get_instance(const ZIBQuotaInfo& qinfo) {
  // Function-local statics are initialised once, even when first calls run at the same time; the
  // appliers hold no data, so one instance of each serves all threads.
  static const ZIBQuotaInfoDefApplier def_applier;
  static const ZIBQuotaInfoRawApplier raw_applier;
  if (qinfo.check_on_raw) return raw_applier;
  return def_applier;
}

bool ZIBQuotaInfoDefApplier::is_size_exceeded(const DoutPrefixProvider* dpp,
                                              std::string_view entity, const ZIBQuotaInfo& qinfo,
                                              const ZIBStorageStats& stats, uint64_t size) const {
  // Only the new write is rounded here; stats.size_rounded is taken as already rounded. A 1-byte
  // write counts as 4096, so on top of 8192 it needs a max_size of at least 12288.
  const uint64_t rounded = zib_quota_round_up(size);
  if (!over_limit(qinfo.max_size, usage_after(stats.size_rounded, rounded))) return false;
  if (dpp != nullptr) {
    ldpp_dout(dpp, 10) << "quota exceeded: stats.size_rounded=" << stats.size_rounded
                       << " size=" << rounded << " " << entity
                       << "_quota.max_size=" << qinfo.max_size << dendl;
  }
  return true;
}

bool ZIBQuotaInfoDefApplier::is_num_objs_exceeded(const DoutPrefixProvider* dpp,
                                                  std::string_view entity,
                                                  const ZIBQuotaInfo& qinfo,
                                                  const ZIBStorageStats& stats,
                                                  uint64_t num_objs) const {
  return objs_exceeded(dpp, entity, qinfo, stats, num_objs);
}

bool ZIBQuotaInfoRawApplier::is_size_exceeded(const DoutPrefixProvider* dpp,
                                              std::string_view entity, const ZIBQuotaInfo& qinfo,
                                              const ZIBStorageStats& stats, uint64_t size) const {
  // The same 1-byte write adds just 1 here: with stats.size at 8192, a max_size of 8193 is enough.
  if (!over_limit(qinfo.max_size, usage_after(stats.size, size))) return false;
  if (dpp != nullptr) {
    ldpp_dout(dpp, 10) << "quota exceeded: stats.size=" << stats.size << " size=" << size << " "
                       << entity << "_quota.max_size=" << qinfo.max_size << dendl;
  }
  return true;
}

bool ZIBQuotaInfoRawApplier::is_num_objs_exceeded(const DoutPrefixProvider* dpp,
                                                  std::string_view entity,
                                                  const ZIBQuotaInfo& qinfo,
                                                  const ZIBStorageStats& stats,
                                                  uint64_t num_objs) const {
  return objs_exceeded(dpp, entity, qinfo, stats, num_objs);
}

int check_entity_quota(const DoutPrefixProvider* dpp, std::string_view entity,
                       const ZIBQuotaInfo& quota, const ZIBStorageStats& stats, uint64_t num_objs,
                       uint64_t size) {
  if (!quota.enabled) return 0;
  const ZIBQuotaInfoApplier& applier = ZIBQuotaInfoApplier::get_instance(quota);
  if (dpp != nullptr) {
    ldpp_dout(dpp, 20) << entity << " quota: max_objects=" << quota.max_objects
                       << " max_size=" << quota.max_size << dendl;
  }
  // The test stops at the first exceeded limit, so a write over both limits logs only the object
  // limit.
  if (applier.is_num_objs_exceeded(dpp, entity, quota, stats, num_objs) ||
      applier.is_size_exceeded(dpp, entity, quota, stats, size)) {
    return -ERR_QUOTA_EXCEEDED;
  }
  if (dpp != nullptr) {
    ldpp_dout(dpp, 20) << entity << " quota OK:"
                       << " stats.num_objects=" << stats.num_objects << " stats.size=" << stats.size
                       << dendl;
  }
  return 0;
}

ZIBQuotaHandlerImpl::ZIBQuotaHandlerImpl(const DoutPrefixProvider* dpp, zib::sal::Driver* driver,
                                         bool quota_threads)
    : driver(driver), bucket_cache(driver), owner_cache(dpp, driver, quota_threads) {}

int ZIBQuotaHandlerImpl::check_quota(const DoutPrefixProvider* dpp, const zib_owner& owner,
                                     const zib_bucket& bucket, const ZIBQuota& quota,
                                     uint64_t num_objs, uint64_t size, optional_yield y) {
  if (!quota.bucket_quota.enabled && !quota.user_quota.enabled) return 0;

  // The cache lookups log under the handler's own prefix, the quota tests under the caller's.
  const DoutPrefix cache_dpp(driver->ctx(), dout_subsys, "zib quota handler: ");

  if (quota.bucket_quota.enabled) {
    ZIBStorageStats bucket_stats;
    const int r = bucket_cache.get_stats(owner, bucket, bucket_stats, y, &cache_dpp);
    // The read error is passed on unchanged, so the caller can tell it from an exceeded quota.
    if (r != 0) return r;
    if (check_entity_quota(dpp, "bucket", quota.bucket_quota, bucket_stats, num_objs, size) != 0)
      return -ERR_QUOTA_EXCEEDED;
  }
  // Reached only when the bucket quota is disabled or has passed, so a write that the bucket
  // refuses never reads the owner's usage.
  if (quota.user_quota.enabled) {
    ZIBStorageStats owner_stats;
    const int r = owner_cache.get_stats(owner, bucket, owner_stats, y, &cache_dpp);
    if (r != 0) return r;
    if (check_entity_quota(dpp, "user", quota.user_quota, owner_stats, num_objs, size) != 0)
      return -ERR_QUOTA_EXCEEDED;
  }
  return 0;
}

void ZIBQuotaHandlerImpl::update_stats(const zib_owner& owner, const zib_bucket& bucket,
                                       int32_t obj_delta, uint64_t added_bytes,
                                       uint64_t removed_bytes) {
  // The two update objects differ in the key type of their cache but carry the same deltas.
  ZIBQuotaStatsUpdate<zib_bucket> bucket_update(obj_delta, added_bytes, removed_bytes);
  bucket_cache.map_find_and_update(owner, bucket, &bucket_update);
  ZIBQuotaStatsUpdate<zib_owner> owner_update(obj_delta, added_bytes, removed_bytes);
  owner_cache.map_find_and_update(owner, bucket, &owner_update);
  // Runs whether or not either cache held an entry, since the sync thread works from this record
  // of written buckets and not from the cached usage.
  owner_cache.data_modified(owner, bucket);
}

ZIBQuotaHandler* ZIBQuotaHandler::generate_handler(const DoutPrefixProvider* dpp,
                                                   zib::sal::Driver* driver, bool quota_threads) {
  return new ZIBQuotaHandlerImpl(dpp, driver, quota_threads);
}

void ZIBQuotaHandler::free_handler(ZIBQuotaHandler* handler) { delete handler; }
