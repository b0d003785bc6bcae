/*
 * Checks what a LocalApplier answers about a user once the record, optional account, subuser and
 * permission mask are given at construction. A test edits the fixture's info, calls make() to copy
 * it into a new handle, and then asks for permissions, root and admin status, principals,
 * ownership and ACL grants, or lets the applier write into a request state or log entry. Because
 * make() copies, later edits to info need a new applier. Many answers depend on the account: with
 * one, the account becomes the ACL owner and its grants count too.
 */
#include "zib/auth/local.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_context.h"
#include "log/dout_prefix.h"
#include "sal/memory_store.h"
#include "zib/acl/acl.h"
#include "zib/auth/ops_log_entry.h"
#include "zib/ids/env.h"
#include "zib/request/req_state.h"

namespace {

using zib::auth::LocalApplier;
using zib::auth::Principal;

constexpr unsigned kSubsysZib = 41;
constexpr char kAccountId[] = "ZIB12345678901234567";

class LocalApplierTest : public ::testing::Test {
 protected:
  LocalApplierTest() : dpp(ctx.cct(), kSubsysZib, "p: ") {
    info.user_id = zib_user{"acme", "bob"};
    info.display_name = "Bob";
    // Mask 3 becomes the applier's permission mask when this subuser is chosen and no mask is
    // given.
    info.subusers["sub"] = ZIBSubUser{"sub", 3};
    account.id = zib_account_id(kAccountId);
    account.name = "Acme Account";
  }

  // An absent mask and a mask of 0 mean different things, hence the optional: the first derives
  // the permissions from the subuser, the second grants none.
  std::unique_ptr<LocalApplier> make(std::optional<ZIBAccountInfo> acct = std::nullopt,
                                     std::string subuser = LocalApplier::NO_SUBUSER,
                                     std::optional<uint32_t> mask = std::nullopt,
                                     std::vector<zib::IAM::Policy> policies = {}) {
    auto handle = store.get_user(info.user_id);
    // The record is assigned straight to the handle, so the store needs no matching user and no
    // load takes place.
    handle->get_info() = info;
    return std::make_unique<LocalApplier>(ctx.cct(), std::move(handle), std::move(acct),
                                          std::move(policies), std::move(subuser), mask, "AKEY");
  }

  static std::string str(const zib::auth::Identity& id) {
    std::ostringstream os;
    id.to_str(os);
    return os.str();
  }

  vorn::test::ScopedContext ctx;
  DoutPrefix dpp;
  zib::sal::MemoryStore store;
  ZIBUserInfo info;
  ZIBAccountInfo account;
};

// A given mask wins over the subuser, even for 0 or an unknown name: "ghost" with 5 gives 5.
// Without one, no subuser means 15, a known subuser its own mask, and an unknown subuser 0.
TEST_F(LocalApplierTest, PermissionMaskFollowsGivenMaskOrSubuser) {
  struct Case {
    const char* subuser;
    std::optional<uint32_t> mask;
    uint32_t expected;
  };
  const Case cases[] = {
      {"", std::nullopt, 15}, {"sub", std::nullopt, 3}, {"ghost", std::nullopt, 0}, {"", 0u, 0},
      {"sub", 0u, 0},         {"ghost", 5u, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.subuser) + " mask " +
                 (c.mask ? std::to_string(*c.mask) : std::string("none")));
    auto a = make(std::nullopt, c.subuser, c.mask);
    EXPECT_EQ(a->get_perm_mask(), c.expected);
    // Without an account, root means full control.
    EXPECT_EQ(a->is_root(), c.expected == 15);
  }
}

TEST_F(LocalApplierTest, RootOfAnAccount) {
  info.type = zib::auth::TYPE_ROOT;
  info.account_id = zib_account_id(kAccountId);
  auto a = make(account);
  EXPECT_TRUE(a->is_root());
  ASSERT_TRUE(a->get_caller_identity());
  // The root user is named by the account alone, as ":root", without its own name or path.
  EXPECT_EQ(a->get_caller_identity()->to_string(),
            std::string("arn:aws:iam::") + kAccountId + ":root");

  ZIBProcessEnv penv;
  ZIBEnv env;
  req_state s(ctx.cct(), penv, &env, 1);
  // The environment can hold one key several times; the applier adds its value beside this one and
  // does not replace it. For the account's root that value is the account id, not "bob".
  s.iam_environment.emplace("aws:userid", "earlier");
  a->modify_request_state(&dpp, &s);
  auto [b, e] = s.iam_environment.equal_range("aws:userid");
  std::vector<std::string> values;
  for (; b != e; ++b) values.push_back(b->second);
  // Sorted because the order among equal keys is not what is being tested; "Z" sorts before "e".
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{kAccountId, "earlier"}));

  // A non-root user of the account is not root, even with full control.
  info.type = zib::auth::TYPE_ZIB;
  EXPECT_FALSE(make(account)->is_root());
}

