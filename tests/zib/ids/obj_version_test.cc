/*
 * Checks that generating a write version replaces the old number and tag, restarting at 1 with a
 * 25-character tag.
 */
#include "zib/ids/obj_version.h"

#include <gtest/gtest.h>

namespace {

TEST(ObjVersionTracker, NewWriteVersionHasATaggedNumberOne) {
  ZIBObjVersionTracker t;
  t.write_version = {7, "old"};
  t.generate_new_write_ver(nullptr);
  EXPECT_EQ(t.write_version.ver, 1u);
  ASSERT_EQ(t.write_version.tag.size(), 25u);
  EXPECT_EQ(t.write_version.tag[0], '_');
}

}  // namespace
