/*
 * Checks how access control grants are built, filed, compared and dumped as JSON. A grant added to
 * a list goes into a multimap keyed by the grantee's text, and depending on its kind its bits are
 * also folded into a per-user map, a per-group map or a list of referers, so the list tests
 * compare those views after the same calls. The JSON tests compare whole strings, which fixes the
 * field order as well as the values. Bare permission numbers are sums of read 1, write 2, read ACP
 * 4 and write ACP 8, with full control at 15.
 */
#include "zib/acl/acl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/json_codec.h"
#include "support/acl_builders.h"
#include "support/json_forms.h"

namespace {

using acl_builders::canon;
using acl_builders::email;
using acl_builders::group;
using acl_builders::kAcct;
using acl_builders::referer;
using acl_builders::unknown;
using json_forms::FilteringFormatter;

// The group map uses plain unsigned numbers as keys, so the enum has to be cast before it can
// stand in an expected map.
uint32_t group_key(ACLGroupTypeEnum g) { return static_cast<uint32_t>(g); }

// The keys of grant_map in iteration order, with the kind of each grant.
using Keys = std::vector<std::pair<std::string, uint32_t>>;
// Comparing the result checks the sorting by key and the insertion order among equal keys at once.
// The numbers are grantee kinds: 0 canonical user, 1 email, 2 group, 3 unknown, 4 referer.
Keys grant_keys(const ZIBAccessControlList& acl) {
  Keys out;
  for (const auto& [k, g] : acl.get_grant_map()) out.emplace_back(k, g.get_type().type);
  return out;
}

// The dump methods write their fields without an enclosing object, so one is opened and closed
// around them here. The text is taken only after the section is closed, so that the closing brace
// is part of it.
std::string dump_compact(const auto& value) {
  vorn::JSONFormatter f;
  f.open_object_section("");
  value.dump(&f);
  f.close_section();
  return f.flush_to_string();
}

TEST(AclGroupUri, OnlyTheExactUrisNameAGroup) {
  using zib::s3::acl_uri_to_group;
  EXPECT_EQ(zib::s3::all_users_group_uri, "http://acs.amazonaws.com/groups/global/AllUsers");
  EXPECT_EQ(zib::s3::authenticated_users_group_uri,
            "http://acs.amazonaws.com/groups/global/AuthenticatedUsers");
  // The near misses each differ in one way: letter case in the path, letter case in the scheme and
  // host, a trailing space, a missing group name, a missing host. A lookup that trimmed, folded
  // case or matched a prefix or suffix would fail one of them.
  struct Case {
    std::string uri;
    ACLGroupTypeEnum expected;
  } cases[] = {
      {zib::s3::all_users_group_uri, ACLGroupTypeEnum::all_users},
      {zib::s3::authenticated_users_group_uri, ACLGroupTypeEnum::authenticated_users},
      {"", ACLGroupTypeEnum::none},
      {"http://acs.amazonaws.com/groups/global/allusers", ACLGroupTypeEnum::none},
      {"HTTP://ACS.AMAZONAWS.COM/groups/global/AllUsers", ACLGroupTypeEnum::none},
      {zib::s3::all_users_group_uri + " ", ACLGroupTypeEnum::none},
      {"http://acs.amazonaws.com/groups/global/", ACLGroupTypeEnum::none},
      {"/groups/global/AllUsers", ACLGroupTypeEnum::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acl_uri_to_group(c.uri), c.expected) << "uri '" << c.uri << "'";
    // The static member has to give the same answer as the free function for each row.
    EXPECT_EQ(ACLGrant::uri_to_group(c.uri), c.expected) << "uri '" << c.uri << "'";
  }
}

TEST(AclGroupUri, GroupToUriSetsOnlyKnownGroups) {
  std::string uri = "unchanged";
  EXPECT_TRUE(zib::s3::acl_group_to_uri(ACLGroupTypeEnum::all_users, uri));
  EXPECT_EQ(uri, zib::s3::all_users_group_uri);
  EXPECT_TRUE(zib::s3::acl_group_to_uri(ACLGroupTypeEnum::authenticated_users, uri));
  EXPECT_EQ(uri, zib::s3::authenticated_users_group_uri);

  // The string is reset first, so that finding it unchanged after both failing calls proves that a
  // failure leaves the output argument alone. The value 7 is cast in to show that a number outside
  // the known groups is refused like none is.
  uri = "unchanged";
  EXPECT_FALSE(zib::s3::acl_group_to_uri(ACLGroupTypeEnum::none, uri));
  EXPECT_FALSE(zib::s3::acl_group_to_uri(static_cast<ACLGroupTypeEnum>(7), uri));
  EXPECT_EQ(uri, "unchanged");
}

TEST(AclGrant, FreshGrantIsAnEmptyCanonicalUserWithNoPermission) {
  ACLGrant g;
  EXPECT_EQ(g.get_type().get_type(), ACLGranteeTypeEnum::canonical_user);
  const auto* user = std::get_if<ACLGranteeCanonicalUser>(&g.grantee);
  // get_if yields null when the variant holds another alternative, so the test has to stop here
  // before the pointer is used.
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->id, zib_owner(zib_user()));
  EXPECT_EQ(user->name, "");
  EXPECT_EQ(g.permission.flags, PERM_NONE);
  // A type record on its own starts as unknown, unlike the type of a fresh grant, which is
  // canonical user.
  EXPECT_EQ(ACLGranteeType().get_type(), ACLGranteeTypeEnum::unknown);
}

