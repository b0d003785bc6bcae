/*
 * Exercises RoleApplier, the identity of a session that has assumed a role. Role and token data go
 * in through its constructor; the tests then query the identity directly, or call
 * modify_request_state and inspect the policies, environment, claims and log lines that result.
 * Much of the expected behaviour turns on whether the role belongs to an account: if so the
 * account speaks for it, otherwise the role's tenant and the token's user do. Role and token
 * values are adjusted before an applier is built from them. A policy that fails to parse surfaces
 * as a thrown int, with the request state left unfilled.
 */
#include "zib/auth/role.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_context.h"
#include "log/dout_prefix.h"
#include "sal/memory_store.h"
#include "support/log_lines.h"
#include "zib/acl/acl.h"
#include "zib/auth/ops_log_entry.h"
#include "zib/ids/env.h"
#include "zib/request/req_state.h"

namespace {

using zib::auth::Principal;
using zib::auth::RoleApplier;

constexpr unsigned kZibSubsys = 41;
constexpr char kAccountId[] = "ZIB12345678901234567";
constexpr char kAllowAll[] =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:*","Resource":"*"}]})";
constexpr char kS3FullAccess[] = "arn:aws:iam::aws:policy/AmazonS3FullAccess";

// The environment can hold several values under one key. A multiset makes the comparison
// independent of their order while still counting duplicates, and an absent key yields an empty
// set.
std::multiset<std::string> values_of(const zib::IAM::Environment& env, const std::string& key) {
  std::multiset<std::string> out;
  auto [b, e] = env.equal_range(key);
  for (auto it = b; it != e; ++it) out.insert(it->second);
  return out;
}

// gtest builds a new fixture for each test, so request state and captured log start fresh there.
// Within one test they accumulate, which is why tests that apply more than once create their own
// req_state.
class RoleApplierTest : public ::testing::Test {
 protected:
  RoleApplierTest() : store(ctx.cct()), dpp(ctx.cct(), kZibSubsys), s(ctx.cct(), penv, &env, 1) {
    ctx.cct()->_conf.set_val("debug_zib", "20");
  }

  // The tenant stays "t" even when an account is attached, so a result showing the account id
  // proves that the account took precedence over the tenant.
  static RoleApplier::Role role(bool with_account) {
    RoleApplier::Role r;
    r.id = "role-id-1";
    r.name = "Reader";
    r.path = "/";
    r.tenant = "t";
    if (with_account) {
      ZIBAccountInfo acct;
      acct.id = zib_account_id(kAccountId);
      acct.name = "Acme";
      r.account = acct;
    }
    return r;
  }

  // Leaves token_policy, token_claims and principal_tags at their defaults; tests that need them
  // fill them in on the returned copy.
  static RoleApplier::TokenAttrs token() {
    RoleApplier::TokenAttrs t;
    t.user_id = zib_user("t$bob");
    t.role_session_name = "sess";
    t.token_issued_at = "2024-01-02T03:04:05Z";
    return t;
  }

