/*
 * Checks how a user's account and policies are gathered from stored records and attributes, and
 * how a user record is turned into an identity applier. A test sets the fixture's user record,
 * encoded attribute values and group attributes, calls load(), and then compares the Sids of the
 * collected policies and the exact log texts. Further tests call the two attribute decoders
 * directly with broken bytes, and the last group runs transform_old_authinfo() on a stored user.
 * Changes to the fixture must come before the call under test.
 */
#include "zib/auth/loading.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "buffer/error.h"
#include "common/test_context.h"
#include "include/encoding.h"
#include "log/dout_prefix.h"
#include "sal/memory_store.h"
#include "zib/acl/acl.h"
#include "zib/auth/local.h"
#include "zib/auth/ops_log_entry.h"
#include "zib/ids/env.h"
#include "zib/policy/managed_policy.h"
#include "zib/request/req_state.h"

namespace {

using zib::IAM::Policy;

constexpr unsigned kSubsysZib = 41;
constexpr char kAccountId[] = "ZIB12345678901234567";
// The one ARN in these tests that the managed-policy decoder has a built-in text for; the others
// are skipped.
constexpr char kS3Full[] = "arn:aws:iam::aws:policy/AmazonS3FullAccess";

// The in-memory store with stored attributes for groups.
class GroupAttrStore : public zib::sal::MemoryStore {
 public:
  using MemoryStore::MemoryStore;
  // Keyed by group id. A group without an entry here keeps the attributes that the base store
  // returned.
  std::map<std::string, zib::sal::Attrs> group_attrs;

  // The base load runs first, so missing ids and scripted errors keep their result, and the test's
  // attributes replace the loaded ones only after a result of 0.
  int load_group_by_id(const DoutPrefixProvider* dpp, optional_yield y, std::string_view id,
                       ZIBGroupInfo& info, zib::sal::Attrs& attrs,
                       ZIBObjVersionTracker& objv) override {
    const int r = MemoryStore::load_group_by_id(dpp, y, id, info, attrs, objv);
    if (r == 0) {
      if (auto it = group_attrs.find(std::string(id)); it != group_attrs.end()) attrs = it->second;
    }
    return r;
  }
};

// A policy text that names itself by its Sid and refers to bucket "b" without an account.
std::string policy_text(const std::string& sid) {
  // The sid goes between two raw literals without escaping, so it must hold no quote or backslash.
  return R"({"Version":"2012-10-17","Statement":[{"Sid":")" + sid +
         R"(","Effect":"Allow","Action":"s3:*","Resource":"arn:aws:s3:::b"}]})";
}

// An inline-policy value with its entries in the order given.
vorn::buffer::list inline_value(const std::vector<std::pair<std::string, std::string>>& entries) {
  // A std::map would sort the names and drop a repeated one. Writing the count and then each pair
  // by hand keeps both "zeta" before "alpha" and two entries named "n".
  vorn::buffer::list bl;
  vorn::encode(static_cast<uint32_t>(entries.size()), bl);
  for (const auto& [name, text] : entries) {
    vorn::encode(name, bl);
    vorn::encode(text, bl);
  }
  return bl;
}

// The std::set has already sorted the ARNs and removed repeats, so unlike inline_value() the
// caller's order does not reach the bytes.
vorn::buffer::list managed_value(std::set<std::string> arns) {
  vorn::buffer::list bl;
  zib::IAM::encode(zib::IAM::ManagedPolicies{std::move(arns)}, bl);
  return bl;
}

// The Sid of each policy's first statement, or the first line of its text for built-ins.
std::vector<std::string> names(const std::vector<Policy>& policies) {
  std::vector<std::string> out;
  for (const auto& p : policies) {
    // at(0) throws for a policy without statements instead of reading past the end.
    const auto& st = p.statements.at(0);
    // A first statement without a Sid gives the fixed word "builtin". policy_text() writes a Sid,
    // so the two sources can be told apart.
    out.push_back(st.sid ? *st.sid : "builtin");
  }
  return out;
}

