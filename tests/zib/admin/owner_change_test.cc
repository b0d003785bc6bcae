/*
 * Tests moving a bucket and its objects to a new owner, along with the index name parser and the
 * progress writer. The change runs in a fixed order: load the new owner, change the bucket, then,
 * unless ownership is enforced, list the objects in pages, change each one and write a progress
 * line per finished page. Failures in the first two steps fill the caller's error text, while
 * listing and object failures go to the log when a prefix provider is given. The fixture seeds a
 * memory store, captures standard error and scripts failures at chosen steps, so each test can
 * check what had already changed when the run stopped.
 */
#include "zib/admin/owner_change.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/test_context.h"
#include "log/dout_prefix.h"
#include "log/subsystem_map.h"
#include "sal/memory_store.h"
#include "zib/xml/ownership_controls.h"

namespace {

using zib::sal::MemoryStore;

// An underscore right after the leading one marks an escape, not an empty namespace, so just one
// underscore is dropped: "___" becomes "__". The instance is taken from the second argument
// whatever the name looks like.
TEST(ObjKeyFromIndex, IndexNamesMapBackToObjectKeys) {
  struct Case {
    const char* index;
    const char* name;
    const char* ns;
  };
  const Case cases[] = {
      {"photo.jpg", "photo.jpg", ""},
      {"__a", "_a", ""},  // an escaped leading underscore
      {"___", "__", ""},  //
      {"_multipart_a.1", "a.1", "multipart"},
      {"_ns_", "", "ns"},        // namespace with an empty name
      {"_ns_x_y", "x_y", "ns"},  // only the first two underscores delimit
      {"_abc", "_abc", ""},      // no second underscore
      {"_", "_", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    const zib_obj_key key = zib_obj_key_from_index(c.index, "v1");
    EXPECT_EQ(c.name, key.name);
    EXPECT_EQ(c.ns, key.ns);
    EXPECT_EQ("v1", key.instance);
  }
}

// "__two" is the telling case: stored unescaped it would parse back as "_two", so get_oid has to
// add an underscore for the round trip to hold.
TEST(ObjKeyFromIndex, ReversesTheIndexNameOfUnversionedKeys) {
  for (const zib_obj_key& key :
       {zib_obj_key{"plain", "", ""}, zib_obj_key{"_under", "", ""}, zib_obj_key{"__two", "", ""},
        zib_obj_key{"obj", "", "ns"}, zib_obj_key{"_x", "", "multipart"}}) {
    EXPECT_EQ(key, zib_obj_key_from_index(key.get_oid(), ""));
  }
}

class OwnerChangeTest : public ::testing::Test {
 protected:
  // Only the new owner is stored, because the change has to load that user; the old owner appears
  // just as a value on the bucket and its objects.
  OwnerChangeTest() : store(ctx.cct()), dpp(ctx.cct(), vorn_subsys_zib, "chown: ") {
    ZIBUserInfo bob;
    bob.user_id = new_owner;
    bob.display_name = "Bob";
    store.put_user(bob);
    bucket_id.name = "photos";
    bucket_id.bucket_id = "b-1";
  }

  // Without an argument the bucket carries no ownership attribute at all, which is a different
  // state from an attribute holding a permissive setting.
  void make_bucket(std::optional<zib::s3::ObjectOwnership> ownership = std::nullopt) {
    ZIBBucketInfo info;
    info.bucket = bucket_id;
    info.owner = old_owner;
    zib::sal::Attrs attrs;
    if (ownership) {
      vorn::buffer::list bl;
      zib::s3::encode(zib::s3::OwnershipControls{*ownership}, bl);
      attrs[std::string(zib::s3::kOwnershipControlsAttr)] = bl;
    }
    store.put_bucket(info, attrs);
  }

  // Zero padding makes name order equal number order, so the marker after the first thousand
  // objects is obj00999. A failed ASSERT here leaves this helper only, not the calling test.
  void add_objects(int n) {
    for (int i = 0; i < n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "obj%05d", i);
      ASSERT_TRUE(store.put_object(bucket_id, zib_obj_key{name, "", ""}, old_owner));
    }
  }

  // Runs the owner change with an unloaded handle on `user`, returning its result; standard
  // error goes to `progress`.
  int chown(const std::string& marker = "", std::string* err = nullptr,
            const DoutPrefixProvider* p = nullptr, const zib_user* user_id = nullptr) {
    std::unique_ptr<zib::sal::Bucket> bucket;
    // Loading uses the fixture's own provider, so a null `p` affects nothing but the call under
    // test.
    EXPECT_EQ(0, store.load_bucket(&dpp, bucket_id, &bucket, null_yield));
    auto user = store.get_user(user_id ? *user_id : new_owner);
    ::testing::internal::CaptureStderr();
    int r =
        zib_chown_bucket_and_objects(&store, bucket.get(), user.get(), marker, err, p, null_yield);
    // Ends the capture, which has to happen before the next run because googletest allows one
    // standard error capture at a time.
    progress = ::testing::internal::GetCapturedStderr();
    return r;
  }

  // getline drops the newline, so a last line without one looks the same as a complete line. Tests
  // that care about the exact bytes compare `progress` itself.
  std::vector<std::string> progress_lines() const {
    std::vector<std::string> out;
    std::istringstream in(progress);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Also false when the object does not exist, so a false result alone does not prove that the old
  // owner is still in place.
  bool owned_by_new(const zib_obj_key& key) const {
    auto o = store.object_owner(bucket_id, key);
    return o && *o == zib_owner{new_owner};
  }

  // The context is declared first because the store and the prefix are built from it, and members
  // are initialized in declaration order.
  vorn::test::ScopedContext ctx;
  MemoryStore store;
  DoutPrefix dpp;
  zib_bucket bucket_id;
  const zib_owner old_owner{zib_user("", "alice")};
  const zib_user new_owner{"", "bob"};
  std::string progress;
};

TEST_F(OwnerChangeTest, EnforcedOwnershipChangesOnlyTheBucket) {
  make_bucket(zib::s3::ObjectOwnership::BucketOwnerEnforced);
  add_objects(3);

  EXPECT_EQ(0, chown("", nullptr, &dpp));

  EXPECT_EQ(zib_owner{new_owner}, store.bucket_info(bucket_id)->owner);
  // Objects keep their recorded owner here, and the zero listing count below shows they are not
  // even visited.
  EXPECT_FALSE(owned_by_new(zib_obj_key{"obj00000", "", ""}));
  EXPECT_EQ(0, store.calls("list_objects"));
  EXPECT_EQ("", progress);
}

TEST_F(OwnerChangeTest, ObjectsChangeOwnerUnlessOwnershipIsEnforced) {
  for (auto ownership : {std::optional<zib::s3::ObjectOwnership>{},
                         std::optional{zib::s3::ObjectOwnership::ObjectWriter},
                         std::optional{zib::s3::ObjectOwnership::BucketOwnerPreferred}}) {
    SCOPED_TRACE(ownership ? std::string(zib::s3::to_string(*ownership)) : "no attribute");
    make_bucket(ownership);
    add_objects(3);
    EXPECT_EQ(0, chown("", nullptr, &dpp));
    EXPECT_EQ(zib_owner{new_owner}, store.bucket_info(bucket_id)->owner);
    for (const char* name : {"obj00000", "obj00001", "obj00002"}) {
      EXPECT_TRUE(owned_by_new(zib_obj_key{name, "", ""})) << name;
    }
    EXPECT_EQ(
        (std::vector<std::string>{"3 objects processed in :photos[b-1]. Next marker obj00002"}),
        progress_lines());
  }
}

// The listing runs once before the end is known, so even an empty bucket gets a line. Its marker
// is empty, which leaves the trailing space.
TEST_F(OwnerChangeTest, EmptyBucketWritesOneProgressLineOfZero) {
  make_bucket();
  EXPECT_EQ(0, chown());
  EXPECT_EQ(1, store.calls("list_objects"));
  EXPECT_EQ((std::vector<std::string>{"0 objects processed in :photos[b-1]. Next marker "}),
            progress_lines());
}

TEST_F(OwnerChangeTest, LargeBucketIsWalkedInPagesOfAThousand) {
  make_bucket();
  add_objects(2500);

  EXPECT_EQ(0, chown());

  EXPECT_EQ(
      (std::vector<std::string>{"1000 objects processed in :photos[b-1]. Next marker obj00999",
                                "2000 objects processed in :photos[b-1]. Next marker obj01999",
                                "2500 objects processed in :photos[b-1]. Next marker obj02499"}),
      progress_lines());
  std::vector<std::string> markers;
  for (const auto& c : store.call_log()) {
    if (c.op != "list_objects") continue;
    // The full page size is requested each time, even for the last 500 objects.
    EXPECT_EQ(1000, c.max);
    markers.push_back(c.marker);
  }
  // Each page starts at the marker that the previous progress line showed.
  EXPECT_EQ((std::vector<std::string>{"", "obj00999", "obj01999"}), markers);
  // One call per object shows that no page boundary skips or repeats a key.
  EXPECT_EQ(2500, store.calls("chown_object"));
  EXPECT_TRUE(owned_by_new(zib_obj_key{"obj02499", "", ""}));
}

// The marker is exclusive: obj00002 is skipped, and obj00003 and obj00004 make the count of 2. The
// count covers this run alone, so passing in the marker of an earlier progress line continues
// after it.
TEST_F(OwnerChangeTest, StartsAtTheGivenMarker) {
  make_bucket();
  add_objects(5);
  EXPECT_EQ(0, chown("obj00002"));
  EXPECT_FALSE(owned_by_new(zib_obj_key{"obj00002", "", ""}));
  EXPECT_TRUE(owned_by_new(zib_obj_key{"obj00003", "", ""}));
  EXPECT_EQ((std::vector<std::string>{"2 objects processed in :photos[b-1]. Next marker obj00004"}),
            progress_lines());
}

// In these keys the index name can differ from the object name: part.1 in the multipart namespace
// is indexed as _multipart_part.1. Using the index name directly as the object name would miss the
// stored object.
TEST_F(OwnerChangeTest, NamespacedAndUnderscoredKeysReachTheirObjects) {
  make_bucket();
  const zib_obj_key keys[] = {{"_a", "", ""}, {"part.1", "", "multipart"}, {"_abc", "", ""}};
  for (const auto& key : keys) ASSERT_TRUE(store.put_object(bucket_id, key, old_owner));
  EXPECT_EQ(0, chown());
  for (const auto& key : keys) EXPECT_TRUE(owned_by_new(key)) << key.get_oid();
}

TEST_F(OwnerChangeTest, FailedBucketChangeSetsTheTextOnlyWhenGiven) {
  make_bucket();
  add_objects(2);
  store.script("chown_bucket", {-1});
  std::string err;
  EXPECT_EQ(-1, chown("", &err, &dpp));
  // The text shows the positive error number followed by the system's message, while the return
  // value stays negative.
  EXPECT_EQ("Failed to change bucket ownership: (1) Operation not permitted", err);

  store.script("chown_bucket", {-1});
  EXPECT_EQ(-1, chown("", nullptr, &dpp));

  EXPECT_EQ(zib_owner{old_owner}, store.bucket_info(bucket_id)->owner);
  EXPECT_EQ(0, store.calls("list_objects"));
  EXPECT_EQ("", progress);
  // This failure reaches the caller through the return value and the text; it is not logged, even
  // though a provider was passed.
  EXPECT_TRUE(ctx.texts().empty());
}

TEST_F(OwnerChangeTest, NewOwnerIsLoadedBeforeAnythingChanges) {
  make_bucket();
  add_objects(2);
  const zib_user carol{"", "carol"};  // never stored
  std::string err;
  // This -2 comes from a real miss in the store, whereas the -5 below is scripted, so both an
  // unknown user and a failing store are covered.
  EXPECT_EQ(-2, chown("", &err, &dpp, &carol));
  EXPECT_EQ("Failed to load the new owner: (2) No such file or directory", err);

  store.script("load_user", {-5});
  // Cleared so that the next comparison cannot be satisfied by leftover text.
  err.clear();
  EXPECT_EQ(-5, chown("", &err, &dpp));
  EXPECT_EQ("Failed to load the new owner: (5) Input/output error", err);
  store.script("load_user", {-5});
  EXPECT_EQ(-5, chown("", nullptr, &dpp));

  EXPECT_EQ(zib_owner{old_owner}, store.bucket_info(bucket_id)->owner);
  EXPECT_FALSE(owned_by_new(zib_obj_key{"obj00000", "", ""}));
  // With no call to change the bucket, a bad new owner costs nothing: the load fails before the
  // first write.
  EXPECT_EQ(0, store.calls("chown_bucket"));
  EXPECT_EQ(0, store.calls("list_objects"));
  EXPECT_EQ("", progress);
  EXPECT_TRUE(ctx.texts().empty());
}

TEST_F(OwnerChangeTest, ControlCharactersInNamesAreEscapedOnStandardError) {
  make_bucket();
  const zib_obj_key title{"a\x1b]0;pwned\x07", "", ""};
  // Printed raw, this name would end the real progress line and start a false one. It sorts after
  // the other key, so it becomes the marker.
  const zib_obj_key forged{"z\r\n99 objects processed in :other[x]. Next marker ", "", ""};
  ASSERT_TRUE(store.put_object(bucket_id, title, old_owner));
  ASSERT_TRUE(store.put_object(bucket_id, forged, old_owner));

  EXPECT_EQ(0, chown("", nullptr, &dpp));
  EXPECT_EQ(
      "2 objects processed in :photos[b-1]. Next marker z\\r\\n99 objects processed in "
      ":other[x]. Next marker \n",
      progress);

  // The second run starts from the beginning again, so the failure hits the first key and shows
  // that the log escapes names as well.
  store.script("chown_object", {-13});
  EXPECT_EQ(-13, chown("", nullptr, &dpp));
  EXPECT_EQ((std::vector<std::string>{"chown: ERROR: chown failed on "
                                      "photos:a\\u001b]0;pwned\\u0007 :(13) Permission denied"}),
            ctx.texts());
}

// The count is 2^32 + 1000; a 32-bit counter would wrap and print 1000.
TEST(OwnerChangeProgress, CountsPastFourBillionObjects) {
  std::ostringstream out;
  zib_chown_write_progress(out, 4294967296ull + 1000, ":photos[b-1]", "obj01000");
  EXPECT_EQ("4294968296 objects processed in :photos[b-1]. Next marker obj01000\n", out.str());
}

TEST(OwnerChangeProgress, EscapesControlCharactersAndBackslashesThatWouldStartAnEscape) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"plain/key-1.txt", "plain/key-1.txt"},
      {"red\x1b[31mtext", "red\\u001b[31mtext"},
      {"line\r\nbreak\ttab", "line\\r\\nbreak\\ttab"},
      {"bell\x07 unit separator\x1f", "bell\\u0007 unit separator\\u001f"},
      {"del\x7f", "del\\u007f"},
      {"c1 csi \xc2\x9b end", "c1 csi \\u009b end"},
      {"\xc2\xa0 nbsp and \xc3\xa9 stay", "\xc2\xa0 nbsp and \xc3\xa9 stay"},
      {"q\"uote back\\slash", "q\"uote back\\slash"},
      {"literal \\n", "literal \\\\n"},
      {"", ""},
  };
  // Feeding the same text to both fields shows that each is escaped. The string_view parameters
  // let a NUL inside the text get through.
  const auto line = [](std::string_view bucket, std::string_view marker) {
    std::ostringstream out;
    zib_chown_write_progress(out, 7, bucket, marker);
    return out.str();
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        "7 objects processed in " + std::string(c.escaped) + ". Next marker " + c.escaped + "\n",
        line(c.text, c.text))
        << c.text;
  }
  // A NUL inside the text is escaped too.
  EXPECT_EQ("7 objects processed in a\\u0000b. Next marker \n",
            line(std::string_view("a\0b", 3), ""));
}

