/*
 * Exercises the applier that turns an identity provider's token into a user and into facts about
 * the request. Loading the account either builds a handle straight from the token, when an account
 * is given, or finds or creates a user in the store. Changing the request state then writes token
 * fields into the arguments, and claims and tags into the policy environment. The in-memory store
 * counts calls and can be scripted to fail, and the captured log is compared line by line, so both
 * effects and messages are pinned.
 */
#include "zib/auth/web_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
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

using zib::auth::Principal;
using zib::auth::WebIdentityApplier;

constexpr unsigned kZibSubsys = 41;
constexpr char kAccountId[] = "ZIB12345678901234567";
// Compared as a whole line, so it has to equal the applier's message to the letter.
constexpr char kLimitError[] =
    "ERROR: Number of tag/value pairs exceeding 50, hence skipping the rest";

// One key can hold several values in the environment. A multiset keeps duplicates but drops their
// order, so a test fails on a missing or surplus value and not on its place.
std::multiset<std::string> values_of(const zib::IAM::Environment& env, const std::string& key) {
  std::multiset<std::string> out;
  auto [b, e] = env.equal_range(key);
  for (auto it = b; it != e; ++it) out.insert(it->second);
  return out;
}

// Counts whole-line matches, which lets a test demand that a message appears exactly once and not
// merely somewhere.
size_t count_of(const std::vector<std::string>& texts, const std::string& text) {
  return std::count(texts.begin(), texts.end(), text);
}

class WebIdentityApplierTest : public ::testing::Test {
 protected:
  // The store gets the same context as the applier. The context is declared first, and the
  // environments stand before the request that is built from them.
  WebIdentityApplierTest()
      : store(ctx.cct()), dpp(ctx.cct(), kZibSubsys), s(ctx.cct(), penv, &env, 1) {
    ctx.cct()->_conf.set_val("debug_zib", "20");
  }

  // With tenant "t" the subject becomes the user id "t$oidc$subj": tenant, namespace, then
  // subject. The issuer has both a scheme and a path, because the tests check that the first is
  // cut off and the second kept.
  static WebIdentityApplier::Token token() {
    WebIdentityApplier::Token t;
    t.sub = "subj";
    t.iss = "https://idp.example.com/realm";
    t.aud = "app";
    t.client_id = "client";
    t.user_name = "Fed User";
    return t;
  }

  // Fixes the role id and the tenant, so that a test names only what it varies. Without an account
  // the applier falls back on the store to find its user.
  WebIdentityApplier make(WebIdentityApplier::Token t = token(),
                          std::optional<WebIdentityApplier::role_tags_t> role_tags = {},
                          std::optional<WebIdentityApplier::principal_tags_t> tags = {},
                          std::optional<ZIBAccountInfo> account = {}) {
    return WebIdentityApplier(ctx.cct(), &store, std::move(t), "role-7", "t", std::move(role_tags),
                              std::move(tags), std::move(account));
  }

  static ZIBAccountInfo account() {
    ZIBAccountInfo a;
    a.id = zib_account_id(kAccountId);
    a.name = "Acme";
    return a;
  }

  vorn::test::ScopedContext ctx;
  zib::sal::MemoryStore store;
  // Adds no prefix, so the expected log lines are the bare messages.
  NoDoutPrefix dpp;
  ZIBEnv env;
  ZIBProcessEnv penv;
  req_state s;
};

TEST_F(WebIdentityApplierTest, UserOfAccountIsNamedNotLookedUp) {
  auto applier = make(token(), {}, {}, account());
  auto handle = applier.load_acct_info(&dpp);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->get_id(), zib_user("t$oidc$subj"));
  EXPECT_EQ(handle->get_info().display_name, "Fed User");
  EXPECT_EQ(handle->get_info().type, zib::auth::TYPE_WEB);
  // An empty call log shows that the account's user was neither looked up nor created; the
  // handle's id, name and type come from the token alone.
  EXPECT_TRUE(store.call_log().empty());
}

