/*
 * Exercises the S3 ACL XML reader and writers against an in-memory store, checking result codes,
 * messages, log lines and the resulting policy or text. Builder functions assemble documents from
 * fragments, so a case can drop or damage one element. The fixture holds two users and an account,
 * and scripted driver results make chosen lookups fail. A wrong document element stops reading
 * before any user lookup, a failed owner lookup stops it before the grants, and a failed grant
 * keeps those already added. Writer tests compare exact text, and the closing tests feed written
 * documents back to the reader.
 */
#include "zib/request/acl_s3.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_context.h"
#include "log/dout_prefix.h"
#include "sal/memory_store.h"

namespace {

// An ID text of this form is read as an account ID, not a user name: the same string inside an ID
// element gives zib_account_id in the expected policies.
constexpr char kAcct[] = "ZIB01234567890123456";
constexpr char kNs[] = "http://s3.amazonaws.com/doc/2006-03-01/";
constexpr char kXsi[] = "http://www.w3.org/2001/XMLSchema-instance";
constexpr char kEmailNotFound[] =
    "The e-mail address you provided does not match any account on record.";

constexpr char kAllUsers[] = "http://acs.amazonaws.com/groups/global/AllUsers";

// The id can be a user or an account, because zib_owner is built from either kind; both end up as
// canonical grants.
ACLGrant canon(const zib_owner& id, const std::string& name, int32_t perm) {
  ACLGrant g;
  g.set_canon(id, name, perm);
  return g;
}
ACLGrant group(ACLGroupTypeEnum which, int32_t perm) {
  return ACLGrant{ACLGranteeGroup{which}, perm};
}

// Document builders; `grants` is the content of AccessControlList.
std::string owner_xml(const std::string& id, const std::string& name = "") {
  // An empty name leaves the DisplayName element out altogether. A case that needs an empty
  // element instead has to spell out its XML by hand. Neither argument is escaped, so callers pass
  // text that is already valid XML.
  return "<Owner><ID>" + id + "</ID>" +
         (name.empty() ? "" : "<DisplayName>" + name + "</DisplayName>") + "</Owner>";
}
// The default owner is bob, whom the fixture stores, so a test about grants gets past the owner
// lookup without naming an owner. That lookup also uses up the first scripted load_user result.
std::string policy_doc(const std::string& grants, const std::string& owner = owner_xml("bob")) {
  return std::string("<AccessControlPolicy xmlns=\"") + kNs + "\">" + owner +
         "<AccessControlList>" + grants + "</AccessControlList></AccessControlPolicy>";
}
// The xsi prefix is declared on the Grantee itself, the same shape the writer tests expect, so
// fragments work in a document whose root does not declare it.
std::string grantee(const std::string& type, const std::string& content) {
  return std::string("<Grantee xmlns:xsi=\"") + kXsi + "\" xsi:type=\"" + type + "\">" + content +
         "</Grantee>";
}
// Both parts are pasted in as given, so a case can pass an empty string to leave out the grantee
// or the permission, or pass several Permission elements.
std::string grant(const std::string& grantee_xml, const std::string& perms) {
  return "<Grant>" + grantee_xml + perms + "</Grant>";
}
std::string perm(const std::string& word) { return "<Permission>" + word + "</Permission>"; }
std::string canon_xml(const std::string& id, const std::string& p, const std::string& name = "") {
  return grant(
      grantee("CanonicalUser", "<ID>" + id + "</ID>" +
                                   (name.empty() ? "" : "<DisplayName>" + name + "</DisplayName>")),
      perm(p));
}
std::string email_xml(const std::string& address, const std::string& p) {
  return grant(grantee("AmazonCustomerByEmail", "<EmailAddress>" + address + "</EmailAddress>"),
               perm(p));
}
std::string group_xml(const std::string& uri, const std::string& p) {
  return grant(grantee("Group", "<URI>" + uri + "</URI>"), perm(p));
}

// Overload resolution on the value's type picks the to_xml to run, so this one helper serves
// permissions, owners, grants, lists and whole policies.
std::string write(const auto& value) {
  std::ostringstream out;
  zib::s3::to_xml(value, out);
  return out.str();
}

class AclS3Test : public ::testing::Test {
 protected:
  // The tests need this mix: alice has a tenant and an address, bob has neither, and the account
  // can be reached by ID or by address. Level 20 lets through the level 10 lines that the log
  // expectations look for.
  void SetUp() override {
    ctx.cct()->_conf.set_val("debug_zib", "20");
    add_user("t1$alice", "Alice", "alice@example.com");
    add_user("bob", "Bob", "");
    ZIBAccountInfo acct;
    acct.name = "Acme";
    store.put_account(kAcct, acct, "admin@acme.example");
  }

