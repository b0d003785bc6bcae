/*
 * Answers how much storage a bucket or an owner uses from an in-memory map, so that a fresh entry
 * needs no store read. A missing or expired entry is read while the caller waits; one past half
 * its lifetime is still served while a background refresh replaces it. The template holds this
 * logic, and the two caches supply the key, the store read and the refresh. The owner cache can
 * also run three threads that bring stored usage up to date: one for buckets marked by
 * data_modified, one for users and one for accounts. Teardown stops the threads, then waits for
 * outstanding refreshes.
 */
#include "zib/zib_quota_cache.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <list>
#include <ostream>
#include <utility>

#include "common/context.h"
#include "log/dout.h"
#include "log/dout_prefix.h"
#include "sal/driver.h"
#include "zib/zib_bucket_stats.h"

#define dout_subsys vorn_subsys_zib

namespace {

// Loads `bucket`; a store that reports success without a handle counts as -ENOENT. Failures
// are logged.
int load_bucket_or_log(zib::sal::Driver* driver, const DoutPrefixProvider* dpp,
                       const zib_bucket& bucket, optional_yield y,
                       std::unique_ptr<zib::sal::Bucket>* b) {
  int r = driver->load_bucket(dpp, bucket, b, y);
  if (r >= 0 && !*b) r = -ENOENT;
  if (r < 0) {
    ldpp_dout(dpp, 0) << "could not get bucket info for bucket=" << bucket << " r=" << r << dendl;
  }
  return r;
}

// An exactly computed usage figure kept within [0, the largest value].
uint64_t clamp_usage(__int128 r) {
  if (r < 0) return 0;
  if (r > std::numeric_limits<uint64_t>::max()) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

// Writes a bucket handle as its print() does; kept here so that this library does not need the
// driver library's stream operators.
struct Printed {
  const zib::sal::Bucket& bucket;
};
std::ostream& operator<<(std::ostream& out, const Printed& p) {
  p.bucket.print(out);
  return out;
}

// Such a bucket has no index to take figures from, so the fetch reports zeros and the refresh asks
// the store for nothing.
bool is_indexless(const zib::sal::Bucket& b) {
  return b.get_info().layout.current_index.layout.type == zib::BucketIndexType::Indexless;
}

// Receives the answer of one background refresh. The store holds it until it has answered;
// releasing it releases the cache's wait object reference, which the cache waits for before
// it is torn down.
template <class T>
class AsyncRefreshHandler : public zib::sal::ReadStatsCB {
 public:
  AsyncRefreshHandler(ZIBQuotaCache<T>* cache, VornContext* cct, ZIBQuotaCacheWaiterRef waiter,
                      const zib_owner& owner, const zib_bucket& bucket)
      : cache(cache), cct(cct), waiter(std::move(waiter)), owner(owner), bucket(bucket) {}

  void handle_response(int r, const ZIBStorageStats& stats) override {
    // On failure the cached entry stays as it is. Its refresh time was cleared when this refresh
    // began, so no other refresh starts for it; the entry is served until it expires and is then
    // read afresh.
    if (r < 0) {
      ldout(cct, 20) << "async stats refresh response for bucket=" << bucket << dendl;
      return;
    }
    cache->async_refresh_response(owner, bucket, stats);
  }

 private:
  ZIBQuotaCache<T>* const cache;
  VornContext* const cct;
  ZIBQuotaCacheWaiterRef waiter;
  const zib_owner owner;
  const zib_bucket bucket;
};

using BucketAsyncRefreshHandler = AsyncRefreshHandler<zib_bucket>;
using OwnerAsyncRefreshHandler = AsyncRefreshHandler<zib_owner>;

}  // namespace

// Adds 4095 and clears the low 12 bits: 0 stays 0, 1 gives 4096, 4096 stays and 4097 gives 8192.
// Where the addition would wrap, the result is the largest value, which is not a multiple of 4096.
uint64_t zib_quota_round_up(uint64_t bytes) {
  constexpr uint64_t kUnit = 4096;
  if (bytes > std::numeric_limits<uint64_t>::max() - (kUnit - 1))
    return std::numeric_limits<uint64_t>::max();
  return (bytes + kUnit - 1) & ~(kUnit - 1);
}

// Moves t by whole seconds and keeps its nanoseconds. The result's seconds stay within 0 to
// 4294967295, so 10 s plus -30 gives 0. Comparing secs with the room left avoids overflowing the
// sum.
utime_t zib_quota_time_add(utime_t t, int64_t secs) {
  constexpr int64_t kMax = std::numeric_limits<uint32_t>::max();
  int64_t s = static_cast<int64_t>(t.sec());
  // Saturate instead of wrapping: a huge lifetime must not give an instant in the past.
  if (secs > kMax - s) {
    s = kMax;
  } else {
    s += secs;
    if (s < 0) s = 0;
  }
  return utime_t(static_cast<uint32_t>(s), t.nsec());
}

// Applies one change to a cached entry without a store read. The 128-bit sums cannot wrap before
// clamping: size 100 with 300 removed becomes 0. Added and removed bytes are rounded separately,
// so adding 1 byte raises size_rounded by 4096.
template <class T>
bool ZIBQuotaStatsUpdate<T>::update(ZIBQuotaCacheStats* entry) {
  ZIBStorageStats& s = entry->stats;
  s.size = clamp_usage(static_cast<__int128>(s.size) + bytes_added - bytes_removed);
  s.size_rounded = clamp_usage(static_cast<__int128>(s.size_rounded) +
                               zib_quota_round_up(bytes_added) - zib_quota_round_up(bytes_removed));
  s.num_objects = clamp_usage(static_cast<__int128>(s.num_objects) + object_delta);
  return true;
}

// Lets one caller claim the refresh of an entry. The first call clears refresh_at and returns
// true; later calls see 0 seconds and return false until set_stats stores a new time. It relies on
// running under the map lock, which map_find_and_update holds.
template <class T>
bool ZIBQuotaCache<T>::StatsAsyncTestSet::update(ZIBQuotaCacheStats* entry) {
  if (entry->refresh_at.sec() == 0) return false;
  entry->refresh_at = utime_t();
  return true;
}

// The size setting is narrowed to 32 bits and sign-extended before it becomes unsigned, so 10000
// stays 10000 and -1 becomes the largest uint64_t. The false argument makes refresh_waiter take
// over the reference the new wait object starts with instead of adding one.
template <class T>
ZIBQuotaCache<T>::ZIBQuotaCache(zib::sal::Driver* driver)
    : driver(driver),
      cache_map(static_cast<uint64_t>(static_cast<int64_t>(
          static_cast<int32_t>(driver->ctx()->_conf.get_val<int64_t>("zib_quota_cache_size"))))),
      refresh_waiter(new vorn::common::RefCountedWaitObject, false) {}

template <class T>
ZIBQuotaCache<T>::~ZIBQuotaCache() {
  wait_for_refreshes();
}

// Gives up the cache's own reference and waits until the refresh handlers have released theirs.
// Derived destructors call it themselves, because a late answer reaches map_add, a virtual method
// that needs the derived part still alive. Detaching leaves refresh_waiter null, so the base
// destructor's second call does nothing.
template <class T>
void ZIBQuotaCache<T>::wait_for_refreshes() {
  if (refresh_waiter) refresh_waiter.detach()->put_wait();
}

template <class T>
int ZIBQuotaCache<T>::get_stats(const zib_owner& owner, const zib_bucket& bucket,
                                ZIBStorageStats& stats, optional_yield y,
                                const DoutPrefixProvider* dpp) {
  const utime_t now = clock();
  ZIBQuotaCacheStats qs;
  if (map_find(owner, bucket, qs)) {
    // Zero seconds means that a refresh has been claimed already. The test here uses a copy taken
    // earlier, so several threads may pass it; map_find_and_update then decides under the lock
    // which one starts the refresh. A refresh that fails to start is only logged, since the entry
    // may still be served.
    if (qs.refresh_at.sec() != 0 && now >= qs.refresh_at) {
      StatsAsyncTestSet test_update;
      if (map_find_and_update(owner, bucket, &test_update)) {
        const int r = init_refresh(owner, bucket, refresh_waiter);
        if (r < 0) {
          ldpp_dout(dpp, 0) << "ERROR: quota async refresh returned ret=" << r << dendl;
        }
      }
    }
    // The clock is read again because starting a refresh may have taken time. The copy in qs is
    // returned even when a refresh was just started.
    if (clock() < qs.expires_at) {
      stats = qs.stats;
      return 0;
    }
  }

  const int r = fetch_stats_from_storage(owner, bucket, stats, y, dpp);
  // -ENOENT counts as an answer: stats is cached as it stands and 0 is returned, so repeated
  // lookups do not go to the store until the entry expires. Other errors are returned and nothing
  // is cached.
  if (r < 0 && r != -ENOENT) return r;
  set_stats(owner, bucket, qs, stats);
  return 0;
}

// Stamps the figures with their times and stores them. With a lifetime of 600 seconds, an entry
// made at second 1000 may be refreshed from 1300 and expires at 1600. The lifetime is read for
// each entry, and qs is overwritten for the caller too.
template <class T>
void ZIBQuotaCache<T>::set_stats(const zib_owner& owner, const zib_bucket& bucket,
                                 ZIBQuotaCacheStats& qs, const ZIBStorageStats& stats) {
  qs.stats = stats;
  const utime_t t = clock();
  const int64_t lifetime = driver->ctx()->_conf.get_val<int64_t>("zib_quota_stats_ttl");
  qs.expires_at = zib_quota_time_add(t, lifetime);
  qs.refresh_at = zib_quota_time_add(t, lifetime / 2);
  map_add(owner, bucket, qs);
}

// Runs when a background refresh succeeds. Storing through set_stats gives the entry a new refresh
// time, which allows the next refresh. An entry that has left the map meanwhile is added again.
template <class T>
void ZIBQuotaCache<T>::async_refresh_response(const zib_owner& owner, const zib_bucket& bucket,
                                              const ZIBStorageStats& stats) {
  ldout(driver->ctx(), 20) << "async stats refresh response for bucket=" << bucket << dendl;
  ZIBQuotaCacheStats qs;
  map_find(owner, bucket, qs);
  set_stats(owner, bucket, qs, stats);
}

// The template bodies live in this source file, so each key type in use has to be instantiated
// here.
template class ZIBQuotaStatsUpdate<zib_bucket>;
template class ZIBQuotaStatsUpdate<zib_owner>;
template class ZIBQuotaCache<zib_bucket>;
template class ZIBQuotaCache<zib_owner>;

// ---- bucket cache

ZIBBucketStatsCache::~ZIBBucketStatsCache() { wait_for_refreshes(); }

int ZIBBucketStatsCache::fetch_stats_from_storage(const zib_owner& /*owner*/,
                                                  const zib_bucket& bucket, ZIBStorageStats& stats,
                                                  optional_yield y, const DoutPrefixProvider* dpp) {
  std::unique_ptr<zib::sal::Bucket> b;
  int r = load_bucket_or_log(driver, dpp, bucket, y, &b);
  if (r < 0) return r;

  // Cleared before the early return and the sums below, so that figures left in the caller's
  // object cannot leak into the result.
  stats = ZIBStorageStats();
  if (is_indexless(*b)) return 0;

  std::string bucket_ver;
  std::string master_ver;
  std::map<zib::sal::ZIBObjCategory, ZIBStorageStats> bucket_stats;
  r = b->read_stats(dpp, y, b->get_info().layout.current_index, -1, &bucket_ver, &master_ver,
                    bucket_stats, nullptr, nullptr);
  if (r < 0) {
    ldpp_dout(dpp, 0) << "could not get bucket stats for bucket=" << bucket.name << dendl;
    return r;
  }
  // Quotas cover the bucket as a whole, so the object categories are added up: 10 objects in one
  // and 5 in another give 15.
  for (const auto& [category, s] : bucket_stats) {
    stats.size += s.size;
    stats.size_rounded += s.size_rounded;
    stats.num_objects += s.num_objects;
  }
  return 0;
}

// Loads the bucket on the calling thread, without a yield context, and leaves only the reading of
// the figures to the background. The answer arrives at async_refresh_response through the handler.
int ZIBBucketStatsCache::init_refresh(const zib_owner& owner, const zib_bucket& bucket,
                                      ZIBQuotaCacheWaiterRef waiter) {
  DoutPrefix dp(driver->ctx(), dout_subsys, "zib bucket async refresh handler: ");
  std::unique_ptr<zib::sal::Bucket> b;
  int r = load_bucket_or_log(driver, &dp, bucket, null_yield, &b);
  if (r < 0) return r;
  ldpp_dout(&dp, 20) << "initiating async quota refresh for bucket=" << bucket << dendl;
  if (is_indexless(*b)) return 0;

  // The handler takes over this call's waiter reference. If the store drops the handler after an
  // error, that reference goes with it and teardown is not held up.
  boost::intrusive_ptr<zib::sal::ReadStatsCB> handler(
      new BucketAsyncRefreshHandler(this, driver->ctx(), std::move(waiter), owner, bucket));
  r = b->read_stats_async(&dp, b->get_info().layout.current_index, -1, std::move(handler));
  if (r < 0) {
    ldpp_dout(&dp, 0) << "could not get bucket stats for bucket=" << bucket.name << dendl;
    return r;
  }
  return 0;
}

// The three map methods of this cache use the bucket alone as key and ignore the owner. Each takes
// the map's lock itself, so a caller must not already hold it.
bool ZIBBucketStatsCache::map_find(const zib_owner& /*owner*/, const zib_bucket& bucket,
                                   ZIBQuotaCacheStats& qs) {
  std::lock_guard l(cache_map.lock);
  return cache_map._find(bucket, &qs, nullptr);
}

bool ZIBBucketStatsCache::map_find_and_update(const zib_owner& /*owner*/, const zib_bucket& bucket,
                                              map_t::UpdateContext* ctx) {
  std::lock_guard l(cache_map.lock);
  return cache_map._find(bucket, nullptr, ctx);
}

void ZIBBucketStatsCache::map_add(const zib_owner& /*owner*/, const zib_bucket& bucket,
                                  ZIBQuotaCacheStats& qs) {
  std::lock_guard l(cache_map.lock);
  cache_map._add(bucket, qs);
}

// ---- owner cache and its sync threads

uint64_t zib_owner_sync_pause(int64_t interval) {
  // At least one second, because a pause of 0 or less would make the sync loop spin.
  return interval < 1 ? 1 : static_cast<uint64_t>(interval);
}

// Scales the interval and drops the fraction: 180 with a factor of 0.5 gives 90, while 180 with
// 60/86400 gives 0.125 and is raised to 1.
uint64_t zib_bucket_sync_pause(uint64_t interval, double factor) {
  const double secs = static_cast<double>(interval) * factor;
  // Written as a negated comparison so that a NaN product also ends up here.
  if (!(secs >= 1.0)) return 1;
  // The constant rounds to 2^64 as a double, and converting a value that large to uint64_t would
  // be undefined.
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
  // The predicate sees a stop that was set before the wait began and sends spurious wakeups back
  // to waiting.
  signal.wait_until(l, deadline, [&] { return stopping.load(); });
}

// Syncs the buckets marked since its last pass, then pauses. The first pass runs at once. A stop
// is noticed between passes, not within one, so joining the thread can take as long as the current
// batch.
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
      // Treats the debug interval as the length of a day: 8640 gives 0.1, so a 180-second pause
      // becomes 18.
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
        // Takes the whole set and leaves an empty one, so the lock is not held during store calls.
        // A bucket modified during this pass is marked again and falls to the next one.
        buckets.swap(cache->dirty_buckets);
      }
      for (const auto& [bucket, owner] : buckets) {
        ldout(context, 20) << "BucketsSyncThread: sync owner=" << owner << " bucket=" << bucket
                           << dendl;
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

// Walks all owners of one metadata section, "user" or "account", then pauses. The interval is read
// again before each pause, so a changed setting applies from the next one.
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

// Without quota_threads the thread pointers stay null and the cache only answers lookups. The
// threads use this object through a raw pointer, so the destructor has to join them before any
// member goes away.
ZIBOwnerStatsCache::ZIBOwnerStatsCache(const DoutPrefixProvider* dpp, zib::sal::Driver* driver,
                                       bool quota_threads)
    : ZIBQuotaCache(driver), log_prefix(dpp) {
  if (!quota_threads) return;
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
    // Taking the thread's lock closes the gap between its check of `stopping` and its wait.
    // Without it the notification could fall into that gap and the thread would sleep out its full
    // interval. `stopping` must be set before this call.
    std::lock_guard l(th->lock);
    th->signal.notify_all();
  }
  th->join();
  th.reset();
}

