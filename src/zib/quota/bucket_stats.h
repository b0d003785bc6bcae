// Bucket statistics of one owner, gathered by walking the owner's buckets through the store
// driver a page at a time. The owner statistics sync threads and the account statistics
// operation rebuild an owner's totals with zib_sync_all_stats; the statistics caches and the
// sync threads load single buckets with zib_load_bucket_or_log. Stateless free functions; calls
// for different owners may run at the same time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/optional_yield.h"
#include "common/real_clock.h"
#include "zib/ids/bucket.h"
#include "zib/ids/owner.h"

class DoutPrefixProvider;

namespace zib::sal {
class Bucket;
class Driver;
class User;
}  // namespace zib::sal

// The usage of one bucket as its owner's listing reports it.
struct bucket_meta_entry {
  uint64_t size = 0;          // bytes
  uint64_t size_rounded = 0;  // bytes rounded to allocation units
  vorn::real_time creation_time{};
  uint64_t count = 0;  // objects
};

// Loads `bucket` into `*b`; a store that reports success without a handle counts as -ENOENT.
// Failures are logged. Returns 0 or the negative error.
int zib_load_bucket_or_log(const DoutPrefixProvider* dpp, zib::sal::Driver* driver,
                           const zib_bucket& bucket, optional_yield y,
                           std::unique_ptr<zib::sal::Bucket>* b);

// Adds the usage of every bucket of `user` to `usage`, keyed by bucket name. A name that
// `usage` already holds keeps its entry. Returns 0, or the negative result of a failed listing
// page; entries added from earlier pages stay in `usage`.
int zib_user_get_all_buckets_stats(const DoutPrefixProvider* dpp, zib::sal::Driver* driver,
                                   zib::sal::User& user,
                                   std::map<std::string, bucket_meta_entry>& usage,
                                   optional_yield y);

// Rebuilds the statistics totals of `owner` (a user or an account; `tenant` is the owner's
// tenant): pushes the statistics of each bucket into the totals, checks each bucket's index
// shards, then completes the owner's statistics flush. A bucket that cannot be loaded and a
// failed shard check are logged and skipped. Returns 0, or the negative result of the listing,
// of a bucket's push (which ends the walk without completing the flush) or of the flush.
int zib_sync_all_stats(const DoutPrefixProvider* dpp, optional_yield y, zib::sal::Driver* driver,
                       const zib_owner& owner, const std::string& tenant);
