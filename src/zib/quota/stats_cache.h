// The statistics caches behind the quota handler: recent usage of buckets (ZIBBucketStatsCache)
// and of owners (ZIBOwnerStatsCache), served from memory and renewed in the background through
// the store driver. The owner cache also records written buckets and runs the owner statistics
// sync threads (zib/quota/owner_sync.h). Used by the quota handler (zib/quota/handler.h).
// Every public operation may be called from several threads at once.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "common/optional_yield.h"
#include "common/refcounted.h"
#include "common/thread.h"
#include "common/utime.h"
#include "zib/ids/bucket.h"
#include "zib/ids/owner.h"
#include "zib/quota/lru_map.h"
#include "zib/records/quota.h"

class DoutPrefixProvider;
class VornContext;

namespace zib::sal {
class Driver;
}

// `t` moved by `secs` seconds; the seconds are kept within [0, 4294967295] and the
// nanoseconds are left as they are.
utime_t zib_quota_time_add(utime_t t, int64_t secs);

// One cached entry. A time whose seconds are 0 is unset: an unset refresh_at means that a
// refresh is in flight or that the last one failed.
struct ZIBQuotaCacheStats {
  ZIBStorageStats stats;
  utime_t expires_at;  // from then on the entry is no longer served
  utime_t refresh_at;  // from then on the first lookup that hits it starts a refresh
};

using ZIBQuotaCacheWaiterRef = boost::intrusive_ptr<vorn::common::RefCountedWaitObject>;

// A write's change to cached statistics, computed exactly: results below zero become zero and
// results beyond the largest value become the largest value. The times are kept.
template <class T>
class ZIBQuotaStatsUpdate : public lru_map<T, ZIBQuotaCacheStats>::UpdateContext {
 public:
  ZIBQuotaStatsUpdate(int32_t object_delta, uint64_t bytes_added, uint64_t bytes_removed)
      : object_delta(object_delta), bytes_added(bytes_added), bytes_removed(bytes_removed) {}
  bool update(ZIBQuotaCacheStats* entry) override;

 private:
  int32_t object_delta;
  uint64_t bytes_added;
  uint64_t bytes_removed;
};

// A bounded, recency-ordered cache of statistics keyed by T (zib_bucket or zib_owner). Every
// operation takes both the owner and the bucket; a cache keys on its own and passes the other
// through to the store. The concrete caches wait, on destruction, until every refresh they
// started has answered; the driver must outlive the cache.
template <class T>
class ZIBQuotaCache {
 public:
  using map_t = lru_map<T, ZIBQuotaCacheStats>;

  // Claims an entry's refresh: clears a set refresh_at and answers true; false when unset.
  class StatsAsyncTestSet : public map_t::UpdateContext {
   public:
    bool update(ZIBQuotaCacheStats* entry) override;
  };

  // The capacity is the setting "zib_quota_cache_size", read now.
  explicit ZIBQuotaCache(zib::sal::Driver* driver);
  ZIBQuotaCache(const ZIBQuotaCache&) = delete;
  ZIBQuotaCache& operator=(const ZIBQuotaCache&) = delete;
  virtual ~ZIBQuotaCache();

  // The key's statistics: from memory while the entry lives (starting a background refresh
  // once half its lifetime has passed), otherwise from the store, and then cached. A store
  // answer of -ENOENT caches and returns what the fetch left in `stats`, with 0. Returns 0 or
  // the store's negative error.
  int get_stats(const zib_owner& owner, const zib_bucket& bucket, ZIBStorageStats& stats,
                optional_yield y, const DoutPrefixProvider* dpp);
  // Stores `stats` in `qs`, stamps it with the lifetime "zib_quota_stats_ttl" (refresh at half
  // of it) and puts it in the map as the most recently used.
  void set_stats(const zib_owner& owner, const zib_bucket& bucket, ZIBQuotaCacheStats& qs,
                 const ZIBStorageStats& stats);
  // Stores the answer of a finished background refresh as a fresh entry.
  void async_refresh_response(const zib_owner& owner, const zib_bucket& bucket,
                              const ZIBStorageStats& stats);

  virtual int fetch_stats_from_storage(const zib_owner& owner, const zib_bucket& bucket,
                                       ZIBStorageStats& stats, optional_yield y,
                                       const DoutPrefixProvider* dpp) = 0;
  // Each takes the map's lock for one lookup or insertion; a found key becomes the most
  // recently used.
  virtual bool map_find(const zib_owner& owner, const zib_bucket& bucket,
                        ZIBQuotaCacheStats& qs) = 0;
  virtual bool map_find_and_update(const zib_owner& owner, const zib_bucket& bucket,
                                   typename map_t::UpdateContext* ctx) = 0;
  virtual void map_add(const zib_owner& owner, const zib_bucket& bucket,
                       ZIBQuotaCacheStats& qs) = 0;
  // Records a write; only the owner cache keeps track of them.
  virtual void data_modified(const zib_owner& /*owner*/, const zib_bucket& /*bucket*/) {}

  // Replaces the wall clock, for tests that need exact instants. Set before any use.
  void set_clock(utime_t (*now)()) { clock = now; }

