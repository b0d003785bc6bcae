// The quota handler: what the gateway asks before a write (may this owner write so many objects
// and bytes into this bucket?) and tells after it. Limits are compared with the usage held in
// the statistics caches (zib/quota/stats_cache.h) by a quota applier, chosen by the quota's
// check_on_raw flag. The handler and the appliers may be shared between request threads.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/optional_yield.h"
#include "zib/ids/bucket.h"
#include "zib/ids/owner.h"
#include "zib/quota/stats_cache.h"
#include "zib/records/quota.h"

class DoutPrefixProvider;

namespace zib::sal {
class Driver;
}

// The quotas that govern one write.
struct ZIBQuota {
  ZIBQuotaInfo user_quota;    // the owner's, whether a user or an account
  ZIBQuotaInfo bucket_quota;  // the bucket's
};

// Decides whether a write exceeds a quota's limits. A negative limit never refuses; a usage
// after the write equal to the limit is allowed. The usage after the write saturates at the
// largest value, so a write too large to add up exceeds every limit. With a log-prefix provider, an
// exceeded limit is logged at level 10 under `entity` (e.g. "bucket", "user"). Stateless and
// shared.
class ZIBQuotaInfoApplier {
 public:
  virtual ~ZIBQuotaInfoApplier() = default;

  virtual bool is_size_exceeded(const DoutPrefixProvider* dpp, std::string_view entity,
                                const ZIBQuotaInfo& qinfo, const ZIBStorageStats& stats,
                                uint64_t size) const = 0;
  virtual bool is_num_objs_exceeded(const DoutPrefixProvider* dpp, std::string_view entity,
                                    const ZIBQuotaInfo& qinfo, const ZIBStorageStats& stats,
                                    uint64_t num_objs) const = 0;

  // The raw applier when qinfo.check_on_raw, else the default one; both live until the
  // process ends.
  static const ZIBQuotaInfoApplier& get_instance(const ZIBQuotaInfo& qinfo);
};

// Limits sizes rounded up to 4096-byte units (stats.size_rounded plus the rounded write).
class ZIBQuotaInfoDefApplier : public ZIBQuotaInfoApplier {
 public:
  bool is_size_exceeded(const DoutPrefixProvider* dpp, std::string_view entity,
                        const ZIBQuotaInfo& qinfo, const ZIBStorageStats& stats,
                        uint64_t size) const override;
  bool is_num_objs_exceeded(const DoutPrefixProvider* dpp, std::string_view entity,
                            const ZIBQuotaInfo& qinfo, const ZIBStorageStats& stats,
                            uint64_t num_objs) const override;
};

// Limits raw sizes (stats.size plus the write).
class ZIBQuotaInfoRawApplier : public ZIBQuotaInfoApplier {
 public:
  bool is_size_exceeded(const DoutPrefixProvider* dpp, std::string_view entity,
                        const ZIBQuotaInfo& qinfo, const ZIBStorageStats& stats,
                        uint64_t size) const override;
  bool is_num_objs_exceeded(const DoutPrefixProvider* dpp, std::string_view entity,
                            const ZIBQuotaInfo& qinfo, const ZIBStorageStats& stats,
                            uint64_t num_objs) const override;
};

// One quota against one usage: 0 when the quota is disabled or the write fits, else
// -ERR_QUOTA_EXCEEDED. The object limit is tested before the size limit. `dpp` may be null.
int check_entity_quota(const DoutPrefixProvider* dpp, std::string_view entity,
                       const ZIBQuotaInfo& quota, const ZIBStorageStats& stats, uint64_t num_objs,
                       uint64_t size);

class ZIBQuotaHandler {
 public:
  virtual ~ZIBQuotaHandler() = default;

  // 0 when `num_objs` objects of `size` bytes may be written into `bucket` of `owner`,
  // -ERR_QUOTA_EXCEEDED when the bucket's or the owner's quota would be exceeded (the bucket's
  // is tested first), or the error of a failed statistics read. Reads nothing when both quotas
  // are disabled.
  virtual int check_quota(const DoutPrefixProvider* dpp, const zib_owner& owner,
                          const zib_bucket& bucket, const ZIBQuota& quota, uint64_t num_objs,
                          uint64_t size, optional_yield y) = 0;
  // Applies a finished write to the cached usage of the bucket and the owner (entries not
  // cached stay absent) and records the bucket as written for the next statistics sync.
  virtual void update_stats(const zib_owner& owner, const zib_bucket& bucket, int32_t obj_delta,
                            uint64_t added_bytes, uint64_t removed_bytes) = 0;

  // A new handler over `driver` (which must outlive it), owned by the caller and released
  // with free_handler. With `quota_threads` the owner cache runs its statistics sync threads.
  static ZIBQuotaHandler* generate_handler(const DoutPrefixProvider* dpp, zib::sal::Driver* driver,
                                           bool quota_threads);
  // Deletes `handler`; null is ignored. Stops the sync threads and waits for outstanding
  // statistics reads.
  static void free_handler(ZIBQuotaHandler* handler);
};

class ZIBQuotaHandlerImpl : public ZIBQuotaHandler {
 public:
  ZIBQuotaHandlerImpl(const DoutPrefixProvider* dpp, zib::sal::Driver* driver, bool quota_threads);

  int check_quota(const DoutPrefixProvider* dpp, const zib_owner& owner, const zib_bucket& bucket,
                  const ZIBQuota& quota, uint64_t num_objs, uint64_t size,
                  optional_yield y) override;
  void update_stats(const zib_owner& owner, const zib_bucket& bucket, int32_t obj_delta,
                    uint64_t added_bytes, uint64_t removed_bytes) override;

 private:
  zib::sal::Driver* const driver;
  // Destroyed in reverse order: the owner cache (and its threads) first.
  ZIBBucketStatsCache bucket_cache;
  ZIBOwnerStatsCache owner_cache;
};
