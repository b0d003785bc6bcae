/*
 * Exercises the in-memory store through the driver interface: records are seeded with the put
 * calls, then read, listed, changed or removed through handles and store methods. Failures are
 * produced by queueing result codes under an operation's name, and a call log shows what was asked
 * of the store. All tests but one share a fixture that gives each its own store, so nothing
 * carries over between them. Asynchronous statistics reads answer later through a
 * reference-counted callback, so their tests hold the answers back and then either release them
 * and wait, or destroy the store.
 */
#include "sal/memory_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "common/test_context.h"
#include "log/dout_prefix.h"

namespace {

// The id is parsed from text, so it may carry a tenant, as in "acme$alice". A null key gives a
// user without access keys; otherwise the key is filed under its own value with a fixed secret.
ZIBUserInfo make_user(const char* id, const char* display_name, const char* key) {
  ZIBUserInfo info;
  info.user_id.from_str(id);
  info.display_name = display_name;
  if (key != nullptr) info.access_keys[key] = {key, "secret"};
  return info;
}

// GoogleTest builds a new fixture for each test. The context is declared first because dpp is made
// from it, and members are destroyed in reverse order. The store is built without a context.
class MemoryStoreTest : public ::testing::Test {
 protected:
  vorn::test::ScopedContext ctx;
  NoDoutPrefix dpp{ctx.cct(), 41};
  zib::sal::MemoryStore store;
};

// get_user makes a handle from the id without filling in the record, so the display name stays
// empty until load_user fetches it.
TEST_F(MemoryStoreTest, UserHandleIsUnloadedUntilLoaded) {
  store.put_user(make_user("acme$alice", "Alice", nullptr));

  const auto alice = store.get_user(zib_user("acme", "alice"));
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->get_id().to_str(), "acme$alice");
  EXPECT_EQ(alice->get_display_name(), "");
  EXPECT_GE(alice->load_user(&dpp, null_yield), 0);
  EXPECT_EQ(alice->get_display_name(), "Alice");

  // A user that was not stored still gets a handle; its absence shows only when load_user answers
  // -ENOENT.
  const auto ghost = store.get_user(zib_user("acme", "ghost"));
  ASSERT_NE(ghost, nullptr);
  EXPECT_EQ(ghost->load_user(&dpp, null_yield), -ENOENT);
}

// Putting a user whose id exists replaces the whole record, keys included, so AK1 stops working
// once a record holding only AK2 takes its place.
TEST_F(MemoryStoreTest, AccessKeyFindsItsHolderUntilTheUserIsReplaced) {
  store.put_user(make_user("alice", "Alice", "AK1"));
  std::unique_ptr<zib::sal::User> u;
  ASSERT_EQ(store.get_user_by_access_key(&dpp, "AK1", null_yield, &u), 0);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->get_display_name(), "Alice");

  store.put_user(make_user("alice", "Alice", "AK2"));
  // Emptied by hand, so the null check below tells only that the failed lookup made no handle, not
  // that it clears an old one.
  u.reset();
  EXPECT_EQ(store.get_user_by_access_key(&dpp, "AK1", null_yield, &u), -ENOENT);
  EXPECT_EQ(u, nullptr);
  EXPECT_EQ(store.get_user_by_access_key(&dpp, "AK2", null_yield, &u), 0);
}

// One address lookup serves both kinds of owner, and the caller learns from the variant which kind
// it got.
TEST_F(MemoryStoreTest, OwnerByEmailIsAUserOrAnAccount) {
  store.put_user(make_user("alice", "Alice", nullptr), "alice@example.com");
  ZIBAccountInfo acct;
  acct.name = "Acme";
  store.put_account("ZIB12345678901234567", acct, "admin@acme.example");

  zib_owner owner;
  ASSERT_EQ(store.load_owner_by_email(&dpp, null_yield, "alice@example.com", owner), 0);
  // The kind is asserted first because std::get throws when the variant holds the other
  // alternative.
  ASSERT_TRUE(std::holds_alternative<zib_user>(owner));
  EXPECT_EQ(std::get<zib_user>(owner).to_str(), "alice");
  ASSERT_EQ(store.load_owner_by_email(&dpp, null_yield, "admin@acme.example", owner), 0);
  EXPECT_EQ(to_string(owner), "ZIB12345678901234567");
  EXPECT_EQ(store.load_owner_by_email(&dpp, null_yield, "nobody@example.com", owner), -ENOENT);

  // Replacing the user without an address drops the old one.
  store.put_user(make_user("alice", "Alice", nullptr));
  EXPECT_EQ(store.load_owner_by_email(&dpp, null_yield, "alice@example.com", owner), -ENOENT);
}

