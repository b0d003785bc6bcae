/*
 * Checks how RemoteApplier maps the user named in its AuthInfo to a local user, and how the
 * implicit-tenants setting steers that. Until load_acct_info() runs, the applier knows only its
 * AuthInfo; that call looks the local user up or creates it, and tenant, caller identity, ACL
 * owner, account and policies then follow the result. ACL grants, ownership and principal checks
 * are tested without a load, from the remote user's name. ImplicitTenants holds the parsed setting
 * and is referred to by the appliers, so it must outlive them. The memory store's call log shows
 * which ids were tried, in what order, and whether a user was written.
 */
#include "zib/auth/remote.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/config_proxy.h"
#include "common/test_context.h"
#include "include/encoding.h"
#include "log/dout_prefix.h"
#include "sal/memory_store.h"
#include "support/log_lines.h"
#include "zib/acl/acl.h"
#include "zib/auth/ops_log_entry.h"
#include "zib/ids/env.h"
#include "zib/request/req_state.h"

namespace {

using zib::auth::ImplicitTenants;
using zib::auth::Principal;
using zib::auth::RemoteApplier;

constexpr unsigned kZibSubsys = 41;

// The texts of all users loaded through handles, in order.
std::vector<std::string> load_targets(const zib::sal::MemoryStore& store) {
  // Failed lookups are counted as well as successful ones, so the result shows the whole search
  // path, such as "alice$alice" followed by "alice".
  std::vector<std::string> out;
  for (const auto& c : store.call_log()) {
    if (c.op == "load_user") out.push_back(c.target);
  }
  return out;
}

class RemoteApplierTest : public ::testing::Test {
 protected:
  RemoteApplierTest() : store(ctx.cct()), dpp(ctx.cct(), kZibSubsys) {
    // Raised so that the debug lines some tests look for are logged whatever the default level is.
    conf().set_val("debug_zib", "20");
  }

  vorn::common::ConfigProxy& conf() { return ctx.cct()->_conf; }

  // The text may carry a tenant before the first "$": "alice$alice" is the id "alice" in the
  // tenant "alice".
  ZIBUserInfo user(const std::string& text, const std::string& name = "") {
    ZIBUserInfo info;
    info.user_id = zib_user(text);
    info.display_name = name;
    return info;
  }

  RemoteApplier make(const std::string& acct_user, const std::string& mode,
                     ImplicitTenants::implicit_tenant_flag_bits bit,
                     RemoteApplier::acl_strategy_t acl = {}) {
    // Must come before ImplicitTenants is built, because its constructor reads the setting; a
    // later change would have to be reported to it.
    conf().set_val("zib_keystone_implicit_tenants", mode);
    // Appliers refer to their observer, so each keeps its own.
    tenants.push_back(std::make_unique<ImplicitTenants>(conf()));
    RemoteApplier::AuthInfo info;
    info.acct_user = zib_user(acct_user);
    info.acct_name = "Remote Name";
    info.perm_mask = 15;
    info.acct_type = zib::auth::TYPE_KEYSTONE;
    return RemoteApplier(ctx.cct(), &store, std::move(acl), std::move(info), *tenants.back(), bit);
  }