// Without an account id the ARN uses the tenant and the user id, "acme" and "bob"; with one it
// uses the account id and the display name "Bob". A path of "/" or nothing adds no prefix.
TEST_F(LocalApplierTest, CallerIdentityNamesTheUserBehindItsPath) {
  struct Case {
    const char* account_id;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"", "/", "arn:aws:iam::acme:user/bob"},
      {"", "", "arn:aws:iam::acme:user/bob"},
      {"", "/dept/eng/", "arn:aws:iam::acme:user/dept/eng/bob"},
      {kAccountId, "/", "arn:aws:iam::ZIB12345678901234567:user/Bob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    info.account_id = zib_account_id(c.account_id);
    info.path = c.path;
    // No account record is passed: the id inside the user record is enough to switch the form.
    auto id = make()->get_caller_identity();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->to_string(), c.expected);
  }
}

// The user id is added without its tenant. The applier's two policies are appended to the one
// already in the request, giving three.
TEST_F(LocalApplierTest, ModifyRequestStateAddsUserIdAndPolicies) {
  const std::string text =
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:*","Resource":"*"}]})";
  std::vector<zib::IAM::Policy> policies{zib::IAM::Policy(ctx.cct(), nullptr, text, false),
                                         zib::IAM::Policy(ctx.cct(), nullptr, text, false)};
  auto a = make(std::nullopt, "", std::nullopt, policies);
  ZIBProcessEnv penv;
  ZIBEnv env;
  req_state s(ctx.cct(), penv, &env, 1);
  s.identity_policies.push_back(policies.front());
  a->modify_request_state(&dpp, &s);
  EXPECT_EQ(s.iam_environment.count("aws:userid"), 1u);
  EXPECT_EQ(s.iam_environment.find("aws:userid")->second, "bob");
  EXPECT_EQ(s.identity_policies.size(), 3u);
}

// Under the account id a user is matched by the display name "Bob", case included; under the
// tenant by the user id, with an optional suffix that must be "*" or the applier's own subuser.
// Roles, services and providers fail even where the names fit.
TEST_F(LocalApplierTest, UserPrincipalsMatchByAccountNameOrTenantId) {
  info.account_id = zib_account_id(kAccountId);
  struct Case {
    Principal principal;
    bool expected;
  };
  const Case cases[] = {
      {Principal::make_wildcard(), true},
      {Principal::make_user(kAccountId, "Bob"), true},
      {Principal::make_user(kAccountId, "bob"), false},
      {Principal::make_user("acme", "bob"), true},
      {Principal::make_user("acme", "bob:*"), true},
      {Principal::make_user("acme", "bob:sub"), true},
      {Principal::make_user("acme", "bob:other"), false},
      {Principal::make_user("acme", "bob:"), false},
      {Principal::make_user("other", "bob"), false},
      {Principal::make_tenant(kAccountId), true},
      {Principal::make_tenant("acme"), true},
      {Principal::make_tenant("other"), false},
      {Principal::make_role("acme", "bob"), false},
      {Principal::make_assumed_role("acme", "bob/s"), false},
      {Principal::make_service("bob"), false},
      {Principal::make_oidc_provider("acme"), false},
  };
  auto a = make(account, "sub");
  for (const auto& c : cases) {
    std::ostringstream os;
    os << c.principal << " kind " << static_cast<int>(c.principal.kind);
    SCOPED_TRACE(os.str());
    EXPECT_EQ(a->is_identity(c.principal), c.expected);
  }
}

// A path longer than "/" is part of the name: "bob" alone or behind another path does not match.
TEST_F(LocalApplierTest, LongerPathMustLeadThePrincipalId) {
  info.path = "/dept/";
  auto a = make();
  EXPECT_TRUE(a->is_identity(Principal::make_user("acme", "dept/bob")));
  EXPECT_FALSE(a->is_identity(Principal::make_user("acme", "bob")));
  EXPECT_FALSE(a->is_identity(Principal::make_user("acme", "other/bob")));
}

TEST_F(LocalApplierTest, OwnershipAndAclOwnerFollowTheAccount) {
  auto plain = make();
  EXPECT_TRUE(plain->is_owner_of(zib_user{"acme", "bob"}));
  // Tenant, id and namespace all take part in the comparison, so a namespace or a lost tenant
  // makes it a different user.
  EXPECT_FALSE(plain->is_owner_of(zib_user{"acme", "bob", "ns"}));
  EXPECT_FALSE(plain->is_owner_of(zib_user{"", "bob"}));
  EXPECT_FALSE(plain->is_owner_of(zib_account_id(kAccountId)));
  EXPECT_EQ(plain->get_aclowner().id, zib_owner(zib_user{"acme", "bob"}));
  EXPECT_EQ(plain->get_aclowner().display_name, "Bob");

  auto member = make(account);
  EXPECT_TRUE(member->is_owner_of(zib_account_id(kAccountId)));
  EXPECT_FALSE(member->is_owner_of(zib_account_id("ZIB00000000000000000")));
  // Belonging to an account does not end ownership under the user's own id: both ids pass, though
  // the ACL owner names only the account.
  EXPECT_TRUE(member->is_owner_of(zib_user{"acme", "bob"}));
  EXPECT_EQ(member->get_aclowner().id, zib_owner(zib_account_id(kAccountId)));
  EXPECT_EQ(member->get_aclowner().display_name, "Acme Account");
}