  // The id is given in text form, so "t1$alice" becomes tenant t1 with user alice, while "bob" has
  // no tenant.
  void add_user(const char* id, const char* name, const char* email) {
    ZIBUserInfo info;
    info.user_id.from_str(id);
    info.display_name = name;
    store.put_user(info, email);
  }

  struct Parsed {
    // Has no initial value; it means something once the result of parse_policy has been assigned
    // to it.
    int r;
    ZIBAccessControlPolicy policy;
    // A marker rather than an empty string, so a test can tell a refusal that sets no message from
    // one that sets an empty message. A successful parse must leave it alone too.
    std::string err = "untouched";
  };
  // Starts from an empty policy, so whatever the result holds came from this document. A test that
  // needs a policy with earlier content has to call parse_policy itself.
  Parsed parse(const std::string& doc) {
    Parsed p;
    p.r = zib::s3::parse_policy(&dpp, null_yield, &store, doc, p.policy, p.err);
    return p;
  }

  // Captured log texts with the level and subsystem each was written at.
  std::vector<std::string> logged() const {
    // Gives strings such as "10/41 acl owner ghost does not exist": level 10, subsystem 41, then
    // the text. One comparison thus covers all three.
    std::vector<std::string> out;
    for (const auto& e : ctx.captured()) {
      out.push_back(std::to_string(e.prio) + "/" + std::to_string(e.subsys) + " " + e.text);
    }
    return out;
  }