// Starts each test with one account, three groups without attributes, and the user acme$bob, who
// belongs to none of them until the test says so.
class LoadingTest : public ::testing::Test {
 protected:
  LoadingTest() : dpp(ctx.cct(), kSubsysZib, "p: "), store(ctx.cct()) {
    info.user_id = zib_user{"acme", "bob"};
    info.display_name = "Bob";
    // The record's id is left unset; it is passed beside the record, and the tenant test below
    // expects the loaded account to carry it.
    ZIBAccountInfo acct;
    acct.name = "Acme Account";
    acct.max_users = 7;
    store.put_account(kAccountId, acct);
    for (const char* g : {"g1", "g2", "g3"}) {
      ZIBGroupInfo group;
      group.id = g;
      store.put_group(group);
    }
  }

  // Results land in the members account and policies, which live on between calls within one test.
  int load() {
    return zib::auth::load_account_and_policies(&dpp, null_yield, &store, info, attrs, account,
                                                policies);
  }

  // Must stay declared before dpp and store, because both are built from its context and members
  // are initialised in declaration order.
  vorn::test::ScopedContext ctx;
  DoutPrefix dpp;
  GroupAttrStore store;
  ZIBUserInfo info;
  zib::sal::Attrs attrs;
  std::optional<ZIBAccountInfo> account;
  std::vector<Policy> policies;
};

TEST_F(LoadingTest, NothingToLoad) {
  EXPECT_EQ(load(), 0);
  EXPECT_FALSE(account);
  EXPECT_TRUE(policies.empty());
  EXPECT_TRUE(ctx.texts().empty());
}

// The user's inline policies come first in name order, then the user's managed ones, then each
// group by id with its inline policies ahead of its managed ones.
TEST_F(LoadingTest, PoliciesStandInUserThenGroupOrder) {
  attrs["user.zib.user-policy"] =
      inline_value({{"zeta", policy_text("UserZeta")}, {"alpha", policy_text("UserAlpha")}});
  // The second ARN has no built-in text and is dropped without a log line, so the user contributes
  // a single "builtin".
  attrs["user.zib.managed-policy"] = managed_value({kS3Full, "arn:aws:iam::aws:policy/Nope"});
  // The groups are visited in sorted order, not in the order written here, which is why G1 stands
  // before G2a in the result.
  info.group_ids = {"g2", "g1", "missing", "g3"};
  store.group_attrs["g1"]["user.zib.iam-policy"] = inline_value({{"x", policy_text("G1")}});
  store.group_attrs["g2"]["user.zib.iam-policy"] =
      inline_value({{"b", policy_text("G2b")}, {"a", policy_text("G2a")}});
  store.group_attrs["g2"]["user.zib.managed-policy"] = managed_value({kS3Full});
  // A group's user-policy attribute is not its inline policy.
  store.group_attrs["g3"]["user.zib.user-policy"] = inline_value({{"x", policy_text("Wrong")}});

  EXPECT_EQ(load(), 0);
  // Seven entries: two inline and one managed from the user, one from g1, then two inline and one
  // managed from g2. Group g3 adds nothing.
  EXPECT_EQ(names(policies), (std::vector<std::string>{"UserAlpha", "UserZeta", "builtin", "G1",
                                                       "G2a", "G2b", "builtin"}));
  EXPECT_EQ(
      ctx.texts(),
      std::vector<std::string>{
          "p: WARNING: skipping nonexistent group id missing for user acme$bob: (2) No such file "
          "or directory"});
}

// The Resource in policy_text() has an empty account field. Parsing fills it with the tenant
// "acme" for a user without an account and leaves it empty for a user who has one.
TEST_F(LoadingTest, TenantAppliesOnlyToUsersWithoutAccount) {
  attrs["user.zib.user-policy"] = inline_value({{"p", policy_text("P")}});
  ASSERT_EQ(load(), 0);
  ASSERT_EQ(policies.size(), 1u);
  EXPECT_EQ(policies[0].statements[0].resources.begin()->account, "acme");

  // Emptied so that the size check below counts only what the second load adds.
  policies.clear();
  info.account_id = zib_account_id(kAccountId);
  ASSERT_EQ(load(), 0);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->id, kAccountId);
  EXPECT_EQ(account->max_users, 7);
  ASSERT_EQ(policies.size(), 1u);
  EXPECT_EQ(policies[0].statements[0].resources.begin()->account, "");
}

