/*
 * Answers usage lookups from an in-memory map, with the store driver behind it. get_stats copies
 * an entry out; once it is due, one caller claims the refresh and init_refresh gives the driver a
 * handler, whose answer comes back through async_refresh_response into set_stats. A missing or
 * expired entry is fetched during the lookup and stored by the same set_stats. The map is touched
 * under its own lock, which is not held during store calls. Each handler holds a reference on
 * refresh_waiter, and destruction waits for these before the map goes away.
 */
#include "zib/quota/stats_cache.h"

#include <cerrno>
#include <limits>
#include <utility>

#include "common/context.h"
#include "log/dout.h"
#include "log/dout_prefix.h"
#include "log/escape.h"
#include "sal/driver.h"
#include "zib/quota/bucket_stats.h"

#define dout_subsys vorn_subsys_zib

namespace {

// An exactly computed usage figure kept within [0, the largest value].
uint64_t clamp_usage(__int128 r) {
  // The sum arrives signed and in 128 bits, so a result below zero is still visible: 100 stored, 0
  // added and 300 removed arrives as -200 and gives 0.
  if (r < 0) return 0;
  if (r > std::numeric_limits<uint64_t>::max()) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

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
    // A failed refresh leaves the entry alone. The claim has already cleared refresh_at, so no
    // further background refresh starts for that entry; it is served until expires_at and then
    // fetched by a lookup.
    if (r < 0) {
      ldout(cct, 20) << "async stats refresh response for bucket=" << zib::log_escaped(bucket)
                     << dendl;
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

// Compares secs with the room left, since adding first could overflow int64_t. From second 100, a
// step of -200 gives -100 and is raised to 0, while the largest int64_t gives 4294967295.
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

template <class T>
bool ZIBQuotaStatsUpdate<T>::update(ZIBQuotaCacheStats* entry) {
  ZIBStorageStats& s = entry->stats;
  // The cast on the first operand makes the whole sum signed 128-bit; in uint64_t, 10 + 5 - 20
  // would wrap to a huge number instead of reaching clamp_usage as -5.
  s.size = clamp_usage(static_cast<__int128>(s.size) + bytes_added - bytes_removed);
  s.size_rounded = clamp_usage(static_cast<__int128>(s.size_rounded) +
                               zib_quota_round_up(bytes_added) - zib_quota_round_up(bytes_removed));
  s.num_objects = clamp_usage(static_cast<__int128>(s.num_objects) + object_delta);
  return true;
}

// Runs while map_find_and_update holds the map's lock, so when several threads find the same entry
// due, the first clears refresh_at and the others get false.
template <class T>
bool ZIBQuotaCache<T>::StatsAsyncTestSet::update(ZIBQuotaCacheStats* entry) {
  if (entry->refresh_at.sec() == 0) return false;
  entry->refresh_at = utime_t();
  return true;
}

// The capacity is narrowed to 32 bits and widened again with its sign. The false makes
// refresh_waiter adopt the new object's first reference; an added one would never be released, and
// put_wait would not return.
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

template <class T>
void ZIBQuotaCache<T>::wait_for_refreshes() {
  // detach empties the member without dropping its reference; put_wait then gives that reference
  // up and waits. The emptied pointer turns a second call into a no-op.
  if (refresh_waiter) refresh_waiter.detach()->put_wait();
}

// With a lifetime of 600 seconds, an entry stored at second 1000 is served until 1600, and the
// first lookup from 1300 on also starts a refresh while still answering from the old entry. A
// refresh that cannot start is logged and does not fail the lookup.
template <class T>
int ZIBQuotaCache<T>::get_stats(const zib_owner& owner, const zib_bucket& bucket,
                                ZIBStorageStats& stats, optional_yield y,
                                const DoutPrefixProvider* dpp) {
  const utime_t now = clock();
  ZIBQuotaCacheStats qs;
  if (map_find(owner, bucket, qs)) {
    if (qs.refresh_at.sec() != 0 && now >= qs.refresh_at) {
      StatsAsyncTestSet test_update;
      // qs is a copy that another thread may have overtaken, so the claim is made on the entry in
      // the map.
      if (map_find_and_update(owner, bucket, &test_update)) {
        const int r = init_refresh(owner, bucket, refresh_waiter);
        if (r < 0) {
          ldpp_dout(dpp, 0) << "ERROR: quota async refresh returned ret=" << r << dendl;
        }
      }
    }
    // The clock is read again because starting a refresh can take time: the bucket cache loads the
    // bucket first.
    if (clock() < qs.expires_at) {
      stats = qs.stats;
      return 0;
    }
  }

  const int r = fetch_stats_from_storage(owner, bucket, stats, y, dpp);
  // A missing record is cached like a success, so repeated lookups of it stay off the store until
  // the entry expires.
  if (r < 0 && r != -ENOENT) return r;
  set_stats(owner, bucket, qs, stats);
  return 0;
}

template <class T>
void ZIBQuotaCache<T>::set_stats(const zib_owner& owner, const zib_bucket& bucket,
                                 ZIBQuotaCacheStats& qs, const ZIBStorageStats& stats) {
  qs.stats = stats;
  const utime_t t = clock();
  const int64_t lifetime = driver->ctx()->_conf.get_val<int64_t>("zib_quota_stats_ttl");
  qs.expires_at = zib_quota_time_add(t, lifetime);
  // Whole-second division: a lifetime of 601 gives 300, and a lifetime of 1 makes the entry due at
  // once.
  qs.refresh_at = zib_quota_time_add(t, lifetime / 2);
  map_add(owner, bucket, qs);
}

template <class T>
void ZIBQuotaCache<T>::async_refresh_response(const zib_owner& owner, const zib_bucket& bucket,
                                              const ZIBStorageStats& stats) {
  ldout(driver->ctx(), 20) << "async stats refresh response for bucket=" << zib::log_escaped(bucket)
                           << dendl;
  ZIBQuotaCacheStats qs;
  // The result is ignored because set_stats overwrites the statistics and both times; an entry
  // evicted meanwhile is simply added again.
  map_find(owner, bucket, qs);
  set_stats(owner, bucket, qs, stats);
}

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
  int r = zib_load_bucket_or_log(dpp, driver, bucket, y, &b);
  if (r < 0) return r;

  // Cleared after the load and before the summing below, so the caller's old values do not add in
  // and a bucket without an index reports zeros.
  stats = ZIBStorageStats();
  if (is_indexless(*b)) return 0;

  std::string bucket_ver;
  std::string master_ver;
  std::map<zib::sal::ZIBObjCategory, ZIBStorageStats> bucket_stats;
  r = b->read_stats(dpp, y, b->get_info().layout.current_index, -1, &bucket_ver, &master_ver,
                    bucket_stats, nullptr, nullptr);
  if (r < 0) {
    ldpp_dout(dpp, 0) << "could not get bucket stats for bucket=" << zib::log_escaped(bucket.name)
                      << dendl;
    return r;
  }
  for (const auto& [category, s] : bucket_stats) {
    stats.size += s.size;
    stats.size_rounded += s.size_rounded;
    stats.num_objects += s.num_objects;
  }
  return 0;
}

int ZIBBucketStatsCache::init_refresh(const zib_owner& owner, const zib_bucket& bucket,
                                      ZIBQuotaCacheWaiterRef waiter) {
  DoutPrefix dp(driver->ctx(), dout_subsys, "zib bucket async refresh handler: ");
  std::unique_ptr<zib::sal::Bucket> b;
  int r = zib_load_bucket_or_log(&dp, driver, bucket, null_yield, &b);
  if (r < 0) return r;
  ldpp_dout(&dp, 20) << "initiating async quota refresh for bucket=" << zib::log_escaped(bucket)
                     << dendl;
  // No handler is created, so refresh_at stays unset until the entry expires and a lookup stores
  // it anew.
  if (is_indexless(*b)) return 0;

  // The waiter moves into the handler, which ties this refresh's reference to the handler's life.
  boost::intrusive_ptr<zib::sal::ReadStatsCB> handler(
      new BucketAsyncRefreshHandler(this, driver->ctx(), std::move(waiter), owner, bucket));
  r = b->read_stats_async(&dp, b->get_info().layout.current_index, -1, std::move(handler));
  if (r < 0) {
    ldpp_dout(&dp, 0) << "could not get bucket stats for bucket=" << zib::log_escaped(bucket.name)
                      << dendl;
    return r;
  }
  return 0;
}

bool ZIBBucketStatsCache::map_find(const zib_owner& /*owner*/, const zib_bucket& bucket,
                                   ZIBQuotaCacheStats& qs) {
  std::lock_guard l(cache_map.lock);
  return cache_map._find(bucket, &qs, nullptr);
}

// The update runs under the same lock as the search, so no other thread can change the entry
// between the two.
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

// ---- owner cache (its sync members are in zib/quota/owner_sync.cc)

int ZIBOwnerStatsCache::fetch_stats_from_storage(const zib_owner& owner,
                                                 const zib_bucket& /*bucket*/,
                                                 ZIBStorageStats& stats, optional_yield y,
                                                 const DoutPrefixProvider* dpp) {
  // load_stats asks for both times, but the cache stamps entries from its own clock and drops
  // them.
  vorn::real_time last_synced;
  vorn::real_time last_updated;
  const int r = driver->load_stats(dpp, y, owner, stats, last_synced, last_updated);
  if (r < 0) {
    ldpp_dout(dpp, 0) << "could not read stats for owner " << zib::log_escaped(owner) << dendl;
    return r;
  }
  return 0;
}

// Totals are stored per owner, so unlike the bucket cache this loads no bucket; the bucket only
// travels along in the handler.
int ZIBOwnerStatsCache::init_refresh(const zib_owner& owner, const zib_bucket& bucket,
                                     ZIBQuotaCacheWaiterRef waiter) {
  boost::intrusive_ptr<zib::sal::ReadStatsCB> handler(
      new OwnerAsyncRefreshHandler(this, driver->ctx(), std::move(waiter), owner, bucket));
  ldpp_dout(log_prefix, 20) << "initiating async quota refresh for owner="
                            << zib::log_escaped(owner) << dendl;
  const int r = driver->load_stats_async(log_prefix, owner, std::move(handler));
  if (r < 0) {
    ldpp_dout(log_prefix, 0) << "could not read stats for owner=" << zib::log_escaped(owner)
                             << dendl;
    return r;
  }
  return 0;
}

// Keyed by owner alone, so lookups for different buckets of one owner share a single entry.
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