  vorn::test::ScopedContext ctx;
  // Must be declared after ctx, because members are initialized in declaration order and this one
  // takes its context from ctx. The 41 is the subsystem number that the expected log lines carry.
  NoDoutPrefix dpp{ctx.cct(), 41};
  // Scripted results are used up by successive calls of the named operation. A 0 lets the call go
  // on to the stored data, and an empty script leaves the outcome to that data alone.
  zib::sal::MemoryStore store;
};

TEST_F(AclS3Test, ReadsOwnerAndGrantsOfEveryKind) {
  const Parsed p = parse(
      policy_doc(canon_xml("bob", "READ", "Not Bob") + email_xml("admin@acme.example", "WRITE") +
                     group_xml(kAllUsers, "READ_ACP") + canon_xml(kAcct, "FULL_CONTROL") +
                     email_xml("alice@example.com", "WRITE_ACP"),
                 owner_xml("t1$alice")));
  ASSERT_EQ(p.r, 0) << p.err;
  EXPECT_EQ(p.err, "untouched");

  ZIBAccessControlPolicy expected;
  expected.owner = ACLOwner{zib_user("t1", "alice"), "Alice"};
  // A canonical grantee's display name always comes from the store; e-mail grantees are kept
  // as the canonical user or account that has the address.
  expected.acl.add_grant(canon(zib_user("bob"), "Bob", PERM_READ));
  // Comes from the e-mail grant. It stays separate from the FULL_CONTROL grant for the same
  // account, so two grants to one grantee are not merged into one entry.
  expected.acl.add_grant(canon(zib_account_id(kAcct), "Acme", PERM_WRITE));
  expected.acl.add_grant(group(ACLGroupTypeEnum::all_users, PERM_READ_ACP));
  expected.acl.add_grant(canon(zib_account_id(kAcct), "Acme", PERM_FULL_CONTROL));
  expected.acl.add_grant(canon(zib_user("t1", "alice"), "Alice", PERM_WRITE_ACP));
  EXPECT_EQ(p.policy, expected) << write(p.policy);
  EXPECT_TRUE(logged().empty());
}

TEST_F(AclS3Test, OwnerDisplayNameAlwaysComesFromTheStore) {
  // The document's name may be wrong, empty, absent, another user's or in need of unescaping; none
  // of these may reach the parsed owner. For example, ID t1$alice with the name Bob still gives
  // Alice.
  struct Case {
    std::string owner;
    std::string expected_name;
  } cases[] = {
      {owner_xml("bob", "Mallory"), "Bob"},
      {"<Owner><ID>bob</ID><DisplayName></DisplayName></Owner>", "Bob"},
      {owner_xml("bob"), "Bob"},
      {owner_xml("t1$alice", "Bob"), "Alice"},
      {owner_xml(kAcct), "Acme"},
      {owner_xml(kAcct, "A &amp; B"), "Acme"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(policy_doc("", c.owner));
    ASSERT_EQ(p.r, 0) << c.owner;
    EXPECT_EQ(p.policy.owner.display_name, c.expected_name) << c.owner;
  }
}

// Case is folded, but the word is otherwise compared whole: surrounding blanks, a trailing newline
// or a comma list make it invalid. A bogus second Permission also refuses the document, although a
// valid second one has no effect.
TEST_F(AclS3Test, PermissionWordsIgnoreCaseButNotBlanks) {
  struct Case {
    std::string perms;
    int r;
    int32_t bits;
  } cases[] = {
      {perm("READ"), 0, PERM_READ},
      {perm("read"), 0, PERM_READ},
      {perm("Write"), 0, PERM_WRITE},
      {perm("read_acp"), 0, PERM_READ_ACP},
      {perm("WRITE_ACP"), 0, PERM_WRITE_ACP},
      {perm("full_control"), 0, PERM_FULL_CONTROL},
      // Only the grant's first Permission counts.
      {perm("READ") + perm("WRITE"), 0, PERM_READ},
      {perm(" READ "), -EINVAL, 0},
      {perm("READ\n"), -EINVAL, 0},
      {perm(""), -EINVAL, 0},
      {perm("READ,WRITE"), -EINVAL, 0},
      {perm("READ") + perm("bogus"), -EINVAL, 0},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(policy_doc(grant(grantee("CanonicalUser", "<ID>bob</ID>"), c.perms)));
    EXPECT_EQ(p.r, c.r) << c.perms;
    // A bad permission word is reported by the result code alone, with no message for the client.
    EXPECT_EQ(p.err, "untouched") << c.perms;
    if (c.r == 0) {
      // The user map is keyed by the text form of the ID, so bob without a tenant is found under
      // plain "bob".
      EXPECT_EQ(p.policy.acl.get_acl_user_map().at("bob"), c.bits) << c.perms;
    }
  }
}

// Structural faults give -EINVAL with neither message nor log line, unlike failed lookups.
// Attribute values are matched exactly, so "canonicaluser" is refused even though permission words
// ignore case.
TEST_F(AclS3Test, ElementChecksRefuseTheWholeDocumentWithoutMessage) {
  const std::string canon_grantee = grantee("CanonicalUser", "<ID>bob</ID>");
  struct Case {
    const char* what;
    std::string doc;
  } cases[] = {
      {"type in wrong case",
       policy_doc(grant(grantee("canonicaluser", "<ID>bob</ID>"), perm("READ")))},
      {"no type", policy_doc(grant("<Grantee><ID>bob</ID></Grantee>", perm("READ")))},
      {"type without prefix",
       policy_doc(grant("<Grantee type=\"CanonicalUser\"><ID>bob</ID></Grantee>", perm("READ")))},
      {"type unknown", policy_doc(grant(grantee("unknown", ""), perm("READ")))},
      {"type referer-like", policy_doc(grant(grantee("Referer", "<ID>bob</ID>"), perm("READ")))},
      {"no grantee", policy_doc(grant("", perm("READ")))},
      {"no permission", policy_doc(grant(canon_grantee, ""))},
      {"permission inside grantee",
       policy_doc(grant(grantee("CanonicalUser", "<ID>bob</ID>" + perm("READ")), ""))},
      {"canonical without ID",
       policy_doc(grant(grantee("CanonicalUser", "<DisplayName>Bob</DisplayName>"), perm("READ")))},
      {"canonical ID outside grantee",
       policy_doc(grant(grantee("CanonicalUser", "") + "<ID>bob</ID>", perm("READ")))},
      {"email without address",
       policy_doc(grant(grantee("AmazonCustomerByEmail", "<ID>bob</ID>"), perm("READ")))},
      {"group without URI", policy_doc(grant(grantee("Group", "<ID>bob</ID>"), perm("READ")))},
      {"owner without ID", policy_doc("", "<Owner><DisplayName>Bob</DisplayName></Owner>")},
      {"owner elsewhere without ID", policy_doc(grant(canon_grantee, perm("READ")) + "<Owner/>")},
      {"policy without owner",
       std::string("<AccessControlPolicy><AccessControlList/></AccessControlPolicy>")},
      {"policy without list",
       "<AccessControlPolicy>" + owner_xml("bob") + "</AccessControlPolicy>"},
      {"not well formed", "<AccessControlPolicy>" + owner_xml("bob") + "<AccessControlList>"},
      {"empty document", ""},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.doc);
    EXPECT_EQ(p.r, -EINVAL) << c.what;
    EXPECT_EQ(p.err, "untouched") << c.what;
    // The "owner elsewhere" case shows that checking comes before adding: its grant to bob is
    // valid and precedes the stray Owner without an ID, yet the list stays empty.
    EXPECT_TRUE(p.policy.acl.get_grant_map().empty()) << c.what;
    EXPECT_TRUE(logged().empty()) << c.what;
  }
}

// The name is compared as written, prefix and case included, and it has to be the outermost
// element. Unlike the other structural faults, this one sets a message.
TEST_F(AclS3Test, DocumentElementMustBeAccessControlPolicy) {
  // This document would be accepted on its own, so the Wrapper case fails purely because of the
  // extra level around it.
  const std::string inner = policy_doc(canon_xml("bob", "READ"));
  const std::string cases[] = {
      "<Policy/>",
      "<Wrapper>" + inner + "</Wrapper>",
      "<s3:AccessControlPolicy xmlns:s3=\"" + std::string(kNs) + "\">" + owner_xml("bob") +
          "<AccessControlList/></s3:AccessControlPolicy>",
      "<accesscontrolpolicy>" + owner_xml("bob") + "<AccessControlList/></accesscontrolpolicy>",
  };
  for (const auto& doc : cases) {
    const Parsed p = parse(doc);
    EXPECT_EQ(p.r, -EINVAL) << doc;
    EXPECT_EQ(p.err, "Missing element AccessControlPolicy") << doc;
    // Still 0 after every case, so the reader gave up before it asked the store for the owner.
    EXPECT_EQ(store.calls("load_user"), 0) << doc;
  }
}

// A missing owner and a driver error such as -EIO look the same to the caller: both become -EINVAL
// with one message. The name "Given" in the document does not stand in for the failed lookup.
TEST_F(AclS3Test, OwnerThatCannotBeLookedUpIsRefused) {
  struct Case {
    std::string id;
    std::deque<int> user_script;
    std::deque<int> account_script;
    std::string id_text;
  } cases[] = {
      {"ghost", {}, {}, "ghost"}, {"t1$ghost", {}, {}, "t1$ghost"},
      {"bob", {-EIO}, {}, "bob"}, {"ZIB99999999999999999", {}, {}, "ZIB99999999999999999"},
      {kAcct, {}, {-EIO}, kAcct},
  };
  for (const auto& c : cases) {
    // Drops the lines captured for the previous case, so the comparison below sees this case's
    // line alone.
    ctx.clear();
    store.script("load_user", c.user_script);
    store.script("load_account_by_id", c.account_script);
    const Parsed p = parse(policy_doc(canon_xml("bob", "READ"), owner_xml(c.id, "Given")));
    EXPECT_EQ(p.r, -EINVAL) << c.id;
    EXPECT_EQ(p.err, "Invalid Owner ID") << c.id;
    // The ID is stored in the policy before the lookup, so it is there even on failure. Callers
    // must go by the result code, not by whether an owner is set.
    EXPECT_EQ(to_string(p.policy.owner.id), c.id_text) << c.id;
    // The document carries a valid grant to bob, so an empty list shows that the grants were not
    // processed after the owner failed.
    EXPECT_TRUE(p.policy.acl.get_grant_map().empty()) << c.id;
    EXPECT_EQ(logged(),
              std::vector<std::string>{"10/41 acl owner " + c.id_text + " does not exist"})
        << c.id;
  }
}

// Each document holds a good grant, the failing one and another good one, in that order. The
// caller gets a partly filled policy along with the error and must not treat it as complete.
TEST_F(AclS3Test, FailingGrantStopsTheWalkAndKeepsEarlierGrants) {
  const std::string ok = canon_xml("bob", "READ");
  const std::string after = canon_xml(kAcct, "WRITE");
  struct Case {
    const char* what;
    std::string failing;
    // With {0, 0, -EIO} the first 0 serves the owner, the second the good grant to bob, and the
    // error hits the failing grant. In the e-mail case alice's address is found, but loading her
    // display name fails, which is reported like an unknown address.
    std::deque<int> load_user_script;  // the owner's lookup comes first
    int r;
    // An empty address differs from an unknown one: it yields -EINVAL and leaves the message
    // alone, while an unknown address yields -ERR_UNRESOLVABLE_EMAIL with a text.
    std::string err;
    // Control characters are expected in escaped form, such as \\t for a tab. The documents write
    // them as character references because an XML parser turns a literal CR LF into a single LF.
    std::vector<std::string> log;
  } cases[] = {
      {"unknown e-mail",
       email_xml("nobody@example.com", "READ"),
       {},
       -ERR_UNRESOLVABLE_EMAIL,
       kEmailNotFound,
       {"10/41 grant user email not found or other error"}},
      {"e-mail owner without display name",
       email_xml("alice@example.com", "READ"),
       {0, 0, -EIO},
       -ERR_UNRESOLVABLE_EMAIL,
       kEmailNotFound,
       {"10/41 grant user email not found or other error"}},
      {"empty e-mail", email_xml("", "READ"), {}, -EINVAL, "untouched", {}},
      {"bad group",
       group_xml("http://example.com/groups/global/AllUsers", "READ"),
       {},
       -EINVAL,
       "Invalid group uri",
       {"10/41 bad grant group: http://example.com/groups/global/AllUsers"}},
      {"group in other case",
       group_xml("HTTP://ACS.AMAZONAWS.COM/groups/global/AllUsers", "READ"),
       {},
       -EINVAL,
       "Invalid group uri",
       {"10/41 bad grant group: HTTP://ACS.AMAZONAWS.COM/groups/global/AllUsers"}},
      {"empty group",
       group_xml("", "READ"),
       {},
       -EINVAL,
       "Invalid group uri",
       {"10/41 bad grant group: "}},
      {"unknown canonical user",
       canon_xml("t2$ghost", "READ", "Ghost"),
       {},
       -EINVAL,
       "Invalid CanonicalUser id",
       {"10/41 grant user does not exist: t2$ghost"}},
      // The document's texts cannot end the log line.
      {"group with a line break",
       group_xml("http://x/&#13;&#10;10/41 forged", "READ"),
       {},
       -EINVAL,
       "Invalid group uri",
       {"10/41 bad grant group: http://x/\\r\\n10/41 forged"}},
      {"canonical user with a tab",
       canon_xml("t2$gh&#9;ost", "READ"),
       {},
       -EINVAL,
       "Invalid CanonicalUser id",
       {"10/41 grant user does not exist: t2$gh\\tost"}},
      {"canonical lookup error",
       canon_xml("bob", "READ"),
       {0, 0, -EIO},
       -EINVAL,
       "Invalid CanonicalUser id",
       {"10/41 grant user does not exist: bob"}},
  };
  for (const auto& c : cases) {
    ctx.clear();
    store.script("load_user", c.load_user_script);
    // Read before parsing and compared afterwards. The last grant names the account, so processing
    // it would raise this count.
    const int account_loads = store.calls("load_account_by_id");
    const Parsed p = parse(policy_doc(ok + c.failing + after));
    EXPECT_EQ(p.r, c.r) << c.what;
    EXPECT_EQ(p.err, c.err) << c.what;
    EXPECT_EQ(logged(), c.log) << c.what;
    // The owner and the grant before the failure stay; the one after it was never looked at.
    EXPECT_EQ(p.policy.owner, (ACLOwner{zib_user("bob"), "Bob"})) << c.what;
    ZIBAccessControlList expected;
    expected.add_grant(canon(zib_user("bob"), "Bob", PERM_READ));
    EXPECT_EQ(p.policy.acl, expected) << c.what;
    EXPECT_EQ(store.calls("load_account_by_id"), account_loads) << c.what;
  }
}

// The reader appends to the list and does not replace it, so a caller that wants just the
// document's grants must pass in an empty policy.
TEST_F(AclS3Test, GrantsAreAddedToWhatThePolicyHeld) {
  Parsed p;
  p.policy.acl.add_grant(group(ACLGroupTypeEnum::authenticated_users, PERM_READ));
  p.r = zib::s3::parse_policy(&dpp, null_yield, &store, policy_doc(canon_xml("bob", "WRITE")),
                              p.policy, p.err);
  ASSERT_EQ(p.r, 0);
  EXPECT_EQ(p.policy.acl.get_grant_map().size(), 2u);
  // The group map is keyed by the number of the group type, here 2 for authenticated_users.
  EXPECT_EQ(p.policy.acl.get_acl_group_map().at(2), PERM_READ);
  EXPECT_EQ(p.policy.acl.get_acl_user_map().at("bob"), PERM_WRITE);
}

// Unlike parse_policy, which turns lookup failures into -EINVAL, this function returns the
// driver's own code. Plain "alice" gives -ENOENT because the stored user has tenant t1.
TEST_F(AclS3Test, ResolveOwnerDisplayNamePassesTheDriverResultThrough) {
  struct Case {
    zib_owner owner;
    std::deque<int> user_script;
    std::deque<int> account_script;
    int r;
    std::string name;
  } cases[] = {
      {zib_user("t1", "alice"), {}, {}, 0, "Alice"},
      {zib_account_id(kAcct), {}, {}, 0, "Acme"},
      {zib_user("alice"), {}, {}, -ENOENT, "previous"},
      {zib_account_id("ZIB99999999999999999"), {}, {}, -ENOENT, "previous"},
      {zib_user("bob"), {-EIO}, {}, -EIO, "previous"},
      {zib_account_id(kAcct), {}, {-ETIMEDOUT}, -ETIMEDOUT, "previous"},
  };
  for (const auto& c : cases) {
    store.script("load_user", c.user_script);
    store.script("load_account_by_id", c.account_script);
    // Shows that a failed lookup leaves the caller's string as it was.
    std::string name = "previous";
    EXPECT_EQ(zib::s3::resolve_owner_display_name(&dpp, null_yield, &store, c.owner, name), c.r)
        << to_string(c.owner);
    EXPECT_EQ(name, c.name) << to_string(c.owner);
  }
}

// A value holding the full-control bits is written as one FULL_CONTROL word instead of four
// elements. Object bits have no S3 word and are dropped: PERM_READ with PERM_OBJECT_WRITE gives
// just READ, and object bits alone give nothing.
TEST(AclS3Write, PermissionsInBitOrderOrFullControl) {
  struct Case {
    int32_t flags;
    std::string xml;
  } cases[] = {
      {PERM_NONE, ""},
      {PERM_READ, perm("READ")},
      {PERM_READ | PERM_WRITE, perm("READ") + perm("WRITE")},
      {PERM_READ_ACP | PERM_WRITE_ACP, perm("READ_ACP") + perm("WRITE_ACP")},
      {PERM_WRITE | PERM_WRITE_ACP, perm("WRITE") + perm("WRITE_ACP")},
      {PERM_FULL_CONTROL, perm("FULL_CONTROL")},
      {PERM_FULL_CONTROL | PERM_OBJECT_READ, perm("FULL_CONTROL")},
      {PERM_OBJECT_READ | PERM_OBJECT_WRITE, ""},
      {PERM_READ | PERM_OBJECT_WRITE, perm("READ")},
      {PERM_INVALID, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(write(ACLPermission(c.flags)), c.xml) << c.flags;
}

// The ID decides: a display name without an ID writes nothing, while an ID without a name writes
// an Owner with no DisplayName. Markup characters in the name are escaped.
TEST(AclS3Write, OwnerIsLeftOutWhenItsTextIsEmpty) {
  struct Case {
    ACLOwner owner;
    std::string xml;
  } cases[] = {
      {ACLOwner{}, ""},
      {ACLOwner{zib_user(), "Nobody"}, ""},
      {ACLOwner{zib_account_id(), "Nobody"}, ""},
      {ACLOwner{zib_user("bob"), ""}, "<Owner><ID>bob</ID></Owner>"},
      {ACLOwner{zib_user("t1", "alice"), "Alice"},
       "<Owner><ID>t1$alice</ID><DisplayName>Alice</DisplayName></Owner>"},
      {ACLOwner{zib_account_id(kAcct), "A<B>&C"},
       std::string("<Owner><ID>") + kAcct +
           "</ID><DisplayName>A&lt;B&gt;&amp;C</DisplayName></Owner>"},
  };
  for (const auto& c : cases) EXPECT_EQ(write(c.owner), c.xml) << c.xml;
}

// Referer and unknown grantees have no S3 form, so they are written with type "unknown" and no
// content, but their permission still appears. A group of type none keeps an empty URI element.
TEST(AclS3Write, GranteeOfEveryKind) {
  // Ends inside the xsi:type attribute, so each expected text continues with the type name and the
  // closing quote.
  const std::string open = std::string("<Grant><Grantee xmlns:xsi=\"") + kXsi + "\" xsi:type=\"";
  struct Case {
    ACLGrant grant;
    std::string xml;
  } cases[] = {
      {canon(zib_user("t1", "alice"), "Alice", PERM_READ),
       open + "CanonicalUser\"><ID>t1$alice</ID><DisplayName>Alice</DisplayName></Grantee>" +
           perm("READ") + "</Grant>"},
      {canon(zib_account_id(kAcct), "", PERM_WRITE),
       open + "CanonicalUser\"><ID>" + kAcct + "</ID></Grantee>" + perm("WRITE") + "</Grant>"},
      {ACLGrant{ACLGranteeEmailUser{"a&b@example.com"}, PERM_READ_ACP},
       open + "AmazonCustomerByEmail\"><EmailAddress>a&amp;b@example.com</EmailAddress></Grantee>" +
           perm("READ_ACP") + "</Grant>"},
      {group(ACLGroupTypeEnum::authenticated_users, PERM_FULL_CONTROL),
       open +
           "Group\"><URI>http://acs.amazonaws.com/groups/global/AuthenticatedUsers</URI></"
           "Grantee>" +
           perm("FULL_CONTROL") + "</Grant>"},
      {group(ACLGroupTypeEnum::none, PERM_READ),
       open + "Group\"><URI></URI></Grantee>" + perm("READ") + "</Grant>"},
      {ACLGrant{ACLGranteeReferer{"*.example.com"}, PERM_READ},
       open + "unknown\"></Grantee>" + perm("READ") + "</Grant>"},
      {ACLGrant{ACLGranteeUnknown{}, PERM_WRITE},
       open + "unknown\"></Grantee>" + perm("WRITE") + "</Grant>"},
  };
  for (const auto& c : cases) EXPECT_EQ(write(c.grant), c.xml) << c.xml;
}

// The list writer filters and the single-grant bits are filtered again: carol's grant vanishes,
// while the group's grant loses its object bit and keeps READ.
TEST(AclS3Write, WholeDocumentSkipsGrantsWithoutS3Bits) {
  ZIBAccessControlPolicy policy;
  policy.owner = ACLOwner{zib_user("bob"), "Bob"};
  policy.acl.add_grant(canon(zib_user("bob"), "Bob", PERM_READ | PERM_WRITE));
  policy.acl.add_grant(canon(zib_user("carol"), "Carol", PERM_OBJECT_READ));
  policy.acl.add_grant(group(ACLGroupTypeEnum::all_users, PERM_OBJECT_WRITE | PERM_READ));

  std::ostringstream out;
  // The writer returns the very stream it was given, so calls can be chained.
  EXPECT_EQ(&zib::s3::write_policy_xml(policy, out), &out);
  const std::string open = std::string("<Grant><Grantee xmlns:xsi=\"") + kXsi + "\" xsi:type=\"";
  // grant_map order: the group's empty key first, then "bob"; carol's object-only grant is
  // left out.
  EXPECT_EQ(out.str(), std::string("<AccessControlPolicy xmlns=\"") + kNs + "\">" +
                           "<Owner><ID>bob</ID><DisplayName>Bob</DisplayName></Owner>"
                           "<AccessControlList>" +
                           open + "Group\"><URI>" + kAllUsers + "</URI></Grantee>" + perm("READ") +
                           "</Grant>" + open +
                           "CanonicalUser\"><ID>bob</ID><DisplayName>Bob</DisplayName></Grantee>" +
                           perm("READ") + perm("WRITE") +
                           "</Grant></AccessControlList></AccessControlPolicy>");

  // A default policy has no owner text, so Owner is left out, but the list element is written even
  // when it is empty. The reader requires an owner, so such output is not meant to be read back.
  std::ostringstream empty;
  zib::s3::write_policy_xml(ZIBAccessControlPolicy{}, empty);
  EXPECT_EQ(empty.str(), std::string("<AccessControlPolicy xmlns=\"") + kNs +
                             "\"><AccessControlList></AccessControlList></AccessControlPolicy>");
}

TEST_F(AclS3Test, WrittenDocumentReadsBackToTheSamePolicy) {
  // Display names are read from the store, so the written entities must name a stored user.
  add_user("t1$carol", "<Carol & Co>", "");
  ZIBAccessControlPolicy policy;
  policy.owner = ACLOwner{zib_user("t1", "carol"), "<Carol & Co>"};
  policy.acl.add_grant(canon(zib_user("t1", "alice"), "Alice", PERM_FULL_CONTROL));
  // One bit or all four per grant: a grant written with several Permission elements reads
  // back with the first of them only.
  policy.acl.add_grant(canon(zib_account_id(kAcct), "Acme", PERM_WRITE_ACP));
  policy.acl.add_grant(group(ACLGroupTypeEnum::all_users, PERM_READ));
  policy.acl.add_grant(group(ACLGroupTypeEnum::authenticated_users, PERM_WRITE));

  std::ostringstream out;
  zib::s3::write_policy_xml(policy, out);
  const Parsed p = parse(out.str());
  ASSERT_EQ(p.r, 0) << out.str();
  // Equality covers the owner, display names and grants, so a change on the reading or the writing
  // side that the other does not match shows up here.
  EXPECT_EQ(p.policy, policy) << out.str();
}

// The address is resolved while reading and is not kept, so a client that stores an e-mail grant
// gets back the canonical ID and the stored name.
TEST_F(AclS3Test, EmailGranteeIsWrittenBackAsCanonicalUser) {
  const Parsed p = parse(policy_doc(email_xml("alice@example.com", "READ")));
  ASSERT_EQ(p.r, 0);
  const std::string xml = write(p.policy.acl);
  EXPECT_EQ(xml.find("EmailAddress"), std::string::npos) << xml;
  EXPECT_NE(xml.find("xsi:type=\"CanonicalUser\"><ID>t1$alice</ID><DisplayName>Alice"),
            std::string::npos)
      << xml;
}

// The writer gives this grantee the type "unknown", which the reader's element checks refuse
// without a message. A policy with a referer grant therefore cannot be copied by way of its XML.
TEST_F(AclS3Test, RefererGrantIsWrittenButDoesNotReadBack) {
  ZIBAccessControlPolicy policy;
  policy.owner = ACLOwner{zib_user("bob"), "Bob"};
  policy.acl.add_grant(ACLGrant{ACLGranteeReferer{"*"}, PERM_READ});
  std::ostringstream out;
  zib::s3::write_policy_xml(policy, out);
  const Parsed p = parse(out.str());
  EXPECT_EQ(p.r, -EINVAL);
  EXPECT_EQ(p.err, "untouched");
}

}  // namespace
