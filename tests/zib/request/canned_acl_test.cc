/*
 * Checks how an access control policy is built for a request by two routes: create_canned_acl
 * turns a canned name into grants, and create_policy_from_headers reads grant headers. Both fill
 * in a policy that the caller passes by reference: they set its owner and add to the grants it
 * already holds. The canned cases need only owners, an ownership mode and a name, so they run as
 * one plain table. The header cases resolve ids and e-mail addresses, so their fixture first fills
 * an in-memory store with two users and an account. Results are compared with lists built by the
 * same add_grant calls.
 */
#include "zib/request/canned_acl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/test_context.h"
#include "log/dout_prefix.h"
#include "sal/memory_store.h"
#include "zib/ids/env.h"

namespace {

using zib::s3::ObjectOwnership;

// An id of this shape is looked up as an account, not as a user: the "unknown account id" case
// further down counts one load_account_by_id call, while the unknown user id counts none.
constexpr char kAcct[] = "ZIB01234567890123456";
// Expected error text, compared in full. It is filled in only when BucketOwnerEnforced refuses a
// name; an unknown name under another ownership returns -EINVAL and leaves the text empty.
constexpr char kEnforced[] = "Cannot set ACLs when ObjectOwnership is BucketOwnerEnforced.";

// Takes both id and display name from the owner, so an expected grant names the requester as
// passed in, "Robert" for instance, even if the bucket owner has the same id under another name.
ACLGrant canon(const ACLOwner& o, int32_t perm) {
  ACLGrant g;
  g.set_canon(o.id, o.display_name, perm);
  return g;
}
ACLGrant group(ACLGroupTypeEnum which, int32_t perm) {
  return ACLGrant{ACLGranteeGroup{which}, perm};
}
// Sends the expected grants through add_grant in the order given, so both sides of a comparison
// are arranged by the same container. Order matters between grants to one grantee, such as READ
// before WRITE for all users.
ZIBAccessControlList list_of(const std::vector<ACLGrant>& grants) {
  ZIBAccessControlList acl;
  for (const auto& g : grants) acl.add_grant(g);
  return acl;
}

// Lives in tenant t1, so the header tests write this id as "t1$alice"; kBob has no tenant and is
// written as plain "bob".
const ACLOwner kAlice{zib_user("t1", "alice"), "Alice"};
const ACLOwner kBob{zib_user("bob"), "Bob"};
// Parsed from the bare name. The same name inside a tenant is an ordinary user, which a case below
// checks.
const ACLOwner kAnon{parse_owner("anonymous"), ""};
const ACLOwner kAcme{zib_account_id(kAcct), "Acme"};

constexpr auto kAll = ACLGroupTypeEnum::all_users;
constexpr auto kAuth = ACLGroupTypeEnum::authenticated_users;

// A successful call grants the requester full control, then adds what the name asks for. The owner
// is the requester, with two exceptions: an anonymous requester gives way to the bucket owner, and
// so does any requester when the name is accepted under BucketOwnerEnforced or is
// bucket-owner-full-control under BucketOwnerPreferred. The two kinds of failure differ: an
// enforced refusal leaves no grants, while an unknown name is found only after the requester's own
// grant was added.
TEST(CannedAcl, BuildsOwnerAndGrantsPerNameAndOwnership) {
  struct Case {
    const char* what;
    ACLOwner requester;
    // Compared with the requester by id, not by display name. "Robert" with id bob gets no second
    // grant beside kBob, whereas bob in tenant t1 is somebody else, so kBob's READ grant is added.
    ACLOwner bucket_owner;
    // One case casts 7 to this type to pin the fallback: bucket-owner-full-control then leaves
    // Alice as owner, as under ObjectWriter.
    ObjectOwnership ownership;
    // Matched exactly, so "Private" and "private " are unknown names. An empty name is accepted
    // and grants the same as "private", except under BucketOwnerEnforced, where empty passes and
    // "private" is refused.
    std::string name;
    int r;
    std::string err;
    // Checked for failed calls too, because the owner is set before the name is judged: an
    // enforced refusal still leaves kAlice, or kBob for an anonymous requester.
    ACLOwner owner;
    // The whole list expected afterwards. When requester and bucket owner are the same, it holds
    // one grant, not a full-control grant and a second one for the bucket owner.
    std::vector<ACLGrant> grants;
  } cases[] = {
      {"anonymous private",
       kAnon,
       kBob,
       ObjectOwnership::ObjectWriter,
       "private",
       0,
       "",
       kBob,
       {canon(kAnon, PERM_FULL_CONTROL)}},
      {"empty name",
       kAlice,
       kBob,
       ObjectOwnership::ObjectWriter,
       "",
       0,
       "",
       kAlice,
       {canon(kAlice, PERM_FULL_CONTROL)}},
      {"public-read",
       kAlice,
       kBob,
       ObjectOwnership::ObjectWriter,
       "public-read",
       0,
       "",
       kAlice,
       {canon(kAlice, PERM_FULL_CONTROL), group(kAll, PERM_READ)}},
      {"public-read-write",
       kAlice,
       kBob,
       ObjectOwnership::ObjectWriter,
       "public-read-write",
       0,
       "",
       kAlice,
       {canon(kAlice, PERM_FULL_CONTROL), group(kAll, PERM_READ), group(kAll, PERM_WRITE)}},
      {"authenticated-read",
       kAlice,
       kBob,
       ObjectOwnership::ObjectWriter,
       "authenticated-read",
       0,
       "",
       kAlice,
       {canon(kAlice, PERM_FULL_CONTROL), group(kAuth, PERM_READ)}},
      {"bucket-owner-read",
       kAlice,
       kBob,
       ObjectOwnership::ObjectWriter,
       "bucket-owner-read",
       0,
       "",
       kAlice,
       {canon(kAlice, PERM_FULL_CONTROL), canon(kBob, PERM_READ)}},
      {"bucket-owner-full-control",
       kAlice,
       kBob,
       ObjectOwnership::ObjectWriter,
       "bucket-owner-full-control",
       0,
       "",
       kAlice,
       {canon(kAlice, PERM_FULL_CONTROL), canon(kBob, PERM_FULL_CONTROL)}},
      {"bucket owner itself, full control",
       kBob,
       kBob,
       ObjectOwnership::ObjectWriter,
       "bucket-owner-full-control",
       0,
       "",
       kBob,
       {canon(kBob, PERM_FULL_CONTROL)}},
      {"bucket owner itself, read",
       kAcme,
       kAcme,
       ObjectOwnership::ObjectWriter,
       "bucket-owner-read",
       0,
       "",
       kAcme,
       {canon(kAcme, PERM_FULL_CONTROL)}},
      {"same id, other display name",
       ACLOwner{zib_user("bob"), "Robert"},
       kBob,
       ObjectOwnership::ObjectWriter,
       "bucket-owner-read",
       0,
       "",
       ACLOwner{zib_user("bob"), "Robert"},
       {canon(ACLOwner{zib_user("bob"), "Robert"}, PERM_FULL_CONTROL)}},
      {"same id in another tenant",
       ACLOwner{zib_user("t1", "bob"), ""},
       kBob,
       ObjectOwnership::ObjectWriter,
       "bucket-owner-read",
       0,
       "",
       ACLOwner{zib_user("t1", "bob"), ""},
       {canon(ACLOwner{zib_user("t1", "bob"), ""}, PERM_FULL_CONTROL), canon(kBob, PERM_READ)}},
      {"anonymous in a tenant is a user",
       ACLOwner{zib_user("t1", "anonymous"), ""},
       kBob,
       ObjectOwnership::ObjectWriter,
       "",
       0,
       "",
       ACLOwner{zib_user("t1", "anonymous"), ""},
       {canon(ACLOwner{zib_user("t1", "anonymous"), ""}, PERM_FULL_CONTROL)}},
      {"enforced, empty",
       kAlice,
       kBob,
       ObjectOwnership::BucketOwnerEnforced,
       "",
       0,
       "",
       kBob,
       {canon(kAlice, PERM_FULL_CONTROL)}},
      {"enforced, full control",
       kAlice,
       kBob,
       ObjectOwnership::BucketOwnerEnforced,
       "bucket-owner-full-control",
       0,
       "",
       kBob,
       {canon(kAlice, PERM_FULL_CONTROL), canon(kBob, PERM_FULL_CONTROL)}},
      {"enforced, private",
       kAlice,
       kBob,
       ObjectOwnership::BucketOwnerEnforced,
       "private",
       -ERR_ACL_NOT_SUPPORTED,
       kEnforced,
       kAlice,
       {}},
      {"enforced, unknown name",
       kAlice,
       kBob,
       ObjectOwnership::BucketOwnerEnforced,
       "bogus",
       -ERR_ACL_NOT_SUPPORTED,
       kEnforced,
       kAlice,
       {}},
      {"enforced, anonymous",
       kAnon,
       kBob,
       ObjectOwnership::BucketOwnerEnforced,
       "public-read",
       -ERR_ACL_NOT_SUPPORTED,
       kEnforced,
       kBob,
       {}},
      {"preferred, full control",
       kAlice,
       kBob,
       ObjectOwnership::BucketOwnerPreferred,
       "bucket-owner-full-control",
       0,
       "",
       kBob,
       {canon(kAlice, PERM_FULL_CONTROL), canon(kBob, PERM_FULL_CONTROL)}},
      {"preferred, read",
       kAlice,
       kBob,
       ObjectOwnership::BucketOwnerPreferred,
       "bucket-owner-read",
       0,
       "",
       kAlice,
       {canon(kAlice, PERM_FULL_CONTROL), canon(kBob, PERM_READ)}},
      {"out-of-range ownership acts as object writer",
       kAlice,
       kBob,
       static_cast<ObjectOwnership>(7),
       "bucket-owner-full-control",
       0,
       "",
       kAlice,
       {canon(kAlice, PERM_FULL_CONTROL), canon(kBob, PERM_FULL_CONTROL)}},
      {"capitalised name",
       kAlice,
       kBob,
       ObjectOwnership::ObjectWriter,
       "Private",
       -EINVAL,
       "",
       kAlice,
       {canon(kAlice, PERM_FULL_CONTROL)}},
      {"unknown name",
       kAlice,
       kBob,
       ObjectOwnership::ObjectWriter,
       "public",
       -EINVAL,
       "",
       kAlice,
       {canon(kAlice, PERM_FULL_CONTROL)}},
      {"name with blank",
       kAlice,
       kBob,
       ObjectOwnership::ObjectWriter,
       "private ",
       -EINVAL,
       "",
       kAlice,
       {canon(kAlice, PERM_FULL_CONTROL)}},
  };
  for (const auto& c : cases) {
    // Must be new for each case, since the call adds to the policy's grants and would otherwise
    // carry them into the next comparison.
    ZIBAccessControlPolicy policy;
    std::string err;
    EXPECT_EQ(
        zib::s3::create_canned_acl(c.requester, c.bucket_owner, c.ownership, c.name, policy, err),
        c.r)
        << c.what;
    EXPECT_EQ(err, c.err) << c.what;
    EXPECT_EQ(policy.owner, c.owner) << c.what;
    EXPECT_EQ(policy.acl, list_of(c.grants)) << c.what;
  }
}

// Grants already in the policy survive, so a caller who wants only the canned ones has to start
// from an empty policy.
TEST(CannedAcl, AddsToWhatThePolicyHeld) {
  ZIBAccessControlPolicy policy;
  // A grant that "public-read" does not produce itself, so finding it afterwards can only mean
  // that it was kept.
  policy.acl.add_grant(group(kAuth, PERM_WRITE));
  std::string err;
  ASSERT_EQ(zib::s3::create_canned_acl(kAlice, kBob, ObjectOwnership::ObjectWriter, "public-read",
                                       policy, err),
            0);
  EXPECT_EQ(policy.acl, list_of({group(kAuth, PERM_WRITE), canon(kAlice, PERM_FULL_CONTROL),
                                 group(kAll, PERM_READ)}));
}

// Runs create_policy_from_headers against a store that knows one tenant user with an e-mail
// address, one user without, and one account with an address.
class GrantHeadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Turns debug output up, so that the later checks for an empty captured log cover detailed
    // messages as well as warnings.
    ctx.cct()->_conf.set_val("debug_zib", "20");
    ZIBUserInfo alice;
    alice.user_id = zib_user("t1", "alice");
    alice.display_name = "Alice";
    // The address lets an emailAddress item find Alice; Bob is stored without one and is reached
    // by id only.
    store.put_user(alice, "alice@example.com");
    ZIBUserInfo bob;
    bob.user_id = zib_user("bob");
    bob.display_name = "Bob";
    store.put_user(bob);
    ZIBAccountInfo acme;
    acme.name = "Acme";
    // Accounts can be found by e-mail too, so one emailAddress key has to lead to either a user or
    // an account.
    store.put_account(kAcct, acme, "admin@acme.example");
  }

  // Keeps the return code beside the policy, because the failure tests also inspect what was built
  // before the error.
  struct Built {
    int r;
    ZIBAccessControlPolicy policy;
  };
  // Passes the headers as environment variables and kBob as owner, starting from an empty policy.
  // The map holds one value per name and sets them in sorted order, not in the order a case lists
  // them.
  Built build(const std::map<std::string, std::string>& headers) {
    ZIBEnv env;
    for (const auto& [name, value] : headers) env.set(name, value);
    Built b;
    b.r = zib::s3::create_policy_from_headers(&dpp, null_yield, &store, kBob, env, b.policy);
    return b;
  }

  // Has to be declared before dpp, whose initialiser calls ctx.cct(); members are constructed in
  // order of declaration.
  vorn::test::ScopedContext ctx;
  NoDoutPrefix dpp{ctx.cct(), 41};
  zib::sal::MemoryStore store;
};