// The user's 1 and the account's 4 combine to 5 once the account is passed to make(); without it
// the account's grant is ignored, and the 8 for "other" is ignored in both cases.
TEST_F(LocalApplierTest, AclGrantsOfTheAccountAddToTheUsers) {
  ctx.cct()->_conf.set_val("debug_zib", "5");
  const zib::auth::Identity::aclspec_t users{{"acme$bob", 1}, {kAccountId, 4}, {"other", 8}};
  EXPECT_EQ(make()->get_perms_from_aclspec(&dpp, users), 1u);
  EXPECT_EQ(make(account)->get_perms_from_aclspec(&dpp, users), 5u);
  // Drops what the two appliers logged, so the exact comparison below sees only the direct calls.
  ctx.clear();
  EXPECT_EQ(zib_perms_from_aclspec_default_strategy("acme$bob", users, &dpp), 1u);
  EXPECT_EQ(zib_perms_from_aclspec_default_strategy("nobody", users, &dpp), 0u);
  EXPECT_EQ(ctx.texts(), (std::vector<std::string>{
                             "p: Searching permissions for uid=acme$bob",
                             "p: Found permission: 1",
                             "p: Searching permissions for uid=nobody",
                             "p: Permissions for user not found",
                         }));
  ctx.clear();
  EXPECT_EQ(zib_perms_from_aclspec_default_strategy("acme$bob", users, nullptr), 1u);
  EXPECT_TRUE(ctx.texts().empty());
}

// is_admin() is true for a system user or an admin, but the printed is_admin field follows the
// admin flag only: the system user prints 0, the admin 1.
TEST_F(LocalApplierTest, AdminFlagsAndPrintedForm) {
  info.system = 1;
  auto sys = make(std::nullopt, "sub");
  EXPECT_TRUE(sys->is_admin());
  EXPECT_EQ(str(*sys),
            "zib::auth::LocalApplier(acct_user=acme$bob, acct_name=Bob, subuser=sub, "
            "perm_mask=3, is_admin=0)");
  info.system = 0;
  info.admin = 1;
  auto admin = make();
  EXPECT_TRUE(admin->is_admin());
  EXPECT_EQ(str(*admin),
            "zib::auth::LocalApplier(acct_user=acme$bob, acct_name=Bob, subuser=, perm_mask=15, "
            "is_admin=1)");
  // Empty even though the printed acct_name is "Bob"; the two do not come from the same place.
  EXPECT_EQ(admin->get_acct_name(), "");
  EXPECT_EQ(admin->get_tenant(), "acme");
  EXPECT_EQ(admin->get_identity_type(), info.type);
}

TEST_F(LocalApplierTest, OpsLogEntryAndHandleHandOver) {
  zib_log_entry plain_entry;
  // The log entry's account id comes from the account given to make(), so it stays empty here.
  make(std::nullopt, "sub")->write_ops_log_entry(plain_entry);
  EXPECT_EQ(plain_entry.access_key_id, "AKEY");
  EXPECT_EQ(plain_entry.subuser, "sub");
  EXPECT_EQ(plain_entry.account_id, "");
  zib_log_entry member_entry;
  make(account)->write_ops_log_entry(member_entry);
  EXPECT_EQ(member_entry.account_id, kAccountId);

  auto a = make();
  // The handle is given away by this call, so a second call returns null; callers must keep the
  // first result.
  auto handle = a->load_acct_info(&dpp);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->get_info().display_name, "Bob");
  EXPECT_EQ(a->load_acct_info(&dpp), nullptr);
  // The record copy stays after the handle is gone.
  EXPECT_EQ(a->get_aclowner().display_name, "Bob");
}

TEST_F(LocalApplierTest, AnonymousUserHasFullControl) {
  // A fresh record removes the fixture's display name and subuser, leaving only the user id to
  // decide.
  info = ZIBUserInfo{};
  info.user_id = zib_user{"", "anonymous"};
  auto a = make();
  EXPECT_TRUE(a->is_anonymous());
  EXPECT_EQ(a->get_perm_mask(), 15u);
  // The same id inside a tenant is an ordinary user, not the anonymous one.
  info.user_id = zib_user{"t", "anonymous"};
  EXPECT_FALSE(make()->is_anonymous());
}

// With an account present either its id or the tenant may match; without one only the tenant is
// compared, so the account id fails.
TEST(TenantOrAccountEquals, AccountIdOrTenant) {
  ZIBAccountInfo acct;
  acct.id = zib_account_id(kAccountId);
  EXPECT_TRUE(zib::auth::tenant_or_account_equals(acct, "acme", kAccountId));
  EXPECT_TRUE(zib::auth::tenant_or_account_equals(acct, "acme", "acme"));
  EXPECT_FALSE(zib::auth::tenant_or_account_equals(acct, "acme", "other"));
  EXPECT_FALSE(zib::auth::tenant_or_account_equals(std::nullopt, "acme", kAccountId));
  EXPECT_TRUE(zib::auth::tenant_or_account_equals(std::nullopt, "", ""));
}

}  // namespace