TEST_F(MemoryStoreTest, AccountByIdGivesItsName) {
  ZIBAccountInfo acct;
  acct.name = "Acme";
  // The id given here is the lookup key; the id field inside acct is left unset.
  store.put_account("ZIB12345678901234567", acct);
  ZIBAccountInfo out;
  zib::sal::Attrs attrs;
  ZIBObjVersionTracker objv;
  ASSERT_EQ(store.load_account_by_id(&dpp, null_yield, "ZIB12345678901234567", out, attrs, objv),
            0);
  EXPECT_EQ(out.name, "Acme");
  EXPECT_EQ(store.load_account_by_id(&dpp, null_yield, "ZIB00000000000000000", out, attrs, objv),
            -ENOENT);
}

// Each call takes one result from the front of the queue kept for its operation: first -EIO, then
// 0, and the third call finds the queue empty and gets the store's own answer. Failed calls count
// as well, so the total is 3.
TEST_F(MemoryStoreTest, ScriptedResultsComeFirstInOrderAndCallsAreCounted) {
  ZIBAccountInfo acct;
  acct.name = "Acme";
  store.put_account("ZIB12345678901234567", acct);
  store.script("load_account_by_id", {-EIO, 0});
  ZIBAccountInfo out;
  zib::sal::Attrs attrs;
  ZIBObjVersionTracker objv;
  const auto load = [&] {
    return store.load_account_by_id(&dpp, null_yield, "ZIB12345678901234567", out, attrs, objv);
  };
  EXPECT_EQ(load(), -EIO);
  EXPECT_EQ(load(), 0);  // a scripted 0 is answered from the store
  EXPECT_EQ(out.name, "Acme");
  EXPECT_EQ(load(), 0);
  EXPECT_EQ(store.calls("load_account_by_id"), 3);

  // For this lookup a scripted 0 yields a handle even though no user holds the key "ANY". The
  // second call takes the -5, and the third, with the queue used up, gets the real answer,
  // -ENOENT.
  store.script("get_user_by_access_key", {0, -5});
  std::unique_ptr<zib::sal::User> u;
  EXPECT_EQ(store.get_user_by_access_key(&dpp, "ANY", null_yield, &u), 0);
  EXPECT_NE(u, nullptr);
  EXPECT_EQ(store.get_user_by_access_key(&dpp, "ANY", null_yield, &u), -5);
  EXPECT_EQ(store.get_user_by_access_key(&dpp, "ANY", null_yield, &u), -ENOENT);
  EXPECT_EQ(store.calls("get_user_by_access_key"), 3);
  EXPECT_EQ(store.calls("load_owner_by_email"), 0);
}

// Two failures are queued and only one is used before clear_calls. If clearing dropped the script
// too, the next call would answer -ENOENT instead of the second -EIO.
TEST_F(MemoryStoreTest, ClearedCallsAreForgottenWhileScriptsStay) {
  store.script("load_owner_by_email", {-EIO, -EIO});
  zib_owner owner;
  EXPECT_EQ(store.load_owner_by_email(&dpp, null_yield, "a@example.com", owner), -EIO);
  ASSERT_EQ(store.call_log().size(), 1u);

  store.clear_calls();
  EXPECT_EQ(store.calls("load_owner_by_email"), 0);
  EXPECT_TRUE(store.call_log().empty());
  EXPECT_EQ(store.load_owner_by_email(&dpp, null_yield, "a@example.com", owner), -EIO);
  EXPECT_EQ(store.load_owner_by_email(&dpp, null_yield, "a@example.com", owner), -ENOENT);
  EXPECT_EQ(store.calls("load_owner_by_email"), 2);
  // Asserted rather than expected, so a shorter log ends the test before it is indexed. Entry 1 is
  // the later of the two calls made since the clearing.
  ASSERT_EQ(store.call_log().size(), 2u);
  EXPECT_EQ(store.call_log()[1].op, "load_owner_by_email");
  EXPECT_EQ(store.call_log()[1].target, "a@example.com");
}

}  // namespace

