/*
 * Walks an owner's buckets through the store driver, passing next_marker from page to page until
 * it comes back empty. One walk collects the listed usage into a map; the other loads each bucket,
 * pushes its statistics, checks its shards and, after the last page, completes the owner's flush.
 */
#include "zib/quota/bucket_stats.h"

#include <cerrno>

#include "common/errno.h"
#include "log/dout.h"
#include "log/escape.h"
#include "sal/driver.h"

#define dout_subsys vorn_subsys_zib

namespace {

// Buckets asked for per listing page.
uint64_t list_page_size(const DoutPrefixProvider* dpp) {
  VornContext* cct = dpp->get_cct();
  if (!cct) return 1000;  // the option's default
  return cct->_conf.get_val<uint64_t>("zib_list_buckets_max_chunk");
}

}  // namespace

int zib_load_bucket_or_log(const DoutPrefixProvider* dpp, zib::sal::Driver* driver,
                           const zib_bucket& bucket, optional_yield y,
                           std::unique_ptr<zib::sal::Bucket>* b) {
  int r = driver->load_bucket(dpp, bucket, b, y);
  // A null handle must not pass as success, since a caller may dereference `*b` after any result
  // that is not negative.
  if (r >= 0 && !*b) r = -ENOENT;
  if (r < 0) {
    ldpp_dout(dpp, 0) << "could not get bucket info for bucket=" << zib::log_escaped(bucket)
                      << " r=" << r << dendl;
  }
  return r;
}

int zib_user_get_all_buckets_stats(const DoutPrefixProvider* dpp, zib::sal::Driver* driver,
                                   zib::sal::User& user,
                                   std::map<std::string, bucket_meta_entry>& usage,
                                   optional_yield y) {
  const uint64_t max_entries = list_page_size(dpp);
  const zib_owner owner{user.get_id()};
  zib::sal::BucketList page;
  do {
    // A copy, because `page` is the output of the same call that takes the marker.
    const std::string marker = page.next_marker;
    int ret = driver->list_buckets(dpp, owner, user.get_tenant(), marker, std::string(),
                                   max_entries, false, page, y);
    if (ret < 0) {
      ldpp_dout(dpp, 0) << "failed to read user buckets: ret=" << ret << dendl;
      return ret;
    }
    for (const auto& ent : page.buckets) {
      usage.try_emplace(ent.bucket.name,
                        bucket_meta_entry{ent.size, ent.size_rounded, ent.mtime, ent.count});
    }
  } while (!page.next_marker.empty());
  return 0;
}

int zib_sync_all_stats(const DoutPrefixProvider* dpp, optional_yield y, zib::sal::Driver* driver,
                       const zib_owner& owner, const std::string& tenant) {
  const uint64_t max_entries = list_page_size(dpp);
  zib::sal::BucketList page;
  do {
    const std::string marker = page.next_marker;
    int ret = driver->list_buckets(dpp, owner, tenant, marker, std::string(), max_entries, false,
                                   page, y);
    if (ret < 0) {
      ldpp_dout(dpp, 0) << "failed to list buckets: " << cpp_strerror(ret) << dendl;
      return ret;
    }
    for (auto& ent : page.buckets) {
      std::unique_ptr<zib::sal::Bucket> bucket;
      ret = driver->load_bucket(dpp, ent.bucket, &bucket, y);
      if (ret >= 0 && !bucket) ret = -ENOENT;  // a store that answers without a handle
      if (ret < 0) {
        ldpp_dout(dpp, 0) << "ERROR: could not read bucket info: bucket="
                          << zib::log_escaped(zib::sal::or_null(bucket.get())) << " ret=" << ret
                          << dendl;
        // One bucket that cannot be loaded does not keep the owner's other buckets from being
        // synced.
        continue;
      }
      // Must come before the shard check: `ent` is passed by pointer here and its count is read
      // there.
      ret = bucket->sync_owner_stats(dpp, y, &ent);
      if (ret < 0) {
        ldpp_dout(dpp, 0) << "ERROR: could not sync bucket stats: ret=" << ret << dendl;
        // Leaves before complete_flush_stats, so the flush is not completed after a walk that was
        // cut short.
        return ret;
      }
      ret = bucket->check_bucket_shards(dpp, ent.count, y);
      if (ret < 0) {
        // This `ret` is local to the page loop, so a failed check is logged but does not reach the
        // caller.
        ldpp_dout(dpp, 0) << "ERROR in check_bucket_shards: " << cpp_strerror(-ret) << dendl;
      }
    }
  } while (!page.next_marker.empty());

  // Reached only when all pages were listed and no push failed; skipped buckets do not hold it
  // back.
  int ret = driver->complete_flush_stats(dpp, y, owner);
  if (ret < 0) {
    ldpp_dout(dpp, 0) << "ERROR: failed to complete syncing owner stats: ret=" << ret << dendl;
    return ret;
  }
  return 0;
}