TEST_F(OwnerChangeTest, FailedListingStopsWithTheStoresError) {
  make_bucket();
  add_objects(2);
  store.script("list_objects", {-5});
  std::string err;
  EXPECT_EQ(-5, chown("", &err, &dpp));
  // The error text stays empty because it covers loading the owner and changing the bucket; a
  // listing failure is reported in the log.
  EXPECT_EQ("", err);
  EXPECT_EQ(zib_owner{new_owner}, store.bucket_info(bucket_id)->owner);  // not transactional
  EXPECT_EQ("", progress);
  EXPECT_EQ((std::vector<std::string>{"chown: ERROR: list objects failed: (5) Input/output error"}),
            ctx.texts());
}

TEST_F(OwnerChangeTest, FailedObjectChangeStopsBeforeTheProgressLineOfItsPage) {
  make_bucket();
  add_objects(3);
  // The first object succeeds and keeps its new owner, the second fails, and the third is not
  // tried. Nothing is rolled back, and the page's progress line is missing because it is written
  // after the whole page is done.
  store.script("chown_object", {0, -13});
  EXPECT_EQ(-13, chown("", nullptr, &dpp));
  EXPECT_TRUE(owned_by_new(zib_obj_key{"obj00000", "", ""}));
  EXPECT_FALSE(owned_by_new(zib_obj_key{"obj00001", "", ""}));
  EXPECT_FALSE(owned_by_new(zib_obj_key{"obj00002", "", ""}));
  EXPECT_EQ("", progress);
  EXPECT_EQ((std::vector<std::string>{
                "chown: ERROR: chown failed on photos:obj00001 :(13) Permission denied"}),
            ctx.texts());
}

