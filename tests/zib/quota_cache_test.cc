/*
 * Exercises the bucket and owner statistics caches of the quota code against a MemoryStore that
 * can fail calls on script, hold back asynchronous answers and count calls. The small helpers for
 * time, deltas and pauses come first, then cache lookups, then syncing of owners and buckets,
 * called directly and at the end through background threads. Lookup tests move the global fake
 * clock and change the store behind the cache, so a returned figure tells whether it came from
 * memory, a synchronous read or a refresh. Log texts and call counts serve as evidence for steps
 * that leave no result. A store has to outlive the caches built on it, and held answers have to be
 * released before such a cache is destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_context.h"
#include "log/dout.h"
#include "log/dout_prefix.h"
#include "sal/memory_store.h"

#define dout_subsys vorn_subsys_zib
#include "zib/zib_quota_cache.h"

namespace {

using zib::sal::MemoryStore;
using zib::sal::ZIBObjCategory;

// A wall clock that the tests move by hand.
std::atomic<uint32_t> g_sec{1000000};
std::atomic<uint32_t> g_nsec{0};
// Seconds and nanoseconds are loaded separately, so a test that changes both must finish doing so
// before the next lookup reads the clock.
utime_t fake_now() { return utime_t(g_sec.load(), g_nsec.load()); }

// Waits until `cond` holds, for at most ten seconds.
bool wait_for(const std::function<bool()>& cond) {
  // Uses the steady clock, so moving g_sec has no effect on the limit. The condition is tested
  // before the deadline, which means one that already holds succeeds at once. It is called over
  // and over on the waiting thread and so must be free of side effects.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The id is derived from the name, so two calls with the same arguments give the same cache key.
// Log texts show tenant, name and id: with no tenant, "photos" reads as ":photos[photos.id]".
zib_bucket make_bucket(const std::string& name, const std::string& tenant = "") {
  zib_bucket b;
  b.tenant = tenant;
  b.name = name;
  b.bucket_id = name + ".id";
  return b;
}

// The zib_user converts to zib_owner on return. An owner can also hold an account id, which the
// account tests assign directly.
zib_owner user_owner(const std::string& id, const std::string& tenant = "") {
  zib_user u;
  u.tenant = tenant;
  u.id = id;
  return u;
}

// size_utilized keeps its default; BucketMissReadsIndexThenServesFromMemory relies on that when it
// expects 0.
ZIBStorageStats stats_of(uint64_t size, uint64_t rounded, uint64_t objects) {
  ZIBStorageStats s;
  s.size = size;
  s.size_rounded = rounded;
  s.num_objects = objects;
  return s;
}

// Gives each test its own context, store and log prefix, with the clock put back to a known start.
// Expected log texts begin with "test: " where the message went through dpp.
class QuotaCacheTest : public ::testing::Test {
 protected:
  QuotaCacheTest() : store(ctx.cct()), dpp(ctx.cct(), vorn_subsys_zib, "test: ") {
    // The clock is global and would otherwise carry over from the previous test. The lifetime of
    // 100 set below puts an entry's refresh time 50 seconds and its expiry 100 seconds after it
    // was read; level 20 lets the most detailed messages that the tests look for be captured.
    g_sec = 1000000;
    g_nsec = 0;
    set("zib_quota_stats_ttl", "100");
    set("debug_zib", "20");
  }

  // ASSERT_EQ needs a function returning void, which is why the constructor goes through this
  // helper. A failed assertion leaves just this function, so the calling test runs on.
  void set(const char* name, const std::string& value) {
    ASSERT_EQ(0, ctx.cct()->_conf.set_val(name, value)) << name;
  }

  // A bucket owned by `owner` whose index holds `main` in category Main and 1 byte of
  // everything in category MultiMeta.
  void put_bucket(const zib_bucket& b, const zib_owner& owner, const ZIBStorageStats& main,
                  zib::BucketIndexType type = zib::BucketIndexType::Normal) {
    ZIBBucketInfo info;
    info.bucket = b;
    info.owner = owner;
    info.layout.current_index.layout.type = type;
    // Storing a bucket again replaces its figures, which tests use to change the store behind a
    // cache. The MultiMeta entry adds (1, 4096, 1) to the sum: a main of (100, 4096, 3) is read
    // back as 101 bytes, 8192 rounded and 4 objects.
    store.put_bucket(
        info, {},
        {{ZIBObjCategory::Main, main}, {ZIBObjCategory::MultiMeta, stats_of(1, 4096, 1)}});
  }

  // Matches the whole text at any level, prefix included; part of a message is not enough.
  bool logged(const std::string& text) const {
    const auto texts = ctx.texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  // Also checks the level, so a message logged with the right words at the wrong priority does not
  // count.
  bool logged_at(int prio, const std::string& text) const {
    for (const auto& e : ctx.captured()) {
      if (e.text == text && e.prio == prio) return true;
    }
    return false;
  }
  // Joined log, streamed into failing assertions to show what was logged instead.
  std::string texts() const {
    std::string all;
    for (const auto& t : ctx.texts()) all += t + "\n";
    return all;
  }

  vorn::test::ScopedContext ctx;
  MemoryStore store;
  DoutPrefix dpp;
};

// ---- small pieces

TEST(QuotaTimeAdd, AddsSecondsKeepsNanosecondsAndSaturates) {
  struct Case {
    uint32_t sec;
    int64_t add;
    uint32_t want;
  } cases[] = {
      {1000, 100, 1100},
      {1000, 0, 1000},
      {4294967000u, 1000, 4294967295u},
      {10, INT64_MAX, 4294967295u},
      {1000, -400, 600},
      {1000, -5000, 0},
  };
  for (const auto& c : cases) {
    // Saturation applies to the seconds alone: 4294967000 + 1000 would pass the 32-bit maximum and
    // gives 4294967295, while 1000 - 5000 stops at 0. The 77 nanoseconds survive in both cases.
    const utime_t t = zib_quota_time_add(utime_t(c.sec, 77), c.add);
    EXPECT_EQ(c.want, t.sec()) << c.sec << " + " << c.add;
    EXPECT_EQ(77u, t.nsec()) << c.sec << " + " << c.add;
  }
}

// Rounding to 4096 is applied to the delta, not to the new total. Removing 4097 bytes from (5000,
// 8192, 2) takes 8192 off the rounded size, so that falls to 0 while 903 bytes remain.
TEST(QuotaStatsUpdate, AppliesDeltasAndStopsAtZero) {
  struct Case {
    ZIBStorageStats before;
    int32_t objects;
    uint64_t added;
    uint64_t removed;
    ZIBStorageStats want;
  } cases[] = {
      {stats_of(0, 0, 0), 1, 1, 0, stats_of(1, 4096, 1)},
      {stats_of(10, 4096, 2), 1, 4096, 0, stats_of(4106, 8192, 3)},
      {stats_of(5000, 8192, 2), -1, 0, 4097, stats_of(903, 0, 1)},
      {stats_of(10, 4096, 1), -5, 0, 20, stats_of(0, 0, 0)},
      {stats_of(10, 4096, 1), 0, 0, 0, stats_of(10, 4096, 1)},
      // Figures beyond the largest value saturate; a huge removal stops at zero.
      {stats_of(10, 4096, 1), 1, 18446744073709551615ull, 0,
       stats_of(18446744073709551615ull, 18446744073709551615ull, 2)},
      {stats_of(9223372036854775808ull, 9223372036854775808ull, 18446744073709551615ull), 1,
       9223372036854775808ull, 0,
       stats_of(18446744073709551615ull, 18446744073709551615ull, 18446744073709551615ull)},
      {stats_of(10, 4096, 1), 0, 0, 18446744073709551615ull, stats_of(0, 0, 1)},
      {stats_of(18446744073709551615ull, 18446744073709551615ull, 18446744073709551615ull), -1, 0,
       1, stats_of(18446744073709551614ull, 18446744073709547519ull, 18446744073709551614ull)},
  };
  for (const auto& c : cases) {
    ZIBQuotaCacheStats entry;
    entry.stats = c.before;
    // The two times differ from each other so that a swap would show. A delta must leave both
    // alone, otherwise frequent writes could keep postponing the next read from the store.
    entry.expires_at = utime_t(5, 6);
    entry.refresh_at = utime_t(7, 8);
    ZIBQuotaStatsUpdate<zib_bucket> update(c.objects, c.added, c.removed);
    EXPECT_TRUE(update.update(&entry));
    EXPECT_EQ(c.want.size, entry.stats.size) << "added " << c.added << " removed " << c.removed;
    EXPECT_EQ(c.want.size_rounded, entry.stats.size_rounded)
        << "added " << c.added << " removed " << c.removed;
    EXPECT_EQ(c.want.num_objects, entry.stats.num_objects) << "delta " << c.objects;
    EXPECT_EQ(utime_t(5, 6), entry.expires_at);
    EXPECT_EQ(utime_t(7, 8), entry.refresh_at);
  }
}

// Claiming means clearing refresh_at and returning true. The second claim then finds it unset and
// returns false, which is what keeps two lookups from starting a refresh of the same entry.
TEST(QuotaStatsAsyncTestSet, ClaimsOnlyASetRefreshTime) {
  ZIBQuotaCache<zib_owner>::StatsAsyncTestSet claim;
  ZIBQuotaCacheStats entry;
  entry.refresh_at = utime_t(0, 55);  // seconds 0: unset, whatever the nanoseconds
  EXPECT_FALSE(claim.update(&entry));
  EXPECT_EQ(utime_t(0, 55), entry.refresh_at);

  entry.refresh_at = utime_t(12, 34);
  EXPECT_TRUE(claim.update(&entry));
  EXPECT_EQ(utime_t(), entry.refresh_at);
  EXPECT_FALSE(claim.update(&entry));
}

// The product is truncated, then raised to at least 1. The factor 3600.0 / 86400 is one
// twenty-fourth, the same one that the thread test below expects in the log as 0.0416667. Without
// the floor, an interval of 0 would give a pause of 0.
TEST(BucketSyncPause, ScalesTruncatesAndNeverDropsBelowOneSecond) {
  struct Case {
    uint64_t interval;
    double factor;
    uint64_t want;
  } cases[] = {
      {180, 1, 180},
      {180, 3600.0 / 86400, 7},  // 7.5
      {10, 3600.0 / 86400, 1},   // 0.42
      {0, 1, 1},
      {86400, 2, 172800},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, zib_bucket_sync_pause(c.interval, c.factor))
        << c.interval << " x " << c.factor;
  }
}

TEST(OwnerSyncPause, IsTheIntervalButAtLeastASecond) {
  EXPECT_EQ(zib_owner_sync_pause(86400), 86400u);
  EXPECT_EQ(zib_owner_sync_pause(1), 1u);
  EXPECT_EQ(zib_owner_sync_pause(0), 1u);
  // The lower bound has to be applied while the value is still signed: converted to unsigned
  // first, -5 would become an enormous pause instead of 1.
  EXPECT_EQ(zib_owner_sync_pause(-5), 1u);
}

// ---- bucket statistics cache

TEST_F(QuotaCacheTest, BucketMissReadsIndexThenServesFromMemory) {
  const auto b = make_bucket("photos");
  put_bucket(b, user_owner("alice"), stats_of(100, 4096, 3));
  ZIBBucketStatsCache cache(&store);
  cache.set_clock(fake_now);

  ZIBStorageStats out;
  ASSERT_EQ(0, cache.get_stats(user_owner("alice"), b, out, null_yield, &dpp));
  // Main plus MultiMeta; size_utilized is not summed.
  EXPECT_EQ(101u, out.size);
  EXPECT_EQ(8192u, out.size_rounded);
  EXPECT_EQ(4u, out.num_objects);
  EXPECT_EQ(0u, out.size_utilized);

  // The store now holds other figures but the clock has not moved, so an answer of 101 can only
  // come from the cached entry. The call count confirms that the index was read once.
  put_bucket(b, user_owner("alice"), stats_of(999, 4096, 9));
  ZIBStorageStats again;
  ASSERT_EQ(0, cache.get_stats(user_owner("alice"), b, again, null_yield, &dpp));
  EXPECT_EQ(101u, again.size);
  EXPECT_EQ(1, store.calls("read_stats"));
}

// A missing bucket and a failing store are treated differently: -2 from the bucket load is logged
// but the lookup still returns 0 and caches an entry, whereas -5 from either call is passed on to
// the caller.
TEST_F(QuotaCacheTest, BucketFetchFailures) {
  struct Case {
    const char* name;
    const char* op;  // scripted to fail, or null for an unknown bucket
    int want;
    const char* message;
  } cases[] = {
      {"nobucket", nullptr, 0,
       "test: could not get bucket info for bucket=:nobucket[nobucket.id] r=-2"},
      {"loadfail", "load_bucket", -5,
       "test: could not get bucket info for bucket=:loadfail[loadfail.id] r=-5"},
      {"readfail", "read_stats", -5, "test: could not get bucket stats for bucket=readfail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.clear();
    const auto b = make_bucket(c.name);
    if (c.op) {
      put_bucket(b, user_owner("alice"), stats_of(1, 1, 1));
      store.script(c.op, {-5});
    }
    ZIBBucketStatsCache cache(&store);
    cache.set_clock(fake_now);
    // Nonzero figures make it visible that nothing overwrites them for an unknown bucket; the
    // later lookup starts from empty statistics and still gets 7 and 9 back.
    ZIBStorageStats out = stats_of(7, 8, 9);
    EXPECT_EQ(c.want, cache.get_stats(user_owner("alice"), b, out, null_yield, &dpp));
    EXPECT_TRUE(logged_at(0, c.message)) << texts();
    if (c.want == 0) {
      // An unknown bucket is cached with what the caller passed in.
      ZIBStorageStats again;
      ASSERT_EQ(0, cache.get_stats(user_owner("alice"), b, again, null_yield, &dpp));
      EXPECT_EQ(7u, again.size);
      EXPECT_EQ(9u, again.num_objects);
    }
    // Without a provider the result is the same and nothing is logged.
    ctx.clear();
    // A scripted result is used up by the call it fails, so the second attempt needs its own.
    if (c.op) store.script(c.op, {-5});
    // A new cache is needed here because the first one already holds an entry for the unknown
    // bucket and would answer without going to the store.
    ZIBBucketStatsCache quiet(&store);
    ZIBStorageStats out2;
    EXPECT_EQ(c.want, quiet.get_stats(user_owner("alice"), b, out2, null_yield, nullptr));
    EXPECT_TRUE(ctx.texts().empty()) << texts();
  }
}

TEST_F(QuotaCacheTest, IndexlessBucketReadsAsEmptyAndNeverRefreshes) {
  const auto b = make_bucket("blind");
  put_bucket(b, user_owner("alice"), stats_of(100, 4096, 3), zib::BucketIndexType::Indexless);
  ZIBBucketStatsCache cache(&store);
  cache.set_clock(fake_now);

  ZIBStorageStats out = stats_of(7, 8, 9);
  ASSERT_EQ(0, cache.get_stats(user_owner("alice"), b, out, null_yield, &dpp));
  EXPECT_EQ(0u, out.size);
  EXPECT_EQ(0u, out.num_objects);

  // 60 seconds lies between the refresh time at 50 and the expiry at 100, so this lookup is served
  // from memory and also tries a refresh. The handler finds no index to read and starts no
  // request.
  g_sec += 60;  // past refresh_at
  ASSERT_EQ(0, cache.get_stats(user_owner("alice"), b, out, null_yield, &dpp));
  EXPECT_EQ(0, store.calls("read_stats"));
  EXPECT_EQ(0, store.calls("read_stats_async"));
  EXPECT_TRUE(logged_at(20,
                        "zib bucket async refresh handler: initiating async quota refresh "
                        "for bucket=:blind[blind.id]"))
      << texts();
  // The entry stays claimed: no further refresh is attempted.
  ASSERT_EQ(0, cache.get_stats(user_owner("alice"), b, out, null_yield, &dpp));
  // One load came from the first lookup and one from the refresh handler. The third lookup adds
  // none, because the claim cleared refresh_at and no answer arrived to set it again.
  EXPECT_EQ(2, store.calls("load_bucket"));
}

TEST_F(QuotaCacheTest, RefreshStartsAtHalfLifetimeOnceAndRenewsTheEntry) {
  const auto b = make_bucket("photos");
  const auto owner = user_owner("alice");
  put_bucket(b, owner, stats_of(100, 4096, 3));
  ZIBBucketStatsCache cache(&store);
  cache.set_clock(fake_now);
  const uint32_t t0 = g_sec;
  ZIBStorageStats out;
  ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));  // refresh t0+50, expiry t0+100

  put_bucket(b, owner, stats_of(500, 4096, 5));
  // Together with the nanoseconds below this is the last instant before refresh_at, so the
  // comparison has to take nanoseconds into account.
  g_sec = t0 + 49;
  g_nsec = 999999999;
  ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));
  EXPECT_EQ(0, store.calls("read_stats_async"));

  // Holding the answer keeps the refresh in flight, so that the next lookups meet a claimed entry
  // and not a renewed one.
  store.hold_async();
  g_sec = t0 + 50;
  g_nsec = 0;  // exactly refresh_at
  ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));
  // The lookup that starts the refresh does not wait for it and still returns the old figure.
  EXPECT_EQ(101u, out.size);
  EXPECT_EQ(1, store.calls("read_stats_async"));
  // A second lookup while the refresh is in flight finds the entry claimed.
  ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));
  EXPECT_EQ(1, store.calls("read_stats_async"));

  // The answer renews the entry as of t0+50: refresh t0+100, expiry t0+150.
  store.release_async();
  ASSERT_TRUE(store.wait_async_idle(std::chrono::seconds(10)));
  EXPECT_TRUE(logged_at(20, "async stats refresh response for bucket=:photos[photos.id]"));
  // One second before both the first expiry and the renewed refresh time. The new figure of 501
  // must therefore come from the asynchronous answer, and no further read of either kind may
  // start.
  g_sec = t0 + 99;
  ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));
  EXPECT_EQ(501u, out.size);
  EXPECT_EQ(1, store.calls("read_stats"));
  EXPECT_EQ(1, store.calls("read_stats_async"));

  // Past the first expiry, and exactly at the renewed one: read synchronously.
  store.hold_async();
  put_bucket(b, owner, stats_of(900, 4096, 5));
  // An entry counts as expired at the very second of expires_at, so the result is 901 from a
  // synchronous read. Asynchronous answers are held during this step so that none can supply the
  // figure instead.
  g_sec = t0 + 150;
  ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));
  EXPECT_EQ(901u, out.size);
  EXPECT_EQ(2, store.calls("read_stats"));
  // Released before the cache goes out of scope, since its destructor waits for outstanding
  // refreshes and would not return while one is held.
  store.release_async();
}

// Covers a refresh that fails to start and one that starts but is answered with an error. In both
// cases the claim stays in place, so the refresh is not retried and the old entry is served until
// it expires.
TEST_F(QuotaCacheTest, FailedRefreshLeavesEntryServedUntilExpiry) {
  struct Case {
    const char* name;
    const char* op;
    const char* message;
    int prio;
  } cases[] = {
      {"notstarted", "read_stats_async",
       "zib bucket async refresh handler: could not get bucket stats for bucket=notstarted", 0},
      {"answeredbad", "read_stats_async_response",
       "async stats refresh response for bucket=:answeredbad[answeredbad.id]", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.clear();
    const auto b = make_bucket(c.name);
    const auto owner = user_owner("alice");
    put_bucket(b, owner, stats_of(100, 4096, 3));
    ZIBBucketStatsCache cache(&store);
    cache.set_clock(fake_now);
    // The clock is not reset between cases. The first one leaves it 100 seconds further on, so
    // times are taken relative to this value.
    const uint32_t start = g_sec;
    ZIBStorageStats out;
    ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));

    put_bucket(b, owner, stats_of(500, 4096, 3));
    store.script(c.op, {-5});
    g_sec = start + 60;
    ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));
    ASSERT_TRUE(store.wait_async_idle(std::chrono::seconds(10)));
    EXPECT_TRUE(logged_at(c.prio, c.message)) << texts();
    // The lookup logs an error through its own provider just when the refresh could not be
    // started. An error in the answer comes too late for that and leaves the response message
    // alone.
    EXPECT_EQ(std::string(c.op) == "read_stats_async",
              logged("test: ERROR: quota async refresh returned ret=-5"));

    // Counts are compared with these snapshots because the store, and with it its call counters,
    // is shared by both cases.
    const int started = store.calls("read_stats_async");
    const int reads = store.calls("read_stats");
    g_sec = start + 99;
    ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));
    EXPECT_EQ(101u, out.size);  // still the old entry
    EXPECT_EQ(started, store.calls("read_stats_async"));

    g_sec = start + 100;
    ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));
    EXPECT_EQ(501u, out.size);
    EXPECT_EQ(reads + 1, store.calls("read_stats"));
  }
}

// With room for two entries and three buckets read in turn, the bucket asked for next is the one
// that was just dropped, so the second round misses three times more: 6 reads. With room for
// three, or with -1, the second round is served from memory: 3 reads. Size 0 retains nothing from
// one round to the next.
TEST_F(QuotaCacheTest, CacheSizeBoundsTheEntries) {
  struct Case {
    const char* size;
    int reads;  // store reads for two rounds over three buckets
  } cases[] = {{"0", 6}, {"2", 6}, {"3", 3}, {"-1", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    set("zib_quota_cache_size", c.size);
    // A store per size starts the call counter at zero.
    MemoryStore local(ctx.cct());
    std::vector<zib_bucket> buckets = {make_bucket("a"), make_bucket("b"), make_bucket("c")};
    for (const auto& b : buckets) {
      ZIBBucketInfo info;
      info.bucket = b;
      local.put_bucket(info);
    }
    ZIBBucketStatsCache cache(&local);
    cache.set_clock(fake_now);
    for (int round = 0; round < 2; ++round) {
      for (const auto& b : buckets) {
        ZIBStorageStats out;
        ASSERT_EQ(0, cache.get_stats(user_owner("u"), b, out, null_yield, nullptr));
      }
    }
    EXPECT_EQ(c.reads, local.calls("read_stats"));
  }
}

TEST_F(QuotaCacheTest, ZeroLifetimeReadsStoreEveryTimeAndAlsoRefreshes) {
  set("zib_quota_stats_ttl", "0");
  const auto b = make_bucket("photos");
  put_bucket(b, user_owner("alice"), stats_of(100, 4096, 3));
  ZIBBucketStatsCache cache(&store);
  cache.set_clock(fake_now);
  ZIBStorageStats out;
  // With a lifetime of 0, refresh_at and expires_at both equal the time of the read. The first
  // lookup is a plain miss. The second and third find an entry that is due for refresh and also
  // expired, so they start an asynchronous read and then read synchronously as well: 3 and 2
  // calls.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(0, cache.get_stats(user_owner("alice"), b, out, null_yield, &dpp));
  ASSERT_TRUE(store.wait_async_idle(std::chrono::seconds(10)));
  EXPECT_EQ(3, store.calls("read_stats"));
  EXPECT_EQ(2, store.calls("read_stats_async"));
}

TEST_F(QuotaCacheTest, DeltasChangeOnlyCachedEntries) {
  const auto b = make_bucket("photos");
  put_bucket(b, user_owner("alice"), stats_of(100, 4096, 3));
  ZIBBucketStatsCache cache(&store);
  cache.set_clock(fake_now);
  ZIBQuotaStatsUpdate<zib_bucket> before(1, 10, 0);
  // A write to a bucket that is not cached is not recorded; the false result says there was no
  // entry to change. The first lookup then reads the full figures from the store.
  EXPECT_FALSE(cache.map_find_and_update(user_owner("alice"), b, &before));

  ZIBStorageStats out;
  ASSERT_EQ(0, cache.get_stats(user_owner("alice"), b, out, null_yield, &dpp));
  // Applied to the cached (101, 8192, 4): one byte gives 102, its rounding adds 4096 to make
  // 12288, and 4 - 10 objects stops at 0.
  ZIBQuotaStatsUpdate<zib_bucket> add(-10, 1, 0);
  EXPECT_TRUE(cache.map_find_and_update(user_owner("alice"), b, &add));
  ASSERT_EQ(0, cache.get_stats(user_owner("alice"), b, out, null_yield, &dpp));
  EXPECT_EQ(102u, out.size);
  EXPECT_EQ(12288u, out.size_rounded);
  EXPECT_EQ(0u, out.num_objects);
}

// A pending answer refers back to the cache that asked for it, so the destructor must not finish
// before the answer has been handled. The order of two log lines proves this.
TEST_F(QuotaCacheTest, DestructionWaitsForOutstandingRefreshes) {
  const auto b = make_bucket("photos");
  put_bucket(b, user_owner("alice"), stats_of(100, 4096, 3));
  auto cache = std::make_unique<ZIBBucketStatsCache>(&store);
  cache->set_clock(fake_now);
  ZIBStorageStats out;
  ASSERT_EQ(0, cache->get_stats(user_owner("alice"), b, out, null_yield, &dpp));
  store.hold_async();
  g_sec += 60;
  ASSERT_EQ(0, cache->get_stats(user_owner("alice"), b, out, null_yield, &dpp));
  ASSERT_EQ(1, store.pending_async());

  VornContext* cct = ctx.cct();
  // Destruction runs on its own thread because reset() may block until the answer is released;
  // releasing it after reset() on one thread would hang. Whether the release or the reset comes
  // first does not matter, since the response has to be logged before "cache destroyed" either
  // way.
  std::thread destroyer([&] {
    cache.reset();
    ldout(cct, 0) << "cache destroyed" << dendl;
  });
  store.release_async();
  destroyer.join();
  const auto texts = ctx.texts();
  const auto response = std::find(texts.begin(), texts.end(),
                                  "async stats refresh response for bucket=:photos[photos.id]");
  const auto destroyed = std::find(texts.begin(), texts.end(), "cache destroyed");
  ASSERT_NE(texts.end(), response);
  ASSERT_NE(texts.end(), destroyed);
  // Both searches succeeded, so the distances from the start are positions in the log and can be
  // compared.
  EXPECT_LT(response - texts.begin(), destroyed - texts.begin());
}

// ---- owner statistics cache: cache side

TEST_F(QuotaCacheTest, OwnerStatsComeFromTotalsAndRefreshThroughLogPrefix) {
  const auto owner = user_owner("alice", "acme");
  store.set_owner_stats(owner, {stats_of(10, 4096, 1), {}, {}});
  // A prefix different from that of dpp shows which of the two a message was written through.
  DoutPrefix log_prefix(ctx.cct(), vorn_subsys_zib, "owner: ");
  ZIBOwnerStatsCache cache(&log_prefix, &store, false);
  cache.set_clock(fake_now);
  ZIBStorageStats out;
  // The bucket passed here is not in the store, yet the lookup succeeds: owner totals do not
  // depend on it.
  ASSERT_EQ(0, cache.get_stats(owner, make_bucket("x"), out, null_yield, &dpp));
  EXPECT_EQ(10u, out.size);

  store.set_owner_stats(owner, {stats_of(20, 4096, 2), {}, {}});
  g_sec += 50;
  ASSERT_EQ(0, cache.get_stats(owner, make_bucket("x"), out, null_yield, &dpp));
  ASSERT_TRUE(store.wait_async_idle(std::chrono::seconds(10)));
  EXPECT_TRUE(logged_at(20, "owner: initiating async quota refresh for owner=acme$alice"))
      << texts();
  // The clock has not moved since the refresh was answered. The figure 20 thus comes from
  // load_stats_async, and load_stats stays at the single call of the first miss.
  ASSERT_EQ(0, cache.get_stats(owner, make_bucket("x"), out, null_yield, &dpp));
  EXPECT_EQ(20u, out.size);
  EXPECT_EQ(1, store.calls("load_stats"));

  // A refresh that cannot start is logged through the same prefix.
  store.script("load_stats_async", {-5});
  // The refresh renewed the entry 50 seconds after the start, so another 50 seconds reach its new
  // refresh time but not its expiry.
  g_sec += 50;
  ASSERT_EQ(0, cache.get_stats(owner, make_bucket("x"), out, null_yield, &dpp));
  EXPECT_TRUE(logged_at(0, "owner: could not read stats for owner=acme$alice")) << texts();
  // The handler reports through the prefix given to the constructor, while the failure it returns
  // is logged through the provider passed to get_stats.
  EXPECT_TRUE(logged("test: ERROR: quota async refresh returned ret=-5"));
}

TEST_F(QuotaCacheTest, OwnerFetchFailuresAndUnknownOwners) {
  ZIBOwnerStatsCache cache(nullptr, &store, false);
  cache.set_clock(fake_now);
  // Unknown: the statistics as load_stats left them are cached.
  ZIBStorageStats out = stats_of(3, 4, 5);
  // An owner without totals is no error for a lookup: it returns 0, like an unknown bucket does,
  // and the entry saves later reads.
  ASSERT_EQ(0, cache.get_stats(user_owner("ghost"), make_bucket("x"), out, null_yield, &dpp));
  EXPECT_EQ(3u, out.size);
  ZIBStorageStats again;
  ASSERT_EQ(0, cache.get_stats(user_owner("ghost"), make_bucket("x"), again, null_yield, &dpp));
  EXPECT_EQ(5u, again.num_objects);
  EXPECT_EQ(1, store.calls("load_stats"));

  store.script("load_stats", {-5});
  const zib_owner account = zib_account_id("ZIB00000000000000001");
  // Other errors are returned to the caller, and the message shows an account by its bare id.
  EXPECT_EQ(-5, cache.get_stats(account, make_bucket("x"), out, null_yield, &dpp));
  EXPECT_TRUE(logged_at(0, "test: could not read stats for owner ZIB00000000000000001")) << texts();
  // With no log prefix, a refresh logs nothing through it but still runs.
  g_sec += 50;
  ASSERT_EQ(0, cache.get_stats(user_owner("ghost"), make_bucket("x"), out, null_yield, &dpp));
  ASSERT_TRUE(store.wait_async_idle(std::chrono::seconds(10)));
  EXPECT_EQ(1, store.calls("load_stats_async"));
}

// ---- owner statistics cache: written buckets and syncs

TEST_F(QuotaCacheTest, WrittenBucketsKeepTheirFirstOwnerWithoutThreads) {
  ZIBOwnerStatsCache cache(nullptr, &store, false);
  cache.data_modified(user_owner("alice"), make_bucket("a"));
  // The bucket alone is the key, so a second write under another owner neither adds an entry nor
  // replaces alice.
  cache.data_modified(user_owner("bob"), make_bucket("a"));
  cache.data_modified(user_owner("bob"), make_bucket("b"));
  const auto dirty = cache.get_dirty_buckets();
  ASSERT_EQ(2u, dirty.size());
  EXPECT_EQ(user_owner("alice"), dirty.at(make_bucket("a")));
  EXPECT_EQ(user_owner("bob"), dirty.at(make_bucket("b")));
  // The constructor was told not to run threads, so the written buckets stay listed and nothing
  // loads them.
  EXPECT_EQ(0, store.calls("load_bucket"));
}

// Syncing a bucket loads it, pushes its statistics to the owner's totals and then checks its
// shards. The first error ends the sync and is returned; a failed shard check returns its error
// without logging a message here.
TEST_F(QuotaCacheTest, SyncBucketPushesStatsAndChecksShards) {
  struct Case {
    const char* name;
    const char* op;  // scripted -5, or null
    bool stored;
    int want;
    const char* message;  // null: no message
  } cases[] = {
      {"ok", nullptr, true, 0, nullptr},
      {"missing", nullptr, false, -2,
       "test: could not get bucket info for bucket=:missing[missing.id] r=-2"},
      {"pushfail", "sync_owner_stats", true, -5,
       "test: ERROR: sync_owner_stats() for bucket=:pushfail[pushfail.id] returned -5"},
      {"shardfail", "check_bucket_shards", true, -5, nullptr},
  };
  ZIBOwnerStatsCache cache(nullptr, &store, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.clear();
    const auto b = make_bucket(c.name);
    if (c.stored) put_bucket(b, user_owner("alice"), stats_of(100, 4096, 3));
    if (c.op) store.script(c.op, {-5});
    EXPECT_EQ(c.want, cache.sync_bucket(user_owner("nobody"), b, null_yield, &dpp));
    if (c.message) {
      EXPECT_TRUE(logged_at(0, c.message)) << texts();
    } else {
      EXPECT_TRUE(ctx.texts().empty()) << texts();
    }
  }
  // The shard check is given the object count that the push reported.
  bool checked = false;
  for (const auto& call : store.call_log()) {
    // Among the names used above, just the successful case contains "ok". Its 4 objects are the 3
    // in category Main plus the 1 that put_bucket adds in MultiMeta.
    if (call.op == "check_bucket_shards" && call.target.find("ok") != std::string::npos) {
      EXPECT_EQ(4, call.max);
      checked = true;
    }
  }
  EXPECT_TRUE(checked);
}

// Two tests can skip an owner. It is idle if last_synced is strictly later than last_updated,
// unless idle owners are to be synced too. It is recent if last_synced plus the wait time still
// lies ahead of the clock. Of the two, just the idle skip logs a message. An owner with both times
// unset passes both tests and is synced.
TEST_F(QuotaCacheTest, SyncOwnerSkipsIdleAndRecentOwners) {
  using vorn::real_clock;
  // These times come from the real clock, since sync_owner measures against it and no fake clock
  // is installed on this cache.
  const auto now = real_clock::now();
  const auto old = real_clock::from_time_t(1000);
  const auto older = real_clock::from_time_t(500);
  // With a wait of -3600 taken literally, this time would count as 3000 seconds in the past and
  // the owner would be synced. With the wait raised to 0 it is still ahead of the clock, so the
  // owner is skipped.
  const auto ahead = now + std::chrono::minutes(10);  // a clock that was set back
  struct Case {
    const char* name;
    zib_owner owner;
    vorn::real_time last_synced;
    vorn::real_time last_updated;
    const char* idle_owners;
    const char* wait;
    bool synced;
    const char* message;
  } cases[] = {
      {"idle", user_owner("u1"), old, older, "false", "3600", false,
       "test: owner is idle, not doing a full sync (owner=u1)"},
      {"idle but idle owners on", user_owner("u2"), old, older, "true", "3600", true, nullptr},
      {"equal times are not idle", user_owner("u3"), old, old, "false", "3600", true, nullptr},
      {"synced recently", user_owner("u4"), now, now, "false", "3600", false, nullptr},
      {"never synced", user_owner("u5", "acme"), {}, {}, "false", "3600", true, nullptr},
      // A negative wait counts as 0.
      {"negative wait, synced ahead of the clock", user_owner("u6"), ahead, ahead, "false", "-3600",
       false, nullptr},
      {"negative wait, synced in the past", user_owner("u7"), old, old, "false", "-3600", true,
       nullptr},
      {"no wait, synced ahead of the clock", user_owner("u8"), ahead, ahead, "false", "0", false,
       nullptr},
  };
  ZIBOwnerStatsCache cache(nullptr, &store, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.clear();
    set("zib_owner_quota_sync_idle_owners", c.idle_owners);
    set("zib_owner_quota_sync_wait_time", c.wait);
    store.set_owner_stats(c.owner, {stats_of(1, 1, 1), c.last_synced, c.last_updated});
    const int flushes = store.calls("complete_flush_stats");
    EXPECT_EQ(0, cache.sync_owner(&dpp, c.owner, null_yield));
    // The return value is 0 whether the owner was skipped or synced, so a completed flush is the
    // evidence that a sync took place.
    EXPECT_EQ(flushes + (c.synced ? 1 : 0), store.calls("complete_flush_stats"));
    if (c.message) {
      EXPECT_TRUE(logged_at(20, c.message)) << texts();
    } else {
      EXPECT_TRUE(ctx.texts().empty()) << texts();
    }
  }
}

TEST_F(QuotaCacheTest, SyncOwnerFailures) {
  // A completed sync makes the owner idle and recently synced: sync it all the same.
  set("zib_owner_quota_sync_idle_owners", "true");
  set("zib_owner_quota_sync_wait_time", "0");
  ZIBOwnerStatsCache cache(nullptr, &store, false);
  const zib_owner account = zib_account_id("ZIB00000000000000042");
  // Totals are stored for the account but not the account itself, so that the -2 below comes from
  // the account lookup and not from missing totals.
  store.set_owner_stats(account, {});

  // The account is not there: its error, without a message.
  EXPECT_EQ(-2, cache.sync_owner(&dpp, account, null_yield));
  EXPECT_TRUE(ctx.texts().empty()) << texts();

  ZIBAccountInfo info;
  info.tenant = "acme";
  store.put_account("ZIB00000000000000042", info);
  EXPECT_EQ(0, cache.sync_owner(&dpp, account, null_yield));
  bool listed_in_tenant = false;
  for (const auto& call : store.call_log()) {
    if (call.op == "list_buckets") listed_in_tenant = true;
  }
  EXPECT_TRUE(listed_in_tenant);

  // Each scripted failure is used up by one call, which lets the next step get past this read and
  // fail later, at the flush.
  store.script("load_stats", {-5});
  EXPECT_EQ(-5, cache.sync_owner(&dpp, account, null_yield));
  EXPECT_TRUE(logged_at(5, "test: ERROR: can't read owner stats: ret=-5")) << texts();

  store.script("complete_flush_stats", {-5});
  EXPECT_EQ(-5, cache.sync_owner(&dpp, account, null_yield));
  EXPECT_TRUE(logged_at(0, "test: ERROR: failed user stats sync, ret=-5")) << texts();
}

TEST_F(QuotaCacheTest, SyncAllOwnersWalksEveryPageOfASection) {
  // 1001 users: two pages of at most 1000 keys.
  for (int i = 0; i < 1001; ++i) {
    ZIBUserInfo u;
    u.user_id.id = "user" + std::to_string(i);
    store.put_user(u);
  }
  // The other 1000 users have no totals, so their sync fails with -2. Such a failure is logged and
  // the walk goes on; the overall result is still 0.
  store.set_owner_stats(user_owner("user7"), {});
  ZIBOwnerStatsCache cache(nullptr, &store, false);
  EXPECT_EQ(0, cache.sync_all_owners(&dpp, "user"));
  EXPECT_EQ(2, store.calls("meta_list_keys_next"));
  EXPECT_EQ(1, store.calls("meta_list_keys_complete"));
  EXPECT_EQ(1001, store.calls("load_stats"));
  EXPECT_EQ(1, store.calls("complete_flush_stats"));  // only user7 has totals
  EXPECT_TRUE(logged_at(5, "test: ERROR: sync_owner() failed, owner=user1 ret=-2")) << texts();
  EXPECT_TRUE(logged_at(20, "test: ZIBOwnerStatsCache: sync owner=user1000"));
}

// A key in the account section that does not parse as an account id is taken as a user id. The
// totals are therefore stored under a user owner, and no account may be looked up.
TEST_F(QuotaCacheTest, SyncAllOwnersReadsAccountKeysThatAreNoAccountIdsAsUsers) {
  store.put_account("notanid", ZIBAccountInfo());
  store.set_owner_stats(user_owner("notanid"), {});
  ZIBOwnerStatsCache cache(nullptr, &store, false);
  EXPECT_EQ(0, cache.sync_all_owners(&dpp, "account"));
  EXPECT_EQ(0, store.calls("load_account_by_id"));
  EXPECT_EQ(1, store.calls("complete_flush_stats"));
}

TEST_F(QuotaCacheTest, SyncAllOwnersListingFailures) {
  ZIBOwnerStatsCache cache(nullptr, &store, false);
  store.script("meta_list_keys_init", {-5});
  EXPECT_EQ(-5, cache.sync_all_owners(&dpp, "user"));
  EXPECT_TRUE(logged_at(10, "test: ERROR: can't get key: ret=-5")) << texts();
  // When the listing could not be opened there is nothing to close, so complete must not be
  // called. After a failed page, below, the listing is open and has to be completed before the
  // error is returned.
  EXPECT_EQ(0, store.calls("meta_list_keys_complete"));

  store.script("meta_list_keys_next", {-7});
  EXPECT_EQ(-7, cache.sync_all_owners(&dpp, "user"));
  EXPECT_TRUE(logged_at(0, "test: ERROR: lists_keys_next(): ret=-7")) << texts();
  EXPECT_EQ(1, store.calls("meta_list_keys_complete"));
}

// ---- sync threads

TEST_F(QuotaCacheTest, BucketThreadSyncsWrittenBucketsAndStopsCleanly) {
  set("zib_user_quota_bucket_sync_interval", "1");
  const auto good = make_bucket("good");
  put_bucket(good, user_owner("alice"), stats_of(100, 4096, 3));
  // Not put into the store, so its sync fails with -2 while the other bucket succeeds.
  const auto gone = make_bucket("gone");
  {
    ZIBOwnerStatsCache cache(nullptr, &store, true);
    // The threads are already running when the buckets are reported, so a later round of the
    // bucket thread has to pick them up; the interval of 1 second keeps that short.
    cache.data_modified(user_owner("alice"), good);
    cache.data_modified(user_owner("alice"), gone);
    // Waits for both outcomes, as the buckets may be handled in either order or in different
    // rounds. The cache is destroyed at the end of this block, which stops the threads.
    ASSERT_TRUE(wait_for([&] {
      return store.calls("check_bucket_shards") >= 1 &&
             logged("WARNING: sync_bucket() returned r=-2");
    })) << texts();
    // A failed bucket is not put back.
    EXPECT_EQ(0u, cache.get_dirty_buckets().count(gone));
  }
  EXPECT_TRUE(logged("BucketsSyncThread: sync owner=alice bucket=:good[good.id]"));
  EXPECT_TRUE(
      logged("zib bucket sync thread: could not get bucket info for bucket=:gone[gone.id] r=-2"));
  // Checked after the block, because the "done" lines are sure to be in the log once the
  // destructor has returned.
  for (const char* t : {"BucketsSyncThread: start", "BucketsSyncThread: done",
                        "OwnerSyncThread: start", "OwnerSyncThread: done"}) {
    EXPECT_TRUE(logged(t)) << t;
  }
  // The test leaves the debug interval alone, and then no line announcing a factor of 1 may appear
  // at level 0.
  EXPECT_FALSE(logged_at(0,
                         "DEBUG: since the zib_reshard_debug_interval is set at -1 the "
                         "zib_user_quota_bucket_sync_interval will be multiplied by a "
                         "factor of 1"));
}

// The bucket pause works out at 86400 x 3600 / 86400 = 3600 seconds. The cache is destroyed right
// after construction, so the test would hang if stopping waited for a pause to run out instead of
// interrupting it.
TEST_F(QuotaCacheTest, ThreadsPausingForADayStopAtOnceAndReportTheDebugFactor) {
  set("zib_user_quota_bucket_sync_interval", "86400");
  set("zib_reshard_debug_interval", "3600");
  { ZIBOwnerStatsCache cache(nullptr, &store, true); }
  EXPECT_TRUE(logged_at(0,
                        "DEBUG: since the zib_reshard_debug_interval is set at 3600 the "
                        "zib_user_quota_bucket_sync_interval will be multiplied by a factor "
                        "of 0.0416667"))
      << texts();
  int done = 0;
  // The comparison yields 0 or 1, so this counts exact matches in the log.
  for (const auto& t : ctx.texts()) done += t == "OwnerSyncThread: done";
  EXPECT_EQ(2, done);
  // Both owner sections were listed once.
  EXPECT_EQ(2, store.calls("meta_list_keys_init"));
}

// Holds the first owner-statistics read until the cache is going down.
class HoldingStore : public MemoryStore {
 public:
  using MemoryStore::MemoryStore;
  // Borrowed, not owned, and null at first: the cache starts its threads in its constructor, so
  // load_stats may run before the test can store the address here.
  std::atomic<ZIBOwnerStatsCache*> cache{nullptr};
  int load_stats(const DoutPrefixProvider* dpp, optional_yield y, const zib_owner& owner,
                 ZIBStorageStats& stats, vorn::real_time& last_synced,
                 vorn::real_time& last_updated) override {
    // The exchange lets one call through to the wait, even with several threads; later calls go
    // straight to the base class.
    if (!held.exchange(true)) {
      // Set before the wait, since the test destroys the cache on seeing it, and that destruction
      // is what ends the wait.
      reached = true;
      // Gives up after ten seconds, so a cache that fails to announce its shutdown makes the test
      // fail on its counts instead of blocking it for good.
      wait_for([&] { return cache.load() != nullptr && cache.load()->going_down(); });
    }
    return MemoryStore::load_stats(dpp, y, owner, stats, last_synced, last_updated);
  }
  std::atomic<bool> held{false};
  std::atomic<bool> reached{false};
};

// Shutdown is noticed between keys: the owner being read is finished, the remaining ones are
// skipped, but the listing is still walked to its end and completed.
TEST_F(QuotaCacheTest, StoppingOwnerThreadSkipsRemainingKeysButFinishesListing) {
  HoldingStore holding(ctx.cct());
  for (int i = 0; i < 1001; ++i) {
    ZIBUserInfo u;
    u.user_id.id = "user" + std::to_string(i);
    holding.put_user(u);
  }
  {
    // Declared after the store, and in an inner block, so the cache is gone and its threads have
    // stopped before the counts below are read.
    ZIBOwnerStatsCache cache(nullptr, &holding, true);
    holding.cache = &cache;
    ASSERT_TRUE(wait_for([&] { return holding.reached.load(); }));
  }
  // The held read is the single one made, which shows that the other 1000 users were passed over
  // once the cache was going down.
  EXPECT_EQ(1, holding.calls("load_stats"));
  // Two pages of "user", one of "account"; both listings completed.
  EXPECT_EQ(3, holding.calls("meta_list_keys_next"));
  EXPECT_EQ(2, holding.calls("meta_list_keys_complete"));
}

}  // namespace