  // Members are initialized in declaration order, whatever the constructor's list says: ctx must
  // precede store, dpp and s, which take its cct(), and env and penv must precede s, which
  // receives both.
  vorn::test::ScopedContext ctx;
  zib::sal::MemoryStore store;
  NoDoutPrefix dpp;
  ZIBEnv env;
  ZIBProcessEnv penv;
  req_state s;
};

TEST_F(RoleApplierTest, RoleOfAccountSpeaksForTheAccount) {
  RoleApplier applier(&store, role(true), token());
  EXPECT_EQ(applier.get_caller_identity()->to_string(),
            std::string("arn:aws:sts::") + kAccountId + ":assumed-role/Reader/sess");
  ACLOwner owner = applier.get_aclowner();
  EXPECT_EQ(to_string(owner.id), kAccountId);
  EXPECT_EQ(owner.display_name, "Acme");
  EXPECT_TRUE(applier.is_owner_of(zib_account_id(kAccountId)));
  // A second id of the same form shows that the id itself is compared, not merely the kind of
  // owner.
  EXPECT_FALSE(applier.is_owner_of(zib_account_id("ZIB00000000000000001")));
  // With an account present, even the user named in the token is not an owner.
  EXPECT_FALSE(applier.is_owner_of(zib_user("t$bob")));

  zib_log_entry entry;
  applier.write_ops_log_entry(entry);
  EXPECT_EQ(entry.account_id, kAccountId);
  EXPECT_EQ(entry.role_id, "role-id-1");
}

TEST_F(RoleApplierTest, RoleWithoutAccountSpeaksForTheTokenUser) {
  auto r = role(false);
  // The role's path is embedded in the ARN between "assumed-role" and the name: "/dept/" gives
  // assumed-role/dept/Reader/sess, while the default "/" gives assumed-role/Reader/sess.
  r.path = "/dept/";
  RoleApplier applier(&store, r, token());
  EXPECT_EQ(applier.get_caller_identity()->to_string(),
            "arn:aws:sts::t:assumed-role/dept/Reader/sess");
  ACLOwner owner = applier.get_aclowner();
  EXPECT_EQ(to_string(owner.id), "t$bob");
  // The two halves of the owner have different sources here: the id is the token's user, the
  // display name is the role's name.
  EXPECT_EQ(owner.display_name, "Reader");
  EXPECT_TRUE(applier.is_owner_of(zib_user("t$bob")));
  // The tenant is part of a user's identity, so "bob" without one differs from "t$bob".
  EXPECT_FALSE(applier.is_owner_of(zib_user("bob")));
  EXPECT_FALSE(applier.is_owner_of(zib_account_id(kAccountId)));

  zib_log_entry entry;
  applier.write_ops_log_entry(entry);
  EXPECT_EQ(entry.account_id, "");
  EXPECT_EQ(entry.role_id, "role-id-1");
}

TEST_F(RoleApplierTest, FixedAnswers) {
  RoleApplier applier(&store, role(false), token());
  // Grants to both the token's user and the role's name still yield no permissions, so ACL entries
  // give a role session nothing.
  const zib::auth::Identity::aclspec_t users{{"t$bob", 15}, {"Reader", 15}};
  EXPECT_EQ(applier.get_perms_from_aclspec(&dpp, users), 0u);
  EXPECT_EQ(applier.get_perm_mask(), 0u);
  EXPECT_FALSE(applier.is_admin());
  EXPECT_FALSE(applier.is_root());
  EXPECT_FALSE(applier.is_root_of(zib_user("t$bob")));
  EXPECT_EQ(applier.get_identity_type(), zib::auth::TYPE_ROLE);
  EXPECT_EQ(applier.get_acct_name(), "");
  EXPECT_EQ(applier.get_subuser(), "");
  EXPECT_EQ(applier.get_tenant(), "t");
  EXPECT_FALSE(applier.get_account().has_value());
}

TEST_F(RoleApplierTest, PrincipalMatching) {
  // Role and tenant principals match on the role's tenant, and a role with an account also matches
  // on the account id. An assumed-role principal needs name and session together: "Reader/sess"
  // matches, but "Reader" alone or "Reader/other" does not.
  struct Case {
    bool with_account;
    // Varied to cover namespaces: "t$ns$bob" matches a user principal of tenant "t" only with the
    // id "ns$bob", not with plain "bob".
    zib_user token_user;
    Principal p;
    bool expected;
  } cases[] = {
      {false, zib_user("t$bob"), Principal::make_wildcard(), true},
      {false, zib_user("t$bob"), Principal::make_role("t", "Reader"), true},
      {false, zib_user("t$bob"), Principal::make_role("u", "Reader"), false},
      {false, zib_user("t$bob"), Principal::make_role("t", "Writer"), false},
      {true, zib_user("t$bob"), Principal::make_role(kAccountId, "Reader"), true},
      {true, zib_user("t$bob"), Principal::make_role("t", "Reader"), true},
      {false, zib_user("t$bob"), Principal::make_tenant("t"), true},
      {true, zib_user("t$bob"), Principal::make_tenant(kAccountId), true},
      {false, zib_user("t$bob"), Principal::make_tenant(kAccountId), false},
      {false, zib_user("t$bob"), Principal::make_assumed_role("t", "Reader/sess"), true},
      {false, zib_user("t$bob"), Principal::make_assumed_role("t", "Reader/other"), false},
      {false, zib_user("t$bob"), Principal::make_assumed_role("t", "Reader"), false},
      {false, zib_user("t$bob"), Principal::make_assumed_role("u", "Reader/sess"), false},
      {false, zib_user("t$bob"), Principal::make_user("t", "bob"), true},
      {false, zib_user("t$bob"), Principal::make_user("", "bob"), false},
      {false, zib_user("t$ns$bob"), Principal::make_user("t", "ns$bob"), true},
      {false, zib_user("t$ns$bob"), Principal::make_user("t", "bob"), false},
  };
  for (const auto& c : cases) {
    auto t = token();
    t.user_id = c.token_user;
    RoleApplier applier(&store, role(c.with_account), t);
    std::ostringstream p;
    p << c.p;
    EXPECT_EQ(applier.is_identity(c.p), c.expected)
        << p.str() << " token user " << c.token_user << (c.with_account ? " with account" : "");
  }
}

TEST_F(RoleApplierTest, PrinterListsPoliciesAndManagedArnsAfterFirstSlash) {
  auto r = role(false);
  // These strings are not valid policy JSON, which does no harm here: to_str prints the text as it
  // stands, and parsing belongs to modify_request_state.
  r.role_policies = {"P1", "P2"};
  // Only the text after the first slash is printed, so "policy/a/b" becomes "a/b", and an entry
  // without a slash is printed whole.
  r.managed_policies = {kS3FullAccess, "arn:aws:iam::t:policy/a/b", "no-slash"};
  auto t = token();
  t.token_policy = "TP";
  std::ostringstream out;
  RoleApplier(&store, r, t).to_str(out);
  EXPECT_EQ(out.str(),
            "zib::auth::RoleApplier(role name =Reader, role policy =P1, role policy =P2, "
            "managed policy =AmazonS3FullAccess, managed policy =a/b, managed policy =no-slash, "
            "token policy =TP)");
}

TEST_F(RoleApplierTest, LoadAcctInfoNamesTokenUserWithoutLoading) {
  RoleApplier applier(&store, role(false), token());
  auto handle = applier.load_acct_info(&dpp);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->get_id(), zib_user("t$bob"));
  // The handle gets its id from the token alone; the store's call counter shows that no user was
  // read.
  EXPECT_EQ(store.calls("load_user"), 0);
}