 protected:
  // Starts a background refresh of the key; `waiter` goes to its handler.
  virtual int init_refresh(const zib_owner& owner, const zib_bucket& bucket,
                           ZIBQuotaCacheWaiterRef waiter) = 0;
  // Drops the cache's own reference and waits until every refresh handler is released.
  // Concrete caches call it first in their destructor, while their map operations still
  // exist; later calls do nothing.
  void wait_for_refreshes();

  zib::sal::Driver* const driver;
  map_t cache_map;
  ZIBQuotaCacheWaiterRef refresh_waiter;
  utime_t (*clock)() = &utime_t::now;
};

// Usage of buckets, read from the bucket index.
class ZIBBucketStatsCache : public ZIBQuotaCache<zib_bucket> {
 public:
  explicit ZIBBucketStatsCache(zib::sal::Driver* driver) : ZIBQuotaCache(driver) {}
  ~ZIBBucketStatsCache() override;

  int fetch_stats_from_storage(const zib_owner& owner, const zib_bucket& bucket,
                               ZIBStorageStats& stats, optional_yield y,
                               const DoutPrefixProvider* dpp) override;
  bool map_find(const zib_owner& owner, const zib_bucket& bucket, ZIBQuotaCacheStats& qs) override;
  bool map_find_and_update(const zib_owner& owner, const zib_bucket& bucket,
                           map_t::UpdateContext* ctx) override;
  void map_add(const zib_owner& owner, const zib_bucket& bucket, ZIBQuotaCacheStats& qs) override;

 protected:
  int init_refresh(const zib_owner& owner, const zib_bucket& bucket,
                   ZIBQuotaCacheWaiterRef waiter) override;
};

// Usage of owners (users and accounts), read from the owner's stored totals. Besides the cache
// it keeps the buckets written since the last sync pass and, when built with threads, runs
// "zib_buck_st_syn" (pushes written buckets' statistics to their owners), "zib_user_st_syn"
// and "zib_acct_st_syn" (re-sync the totals of every user and account). Destruction stops and
// joins the threads; a thread in the middle of a pass finishes the bucket it is on first. Its
// sync members, thread classes, constructor and destructor are defined in zib/quota/owner_sync.cc.
class ZIBOwnerStatsCache : public ZIBQuotaCache<zib_owner> {
 public:
  // `dpp` may be null and must outlive the cache.
  ZIBOwnerStatsCache(const DoutPrefixProvider* dpp, zib::sal::Driver* driver, bool quota_threads);
  ~ZIBOwnerStatsCache() override;

  int fetch_stats_from_storage(const zib_owner& owner, const zib_bucket& bucket,
                               ZIBStorageStats& stats, optional_yield y,
                               const DoutPrefixProvider* dpp) override;
  bool map_find(const zib_owner& owner, const zib_bucket& bucket, ZIBQuotaCacheStats& qs) override;
  bool map_find_and_update(const zib_owner& owner, const zib_bucket& bucket,
                           map_t::UpdateContext* ctx) override;
  void map_add(const zib_owner& owner, const zib_bucket& bucket, ZIBQuotaCacheStats& qs) override;

  // Records `bucket` as written; the owner recorded by its first write since the last pass
  // stays.
  void data_modified(const zib_owner& owner, const zib_bucket& bucket) override;

  // Pushes the bucket's statistics into its owner's totals and checks its index shards.
  int sync_bucket(const zib_owner& owner, const zib_bucket& bucket, optional_yield y,
                  const DoutPrefixProvider* dpp);
  // Rebuilds the owner's totals from all its buckets, unless it is idle (and
  // "zib_owner_quota_sync_idle_owners" is off) or was synced less than
  // "zib_owner_quota_sync_wait_time" ago (a negative wait counts as 0).
  int sync_owner(const DoutPrefixProvider* dpp, const zib_owner& owner, optional_yield y);
  // sync_owner for every key of the metadata section ("user" or "account"); once the cache is
  // going down the remaining keys are skipped. Returns the last page request's result.
  int sync_all_owners(const DoutPrefixProvider* dpp, const std::string& section);

  // True once destruction has begun.
  bool going_down() const { return stopping.load(); }
  // A copy of the buckets written since the last pass, with their owners.
  std::map<zib_bucket, zib_owner> get_dirty_buckets() const;

 protected:
  int init_refresh(const zib_owner& owner, const zib_bucket& bucket,
                   ZIBQuotaCacheWaiterRef waiter) override;

 private:
  class BucketsSyncThread;
  class OwnerSyncThread;

  // Holding the thread's own lock: sleep up to `secs` seconds or until stopping is set.
  static void pause(std::mutex& lock, std::condition_variable& signal,
                    const std::atomic<bool>& stopping, uint64_t secs);
  template <class Th>
  void stop_thread(std::unique_ptr<Th>& th);

  const DoutPrefixProvider* const log_prefix;
  std::atomic<bool> stopping{false};
  mutable std::shared_mutex dirty_lock;
  std::map<zib_bucket, zib_owner> dirty_buckets;
  std::unique_ptr<BucketsSyncThread> buckets_thread;
  std::unique_ptr<OwnerSyncThread> users_thread;
  std::unique_ptr<OwnerSyncThread> accounts_thread;
};
