/*
 * Brings owners' stored statistics in line with their buckets, mostly from background threads that
 * the cache owns. data_modified records written buckets; one thread takes that record and pushes
 * each bucket's statistics, while two others walk the user and account keys and rebuild the totals
 * of owners that are due. The destructor sets `stopping`, which ends the thread loops and cuts
 * their pauses short, and joins the threads before the cache goes away.
 */
#include "zib/quota/owner_sync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>

#include "common/context.h"
#include "log/dout.h"
#include "log/dout_prefix.h"
#include "log/escape.h"
#include "sal/driver.h"
#include "zib/quota/bucket_stats.h"
#include "zib/quota/stats_cache.h"

#define dout_subsys vorn_subsys_zib

// ---- pauses and threads

uint64_t zib_owner_sync_pause(int64_t interval) {
  // An option of zero or less becomes 1, so the sync loop cannot spin without a pause.
  return interval < 1 ? 1 : static_cast<uint64_t>(interval);
}

// Scales the pause and keeps it between 1 and the largest uint64_t: an interval of 180 with a
// factor of 0.5 gives 90, with 0.001 it gives 1.
uint64_t zib_bucket_sync_pause(uint64_t interval, double factor) {
  const double secs = static_cast<double>(interval) * factor;
  // Written as a negation so that a NaN, for which every comparison is false, also gives 1.
  if (!(secs >= 1.0)) return 1;
  // As a double this literal is 2^64, and converting a value that large to uint64_t would be
  // undefined.
  if (secs >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(secs);
}

void ZIBOwnerStatsCache::pause(std::mutex& lock, std::condition_variable& signal,
                               const std::atomic<bool>& stopping, uint64_t secs) {
  // Cap the wait so that the deadline cannot overflow the clock; a stop wakes it anyway.
  constexpr uint64_t kMaxSecs = uint64_t(100) * 365 * 86400;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(std::min(secs, kMaxSecs));
  std::unique_lock l(lock);
  // The predicate is tested before waiting and after each wakeup, so a stop that was set earlier
  // returns at once and a spurious wakeup does not shorten the pause.
  signal.wait_until(l, deadline, [&] { return stopping.load(); });
}

class ZIBOwnerStatsCache::BucketsSyncThread : public Thread {
 public:
  BucketsSyncThread(VornContext* context, ZIBOwnerStatsCache* cache)
      : context(context), cache(cache) {}

  std::mutex lock;
  std::condition_variable signal;

 protected:
  void* entry() override {
    ldout(context, 20) << "BucketsSyncThread: start" << dendl;
    double factor = 1;
    const int64_t debug_interval = context->_conf.get_val<int64_t>("zib_reshard_debug_interval");
    if (debug_interval > 0) {
      // A debug interval of 43200 gives a factor of 0.5, which halves the pause between rounds.
      factor = static_cast<double>(debug_interval) / 86400;
      ldout(context, 0) << "DEBUG: since the zib_reshard_debug_interval is set at "
                        << debug_interval
                        << " the zib_user_quota_bucket_sync_interval will be multiplied by a "
                           "factor of "
                        << factor << dendl;
    }
    DoutPrefix dp(context, dout_subsys, "zib bucket sync thread: ");
    do {
      std::map<zib_bucket, zib_owner> buckets;
      {
        std::unique_lock l(cache->dirty_lock);
        // The swap empties the shared map in one step, so writers are not blocked while the
        // buckets sync. A bucket written again meanwhile is recorded anew for the next round.
        buckets.swap(cache->dirty_buckets);
      }
      for (const auto& [bucket, owner] : buckets) {
        ldout(context, 20) << "BucketsSyncThread: sync owner=" << zib::log_escaped(owner)
                           << " bucket=" << zib::log_escaped(bucket) << dendl;
        const int r = cache->sync_bucket(owner, bucket, null_yield, &dp);
        if (r < 0) ldout(context, 0) << "WARNING: sync_bucket() returned r=" << r << dendl;
      }
      if (cache->going_down()) break;
      const uint64_t interval =
          context->_conf.get_val<uint64_t>("zib_user_quota_bucket_sync_interval");
      pause(lock, signal, cache->stopping, zib_bucket_sync_pause(interval, factor));
    } while (!cache->going_down());
    ldout(context, 20) << "BucketsSyncThread: done" << dendl;
    return nullptr;
  }

 private:
  VornContext* const context;
  ZIBOwnerStatsCache* const cache;
};

class ZIBOwnerStatsCache::OwnerSyncThread : public Thread {
 public:
  OwnerSyncThread(VornContext* context, ZIBOwnerStatsCache* cache, std::string section)
      : context(context), cache(cache), section(std::move(section)) {}

  std::mutex lock;
  std::condition_variable signal;

 protected:
  void* entry() override {
    ldout(context, 20) << "OwnerSyncThread: start" << dendl;
    DoutPrefix dp(context, dout_subsys, "zib user sync thread: ");
    do {
      const int r = cache->sync_all_owners(&dp, section);
      if (r < 0) ldout(context, 5) << "ERROR: sync_all_owners() returned ret=" << r << dendl;
      if (cache->going_down()) break;
      pause(lock, signal, cache->stopping,
            zib_owner_sync_pause(context->_conf.get_val<int64_t>("zib_owner_quota_sync_interval")));
    } while (!cache->going_down());
    ldout(context, 20) << "OwnerSyncThread: done" << dendl;
    return nullptr;
  }

 private:
  VornContext* const context;
  ZIBOwnerStatsCache* const cache;
  const std::string section;
};

ZIBOwnerStatsCache::ZIBOwnerStatsCache(const DoutPrefixProvider* dpp, zib::sal::Driver* driver,
                                       bool quota_threads)
    : ZIBQuotaCache(driver), log_prefix(dpp) {
  if (!quota_threads) return;
  // The base class and the members are initialised before this body runs, so a thread can use the
  // cache as soon as create() starts it.
  buckets_thread = std::make_unique<BucketsSyncThread>(driver->ctx(), this);
  buckets_thread->create("zib_buck_st_syn");
  users_thread = std::make_unique<OwnerSyncThread>(driver->ctx(), this, "user");
  users_thread->create("zib_user_st_syn");
  accounts_thread = std::make_unique<OwnerSyncThread>(driver->ctx(), this, "account");
  accounts_thread->create("zib_acct_st_syn");
}

template <class Th>
void ZIBOwnerStatsCache::stop_thread(std::unique_ptr<Th>& th) {
  if (!th) return;
  {
    // `stopping` is set without this lock. Taking it here keeps the notification from falling
    // between a thread's predicate test and its wait, where it would be lost and join() would last
    // for the whole pause.
    std::lock_guard l(th->lock);
    th->signal.notify_all();
  }
  th->join();
  th.reset();
}

ZIBOwnerStatsCache::~ZIBOwnerStatsCache() {
  // Must precede the notifications: a woken thread tests this flag again and would otherwise go
  // back to waiting. Setting it once lets all three threads wind down together.
  stopping = true;
  stop_thread(buckets_thread);
  stop_thread(users_thread);
  stop_thread(accounts_thread);
  {
    std::unique_lock l(dirty_lock);
    dirty_buckets.clear();
  }
  wait_for_refreshes();
}

// ---- written buckets and syncs

void ZIBOwnerStatsCache::data_modified(const zib_owner& owner, const zib_bucket& bucket) {
  {
    // A repeated write needs only the shared lock. Between the two locks another writer may add
    // the bucket or the sync thread may take the map; the assignment below works in either case.
    std::shared_lock l(dirty_lock);
    if (dirty_buckets.count(bucket)) return;
  }
  std::unique_lock l(dirty_lock);
  dirty_buckets[bucket] = owner;
}

std::map<zib_bucket, zib_owner> ZIBOwnerStatsCache::get_dirty_buckets() const {
  std::shared_lock l(dirty_lock);
  return dirty_buckets;
}

int ZIBOwnerStatsCache::sync_bucket(const zib_owner& /*owner*/, const zib_bucket& bucket,
                                    optional_yield y, const DoutPrefixProvider* dpp) {
  std::unique_ptr<zib::sal::Bucket> b;
  int r = zib_load_bucket_or_log(dpp, driver, bucket, y, &b);
  if (r < 0) return r;

  ZIBBucketEnt ent;
  // Comes before the shard check, which reads the count from `ent`.
  r = b->sync_owner_stats(dpp, y, &ent);
  if (r < 0) {
    ldpp_dout(dpp, 0) << "ERROR: sync_owner_stats() for bucket=" << zib::log_escaped(*b)
                      << " returned " << r << dendl;
    return r;
  }
  return b->check_bucket_shards(dpp, ent.count, y);
}

int ZIBOwnerStatsCache::sync_owner(const DoutPrefixProvider* dpp, const zib_owner& owner,
                                   optional_yield y) {
  ZIBStorageStats stats;
  vorn::real_time last_synced{};
  vorn::real_time last_updated{};
  int ret = driver->load_stats(dpp, y, owner, stats, last_synced, last_updated);
  if (ret < 0) {
    ldpp_dout(dpp, 5) << "ERROR: can't read owner stats: ret=" << ret << dendl;
    return ret;
  }

  const auto& conf = driver->ctx()->_conf;
  if (!conf.get_val<bool>("zib_owner_quota_sync_idle_owners") && last_updated < last_synced) {
    ldpp_dout(dpp, 20) << "owner is idle, not doing a full sync (owner=" << zib::log_escaped(owner)
                       << ")" << dendl;
    return 0;
  }

  // A negative wait counts as none: it would make an owner whose last sync lies ahead of the
  // clock look due. In 128 bits a long wait cannot wrap around.
  const int64_t wait =
      std::max<int64_t>(0, conf.get_val<int64_t>("zib_owner_quota_sync_wait_time"));
  const __int128 wait_ns = static_cast<__int128>(static_cast<double>(wait) * 1e9);
  const __int128 now_ns = vorn::real_clock::now().time_since_epoch().count();
  // With a wait of 3600 seconds and a last sync at 12:00, a call at 12:59 returns here and one at
  // 13:00 goes on.
  if (now_ns < static_cast<__int128>(last_synced.time_since_epoch().count()) + wait_ns) return 0;

  std::string tenant;
  // A user id carries its tenant, while an account's has to be loaded. The else branch takes
  // whatever is not a user for an account id; std::get throws on any other alternative.
  if (const auto* user = std::get_if<zib_user>(&owner)) {
    tenant = user->tenant;
  } else {
    ZIBAccountInfo info;
    zib::sal::Attrs attrs;
    ZIBObjVersionTracker objv;
    ret = driver->load_account_by_id(dpp, y, std::get<zib_account_id>(owner), info, attrs, objv);
    if (ret < 0) return ret;
    tenant = info.tenant;
  }

  ret = zib_sync_all_stats(dpp, y, driver, owner, tenant);
  if (ret < 0) {
    ldpp_dout(dpp, 0) << "ERROR: failed user stats sync, ret=" << ret << dendl;
    return ret;
  }
  return 0;
}

int ZIBOwnerStatsCache::sync_all_owners(const DoutPrefixProvider* dpp, const std::string& section) {
  void* handle = nullptr;
  // Once this succeeds, `handle` must be released with meta_list_keys_complete on each way out,
  // including the error return in the loop.
  int ret = driver->meta_list_keys_init(dpp, section, std::string(), &handle);
  if (ret < 0) {
    ldpp_dout(dpp, 10) << "ERROR: can't get key: ret=" << ret << dendl;
    return ret;
  }

  bool truncated = false;
  do {
    std::list<std::string> keys;
    ret = driver->meta_list_keys_next(dpp, handle, 1000, keys, &truncated);
    if (ret < 0) {
      ldpp_dout(dpp, 0) << "ERROR: lists_keys_next(): ret=" << ret << dendl;
      driver->meta_list_keys_complete(handle);
      return ret;
    }
    for (const auto& key : keys) {
      if (going_down()) break;
      const zib_owner owner = parse_owner(key);
      ldpp_dout(dpp, 20) << "ZIBOwnerStatsCache: sync owner=" << zib::log_escaped(owner) << dendl;
      // A failed owner is logged and kept out of `ret`, so the pass goes on and its result speaks
      // only for the key listing.
      const int r = sync_owner(dpp, owner, null_yield);
      if (r < 0) {
        ldpp_dout(dpp, 5) << "ERROR: sync_owner() failed, owner=" << zib::log_escaped(owner)
                          << " ret=" << r << dendl;
      }
    }
  } while (truncated);

  driver->meta_list_keys_complete(handle);
  return ret;
}