// Grant header names in environment form: HTTP_ in front, upper case, underscores for dashes. Each
// name stands for one permission, given to every grantee listed in its value.
constexpr char kRead[] = "HTTP_X_AMZ_GRANT_READ";
constexpr char kWrite[] = "HTTP_X_AMZ_GRANT_WRITE";
constexpr char kReadAcp[] = "HTTP_X_AMZ_GRANT_READ_ACP";
constexpr char kWriteAcp[] = "HTTP_X_AMZ_GRANT_WRITE_ACP";
constexpr char kFull[] = "HTTP_X_AMZ_GRANT_FULL_CONTROL";

// A header value is a comma-separated list of key=value items. Empty items are skipped, blanks
// around key and value are dropped, quotes are removed and the key may be in any case. So ",, id =
// bob ,," yields a single grant for bob, and a value of commas alone is valid and yields none.
TEST_F(GrantHeadersTest, BuildsGrantsFromEveryItem) {
  const std::string all_users = "http://acs.amazonaws.com/groups/global/AllUsers";
  struct Case {
    const char* what;
    // Being a map, it sets FULL_CONTROL first and READ second, yet the "table order" case expects
    // READ first and FULL_CONTROL last. That is how the case tells the two orders apart.
    std::map<std::string, std::string> headers;
    std::vector<ACLGrant> grants;
  } cases[] = {
      {"none", {}, {}},
      {"empty header", {{kRead, ""}}, {}},
      {"only commas", {{kRead, ",,,"}}, {}},
      {"quoted id and group uri",
       {{kRead, "id=\"t1$alice\", uri=" + all_users}},
       {canon(kAlice, PERM_READ), group(kAll, PERM_READ)}},
      {"empty items and blanks", {{kWrite, ",, id = bob ,,"}}, {canon(kBob, PERM_WRITE)}},
      {"key in any case",
       {{kReadAcp, "ID=bob,Id=t1$alice,iD=" + std::string(kAcct)}},
       {canon(kBob, PERM_READ_ACP), canon(kAlice, PERM_READ_ACP), canon(kAcme, PERM_READ_ACP)}},
      {"e-mail of a user and of an account",
       {{kWriteAcp, "emailAddress=alice@example.com, EMAILADDRESS=\"admin@acme.example\""}},
       {canon(kAlice, PERM_WRITE_ACP), canon(kAcme, PERM_WRITE_ACP)}},
      {"full control", {{kFull, "id=bob"}}, {canon(kBob, PERM_FULL_CONTROL)}},
      {"authenticated users",
       {{kRead, "uri=\"http://acs.amazonaws.com/groups/global/AuthenticatedUsers\""}},
       {group(kAuth, PERM_READ)}},
      {"uri key in any case",
       {{kWrite, "URI=" + all_users}, {kReadAcp, "Uri=" + all_users}},
       {group(kAll, PERM_WRITE), group(kAll, PERM_READ_ACP)}},
      {"header name in any case", {{"http_x_amz_grant_read", "id=bob"}}, {canon(kBob, PERM_READ)}},
      // Same grantee everywhere, so grant_map keeps the insertion order: the table's order,
      // not the order the headers were set in.
      {"headers in table order",
       {{kFull, "id=bob"},
        {kWriteAcp, "id=bob"},
        {kRead, "id=bob"},
        {kReadAcp, "id=bob"},
        {kWrite, "id=bob"}},
       {canon(kBob, PERM_READ), canon(kBob, PERM_WRITE), canon(kBob, PERM_READ_ACP),
        canon(kBob, PERM_WRITE_ACP), canon(kBob, PERM_FULL_CONTROL)}},
      {"other headers ignored",
       {{"HTTP_X_AMZ_GRANT_OTHER", "id=bob"}, {"HTTP_X_AMZ_ACL", "x"}},
       {}},
  };
  for (const auto& c : cases) {
    const Built b = build(c.headers);
    EXPECT_EQ(b.r, 0) << c.what;
    // The owner is set even when no header produced a grant.
    EXPECT_EQ(b.policy.owner, kBob) << c.what;
    EXPECT_EQ(b.policy.acl, list_of(c.grants)) << c.what;
  }
  EXPECT_TRUE(ctx.captured().empty());
}