namespace {

using zib::sal::MemoryStore;

// The bucket id is derived from the name, so "photos" gets "id-photos". The same tenant and name
// therefore give the same key again, and a test can rebuild the key of a bucket it stored earlier.
ZIBBucketInfo make_bucket(const zib_owner& owner, const char* tenant, const char* name) {
  ZIBBucketInfo info;
  info.bucket.tenant = tenant;
  info.bucket.name = name;
  info.bucket.bucket_id = std::string("id-") + name;
  info.owner = owner;
  return info;
}

// Size and rounded size get the same number, so this helper cannot show a mix-up between the two.
ZIBStorageStats stats_of(uint64_t size, uint64_t objects) {
  ZIBStorageStats s;
  s.size = size;
  s.size_rounded = size;
  s.num_objects = objects;
  return s;
}

// Callers pass the handle itself, not the smart pointer to it, so that the handle's own output
// operator is used.
std::string text_of(const auto& handle) {
  std::ostringstream out;
  out << handle;
  return out.str();
}

// With pages of 3, the first holds a, b and c and leaves the marker c; the second starts after c,
// holds only d and leaves an empty marker, which ends the loop.
TEST_F(MemoryStoreTest, BucketListingPagesByNameAndReplacesThePage) {
  const zib_owner alice{zib_user("acme", "alice")};
  const zib_owner bob{zib_user("acme", "bob")};
  // Stored out of name order, so a sorted listing cannot simply be the order of insertion.
  for (const char* name : {"d", "b", "a", "c"})
    store.put_bucket(make_bucket(alice, "acme", name), {},
                     {{zib::sal::ZIBObjCategory::Main, stats_of(10, 1)}});
  // Sorts between b and c, so a listing that ignored the owner would show it on the first page.
  store.put_bucket(make_bucket(bob, "acme", "bb"));
  store.put_bucket(make_bucket(alice, "other", "aa"));  // another tenant

  // One page object serves all the calls, and the marker argument comes from the very page being
  // filled, so the store must be done with the marker, or hold a copy, before it overwrites the
  // page. Old entries must go too: left in place, they would make the second page a, b, c, d.
  zib::sal::BucketList page;
  std::vector<std::vector<std::string>> pages;
  do {
    ASSERT_EQ(
        store.list_buckets(&dpp, alice, "acme", page.next_marker, "", 3, false, page, null_yield),
        0);
    std::vector<std::string> names;
    for (const auto& ent : page.buckets) names.push_back(ent.bucket.name);
    pages.push_back(names);
    EXPECT_EQ(page.truncated, !page.next_marker.empty());
    if (!page.buckets.empty()) {
      EXPECT_EQ(page.buckets.front().size, 0u);  // no stats asked
    }
  } while (!page.next_marker.empty());
  EXPECT_EQ(pages, (std::vector<std::vector<std::string>>{{"a", "b", "c"}, {"d"}}));

  // The start and end markers are both left out of the result, so between a and c only b remains.
  // Statistics are asked for this time, and the 10 bytes and 1 object given to put_bucket appear.
  ASSERT_EQ(store.list_buckets(&dpp, alice, "acme", "a", "c", 10, true, page, null_yield), 0);
  ASSERT_EQ(page.buckets.size(), 1u);
  EXPECT_EQ(page.buckets[0].bucket.name, "b");
  EXPECT_EQ(page.buckets[0].size, 10u);
  EXPECT_EQ(page.buckets[0].count, 1u);
  EXPECT_TRUE(page.next_marker.empty());

  // The loop made two listings and the bounded one is the third. Entry 1 is the loop's second
  // call, hence the marker c and the limit 3.
  const auto log = store.call_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].op, "list_buckets");
  EXPECT_EQ(log[1].target, "acme$alice");
  EXPECT_EQ(log[1].marker, "c");
  EXPECT_EQ(log[1].max, 3);
}

TEST_F(MemoryStoreTest, FailedBucketLoadLeavesNoHandle) {
  const zib_owner alice{zib_user("alice")};
  store.put_bucket(make_bucket(alice, "acme", "photos"));
  std::unique_ptr<zib::sal::Bucket> b;
  zib_bucket ghost;
  ghost.name = "ghost";
  EXPECT_EQ(store.load_bucket(&dpp, ghost, &b, null_yield), -ENOENT);
  EXPECT_EQ(b, nullptr);
  // The bucket exists, so this -EIO can only come from the script. One call uses it up, and the
  // next load with the same key succeeds.
  store.script("load_bucket", {-EIO});
  const auto key = make_bucket(alice, "acme", "photos").bucket;
  EXPECT_EQ(store.load_bucket(&dpp, key, &b, null_yield), -EIO);
  EXPECT_EQ(b, nullptr);
  ASSERT_EQ(store.load_bucket(&dpp, key, &b, null_yield), 0);
  EXPECT_EQ(text_of(*b), "acme:photos[id-photos]");
  EXPECT_EQ(b->get_owner(), alice);
  // False although no object was put into this bucket, so empty() is not a test for objects.
  EXPECT_FALSE(b->empty());
}

