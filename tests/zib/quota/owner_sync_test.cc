/*
 * Checks the owner statistics cache's upkeep: noting written buckets, pushing a bucket's figures
 * to its owner, syncing one owner in full and walking a whole section of owners. The first tests
 * build the cache with threads off and call these steps directly, judging them by return values,
 * log lines and the store's call counts. The later ones let the cache's own threads do the work.
 * There the cache sits in an inner scope, because its destructor ends the threads and the final
 * log and counts are settled only after that.
 */
#include "zib/quota/owner_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "common/real_clock.h"
#include "common/test_context.h"
#include "sal/memory_store.h"
#include "support/stats_cache_fixture.h"
#include "zib/quota/stats_cache.h"

namespace {

using stats_cache_fixture::make_bucket;
using stats_cache_fixture::QuotaCacheTest;
using stats_cache_fixture::stats_of;
using stats_cache_fixture::user_owner;
using stats_cache_fixture::wait_for;
using zib::sal::MemoryStore;

// ---- pauses between passes

TEST(BucketSyncPause, ScalesTruncatesAndNeverDropsBelowOneSecond) {
  // The product is cut off, not rounded: 180 x 3600 / 86400 = 7.5 gives 7. A product below 1, such
  // as 10 x 3600 / 86400, would be cut to 0 and is raised to 1, so that a thread pausing this long
  // cannot spin.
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
  // The interval is signed. Were it made unsigned before the lower bound is applied, -5 would turn
  // into an enormous pause.
  EXPECT_EQ(zib_owner_sync_pause(-5), 1u);
}

// ---- owner statistics cache: written buckets and syncs

TEST_F(QuotaCacheTest, WrittenBucketsKeepTheirFirstOwnerWithoutThreads) {
  // With no threads running, nothing but the calls below touches the set of written buckets.
  ZIBOwnerStatsCache cache(nullptr, &store, false);
  cache.data_modified(user_owner("alice"), make_bucket("a"));
  // The bucket is already noted for alice, so this second owner is dropped rather than replacing
  // her.
  cache.data_modified(user_owner("bob"), make_bucket("a"));
  cache.data_modified(user_owner("bob"), make_bucket("b"));
  const auto dirty = cache.get_dirty_buckets();
  ASSERT_EQ(2u, dirty.size());
  EXPECT_EQ(user_owner("alice"), dirty.at(make_bucket("a")));
  EXPECT_EQ(user_owner("bob"), dirty.at(make_bucket("b")));
  // Noting a write happens in memory; the bucket is not looked up in the store.
  EXPECT_EQ(0, store.calls("load_bucket"));
}

TEST_F(QuotaCacheTest, SyncBucketPushesStatsAndChecksShards) {
  // Together the rows walk through the order of the steps: load the bucket, push its statistics,
  // check its shards. A failure in a step is the result of the sync.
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
    // The scripted error answers one coming call of that operation.
    if (c.op) store.script(c.op, {-5});
    // The bucket is stored under alice but synced for "nobody", and the "ok" row still succeeds.
    EXPECT_EQ(c.want, cache.sync_bucket(user_owner("nobody"), b, null_yield, &dpp));
    if (c.message) {
      EXPECT_TRUE(logged_at(0, c.message)) << texts();
    } else {
      // Covers the failed shard check too, whose error is returned without a message.
      EXPECT_TRUE(ctx.texts().empty()) << texts();
    }
  }
  // The shard check is given the object count that the push reported.
  bool checked = false;
  for (const auto& call : store.call_log()) {
    if (call.op == "check_bucket_shards" && call.target.find("ok") != std::string::npos) {
      // The bucket was stored with 3 objects in its main category, and the fixture adds one more
      // in another, so the push reports 4.
      EXPECT_EQ(4, call.max);
      checked = true;
    }
  }
  // Without this the loop would also pass if the shard check had not been called.
  EXPECT_TRUE(checked);
}