// The first item of each value is a good one and the second fails, so the result must be bob's
// READ grant alone: nothing is rolled back and nothing later is read.
TEST_F(GrantHeadersTest, FailureStopsAndKeepsEarlierGrants) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    // A std::string, since two cases contain zero bytes. As a C string, "id=t1$alice\0x" would end
    // after alice, who exists, and the lookup would succeed.
    std::string read_value;
    // Results for successive load_user calls. In {0, -EIO} the 0 serves id=bob; the -EIO hits the
    // second load, which fetches Alice's display name after her address was found.
    std::deque<int> load_user_script;
    int r;
    int account_loads = 0;  // by the failing item itself
  } cases[] = {
      {"item without =", "id=bob, t1$alice", {}, -EINVAL},
      {"unknown key", "id=bob, user=t1$alice", {}, -EINVAL},
      {"uri of no group",
       "id=bob, uri=http://acs.amazonaws.com/groups/global/allusers",
       {},
       -EINVAL},
      {"empty uri", "id=bob, uri=", {}, -EINVAL},
      // The driver's error comes back unchanged, not turned into -2006.
      {"unknown e-mail", "id=bob, emailAddress=nobody@example.com", {}, -ENOENT},
      {"unknown id", "id=bob, id=t1$ghost", {}, -ENOENT},
      {"unknown account id", "id=bob, id=ZIB99999999999999999", {}, -ENOENT, 1},
      {"display name lookup fails", "id=bob, emailAddress=alice@example.com", {0, -EIO}, -EIO},
      // The whole header is read: a zero byte does not end a grantee.
      {"zero byte in an id", "id=bob, id=t1$alice\0x"s, {}, -ENOENT},
      {"zero byte in an e-mail", "id=bob, emailAddress=alice@example.com\0"s, {}, -ENOENT},
  };
  for (const auto& c : cases) {
    store.script("load_user", c.load_user_script);
    // Read before the call because the store and its counters live on through all the cases; only
    // the difference belongs to this one.
    const int account_loads = store.calls("load_account_by_id");
    // The account grant of the later header is never reached.
    const Built b = build({{kRead, c.read_value}, {kFull, std::string("id=") + kAcct}});
    EXPECT_EQ(b.r, c.r) << c.what;
    EXPECT_EQ(b.policy.owner, kBob) << c.what;
    EXPECT_EQ(b.policy.acl, list_of({canon(kBob, PERM_READ)})) << c.what;
    // Reading the full-control header would load the account kAcct and raise the count by one
    // more, so this shows that the work stopped at the failing item.
    EXPECT_EQ(store.calls("load_account_by_id"), account_loads + c.account_loads) << c.what;
  }
  EXPECT_TRUE(ctx.captured().empty());
}

TEST_F(GrantHeadersTest, AddsToWhatThePolicyHeld) {
  ZIBEnv env;
  env.set(kRead, "id=bob");
  ZIBAccessControlPolicy policy;
  // Differs from the owner passed in below, to show that the owner is replaced while the grants
  // are kept.
  policy.owner = kAlice;
  policy.acl.add_grant(group(kAll, PERM_WRITE));
  // Called directly, because build() would start from an empty policy.
  ASSERT_EQ(zib::s3::create_policy_from_headers(&dpp, null_yield, &store, kBob, env, policy), 0);
  EXPECT_EQ(policy.owner, kBob);
  EXPECT_EQ(policy.acl, list_of({group(kAll, PERM_WRITE), canon(kBob, PERM_READ)}));
}

}  // namespace
