/*
 * Tests loading a bucket with logging, syncing an owner's bucket statistics and collecting a
 * user's bucket entries, all against an in-memory store. The store records its calls and can be
 * scripted to return chosen results, so the tests check the order of calls, paging and error
 * handling as well as the outcome. A sync lists a page of buckets, then loads, pushes and
 * shard-checks them, and completes the flush after the last page. Log lines are read back from the
 * test context and compared as whole texts.
 */
#include "zib/quota/bucket_stats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/test_context.h"
#include "log/dout_prefix.h"
#include "log/subsystem_map.h"
#include "sal/memory_store.h"

namespace {

using zib::sal::MemoryStore;
using zib::sal::ZIBObjCategory;

class BucketStatsTest : public ::testing::Test {
 protected:
  BucketStatsTest() : store(ctx.cct()), dpp(ctx.cct(), vorn_subsys_zib, "stats: ") {}

  // A bucket of `owner` in `tenant` holding `objects` objects of 100 bytes each, created at
  // `created` seconds after the epoch.
  void add_bucket(const zib_owner& owner, const std::string& tenant, const std::string& name,
                  uint64_t objects, int64_t created = 0) {
    // Tests rebuild the id as name plus ".id" when they look a bucket up, so this form must stay
    // in step with them.
    ZIBBucketInfo info;
    info.bucket.tenant = tenant;
    info.bucket.name = name;
    info.bucket.bucket_id = name + ".id";
    info.owner = owner;
    info.creation_time = vorn::real_time(std::chrono::seconds(created));
    ZIBStorageStats s;
    s.num_objects = objects;
    s.size = objects * 100;
    s.size_rounded = objects * 4096;
    store.put_bucket(info, {}, {{ZIBObjCategory::Main, s}});
  }

  // Sets the listing chunk size. With 2, five buckets arrive as pages of 2, 2 and 1, so the paging
  // loop runs three times.
  void set_page_size(int n) {
    ctx.cct()->_conf.set_val("zib_list_buckets_max_chunk", std::to_string(n));
  }

  // Operation names in the order the store was called, for checking sequence as well as presence.
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& c : store.call_log()) out.push_back(c.op);
    return out;
  }
  // The marker passed to each call of op, in call order; for listings this shows where each page
  // began.
  std::vector<std::string> markers(const std::string& op) const {
    std::vector<std::string> out;
    for (const auto& c : store.call_log())
      if (c.op == op) out.push_back(c.marker);
    return out;
  }

  // Must stay ahead of store and dpp: members are initialised in declaration order, and both are
  // built from ctx.cct().
  vorn::test::ScopedContext ctx;
  MemoryStore store;
  DoutPrefix dpp;
  const zib_owner alice{zib_user("", "alice")};
  const zib_owner account{zib_account_id("ZIB00000000000000001")};
};

// Reports success for every bucket load but hands back no handle.
class HandlelessStore : public MemoryStore {
 public:
  using MemoryStore::MemoryStore;
  // Leaves the caller's pointer as it was, so a result of 0 alone does not prove that there is a
  // bucket to use.
  int load_bucket(const DoutPrefixProvider*, const zib_bucket&, std::unique_ptr<zib::sal::Bucket>*,
                  optional_yield) override {
    return 0;
  }
};

TEST_F(BucketStatsTest, LoadBucketOrLogCountsAMissingHandleAsNotFoundAndLogsFailures) {
  add_bucket(alice, "t1", "found", 1);
  // No bucket is put in this store, since its load_bucket does not look at what is stored.
  HandlelessStore handleless(ctx.cct());
  struct Case {
    const char* what;
    zib::sal::Driver* driver;
    const char* name;
    int script;  // scripted load_bucket result, or 0
    int want;
    const char* log;  // null: nothing logged
  };
  const Case cases[] = {
      {"stored", &store, "found", 0, 0, nullptr},
      {"unknown", &store, "ghost", 0, -2,
       "stats: could not get bucket info for bucket=t1:ghost[ghost.id] r=-2"},
      {"store error", &store, "found", -5, -5,
       "stats: could not get bucket info for bucket=t1:found[found.id] r=-5"},
      {"success without a handle", &handleless, "found", 0, -2,
       "stats: could not get bucket info for bucket=t1:found[found.id] r=-2"},
  };
  // The handle-less success becomes -2, the same result as for an unknown bucket, while an error
  // from the store, such as -5, is passed on unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the lines of earlier cases, so the comparison at the end sees this case's output
    // alone.
    ctx.clear();
    // A scripted result is used up by one call, so it does not carry over into the next case.
    if (c.script != 0) store.script("load_bucket", {c.script});
    zib_bucket bucket;
    bucket.tenant = "t1";
    bucket.name = c.name;
    bucket.bucket_id = std::string(c.name) + ".id";
    std::unique_ptr<zib::sal::Bucket> b;
    EXPECT_EQ(c.want, zib_load_bucket_or_log(&dpp, c.driver, bucket, null_yield, &b));
    if (c.want == 0) {
      ASSERT_NE(nullptr, b);
      EXPECT_EQ("found", b->get_info().bucket.name);
    }
    // Comparing the whole list also catches an extra line, and proves that a successful load logs
    // nothing.
    EXPECT_EQ(c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{}, ctx.texts());
  }
}