// The steps build on one another: the changes of owner need the listed objects in place, and the
// first removal must meet a bucket that still holds them.
TEST_F(MemoryStoreTest, ObjectsAreListedInPagesAndChangeOwner) {
  const zib_owner alice{zib_user("alice")};
  const auto info = make_bucket(alice, "", "photos");
  store.put_bucket(info);
  for (const char* name : {"a", "b", "c"}) store.put_object(info.bucket, {name, "", ""}, alice);
  std::unique_ptr<zib::sal::Bucket> b;
  ASSERT_EQ(store.load_bucket(&dpp, info.bucket, &b, null_yield), 0);

  zib::sal::Bucket::ListParams params;
  zib::sal::Bucket::ListResults results;
  ASSERT_EQ(b->list(&dpp, params, 2, results, null_yield), 0);
  ASSERT_EQ(results.objs.size(), 2u);
  EXPECT_TRUE(results.is_truncated);
  // The marker is the last key returned, not the first one left. The next page starts after it, so
  // handing it back unchanged neither repeats b nor skips c.
  EXPECT_EQ(results.next_marker.name, "b");
  params.marker = results.next_marker;
  ASSERT_EQ(b->list(&dpp, params, 2, results, null_yield), 0);
  ASSERT_EQ(results.objs.size(), 1u);
  EXPECT_EQ(results.objs[0].key.name, "c");
  EXPECT_FALSE(results.is_truncated);

  // bob was not stored; chown works all the same, with the id that the handle carries.
  auto bob = store.get_user(zib_user("bob"));
  auto obj = b->get_object({"c", "", ""});
  ASSERT_EQ(obj->chown(*bob, &dpp, null_yield), 0);
  EXPECT_EQ(store.object_owner(info.bucket, {"c", "", ""}), zib_owner{zib_user("bob")});
  // get_object gives a handle for a key that is not stored, so the missing object is noticed only
  // by chown.
  EXPECT_EQ(b->get_object({"zz", "", ""})->chown(*bob, &dpp, null_yield), -ENOENT);

  ASSERT_EQ(b->chown(&dpp, zib_owner{zib_user("bob")}, "Bob", null_yield), 0);
  // The new owner must show both in this handle, loaded before the change, and in the store's own
  // record.
  EXPECT_EQ(b->get_owner(), zib_owner{zib_user("bob")});
  EXPECT_EQ(store.bucket_info(info.bucket)->owner, zib_owner{zib_user("bob")});

  // With false, the three objects still in the bucket block the removal and the bucket stays; with
  // true it goes in spite of them.
  EXPECT_EQ(b->remove(&dpp, false, null_yield), -ENOTEMPTY);
  EXPECT_EQ(b->remove(&dpp, true, null_yield), 0);
  EXPECT_FALSE(store.bucket_info(info.bucket).has_value());
}

// Each bucket has 100 bytes in 2 objects and 5 bytes in 1 object, so its entry gives 105 bytes and
// 3 objects. With both buckets synced and the flush done, the owner's totals are twice that: 210
// bytes and 6 objects.
TEST_F(MemoryStoreTest, OwnerTotalsAreRebuiltFromSyncedBuckets) {
  const zib_owner alice{zib_user("alice")};
  // Starts with recognisable values, so a failed load that wrote to it would be seen.
  ZIBStorageStats out = stats_of(77, 7);
  vorn::real_time synced{}, updated{};
  EXPECT_EQ(store.load_stats(&dpp, null_yield, alice, out, synced, updated), -ENOENT);
  EXPECT_EQ(out.size, 77u);  // left untouched

  for (const char* name : {"a", "b"}) {
    const auto info = make_bucket(alice, "", name);
    store.put_bucket(info, {},
                     {{zib::sal::ZIBObjCategory::Main, stats_of(100, 2)},
                      {zib::sal::ZIBObjCategory::MultiMeta, stats_of(5, 1)}});
    std::unique_ptr<zib::sal::Bucket> b;
    ASSERT_EQ(store.load_bucket(&dpp, info.bucket, &b, null_yield), 0);
    ZIBBucketEnt ent;
    ASSERT_EQ(b->sync_owner_stats(&dpp, null_yield, &ent), 0);
    EXPECT_EQ(ent.count, 3u);
    EXPECT_EQ(ent.size, 105u);
    // read_stats keeps the two categories apart, where sync_owner_stats added them into one entry.
    std::map<zib::sal::ZIBObjCategory, ZIBStorageStats> cats;
    ASSERT_EQ(b->read_stats(&dpp, null_yield, b->get_info().layout.current_index, -1, nullptr,
                            nullptr, cats),
              0);
    EXPECT_EQ(cats.size(), 2u);
  }
  ASSERT_EQ(store.complete_flush_stats(&dpp, null_yield, alice), 0);
  ASSERT_EQ(store.load_stats(&dpp, null_yield, alice, out, synced, updated), 0);
  EXPECT_EQ(out.size, 210u);
  EXPECT_EQ(out.num_objects, 6u);
  EXPECT_NE(synced, vorn::real_time{});
  // A reset keeps the owner's record and zeroes its counts: the load after it succeeds, while the
  // owner without totals at the start got -ENOENT.
  ASSERT_EQ(store.reset_stats(&dpp, null_yield, alice), 0);
  ASSERT_EQ(store.load_stats(&dpp, null_yield, alice, out, synced, updated), 0);
  EXPECT_EQ(out.num_objects, 0u);
}