TEST(AclGrant, SetCanonReplacesAnyGrantee) {
  // Starting from a referer grant shows that the variant switches alternative: the result equals a
  // grant built as canonical from the start, with nothing of the old kind or permission left.
  ACLGrant g = referer("*", PERM_READ);
  g.set_canon(zib_account_id(kAcct), "Acct", PERM_FULL_CONTROL);
  EXPECT_EQ(g, canon(zib_account_id(kAcct), PERM_FULL_CONTROL, "Acct"));
  EXPECT_EQ(g.get_type().type, 0u);
}

TEST(AclGrant, EqualityComparesAlternativeFieldsAndPermission) {
  // Most unequal rows change a single part, so a comparison that skipped that part would fail
  // there. The email and canonical row has the same text "u" and the same permission on both
  // sides, and differs only in the kind of grantee.
  struct Case {
    ACLGrant a, b;
    bool equal;
  } cases[] = {
      {canon(zib_user("t", "u"), PERM_READ, "n"), canon(zib_user("t", "u"), PERM_READ, "n"), true},
      {canon(zib_user("t", "u"), PERM_READ, "n"), canon(zib_user("t", "u"), PERM_READ, "m"), false},
      {canon(zib_user("t", "u"), PERM_READ), canon(zib_user("u"), PERM_READ), false},
      {canon(zib_user("", "ns", "u"), PERM_READ), canon(zib_user("u"), PERM_READ), false},
      // A user whose id is an account id is still not that account.
      {canon(zib_user("", kAcct), PERM_READ), canon(zib_account_id(kAcct), PERM_READ), false},
      {canon(zib_user("u"), PERM_READ), canon(zib_user("u"), PERM_WRITE), false},
      {email("a@b", PERM_READ), email("a@b", PERM_READ), true},
      {email("u", PERM_READ), canon(zib_user("u"), PERM_READ), false},
      {group(ACLGroupTypeEnum::all_users, 1), group(ACLGroupTypeEnum::authenticated_users, 1),
       false},
      {unknown(PERM_READ), unknown(PERM_READ), true},
      {unknown(PERM_READ), unknown(PERM_WRITE), false},
      {referer("a", 1), referer("b", 1), false},
  };
  // Both operators are checked against the same expectation, so that one can't be changed without
  // the other. The index in the message tells which row failed.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i;
    EXPECT_EQ(cases[i].a != cases[i].b, !cases[i].equal) << "case " << i;
  }
}

class AclListTest : public ::testing::Test {
 protected:
  const zib_owner bob = zib_user("acme", "bob");  // owner text "acme$bob"
  // Its owner text is the bare account id. It sorts before "acme$bob", because an uppercase Z
  // comes before a lowercase a in byte order, and the expected key lists below depend on that.
  const zib_owner acct = zib_account_id(kAcct);
  ZIBAccessControlList acl;
};