// The failed account load ends the call before the user's valid inline policy reaches the output.
TEST_F(LoadingTest, MissingAccountIsLoggedAndReturned) {
  info.account_id = zib_account_id("ZIB00000000000000000");
  attrs["user.zib.user-policy"] = inline_value({{"p", policy_text("P")}});
  account = ZIBAccountInfo{};
  account->name = "stale";
  EXPECT_EQ(load(), -2);
  EXPECT_TRUE(policies.empty());
  // The optional still holds a value after the failure, so a caller must go by the return code and
  // not by whether an account is present.
  ASSERT_TRUE(account);
  EXPECT_EQ(account->name, "");  // reset before the load
  EXPECT_EQ(ctx.texts(), std::vector<std::string>{
                             "p: ERROR: failed to load account ZIB00000000000000000 for user "
                             "acme$bob: (2) No such file or directory"});

  // Without a provider the same failure gives the same code but no log line; clearing first
  // removes the error logged by the call above.
  ctx.clear();
  EXPECT_EQ(zib::auth::load_account_and_policies(nullptr, null_yield, &store, info, attrs, account,
                                                 policies),
            -2);
  EXPECT_TRUE(ctx.texts().empty());
}

// Callers without a request pass no provider: the store's context parses and nothing is logged.
TEST_F(LoadingTest, WithoutProviderUsesStoreContextAndLogsNothing) {
  info.account_id = zib_account_id(kAccountId);
  // The missing group would be worth a warning if there were a provider, which gives the empty-log
  // check below something to prove.
  info.group_ids = {"g1", "missing"};
  attrs["user.zib.user-policy"] = inline_value({{"p", policy_text("P")}});
  store.group_attrs["g1"]["user.zib.iam-policy"] = inline_value({{"x", policy_text("G1")}});
  EXPECT_EQ(zib::auth::load_account_and_policies(nullptr, null_yield, &store, info, attrs, account,
                                                 policies),
            0);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->name, "Acme Account");
  EXPECT_EQ(names(policies), (std::vector<std::string>{"P", "G1"}));
  EXPECT_TRUE(ctx.texts().empty());
}

// A missing group is skipped, but another error ends the load and is returned. The user's policies
// were added before that and stay, so after a nonzero result the output is incomplete.
TEST_F(LoadingTest, GroupLoadFailureStopsAndKeepsEarlierPolicies) {
  attrs["user.zib.user-policy"] = inline_value({{"p", policy_text("P")}});
  info.group_ids = {"g1", "g2"};
  store.group_attrs["g2"]["user.zib.iam-policy"] = inline_value({{"x", policy_text("G2")}});
  // One scripted result is used per call: 0 lets g1 load, then -5 fails g2.
  store.script("load_group_by_id", {0, -5});
  EXPECT_EQ(load(), -5);
  EXPECT_EQ(names(policies), std::vector<std::string>{"P"});
  EXPECT_EQ(ctx.texts(),
            std::vector<std::string>{
                "p: ERROR: failed to load group id g2 for user acme$bob: (5) Input/output "
                "error"});
}

// The encoded count is 2 and both entries are present; the later text under the same name is
// dropped and does not overwrite the first.
TEST(DecodeUserPolicies, RepeatedNameKeepsTheFirst) {
  vorn::test::ScopedContext ctx;
  std::vector<Policy> out;
  decode_user_policies(ctx.cct(),
                       inline_value({{"n", policy_text("First")}, {"n", policy_text("Second")}}),
                       nullptr, out);
  EXPECT_EQ(names(out), std::vector<std::string>{"First"});
}