// The order matters: the flag comes first so that the joins can finish, the joins come before the
// dirty set is cleared because the bucket thread uses it, and the refresh wait comes while this
// class's map methods still exist.
ZIBOwnerStatsCache::~ZIBOwnerStatsCache() {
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

int ZIBOwnerStatsCache::fetch_stats_from_storage(const zib_owner& owner,
                                                 const zib_bucket& /*bucket*/,
                                                 ZIBStorageStats& stats, optional_yield y,
                                                 const DoutPrefixProvider* dpp) {
  vorn::real_time last_synced;
  vorn::real_time last_updated;
  const int r = driver->load_stats(dpp, y, owner, stats, last_synced, last_updated);
  if (r < 0) {
    ldpp_dout(dpp, 0) << "could not read stats for owner " << owner << dendl;
    return r;
  }
  return 0;
}

// Unlike the bucket refresh, this needs no load first. It logs through log_prefix, the provider
// given at construction, which must therefore outlive the cache.
int ZIBOwnerStatsCache::init_refresh(const zib_owner& owner, const zib_bucket& bucket,
                                     ZIBQuotaCacheWaiterRef waiter) {
  boost::intrusive_ptr<zib::sal::ReadStatsCB> handler(
      new OwnerAsyncRefreshHandler(this, driver->ctx(), std::move(waiter), owner, bucket));
  ldpp_dout(log_prefix, 20) << "initiating async quota refresh for owner=" << owner << dendl;
  const int r = driver->load_stats_async(log_prefix, owner, std::move(handler));
  if (r < 0) {
    ldpp_dout(log_prefix, 0) << "could not read stats for owner=" << owner << dendl;
    return r;
  }
  return 0;
}

// Here the owner alone is the key, so lookups for different buckets of one owner share an entry.
bool ZIBOwnerStatsCache::map_find(const zib_owner& owner, const zib_bucket& /*bucket*/,
                                  ZIBQuotaCacheStats& qs) {
  std::lock_guard l(cache_map.lock);
  return cache_map._find(owner, &qs, nullptr);
}

bool ZIBOwnerStatsCache::map_find_and_update(const zib_owner& owner, const zib_bucket& /*bucket*/,
                                             map_t::UpdateContext* ctx) {
  std::lock_guard l(cache_map.lock);
  return cache_map._find(owner, nullptr, ctx);
}

void ZIBOwnerStatsCache::map_add(const zib_owner& owner, const zib_bucket& /*bucket*/,
                                 ZIBQuotaCacheStats& qs) {
  std::lock_guard l(cache_map.lock);
  cache_map._add(owner, qs);
}

// Marks a bucket for the next pass of the bucket sync thread. A bucket that is already marked
// needs only the shared lock, so frequent writers to it do not block one another.
void ZIBOwnerStatsCache::data_modified(const zib_owner& owner, const zib_bucket& bucket) {
  {
    std::shared_lock l(dirty_lock);
    if (dirty_buckets.count(bucket)) return;
  }
  std::unique_lock l(dirty_lock);
  // Another thread may have marked the bucket between the two locks; assigning is harmless then,
  // and the later owner stays.
  dirty_buckets[bucket] = owner;
}

// Returns a copy, so the caller needs no lock. Buckets the sync thread has already taken for its
// current pass are not in it.
std::map<zib_bucket, zib_owner> ZIBOwnerStatsCache::get_dirty_buckets() const {
  std::shared_lock l(dirty_lock);
  return dirty_buckets;
}

int ZIBOwnerStatsCache::sync_bucket(const zib_owner& /*owner*/, const zib_bucket& bucket,
                                    optional_yield y, const DoutPrefixProvider* dpp) {
  std::unique_ptr<zib::sal::Bucket> b;
  int r = load_bucket_or_log(driver, dpp, bucket, y, &b);
  if (r < 0) return r;

  ZIBBucketEnt ent;
  r = b->sync_owner_stats(dpp, y, &ent);
  if (r < 0) {
    ldpp_dout(dpp, 0) << "ERROR: sync_owner_stats() for bucket=" << Printed{*b} << " returned " << r
                      << dendl;
    return r;
  }
  // The object count that the stats sync filled in is used for the shard check, so this has to
  // follow a successful sync.
  return b->check_bucket_shards(dpp, ent.count, y);
}

// Runs the full stats sync for one owner unless it is idle or was synced too recently; both cases
// return 0. The two timestamps loaded with the stats decide this.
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
  // An owner is idle when its last update is older than its last sync; equal times count as not
  // idle. The setting turns this shortcut off.
  if (!conf.get_val<bool>("zib_owner_quota_sync_idle_owners") && last_updated < last_synced) {
    ldpp_dout(dpp, 20) << "owner is idle, not doing a full sync (owner=" << owner << ")" << dendl;
    return 0;
  }

  // A negative wait counts as none: it would make an owner whose last sync lies ahead of the
  // clock look due. In 128 bits a long wait cannot wrap around.
  const int64_t wait =
      std::max<int64_t>(0, conf.get_val<int64_t>("zib_owner_quota_sync_wait_time"));
  const __int128 wait_ns = static_cast<__int128>(static_cast<double>(wait) * 1e9);
  const __int128 now_ns = vorn::real_clock::now().time_since_epoch().count();
  // Compared in nanoseconds: with a wait of 3600 seconds, an owner synced 600 seconds ago is
  // skipped and one synced exactly 3600 seconds ago is due.
  if (now_ns < static_cast<__int128>(last_synced.time_since_epoch().count()) + wait_ns) return 0;

  std::string tenant;
  // A user id carries its tenant, while an account id does not, so the account record has to be
  // loaded for it.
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

// Lists the section in pages of up to 1000 keys and syncs each owner in turn. A failing owner is
// logged and passed over, so the result reflects only the listing.
int ZIBOwnerStatsCache::sync_all_owners(const DoutPrefixProvider* dpp, const std::string& section) {
  void* handle = nullptr;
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
      // Once the listing has been opened, its handle has to be completed on the error path as well
      // as at the end.
      driver->meta_list_keys_complete(handle);
      return ret;
    }
    for (const auto& key : keys) {
      // Checked before each owner so that shutdown need not wait for the rest of the page to be
      // synced.
      if (going_down()) break;
      const zib_owner owner = parse_owner(key);
      ldpp_dout(dpp, 20) << "ZIBOwnerStatsCache: sync owner=" << owner << dendl;
      const int r = sync_owner(dpp, owner, null_yield);
      if (r < 0) {
        ldpp_dout(dpp, 5) << "ERROR: sync_owner() failed, owner=" << owner << " ret=" << r << dendl;
      }
    }
  } while (truncated);

  driver->meta_list_keys_complete(handle);
  return ret;
}