TEST_F(AclListTest, RepeatedCanonicalGrantsKeepEachGrantAndOrTheirBits) {
  acl.add_grant(canon(bob, PERM_READ));
  acl.add_grant(canon(bob, PERM_WRITE));
  EXPECT_EQ(grant_keys(acl), (Keys{{"acme$bob", 0}, {"acme$bob", 0}}));
  // Equal keys keep insertion order.
  auto it = acl.get_grant_map().begin();
  EXPECT_EQ(it->second.permission.flags, PERM_READ);
  EXPECT_EQ(std::next(it)->second.permission.flags, PERM_WRITE);
  // The two grants stay apart in the grant map, but the user map holds one entry with their bits
  // joined: 1 | 2 = 3.
  EXPECT_EQ(acl.get_acl_user_map(), (ZIBAccessControlList::acl_user_map_t{{"acme$bob", 3}}));
  EXPECT_TRUE(acl.get_acl_group_map().empty());
  EXPECT_TRUE(acl.get_referer_list().empty());
}

TEST_F(AclListTest, EmailGrantSharesTheUserMapEntryOfAnEqualOwnerText) {
  acl.add_grant(canon(bob, PERM_READ));
  // The address is the same text as bob's owner text. The user map is keyed by text and not by
  // kind, so this grant lands in bob's entry and makes it 1 | 8 = 9.
  acl.add_grant(email("acme$bob", PERM_WRITE_ACP));
  acl.add_grant(email("carol@example.com", PERM_READ_ACP));
  acl.add_grant(canon(acct, PERM_FULL_CONTROL));
  EXPECT_EQ(acl.get_acl_user_map(), (ZIBAccessControlList::acl_user_map_t{
                                        {kAcct, PERM_FULL_CONTROL},
                                        {"acme$bob", PERM_READ | PERM_WRITE_ACP},
                                        {"carol@example.com", PERM_READ_ACP},
                                    }));
  // The email grant stays a separate element after the canonical one under the shared key, so its
  // kind isn't lost when the bits are joined.
  EXPECT_EQ(grant_keys(acl),
            (Keys{{kAcct, 0}, {"acme$bob", 0}, {"acme$bob", 1}, {"carol@example.com", 1}}));
}

TEST_F(AclListTest, OnlyTheStarRefererAddsToTheAllUsersGroup) {
  acl.add_grant(group(ACLGroupTypeEnum::authenticated_users, PERM_READ));
  acl.add_grant(referer("*", PERM_READ));
  acl.add_grant(referer("*.example.com", PERM_WRITE));
  acl.add_grant(referer("example.*", PERM_WRITE_ACP));
  acl.add_grant(referer("*", PERM_READ_ACP));
  acl.add_grant(group(ACLGroupTypeEnum::all_users, PERM_WRITE));

  // The all users entry collects read and read ACP from the two star referers and write from the
  // group grant: 1 | 4 | 2 = 7. The two patterns that merely contain a star add nothing, or the
  // write ACP bit would show up here.
  EXPECT_EQ(acl.get_acl_group_map(),
            (ZIBAccessControlList::acl_group_map_t{
                {group_key(ACLGroupTypeEnum::all_users), PERM_READ | PERM_READ_ACP | PERM_WRITE},
                {group_key(ACLGroupTypeEnum::authenticated_users), PERM_READ},
            }));
  // The referer list neither merges nor sorts. The two star entries stay separate with their own
  // bits, in the order in which they were added.
  EXPECT_EQ(acl.get_referer_list(), (ZIBAccessControlList::referer_list_t{
                                        {"*", PERM_READ},
                                        {"*.example.com", PERM_WRITE},
                                        {"example.*", PERM_WRITE_ACP},
                                        {"*", PERM_READ_ACP},
                                    }));
  EXPECT_TRUE(acl.get_acl_user_map().empty());
  // Groups and referers all share the empty key, in insertion order.
  EXPECT_EQ(grant_keys(acl), (Keys{{"", 2}, {"", 4}, {"", 4}, {"", 4}, {"", 4}, {"", 2}}));
}

