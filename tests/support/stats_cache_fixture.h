// The fixture of the statistics cache and owner sync tests: a wall clock the tests move by hand,
// an in-memory store with a bucket builder, captured log lines, and small builders of buckets,
// owners and statistics.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "common/test_context.h"
#include "common/utime.h"
#include "log/dout_prefix.h"
#include "log/subsystem_map.h"
#include "sal/memory_store.h"
#include "support/log_lines.h"
#include "zib/ids/bucket.h"
#include "zib/ids/owner.h"
#include "zib/ids/user.h"
#include "zib/records/bucket_info.h"
#include "zib/records/bucket_layout.h"
#include "zib/records/quota.h"

namespace stats_cache_fixture {

// A wall clock that the tests move by hand.
inline std::atomic<uint32_t> g_sec{1000000};
inline std::atomic<uint32_t> g_nsec{0};
inline utime_t fake_now() { return utime_t(g_sec.load(), g_nsec.load()); }

// Waits until `cond` holds, for at most ten seconds.
inline bool wait_for(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A bucket named `name` whose id is the name followed by ".id".
inline zib_bucket make_bucket(const std::string& name, const std::string& tenant = "") {
  zib_bucket b;
  b.tenant = tenant;
  b.name = name;
  b.bucket_id = name + ".id";
  return b;
}

// The user `id` of `tenant`, as an owner.
inline zib_owner user_owner(const std::string& id, const std::string& tenant = "") {
  zib_user u;
  u.tenant = tenant;
  u.id = id;
  return u;
}

// Statistics with the given size, rounded size and object count; the rest zero.
inline ZIBStorageStats stats_of(uint64_t size, uint64_t rounded, uint64_t objects) {
  ZIBStorageStats s;
  s.size = size;
  s.size_rounded = rounded;
  s.num_objects = objects;
  return s;
}

// Each test gets its own log capture (gateway log at level 20) and in-memory store, the hand-moved
// clock at second 1000000, and an entry lifetime of 100 seconds.
class QuotaCacheTest : public ::testing::Test {
 protected:
  QuotaCacheTest() : store(ctx.cct()), dpp(ctx.cct(), vorn_subsys_zib, "test: ") {
    g_sec = 1000000;
    g_nsec = 0;
    set("zib_quota_stats_ttl", "100");
    set("debug_zib", "20");
  }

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
    store.put_bucket(info, {},
                     {{zib::sal::ZIBObjCategory::Main, main},
                      {zib::sal::ZIBObjCategory::MultiMeta, stats_of(1, 4096, 1)}});
  }

  bool logged(const std::string& text) const { return log_lines::logged(ctx, text); }
  bool logged_at(int prio, const std::string& text) const {
    return log_lines::logged_at(ctx, prio, text);
  }
  bool logged_prefix(const std::string& prefix) const {
    return log_lines::logged_prefix(ctx, prefix);
  }
  // Every captured line, for failure messages.
  std::string texts() const { return log_lines::all_lines(ctx); }

  vorn::test::ScopedContext ctx;
  zib::sal::MemoryStore store;
  DoutPrefix dpp;
};

}  // namespace stats_cache_fixture