// Having no buckets is not an error: the one listing comes back empty and the flush is still
// completed.
TEST_F(BucketStatsTest, SyncOfOwnerWithoutBucketsListsOnceThenCompletesFlush) {
  EXPECT_EQ(0, zib_sync_all_stats(&dpp, null_yield, &store, alice, ""));
  EXPECT_EQ((std::vector<std::string>{"list_buckets", "complete_flush_stats"}), ops());
  EXPECT_TRUE(ctx.texts().empty());
}

TEST_F(BucketStatsTest, SyncWalksEveryPageAndRebuildsTheOwnersTotals) {
  set_page_size(2);
  // Bucket i holds i objects, so the owner's total is 1+2+3+4+5 = 15 objects, or 1500 bytes at 100
  // each. The different counts also show which bucket each shard check was for.
  for (int i = 1; i <= 5; ++i) add_bucket(account, "t1", "b" + std::to_string(i), i);
  // The 50 and 70 objects of these two buckets would push the total past 15 if the tenant or the
  // owner were ignored.
  add_bucket(account, "other", "elsewhere", 50);  // another tenant
  add_bucket(alice, "t1", "hers", 70);            // another owner

  EXPECT_EQ(0, zib_sync_all_stats(&dpp, null_yield, &store, account, "t1"));

  // Each page starts after the previous page's next marker; the last page has none.
  EXPECT_EQ((std::vector<std::string>{"", "b2", "b4"}), markers("list_buckets"));
  for (const auto& c : store.call_log()) {
    if (c.op == "list_buckets") {
      // For a listing, max holds the page size that was asked for; for check_bucket_shards below
      // it holds an object count.
      EXPECT_EQ(2, c.max);
    }
  }
  EXPECT_EQ(5, store.calls("sync_owner_stats"));
  EXPECT_EQ(1, store.calls("complete_flush_stats"));
  // The shard check gets the object count that the push reported.
  std::vector<int64_t> shard_counts;
  for (const auto& c : store.call_log())
    if (c.op == "check_bucket_shards") shard_counts.push_back(c.max);
  EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4, 5}), shard_counts);

  auto totals = store.owner_stats(account);
  ASSERT_TRUE(totals);
  EXPECT_EQ(15u, totals->stats.num_objects);
  EXPECT_EQ(1500u, totals->stats.size);
  // The flush must come after the last push and shard check, not once per page.
  EXPECT_EQ(ops().back(), "complete_flush_stats");
}