TEST_F(AclListTest, UnknownGrantIsFiledButAddsNoBits) {
  // Full control is used on purpose here: if an unknown grantee's bits reached one of the views,
  // they couldn't go unnoticed.
  acl.add_grant(unknown(PERM_FULL_CONTROL));
  EXPECT_EQ(grant_keys(acl), (Keys{{"", 3}}));
  EXPECT_TRUE(acl.get_acl_user_map().empty());
  EXPECT_TRUE(acl.get_acl_group_map().empty());
  EXPECT_TRUE(acl.get_referer_list().empty());
}

// Registering updates the derived views only, whereas add_grant also files the grant. Grants that
// are registered but not added therefore take effect in the maps without being listed.
TEST_F(AclListTest, RegisterGrantLeavesTheGrantMapAlone) {
  acl.register_grant(canon(bob, PERM_READ));
  acl.register_grant(referer("*", PERM_WRITE));
  EXPECT_TRUE(acl.get_grant_map().empty());
  EXPECT_EQ(acl.get_acl_user_map(), (ZIBAccessControlList::acl_user_map_t{{"acme$bob", 1}}));
  EXPECT_EQ(acl.get_acl_group_map(), (ZIBAccessControlList::acl_group_map_t{{1, PERM_WRITE}}));
  EXPECT_EQ(acl.get_referer_list().size(), 1u);
}

TEST_F(AclListTest, RemoveCanonUserGrantDropsOnlyThatKey) {
  acl.add_grant(canon(bob, PERM_READ));
  acl.add_grant(email("acme$bob", PERM_WRITE));
  acl.add_grant(canon(acct, PERM_READ_ACP));
  acl.add_grant(group(ACLGroupTypeEnum::all_users, PERM_READ));
  acl.add_grant(referer("*", PERM_WRITE));
  // These copies are taken before the removal, so that the group and referer views can be compared
  // with what they held then.
  const auto groups = acl.get_acl_group_map();
  const auto referers = acl.get_referer_list();

  acl.remove_canon_user_grant(bob);

  // The email grant goes together with the canonical one, since removal works by key and both are
  // filed under "acme$bob". The empty key entries and the other account remain.
  EXPECT_EQ(grant_keys(acl), (Keys{{"", 2}, {"", 4}, {kAcct, 0}}));
  EXPECT_EQ(acl.get_acl_user_map(), (ZIBAccessControlList::acl_user_map_t{{kAcct, 4}}));
  EXPECT_EQ(acl.get_acl_group_map(), groups);
  EXPECT_EQ(acl.get_referer_list(), referers);

  // Removing an owner that has no grants changes nothing.
  const auto before = acl;
  acl.remove_canon_user_grant(zib_user("nobody"));
  EXPECT_EQ(acl, before);
}

TEST_F(AclListTest, OrderOfGrantsWithEqualKeysCountsForEquality) {
  ZIBAccessControlList a, b, c;
  a.add_grant(group(ACLGroupTypeEnum::all_users, PERM_READ));
  a.add_grant(group(ACLGroupTypeEnum::authenticated_users, PERM_READ));
  b.add_grant(group(ACLGroupTypeEnum::authenticated_users, PERM_READ));
  b.add_grant(group(ACLGroupTypeEnum::all_users, PERM_READ));
  c.add_grant(group(ACLGroupTypeEnum::all_users, PERM_READ));
  c.add_grant(group(ACLGroupTypeEnum::authenticated_users, PERM_READ));
  // The group views agree because each group has its own entry whatever the order. The lists still
  // differ, since their grant maps are compared element by element and the two empty key entries
  // stand in opposite order.
  EXPECT_EQ(a.get_acl_group_map(), b.get_acl_group_map());
  EXPECT_NE(a, b);
  EXPECT_EQ(a, c);

  // Different keys sort, so their insertion order does not matter.
  ZIBAccessControlList d, e;
  d.add_grant(canon(bob, PERM_READ));
  d.add_grant(canon(acct, PERM_READ));
  e.add_grant(canon(acct, PERM_READ));
  e.add_grant(canon(bob, PERM_READ));
  EXPECT_EQ(d, e);
}