// A bucket handle that hands out no object handles; everything else is the wrapped handle's.
class NoObjectHandles : public zib::sal::Bucket {
 public:
  // Takes ownership of the wrapped handle, which must not be null since the forwarding methods
  // dereference it unchecked.
  explicit NoObjectHandles(std::unique_ptr<zib::sal::Bucket> inner) : inner(std::move(inner)) {}
  ZIBBucketInfo& get_info() override { return inner->get_info(); }
  const ZIBBucketInfo& get_info() const override { return inner->get_info(); }
  const zib_bucket& get_key() const override { return inner->get_key(); }
  const zib_owner& get_owner() const override { return inner->get_owner(); }
  zib::sal::Attrs& get_attrs() override { return inner->get_attrs(); }
  bool empty() const override { return inner->empty(); }
  // The one method that differs: listing still returns names, but none of them can be turned into
  // a handle.
  std::unique_ptr<zib::sal::Object> get_object(const zib_obj_key&) override { return nullptr; }
  int list(const DoutPrefixProvider* dpp, ListParams& params, int max, ListResults& results,
           optional_yield y) override {
    return inner->list(dpp, params, max, results, y);
  }
  int remove(const DoutPrefixProvider* dpp, bool delete_children, optional_yield y) override {
    return inner->remove(dpp, delete_children, y);
  }
  int read_stats(const DoutPrefixProvider* dpp, optional_yield y,
                 const zib::bucket_index_layout_generation& idx_layout, int shard_id,
                 std::string* bucket_ver, std::string* master_ver,
                 std::map<zib::sal::ZIBObjCategory, ZIBStorageStats>& stats,
                 std::string* max_marker, bool* syncstopped) override {
    return inner->read_stats(dpp, y, idx_layout, shard_id, bucket_ver, master_ver, stats,
                             max_marker, syncstopped);
  }
  int read_stats_async(const DoutPrefixProvider* dpp,
                       const zib::bucket_index_layout_generation& idx_layout, int shard_id,
                       boost::intrusive_ptr<zib::sal::ReadStatsCB> cb) override {
    // Moving the callback passes this reference on instead of taking another one.
    return inner->read_stats_async(dpp, idx_layout, shard_id, std::move(cb));
  }
  int sync_owner_stats(const DoutPrefixProvider* dpp, optional_yield y,
                       ZIBBucketEnt* ent) override {
    return inner->sync_owner_stats(dpp, y, ent);
  }
  int check_bucket_shards(const DoutPrefixProvider* dpp, uint64_t num_objs,
                          optional_yield y) override {
    return inner->check_bucket_shards(dpp, num_objs, y);
  }
  // Forwarded so that the bucket step succeeds and the run gets as far as the objects.
  int chown(const DoutPrefixProvider* dpp, const zib_owner& new_owner,
            const std::string& new_owner_display_name, optional_yield y) override {
    return inner->chown(dpp, new_owner, new_owner_display_name, y);
  }
  void print(std::ostream& out) const override { inner->print(out); }