TEST_F(QuotaCacheTest, SyncOwnerSkipsIdleAndRecentOwners) {
  using vorn::real_clock;
  // One clock reading serves all rows. The owner marked as synced now is slightly in the past when
  // its row runs, which is well within its wait of 3600 seconds.
  const auto now = real_clock::now();
  const auto old = real_clock::from_time_t(1000);
  const auto older = real_clock::from_time_t(500);
  const auto ahead = now + std::chrono::minutes(10);  // a clock that was set back
  // An owner is idle when its last update lies before its last sync, as with 500 and 1000; equal
  // times do not count. An owner that is not skipped as idle must still have its wait behind it.
  // In the negative row the last sync is 600 seconds ahead: taken literally, a wait of -3600 would
  // place the next sync 3000 seconds ago and let it run, but taken as 0 it is still to come.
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
      {"idle, a name with a line break", user_owner("u\ntest: x"), old, older, "false", "3600",
       false, "test: owner is idle, not doing a full sync (owner=u\\ntest: x)"},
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
    // The order is statistics, last sync, last update.
    store.set_owner_stats(c.owner, {stats_of(1, 1, 1), c.last_synced, c.last_updated});
    // The store counts calls across all rows, so the row is judged by the difference.
    const int flushes = store.calls("complete_flush_stats");
    // A skipped owner also gives 0, so the flush count below is what tells a sync from a skip.
    EXPECT_EQ(0, cache.sync_owner(&dpp, c.owner, null_yield));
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
  // The totals exist but the account itself does not, so the -2 below comes from looking up the
  // account.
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

  // This error is used up by the next sync. The one after it reads the statistics normally and so
  // gets as far as the flush, which is scripted to fail in turn.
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
  // Gives user7 empty totals with unset times. These are equal, so the owner is not idle, and the
  // last sync is long past, so it is due.
  store.set_owner_stats(user_owner("user7"), {});
  ZIBOwnerStatsCache cache(nullptr, &store, false);
  // The other 1000 users have no totals and fail with -2. Such failures are logged, and neither
  // stop the walk nor change its result.
  EXPECT_EQ(0, cache.sync_all_owners(&dpp, "user"));
  // 1001 keys make one page of 1000 and one of a single key. The listing is completed once at its
  // end, not once per page.
  EXPECT_EQ(2, store.calls("meta_list_keys_next"));
  EXPECT_EQ(1, store.calls("meta_list_keys_complete"));
  EXPECT_EQ(1001, store.calls("load_stats"));
  EXPECT_EQ(1, store.calls("complete_flush_stats"));  // only user7 has totals
  EXPECT_TRUE(logged_at(5, "test: ERROR: sync_owner() failed, owner=user1 ret=-2")) << texts();
  EXPECT_TRUE(logged_at(20, "test: ZIBOwnerStatsCache: sync owner=user1000"));
}

TEST_F(QuotaCacheTest, SyncAllOwnersReadsAccountKeysThatAreNoAccountIdsAsUsers) {
  store.put_account("notanid", ZIBAccountInfo());
  // The totals are stored under a user of that name. The one flush below therefore shows that the
  // key was read as a user, and the absent account lookup confirms it.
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
  // A listing that could not be started is not completed, whereas one that fails while running is,
  // as the count of 1 at the end shows.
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
  const auto gone = make_bucket("go\x1bne");
  {
    ZIBOwnerStatsCache cache(nullptr, &store, true);
    cache.data_modified(user_owner("alice"), good);
    cache.data_modified(user_owner("alice"), gone);
    // Waits for both outcomes, so it does not matter which bucket the thread takes first.
    ASSERT_TRUE(wait_for([&] {
      return store.calls("check_bucket_shards") >= 1 &&
             logged("WARNING: sync_bucket() returned r=-2");
    })) << texts();
    // A failed bucket is not put back.
    EXPECT_EQ(0u, cache.get_dirty_buckets().count(gone));
  }
  EXPECT_TRUE(logged("BucketsSyncThread: sync owner=alice bucket=:good[good.id]"));
  EXPECT_TRUE(
      logged("zib bucket sync thread: could not get bucket info for bucket=:go\\u001bne"
             "[go\\u001bne.id] r=-2"));
  for (const char* t : {"BucketsSyncThread: start", "BucketsSyncThread: done",
                        "OwnerSyncThread: start", "OwnerSyncThread: done"}) {
    EXPECT_TRUE(logged(t)) << t;
  }
  // The debug interval is off by default: the threads say nothing of it, at any level.
  EXPECT_FALSE(logged_prefix("DEBUG: since the zib_reshard_debug_interval")) << texts();
}