TEST(AclPolicy, EqualityComparesListOwnerIdAndDisplayName) {
  ZIBAccessControlPolicy a;
  a.acl.add_grant(canon(zib_user("u"), PERM_READ));
  a.owner = ACLOwner{zib_user("u"), "U"};
  // Each step starts again from a copy of a, so that exactly one part differs when the policies
  // are compared.
  ZIBAccessControlPolicy b = a;
  EXPECT_EQ(a, b);
  b.owner.display_name = "V";
  EXPECT_NE(a, b);
  b = a;
  b.owner.id = zib_user("t", "u");
  EXPECT_NE(a, b);
  b = a;
  // This grant adds no bits to any view, yet the policies differ, because the grant map has one
  // more element.
  b.acl.add_grant(unknown(PERM_NONE));
  EXPECT_NE(a, b);
}

TEST(AclJson, DumpWritesEveryGrantKindExactly) {
  ZIBAccessControlPolicy policy;
  policy.acl.add_grant(canon(zib_user("acme", "bob"), PERM_READ, "Bob"));
  policy.acl.add_grant(email("carol@example.com", PERM_WRITE));
  policy.acl.add_grant(canon(zib_account_id(kAcct), PERM_FULL_CONTROL, "Acct"));
  policy.acl.add_grant(group(ACLGroupTypeEnum::authenticated_users, PERM_READ_ACP));
  policy.acl.add_grant(unknown(PERM_WRITE_ACP));
  policy.acl.add_grant(referer("*", PERM_READ));
  policy.acl.add_grant(referer("*.example.com", PERM_WRITE));
  policy.owner = ACLOwner{zib_account_id(kAcct), "Acct"};

  // The user, group and grant maps are written, but the referer list has no section of its own.
  // The group 1 entry comes from the star referer, as no all users group was added. Grants under
  // the empty key come first in insertion order, then the rest by key. The unknown grantee writes
  // only its type and permission.
  const std::string expected =
      R"({"acl":{)"
      R"("acl_user_map":[{"user":"ZIB01234567890123456","acl":15},)"
      R"({"user":"acme$bob","acl":1},{"user":"carol@example.com","acl":2}],)"
      R"("acl_group_map":[{"group":1,"acl":1},{"group":2,"acl":4}],)"
      R"("grant_map":[)"
      R"({"id":"","grant":{"type":{"type":2},"group":2,"permission":{"flags":4}}},)"
      R"({"id":"","grant":{"type":{"type":3},"permission":{"flags":8}}},)"
      R"({"id":"","grant":{"type":{"type":4},"url_spec":"*","permission":{"flags":1}}},)"
      R"({"id":"","grant":{"type":{"type":4},"url_spec":"*.example.com",)"
      R"("permission":{"flags":2}}},)"
      R"({"id":"ZIB01234567890123456","grant":{"type":{"type":0},)"
      R"("id":"ZIB01234567890123456","name":"Acct","permission":{"flags":15}}},)"
      R"({"id":"acme$bob","grant":{"type":{"type":0},"id":"acme$bob","name":"Bob",)"
      R"("permission":{"flags":1}}},)"
      R"({"id":"carol@example.com","grant":{"type":{"type":1},"email":"carol@example.com",)"
      R"("permission":{"flags":2}}}]},)"
      R"("owner":{"id":"ZIB01234567890123456","display_name":"Acct"}})";
  EXPECT_EQ(dump_compact(policy), expected);
}

TEST(AclJson, PermissionAndTypeDumpsAreSignedAndUnsigned) {
  // 65280 is 0xff00 and is written as a positive number, while -1 keeps its sign in the next
  // check.
  EXPECT_EQ(dump_compact(ACLPermission(PERM_INVALID)), R"({"flags":65280})");
  EXPECT_EQ(dump_compact(ACLPermission(-1)), R"({"flags":-1})");
  EXPECT_EQ(dump_compact(ACLGranteeType()), R"({"type":3})");
}

