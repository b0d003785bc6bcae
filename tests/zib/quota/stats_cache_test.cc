/*
 * Checks how usage figures are cached per bucket and per owner, from the arithmetic on one entry
 * up to refreshes and destruction. Lifetimes run on a fake clock that tests move through g_sec and
 * g_nsec, and the store can be scripted to fail or told to hold back asynchronous answers. From
 * refresh_at on, a lookup still answers from memory but starts one asynchronous refresh; from
 * expires_at on, it reads the store before answering. With the fixture's settings these times lie
 * 50 and 100 seconds after the read. A test has to wait for the store to become idle before it
 * judges a refresh.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/test_context.h"
#include "log/dout.h"
#include "log/dout_prefix.h"
#include "sal/memory_store.h"
#include "support/stats_cache_fixture.h"

#define dout_subsys vorn_subsys_zib
#include "zib/quota/stats_cache.h"

namespace {

using stats_cache_fixture::fake_now;
using stats_cache_fixture::g_nsec;
using stats_cache_fixture::g_sec;
using stats_cache_fixture::make_bucket;
using stats_cache_fixture::QuotaCacheTest;
using stats_cache_fixture::stats_of;
using stats_cache_fixture::user_owner;
using zib::sal::MemoryStore;

// ---- small pieces

TEST(QuotaTimeAdd, AddsSecondsKeepsNanosecondsAndSaturates) {
  // Seconds are held in 32 bits, so 4294967000 + 1000 stops at 4294967295 instead of wrapping to a
  // time long past. Adding INT64_MAX to 10 would overflow even the 64-bit sum, so the bound cannot
  // be tested after a plain addition.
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
    // The 77 nanoseconds must survive in every row, also where the seconds are held at 0 or at the
    // largest value.
    const utime_t t = zib_quota_time_add(utime_t(c.sec, 77), c.add);
    EXPECT_EQ(c.want, t.sec()) << c.sec << " + " << c.add;
    EXPECT_EQ(77u, t.nsec()) << c.sec << " + " << c.add;
  }
}

TEST(QuotaStatsUpdate, AppliesDeltasAndStopsAtZero) {
  // The rounded size moves by the change rounded up to 4096, not by rounding the new total. Adding
  // 1 byte adds 4096. Removing 4097 bytes takes off 8192, which leaves a rounded size of 0 beside
  // 903 plain bytes. Removing 1 byte from the largest value leaves 18446744073709547519, which is
  // 4096 less.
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
    // Recognizable times, to show that a delta changes the figures without prolonging the life of
    // the entry.
    entry.expires_at = utime_t(5, 6);
    entry.refresh_at = utime_t(7, 8);
    ZIBQuotaStatsUpdate<zib_bucket> update(c.objects, c.added, c.removed);
    // The answer is true even when nothing changes or a figure was held at a bound.
    EXPECT_TRUE(update.update(&entry));
    EXPECT_EQ(c.want.size, entry.stats.size) << "added " << c.added << " removed " << c.removed;
    EXPECT_EQ(c.want.size_rounded, entry.stats.size_rounded)
        << "added " << c.added << " removed " << c.removed;
    EXPECT_EQ(c.want.num_objects, entry.stats.num_objects) << "delta " << c.objects;
    EXPECT_EQ(utime_t(5, 6), entry.expires_at);
    EXPECT_EQ(utime_t(7, 8), entry.refresh_at);
  }
}

TEST(QuotaStatsAsyncTestSet, ClaimsOnlyASetRefreshTime) {
  ZIBQuotaCache<zib_owner>::StatsAsyncTestSet claim;
  ZIBQuotaCacheStats entry;
  entry.refresh_at = utime_t(0, 55);  // seconds 0: unset, whatever the nanoseconds
  EXPECT_FALSE(claim.update(&entry));
  EXPECT_EQ(utime_t(0, 55), entry.refresh_at);

  // Claiming clears the time. Of several lookups that find an entry due, the first gets true and
  // starts the refresh, while the others find the time unset and leave it alone.
  entry.refresh_at = utime_t(12, 34);
  EXPECT_TRUE(claim.update(&entry));
  EXPECT_EQ(utime_t(), entry.refresh_at);
  EXPECT_FALSE(claim.update(&entry));
}

// ---- bucket statistics cache

TEST_F(QuotaCacheTest, BucketMissReadsIndexThenServesFromMemory) {
  const auto b = make_bucket("photos");
  // The fixture stores a second category of 1 byte, 4096 rounded and 1 object next to these
  // figures. The sums are therefore 101, 8192 and 4.
  put_bucket(b, user_owner("alice"), stats_of(100, 4096, 3));
  ZIBBucketStatsCache cache(&store);
  // Set before the first lookup, because the times of an entry are counted from this clock.
  cache.set_clock(fake_now);

  ZIBStorageStats out;
  ASSERT_EQ(0, cache.get_stats(user_owner("alice"), b, out, null_yield, &dpp));
  // Main plus MultiMeta; size_utilized is not summed.
  EXPECT_EQ(101u, out.size);
  EXPECT_EQ(8192u, out.size_rounded);
  EXPECT_EQ(4u, out.num_objects);
  EXPECT_EQ(0u, out.size_utilized);

  // Changes the store behind the cache. The clock stands still, so the old 101 must come back
  // without another read.
  put_bucket(b, user_owner("alice"), stats_of(999, 4096, 9));
  ZIBStorageStats again;
  ASSERT_EQ(0, cache.get_stats(user_owner("alice"), b, again, null_yield, &dpp));
  EXPECT_EQ(101u, again.size);
  EXPECT_EQ(1, store.calls("read_stats"));
}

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
      // Scripted rows store a real bucket, so that their failure can come only from the script.
      put_bucket(b, user_owner("alice"), stats_of(1, 1, 1));
      store.script(c.op, {-5});
    }
    ZIBBucketStatsCache cache(&store);
    cache.set_clock(fake_now);
    // Figures that differ from both zero and the stored ones, to show what the lookup leaves in
    // place.
    ZIBStorageStats out = stats_of(7, 8, 9);
    EXPECT_EQ(c.want, cache.get_stats(user_owner("alice"), b, out, null_yield, &dpp));
    EXPECT_TRUE(logged_at(0, c.message)) << texts();
    if (c.want == 0) {
      // An unknown bucket is cached with what the caller passed in.
      ZIBStorageStats again;
      // Starts from empty statistics, so the 7 and 9 below can come only from the cached entry.
      ASSERT_EQ(0, cache.get_stats(user_owner("alice"), b, again, null_yield, &dpp));
      EXPECT_EQ(7u, again.size);
      EXPECT_EQ(9u, again.num_objects);
    }
    // Without a provider the result is the same and nothing is logged.
    ctx.clear();
    // The first error has been used up by the lookup above and has to be scripted anew.
    if (c.op) store.script(c.op, {-5});
    // A separate cache is needed, since the first one already holds an entry for the unknown
    // bucket and would not go to the store.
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

  // Starts from nonzero figures, so the zeros below must have been written by the lookup. This
  // differs from an unknown bucket, where the caller's figures stay.
  ZIBStorageStats out = stats_of(7, 8, 9);
  ASSERT_EQ(0, cache.get_stats(user_owner("alice"), b, out, null_yield, &dpp));
  EXPECT_EQ(0u, out.size);
  EXPECT_EQ(0u, out.num_objects);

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
  // One load is the first lookup and the other is the single refresh attempt. The attempt ends on
  // finding that there is no index, and the third lookup adds none.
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
  // Together with the nanoseconds this is the last instant before refresh_at, so no refresh may
  // start yet.
  g_sec = t0 + 49;
  g_nsec = 999999999;
  ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));
  EXPECT_EQ(0, store.calls("read_stats_async"));

  store.hold_async();
  g_sec = t0 + 50;
  g_nsec = 0;  // exactly refresh_at
  // The lookup that starts the refresh does not wait for it and returns the old 101. As the answer
  // is being held, the next lookup is certain to run while the refresh is in flight.
  ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));
  EXPECT_EQ(101u, out.size);
  EXPECT_EQ(1, store.calls("read_stats_async"));
  // A second lookup while the refresh is in flight finds the entry claimed.
  ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));
  EXPECT_EQ(1, store.calls("read_stats_async"));

  // The answer renews the entry as of t0+50: refresh t0+100, expiry t0+150.
  store.release_async();
  // The new figures may be looked for only once the answer has been processed.
  ASSERT_TRUE(store.wait_async_idle(std::chrono::seconds(10)));
  EXPECT_TRUE(logged_at(20, "async stats refresh response for bucket=:photos[photos.id]"));
  // One second before the renewed refresh time, so the 500 + 1 bytes are served without a new
  // refresh. The first entry would have been due for one since t0 + 50.
  g_sec = t0 + 99;
  ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));
  EXPECT_EQ(501u, out.size);
  EXPECT_EQ(1, store.calls("read_stats"));
  EXPECT_EQ(1, store.calls("read_stats_async"));

  // Past the first expiry, and exactly at the renewed one: read synchronously.
  store.hold_async();
  // With asynchronous answers held, the 901 below can come only from the synchronous read.
  put_bucket(b, owner, stats_of(900, 4096, 5));
  g_sec = t0 + 150;
  ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));
  EXPECT_EQ(901u, out.size);
  EXPECT_EQ(2, store.calls("read_stats"));
  // Has to happen before the cache goes out of scope. Its destructor waits for outstanding
  // refreshes, and one still held would keep it waiting.
  store.release_async();
}

TEST_F(QuotaCacheTest, FailedRefreshLeavesEntryServedUntilExpiry) {
  // A refresh can fail in two ways. Either the read does not start, and an error is logged at
  // level 0, or it starts and its answer is an error, which leaves just the usual response line at
  // level 20. Both must leave the old entry in place.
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
      // Bucket names come from outside; none may end the line and forge another.
      {"not\nstarted", "read_stats_async",
       "zib bucket async refresh handler: could not get bucket stats for bucket=not\\nstarted", 0},
      {"bad\r\n\x1b", "read_stats_async_response",
       "async stats refresh response for bucket=:bad\\r\\n\\u001b[bad\\r\\n\\u001b.id]", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.clear();
    const auto b = make_bucket(c.name);
    const auto owner = user_owner("alice");
    put_bucket(b, owner, stats_of(100, 4096, 3));
    ZIBBucketStatsCache cache(&store);
    cache.set_clock(fake_now);
    // The clock is not set back between rows, so the times of a row are counted from its own
    // start.
    const uint32_t start = g_sec;
    ZIBStorageStats out;
    ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));

    put_bucket(b, owner, stats_of(500, 4096, 3));
    // Scripted after the first lookup, which must succeed to create the entry.
    store.script(c.op, {-5});
    g_sec = start + 60;
    ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));
    ASSERT_TRUE(store.wait_async_idle(std::chrono::seconds(10)));
    EXPECT_TRUE(logged_at(c.prio, c.message)) << texts();
    // The lookup reports only a refresh that could not start. An error in the answer arrives after
    // the lookup has moved on.
    EXPECT_EQ(std::string(c.op) == "read_stats_async",
              logged("test: ERROR: quota async refresh returned ret=-5"));

    // Counts run on from earlier rows, so the checks below compare with these.
    const int started = store.calls("read_stats_async");
    const int reads = store.calls("read_stats");
    // One second before expiry. The failed attempt has left the refresh time cleared, so there is
    // no second try and the old figures are served.
    g_sec = start + 99;
    ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));
    EXPECT_EQ(101u, out.size);  // still the old entry
    EXPECT_EQ(started, store.calls("read_stats_async"));

    // Expiry is inclusive: at exactly 100 seconds the entry no longer counts and the store is
    // read.
    g_sec = start + 100;
    ASSERT_EQ(0, cache.get_stats(owner, b, out, null_yield, &dpp));
    EXPECT_EQ(501u, out.size);
    EXPECT_EQ(reads + 1, store.calls("read_stats"));
  }
}

TEST_F(QuotaCacheTest, CacheSizeBoundsTheEntries) {
  // The lookups go a, b, c, a, b, c. With room for two, c pushes out a, the next a pushes out b,
  // and so on, so that every lookup misses and 2 is no better than 0. With room for three the
  // second round is served from memory. A size of -1 keeps all three as well and does not mean an
  // empty cache.
  struct Case {
    const char* size;
    int reads;  // store reads for two rounds over three buckets
  } cases[] = {{"0", 6}, {"2", 6}, {"3", 3}, {"-1", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    set("zib_quota_cache_size", c.size);
    // A store for each row makes its read count start at 0. The cache is likewise built anew,
    // after the size has been set.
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
  // With a lifetime of 0 both times of an entry equal the moment of the read. The first lookup
  // finds nothing and just reads the store. The other two find an entry that is due as well as
  // expired, so each starts a refresh and also reads synchronously: 3 reads and 2 refreshes.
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
  // Nothing is cached yet, so there is no entry to change and none is created; the next lookup
  // reads the store and does not include these 10 bytes.
  EXPECT_FALSE(cache.map_find_and_update(user_owner("alice"), b, &before));

  ZIBStorageStats out;
  ASSERT_EQ(0, cache.get_stats(user_owner("alice"), b, out, null_yield, &dpp));
  // On top of the cached 101, 8192 and 4 this gives 101 + 1 = 102 bytes, 8192 + 4096 = 12288
  // rounded, and 0 objects, as 4 - 10 stops at zero.
  ZIBQuotaStatsUpdate<zib_bucket> add(-10, 1, 0);
  EXPECT_TRUE(cache.map_find_and_update(user_owner("alice"), b, &add));
  ASSERT_EQ(0, cache.get_stats(user_owner("alice"), b, out, null_yield, &dpp));
  EXPECT_EQ(102u, out.size);
  EXPECT_EQ(12288u, out.size_rounded);
  EXPECT_EQ(0u, out.num_objects);
}

TEST_F(QuotaCacheTest, DestructionWaitsForOutstandingRefreshes) {
  const auto b = make_bucket("photos");
  put_bucket(b, user_owner("alice"), stats_of(100, 4096, 3));
  // Held by pointer so that the test can choose the moment and the thread of its destruction.
  auto cache = std::make_unique<ZIBBucketStatsCache>(&store);
  cache->set_clock(fake_now);
  ZIBStorageStats out;
  ASSERT_EQ(0, cache->get_stats(user_owner("alice"), b, out, null_yield, &dpp));
  store.hold_async();
  g_sec += 60;
  ASSERT_EQ(0, cache->get_stats(user_owner("alice"), b, out, null_yield, &dpp));
  // Makes certain that a refresh is outstanding, or the test would prove nothing.
  ASSERT_EQ(1, store.pending_async());

  VornContext* cct = ctx.cct();
  // The destructor blocks until the held answer has been handled. It needs its own thread, so that
  // this one stays free to release the answer; on a single thread the two would wait for each
  // other.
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
  // The answer must be logged before the destruction ends, as it still works on the cache.
  EXPECT_LT(response - texts.begin(), destroyed - texts.begin());
}

// ---- owner statistics cache: cache side

TEST_F(QuotaCacheTest, OwnerStatsComeFromTotalsAndRefreshThroughLogPrefix) {
  const auto owner = user_owner("alice", "acme");
  store.set_owner_stats(owner, {stats_of(10, 4096, 1), {}, {}});
  // Its prefix differs from the "test: " of dpp, so each line shows which of the two providers
  // logged it.
  DoutPrefix log_prefix(ctx.cct(), vorn_subsys_zib, "owner: ");
  ZIBOwnerStatsCache cache(&log_prefix, &store, false);
  cache.set_clock(fake_now);
  ZIBStorageStats out;
  // The bucket plays no part here: "x" is not in the store, and the figures come from the owner's
  // totals.
  ASSERT_EQ(0, cache.get_stats(owner, make_bucket("x"), out, null_yield, &dpp));
  EXPECT_EQ(10u, out.size);

  store.set_owner_stats(owner, {stats_of(20, 4096, 2), {}, {}});
  // Reaches refresh_at exactly, so the lookup returns the old figures and starts the refresh.
  g_sec += 50;
  ASSERT_EQ(0, cache.get_stats(owner, make_bucket("x"), out, null_yield, &dpp));
  ASSERT_TRUE(store.wait_async_idle(std::chrono::seconds(10)));
  EXPECT_TRUE(logged_at(20, "owner: initiating async quota refresh for owner=acme$alice"))
      << texts();
  ASSERT_EQ(0, cache.get_stats(owner, make_bucket("x"), out, null_yield, &dpp));
  EXPECT_EQ(20u, out.size);
  // The 20 came from the asynchronous answer, as the one synchronous read was the first lookup.
  EXPECT_EQ(1, store.calls("load_stats"));

  // A refresh that cannot start is logged through the same prefix.
  store.script("load_stats_async", {-5});
  // The refresh renewed the entry, so it falls due again 50 seconds after that, not at its first
  // expiry.
  g_sec += 50;
  ASSERT_EQ(0, cache.get_stats(owner, make_bucket("x"), out, null_yield, &dpp));
  EXPECT_TRUE(logged_at(0, "owner: could not read stats for owner=acme$alice")) << texts();
  // The cache's own prefix names the owner, while the error code is logged through the provider of
  // the lookup.
  EXPECT_TRUE(logged("test: ERROR: quota async refresh returned ret=-5"));
}

TEST_F(QuotaCacheTest, OwnerFetchFailuresAndUnknownOwners) {
  ZIBOwnerStatsCache cache(nullptr, &store, false);
  cache.set_clock(fake_now);
  // Unknown: the statistics as load_stats left them are cached.
  ZIBStorageStats out = stats_of(3, 4, 5);
  ASSERT_EQ(0, cache.get_stats(user_owner("ghost"), make_bucket("x"), out, null_yield, &dpp));
  EXPECT_EQ(3u, out.size);
  ZIBStorageStats again;
  ASSERT_EQ(0, cache.get_stats(user_owner("ghost"), make_bucket("x"), again, null_yield, &dpp));
  EXPECT_EQ(5u, again.num_objects);
  EXPECT_EQ(1, store.calls("load_stats"));

  store.script("load_stats", {-5});
  const zib_owner account = zib_account_id("ZIB00000000000000001");
  EXPECT_EQ(-5, cache.get_stats(account, make_bucket("x"), out, null_yield, &dpp));
  EXPECT_TRUE(logged_at(0, "test: could not read stats for owner ZIB00000000000000001")) << texts();
  store.script("load_stats", {-5});
  // Name and tenant both hold line breaks, which must be escaped so that the message stays one
  // line.
  EXPECT_EQ(-5, cache.get_stats(user_owner("eve\ntest: forged", "t\r"), make_bucket("x"), out,
                                null_yield, &dpp));
  EXPECT_TRUE(logged_at(0, "test: could not read stats for owner t\\r$eve\\ntest: forged"))
      << texts();
  // With no log prefix, a refresh logs nothing through it but still runs.
  g_sec += 50;
  // The entry of the unknown owner is 50 seconds old and therefore due, although the failed
  // lookups of other owners came in between.
  ASSERT_EQ(0, cache.get_stats(user_owner("ghost"), make_bucket("x"), out, null_yield, &dpp));
  ASSERT_TRUE(store.wait_async_idle(std::chrono::seconds(10)));
  EXPECT_EQ(1, store.calls("load_stats_async"));
}

}  // namespace