// Records its responses; `released` tells when the last reference went.
class RecordingCB : public zib::sal::ReadStatsCB {
 public:
  // Only references are kept, so the mutex, vector and flag must outlive the last reference to
  // this callback, which the store may be the one holding.
  RecordingCB(std::mutex& m, std::vector<int>& results, bool& released)
      : m(m), results(results), released(released) {}
  // Runs wherever the last reference is dropped, possibly on another thread than the test's, so
  // the flag is set under the mutex that also guards the results.
  ~RecordingCB() override {
    std::lock_guard l(m);
    released = true;
  }
  // Packs an answer into one number: a failure keeps its negative code, a success becomes the
  // object count.
  void handle_response(int r, const ZIBStorageStats& stats) override {
    std::lock_guard l(m);
    results.push_back(r < 0 ? r : static_cast<int>(stats.num_objects));
  }

 private:
  std::mutex& m;
  std::vector<int>& results;
  bool& released;
};

TEST_F(MemoryStoreTest, AsyncReadsAnswerOnceEachAndReleaseTheirCallback) {
  const zib_owner alice{zib_user("alice")};
  MemoryStore::OwnerStats totals;
  // The owner's 4 objects differ from the bucket's 9 below, so each recorded number shows which
  // read it came from.
  totals.stats = stats_of(10, 4);
  store.set_owner_stats(alice, totals);
  const auto info = make_bucket(alice, "", "photos");
  store.put_bucket(info, {}, {{zib::sal::ZIBObjCategory::Main, stats_of(1, 9)}});
  std::unique_ptr<zib::sal::Bucket> b;
  ASSERT_EQ(store.load_bucket(&dpp, info.bucket, &b, null_yield), 0);

  std::mutex m;
  std::vector<int> results;
  bool released = false;
  store.hold_async();
  {
    // The test's own reference ends with this block. After that only the references taken for
    // pending reads keep the callback alive, which gives the later checks of released their
    // meaning.
    boost::intrusive_ptr<zib::sal::ReadStatsCB> cb(new RecordingCB(m, results, released));
    ASSERT_EQ(store.load_stats_async(&dpp, alice, cb), 0);
    // Starting the read succeeds even for an owner without totals; the -ENOENT arrives in the
    // response. The null prefix provider is accepted here too.
    ASSERT_EQ(store.load_stats_async(nullptr, zib_owner{zib_user("ghost")}, cb), 0);
    ASSERT_EQ(b->read_stats_async(&dpp, b->get_info().layout.current_index, -1, cb), 0);
    // Two script names cover two points of failure: this one replaces the response of a read that
    // has started, while load_stats_async below replaces the result of the call itself.
    store.script("load_stats_async_response", {-EIO});
    ASSERT_EQ(store.load_stats_async(&dpp, alice, cb), 0);
    store.script("load_stats_async", {-EAGAIN});
    EXPECT_EQ(store.load_stats_async(&dpp, alice, cb), -EAGAIN);  // not started: no answer
  }
  // Five reads were asked for; the one refused with -EAGAIN is not among the four waiting.
  EXPECT_EQ(store.pending_async(), 4);
  {
    // The lock must end with this block. Held through wait_async_idle, it would block
    // handle_response, which takes the same mutex.
    std::lock_guard l(m);
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(released);  // the store holds its references
  }
  store.release_async();
  // The wait is bounded, so a lost answer fails the test instead of hanging it.
  ASSERT_TRUE(store.wait_async_idle(std::chrono::seconds(10)));
  std::lock_guard l(m);
  // Answers come in the order of the calls: the owner's totals, the unknown owner, the bucket,
  // then the scripted failure.
  EXPECT_EQ(results, (std::vector<int>{4, -ENOENT, 9, -EIO}));
  EXPECT_TRUE(released);
}