  vorn::test::ScopedContext ctx;
  zib::sal::MemoryStore store;
  NoDoutPrefix dpp;
  // Held by pointer so that each object keeps its address when the vector grows; appliers made
  // earlier would otherwise refer to moved objects.
  std::vector<std::unique_ptr<ImplicitTenants>> tenants;
};

// Letter case is ignored. Swift is bit 1 and S3 is bit 2, so "both", "true" and "1" give 3. Other
// text gives -1, including a comma list such as "swift,s3", which is not split up.
TEST(ImplicitTenants, SettingTextsGiveModes) {
  using namespace std::string_literals;
  struct Case {
    // A std::string, since it keeps the embedded zero bytes of the last rows; a char pointer would
    // lose everything from the first one on.
    std::string text;
    int32_t mode;
  } cases[] = {
      {"both", 3},
      {"Both", 3},
      {"TRUE", 3},
      {"true", 3},
      {"1", 3},
      {"0", 0},
      {"None", 0},
      {"false", 0},
      {"s3", 2},
      {"S3", 2},
      {"swift", 1},
      {"SWIFT", 1},
      {"yes", -1},
      {"", -1},
      {"swift,s3", -1},
      // The whole text counts: a zero byte does not end it.
      {"both\0x"s, -1},
      {"none\0"s, -1},
      {"s3\0swift"s, -1},
  };
  vorn::test::ScopedContext ctx;
  for (const auto& c : cases) {
    ctx.cct()->_conf.set_val("zib_keystone_implicit_tenants", c.text);
    ImplicitTenants t(ctx.cct()->_conf);
    EXPECT_EQ(t.get_value().get(), c.mode) << "setting \"" << c.text << "\"";
  }
}

// Split mode means that one protocol has implicit tenants and the other does not: 1 and 2 are
// split, 0 and 3 are not.
TEST(ImplicitTenants, ValueAnswersBitAndSplitQuestions) {
  struct Case {
    int32_t mode;
    bool swift, s3, split;
  } cases[] = {
      {0, false, false, false},
      {ImplicitTenants::IMPLICIT_TENANTS_SWIFT, true, false, true},
      {ImplicitTenants::IMPLICIT_TENANTS_S3, false, true, true},
      {3, true, true, false},
      // -1 holds every bit; the applier, not the value, reads it as no implicit tenants.
      {ImplicitTenants::IMPLICIT_TENANTS_BAD, true, true, false},
  };
  for (const auto& c : cases) {
    ImplicitTenants::ImplicitTenantValue v(c.mode);
    EXPECT_EQ(v.implicit_tenants_for_(ImplicitTenants::IMPLICIT_TENANTS_SWIFT), c.swift) << c.mode;
    EXPECT_EQ(v.implicit_tenants_for_(ImplicitTenants::IMPLICIT_TENANTS_S3), c.s3) << c.mode;
    EXPECT_EQ(v.is_split_mode(), c.split) << c.mode;
  }
}

// A changed setting is not noticed by itself. The first call names an unrelated key, so the value
// stays 1 although the setting already says "s3"; only the second call, which names the tracked
// key, reads it again.
TEST(ImplicitTenants, FollowsItsKeyOnlyWhenItChanged) {
  vorn::test::ScopedContext ctx;
  auto& conf = ctx.cct()->_conf;
  conf.set_val("zib_keystone_implicit_tenants", "swift");
  ImplicitTenants t(conf);
  EXPECT_EQ(t.get_tracked_keys(), std::vector<std::string>{"zib_keystone_implicit_tenants"});

  conf.set_val("zib_keystone_implicit_tenants", "s3");
  t.handle_conf_change(conf, {"zib_iam_policy_trace"});
  EXPECT_EQ(t.get_value().get(), 1);  // still swift
  t.handle_conf_change(conf, {"zib_iam_policy_trace", "zib_keystone_implicit_tenants"});
  EXPECT_EQ(t.get_value().get(), 2);  // s3
}

TEST(ImplicitTenants, RegisteredObserverSeesAppliedChanges) {
  vorn::test::ScopedContext ctx;
  auto& conf = ctx.cct()->_conf;
  conf.set_val("zib_keystone_implicit_tenants", "none");
  ImplicitTenants t(conf);
  conf.add_observer(&t);
  conf.set_val("zib_keystone_implicit_tenants", "both");
  // Setting the value alone does not tell observers; this call delivers the change, and the mode
  // goes from 0 to 3.
  conf.apply_changes(nullptr);
  EXPECT_EQ(t.get_value().get(), 3);
  // The configuration outlives t, so t has to be taken off its list before it is destroyed.
  conf.remove_observer(&t);
}

// Where a remote user is looked for and created, by mode, protocol bit and existing users.
TEST_F(RemoteApplierTest, MapsToLocalUserByImplicitTenantMode) {
  // The twin of a user without a tenant has the id as its tenant too, as in "alice$alice". Modes
  // "none" and "both" look for the twin first and then the plain user, and differ only in which
  // one they create when neither exists. In swift mode one id is tried: the twin for a swift
  // request, the plain user for an S3 request. A user who already has a tenant has no twin and is
  // looked up as given.
  constexpr auto SWIFT = ImplicitTenants::IMPLICIT_TENANTS_SWIFT;
  constexpr auto S3 = ImplicitTenants::IMPLICIT_TENANTS_S3;
  struct Case {
    const char* what;
    const char* mode;
    ImplicitTenants::implicit_tenant_flag_bits bit;
    const char* acct_user;
    // Users put in the store beforehand; where both ids are present, the expected owner shows
    // which of them wins.
    std::vector<std::string> existing;
    const char* owner;  // the local user mapped to
    bool created;
    // The exact lookups in order. A single entry means either that the first id was found or that
    // the mode allows no second one.
    std::vector<std::string> loads;
  } cases[] = {
      {"none: twin wins",
       "none",
       SWIFT,
       "alice",
       {"alice$alice", "alice"},
       "alice$alice",
       false,
       {"alice$alice"}},
      {"none: plain user",
       "none",
       SWIFT,
       "alice",
       {"alice"},
       "alice",
       false,
       {"alice$alice", "alice"}},
      {"none: plain user created",
       "none",
       S3,
       "alice",
       {},
       "alice",
       true,
       {"alice$alice", "alice"}},
      {"both: twin first",
       "both",
       S3,
       "alice",
       {"alice$alice", "alice"},
       "alice$alice",
       false,
       {"alice$alice"}},
      {"both: then plain",
       "both",
       S3,
       "alice",
       {"alice"},
       "alice",
       false,
       {"alice$alice", "alice"}},
      {"both: twin created",
       "both",
       SWIFT,
       "alice",
       {},
       "alice$alice",
       true,
       {"alice$alice", "alice"}},
      {"swift mode, swift request: twin only",
       "swift",
       SWIFT,
       "alice",
       {"alice"},
       "alice$alice",
       true,
       {"alice$alice"}},
      {"swift mode, s3 request: plain only",
       "swift",
       S3,
       "alice",
       {"alice$alice"},
       "alice",
       true,
       {"alice"}},
      {"swift mode, s3 request: plain found",
       "swift",
       S3,
       "alice",
       {"alice"},
       "alice",
       false,
       {"alice"}},
      {"tenanted user: no twin",
       "both",
       SWIFT,
       "t$bob",
       {"bob$bob", "t$bob"},
       "t$bob",
       false,
       {"t$bob"}},
      {"tenanted user created in its tenant", "both", SWIFT, "t$bob", {}, "t$bob", true, {"t$bob"}},
      {"swift mode, swift request: tenanted user found",
       "swift",
       SWIFT,
       "t$bob",
       {"bob$bob", "t$bob"},
       "t$bob",
       false,
       {"t$bob"}},
      {"swift mode, swift request: tenanted user created",
       "swift",
       SWIFT,
       "t$bob",
       {},
       "t$bob",
       true,
       {"t$bob"}},
      {"unrecognised mode acts as none",
       "yes",
       SWIFT,
       "alice",
       {},
       "alice",
       true,
       {"alice$alice", "alice"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new store for each case keeps created users and logged calls from leaking into the next
    // one.
    zib::sal::MemoryStore fresh(ctx.cct());
    // The "stored" prefix makes a found user recognisable below, as a created one takes the remote
    // name instead.
    for (const auto& u : c.existing) fresh.put_user(user(u, "stored " + u));
    conf().set_val("zib_keystone_implicit_tenants", c.mode);
    ImplicitTenants t(conf());
    RemoteApplier::AuthInfo info;
    info.acct_user = zib_user(c.acct_user);
    info.acct_name = "Remote Name";
    RemoteApplier applier(ctx.cct(), &fresh, {}, info, t, c.bit);

    auto handle = applier.load_acct_info(&dpp);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->get_info().user_id.to_str(), c.owner);
    EXPECT_EQ(applier.get_tenant(), zib_user(c.owner).tenant);
    EXPECT_EQ(load_targets(fresh), c.loads);
    // put_user() is not part of this count, so it is 1 only when the applier itself created the
    // user; a found user is not written back.
    EXPECT_EQ(fresh.calls("store_user"), c.created ? 1 : 0);
    if (c.created) {
      EXPECT_EQ(handle->get_info().display_name, "Remote Name");
      EXPECT_TRUE(fresh.user_info(zib_user(c.owner)).has_value());
    } else {
      EXPECT_EQ(handle->get_info().display_name, std::string("stored ") + c.owner);
    }
  }
}

TEST_F(RemoteApplierTest, CreatedUserGetsTypeBucketLimitAndDefaultQuotas) {
  // One limit per quota is enough to switch it on: the user quota gets only an object count, the
  // bucket quota only a size, and both are expected to be enabled.
  conf().set_val("zib_user_max_buckets", "42");
  conf().set_val("zib_user_default_quota_max_objects", "10");
  conf().set_val("zib_bucket_default_quota_max_size", "4096");
  // The store is empty and the mode is "both", so the new user is the twin "alice$alice".
  auto applier = make("alice", "both", ImplicitTenants::IMPLICIT_TENANTS_SWIFT);

  auto handle = applier.load_acct_info(&dpp);
  auto stored = store.user_info(zib_user("alice$alice"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->display_name, "Remote Name");
  EXPECT_EQ(stored->type, zib::auth::TYPE_KEYSTONE);
  EXPECT_EQ(stored->max_buckets, 42);
  EXPECT_TRUE(stored->user_quota.enabled);
  EXPECT_EQ(stored->user_quota.max_objects, 10);
  EXPECT_TRUE(stored->bucket_quota.enabled);
  EXPECT_EQ(stored->bucket_quota.max_size, 4096);
  // The returned handle carries the same record as the one stored, limits included, so the caller
  // need not load it again.
  EXPECT_EQ(handle->get_info(), *stored);
  EXPECT_TRUE(log_lines::logged(ctx, "NOTICE: couldn't map swift user alice"));
}

TEST_F(RemoteApplierTest, ZeroAccountTypeKeepsRecordDefault) {
  conf().set_val("zib_keystone_implicit_tenants", "none");
  ImplicitTenants t(conf());
  // No account type is set here, so the new user's type is left alone and not marked as a Keystone
  // user.
  RemoteApplier::AuthInfo info;
  info.acct_user = zib_user("alice");
  RemoteApplier applier(ctx.cct(), &store, {}, info, t, ImplicitTenants::IMPLICIT_TENANTS_S3);
  applier.load_acct_info(&dpp);
  EXPECT_EQ(store.user_info(zib_user("alice"))->type, 0u);  // the record's default
}

// load_acct_info() has no error return: it throws the negative error number as a plain int, so a
// handler for std::exception would not catch it.
TEST_F(RemoteApplierTest, StoreFailureThrowsItsErrorNumber) {
  store.script("store_user", {-5});
  auto applier = make("alice", "none", ImplicitTenants::IMPLICIT_TENANTS_S3);
  try {
    applier.load_acct_info(&dpp);
    FAIL() << "no throw";
  } catch (int r) {
    EXPECT_EQ(r, -5);
  }
  EXPECT_TRUE(log_lines::logged(ctx, "ERROR: failed to store new user info: user=alice ret=-5"));
}

// A tenanted user is looked up before it is created, so it can sign in again.
TEST_F(RemoteApplierTest, SplitModeOwnProtocolSignsTenantedUserInAgain) {
  // Each pass builds a new applier, so only the store carries anything over. The first pass finds
  // nothing and creates the user, the second finds it: two lookups but one write.
  for (int sign_in = 1; sign_in <= 2; ++sign_in) {
    SCOPED_TRACE(sign_in);
    auto applier = make("t$bob", "swift", ImplicitTenants::IMPLICIT_TENANTS_SWIFT);
    auto handle = applier.load_acct_info(&dpp);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->get_info().user_id.to_str(), "t$bob");
    EXPECT_EQ(applier.get_tenant(), "t");
  }
  EXPECT_EQ(load_targets(store), (std::vector<std::string>{"t$bob", "t$bob"}));
  EXPECT_EQ(store.calls("store_user"), 1);
}

// The stored user is the twin, so mode "both" finds it at the first lookup and nothing is created.
// Its account and policies then come from the stored record and attributes.
TEST_F(RemoteApplierTest, FoundUserBringsAccountAndPolicies) {
  ZIBAccountInfo acct;
  acct.name = "Acme";
  store.put_account("ZIB12345678901234567", acct);
  ZIBUserInfo info = user("alice$alice", "Alice");
  info.account_id = zib_account_id("ZIB12345678901234567");
  store.put_user(info);
  {
    // An inline policy stored with the user.
    auto h = store.get_user(info.user_id);
    // A handle from get_user() only names the user. The full record must be loaded before
    // store_user() writes it back, or the account id set above would be lost.
    ASSERT_EQ(h->load_user(&dpp, null_yield), 0);
    std::map<std::string, std::string> inline_policies{
        {"p", R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:*",)"
              R"("Resource":"*"}]})"}};
    // The attribute's value is an encoded map from policy name to policy text.
    vorn::encode(inline_policies, h->get_attrs()["user.zib.user-policy"]);
    ASSERT_EQ(h->store_user(&dpp, null_yield, false), 0);
  }
  auto applier = make("alice", "both", ImplicitTenants::IMPLICIT_TENANTS_SWIFT);
  applier.load_acct_info(&dpp);

  ASSERT_TRUE(applier.get_account().has_value());
  ACLOwner owner = applier.get_aclowner();
  // Once the user belongs to an account, the account is the ACL owner, with the account's name,
  // and not "alice$alice".
  EXPECT_EQ(to_string(owner.id), "ZIB12345678901234567");
  EXPECT_EQ(owner.display_name, "Acme");

  ZIBEnv env;
  ZIBProcessEnv penv;
  req_state s(ctx.cct(), penv, &env, 1);
  // The policies gathered by the load are kept in the applier and reach the request only through
  // this call.
  applier.modify_request_state(&dpp, &s);
  EXPECT_EQ(s.identity_policies.size(), 1u);
}

// A found user whose account or groups cannot be loaded cannot be judged: the mapping is
// refused and the applier keeps nothing of it. A group that does not exist is only skipped.
TEST_F(RemoteApplierTest, AccountOrGroupLoadFailureRefusesTheMapping) {
  constexpr char kAcct[] = "ZIB00000000000000001";
  struct Case {
    const char* what;
    // False leaves the account out of the store, so the lookup itself gives -2 and no scripted
    // error is needed.
    bool account_stored;
    std::vector<std::string> groups;  // the user's groups; "g" is stored
    // Names the store call that is made to fail with the value of scripted; null runs the case on
    // the store's contents alone.
    const char* op;                   // scripted operation, or null
    int scripted;
    int thrown;  // 0: the user is mapped
    const char* log;
  } cases[] = {
      {"missing account", false, {}, nullptr, 0, -2, "ERROR: failed to load account "},
      {"account load error",
       true,
       {},
       "load_account_by_id",
       -5,
       -5,
       "ERROR: failed to load account "},
      {"group load error",
       true,
       {"g"},
       "load_group_by_id",
       -5,
       -5,
       "ERROR: failed to load group id g "},
      {"missing group skipped",
       true,
       {"g", "nope"},
       nullptr,
       0,
       0,
       "WARNING: skipping nonexistent group id nope "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ctx.clear();
    zib::sal::MemoryStore fresh(ctx.cct());
    if (c.account_stored) fresh.put_account(kAcct, ZIBAccountInfo{});
    ZIBGroupInfo g;
    g.id = "g";
    fresh.put_group(g);
    ZIBUserInfo info = user("alice", "Alice");
    info.account_id = zib_account_id(kAcct);
    // "nope" is not in the store, so the last case meets a missing group after a good one and must
    // still map the user.
    info.group_ids.insert(c.groups.begin(), c.groups.end());
    fresh.put_user(info);
    if (c.op) fresh.script(c.op, {c.scripted});
    conf().set_val("zib_keystone_implicit_tenants", "none");
    ImplicitTenants t(conf());
    RemoteApplier::AuthInfo ai;
    ai.acct_user = zib_user("alice");
    ai.acct_name = "Remote Name";
    RemoteApplier applier(ctx.cct(), &fresh, {}, ai, t, ImplicitTenants::IMPLICIT_TENANTS_S3);

    // Zero stands for "nothing was thrown", so one comparison below covers both outcomes.
    int thrown = 0;
    try {
      auto handle = applier.load_acct_info(&dpp);
      EXPECT_EQ(handle->get_info().user_id.to_str(), "alice");
    } catch (int r) {
      thrown = r;
    }
    EXPECT_EQ(thrown, c.thrown);
    // The user exists in each case, so a failure while loading its account or groups must not end
    // in a new user being stored.
    EXPECT_EQ(fresh.calls("store_user"), 0);
    // The account and the owner are set only when the whole load succeeds, even if it was a group
    // that failed after the account had been read.
    EXPECT_EQ(applier.get_account().has_value(), c.thrown == 0);
    EXPECT_EQ(to_string(applier.get_aclowner().id), c.thrown == 0 ? kAcct : "");
    EXPECT_TRUE(log_lines::logged_prefix(ctx, c.log)) << c.log;
  }
}

// A granting engine for the remote applier of "alice".
class RemoteEngine : public zib::auth::Engine {
 public:
  // Only a reference to tenants is kept and passed on to the applier, so the object must outlive
  // the engine and the appliers it grants.
  RemoteEngine(VornContext* cct, zib::sal::Driver* driver, const ImplicitTenants& tenants)
      : cct(cct), driver(driver), tenants(tenants) {}
  const char* get_name() const noexcept override { return "test::RemoteEngine"; }
  // Grants without looking at the request, and without touching the store: the applier is handed
  // over before its local user has been looked up.
  AuthResult authenticate(const DoutPrefixProvider*, const req_state*,
                          optional_yield) const override {
    RemoteApplier::AuthInfo info;
    info.acct_user = zib_user("alice");
    info.acct_name = "Remote Name";
    info.perm_mask = 15;
    return AuthResult::grant(
        std::make_unique<RemoteApplier>(cct, driver, RemoteApplier::acl_strategy_t{}, info, tenants,
                                        ImplicitTenants::IMPLICIT_TENANTS_S3));
  }

 private:
  VornContext* cct;
  zib::sal::Driver* driver;
  const ImplicitTenants& tenants;
};

// Adds nothing but the name that the base class requires; the test adds the engine itself.
class OneEngineStrategy : public zib::auth::Strategy {
 public:
  const char* get_name() const noexcept override { return "test::Strategy"; }
};

// Without a log-prefix provider the found user's account and policies still load, with the
// store's context, and nothing is logged.
TEST_F(RemoteApplierTest, ApplyWithoutProviderLoadsFoundUsersAccountAndPolicies) {
  ZIBAccountInfo acct;
  acct.name = "Acme";
  store.put_account("ZIB12345678901234567", acct);
  ZIBUserInfo info = user("alice", "Alice");
  info.account_id = zib_account_id("ZIB12345678901234567");
  store.put_user(info);
  {
    auto h = store.get_user(info.user_id);
    ASSERT_EQ(h->load_user(&dpp, null_yield), 0);
    std::map<std::string, std::string> inline_policies{
        {"p", R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:*",)"
              R"("Resource":"*"}]})"}};
    vorn::encode(inline_policies, h->get_attrs()["user.zib.user-policy"]);
    ASSERT_EQ(h->store_user(&dpp, null_yield, false), 0);
  }
  conf().set_val("zib_keystone_implicit_tenants", "none");
  ImplicitTenants t(conf());
  // The engine refers to t and is declared before the strategy, so both are still alive for as
  // long as the strategy may use them.
  RemoteEngine engine(ctx.cct(), &store, t);
  OneEngineStrategy strategy;
  strategy.add_engine(zib::auth::Strategy::Control::STOP_ON_GRANT, engine);
  ZIBEnv env;
  ZIBProcessEnv penv;
  req_state s(ctx.cct(), penv, &env, 1);
  // Removes what the set-up logged through dpp, so the empty-log check at the end covers apply()
  // alone.
  ctx.clear();

  // One call runs the engine, maps the user and fills the request: policies, owner and user handle
  // are all read from s afterwards.
  ASSERT_EQ(zib::auth::Strategy::apply(nullptr, strategy, &s, null_yield), 0);
  EXPECT_EQ(s.identity_policies.size(), 1u);
  // The requester is the account the stored user belongs to, not "alice".
  EXPECT_EQ(to_string(s.requester_owner.id), "ZIB12345678901234567");
  EXPECT_EQ(s.requester_owner.display_name, "Acme");
  ASSERT_NE(s.store_user, nullptr);
  EXPECT_EQ(s.store_user->get_info().display_name, "Alice");
  EXPECT_TRUE(ctx.texts().empty());
}

TEST_F(RemoteApplierTest, OwnerAndPrinterReportLocalUserAfterLoad) {
  // Stored without a display name, so the "Remote Name" reported for the owner below must come
  // from the AuthInfo and not from this record.
  store.put_user(user("alice$alice"));
  auto applier = make("alice", "both", ImplicitTenants::IMPLICIT_TENANTS_SWIFT);
  // Printed before the load, when there is no local user yet: acct_user and the tenant are empty,
  // while name and mask already come from the AuthInfo.
  std::ostringstream before;
  applier.to_str(before);
  EXPECT_EQ(before.str(),
            "zib::auth::RemoteApplier(acct_user=, acct_name=Remote Name, perm_mask=15, "
            "is_admin=0)");
  EXPECT_EQ(applier.get_tenant(), "");

  applier.load_acct_info(&dpp);
  std::ostringstream after;
  applier.to_str(after);
  EXPECT_EQ(after.str(),
            "zib::auth::RemoteApplier(acct_user=alice$alice, acct_name=Remote Name, "
            "perm_mask=15, is_admin=0)");
  // The local user is the twin, so "alice" stands both in the account field, as the tenant, and as
  // the user name.
  EXPECT_EQ(applier.get_caller_identity()->to_string(), "arn:aws:iam::alice:user/alice");
  ACLOwner owner = applier.get_aclowner();
  EXPECT_EQ(to_string(owner.id), "alice$alice");
  EXPECT_EQ(owner.display_name, "Remote Name");
  EXPECT_EQ(applier.get_acct_name(), "Remote Name");
  EXPECT_EQ(applier.get_subuser(), "");
  EXPECT_EQ(applier.get_identity_type(), zib::auth::TYPE_KEYSTONE);
  EXPECT_TRUE(applier.is_root());
}

TEST_F(RemoteApplierTest, AclGrantsOfUserTwinAndEngineAreCombined) {
  // The grants of the user and of its twin are combined, 2 and 1 giving 3, even though the mode is
  // "none"; "other" is left out. Neither lookup needs a loaded user.
  const zib::auth::Identity::aclspec_t users{{"alice$alice", 1}, {"alice", 2}, {"other", 4}};
  auto applier = make("alice", "none", ImplicitTenants::IMPLICIT_TENANTS_S3);
  EXPECT_EQ(applier.get_perms_from_aclspec(&dpp, users), 3u);
  EXPECT_TRUE(log_lines::logged(ctx, "from ACL got perm=3"));

  // An engine may bring its own ACL function, and its result is added: 3 and 8 give 11. The
  // applier above was made with an empty function, which is passed over.
  auto with_engine = make(
      "alice", "none", ImplicitTenants::IMPLICIT_TENANTS_S3,
      [](const zib::auth::Identity::aclspec_t& a) -> uint32_t { return a.count("other") ? 8 : 0; });
  EXPECT_EQ(with_engine.get_perms_from_aclspec(nullptr, users), 11u);

  // A user with a tenant has no twin, so the grant to "bob$bob" does not count and only the 2
  // remains.
  const zib::auth::Identity::aclspec_t tenanted{{"bob$bob", 1}, {"t$bob", 2}};
  EXPECT_EQ(make("t$bob", "none", ImplicitTenants::IMPLICIT_TENANTS_S3)
                .get_perms_from_aclspec(nullptr, tenanted),
            2u);
}

// A user without a tenant owns what belongs to its own id or its twin. The same id in another
// tenant or with a namespace is someone else, and a user with a tenant matches only itself.
TEST_F(RemoteApplierTest, OwnershipByRemoteUserOrTwin) {
  struct Case {
    const char* acct_user;
    zib_owner owner;
    bool expected;
  } cases[] = {
      {"alice", zib_user("alice"), true},
      {"alice", zib_user("alice$alice"), true},
      {"alice", zib_user("t$alice"), false},
      {"alice", zib_user("alice$oidc$alice"), false},
      {"t$bob", zib_user("t$bob"), true},
      {"t$bob", zib_user("bob$bob"), false},
      {"alice", zib_account_id("ZIB12345678901234567"), false},
  };
  for (const auto& c : cases) {
    // Before load_acct_info ran: the local user plays no part.
    auto applier = make(c.acct_user, "none", ImplicitTenants::IMPLICIT_TENANTS_S3);
    EXPECT_EQ(applier.is_owner_of(c.owner), c.expected)
        << c.acct_user << " owner " << to_string(c.owner);
  }
}

// Without a tenant the user's id is used in its place: "alice" matches the tenant "alice" but not
// an empty one. Unlike LocalApplier, a ":*" suffix is not understood, and roles, providers and
// services fail even when the names agree.
TEST_F(RemoteApplierTest, PrincipalsMatchTenantOrIdAsTenant) {
  struct Case {
    const char* acct_user;
    Principal p;
    bool expected;
  } cases[] = {
      {"alice", Principal::make_wildcard(), true},
      {"alice", Principal::make_tenant("alice"), true},
      {"alice", Principal::make_tenant(""), false},
      {"alice", Principal::make_user("alice", "alice"), true},
      {"alice", Principal::make_user("", "alice"), false},
      {"t$bob", Principal::make_tenant("t"), true},
      {"t$bob", Principal::make_user("t", "bob"), true},
      {"t$bob", Principal::make_user("t", "bob:*"), false},
      {"t$bob", Principal::make_role("t", "bob"), false},
      {"t$bob", Principal::make_assumed_role("t", "bob"), false},
      {"t$bob", Principal::make_oidc_provider("t"), false},
      {"t$bob", Principal::make_service("t"), false},
  };
  for (const auto& c : cases) {
    auto applier = make(c.acct_user, "none", ImplicitTenants::IMPLICIT_TENANTS_S3);
    std::ostringstream p;
    p << c.p;
    EXPECT_EQ(applier.is_identity(c.p), c.expected) << c.acct_user << " vs " << p.str();
  }
}

TEST_F(RemoteApplierTest, RequestStateGetsUserIdRolesAndKeystoneUser) {
  conf().set_val("zib_keystone_implicit_tenants", "none");
  ImplicitTenants t(conf());
  RemoteApplier::AuthInfo info;
  info.acct_user = zib_user("t$bob");
  // Roles are written in lower case, one entry each under the same key, so policy conditions must
  // compare with "admin" and not "Admin".
  info.keystone_roles = {"Admin", "MEMBER", "reader"};
  info.keystone_user_id = "ks-123";
  RemoteApplier applier(ctx.cct(), &store, {}, info, t, ImplicitTenants::IMPLICIT_TENANTS_S3);

  ZIBEnv env;
  ZIBProcessEnv penv;
  req_state s(ctx.cct(), penv, &env, 1);
  s.iam_environment.emplace("aws:userid", "earlier");
  applier.modify_request_state(&dpp, &s);

  // The applier's own user id is added beside the earlier one, making two entries.
  EXPECT_EQ(s.iam_environment.count("aws:userid"), 2u);
  // A multiset ignores the order of entries under one key but would still show a role that was
  // added twice.
  std::multiset<std::string> roles;
  auto [b, e] = s.iam_environment.equal_range("keystone:role");
  for (auto it = b; it != e; ++it) roles.insert(it->second);
  EXPECT_EQ(roles, (std::multiset<std::string>{"admin", "member", "reader"}));
  ASSERT_EQ(s.iam_environment.count("keystone:userid"), 1u);
  EXPECT_EQ(s.iam_environment.find("keystone:userid")->second, "ks-123");

  // Without a keystone user id no such key is added.
  info.keystone_user_id = RemoteApplier::AuthInfo::NO_KEYSTONE_USER;
  RemoteApplier plain(ctx.cct(), &store, {}, info, t, ImplicitTenants::IMPLICIT_TENANTS_S3);
  // A second request state, so that keys written by the first applier cannot be mistaken for this
  // one's. The user id is "bob", without the tenant "t".
  req_state s2(ctx.cct(), penv, &env, 2);
  plain.modify_request_state(&dpp, &s2);
  EXPECT_EQ(s2.iam_environment.count("keystone:userid"), 0u);
  EXPECT_EQ(s2.iam_environment.find("aws:userid")->second, "bob");
}

// The entry is filled from the AuthInfo alone; load_acct_info() is not called.
TEST_F(RemoteApplierTest, OpsLogEntryGetsIdentityFieldsAndScope) {
  conf().set_val("zib_keystone_implicit_tenants", "none");
  ImplicitTenants t(conf());
  RemoteApplier::AuthInfo info;
  info.acct_user = zib_user("alice");
  info.access_key_id = "AKID";
  info.subuser = "sub";
  info.ops_log_identity = "keystone:alice";

  zib_log_entry kept;
  // An AuthInfo without a scope leaves the entry's existing scope in place and does not clear it.
  kept.keystone_scope = zib::keystone::ScopeInfo{};
  kept.keystone_scope->user.id = "earlier";
  RemoteApplier(ctx.cct(), &store, {}, info, t, ImplicitTenants::IMPLICIT_TENANTS_S3)
      .write_ops_log_entry(kept);
  EXPECT_EQ(kept.access_key_id, "AKID");
  EXPECT_EQ(kept.subuser, "sub");
  EXPECT_EQ(kept.identity, "keystone:alice");
  EXPECT_EQ(kept.account_id, "");
  ASSERT_TRUE(kept.keystone_scope);
  EXPECT_EQ(kept.keystone_scope->user.id, "earlier");

  // With a scope present, all of it is copied into the entry, the project and its domain included.
  info.keystone_scope = zib::keystone::ScopeInfo{};
  info.keystone_scope->user.id = "u1";
  info.keystone_scope->project = zib::keystone::ScopeInfo::project_t{"p1", "proj", {"d", "dom"}};
  zib_log_entry entry;
  RemoteApplier(ctx.cct(), &store, {}, info, t, ImplicitTenants::IMPLICIT_TENANTS_S3)
      .write_ops_log_entry(entry);
  EXPECT_EQ(entry.keystone_scope, info.keystone_scope);
}

}  // namespace