TEST_F(QuotaCacheTest, ThreadsSayNothingOfAZeroDebugInterval) {
  set("zib_user_quota_bucket_sync_interval", "86400");
  set("zib_reshard_debug_interval", "0");
  { ZIBOwnerStatsCache cache(nullptr, &store, true); }
  // Shows that the thread ran to its end, without which the absence of the debug line would prove
  // nothing.
  EXPECT_TRUE(logged("BucketsSyncThread: done")) << texts();
  EXPECT_FALSE(logged_prefix("DEBUG: since the zib_reshard_debug_interval")) << texts();
}

TEST_F(QuotaCacheTest, ThreadsPausingForADayStopAtOnceAndReportTheDebugFactor) {
  set("zib_user_quota_bucket_sync_interval", "86400");
  set("zib_reshard_debug_interval", "3600");
  { ZIBOwnerStatsCache cache(nullptr, &store, true); }
  // The factor is 3600 / 86400, the debug interval as a fraction of a day. Even so, the bucket
  // pause is still an hour, so the test can end quickly only because destroying the cache
  // interrupts the pauses.
  EXPECT_TRUE(logged_at(0,
                        "DEBUG: since the zib_reshard_debug_interval is set at 3600 the "
                        "zib_user_quota_bucket_sync_interval will be multiplied by a factor "
                        "of 0.0416667"))
      << texts();
  int done = 0;
  // The comparison counts as 1 or 0. Two lines are expected because the user and the account
  // sections have a thread each.
  for (const auto& t : ctx.texts()) done += t == "OwnerSyncThread: done";
  EXPECT_EQ(2, done);
  // Both owner sections were listed once.
  EXPECT_EQ(2, store.calls("meta_list_keys_init"));
}

// Holds the first owner-statistics read until the cache is going down.
class HoldingStore : public MemoryStore {
 public:
  using MemoryStore::MemoryStore;
  // Filled in by the test after the cache is built. The cache's threads already run by then and
  // may be inside load_stats, so the pointer is atomic and null has to be waited out.
  std::atomic<ZIBOwnerStatsCache*> cache{nullptr};
  int load_stats(const DoutPrefixProvider* dpp, optional_yield y, const zib_owner& owner,
                 ZIBStorageStats& stats, vorn::real_time& last_synced,
                 vorn::real_time& last_updated) override {
    // The exchange lets just the first caller in; later reads pass straight through.
    if (!held.exchange(true)) {
      // Set before the wait, as the test leaves the cache's scope only once it sees this flag.
      reached = true;
      wait_for([&] { return cache.load() != nullptr && cache.load()->going_down(); });
    }
    return MemoryStore::load_stats(dpp, y, owner, stats, last_synced, last_updated);
  }
  std::atomic<bool> held{false};
  std::atomic<bool> reached{false};
};

TEST_F(QuotaCacheTest, StoppingOwnerThreadSkipsRemainingKeysButFinishesListing) {
  // Declared outside the inner scope so that it outlives the cache and its threads.
  HoldingStore holding(ctx.cct());
  for (int i = 0; i < 1001; ++i) {
    ZIBUserInfo u;
    u.user_id.id = "user" + std::to_string(i);
    holding.put_user(u);
  }
  {
    ZIBOwnerStatsCache cache(nullptr, &holding, true);
    holding.cache = &cache;
    // From here the owner thread is known to be inside its first read. Leaving the scope starts
    // the shutdown, which releases that read.
    ASSERT_TRUE(wait_for([&] { return holding.reached.load(); }));
  }
  // The read that was held is the only one; the other 1000 users are passed over. The pages are
  // still fetched to the end, so that the listing can be completed.
  EXPECT_EQ(1, holding.calls("load_stats"));
  // Two pages of "user", one of "account"; both listings completed.
  EXPECT_EQ(3, holding.calls("meta_list_keys_next"));
  EXPECT_EQ(2, holding.calls("meta_list_keys_complete"));
}

}  // namespace