// Leaving the block destroys the store while its read is held and also delayed by an hour. The
// destructor must still deliver the answer and drop the callback, without sitting out the delay.
TEST(MemoryStoreAsync, DestructionAnswersHeldReads) {
  // Declared outside the block, because the callback writes to these while the store is being
  // destroyed.
  std::mutex m;
  std::vector<int> results;
  bool released = false;
  {
    MemoryStore store;
    store.set_async_delay(std::chrono::hours(1));
    store.hold_async();
    ASSERT_EQ(store.load_stats_async(nullptr, zib_owner{zib_user("ghost")},
                                     new RecordingCB(m, results, released)),
              0);
  }
  // Read without the mutex, which relies on the destructor returning only after the answer was
  // delivered.
  EXPECT_EQ(results, std::vector<int>{-ENOENT});
  EXPECT_TRUE(released);
}

// The bool asks for exclusive creation, so the same call made twice gives 0 and then -EEXIST.
// Without it, a write must match the version its tracker read: of two readers holding the same
// version, the first to write wins and the second gets -ECANCELED.
TEST_F(MemoryStoreTest, AccountsAreStoredExclusivelyOrAgainstTheVersionRead) {
  ZIBAccountInfo acct;
  acct.id = "ZIB12345678901234567";
  acct.tenant = "acme";
  acct.name = "Acme";
  acct.email = "admin@acme.example";
  ZIBObjVersionTracker objv;
  // The account is stored under this generated write version, which readers then get back as their
  // read version.
  objv.generate_new_write_ver(ctx.cct());
  ASSERT_EQ(store.store_account(&dpp, null_yield, true, acct, nullptr, {}, objv), 0);
  EXPECT_EQ(store.store_account(&dpp, null_yield, true, acct, nullptr, {}, objv), -EEXIST);

  ZIBAccountInfo first, second;
  zib::sal::Attrs attrs;
  ZIBObjVersionTracker v1, v2;
  ASSERT_EQ(store.load_account_by_name(&dpp, null_yield, "acme", "Acme", first, attrs, v1), 0);
  ASSERT_EQ(store.load_account_by_email(&dpp, null_yield, "admin@acme.example", second, attrs, v2),
            0);
  EXPECT_EQ(first, acct);
  EXPECT_EQ(v1.read_version, objv.write_version);
  // Names are looked up within a tenant, so "Acme" is not found under "other". The failed load
  // must leave first and v1 as they were, since the store call below goes on with them.
  EXPECT_EQ(store.load_account_by_name(&dpp, null_yield, "other", "Acme", first, attrs, v1),
            -ENOENT);

  first.max_users = 5;
  ASSERT_EQ(store.store_account(&dpp, null_yield, false, first, &acct, attrs, v1), 0);
  // The second reader's version is stale now.
  EXPECT_EQ(store.store_account(&dpp, null_yield, false, second, &acct, attrs, v2), -ECANCELED);
  EXPECT_EQ(store.delete_account(&dpp, null_yield, second, v2), -ECANCELED);
  EXPECT_EQ(store.account_info(acct.id)->max_users, 5);
  // v1 still matches after its own write, so a successful store moves the tracker on to the
  // version it wrote. v2, which was not moved on, is refused for deletion just as for writing.
  EXPECT_EQ(store.delete_account(&dpp, null_yield, first, v1), 0);
  EXPECT_FALSE(store.account_info(acct.id).has_value());
}