TEST(DecodeUserPolicies, MalformedValuesThrow) {
  vorn::test::ScopedContext ctx;
  std::vector<Policy> out;
  // An empty value lacks even the entry count, so it is an error and not the same as a count of
  // zero.
  EXPECT_THROW(decode_user_policies(ctx.cct(), vorn::buffer::list{}, nullptr, out),
               vorn::buffer::end_of_buffer);

  auto truncated = inline_value({{"n", policy_text("P")}});
  vorn::buffer::list shorter;
  // The count and the name still decode; the cut falls in the policy text, which then runs out of
  // bytes.
  shorter.append(truncated.to_str().substr(0, truncated.length() - 3));
  EXPECT_THROW(decode_user_policies(ctx.cct(), shorter, nullptr, out), vorn::buffer::end_of_buffer);

  // Bytes left over after the counted entries raise a different exception than a value that is too
  // short.
  auto trailing = inline_value({{"n", policy_text("P")}});
  trailing.append("x");
  EXPECT_THROW(decode_user_policies(ctx.cct(), trailing, nullptr, out),
               vorn::buffer::malformed_input);
  // The trailing-byte value held one complete, valid entry, yet nothing was added: the byte layout
  // is checked to its end before a policy is put in the output.
  EXPECT_TRUE(out.empty());

  // Policy texts, unlike the layout, are handled one by one: "a" is parsed and added before "b"
  // throws, so the output keeps "Good".
  EXPECT_THROW(
      decode_user_policies(ctx.cct(), inline_value({{"a", policy_text("Good")}, {"b", "{nope"}}),
                           nullptr, out),
      zib::IAM::PolicyParseException);
  EXPECT_EQ(names(out), std::vector<std::string>{"Good"});
}

TEST(DecodeManagedPolicies, SkipsUnknownArnsAndRefusesTrailingBytes) {
  vorn::test::ScopedContext ctx;
  std::vector<Policy> out;
  decode_managed_policies(ctx.cct(), managed_value({kS3Full, "arn:aws:iam::123:policy/Mine"}), out);
  ASSERT_EQ(out.size(), 1u);
  // The stored text is compared byte for byte, including its leading newline and indentation.
  EXPECT_EQ(out[0].text, R"(
{
  "Version" : "2012-10-17",
  "Statement" : [
    {
      "Effect" : "Allow",
      "Action" : [
        "s3:*",
        "s3-object-lambda:*"
      ],
      "Resource" : "*"
    }
  ]
})");

  auto trailing = managed_value({kS3Full});
  trailing.append("zz");
  EXPECT_THROW(decode_managed_policies(ctx.cct(), trailing, out), vorn::buffer::malformed_input);
  EXPECT_THROW(decode_managed_policies(ctx.cct(), vorn::buffer::list{}, out),
               vorn::buffer::end_of_buffer);
}

class TransformTest : public LoadingTest {
 protected:
  // The attributes go on the handle after load_user(), so nothing the load leaves there can
  // replace them. They are copied at this point; set info and attrs before calling.
  std::unique_ptr<zib::sal::User> stored_user() {
    store.put_user(info);
    auto u = store.get_user(info.user_id);
    EXPECT_EQ(u->load_user(&dpp, null_yield), 0);
    u->get_attrs() = attrs;
    return u;
  }

  static std::string str(const zib::auth::Identity& id) {
    std::ostringstream os;
    id.to_str(os);
    return os.str();
  }
};

TEST_F(TransformTest, UserWithoutAccountBecomesRootWithFullControl) {
  info.path = "/dept/";
  // The system flag alone makes is_admin() true, and this applier prints it as well, whereas
  // LocalApplier prints is_admin=0 for such a user.
  info.system = 1;
  attrs["user.zib.user-policy"] = inline_value({{"p", policy_text("P")}});
  auto user = stored_user();
  // Success replaces the vector's contents: "Old" is gone afterwards and only "P" remains.
  std::vector<Policy> out{Policy(ctx.cct(), nullptr, policy_text("Old"), false)};
  auto result = zib::auth::transform_old_authinfo(&dpp, null_yield, &store, user.get(), &out);
  ASSERT_TRUE(std::holds_alternative<zib::auth::aplptr_t>(result));
  auto& a = *std::get<zib::auth::aplptr_t>(result);
  EXPECT_EQ(names(out), std::vector<std::string>{"P"});

  EXPECT_TRUE(a.is_root());
  EXPECT_TRUE(a.is_admin());
  EXPECT_EQ(a.get_perm_mask(), 15u);
  EXPECT_FALSE(a.get_caller_identity());
  EXPECT_EQ(str(a), "ZIBDummyIdentityApplier(auth_id=acme$bob, is_admin=1)");
  EXPECT_EQ(a.get_tenant(), "acme");
  EXPECT_EQ(a.get_subuser(), "");
  EXPECT_TRUE(a.is_owner_of(zib_user{"acme", "bob"}));
  // The path "/dept/" loses its leading slash and goes before the id, giving "dept/bob". With no
  // subuser the suffix ":sub" fails, while ":*" still matches.
  EXPECT_TRUE(a.is_identity(zib::auth::Principal::make_user("acme", "dept/bob")));
  EXPECT_FALSE(a.is_identity(zib::auth::Principal::make_user("acme", "dept/bob:sub")));
  EXPECT_TRUE(a.is_identity(zib::auth::Principal::make_user("acme", "dept/bob:*")));
  EXPECT_EQ(a.get_aclowner().display_name, "Bob");
  EXPECT_EQ(a.get_perms_from_aclspec(nullptr, {{"acme$bob", 2}}), 2u);

  ZIBProcessEnv penv;
  ZIBEnv env;
  req_state s(ctx.cct(), penv, &env, 1);
  a.modify_request_state(&dpp, &s);
  // This applier leaves aws:userid unset, unlike LocalApplier, but still hands its policies to the
  // request.
  EXPECT_EQ(s.iam_environment.count("aws:userid"), 0u);
  EXPECT_EQ(names(s.identity_policies), std::vector<std::string>{"P"});

  auto handle = a.load_acct_info(&dpp);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->get_id(), info.user_id);
  EXPECT_EQ(handle->get_info().display_name, "");  // named, not loaded
  zib_log_entry entry;
  a.write_ops_log_entry(entry);
  EXPECT_EQ(entry.account_id, "");
}