TEST(AclJson, NestedRecordsGoThroughTheEncodeFilter) {
  FilteringFormatter f;
  // A registered handler writes the value itself under the name it is given, in place of the
  // normal nested output. If the grant's dump called the nested dump directly instead of going
  // through the encoder, these handlers wouldn't run.
  f.filter.register_type<zib_owner>(
      [](std::string_view name, const zib_owner& o, vorn::Formatter* out) {
        out->dump_string(name, "owner:" + to_string(o));
      });
  f.filter.register_type<ACLPermission>(
      [](std::string_view name, const ACLPermission& p, vorn::Formatter* out) {
        out->dump_int(name, p.flags * 100);
      });

  ACLGrant grant = canon(zib_user("u"), PERM_READ, "U");
  f.open_object_section("");
  grant.dump(&f);
  f.close_section();
  // The permission appears as 1 * 100 = 100 instead of an object with flags, while the type, which
  // has no handler, keeps its usual form.
  EXPECT_EQ(f.flush_to_string(),
            R"({"type":{"type":0},"id":"owner:u","name":"U","permission":100})");

  // The owner's own "id" is a plain string, not the filtered owner type.
  f.open_object_section("");
  ACLOwner{zib_user("u"), "U"}.dump(&f);
  f.close_section();
  EXPECT_EQ(f.flush_to_string(), R"({"id":"u","display_name":"U"})");

  f.filter.register_type<ZIBAccessControlList>(
      [](std::string_view name, const ZIBAccessControlList&, vorn::Formatter* out) {
        out->dump_string(name, "list");
      });
  f.filter.register_type<ACLOwner>(
      [](std::string_view name, const ACLOwner& o, vorn::Formatter* out) {
        out->dump_string(name, o.display_name);
      });
  f.open_object_section("");
  // The handlers registered earlier are still in force, but the owner's handler writes the display
  // name alone, so the owner's id does not appear.
  ZIBAccessControlPolicy{ZIBAccessControlList(), ACLOwner{zib_user("u"), "U"}}.dump(&f);
  f.close_section();
  EXPECT_EQ(f.flush_to_string(), R"({"acl":"list","owner":"U"})");
}

TEST(AclTestInstances, AreTheDocumentedValues) {
  EXPECT_EQ(ACLPermission::generate_test_instances(),
            (std::list<ACLPermission>{PERM_WRITE_ACP, PERM_NONE}));
  EXPECT_EQ(ACLGranteeType::generate_test_instances(),
            (std::list<ACLGranteeType>{ACLGranteeType(ACLGranteeTypeEnum::canonical_user),
                                       ACLGranteeType()}));
  EXPECT_EQ(
      ACLGrant::generate_test_instances(),
      (std::list<ACLGrant>{canon(zib_user("zib"), PERM_READ, "Mr. ZIB"),
                           group(ACLGroupTypeEnum::authenticated_users, PERM_WRITE), ACLGrant()}));
  EXPECT_EQ(ACLOwner::generate_test_instances(),
            (std::list<ACLOwner>{ACLOwner{zib_account_id("zib"), "Mr. ZIB"}, ACLOwner()}));

  const auto lists = ZIBAccessControlList::generate_test_instances();
  ASSERT_EQ(lists.size(), 2u);
  // The default grant has an empty owner text and no permission, and still makes a user entry of
  // "" with 0. Unlike an unknown grant, a canonical one is entered even without bits. In the grant
  // map it shares the empty key with the group, which was added before it.
  EXPECT_EQ(dump_compact(lists.front()),
            R"({"acl_user_map":[{"user":"","acl":0},{"user":"zib","acl":1}],)"
            R"("acl_group_map":[{"group":2,"acl":2}],)"
            R"("grant_map":[)"
            R"({"id":"","grant":{"type":{"type":2},"group":2,"permission":{"flags":2}}},)"
            R"({"id":"","grant":{"type":{"type":0},"id":"","name":"","permission":{"flags":0}}},)"
            R"({"id":"zib","grant":{"type":{"type":0},"id":"zib","name":"Mr. ZIB",)"
            R"("permission":{"flags":1}}}]})");
  EXPECT_EQ(lists.back(), ZIBAccessControlList());

  const auto policies = ZIBAccessControlPolicy::generate_test_instances();
  // The size check comes first because the loop and the last comparison dereference the iterator:
  // one policy for each of the two lists, then a default policy.
  ASSERT_EQ(policies.size(), 3u);
  auto it = policies.begin();
  for (const auto& list : lists) {
    EXPECT_EQ(it->acl, list);
    EXPECT_EQ(it->owner, (ACLOwner{zib_user("zib"), "zuvokgw"}));
    ++it;
  }
  EXPECT_EQ(*it, ZIBAccessControlPolicy());
}

}  // namespace