TEST_F(RoleApplierTest, RequestStateGetsPoliciesKeysAndClaims) {
  auto r = role(false);
  r.role_policies = {kAllowAll, kAllowAll};
  // The unknown ARN comes first, so the count below also shows that it does not stop the entries
  // after it.
  r.managed_policies = {"arn:aws:iam::aws:policy/NoSuchPolicy", kS3FullAccess};
  auto t = token();
  t.token_policy = kAllowAll;
  t.token_claims = {"c1", "c2"};
  // Each tag enters the environment under its full key, while aws:TagKeys lists the key without
  // the "aws:PrincipalTag/" prefix; a key lacking that prefix is listed unchanged.
  t.principal_tags = {{"aws:PrincipalTag/team", "blue"}, {"plain", "v"}};
  RoleApplier(&store, r, t).modify_request_state(&dpp, &s);

  // Two inline policies and the one built-in managed policy; the unknown ARN adds nothing.
  EXPECT_EQ(s.identity_policies.size(), 3u);
  EXPECT_EQ(s.session_policies.size(), 1u);
  EXPECT_FALSE(log_lines::logged_prefix(ctx, "failed to parse role policy: "));

  EXPECT_EQ(values_of(s.iam_environment, "aws:userid"),
            std::multiset<std::string>{"role-id-1:sess"});
  EXPECT_EQ(values_of(s.iam_environment, "aws:TokenIssueTime"),
            std::multiset<std::string>{"2024-01-02T03:04:05Z"});
  EXPECT_EQ(values_of(s.iam_environment, "aws:PrincipalTag/team"),
            std::multiset<std::string>{"blue"});
  EXPECT_EQ(values_of(s.iam_environment, "plain"), std::multiset<std::string>{"v"});
  EXPECT_EQ(values_of(s.iam_environment, "aws:TagKeys"),
            (std::multiset<std::string>{"team", "plain"}));
  EXPECT_TRUE(s.principal_tags.empty());

  // The comparison is ordered: the three claims derived from the role and session come first, then
  // the token's own claims in their given order.
  EXPECT_EQ(s.auth_claims, (std::vector<std::string>{"sts", "role_name:t$Reader",
                                                     "role_session:sess", "c1", "c2"}));
  EXPECT_TRUE(log_lines::logged(ctx, "Principal Tag Key: aws:PrincipalTag/team Value: blue"));
  EXPECT_TRUE(log_lines::logged(ctx, "aws:TagKeys: team"));
}

// The session's tags came with a client's request: written to the log, they cannot end a line.
TEST_F(RoleApplierTest, TagsAreLoggedWithControlCharactersEscaped) {
  auto t = token();
  t.principal_tags = {{"aws:PrincipalTag/team\nforged", "blue\r\n"}};
  RoleApplier(&store, role(false), t).modify_request_state(&dpp, &s);
  // Comparing the whole log also proves that nothing else was written. The doubled backslashes
  // stand for a literal backslash followed by a letter.
  EXPECT_EQ(ctx.texts(), (std::vector<std::string>{
                             "Principal Tag Key: aws:PrincipalTag/team\\nforged Value: blue\\r\\n",
                             "aws:TagKeys: team\\nforged",
                         }));
  // Escaping applies to the log only; the environment keeps the real newline, so policy conditions
  // see the tag as it was sent.
  EXPECT_EQ(values_of(s.iam_environment, "aws:TagKeys"),
            std::multiset<std::string>{"team\nforged"});
}