// Mapping the subject to a local user when it has no account.
TEST_F(WebIdentityApplierTest, MapsSubjectToLocalUser) {
  constexpr uint32_t kWeb = zib::auth::TYPE_WEB;
  constexpr uint32_t kZib = zib::auth::TYPE_ZIB;
  // The rows pin this choice: a user in the oidc namespace wins; failing that, "t$subj" is used if
  // it is typed as a web identity. Otherwise a user is created, normally as "t$oidc$subj". Only
  // when no "t$subj" exists but that id owns buckets is the plain id created instead, which keeps
  // the buckets with the federated user.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, uint32_t>> existing;  // users already stored, with type
    bool plain_has_bucket;                                   // "t$subj" owns a bucket
    int list_result;                // scripted bucket listing result, 0 for none
    int thrown;                     // what load_acct_info throws, 0 for nothing
    const char* mapped;             // the handle's user afterwards
    const char* created;            // the user stored, "" for none
    std::vector<std::string> logs;  // lines expected among the captured ones
  } cases[] = {
      {"found in namespace",
       {{"t$oidc$subj", kWeb}, {"t$subj", kZib}},
       false,
       0,
       0,
       "t$oidc$subj",
       "",
       {}},
      {"older web-identity user without namespace",
       {{"t$subj", kWeb}},
       false,
       0,
       0,
       "t$subj",
       "",
       {}},
      // An ordinary user with the subject's id is neither taken over nor shadowed, whatever
      // buckets it owns.
      {"ordinary user without namespace",
       {{"t$subj", kZib}},
       true,
       0,
       0,
       "t$oidc$subj",
       "t$oidc$subj",
       {"NOTICE: local user t$subj is not a web identity, the federated user stays in the oidc "
        "namespace",
        "NOTICE: couldn't map oidc federated user t$oidc$subj"}},
      {"untyped user without namespace",
       {{"t$subj", zib::auth::TYPE_NONE}},
       false,
       0,
       0,
       "t$oidc$subj",
       "t$oidc$subj",
       {"NOTICE: couldn't map oidc federated user t$oidc$subj"}},
      {"new user without buckets",
       {},
       false,
       0,
       0,
       "t$oidc$subj",
       "t$oidc$subj",
       {"NOTICE: incoming user has no buckets t$subj",
        "NOTICE: couldn't map oidc federated user t$oidc$subj"}},
      {"new user whose plain id owns buckets",
       {},
       true,
       0,
       0,
       "t$subj",
       "t$subj",
       {"NOTICE: incoming user already has buckets associated t$subj, won't be created in oidc "
        "namespace",
        "NOTICE: couldn't map oidc federated user t$subj"}},
      {"bucket listing fails",
       {},
       false,
       -5,
       -5,
       "",
       "",
       {"ERROR: list buckets for the user returned error -5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ctx.clear();
    // Each row has its own store, so a user created by one row cannot be found by the next.
    zib::sal::MemoryStore fresh(ctx.cct());
    for (const auto& [u, type] : c.existing) {
      ZIBUserInfo info;
      info.user_id = zib_user(u);
      // Differs from the token's "Fed User", so a stored record overwritten from the token would
      // be noticed below.
      info.display_name = "stored " + u;
      info.type = type;
      fresh.put_user(info);
      // An attribute of its own, which must not travel with another user's handle.
      auto h = fresh.get_user(info.user_id);
      ASSERT_EQ(h->load_user(&dpp, null_yield), 0);
      h->get_attrs()["user.zib.user-policy"].append("x");
      ASSERT_EQ(h->store_user(&dpp, null_yield, false), 0);
    }
    // The setup above has itself called store_user once for each existing user, so only the
    // difference from here on belongs to the applier.
    const int stores_before = fresh.calls("store_user");
    if (c.plain_has_bucket) {
      ZIBBucketInfo b;
      b.bucket.tenant = "t";
      b.bucket.name = "bkt";
      b.owner = zib_user("t$subj");
      fresh.put_bucket(b);
    }
    // Makes the store's listing return this number, as the in-memory store has no failure of its
    // own to offer.
    if (c.list_result) fresh.script("list_buckets", {c.list_result});
    // Built without an account, which is what sends load_acct_info to the store.
    WebIdentityApplier applier(ctx.cct(), &fresh, token(), "role-7", "t", {}, {});

    // Failures come back as a thrown int, and 0 stands for no throw, so one comparison after the
    // block covers both outcomes.
    int thrown = 0;
    try {
      auto handle = applier.load_acct_info(&dpp);
      ASSERT_TRUE(handle);
      EXPECT_EQ(handle->get_info().user_id.to_str(), c.mapped);
      // A created user starts without attributes, while a found one brings its own "x" along. In
      // the row with an ordinary "t$subj", a policy attribute on the new handle would mean that
      // user's rights had leaked over.
      EXPECT_EQ(handle->get_attrs().empty(), *c.created != 0);
      if (*c.created) {
        auto stored = fresh.user_info(zib_user(c.created));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->display_name, "Fed User");
        EXPECT_EQ(stored->type, zib::auth::TYPE_WEB);
        // The handle must hold the same record as the store, not an earlier state from before the
        // defaults were filled in.
        EXPECT_EQ(handle->get_info(), *stored);
      }
    } catch (int r) {
      // The checks above are skipped once something is thrown, so the empty mapped name of the
      // failing row is never compared.
      thrown = r;
    }
    EXPECT_EQ(thrown, c.thrown);
    // One write when a user is created and none when one is found or the listing fails.
    EXPECT_EQ(fresh.calls("store_user") - stores_before, *c.created ? 1 : 0);
    // Users that were there stay as they were.
    for (const auto& [u, type] : c.existing) {
      auto kept = fresh.user_info(zib_user(u));
      ASSERT_TRUE(kept) << u;
      EXPECT_EQ(kept->display_name, "stored " + u);
      EXPECT_EQ(kept->type, type);
    }
    const auto texts = ctx.texts();
    // Each listed line must occur exactly once; further lines in the log are allowed.
    for (const auto& line : c.logs) EXPECT_EQ(count_of(texts, line), 1u) << line;
  }
}