 private:
  std::unique_ptr<zib::sal::Bucket> inner;
};

TEST_F(OwnerChangeTest, ObjectWithoutAHandleStopsTheChangeAsMissing) {
  make_bucket();
  add_objects(2);
  std::unique_ptr<zib::sal::Bucket> loaded;
  ASSERT_EQ(0, store.load_bucket(&dpp, bucket_id, &loaded, null_yield));
  // The fixture's chown helper loads its own bucket handle, so this test repeats its steps by hand
  // to put the wrapper in.
  NoObjectHandles bucket(std::move(loaded));
  auto user = store.get_user(new_owner);
  ::testing::internal::CaptureStderr();
  const int r =
      zib_chown_bucket_and_objects(&store, &bucket, user.get(), "", nullptr, &dpp, null_yield);
  progress = ::testing::internal::GetCapturedStderr();
  // A null handle is treated as -ENOENT. The log shows <NULL> in place of the object, and its
  // single entry shows that the run stopped at the first of the two objects.
  EXPECT_EQ(-2, r);
  EXPECT_FALSE(owned_by_new(zib_obj_key{"obj00000", "", ""}));
  EXPECT_EQ("", progress);
  EXPECT_EQ((std::vector<std::string>{
                "chown: ERROR: chown failed on <NULL> :(2) No such file or directory"}),
            ctx.texts());
}

// The helper passes a null provider by default. Both the object and the listing failure still come
// back as return values, so a caller without a provider has just the code to go by.
TEST_F(OwnerChangeTest, WithoutAPrefixProviderFailuresAreNotLogged) {
  make_bucket();
  add_objects(1);
  store.script("chown_object", {-13});
  EXPECT_EQ(-13, chown());
  store.script("list_objects", {-5});
  EXPECT_EQ(-5, chown());
  EXPECT_TRUE(ctx.texts().empty());
}

}  // namespace