TEST_F(MemoryStoreTest, AccountListingsPageAndRemovalsTakeEffect) {
  const std::string account = "ZIB12345678901234567";
  for (const char* id : {"u1", "u2", "u3"}) {
    ZIBUserInfo u = make_user(id, id, nullptr);
    // The text id has no tenant, so it is set separately and the full id becomes acme$u1.
    u.user_id.tenant = "acme";
    u.account_id = account;
    u.type = TYPE_ROOT;
    store.put_user(u);
  }
  // Sorts before u1, so it would appear on the first page if the listing did not check the
  // account.
  store.put_user(make_user("acme$loner", "Loner", nullptr));  // in no account

  zib::sal::UserList users;
  ASSERT_EQ(store.list_account_users(&dpp, null_yield, account, "acme", "", "", 2, users), 0);
  ASSERT_EQ(users.users.size(), 2u);
  // The marker is the full id of the last user returned, tenant included, and the next call
  // continues after it with u3.
  EXPECT_EQ(users.next_marker, "acme$u2");
  EXPECT_EQ(users.users[0].type, TYPE_ROOT);
  ASSERT_EQ(
      store.list_account_users(&dpp, null_yield, account, "acme", "", users.next_marker, 2, users),
      0);
  ASSERT_EQ(users.users.size(), 1u);
  EXPECT_EQ(users.users[0].user_id.to_str(), "acme$u3");
  EXPECT_TRUE(users.next_marker.empty());

  auto u1 = store.get_user(zib_user("acme", "u1"));
  ASSERT_EQ(u1->remove_user(&dpp, null_yield), 0);
  // The handle outlives the record, so a second removal is possible to ask for and finds nothing.
  EXPECT_EQ(u1->remove_user(&dpp, null_yield), -ENOENT);

  store.put_role({"r1", "admin", "/", "acme", zib_account_id{account}});
  zib::sal::RoleList roles;
  ASSERT_EQ(store.list_account_roles(&dpp, null_yield, account, "", "", 100, roles), 0);
  ASSERT_EQ(roles.roles.size(), 1u);
  // The role handle is made from the listed entry, so the listing must carry enough of the role to
  // find it again.
  ASSERT_EQ(store.get_role(roles.roles[0])->delete_obj(&dpp, null_yield), 0);
  EXPECT_FALSE(store.has_role("r1"));

  ZIBGroupInfo group;
  group.id = "g1";
  group.path = "/ops/";
  group.account_id = account;
  store.put_group(group);
  zib::sal::GroupList groups;
  // No group has a path under /dev/, and that is a successful call with an empty list, not an
  // error.
  ASSERT_EQ(store.list_account_groups(&dpp, null_yield, account, "/dev/", "", 100, groups), 0);
  EXPECT_TRUE(groups.groups.empty());
  ASSERT_EQ(store.list_account_groups(&dpp, null_yield, account, "/ops/", "", 100, groups), 0);
  ASSERT_EQ(groups.groups.size(), 1u);
  // Holds no version read earlier; the group and topic removals below accept it as it is.
  ZIBObjVersionTracker none;
  ASSERT_EQ(store.remove_group(&dpp, null_yield, groups.groups[0], none), 0);
  EXPECT_FALSE(store.has_group("g1"));

  store.put_oidc_provider({"https://idp.example/realm", zib_account_id{account}});
  std::vector<zib::sal::ZIBOIDCProviderInfo> providers;
  ASSERT_EQ(store.list_account_oidc_providers(&dpp, null_yield, account, providers), 0);
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_EQ(store.remove_oidc_provider(&dpp, null_yield, account, providers[0].provider_url),
            -ENOENT);  // the store is keyed without the scheme
  ASSERT_EQ(store.remove_oidc_provider(&dpp, null_yield, account, "idp.example/realm"), 0);
  EXPECT_TRUE(store.oidc_providers(account).empty());

  store.put_topic("acme", "alerts");
  zib::sal::TopicList topics;
  ASSERT_EQ(store.list_account_topics(&dpp, null_yield, "acme", "", 100, topics), 0);
  EXPECT_EQ(topics.topics, std::vector<std::string>{"alerts"});
  // The name comes before the tenant here, the reverse of put_topic and has_topic. Both are given
  // as strings, so take care not to swap them.
  ASSERT_EQ(store.remove_topic("alerts", "acme", none, null_yield, &dpp), 0);
  EXPECT_FALSE(store.has_topic("acme", "alerts"));
}

TEST_F(MemoryStoreTest, UserHandlesCloneStoreAndClearTheirNamespace) {
  store.put_user(make_user("acme$alice", "Alice", nullptr));
  auto alice = store.get_user(zib_user("acme", "alice"));
  ASSERT_EQ(alice->load_user(&dpp, null_yield), 0);
  // The clone has its own copy of the record: a new display name set through copy leaves alice as
  // loaded, and reaches the store only with store_user.
  auto copy = alice->clone();
  copy->get_info().display_name = "Someone";
  EXPECT_EQ(alice->get_display_name(), "Alice");
  EXPECT_EQ(copy->get_tenant(), "acme");
  EXPECT_EQ(text_of(*copy), "acme$alice");

  // The first call asks for exclusive creation and fails because the user exists; the second
  // replaces the record and passes the previous one along.
  EXPECT_EQ(copy->store_user(&dpp, null_yield, true), -EEXIST);
  ASSERT_EQ(copy->store_user(&dpp, null_yield, false, &alice->get_info()), 0);
  EXPECT_EQ(store.user_info(zib_user("acme", "alice"))->display_name, "Someone");

  // The failed load leaves the handle usable. Clearing the namespace changes the id itself, so the
  // exclusive store that follows creates a plain user, acme$bob.
  auto fed = store.get_user(zib_user("acme", "bob", "oidc"));
  EXPECT_EQ(fed->load_user(&dpp, null_yield), -ENOENT);
  fed->clear_ns();
  EXPECT_EQ(fed->get_id().to_str(), "acme$bob");
  fed->get_info().display_name = "Bob";
  ASSERT_EQ(fed->store_user(&dpp, null_yield, true), 0);
  EXPECT_EQ(store.user_info(zib_user("acme", "bob"))->display_name, "Bob");
}