TEST_F(RoleApplierTest, EmptyTokenPolicyAddsNoSessionPolicyAndABadOneRefuses) {
  auto t = token();
  RoleApplier(&store, role(false), t).modify_request_state(&dpp, &s);
  EXPECT_TRUE(s.session_policies.empty());
  EXPECT_FALSE(log_lines::logged_prefix(ctx, "failed to parse token policy: "));

  // Dropping the session policy would give the session the role's full rights.
  t.token_policy = "{";
  // A new state keeps the first call's results out of the checks on the failing call.
  req_state st(ctx.cct(), penv, &env, 2);
  // Zero means that nothing was thrown, so a call that returns normally fails the check below.
  int thrown = 0;
  try {
    RoleApplier(&store, role(false), t).modify_request_state(&dpp, &st);
  } catch (int r) {
    thrown = r;
  }
  EXPECT_EQ(thrown, -13);
  EXPECT_TRUE(st.session_policies.empty());
  EXPECT_TRUE(log_lines::logged_prefix(ctx, "failed to parse token policy: "));
}

// A role or session policy that does not parse refuses the request before anything of it
// reaches the request state.
TEST_F(RoleApplierTest, PolicyThatDoesNotParseRefusesTheRequest) {
  // In each case a valid policy precedes the broken one, so an implementation that stored policies
  // while still parsing would leave traces in the state.
  struct Case {
    const char* what;
    std::vector<std::string> role_policies;
    const char* token_policy;
    const char* log;
  } cases[] = {
      {"inline role policy", {kAllowAll, "{not json"}, kAllowAll, "failed to parse role policy: "},
      {"token policy", {kAllowAll}, "{\"Version\":", "failed to parse token policy: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The captured log outlives a loop pass, so it is emptied to let each case see only its own
    // messages.
    ctx.clear();
    auto r = role(false);
    r.role_policies = c.role_policies;
    r.managed_policies = {kS3FullAccess};
    auto t = token();
    t.token_policy = c.token_policy;
    // Claims and tags are supplied so that the emptiness checks below mean something: on success
    // both would have reached the state.
    t.token_claims = {"c1"};
    t.principal_tags = {{"aws:PrincipalTag/team", "blue"}};
    req_state st(ctx.cct(), penv, &env, 3);
    int thrown = 0;
    try {
      RoleApplier(&store, r, t).modify_request_state(&dpp, &st);
    } catch (int e) {
      thrown = e;
    }
    EXPECT_EQ(thrown, -13);
    EXPECT_TRUE(st.identity_policies.empty());
    EXPECT_TRUE(st.session_policies.empty());
    EXPECT_TRUE(st.iam_environment.empty());
    EXPECT_TRUE(st.auth_claims.empty());
    EXPECT_TRUE(log_lines::logged_prefix(ctx, c.log));
  }
}

TEST_F(RoleApplierTest, RoleWithEmptyTenantClaimsDollarName) {
  auto r = role(false);
  r.tenant = "";
  // A null prefix provider is accepted, and the call then logs nothing.
  RoleApplier(&store, r, token()).modify_request_state(nullptr, &s);
  ASSERT_GE(s.auth_claims.size(), 2u);
  // The separator stays even when the tenant is empty: "role_name:" + "" + "$" + "Reader".
  EXPECT_EQ(s.auth_claims[1], "role_name:$Reader");
  EXPECT_TRUE(ctx.texts().empty());
}

// A role's policies take the role's tenant for resources without account; an account's role's
// policies take none.
TEST_F(RoleApplierTest, PoliciesOfAccountRoleParseWithoutTenant) {
  // The account field of this resource ARN is blank, so whatever account the parsed resource
  // carries was filled in during parsing.
  constexpr char kForeignTenant[] =
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:GetObject",)"
      R"("Resource":"arn:aws:s3:::bucket/*"}]})";
  for (bool with_account : {false, true}) {
    auto r = role(with_account);
    r.role_policies = {kForeignTenant};
    req_state st(ctx.cct(), penv, &env, 2);
    RoleApplier(&store, r, token()).modify_request_state(&dpp, &st);
    ASSERT_EQ(st.identity_policies.size(), 1u) << with_account;
    const auto& stmt = st.identity_policies[0].statements.at(0);
    ASSERT_EQ(stmt.resources.size(), 1u);
    // The role's tenant is "t" in both passes, so the blank result in the second comes from the
    // attached account.
    EXPECT_EQ(stmt.resources.begin()->account, with_account ? "" : "t") << with_account;
  }
}

}  // namespace
