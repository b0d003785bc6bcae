#include "sal/memory_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <variant>

#include "common/test_context.h"
#include "log/dout_prefix.h"

namespace {

ZIBUserInfo make_user(const char* id, const char* display_name, const char* key) {
  ZIBUserInfo info;
  info.user_id.from_str(id);
  info.display_name = display_name;
  if (key != nullptr) info.access_keys[key] = {key, "secret"};
  return info;
}

class MemoryStoreTest : public ::testing::Test {
 protected:
  vorn::test::ScopedContext ctx;
  NoDoutPrefix dpp{ctx.cct(), 41};
  zib::sal::MemoryStore store;
};

TEST_F(MemoryStoreTest, UserHandleIsUnloadedUntilLoaded) {
  store.put_user(make_user("acme$alice", "Alice", nullptr));

  const auto alice = store.get_user(zib_user("acme", "alice"));
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->get_id().to_str(), "acme$alice");
  EXPECT_EQ(alice->get_display_name(), "");
  EXPECT_GE(alice->load_user(&dpp, null_yield), 0);
  EXPECT_EQ(alice->get_display_name(), "Alice");

  const auto ghost = store.get_user(zib_user("acme", "ghost"));
  ASSERT_NE(ghost, nullptr);
  EXPECT_EQ(ghost->load_user(&dpp, null_yield), -ENOENT);
}

TEST_F(MemoryStoreTest, AccessKeyFindsItsHolderUntilTheUserIsReplaced) {
  store.put_user(make_user("alice", "Alice", "AK1"));
  std::unique_ptr<zib::sal::User> u;
  ASSERT_EQ(store.get_user_by_access_key(&dpp, "AK1", null_yield, &u), 0);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->get_display_name(), "Alice");

  store.put_user(make_user("alice", "Alice", "AK2"));
  u.reset();
  EXPECT_EQ(store.get_user_by_access_key(&dpp, "AK1", null_yield, &u), -ENOENT);
  EXPECT_EQ(u, nullptr);
  EXPECT_EQ(store.get_user_by_access_key(&dpp, "AK2", null_yield, &u), 0);
}

TEST_F(MemoryStoreTest, OwnerByEmailIsAUserOrAnAccount) {
  store.put_user(make_user("alice", "Alice", nullptr), "alice@example.com");
  ZIBAccountInfo acct;
  acct.name = "Acme";
  store.put_account("ZIB12345678901234567", acct, "admin@acme.example");

  zib_owner owner;
  ASSERT_EQ(store.load_owner_by_email(&dpp, null_yield, "alice@example.com", owner), 0);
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

  store.script("get_user_by_access_key", {0, -5});
  std::unique_ptr<zib::sal::User> u;
  EXPECT_EQ(store.get_user_by_access_key(&dpp, "ANY", null_yield, &u), 0);
  EXPECT_NE(u, nullptr);
  EXPECT_EQ(store.get_user_by_access_key(&dpp, "ANY", null_yield, &u), -5);
  EXPECT_EQ(store.get_user_by_access_key(&dpp, "ANY", null_yield, &u), -ENOENT);
  EXPECT_EQ(store.calls("get_user_by_access_key"), 3);
  EXPECT_EQ(store.calls("load_owner_by_email"), 0);
}

}  // namespace