TEST_F(TransformTest, UserOfAnAccountAnswersAsTheAccount) {
  info.account_id = zib_account_id(kAccountId);
  auto user = stored_user();
  // The output pointer may be null when the caller does not want the policies.
  auto result = zib::auth::transform_old_authinfo(&dpp, null_yield, &store, user.get(), nullptr);
  ASSERT_TRUE(std::holds_alternative<zib::auth::aplptr_t>(result));
  auto& a = *std::get<zib::auth::aplptr_t>(result);
  EXPECT_FALSE(a.is_root());
  EXPECT_TRUE(a.is_owner_of(zib_account_id(kAccountId)));
  EXPECT_EQ(a.get_aclowner().id, zib_owner(zib_account_id(kAccountId)));
  EXPECT_EQ(a.get_aclowner().display_name, "Acme Account");
  EXPECT_TRUE(a.is_identity(zib::auth::Principal::make_user(kAccountId, "Bob")));
  EXPECT_TRUE(a.is_identity(zib::auth::Principal::make_tenant(kAccountId)));
  // The account's grants are not added.
  EXPECT_EQ(a.get_perms_from_aclspec(nullptr, {{kAccountId, 4}}), 0u);
  zib_log_entry entry;
  a.write_ops_log_entry(entry);
  EXPECT_EQ(entry.account_id, kAccountId);

  // Inside an account the record's type decides who is root, so the same user now passes where it
  // failed above.
  info.type = zib::auth::TYPE_ROOT;
  auto root_user = stored_user();
  auto root = zib::auth::transform_old_authinfo(&dpp, null_yield, &store, root_user.get(), nullptr);
  ASSERT_TRUE(std::holds_alternative<zib::auth::aplptr_t>(root));
  EXPECT_TRUE(std::get<zib::auth::aplptr_t>(root)->is_root());
}

// On failure the variant holds the error number, and the caller's vector is left as it was.
TEST_F(TransformTest, LoadErrorIsReturned) {
  info.account_id = zib_account_id("ZIB00000000000000000");
  auto user = stored_user();
  std::vector<Policy> out{Policy(ctx.cct(), nullptr, policy_text("Old"), false)};
  auto result = zib::auth::transform_old_authinfo(&dpp, null_yield, &store, user.get(), &out);
  ASSERT_TRUE(std::holds_alternative<int>(result));
  EXPECT_EQ(std::get<int>(result), -2);
  EXPECT_EQ(names(out), std::vector<std::string>{"Old"});
}

TEST(AuthMarkers, AreEmpty) {
  EXPECT_EQ(zib::auth::LocalApplier::NO_SUBUSER, "");
  EXPECT_EQ(zib::auth::LocalApplier::NO_ACCESS_KEY, "");
}

}  // namespace