// Failures of listing, pushing and flushing end the sync and are returned. A bucket that cannot be
// loaded is logged and skipped, and a failed shard check is logged without stopping anything, so
// both still return 0 and reach the flush.
TEST_F(BucketStatsTest, SyncFailuresAreLoggedAndEndOrSkipAsTheirStepRequires) {
  struct Case {
    const char* what;
    const char* op;
    // One result per call, in order. A 0 lets the call run normally, so {0, -5} serves the first
    // page and fails the second; calls after the script has run out also behave normally.
    std::deque<int> script;
    int expected;
    const char* log;
    // Failed calls count too: a first push that fails gives 1, not 0.
    int pushes;   // sync_owner_stats calls
    int flushes;  // complete_flush_stats calls
  };
  const Case cases[] = {
      {"listing fails",
       "list_buckets",
       {-5},
       -5,
       "stats: failed to list buckets: (5) Input/output error",
       0,
       0},
      {"second page fails",
       "list_buckets",
       {0, -5},
       -5,
       "stats: failed to list buckets: (5) Input/output error",
       2,
       0},
      {"bucket not loaded is skipped",
       "load_bucket",
       {-2},
       0,
       "stats: ERROR: could not read bucket info: bucket=<NULL> ret=-2",
       2,
       1},
      {"push fails ends at once",
       "sync_owner_stats",
       {-13},
       -13,
       "stats: ERROR: could not sync bucket stats: ret=-13",
       1,
       0},
      {"shard check failure changes nothing",
       "check_bucket_shards",
       {-28},
       0,
       "stats: ERROR in check_bucket_shards: (28) No space left on device",
       3,
       1},
      {"flush fails",
       "complete_flush_stats",
       {-110},
       -110,
       "stats: ERROR: failed to complete syncing owner stats: ret=-110",
       3,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A context and store of its own for each case, so that logged lines, call counts and unused
    // scripts cannot leak from one case to the next.
    vorn::test::ScopedContext local;
    MemoryStore s(local.cct());
    DoutPrefix p(local.cct(), vorn_subsys_zib, "stats: ");
    local.cct()->_conf.set_val("zib_list_buckets_max_chunk", "2");
    // Three buckets at page size 2 give pages {a, b} and {c}. When the second listing fails, a and
    // b have already been pushed, hence the 2 pushes and no flush in that case.
    for (const char* name : {"a", "b", "c"}) {
      ZIBBucketInfo info;
      info.bucket.name = name;
      info.owner = alice;
      s.put_bucket(info);
    }
    s.script(c.op, c.script);

    EXPECT_EQ(c.expected, zib_sync_all_stats(&p, null_yield, &s, alice, ""));
    EXPECT_EQ((std::vector<std::string>{c.log}), local.texts());
    EXPECT_EQ(c.pushes, s.calls("sync_owner_stats"));
    EXPECT_EQ(c.flushes, s.calls("complete_flush_stats"));
  }
}

TEST_F(BucketStatsTest, SyncSkipsABucketTheStoreAnswersWithoutAHandle) {
  HandlelessStore handleless(ctx.cct());
  ZIBBucketInfo info;
  info.bucket.name = "a";
  info.owner = alice;
  // Listing still works in this store, so the sync does find the bucket and gets as far as loading
  // it.
  handleless.put_bucket(info);

  EXPECT_EQ(0, zib_sync_all_stats(&dpp, null_yield, &handleless, alice, ""));
  EXPECT_EQ(
      std::vector<std::string>{"stats: ERROR: could not read bucket info: bucket=<NULL> ret=-2"},
      ctx.texts());
  // The missing handle is treated as -2 and the bucket is skipped before anything is pushed, while
  // the sync goes on to its flush.
  EXPECT_EQ(0, handleless.calls("sync_owner_stats"));
  EXPECT_EQ(1, handleless.calls("complete_flush_stats"));
}

TEST_F(BucketStatsTest, SyncLogsAtLevelZeroOfTheGatewaySubsystem) {
  store.script("list_buckets", {-5});
  zib_sync_all_stats(&dpp, null_yield, &store, alice, "");
  auto entries = ctx.captured();
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(0, entries[0].prio);
  EXPECT_EQ(vorn_subsys_zib, entries[0].subsys);
}

TEST_F(BucketStatsTest, UserBucketsStatsCollectsEveryPageByName) {
  set_page_size(2);
  // Creation times differ by bucket, 1000 + i seconds, so the check of b3 against 1003 shows that
  // entries are not mixed up between names or pages.
  for (int i = 1; i <= 5; ++i) add_bucket(alice, "", "b" + std::to_string(i), i, 1000 + i);
  add_bucket(account, "", "not-hers", 1);
  auto user = store.get_user(zib_user("", "alice"));

  std::map<std::string, bucket_meta_entry> usage;
  EXPECT_EQ(0, zib_user_get_all_buckets_stats(&dpp, &store, *user, usage, null_yield));

  ASSERT_EQ(5u, usage.size());
  EXPECT_EQ((std::vector<std::string>{"", "b2", "b4"}), markers("list_buckets"));
  EXPECT_EQ(vorn::real_time(std::chrono::seconds(1003)), usage["b3"].creation_time);
  // The listing asks for no statistics, so the store reports none.
  EXPECT_EQ(0u, usage["b3"].count);
  EXPECT_EQ(0u, usage["b3"].size);
}

TEST_F(BucketStatsTest, UserBucketsStatsKeepsCallersEntriesAndEarlierPagesOnFailure) {
  set_page_size(2);
  for (int i = 1; i <= 5; ++i) add_bucket(alice, "", "b" + std::to_string(i), i, 1000 + i);
  auto user = store.get_user(zib_user("", "alice"));
  // The first listing runs normally and yields b1 and b2; the second fails, so b3 to b5 are not
  // reached.
  store.script("list_buckets", {0, -5});

  std::map<std::string, bucket_meta_entry> usage;
  // Stands for an entry the caller already had. Its values differ from what the listing would
  // supply for b1, so an overwrite would show.
  usage["b1"] = bucket_meta_entry{7, 8, vorn::real_time(std::chrono::seconds(9)), 10};
  EXPECT_EQ(-5, zib_user_get_all_buckets_stats(&dpp, &store, *user, usage, null_yield));

  // The caller's b1 plus b2 from the first page. The map is not rolled back on failure, so callers
  // have to look at the result code to know that it may be incomplete.
  ASSERT_EQ(2u, usage.size());
  EXPECT_EQ(7u, usage["b1"].size);  // the caller's entry is not overwritten
  EXPECT_EQ(10u, usage["b1"].count);
  EXPECT_EQ(vorn::real_time(std::chrono::seconds(1002)), usage["b2"].creation_time);
  EXPECT_EQ((std::vector<std::string>{"stats: failed to read user buckets: ret=-5"}), ctx.texts());
}

}  // namespace
