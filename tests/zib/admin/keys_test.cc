/*
 * Checks the secret and access key generators against an in-memory store. The secret key needs
 * just a context, while each access key candidate goes through a store lookup that decides its
 * fate: 0 means a user holds it, -ENOENT means it is free, and -EIO ends the search. Scripted
 * lookup results force collisions and failures without knowing the random keys in advance.
 */
#include "zib/admin/keys.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "common/test_context.h"
#include "log/dout_prefix.h"
#include "sal/memory_store.h"
#include "zib/records/user_info.h"

namespace {

class KeysTest : public ::testing::Test {
 protected:
  vorn::test::ScopedContext ctx;
  NoDoutPrefix dpp{ctx.cct(), 41};
  zib::sal::MemoryStore store;
};

TEST_F(KeysTest, SecretKeyIsFortyAlphanumerics) {
  std::string key;
  zib_generate_secret_key(ctx.cct(), key);
  ASSERT_EQ(key.size(), 40u);
  // The cast matters because isalnum is undefined for negative values, which a plain char can
  // hold.
  for (char c : key) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << key;
}

TEST_F(KeysTest, AccessKeyIsTwentyCharactersNoUserHolds) {
  std::string key;
  ASSERT_EQ(zib_generate_access_key(&dpp, null_yield, &store, key), 0);
  ASSERT_EQ(key.size(), 20u);
  for (char c : key) EXPECT_TRUE(isdigit(c) || isupper(c)) << key;
}

// Remembers every key it is asked about.
class RecordingStore : public zib::sal::MemoryStore {
 public:
  int get_user_by_access_key(const DoutPrefixProvider* dpp, std::string_view key, optional_yield y,
                             std::unique_ptr<zib::sal::User>* user) override {
    // Copies the key before forwarding, since a string_view may not outlive the call.
    asked.emplace_back(key);
    return MemoryStore::get_user_by_access_key(dpp, key, y, user);
  }
  std::vector<std::string> asked;
};

TEST_F(KeysTest, AccessKeyDrawsAgainWhileTheKeyIsTaken) {
  RecordingStore recording;
  recording.script("get_user_by_access_key", {0, 0, -ENOENT});
  std::string key = "old";
  ASSERT_EQ(zib_generate_access_key(&dpp, null_yield, &recording, key), 0);
  ASSERT_EQ(recording.asked.size(), 3u);
  EXPECT_EQ(key, recording.asked[2]);  // the third candidate, the first one free
  EXPECT_NE(recording.asked[0], recording.asked[2]);
  EXPECT_NE(recording.asked[1], recording.asked[2]);
  EXPECT_EQ(key.size(), 20u);
}

TEST_F(KeysTest, AccessKeyPassesStoreFailuresThrough) {
  store.script("get_user_by_access_key", {-EIO});
  std::string key = "old";
  EXPECT_EQ(zib_generate_access_key(&dpp, null_yield, &store, key), -EIO);
  // The output string is written on success only, so a caller's earlier value survives a failed
  // lookup.
  EXPECT_EQ(key, "old");
  // One call shows that -EIO is not mistaken for a taken key and tried again.
  EXPECT_EQ(store.calls("get_user_by_access_key"), 1);
}

TEST_F(KeysTest, AccessKeyHeldByAStoredUserIsFound) {
  ZIBUserInfo alice;
  alice.user_id.from_str("alice");
  alice.access_keys["AKIAEXAMPLE"] = {"AKIAEXAMPLE", "secret"};
  store.put_user(alice);
  std::unique_ptr<zib::sal::User> u;
  ASSERT_EQ(store.get_user_by_access_key(&dpp, "AKIAEXAMPLE", null_yield, &u), 0);
  EXPECT_EQ(u->get_id().to_str(), "alice");
  EXPECT_EQ(store.get_user_by_access_key(&dpp, "NOPE", null_yield, &u), -ENOENT);
}

}  // namespace