TEST_F(WebIdentityApplierTest, CreatedUserGetsBucketLimitAndDefaultQuotas) {
  // The settings are changed before the applier creates the user, since the limits are written
  // into the new record at that moment.
  ctx.cct()->_conf.set_val("zib_user_max_buckets", "7");
  ctx.cct()->_conf.set_val("zib_user_default_quota_max_size", "1024");
  ctx.cct()->_conf.set_val("zib_bucket_default_quota_max_objects", "3");
  // The returned handle is dropped on purpose: the values are read back from the store, where they
  // have to last.
  make().load_acct_info(&dpp);
  auto stored = store.user_info(zib_user("t$oidc$subj"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->max_buckets, 7);
  // Setting one limit is enough to enable a quota: only a size is set for the user, and only an
  // object count for its buckets.
  EXPECT_TRUE(stored->user_quota.enabled);
  EXPECT_EQ(stored->user_quota.max_size, 1024);
  EXPECT_TRUE(stored->bucket_quota.enabled);
  EXPECT_EQ(stored->bucket_quota.max_objects, 3);
}

TEST_F(WebIdentityApplierTest, StoreFailureThrowsItsErrorNumber) {
  // The store's number must come out unchanged: -28 is returned by the store, logged as ret=-28
  // and thrown as -28.
  store.script("store_user", {-28});
  auto applier = make();
  try {
    applier.load_acct_info(&dpp);
    // Without this line a call that returned normally would pass the test unnoticed.
    FAIL() << "no throw";
  } catch (int r) {
    EXPECT_EQ(r, -28);
  }
  EXPECT_EQ(count_of(ctx.texts(), "ERROR: failed to store new user info: user=t$oidc$subj ret=-28"),
            1u);
}

TEST_F(WebIdentityApplierTest, WithoutProviderNothingIsLogged) {
  // The null provider must silence only the notices: the user is created all the same.
  make().load_acct_info(nullptr);
  EXPECT_TRUE(store.user_info(zib_user("t$oidc$subj")).has_value());
  EXPECT_TRUE(ctx.texts().empty());
}

TEST_F(WebIdentityApplierTest, OwnerAndFixedAnswers) {
  auto applier = make();
  ACLOwner owner = applier.get_aclowner();
  // Without an account the owner is the user inside the oidc namespace, so the plain id is not an
  // owner.
  EXPECT_EQ(to_string(owner.id), "t$oidc$subj");
  EXPECT_EQ(owner.display_name, "Fed User");
  EXPECT_TRUE(applier.is_owner_of(zib_user("t$oidc$subj")));
  EXPECT_FALSE(applier.is_owner_of(zib_user("t$subj")));
  EXPECT_FALSE(applier.is_owner_of(zib_account_id(kAccountId)));
  // The grant names the applier's own id with 15 and still yields 0: access lists do not count for
  // this identity.
  EXPECT_EQ(applier.get_perms_from_aclspec(&dpp, {{"t$oidc$subj", 15}}), 0u);
  EXPECT_EQ(applier.get_perm_mask(), 0u);
  EXPECT_FALSE(applier.is_admin());
  EXPECT_FALSE(applier.is_root());
  EXPECT_EQ(applier.get_identity_type(), zib::auth::TYPE_WEB);
  EXPECT_FALSE(applier.get_caller_identity().has_value());
  EXPECT_EQ(applier.get_acct_name(), "Fed User");
  EXPECT_EQ(applier.get_subuser(), "");
  EXPECT_EQ(applier.get_tenant(), "t");
  std::ostringstream out;
  applier.to_str(out);
  EXPECT_EQ(out.str(),
            "zib::auth::WebIdentityApplier(sub =subj, user_name=Fed User, role_id=role-7, "
            "provider_id =https://idp.example.com/realm)");
  zib_log_entry entry;
  applier.write_ops_log_entry(entry);
  EXPECT_EQ(entry.role_id, "role-7");
  // No account was given, so the field stays empty instead of holding some stand-alone user id.
  EXPECT_EQ(entry.account_id, "");

  // With an account, ownership moves to it as a whole: the account id now matches, and the user id
  // that matched above no longer does.
  auto of_account = make(token(), {}, {}, account());
  owner = of_account.get_aclowner();
  EXPECT_EQ(to_string(owner.id), kAccountId);
  EXPECT_EQ(owner.display_name, "Acme");
  EXPECT_TRUE(of_account.is_owner_of(zib_account_id(kAccountId)));
  EXPECT_FALSE(of_account.is_owner_of(zib_user("t$oidc$subj")));
  zib_log_entry acct_entry;
  of_account.write_ops_log_entry(acct_entry);
  EXPECT_EQ(acct_entry.account_id, kAccountId);
}

TEST_F(WebIdentityApplierTest, MatchesOnlyOidcProviderOfIssuerWithoutScheme) {
  auto applier = make();
  EXPECT_EQ(applier.get_idp_url(), "idp.example.com/realm");
  struct Case {
    Principal p;
    bool expected;
  } cases[] = {
      {Principal::make_oidc_provider("idp.example.com/realm"), true},
      {Principal::make_oidc_provider("https://idp.example.com/realm"), false},
      {Principal::make_oidc_provider("idp.example.com"), false},
      {Principal::make_wildcard(), false},
      {Principal::make_user("t", "subj"), false},
      {Principal::make_tenant("t"), false},
  };
  for (const auto& c : cases) {
    // The principal is printed as the label of a failure, because the rows have no names.
    std::ostringstream p;
    p << c.p;
    EXPECT_EQ(applier.is_identity(c.p), c.expected) << p.str();
  }
}

TEST_F(WebIdentityApplierTest, ArgumentsCarryTokenFacts) {
  struct Case {
    const char* aud;
    const char* client_id;
    // The audience falls back on the client id only when it is empty: "" with "client" gives
    // "client", and two empty texts stay empty. The client_id argument itself is reported as it
    // came.
    const char* expected_aud;
  } cases[] = {
      {"app", "client", "app"},
      {"", "client", "client"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto t = token();
    t.aud = c.aud;
    t.client_id = c.client_id;
    // A fresh request for each row, so arguments from the row before cannot answer for this one.
    req_state st(ctx.cct(), penv, &env, 2);
    make(t).modify_request_state(&dpp, &st);
    const auto& args = st.info.args;
    EXPECT_EQ(args.get("sub"), "subj");
    EXPECT_EQ(args.get("aud"), c.expected_aud) << "aud \"" << c.aud << "\"";
    EXPECT_EQ(args.get("provider_id"), "https://idp.example.com/realm");
    EXPECT_EQ(args.get("client_id"), c.client_id);
  }
}

TEST_F(WebIdentityApplierTest, ClaimsBecomeKeysUnderProviderUrl) {
  auto t = token();
  // A repeated claim such as groups keeps both its values under one key.
  t.claims = {{"aud", "app"}, {"sub", "subj"}, {"groups", "a"}, {"groups", "b"}};
  make(t).modify_request_state(&dpp, &s);
  EXPECT_EQ(values_of(s.iam_environment, "idp.example.com/realm:app_id"),
            std::multiset<std::string>{"app"});
  EXPECT_EQ(values_of(s.iam_environment, "idp.example.com/realm:aud"),
            std::multiset<std::string>{"app"});
  EXPECT_EQ(values_of(s.iam_environment, "idp.example.com/realm:sub"),
            std::multiset<std::string>{"subj"});
  EXPECT_EQ(values_of(s.iam_environment, "idp.example.com/realm:groups"),
            (std::multiset<std::string>{"a", "b"}));
  // Four claims give five entries, because aud is written twice, once under app_id and once under
  // aud.
  EXPECT_EQ(s.iam_environment.size(), 5u);
}

TEST_F(WebIdentityApplierTest, PrincipalTagsAreCheckedBeforeUse) {
  // Pairs right at and just past the limits: 128 characters are accepted for a key and 256 for a
  // value, one more of either is refused.
  const std::string key128(128, 'k'), key129(129, 'k');
  const std::string val256(256, 'v'), val257(257, 'v');
  struct Case {
    std::string key, value;
    bool accepted;
    const char* error;  // logged when refused
  } cases[] = {
      {"aws:team", "x", false, "ERROR: Tag/Value can't start with aws:, hence skipping it"},
      {"team", "aws:x", false, "ERROR: Tag/Value can't start with aws:, hence skipping it"},
      {"my-aws:team", "x-aws:y", true, ""},
      {key128, "x", true, ""},
      {key129, "x", false, "ERROR: Invalid tag/value size, hence skipping it"},
      {"v256", val256, true, ""},
      {"v257", val257, false, "ERROR: Invalid tag/value size, hence skipping it"},
  };
  for (const auto& c : cases) {
    ctx.clear();
    // The request must be new for each row, since the checks count everything in it.
    req_state st(ctx.cct(), penv, &env, 2);
    make(token(), {}, WebIdentityApplier::principal_tags_t{{c.key, c.value}})
        .modify_request_state(&dpp, &st);
    // Shortens long keys in failure messages to twelve characters and the length, such as
    // "kkkkkkkkkkkk (129)".
    const auto key_text = c.key.substr(0, 12) + " (" + std::to_string(c.key.size()) + ")";
    if (c.accepted) {
      ASSERT_EQ(st.principal_tags.size(), 1u) << key_text;
      // An accepted tag leaves three traces: a principal tag, a request tag with the same value,
      // and its bare key under aws:TagKeys.
      EXPECT_EQ(st.principal_tags[0].first, "aws:PrincipalTag/" + c.key);
      EXPECT_EQ(st.principal_tags[0].second, c.value);
      EXPECT_EQ(values_of(st.iam_environment, "aws:RequestTag/" + c.key),
                std::multiset<std::string>{c.value});
      EXPECT_EQ(values_of(st.iam_environment, "aws:TagKeys"), std::multiset<std::string>{c.key});
      const auto texts = ctx.texts();
      EXPECT_EQ(
          count_of(texts, "Principal Tag Key: aws:PrincipalTag/" + c.key + " Value: " + c.value),
          1u);
      EXPECT_EQ(count_of(texts, "ZIB Env Tag Key: aws:RequestTag/" + c.key + " Value: " + c.value),
                1u);
      EXPECT_EQ(count_of(texts, "aws:TagKeys: " + c.key), 1u);
    } else {
      EXPECT_TRUE(st.principal_tags.empty()) << key_text;
      // The default token has no claims, so a refused tag must leave the environment wholly empty,
      // without even its key.
      EXPECT_TRUE(st.iam_environment.empty()) << key_text;
      // The whole log is compared: a refusal logs its reason and nothing else.
      EXPECT_EQ(ctx.texts(), std::vector<std::string>{c.error}) << key_text;
    }
  }
}

TEST_F(WebIdentityApplierTest, PrincipalTagsStopAtFifty) {
  for (int n : {50, 51}) {
    ctx.clear();
    WebIdentityApplier::principal_tags_t tags;
    // Starting at 100 gives distinct keys of equal length, k100 to k149 for fifty tags and up to
    // k150 for fifty-one.
    for (int i = 0; i < n; ++i) tags.emplace(std::string("k").append(std::to_string(100 + i)), "v");
    // An invalid tag does not count towards the limit.
    tags.emplace("aws:bad", "v");
    req_state st(ctx.cct(), penv, &env, 2);
    make(token(), {}, tags).modify_request_state(&dpp, &st);
    EXPECT_EQ(st.principal_tags.size(), 50u) << n;
    // With 50 valid tags the set holds 51 entries, but the refused one is not counted and no error
    // appears. With 51 valid tags one is dropped and the limit is reported once.
    EXPECT_EQ(count_of(ctx.texts(), kLimitError), n == 51 ? 1u : 0u) << n;
  }
}

TEST_F(WebIdentityApplierTest, RoleTagsAreResourceTagsWithoutLimits) {
  WebIdentityApplier::principal_tags_t tags;
  for (int i = 0; i < 50; ++i) tags.emplace(std::string("k").append(std::to_string(100 + i)), "v");
  // One key starts with aws: and another occurs twice; both would be remarkable for principal
  // tags, and here all three pairs must be kept.
  WebIdentityApplier::role_tags_t role_tags{{"aws:dept", "x"}, {"dept", "eng"}, {"dept", "ops"}};
  make(token(), role_tags, tags).modify_request_state(&dpp, &s);

  // 50 principal tags fill their limit and the 3 role tags still come on top, which makes 53. The
  // check is fatal because index 50, the first role tag, is read next.
  ASSERT_EQ(s.principal_tags.size(), 53u);
  EXPECT_EQ(s.principal_tags[50],
            (std::pair<std::string, std::string>{"aws:PrincipalTag/aws:dept", "x"}));
  EXPECT_EQ(values_of(s.iam_environment, "iam:ResourceTag/dept"),
            (std::multiset<std::string>{"eng", "ops"}));
  EXPECT_EQ(values_of(s.iam_environment, "iam:ResourceTag/aws:dept"),
            std::multiset<std::string>{"x"});
  // Role tags appear under iam:ResourceTag only. They add no aws:TagKeys entry, so the count stays
  // at the 50 principal tags, and no aws:RequestTag entry either.
  EXPECT_EQ(s.iam_environment.count("aws:TagKeys"), 50u);
  EXPECT_EQ(s.iam_environment.count("aws:RequestTag/dept"), 0u);
  EXPECT_EQ(count_of(ctx.texts(), "Principal Tag Key: aws:PrincipalTag/dept Value: eng"), 1u);
  EXPECT_EQ(count_of(ctx.texts(), "ZIB Env Tag Key: iam:ResourceTag/dept Value: eng"), 1u);
}

// The subject and the tags are the token's texts: written to the log, they cannot end a line.
TEST_F(WebIdentityApplierTest, TokenTextsAreLoggedWithControlCharactersEscaped) {
  WebIdentityApplier::Token t = token();
  // Logged raw, this subject would begin a second line that looks like a notice of its own.
  t.sub = "subj\nNOTICE: forged";
  // The tags bring in an escape character, a carriage return and line feeds, in keys as well as in
  // values, so each logged field is covered.
  WebIdentityApplier applier = make(t, WebIdentityApplier::role_tags_t{{"dept\x1b[2J", "eng\r"}},
                                    WebIdentityApplier::principal_tags_t{{"team\n", "a\r\nb"}});
  // Both calls are needed: the first logs the subject and the second logs the tags.
  applier.load_acct_info(&dpp);
  applier.modify_request_state(&dpp, &s);
  const std::vector<std::string> texts = ctx.texts();
  for (const std::string& line : texts) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // count as control characters.
    EXPECT_EQ(std::count_if(line.begin(), line.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
              0)
        << line;
  }
  EXPECT_EQ(
      count_of(texts, "NOTICE: couldn't map oidc federated user t$oidc$subj\\nNOTICE: forged"), 1u);
  EXPECT_EQ(count_of(texts, "Principal Tag Key: aws:PrincipalTag/team\\n Value: a\\r\\nb"), 1u);
  EXPECT_EQ(count_of(texts, "aws:TagKeys: team\\n"), 1u);
  EXPECT_EQ(count_of(texts, "ZIB Env Tag Key: iam:ResourceTag/dept\\u001b[2J Value: eng\\r"), 1u);
  // Only the log is escaped.
  EXPECT_EQ(values_of(s.iam_environment, "aws:TagKeys"), std::multiset<std::string>{"team\n"});
}

}  // namespace
