/*
 * Checks what or_null puts into a log-style line for a bucket, user or object handle, and for a
 * null pointer in place of each. The handles come from an in-memory store that holds a single
 * bucket: the user handle is made from an id alone, and the object handle from a key that was not
 * stored.
 */
#include "sal/driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "common/test_context.h"
#include "log/dout_prefix.h"
#include "sal/memory_store.h"

namespace {

template <class H>
std::string logged(const H* handle) {
  std::ostringstream out;
  out << "bucket=" << zib::sal::or_null(handle) << " ret=-2";
  return out.str();
}

TEST(OrNull, PrintsAHandlesFormOrNullWhenThereIsNone) {
  vorn::test::ScopedContext ctx;
  NoDoutPrefix dpp{ctx.cct(), 41};
  zib::sal::MemoryStore store;
  ZIBBucketInfo info;
  info.bucket.tenant = "acme";
  info.bucket.name = "photos";
  info.bucket.bucket_id = "id-photos";
  info.owner = zib_owner{zib_user("acme", "alice")};
  store.put_bucket(info);

  std::unique_ptr<zib::sal::Bucket> bucket;
  ASSERT_EQ(store.load_bucket(&dpp, info.bucket, &bucket, null_yield), 0);
  ASSERT_NE(bucket, nullptr);
  const std::unique_ptr<zib::sal::User> user = store.get_user(zib_user("acme", "alice"));
  zib_obj_key key;
  key.name = "cat.jpg";
  const std::unique_ptr<zib::sal::Object> object = bucket->get_object(key);

  EXPECT_EQ(logged(bucket.get()), "bucket=acme:photos[id-photos] ret=-2");
  EXPECT_EQ(logged(user.get()), "bucket=acme$alice ret=-2");
  EXPECT_EQ(logged(object.get()), "bucket=photos:cat.jpg ret=-2");
  // A bare nullptr gives template deduction nothing to work with, so the handle type has to be
  // spelled out.
  EXPECT_EQ(logged<zib::sal::Bucket>(nullptr), "bucket=<NULL> ret=-2");
  EXPECT_EQ(logged<zib::sal::User>(nullptr), "bucket=<NULL> ret=-2");
  EXPECT_EQ(logged<zib::sal::Object>(nullptr), "bucket=<NULL> ret=-2");
}

}  // namespace