TEST_F(MemoryStoreTest, MetadataKeysArePagedUntilComplete) {
  for (const char* id : {"c", "a", "b"}) store.put_user(make_user(id, id, nullptr));
  // init fills the handle, next keeps its position through it, and complete ends the listing,
  // after which the handle must not be used again. The refused "bucket" section needs no complete,
  // hence the count of 1 at the end.
  void* handle = nullptr;
  EXPECT_EQ(store.meta_list_keys_init(&dpp, "bucket", "", &handle), -EINVAL);
  ASSERT_EQ(store.meta_list_keys_init(&dpp, "user", "", &handle), 0);
  std::list<std::string> keys;
  bool truncated = false;
  ASSERT_EQ(store.meta_list_keys_next(&dpp, handle, 2, keys, &truncated), 0);
  EXPECT_EQ(keys, (std::list<std::string>{"a", "b"}));
  EXPECT_TRUE(truncated);
  // The list is refilled and not appended to: the first call gave a and b, and this one leaves
  // only c.
  ASSERT_EQ(store.meta_list_keys_next(&dpp, handle, 2, keys, &truncated), 0);
  EXPECT_EQ(keys, (std::list<std::string>{"c"}));
  EXPECT_FALSE(truncated);
  store.meta_list_keys_complete(handle);
  EXPECT_EQ(store.calls("meta_list_keys_complete"), 1);
}

// The in-memory handles and driver answer their accessors through the base store handles.
TEST_F(MemoryStoreTest, HandlesAndDriverAreTheBaseStoreOnes) {
  // A second store is needed because the fixture's own was built without a context.
  MemoryStore with_context(ctx.cct());
  zib::sal::ZuvokStore& base_store = with_context;
  EXPECT_EQ(base_store.ctx(), ctx.cct());

  const zib_owner alice{zib_user("acme", "alice")};
  ZIBBucketInfo info = make_bucket(alice, "acme", "photos");
  // A value other than the default, so the check below shows that the time survives storing and
  // loading.
  info.creation_time = vorn::real_clock::from_time_t(1234);
  with_context.put_bucket(info);
  std::unique_ptr<zib::sal::Bucket> b;
  ASSERT_EQ(with_context.load_bucket(&dpp, info.bucket, &b, null_yield), 0);
  // The cast gives null unless the handle really derives from StoreBucket, so it is asserted
  // before use.
  const auto* bucket = dynamic_cast<const zib::sal::StoreBucket*>(b.get());
  ASSERT_NE(bucket, nullptr);
  EXPECT_EQ(bucket->get_info().bucket.bucket_id, "id-photos");
  EXPECT_EQ(bucket->get_info().creation_time, vorn::real_clock::from_time_t(1234));
  EXPECT_EQ(bucket->get_key().name, "photos");
  EXPECT_EQ(bucket->get_owner(), alice);
  std::ostringstream printed;
  bucket->print(printed);
  EXPECT_EQ(printed.str(), "acme:photos[id-photos]");

  // No user was stored, so the id and tenant checked below come from the handle alone, namespace
  // included.
  const auto u = with_context.get_user(zib_user("acme", "alice", "oidc"));
  const auto* user = dynamic_cast<const zib::sal::StoreUser*>(u.get());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->get_id(), zib_user("acme", "alice", "oidc"));
  EXPECT_EQ(user->get_tenant(), "acme");
}

// The context is optional: a store built without one answers null, which users of ctx() have to
// expect.
TEST_F(MemoryStoreTest, ContextIsTheOneGiven) {
  MemoryStore with_context(ctx.cct());
  EXPECT_EQ(with_context.ctx(), ctx.cct());
  EXPECT_EQ(store.ctx(), nullptr);
}

}  // namespace
