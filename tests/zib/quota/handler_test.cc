/*
 * Checks whether a write that would pass a limit is refused, first through check_entity_quota with
 * hand-made usage figures, then through a handler that reads usage from an in-memory store. The
 * fixtures build on one another: the log tests add a captured log, and the handler tests add a
 * store, a bucket and its owner to that. A handler test puts usage into the store before its first
 * check, because a bucket's later checks are served from the handler's cache and change through
 * update_stats.
 */
#include "zib/quota/handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/test_context.h"
#include "log/dout_prefix.h"
#include "sal/memory_store.h"
#include "zib/request/errors.h"

namespace {

// The result is enabled, so a case for a disabled quota has to clear the flag afterwards. The
// limits are signed because a negative one stands for no limit.
ZIBQuotaInfo quota(int64_t max_size, int64_t max_objects, bool raw = false) {
  ZIBQuotaInfo q;
  q.max_size = max_size;
  q.max_objects = max_objects;
  q.enabled = true;
  q.check_on_raw = raw;
  return q;
}

// The plain and the rounded size are set independently, so a case can show which of them an
// applier compares. With usage (1, 4096), one more byte and a limit of 4096, the raw applier sees
// 1 + 1 = 2 and allows it, while the rounded one sees 4096 + 4096 = 8192 and refuses.
ZIBStorageStats usage(uint64_t size, uint64_t size_rounded, uint64_t num_objects) {
  ZIBStorageStats s;
  s.size = size;
  s.size_rounded = size_rounded;
  s.num_objects = num_objects;
  return s;
}

TEST(QuotaApplier, LimitsAgainstUsageAfterTheWrite) {
  struct Case {
    const char* what;
    bool enabled;
    bool raw;
    int64_t max_size, max_objects;
    uint64_t size, size_rounded, num_objects;
    uint64_t add_objs, add_bytes;
    bool refused;
  };
  // Usage plus the write may equal a limit but not pass it: 4 + 1 objects fit 5, while 6 + 0 do
  // not, although nothing is added. Rounded rows first raise the added bytes to a multiple of
  // 4096. The saturation rows pick numbers whose wrapped sum would look harmless: 8192 +
  // 18446744073709547520 wraps to 4096, far below the limit of 1ll << 40, and 1 object plus the
  // largest count wraps to 0.
  const Case cases[] = {
      {"rounded 4096 fits 4096", true, false, 4096, -1, 0, 0, 0, 1, 4096, false},
      {"rounded 4097 counts 8192", true, false, 4096, -1, 0, 0, 0, 1, 4097, true},
      {"raw 4096 fits 4096", true, true, 4096, -1, 0, 0, 0, 1, 4096, false},
      {"raw 4097 over 4096", true, true, 4096, -1, 0, 0, 0, 1, 4097, true},
      {"rounded full refuses 1 byte", true, false, 4096, -1, 0, 4096, 0, 0, 1, true},
      {"raw 1 plus 1 fits", true, true, 4096, -1, 1, 4096, 0, 0, 1, false},
      {"negative limits never refuse", true, false, -1, -5, ~0ull >> 1, ~0ull >> 1, 1000000, 9,
       1 << 30, false},
      {"max_objects 0 refuses an object", true, false, -1, 0, 0, 0, 0, 1, 0, true},
      {"empty write within limits", true, false, 0, 0, 0, 0, 0, 0, 0, false},
      {"usage equal to limit allowed", true, false, -1, 5, 0, 0, 4, 1, 0, false},
      {"usage already over refuses empty write", true, false, -1, 5, 0, 0, 6, 0, 0, true},
      {"size already over refuses empty write", true, true, 10, -1, 11, 0, 0, 0, 0, true},
      {"disabled never refuses", false, false, 0, 0, 100, 100, 100, 1, 1, false},
      // Usage saturates instead of wrapping around to a small figure.
      {"rounded write of the largest size", true, false, 1ll << 40, -1, 0, 0, 0, 0,
       18446744073709551615ull, true},
      {"rounded write whose unit passes the largest size", true, false, 1ll << 40, -1, 0, 8192, 0,
       0, 18446744073709547520ull, true},
      {"raw write of the largest size", true, true, 1ll << 40, -1, 10, 0, 0, 0,
       18446744073709551615ull, true},
      {"largest object count, rounded", true, false, -1, 1000, 0, 0, 1, 18446744073709551615ull, 0,
       true},
      {"largest object count, raw", true, true, -1, 1000, 0, 0, 1, 18446744073709551615ull, 0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZIBQuotaInfo q = quota(c.max_size, c.max_objects, c.raw);
    // Has to follow the call of quota(), which switches the quota on.
    q.enabled = c.enabled;
    // The null provider makes these rows cover a check without logging as well.
    const int r =
        check_entity_quota(nullptr, "bucket", q, usage(c.size, c.size_rounded, c.num_objects),
                           c.add_objs, c.add_bytes);
    EXPECT_EQ(r, c.refused ? -ERR_QUOTA_EXCEEDED : 0);
  }
}

TEST(QuotaApplier, InstanceFollowsCheckOnRawAndIsShared) {
  const auto& def = ZIBQuotaInfoApplier::get_instance(quota(1, 1, false));
  const auto& raw = ZIBQuotaInfoApplier::get_instance(quota(1, 1, true));
  // For a polymorphic object, typeid on a reference gives the dynamic type, which tells the two
  // appliers apart.
  EXPECT_EQ(typeid(def), typeid(ZIBQuotaInfoDefApplier));
  EXPECT_EQ(typeid(raw), typeid(ZIBQuotaInfoRawApplier));
  // The limits differ from those used for `def`, yet the same object comes back. An applier is
  // therefore shared between quotas and must not keep limits of its own.
  EXPECT_EQ(&def, &ZIBQuotaInfoApplier::get_instance(quota(2, 2, false)));
}

class QuotaLogTest : public ::testing::Test {
 protected:
  // The lines for a write within quota are logged at level 20, so a lower setting would lose them.
  void SetUp() override { ctx.cct()->_conf.set_val("debug_zib", "20"); }

  // Captured texts that hold `needle`.
  std::vector<std::string> lines_with(const std::string& needle) const {
    // Keeps the order of logging. Callers compare the whole vector, so a second matching line
    // fails the test just as an absent one does.
    std::vector<std::string> out;
    for (const auto& t : ctx.texts())
      if (t.find(needle) != std::string::npos) out.push_back(t);
    return out;
  }

  // Has to be declared before dpp, whose initializer takes the context from it.
  vorn::test::ScopedContext ctx;
  NoDoutPrefix dpp{ctx.cct(), 41};
};

TEST_F(QuotaLogTest, ExceededLimitsAreLoggedWithTheirFigures) {
  struct Case {
    bool raw;
    int64_t max_size, max_objects;
    ZIBStorageStats stats;
    uint64_t objs, bytes;
    const char* line;
  };
  // The figure after "size=" is the write as the applier counts it. The rounded row adds 1 byte
  // and logs 4096; the raw row logs the 97 bytes as given, and 4000 + 97 = 4097 is just over the
  // limit.
  const Case cases[] = {
      {false, 4096, -1, usage(7, 4096, 1), 0, 1,
       "quota exceeded: stats.size_rounded=4096 size=4096 user_quota.max_size=4096"},
      {true, 4096, -1, usage(4000, 8192, 1), 0, 97,
       "quota exceeded: stats.size=4000 size=97 user_quota.max_size=4096"},
      {true, -1, 3, usage(0, 0, 3), 1, 0,
       "quota exceeded: stats.num_objects=3 user_quota.max_objects=3"},
  };
  for (const Case& c : cases) {
    // Lines left from the previous row would otherwise show up in the comparison below.
    ctx.clear();
    EXPECT_EQ(check_entity_quota(&dpp, "user", quota(c.max_size, c.max_objects, c.raw), c.stats,
                                 c.objs, c.bytes),
              -ERR_QUOTA_EXCEEDED);
    EXPECT_EQ(lines_with("quota exceeded"), std::vector<std::string>{c.line});
    // The texts alone carry no priority, so the entry is looked up again among the full records.
    const auto entries = ctx.captured();
    const auto it = std::find_if(entries.begin(), entries.end(), [](const auto& e) {
      return e.text.find("quota exceeded") != std::string::npos;
    });
    // Guards the dereference that follows.
    ASSERT_NE(it, entries.end());
    EXPECT_EQ(it->prio, 10);
  }
}

TEST_F(QuotaLogTest, WithinQuotaLogsLimitsAndUsageAtLevel20) {
  // Rounded, the write brings the size to 4096 + 4096 = 8192 of 100000, and the objects to 2 + 1 =
  // 3 of 10. The OK line nevertheless reports the plain size, 300, and the usage before the write.
  EXPECT_EQ(check_entity_quota(&dpp, "bucket", quota(100000, 10), usage(300, 4096, 2), 1, 10), 0);
  EXPECT_EQ(ctx.texts(), (std::vector<std::string>{
                             "bucket quota: max_objects=10 max_size=100000",
                             "bucket quota OK: stats.num_objects=2 stats.size=300",
                         }));
}

TEST_F(QuotaLogTest, ObjectTestRunsFirstAndSizeTestOnlyWhenItPasses) {
  // One object and one byte break both limits of 0, so the single line in the log shows which test
  // ran first and that the other was skipped.
  EXPECT_EQ(check_entity_quota(&dpp, "bucket", quota(0, 0), usage(0, 0, 0), 1, 1),
            -ERR_QUOTA_EXCEEDED);
  EXPECT_EQ(
      lines_with("quota exceeded"),
      std::vector<std::string>{"quota exceeded: stats.num_objects=0 bucket_quota.max_objects=0"});
}

// Lets a unique_ptr release the handler through free_handler instead of delete. A unique_ptr does
// not call its deleter for null, which is why null has a test of its own below.
struct HandlerDeleter {
  void operator()(ZIBQuotaHandler* h) const { ZIBQuotaHandler::free_handler(h); }
};

class QuotaHandlerTest : public QuotaLogTest {
 protected:
  void SetUp() override {
    QuotaLogTest::SetUp();
    bucket_info.bucket.tenant = "acme";
    bucket_info.bucket.name = "photos";
    bucket_info.bucket.bucket_id = "b-1";
    bucket_info.owner = owner;
    // A new handler for each test starts without cached usage, which the tests of uncached entries
    // depend on.
    handler.reset(ZIBQuotaHandler::generate_handler(&dpp, &store, false));
  }
  // Releases the handler while the store and the log provider, whose addresses it was given, still
  // exist.
  void TearDown() override { handler.reset(); }

  // Uses the same figure for the plain and the rounded size, so both appliers start from equal
  // usage.
  void put_bucket_usage(uint64_t size, uint64_t num_objects) {
    store.put_bucket(bucket_info, {},
                     {{zib::sal::ZIBObjCategory::Main, usage(size, size, num_objects)}});
  }
  void put_owner_usage(const zib_owner& o, uint64_t size, uint64_t num_objects) {
    zib::sal::MemoryStore::OwnerStats s;
    s.stats = usage(size, size, num_objects);
    store.set_owner_stats(o, s);
  }
  // Checks against the fixture's bucket; a null `o` selects the fixture's owner.
  int check(const ZIBQuota& q, uint64_t objs, uint64_t bytes, const zib_owner* o = nullptr) {
    return handler->check_quota(&dpp, o != nullptr ? *o : owner, bucket_info.bucket, q, objs, bytes,
                                null_yield);
  }

  zib_owner owner{zib_user("acme", "alice")};
  ZIBBucketInfo bucket_info;
  zib::sal::MemoryStore store{ctx.cct()};
  std::unique_ptr<ZIBQuotaHandler, HandlerDeleter> handler;
};

TEST_F(QuotaHandlerTest, BothQuotasDisabledReadNothing) {
  ZIBQuota q;  // both disabled; the bucket is not even in the store
  EXPECT_EQ(check(q, 1000, 1 << 30), 0);
  EXPECT_TRUE(store.call_log().empty());
  EXPECT_TRUE(ctx.texts().empty());
}

TEST_F(QuotaHandlerTest, BucketQuotaIsTestedFirstAndStopsTheCheck) {
  put_bucket_usage(100, 5);
  put_owner_usage(owner, 100, 5);
  ZIBQuota q;
  q.bucket_quota = quota(-1, 5);
  q.user_quota = quota(-1, 5);
  // Both quotas would refuse, since 5 + 1 is over 5. That load_stats is not called shows that the
  // owner's usage is not even read once the bucket has refused.
  EXPECT_EQ(check(q, 1, 0), -ERR_QUOTA_EXCEEDED);
  EXPECT_EQ(store.calls("load_stats"), 0);
  EXPECT_EQ(
      lines_with("quota exceeded"),
      std::vector<std::string>{"quota exceeded: stats.num_objects=5 bucket_quota.max_objects=5"});
}

TEST_F(QuotaHandlerTest, OwnerQuotaOfAnAccountIsLoggedAsUser) {
  const zib_owner account{zib_account_id{"ZIB12345678901234567"}};
  bucket_info.owner = account;
  put_bucket_usage(100, 1);
  put_owner_usage(account, 100, 3);
  ZIBQuota q;
  q.bucket_quota = quota(-1, 100);
  q.user_quota = quota(-1, 3);
  // The bucket passes with 1 + 1 of 100, so the refusal comes from the owner's 3 + 1 against 3.
  EXPECT_EQ(check(q, 1, 0, &account), -ERR_QUOTA_EXCEEDED);
  EXPECT_EQ(
      lines_with("quota exceeded"),
      std::vector<std::string>{"quota exceeded: stats.num_objects=3 user_quota.max_objects=3"});
  EXPECT_EQ(check(q, 0, 0, &account), 0);
}

TEST_F(QuotaHandlerTest, StatisticsReadFailureIsReturned) {
  ZIBQuota q;
  // The bucket quota stays disabled, so the scripted failure meets the owner's read.
  q.user_quota = quota(-1, 100);
  store.script("load_stats", {-EIO});
  EXPECT_EQ(check(q, 1, 0), -EIO);
}

TEST_F(QuotaHandlerTest, UpdateStatsChangesCachedUsage) {
  put_bucket_usage(100, 2);
  ZIBQuota q;
  q.bucket_quota = quota(-1, 3);
  ASSERT_EQ(check(q, 1, 0), 0);  // caches the bucket at 2 objects
  handler->update_stats(owner, bucket_info.bucket, 1, 10, 0);
  EXPECT_EQ(check(q, 1, 0), -ERR_QUOTA_EXCEEDED);  // 3 cached + 1

  // A removal of more objects than cached leaves the count at 0, not wrapped around.
  handler->update_stats(owner, bucket_info.bucket, -10, 0, 110);
  // With a limit of 0 and nothing added, the check passes just when the cached count is exactly 0.
  // The count was 3 before the removal of 10, and a wrapped result would be huge.
  q.bucket_quota = quota(-1, 0);
  EXPECT_EQ(check(q, 0, 0), 0);
  EXPECT_EQ(store.calls("read_stats"), 1);  // every later check was served from the cache
}

TEST_F(QuotaHandlerTest, UpdateStatsOfUncachedEntriesLeavesThemToTheStore) {
  put_bucket_usage(0, 0);
  put_owner_usage(owner, 0, 0);
  // Nothing is cached yet, so this update has no entry to change. Had its 5 objects been kept, the
  // check below would see 5 + 1 against 1 and refuse.
  handler->update_stats(owner, bucket_info.bucket, 5, 5000, 0);
  ZIBQuota q;
  q.bucket_quota = quota(-1, 1);
  q.user_quota = quota(-1, 1);
  EXPECT_EQ(check(q, 1, 0), 0);  // the store's 0 objects, not the update's 5
}

TEST_F(QuotaHandlerTest, WritesTooLargeToAddUpExceedBothQuotasUnderBothAppliers) {
  put_bucket_usage(10, 1);
  put_owner_usage(owner, 10, 1);
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw" : "rounded");
    ZIBQuota q;
    q.bucket_quota = quota(1ll << 40, -1, raw);
    EXPECT_EQ(check(q, 1, 18446744073709551615ull), -ERR_QUOTA_EXCEEDED);
    q.bucket_quota = quota(-1, 1000, raw);
    EXPECT_EQ(check(q, 18446744073709551615ull, 0), -ERR_QUOTA_EXCEEDED);

    // Switches the bucket quota off again, as its refusal would end the check before the owner
    // quota is reached.
    q.bucket_quota = ZIBQuotaInfo{};
    q.user_quota = quota(1ll << 40, -1, raw);
    EXPECT_EQ(check(q, 1, 18446744073709551615ull), -ERR_QUOTA_EXCEEDED);
    q.user_quota = quota(-1, 1000, raw);
    EXPECT_EQ(check(q, 18446744073709551615ull, 0), -ERR_QUOTA_EXCEEDED);
  }
}

TEST(QuotaHandler, FreeHandlerIgnoresNull) { ZIBQuotaHandler::free_handler(nullptr); }

}  // namespace
