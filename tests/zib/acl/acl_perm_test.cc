/*
 * Checks how an access policy turns grants, ownership, public groups and referer entries into
 * permission bits, and what it logs on the way. Tests build a policy with make_policy and a caller
 * with make_identity, then compare the verdict of verify_permission or the bits of get_perm with
 * the expected ones; referer matching, group lookup and is_public are also tested directly.
 * TestIdentity answers the ownership and user-map questions and records the ownership ones, which
 * shows how far an evaluation went. The AclPermLog tests compare whole log lines, so the numeric
 * values of bits and groups are fixed there too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/test_context.h"
#include "log/dout.h"
#include "support/acl_builders.h"
#include "zib/acl/acl.h"
#include "zib/records/account_info.h"

namespace {

using acl_builders::canon;
using acl_builders::email;
using acl_builders::group;
using acl_builders::kAcct;
using acl_builders::referer;

// An identity for ACL evaluation: it owns a fixed set of users or accounts, holds the bits of
// the ACL user-map entries under its own keys, and records whom it was asked to own.
class TestIdentity : public zib::auth::Identity {
 public:
  // Parameters and members share their names: inside the parentheses of each initialiser the name
  // means the parameter, so the arguments are moved into the members. Code added to the
  // constructor body would see the moved-from parameters, not the members.
  TestIdentity(std::string text, std::vector<zib_owner> owns, std::vector<std::string> keys)
      : text(std::move(text)), owns(std::move(owns)), keys(std::move(keys)) {}

  ACLOwner get_aclowner() const override { return {}; }
  uint32_t get_perms_from_aclspec(const DoutPrefixProvider*,
                                  const aclspec_t& aclspec) const override {
    uint32_t perm = 0;
    for (const auto& key : keys) {
      if (auto it = aclspec.find(key); it != aclspec.end()) perm |= it->second;
    }
    return perm;
  }
  // Together with is_root this answers no for each test identity, account_root included, so an
  // allowed request cannot be put down to admin or root status.
  bool is_admin() const override { return false; }
  // Records the question before answering it, so a refused ownership check shows up in owner_asked
  // as well. The answer is plain equality with one of the owned values.
  bool is_owner_of(const zib_owner& o) const override {
    owner_asked.push_back(to_string(o));
    return std::find(owns.begin(), owns.end(), o) != owns.end();
  }
  bool is_root() const override { return false; }
  uint32_t get_perm_mask() const override { return PERM_FULL_CONTROL; }
  void to_str(std::ostream& out) const override { out << text; }
  bool is_identity(const zib::auth::Principal&) const override { return false; }
  uint32_t get_identity_type() const override { return zib::auth::TYPE_ZIB; }
  std::optional<zib::ARN> get_caller_identity() const override { return std::nullopt; }
  std::string get_acct_name() const override { return {}; }
  std::string get_subuser() const override { return {}; }
  // Returns a reference, as get_account does, so the empty value has to live in a member; a local
  // or temporary would dangle.
  const std::string& get_tenant() const override { return tenant; }
  const std::optional<ZIBAccountInfo>& get_account() const override { return account; }

  // Texts of the owners passed to is_owner_of, in call order and with repeats. It is mutable
  // because that method is const, and it is never cleared, so a test that compares it needs an
  // identity that has not been through another evaluation.
  mutable std::vector<std::string> owner_asked;

 private:
  std::string text;
  std::vector<zib_owner> owns;
  std::vector<std::string> keys;
  std::string tenant;
  std::optional<ZIBAccountInfo> account;
};

// The callers the tests choose from. The owner is "bob", which is also make_policy's default
// document owner; account_root owns the account kAcct and therefore owns nothing in a document of
// bob's.
enum class Who { owner, alice, anonymous, account_root };

// Builds a new identity on each call, with an empty owner_asked. The three arguments are the text
// shown in log lines, the owners it answers yes for, and the keys it looks up in the ACL's user
// map.
TestIdentity make_identity(Who who) {
  switch (who) {
    case Who::owner:
      return TestIdentity("bob", {zib_user("bob")}, {"bob"});
    case Who::alice:
      return TestIdentity("alice", {zib_user("alice")}, {"alice", "alice@example.com"});
    // Owning the user "anonymous" is what marks this caller as not authenticated: the policy asks
    // is_owner_of about that user before it applies the authenticated-users group.
    case Who::anonymous:
      return TestIdentity("anonymous", {zib_user("", "anonymous")}, {"anonymous"});
    case Who::account_root:
      return TestIdentity("root", {zib_account_id(kAcct)}, {kAcct});
  }
  // Reached only for a value outside the enumerators. Without it, such a value would run off the
  // end of a function that must return something, which is undefined behaviour.
  return TestIdentity("", {}, {});
}

// The log tests expect these two groups printed as numbers: all users as group=1 and authenticated
// users as group=2.
constexpr auto kAll = ACLGroupTypeEnum::all_users;
constexpr auto kAuth = ACLGroupTypeEnum::authenticated_users;

// A document owned by user "bob" with the given grants.
ZIBAccessControlPolicy make_policy(const std::vector<ACLGrant>& grants,
                                   zib_owner owner = zib_user("bob")) {
  ZIBAccessControlPolicy policy;
  policy.owner = ACLOwner{std::move(owner), "Bob"};
  // Grants go in as listed, and for referer entries that order matters: the last matching one
  // decides, so swapping two of them in a test can change its result.
  for (const auto& g : grants) policy.acl.add_grant(g);
  return policy;
}

TEST(AclVerifyPermission, DecidesByGrantsOwnershipGroupsRefererAndUserMask) {
  // The rows use designated initialisers, which must follow the declaration order of these fields;
  // a field left out keeps its default. The defaults are alice, a full user mask, no referer and
  // public groups included. A row should set perm, because the default PERM_NONE asks for nothing
  // and such a request passes even without grants.
  struct Case {
    const char* what = "";
    std::vector<ACLGrant> grants = {};
    Who who = Who::alice;
    uint32_t user_perm_mask = PERM_FULL_CONTROL;
    uint32_t perm = PERM_NONE;
    const char* http_referer = nullptr;
    bool skip_public_groups = false;
    bool expected = false;
  };
  const char* www = "http://www.example.com/index.html";
  // A request passes when its bits survive both the policy's answer and the user mask, that is
  // when (policy bits & user_perm_mask & perm) == perm. With full control granted, a user mask of
  // READ and a request for READ | WRITE, 15 & 1 & 3 leaves 1, which is not 3, so the row expects
  // false. Object bits are widened before that comparison: object read counts as READ and
  // READ_ACP, object write as WRITE and WRITE_ACP. A star referer can count in two ways, as an
  // all-users grant and as a referer entry, which is why the rows vary skip_public_groups and
  // http_referer separately.
  const Case cases[] = {
      {.what = "owner without grants may read the ACL",
       .who = Who::owner,
       .perm = PERM_READ_ACP,
       .expected = true},
      {.what = "owner without grants may write the ACL",
       .who = Who::owner,
       .perm = PERM_WRITE_ACP,
       .expected = true},
      {.what = "owner without grants may not read",
       .who = Who::owner,
       .perm = PERM_READ,
       .expected = false},
      {.what = "owner without grants lacks full control",
       .who = Who::owner,
       .perm = PERM_FULL_CONTROL,
       .expected = false},
      {.what = "owner's ACP bits still need the user mask",
       .who = Who::owner,
       .user_perm_mask = PERM_READ,
       .perm = PERM_READ_ACP,
       .expected = false},
      {.what = "the owner of something else gets no ACP bits",
       .who = Who::account_root,
       .perm = PERM_READ_ACP,
       .expected = false},
      {.what = "user grant allows its bits",
       .grants = {canon("alice", PERM_READ)},
       .who = Who::alice,
       .perm = PERM_READ,
       .expected = true},
      {.what = "user grant allows no other bits",
       .grants = {canon("alice", PERM_READ)},
       .who = Who::alice,
       .perm = PERM_WRITE,
       .expected = false},
      {.what = "user grants add up",
       .grants = {canon("alice", PERM_READ), canon("alice", PERM_WRITE)},
       .who = Who::alice,
       .perm = PERM_READ | PERM_WRITE,
       .expected = true},
      {.what = "e-mail grant reaches its user",
       .grants = {email("alice@example.com", PERM_WRITE)},
       .who = Who::alice,
       .perm = PERM_WRITE,
       .expected = true},
      {.what = "grant to another user does not help",
       .grants = {canon("carol", PERM_FULL_CONTROL)},
       .who = Who::alice,
       .perm = PERM_READ,
       .expected = false},
      {.what = "all users lets the anonymous user read",
       .grants = {group(kAll, PERM_READ)},
       .who = Who::anonymous,
       .perm = PERM_READ,
       .expected = true},
      {.what = "all users lets a user read",
       .grants = {group(kAll, PERM_READ)},
       .who = Who::alice,
       .perm = PERM_READ,
       .expected = true},
      {.what = "all users read does not allow write",
       .grants = {group(kAll, PERM_READ)},
       .who = Who::anonymous,
       .perm = PERM_WRITE,
       .expected = false},
      {.what = "authenticated users excludes the anonymous user",
       .grants = {group(kAuth, PERM_READ)},
       .who = Who::anonymous,
       .perm = PERM_READ,
       .expected = false},
      {.what = "authenticated users includes a user",
       .grants = {group(kAuth, PERM_READ)},
       .who = Who::alice,
       .perm = PERM_READ,
       .expected = true},
      {.what = "own and group bits add up",
       .grants = {canon("alice", PERM_READ), group(kAuth, PERM_WRITE)},
       .who = Who::alice,
       .perm = PERM_READ | PERM_WRITE,
       .expected = true},
      {.what = "skipping public groups ignores all users",
       .grants = {group(kAll, PERM_READ)},
       .who = Who::alice,
       .perm = PERM_READ,
       .skip_public_groups = true,
       .expected = false},
      {.what = "skipping public groups ignores authenticated users",
       .grants = {group(kAuth, PERM_READ)},
       .who = Who::alice,
       .perm = PERM_READ,
       .skip_public_groups = true,
       .expected = false},
      {.what = "skipping public groups keeps own grants",
       .grants = {canon("alice", PERM_READ)},
       .who = Who::alice,
       .perm = PERM_READ,
       .skip_public_groups = true,
       .expected = true},
      {.what = "a star referer still counts when public groups are skipped",
       .grants = {referer("*", PERM_READ)},
       .who = Who::anonymous,
       .perm = PERM_READ,
       .http_referer = www,
       .skip_public_groups = true,
       .expected = true},
      {.what = "a star referer needs a referer when public groups are skipped",
       .grants = {referer("*", PERM_READ)},
       .who = Who::anonymous,
       .perm = PERM_READ,
       .skip_public_groups = true,
       .expected = false},
      {.what = "a star referer grant counts as all users",
       .grants = {referer("*", PERM_READ)},
       .who = Who::anonymous,
       .perm = PERM_READ,
       .expected = true},
      {.what = "matching referer grant allows",
       .grants = {referer("www.example.com", PERM_READ)},
       .who = Who::anonymous,
       .perm = PERM_READ,
       .http_referer = www,
       .expected = true},
      {.what = "domain referer grant allows a subdomain",
       .grants = {referer(".example.com", PERM_READ)},
       .who = Who::anonymous,
       .perm = PERM_READ,
       .http_referer = www,
       .expected = true},
      {.what = "other referer does not match",
       .grants = {referer("www.example.org", PERM_READ)},
       .who = Who::anonymous,
       .perm = PERM_READ,
       .http_referer = www,
       .expected = false},
      {.what = "referer grant needs a referer",
       .grants = {referer("www.example.com", PERM_READ)},
       .who = Who::anonymous,
       .perm = PERM_READ,
       .expected = false},
      {.what = "a later matching referer entry takes bits away",
       .grants = {group(kAll, PERM_READ), referer("www.example.com", PERM_NONE)},
       .who = Who::anonymous,
       .perm = PERM_READ,
       .http_referer = www,
       .expected = false},
      {.what = "a denying referer takes the user's own grant away",
       .grants = {canon("alice", PERM_READ), referer("*", PERM_READ),
                  referer(".example.com", PERM_NONE)},
       .who = Who::alice,
       .perm = PERM_READ,
       .http_referer = www,
       .expected = false},
      {.what = "object write allows write",
       .grants = {canon("alice", PERM_OBJECT_WRITE)},
       .who = Who::alice,
       .perm = PERM_WRITE,
       .expected = true},
      {.what = "object write allows write ACP",
       .grants = {canon("alice", PERM_OBJECT_WRITE)},
       .who = Who::alice,
       .perm = PERM_WRITE_ACP,
       .expected = true},
      {.what = "object write does not allow read",
       .grants = {canon("alice", PERM_OBJECT_WRITE)},
       .who = Who::alice,
       .perm = PERM_READ,
       .expected = false},
      {.what = "object read allows read",
       .grants = {group(kAll, PERM_OBJECT_READ)},
       .who = Who::anonymous,
       .perm = PERM_READ,
       .expected = true},
      {.what = "object read allows read ACP",
       .grants = {group(kAll, PERM_OBJECT_READ)},
       .who = Who::anonymous,
       .perm = PERM_READ_ACP,
       .expected = true},
      {.what = "object read does not allow write",
       .grants = {group(kAll, PERM_OBJECT_READ)},
       .who = Who::anonymous,
       .perm = PERM_WRITE,
       .expected = false},
      {.what = "object bits stand for full control together",
       .grants = {canon("alice", PERM_OBJECT_READ | PERM_OBJECT_WRITE)},
       .who = Who::alice,
       .perm = PERM_FULL_CONTROL,
       .expected = true},
      {.what = "empty user mask refuses a granted request",
       .grants = {canon("alice", PERM_FULL_CONTROL)},
       .who = Who::alice,
       .user_perm_mask = 0,
       .perm = PERM_READ,
       .expected = false},
      {.what = "user mask limits a granted request",
       .grants = {canon("alice", PERM_FULL_CONTROL)},
       .who = Who::alice,
       .user_perm_mask = PERM_READ,
       .perm = PERM_READ | PERM_WRITE,
       .expected = false},
      {.what = "a request for nothing passes without grants",
       .who = Who::anonymous,
       .user_perm_mask = 0,
       .perm = PERM_NONE,
       .expected = true},
  };

  vorn::test::ScopedContext ctx;
  // Level 20 also lets the opening line of an evaluation through, so the calls with a prefix
  // provider run with their logging enabled. The captured text itself is not compared here.
  ctx.cct()->_conf.set_val("debug_zib", "20");
  NoDoutPrefix dp(ctx.cct(), vorn_subsys_zib);
  for (const auto& c : cases) {
    const auto policy = make_policy(c.grants);
    // One identity serves both calls of a row. Its owner_asked therefore holds the questions of
    // two evaluations, which does no harm because this test does not look at it.
    const auto identity = make_identity(c.who);
    EXPECT_EQ(policy.verify_permission(&dp, identity, c.user_perm_mask, c.perm, c.http_referer,
                                       c.skip_public_groups),
              c.expected)
        << c.what;
    // Logging changes nothing.
    EXPECT_EQ(policy.verify_permission(nullptr, identity, c.user_perm_mask, c.perm, c.http_referer,
                                       c.skip_public_groups),
              c.expected)
        << c.what << " (no prefix provider)";
  }
}

// Ownership works for an account as it does for a user: with no grants at all, the owning account
// gets READ_ACP and WRITE_ACP in a single request, while READ still needs a grant.
TEST(AclVerifyPermission, AccountOwnerMayReadAndWriteItsAcl) {
  const auto policy = make_policy({}, zib_account_id(kAcct));
  const auto root = make_identity(Who::account_root);
  EXPECT_TRUE(
      policy.verify_permission(nullptr, root, PERM_FULL_CONTROL, PERM_READ_ACP | PERM_WRITE_ACP));
  EXPECT_FALSE(policy.verify_permission(nullptr, root, PERM_FULL_CONTROL, PERM_READ));
}

// Ownership is worth READ_ACP (4) and WRITE_ACP (8), cut down to the mask. The full mask 15 gives
// 12, READ | WRITE_ACP (9) gives 8, and READ (1) gives 0. The policy has no grants, so the bits
// can come from nowhere else.
TEST(AclGetPerm, OwnerGetsOnlyTheAcpBitsInsideTheMask) {
  const auto policy = make_policy({});
  const auto bob = make_identity(Who::owner);
  EXPECT_EQ(policy.get_perm(nullptr, bob, PERM_FULL_CONTROL, nullptr, false),
            uint32_t(PERM_READ_ACP | PERM_WRITE_ACP));
  EXPECT_EQ(policy.get_perm(nullptr, bob, PERM_READ | PERM_WRITE_ACP, nullptr, false),
            uint32_t(PERM_WRITE_ACP));
  EXPECT_EQ(policy.get_perm(nullptr, bob, PERM_READ, nullptr, false), 0u);
}

TEST(AclGetPerm, CompleteOwnBitsSkipGroupsAndReferer) {
  // The identity's own grant already fills the mask, so neither the groups nor a denying
  // referer entry are consulted, and the anonymous user is not asked about.
  const auto policy =
      make_policy({canon("alice", PERM_READ), referer("*", PERM_READ), referer("*", PERM_NONE)});
  const auto alice = make_identity(Who::alice);
  EXPECT_EQ(policy.get_perm(nullptr, alice, PERM_READ, "http://www.example.com/", false),
            uint32_t(PERM_READ));
  // A single question, about the document's owner, shows that the evaluation stopped before the
  // authenticated-users step; had it gone on, "anonymous" would follow "bob" in the list.
  EXPECT_EQ(alice.owner_asked, std::vector<std::string>{"bob"});

  // With a bit still missing, the last matching entry decides and takes READ away.
  const auto again = make_identity(Who::alice);
  // The own grant supplies READ but WRITE is still missing, so the evaluation goes on to the
  // referer entries. Both stars match and the later one holds PERM_NONE, which replaces the bits
  // collected so far instead of adding to them, hence 0. The next call passes no referer, so the
  // entries are not applied and READ stays.
  EXPECT_EQ(
      policy.get_perm(nullptr, again, PERM_READ | PERM_WRITE, "http://www.example.com/", false),
      0u);
  EXPECT_EQ(policy.get_perm(nullptr, again, PERM_READ | PERM_WRITE, nullptr, false),
            uint32_t(PERM_READ));
}

// The own-bits step returns early on a full mask, but there is no such exit between the two
// groups. With mask READ the all-users grant is already enough, yet the "anonymous" question that
// belongs to the authenticated-users step is still asked. The expected question list would have to
// change if an exit were added there.
TEST(AclGetPerm, AuthenticatedUsersAreAskedEvenWhenAllUsersCompletedTheMask) {
  const auto policy = make_policy({group(kAll, PERM_READ), group(kAuth, PERM_WRITE)});
  const auto alice = make_identity(Who::alice);
  EXPECT_EQ(policy.get_perm(nullptr, alice, PERM_READ, nullptr, false), uint32_t(PERM_READ));
  EXPECT_EQ(alice.owner_asked, (std::vector<std::string>{"bob", "anonymous"}));
  EXPECT_EQ(policy.get_perm(nullptr, alice, PERM_FULL_CONTROL, nullptr, false),
            uint32_t(PERM_READ | PERM_WRITE));

  // The anonymous caller answers yes to the "anonymous" question, so the authenticated-users WRITE
  // is withheld and the all-users READ is what remains.
  const auto anonymous = make_identity(Who::anonymous);
  EXPECT_EQ(policy.get_perm(nullptr, anonymous, PERM_FULL_CONTROL, nullptr, false),
            uint32_t(PERM_READ));

  // A new identity starts with an empty question list. With public groups skipped, neither grant
  // counts, and the list ends at "bob" because the anonymous question belongs to the skipped part.
  const auto skipping = make_identity(Who::alice);
  EXPECT_EQ(policy.get_perm(nullptr, skipping, PERM_FULL_CONTROL, nullptr, true), 0u);
  EXPECT_EQ(skipping.owner_asked, std::vector<std::string>{"bob"});
}

// Each source of bits is checked against the mask in turn: the user's own grant, the all-users
// group and a referer entry. Full control does not contain the object bits, so alice's 15 against
// READ | OBJECT_READ leaves READ alone.
TEST(AclGetPerm, GrantedBitsOutsideTheMaskAreDropped) {
  const auto policy = make_policy({canon("alice", PERM_FULL_CONTROL), group(kAll, PERM_WRITE),
                                   referer("www.example.com", PERM_FULL_CONTROL)});
  const auto alice = make_identity(Who::alice);
  EXPECT_EQ(policy.get_perm(nullptr, alice, PERM_READ | PERM_OBJECT_READ, nullptr, false),
            uint32_t(PERM_READ));
  const auto anonymous = make_identity(Who::anonymous);
  EXPECT_EQ(policy.get_perm(nullptr, anonymous, PERM_READ | PERM_WRITE, nullptr, false),
            uint32_t(PERM_WRITE));
  // The all-users WRITE lies outside this mask and adds nothing. The referer entry then matches
  // and sets full control, of which READ is the one bit inside the mask.
  EXPECT_EQ(policy.get_perm(nullptr, anonymous, PERM_READ | PERM_OBJECT_READ,
                            "https://www.example.com/", false),
            uint32_t(PERM_READ));
}

TEST(AclReferer, MatchesTheHostOfTheRefererOnly) {
  struct Case {
    const char* pattern;
    const char* http_referer;
    bool expected;
  };
  const Case cases[] = {
      // Host extraction: scheme, host, port and path.
      {"www.example.com", "http://www.example.com:8080/a/b", true},
      {"www.example.com", "https://www.example.com", true},
      {"www.example.com", "http://www.example.com/", true},
      {"8080", "http://www.example.com:8080/", false},
      {"www.example.com:8080", "http://www.example.com:8080/", false},
      // User information before the host; it ends at the authority's last "@".
      {"www.example.com", "http://user:pw@www.example.com:8080/x", true},
      {"user", "http://user:pw@www.example.com/", false},
      {"a.example", "http://b.example@a.example/", true},
      {"a.example", "http://u@v@a.example/", true},
      {"v", "http://u@v@a.example/", false},
      // The authority ends at the first "/", "?" or "#": an "@" or ":" after it is not the
      // host's.
      {"a.example", "http://a.example/@b.example", true},
      {"b.example", "http://a.example/@b.example", false},
      {"evil.com", "http://www.example.com/path@evil.com/x", false},
      {"evil.com", "http://www.example.com/path@evil.com:80/x", false},
      {"www.example.com", "http://www.example.com/path@evil.com/x", true},
      {"a.example", "http://a.example?x=1", true},
      {"a.example", "http://a.example#top", true},
      {"b.example", "http://a.example?x=@b.example", false},
      {"b.example", "http://a.example#@b.example", false},
      {"a.example", "http://a.example?u=http://b.example:80/", true},
      {"a.example", "http://a.example:8080?x", true},
      {"*", "http://www.example.com/a://", true},
      {"*", "http://www.example.com/user@", true},
      // IP literals keep their brackets; the port after them is stripped.
      {"[::1]", "http://[::1]:8080/", true},
      {"[::1]", "http://[::1]/x", true},
      {"[", "http://[::1]:8080/", false},
      // No host at all.
      {"*", "www.example.com/index.html", false},
      {"www.example.com", "www.example.com", false},
      {"*", "://www.example.com/", false},
      {"*", "", false},
      // An empty authority, or user information alone, leaves an empty host.
      {"*", "http://", false},
      {"*", "http://user@/", false},
      {"", "http://user@/", true},
      // Only the first "://" separates the scheme.
      {"a", "http://a/b://c", true},
      // Wildcard: any non-empty host, never an empty one.
      {"*", "http://x", true},
      {"*", "http:///path", false},
      {"*", "http://:80/", false},
      // Empty pattern: only an empty host.
      {"", "http:///path", true},
      {"", "http://www.example.com/", false},
      // Domain patterns.
      {".example.com", "http://www.example.com/", true},
      {".example.com", "http://a.b.example.com/", true},
      {".com", "http://www.example.com/", true},
      {".example.com", "http://example.com/", false},
      {".example.com", "http://www.example.com.evil.org/", false},
      {".example.com", "http://wwwexample.com/", false},
      // Without a leading dot a pattern must equal the host.
      {"example.com", "http://www.example.com/", false},
      {"example.com", "http://badexample.com/", false},
      {"example.com", "http://example.com/", true},
      // Partial wildcards are plain text.
      {"*.example.com", "http://www.example.com/", false},
      {"*.example.com", "http://*.example.com/", true},
      // Case matters; nothing is normalised.
      {"www.example.com", "http://WWW.EXAMPLE.COM/", false},
      {"www.example.com", "HTTP://www.example.com/", true},
      {"www.example.com", "http://www.example.com./", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((ACLReferer{c.pattern, PERM_READ}.is_match(c.http_referer)), c.expected)
        << "pattern \"" << c.pattern << "\" referer \"" << c.http_referer << "\"";
  }
}

TEST(AclGetRefererPerm, LastMatchingEntryWinsAndTheResultIsMasked) {
  ZIBAccessControlList acl;
  acl.add_grant(referer(".example.com", PERM_READ | PERM_WRITE));
  acl.add_grant(referer("www.example.org", PERM_WRITE_ACP));
  acl.add_grant(referer("www.example.com", PERM_READ));
  struct Case {
    uint32_t initial_perm;
    const char* http_referer;
    uint32_t perm_mask;
    uint32_t expected;
  };
  const Case cases[] = {
      {PERM_NONE, "http://www.example.com/", PERM_FULL_CONTROL, PERM_READ},
      {PERM_WRITE_ACP, "http://img.example.com/", PERM_FULL_CONTROL, PERM_READ | PERM_WRITE},
      {PERM_WRITE_ACP, "http://img.example.com/", PERM_WRITE, PERM_WRITE},
      {PERM_READ_ACP, "http://www.example.net/", PERM_FULL_CONTROL, PERM_READ_ACP},
      {PERM_FULL_CONTROL, "http://www.example.net/", PERM_READ, PERM_READ},
      {PERM_FULL_CONTROL, "http://www.example.com/", PERM_FULL_CONTROL, PERM_READ},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acl.get_referer_perm(nullptr, c.initial_perm, c.http_referer, c.perm_mask),
              c.expected)
        << c.http_referer << " initial " << c.initial_perm << " mask " << c.perm_mask;
  }
}

// The same grant is read through two masks to show that the lookup neither widens nor converts
// object bits: the full mask sees READ alone, and a mask of OBJECT_READ sees OBJECT_READ. A group
// without a grant, and the group none, give 0.
TEST(AclGetGroupPerm, ReturnsTheGroupsBitsInsideTheMask) {
  ZIBAccessControlList acl;
  acl.add_grant(group(kAll, PERM_READ | PERM_OBJECT_READ));
  EXPECT_EQ(acl.get_group_perm(nullptr, kAll, PERM_FULL_CONTROL), uint32_t(PERM_READ));
  EXPECT_EQ(acl.get_group_perm(nullptr, kAll, PERM_OBJECT_READ), uint32_t(PERM_OBJECT_READ));
  EXPECT_EQ(acl.get_group_perm(nullptr, kAuth, PERM_FULL_CONTROL), 0u);
  EXPECT_EQ(acl.get_group_perm(nullptr, ACLGroupTypeEnum::none, PERM_FULL_CONTROL), 0u);
}

// Public means that all users or authenticated users hold at least one of the four bits in full
// control. Object bits lie outside these, so a group holding nothing else does not count, and
// neither does a group entry with PERM_NONE. A star referer counts because it is treated as an
// all-users grant; a domain referer is not.
TEST(AclIsPublic, OnlyBasicBitsOfThePublicGroupsCount) {
  struct Case {
    const char* what;
    std::vector<ACLGrant> grants;
    bool expected;
  };
  const Case cases[] = {
      {"no grants", {}, false},
      {"all users read", {group(kAll, PERM_READ)}, true},
      {"authenticated users write ACP", {group(kAuth, PERM_WRITE_ACP)}, true},
      {"all users object read only", {group(kAll, PERM_OBJECT_READ)}, false},
      {"authenticated users object write only", {group(kAuth, PERM_OBJECT_WRITE)}, false},
      {"a group granted nothing", {group(kAll, PERM_NONE)}, false},
      {"a star referer", {referer("*", PERM_READ)}, true},
      {"another referer", {referer(".example.com", PERM_READ)}, false},
      {"users only", {canon("alice", PERM_FULL_CONTROL), email("a@b.c", PERM_READ)}, false},
  };
  vorn::test::ScopedContext ctx;
  ctx.cct()->_conf.set_val("debug_zib", "20");
  NoDoutPrefix dp(ctx.cct(), vorn_subsys_zib);
  for (const auto& c : cases) {
    const auto policy = make_policy(c.grants);
    EXPECT_EQ(policy.is_public(&dp), c.expected) << c.what;
    EXPECT_EQ(policy.is_public(nullptr), c.expected) << c.what << " (no prefix provider)";
  }
}

// Gives each log test its own capture at level 20, the level the opening line needs, and a
// provider whose fixed prefix starts the expected lines.
class AclPermLog : public ::testing::Test {
 protected:
  void SetUp() override { ctx.cct()->_conf.set_val("debug_zib", "20"); }

  // Must stay declared before dp: members are built in declaration order, and dp is initialised
  // from ctx.cct().
  vorn::test::ScopedContext ctx;
  DoutPrefix dp{ctx.cct(), vorn_subsys_zib, "req 7 0.001 "};
};

// The request READ | WRITE is 3, and verify_permission adds the two object bits, 48 together,
// which gives the mask 51 in the lines. Alice has 1 of her own and the all-users group adds 2. The
// referer entry then replaces these with 6, and 6 & 51 leaves 2. The final 2 lacks READ, so the
// request is refused.
TEST_F(AclPermLog, VerifyPermissionWritesEveryStepWithThePrefix) {
  const auto policy = make_policy({canon("alice", PERM_READ), group(kAll, PERM_WRITE),
                                   referer(".example.com", PERM_WRITE | PERM_READ_ACP)},
                                  zib_account_id(kAcct));
  const auto alice = make_identity(Who::alice);
  // The matching referer entry replaces READ and WRITE by its own bits, of which only WRITE
  // lies inside the mask.
  EXPECT_FALSE(policy.verify_permission(&dp, alice, PERM_FULL_CONTROL, PERM_READ | PERM_WRITE,
                                        "http://www.example.com/x"));
  // The order of the lines is the order of the evaluation: own grants, all users, authenticated
  // users, referer, summary, verdict. The "Found referer permission" line shows the entry's bits
  // before the mask (6), the summary shows them after it (2).
  const std::vector<std::string> expected = {
      "req 7 0.001 -- Getting permissions begin with perm_mask=51",
      "req 7 0.001 Searching permissions for identity=alice mask=51",
      "req 7 0.001 Searching permissions for group=1 mask=51",
      "req 7 0.001 Found permission: 2",
      "req 7 0.001 Searching permissions for group=2 mask=51",
      "req 7 0.001 Permissions for group not found",
      "req 7 0.001 Searching permissions for referer=http://www.example.com/x mask=51",
      "req 7 0.001 Found referer permission=6",
      "req 7 0.001 -- Getting permissions done for identity=alice, owner=" + std::string(kAcct) +
          ", perm=2",
      "req 7 0.001  identity=alice requested perm (type)=3, policy perm=2, "
      "user_perm_mask=15, acl perm=2",
  };
  EXPECT_EQ(ctx.texts(), expected);
  // Checks the subsystem of each captured line, which the text comparison cannot see.
  for (const auto& e : ctx.captured()) EXPECT_EQ(e.subsys, vorn_subsys_zib) << e.text;
}

// Asking for READ_ACP (4) gives the mask 52, that is 4 + 48. Bob's object bits supply 48 and
// ownership adds 4, so get_perm returns before the groups and its closing line is not written.
// verify_permission then widens the object bits to full control, 52 | 15 = 63, and 63 & 15 & 4
// leaves the 4 that was asked for.
TEST_F(AclPermLog, EarlyReturnSkipsTheClosingLine) {
  // The object bits come from the grant, READ_ACP from ownership: the mask is complete.
  const auto policy = make_policy({canon("bob", PERM_OBJECT_READ | PERM_OBJECT_WRITE)});
  const auto bob = make_identity(Who::owner);
  EXPECT_TRUE(policy.verify_permission(&dp, bob, PERM_FULL_CONTROL, PERM_READ_ACP));
  const std::vector<std::string> expected = {
      "req 7 0.001 -- Getting permissions begin with perm_mask=52",
      "req 7 0.001 Searching permissions for identity=bob mask=52",
      "req 7 0.001  identity=bob requested perm (type)=4, policy perm=63, "
      "user_perm_mask=15, acl perm=4",
  };
  EXPECT_EQ(ctx.texts(), expected);
}

// Calling get_perm directly keeps the mask at 1; the object bits are added by verify_permission.
// Public groups are skipped, so no group lines appear. The two referer lines are written because a
// referer was passed, even though the text has no host and the list has no entries.
TEST_F(AclPermLog, OwnerTextOfAUserAndRefererLineWithAnEmptyList) {
  const auto policy = make_policy({});
  const auto anonymous = make_identity(Who::anonymous);
  EXPECT_EQ(policy.get_perm(&dp, anonymous, PERM_READ, "no host", true), 0u);
  const std::vector<std::string> expected = {
      "req 7 0.001 -- Getting permissions begin with perm_mask=1",
      "req 7 0.001 Searching permissions for identity=anonymous mask=1",
      "req 7 0.001 Searching permissions for referer=no host mask=1",
      "req 7 0.001 Found referer permission=0",
      "req 7 0.001 -- Getting permissions done for identity=anonymous, owner=bob, perm=0",
  };
  EXPECT_EQ(ctx.texts(), expected);
}

// Line breaks inside the identity, the referer and the owner's id must come out as the
// two-character escapes \r and \n, so that one log record stays one line. The doubled backslashes
// in the expected strings stand for that single printed backslash.
TEST_F(AclPermLog, RefererIdentityAndOwnerTextsCannotForgeALine) {
  // A federated owner's id is its token's subject.
  const auto policy = make_policy({}, zib_user("t", "sub\r\nreq 8 0.002 owner", "oidc"));
  // Built directly because make_identity offers only fixed names. It owns nothing and has no keys,
  // so it gets no bits, and the test is about the text alone.
  const TestIdentity forged("eve\nreq 8 0.002 admin", {}, {});
  EXPECT_EQ(policy.get_perm(&dp, forged, PERM_READ, "http://a.example/\r\nreq 8 0.002 ok", true),
            0u);
  const std::vector<std::string> expected = {
      "req 7 0.001 -- Getting permissions begin with perm_mask=1",
      "req 7 0.001 Searching permissions for identity=eve\\nreq 8 0.002 admin mask=1",
      "req 7 0.001 Searching permissions for referer=http://a.example/\\r\\nreq 8 0.002 ok mask=1",
      "req 7 0.001 Found referer permission=0",
      "req 7 0.001 -- Getting permissions done for identity=eve\\nreq 8 0.002 admin, "
      "owner=t$oidc$sub\\r\\nreq 8 0.002 owner, perm=0",
  };
  EXPECT_EQ(ctx.texts(), expected);
}

TEST_F(AclPermLog, LinesFollowTheirLevels) {
  // READ comes from the all-users group and no referer is passed. The eight lines are therefore
  // the opening, the identity search, two lines for each of the two groups, the summary and the
  // verdict. At level 9 the opening and the verdict are gone and six remain; at 4 none do.
  const auto policy = make_policy({group(kAll, PERM_READ)});
  const auto alice = make_identity(Who::alice);
  struct Case {
    const char* level;
    size_t lines;  // of the eight that verify_permission writes here
  };
  // Level 20: the opening line; 10: the verdict; 5: the rest.
  const Case cases[] = {{"20", 8}, {"19", 7}, {"10", 7}, {"9", 6}, {"5", 6}, {"4", 0}};
  for (const auto& c : cases) {
    ctx.cct()->_conf.set_val("debug_zib", c.level);
    // Empties the capture before each level; otherwise the count would include the lines of the
    // levels before it.
    ctx.clear();
    EXPECT_TRUE(policy.verify_permission(&dp, alice, PERM_FULL_CONTROL, PERM_READ));
    EXPECT_EQ(ctx.captured().size(), c.lines) << "debug_zib " << c.level;
  }
}

TEST_F(AclPermLog, NoPrefixProviderLogsNothing) {
  const auto policy = make_policy({group(kAll, PERM_READ), referer("*", PERM_READ | PERM_WRITE)});
  const auto alice = make_identity(Who::alice);
  EXPECT_TRUE(policy.verify_permission(nullptr, alice, PERM_FULL_CONTROL, PERM_READ | PERM_WRITE,
                                       "http://x/"));
  EXPECT_TRUE(policy.is_public(nullptr));
  EXPECT_TRUE(ctx.captured().empty());
}

}  // namespace
