/*
 * Exercises principal matching at three levels: the id matcher alone, the identity that wraps a
 * Principal, and the defaults that the Identity base class builds on its virtual methods. The
 * matching tests feed tables of subject, asked principal and expected answer through one shared
 * checker. The defaults run against a recording stub, whose call log shows which virtuals were
 * asked and in what order. Death tests at the end pin the operations that abort on a wrapped
 * principal, including defaults that reach one of them.
 */
#include "zib/policy/identity.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "zib/acl/acl.h"
#include "zib/policy/principal.h"
#include "zib/records/account_info.h"

namespace {

using zib::auth::Principal;
using zib::auth::PrincipalIdentity;

// Parses a policy principal for use in a table row. The failure is non-fatal because gtest's fatal
// assertions need a function returning void, so a placeholder tenant is returned and the test
// carries on. The recorded failure still fails the test, so a row expecting false cannot pass
// unnoticed on text that did not parse.
Principal parsed(const std::string& text) {
  std::string err;
  auto p = zib::IAM::parse_principal(text, &err);
  if (!p) ADD_FAILURE() << "parse_principal(" << text << "): " << err;
  return p.value_or(Principal::make_tenant("<unparsed>"));
}

// Describes a principal for failure messages. The numeric kind and the raw id are added to the
// streamed form so that two principals that print alike can still be told apart.
std::string text_of(const Principal& p) {
  std::ostringstream os;
  os << p;
  return os.str() + " (kind " + std::to_string(static_cast<uint32_t>(p.kind)) + ", id '" +
         p.get_id() + "')";
}

// The path carries a leading slash that the id lacks: path "/dept/" and name "bob" give
// "dept/bob". After that the id may end, or go on with ":*" or with ":" and the exact subuser. So
// "dept/bob:sub" matches subuser "sub", while "dept/bobby" fails because "by" is neither ending.
TEST(PrincipalIdMatches, PathNameAndSubuserRules) {
  struct Case {
    std::string_view path, name, subuser, id;
    bool expected;
  } cases[] = {
      {"/dept/", "bob", "sub", "dept/bob", true},
      {"/dept/", "bob", "sub", "dept/bob:*", true},
      {"/dept/", "bob", "sub", "dept/bob:sub", true},
      {"/dept/", "bob", "sub", "dept/bob:other", false},
      {"/dept/", "bob", "sub", "dept/bob:", false},
      {"/dept/", "bob", "sub", "bob", false},
      {"/dept/", "bob", "sub", "dep", false},  // shorter than the path
      {"/dept/", "bob", "sub", "dept/bobby", false},
      {"", "bob", "", "bob", true},
      {"", "bob", "", "bob:*", true},
      {"", "bob", "", "bob:", false},  // an empty subuser never matches by name
      {"", "bob", "", "bob:x", false},
      {"", "bob", "", "bo", false},
      {"", "bob", "", "bob/x", false},
      {"", "", "", "", true},
      {"", "", "", ":*", true},
  };
  for (const auto& c : cases) {
    // The inputs are streamed because all rows share this one assertion line, so its line number
    // alone would not tell which row failed. EXPECT rather than ASSERT lets the remaining rows
    // run.
    EXPECT_EQ(zib::auth::principal_id_matches(c.path, c.name, c.subuser, c.id), c.expected)
        << "path '" << c.path << "' name '" << c.name << "' subuser '" << c.subuser << "' id '"
        << c.id << "'";
  }
}

// One question put to an identity: does subject count as asked? The two are not interchangeable. A
// user of acme counts as the tenant acme, but the tenant acme does not count as that user, so
// swapping the fields changes the meaning of a row.
struct IdentityCase {
  Principal subject;
  Principal asked;
  bool expected;
};

// Wraps the subject of a row in a new identity and asks it about the other principal. Both are
// printed on a mismatch, since the assertion line is shared by the tables of several tests.
void check_cases(const std::vector<IdentityCase>& cases) {
  for (const auto& c : cases) {
    PrincipalIdentity identity(c.subject);
    EXPECT_EQ(identity.is_identity(c.asked), c.expected)
        << "subject " << text_of(c.subject) << ", asked " << text_of(c.asked);
  }
}

// A user answers to itself, its tenant and the wildcard, but not to a role, service or provider
// with the same name. A user with a subuser also answers to the plain user: "bob:sub" matches
// "bob", "bob:*" and "bob:sub". The reverse fails, so "bob" does not match "bob:x".
TEST(PrincipalIdentityIsIdentity, User) {
  const Principal bob = parsed("AWS:arn:aws:iam::acme:user/bob");
  const Principal dept_bob = parsed("AWS:arn:aws:iam::acme:user/dept/bob");
  // Built directly, not parsed, so the id with its subuser suffix is given exactly as the matcher
  // should see it.
  const Principal sub = Principal::make_user("acme", "bob:sub");
  check_cases({
      {bob, parsed("AWS:arn:aws:iam::acme:user/bob"), true},
      {bob, parsed("AWS:acme"), true},
      {bob, parsed("AWS:arn:aws:iam::acme:root"), true},
      {bob, parsed("AWS:*"), true},
      {bob, parsed("AWS:arn:aws:iam::other:user/bob"), false},
      {bob, parsed("AWS:arn:aws:iam::acme:role/bob"), false},
      {bob, parsed("AWS:other"), false},
      {bob, parsed("AWS:arn:aws:sts::acme:assumed-role/bob"), false},
      {bob, Principal::make_service("bob"), false},
      {bob, Principal::make_oidc_provider("bob"), false},
      {bob, Principal::make_user("acme", "bob:*"), true},
      {bob, Principal::make_user("acme", "bob:x"), false},
      {dept_bob, parsed("AWS:arn:aws:iam::acme:user/dept/bob"), true},
      {dept_bob, Principal::make_user("acme", "dept/bob:*"), true},
      {dept_bob, parsed("AWS:arn:aws:iam::acme:user/bob"), false},
      {dept_bob, Principal::make_user("acme", "dept/bob:x"), false},
      {sub, Principal::make_user("acme", "bob"), true},
      {sub, Principal::make_user("acme", "bob:*"), true},
      {sub, Principal::make_user("acme", "bob:sub"), true},
      {sub, Principal::make_user("acme", "bob:x"), false},
      {sub, Principal::make_user("acme", "bob:"), false},
      // A ":" in the path is part of the path; the subuser follows the first ":" of the name.
      {Principal::make_user("acme", "x:y/bob"), Principal::make_user("acme", "x:y/bob"), true},
      {Principal::make_user("acme", "x:y/bob:s"), Principal::make_user("acme", "x:y/bob:s"), true},
      {Principal::make_user("acme", "x:y/bob:s"), Principal::make_user("acme", "x:y/bob:t"), false},
      {Principal::make_user("acme", "bob:s:t"), Principal::make_user("acme", "bob:s:t"), true},
      {Principal::make_user("acme", "bob:"), Principal::make_user("acme", "bob:"), false},
      {Principal::make_user("acme", "bob:"), Principal::make_user("acme", "bob"), true},
  });
}

// An assumed role answers both to its session and to the role behind it, while a plain role does
// not answer to a session. The session "admin/session1" therefore matches role "admin" and its own
// session, but not "admin/session2".
TEST(PrincipalIdentityIsIdentity, RoleAndAssumedRole) {
  const Principal admin = parsed("AWS:arn:aws:iam::acme:role/admin");
  const Principal dept_admin = Principal::make_role("acme", "dept/admin");
  const Principal session = parsed("AWS:arn:aws:sts::acme:assumed-role/admin/session1");
  // The two comparisons treat a path differently. For "path/admin/session1" the session form drops
  // the path and matches "admin/session1", while the role form keeps it and matches "path/admin".
  // The full three-part text fails as a session even though it is the subject's own id.
  const Principal deep = Principal::make_assumed_role("acme", "path/admin/session1");
  // With no slash there is no session part, and the single name serves both as the role and as the
  // assumed role.
  const Principal solo = Principal::make_assumed_role("acme", "solo");
  check_cases({
      {admin, parsed("AWS:arn:aws:iam::acme:role/admin"), true},
      {admin, Principal::make_role("acme", "admin:*"), true},
      {admin, parsed("AWS:arn:aws:iam::acme:user/admin"), false},
      {admin, parsed("AWS:arn:aws:iam::acme:role/admin2"), false},
      {admin, parsed("AWS:arn:aws:iam::other:role/admin"), false},
      {admin, parsed("AWS:arn:aws:sts::acme:assumed-role/admin/s"), false},
      {admin, parsed("AWS:acme"), true},
      {dept_admin, Principal::make_role("acme", "dept/admin"), true},
      {dept_admin, Principal::make_role("acme", "admin"), false},
      {session, parsed("AWS:arn:aws:iam::acme:role/admin"), true},
      {session, parsed("AWS:arn:aws:sts::acme:assumed-role/admin/session1"), true},
      {session, parsed("AWS:arn:aws:iam::acme:role/admin2"), false},
      {session, parsed("AWS:arn:aws:sts::acme:assumed-role/admin/session2"), false},
      {session, parsed("AWS:arn:aws:sts::other:assumed-role/admin/session1"), false},
      {session, parsed("AWS:arn:aws:iam::acme:user/admin"), false},
      {deep, Principal::make_assumed_role("acme", "admin/session1"), true},
      {deep, Principal::make_assumed_role("acme", "path/admin/session1"), false},
      {deep, Principal::make_role("acme", "path/admin"), true},
      {deep, Principal::make_role("acme", "admin"), false},
      {solo, Principal::make_assumed_role("acme", "solo"), true},
      {solo, Principal::make_role("acme", "solo"), true},
  });
}

// A tenant subject is matched by tenant and wildcard principals, not by the users or roles inside
// it. A wildcard subject accepts the asked principals of all kinds in this table.
TEST(PrincipalIdentityIsIdentity, TenantOidcServiceAndWildcard) {
  const Principal tenant = parsed("AWS:arn:aws:iam::acme:root");
  // The provider does not keep the tenant of its ARN: the rows below show it matching the empty
  // tenant and not acme. Services behave the same way with the empty tenant.
  const Principal oidc = parsed("AWS:arn:aws:iam::acme:oidc-provider/issuer/app");
  const Principal s3 = parsed("Service:s3");
  const Principal everybody = parsed("AWS:*");
  check_cases({
      {tenant, parsed("AWS:acme"), true},
      {tenant, parsed("AWS:arn:aws:iam::acme:user/bob"), false},
      {tenant, parsed("AWS:arn:aws:iam::acme:role/bob"), false},
      {tenant, parsed("AWS:*"), true},
      {oidc, Principal::make_oidc_provider("issuer/app"), true},
      {oidc, Principal::make_oidc_provider("issuer/other"), false},
      {oidc, parsed("AWS:"), true},  // tenant principals compare tenants only
      {oidc, parsed("AWS:acme"), false},
      {s3, parsed("AWS:"), true},
      {s3, parsed("Service:s3"), true},
      {s3, parsed("Service:sns"), false},
      {s3, Principal::make_user("", "s3"), false},
      {s3, Principal::make_oidc_provider(""), false},
      {everybody, parsed("AWS:arn:aws:iam::other:user/x"), true},
      {everybody, parsed("AWS:arn:aws:iam::other:role/x"), true},
      {everybody, parsed("AWS:arn:aws:sts::other:assumed-role/x/y"), true},
      {everybody, parsed("Service:sns"), true},
      {everybody, Principal::make_oidc_provider("x"), true},
      {everybody, parsed("AWS:other"), true},
  });
}

// Tenant names keep their case everywhere: a principal of ACME or Acme never names acme's
// parties, whatever its kind.
TEST(PrincipalIdentityIsIdentity, TenantsCompareExactly) {
  // One subject per kind that carries a tenant, so that a case-folding comparison in a single
  // branch would be caught. The last two rows of the table are the control: upper-case ACME
  // matches itself, so the false answers come from the difference in case alone.
  const Principal bob = parsed("AWS:arn:aws:iam::acme:user/bob");
  const Principal admin = parsed("AWS:arn:aws:iam::acme:role/admin");
  const Principal session = parsed("AWS:arn:aws:sts::acme:assumed-role/admin/s1");
  const Principal root = parsed("AWS:arn:aws:iam::acme:root");
  check_cases({
      {bob, parsed("AWS:arn:aws:iam::ACME:user/bob"), false},
      {bob, parsed("AWS:arn:aws:iam::Acme:user/bob"), false},
      {bob, parsed("AWS:ACME"), false},
      {bob, parsed("AWS:arn:aws:iam::ACME:root"), false},
      {admin, parsed("AWS:arn:aws:iam::ACME:role/admin"), false},
      {admin, parsed("AWS:ACME"), false},
      {session, parsed("AWS:arn:aws:sts::ACME:assumed-role/admin/s1"), false},
      {session, parsed("AWS:arn:aws:iam::ACME:role/admin"), false},
      {root, parsed("AWS:ACME"), false},
      {root, parsed("AWS:arn:aws:iam::aCme:root"), false},
      {parsed("AWS:arn:aws:iam::ACME:user/bob"), parsed("AWS:arn:aws:iam::ACME:user/bob"), true},
      {parsed("AWS:ACME"), parsed("AWS:arn:aws:iam::ACME:root"), true},
  });
}

// Roles and assumed roles share one type, the provider has its own, and the other kinds fall
// together. The expected values are plain numbers, so a change in the value returned shows up here
// even if the constant keeps its name.
TEST(PrincipalIdentity, IdentityTypeByKind) {
  struct Case {
    Principal subject;
    uint32_t expected;
  } cases[] = {
      {Principal::make_user("acme", "bob"), 1},
      {Principal::make_role("acme", "admin"), 4},
      {Principal::make_assumed_role("acme", "admin/s"), 4},
      {Principal::make_tenant("acme"), 1},
      {Principal::make_wildcard(), 1},
      {Principal::make_oidc_provider("issuer/app"), 5},
      {Principal::make_service("s3"), 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrincipalIdentity(c.subject).get_identity_type(), c.expected) << text_of(c.subject);
  }
}

TEST(PrincipalIdentity, ToStrWritesThePrincipalAndCallerIdentityIsEmpty) {
  // The text written is not the text parsed: it has one colon between "iam" and "acme" where the
  // input has two. The comparison is exact, so a change to the principal's stream output breaks
  // this test as well.
  PrincipalIdentity bob(parsed("AWS:arn:aws:iam::acme:user/bob"));
  std::ostringstream os;
  bob.to_str(os);
  EXPECT_EQ(os.str(), "arn:aws:iam:acme:user/bob");
  EXPECT_FALSE(bob.get_caller_identity().has_value());

  std::ostringstream star;
  PrincipalIdentity(Principal::make_wildcard()).to_str(star);
  EXPECT_EQ(star.str(), "*");
  EXPECT_FALSE(PrincipalIdentity(Principal::make_service("s3")).get_caller_identity());
}

// Records the principals is_identity is asked about; answers true for one id.
class RecordingIdentity : public zib::auth::Identity {
 public:
  // Inside the initializer's parentheses the name refers to the parameter, which hides the member,
  // so the argument is what gets moved from.
  explicit RecordingIdentity(std::string match) : match(std::move(match)) {}

  ACLOwner get_aclowner() const override { return {}; }
  uint32_t get_perms_from_aclspec(const DoutPrefixProvider*, const aclspec_t&) const override {
    return 0;
  }
  bool is_admin() const override { return false; }
  // Logs the owner's text before answering, so tests can check which owner a default asked about
  // as well as how often. The answer comes from a flag, whatever the owner.
  bool is_owner_of(const zib_owner& o) const override {
    calls.push_back("is_owner_of " + to_string(o));
    return owner;
  }
  bool is_root() const override {
    calls.push_back("is_root");
    return root;
  }
  uint32_t get_perm_mask() const override { return 0; }
  void to_str(std::ostream&) const override {}
  // Compares the id alone and ignores kind and tenant, which is enough for sets whose principals
  // differ in id.
  bool is_identity(const Principal& p) const override {
    calls.push_back("is_identity " + p.get_id());
    return p.get_id() == match;
  }
  uint32_t get_identity_type() const override { return zib::auth::TYPE_ZIB; }
  std::optional<zib::ARN> get_caller_identity() const override { return std::nullopt; }
  std::string get_acct_name() const override { return {}; }
  std::string get_subuser() const override { return {}; }
  // Returns a reference, so the stub needs a stored member to refer to; the account getter below
  // has the same need.
  const std::string& get_tenant() const override { return tenant; }
  const std::optional<ZIBAccountInfo>& get_account() const override { return account; }

  std::string match;
  bool root = false;
  bool owner = false;
  // Mutable because the overrides that append to it are const. Entries pile up until a test clears
  // them.
  mutable std::vector<std::string> calls;

 private:
  std::string tenant;
  std::optional<ZIBAccountInfo> account;
};

TEST(IdentityDefaults, MatchesAnyPrincipalStopsAtFirstMatchInSetOrder) {
  // Inserted as c, a, b, but a flat_set keeps its elements sorted, so the walk is a, b, c. With
  // "b" as the match, the log ends after two entries and c is not asked.
  boost::container::flat_set<Principal> set{Principal::make_user("t", "c"),
                                            Principal::make_user("t", "a"),
                                            Principal::make_user("t", "b")};
  RecordingIdentity id("b");
  EXPECT_TRUE(id.matches_any_principal(set));
  EXPECT_EQ(id.calls, (std::vector<std::string>{"is_identity a", "is_identity b"}));

  // Without a match the whole set must be walked, hence three calls.
  RecordingIdentity none("z");
  EXPECT_FALSE(none.matches_any_principal(set));
  EXPECT_EQ(none.calls.size(), 3u);

  // The stub would accept "a", so the false answer and the empty log come from the set having no
  // elements.
  RecordingIdentity empty("a");
  EXPECT_FALSE(empty.matches_any_principal({}));
  EXPECT_TRUE(empty.calls.empty());
}

TEST(IdentityDefaults, IsRootOfAsksOwnershipOnlyOfARoot) {
  const zib_owner acct = zib_account_id("ZIB01234567890123456");
  RecordingIdentity id("");
  // Not a root, so the check ends before ownership is asked. This order matters to identities
  // whose ownership query is costly or aborts.
  EXPECT_FALSE(id.is_root_of(acct));
  EXPECT_EQ(id.calls, (std::vector<std::string>{"is_root"}));

  id.calls.clear();
  id.root = true;
  EXPECT_FALSE(id.is_root_of(acct));
  id.owner = true;
  EXPECT_TRUE(id.is_root_of(acct));
  // Four entries because the log was cleared once, before the two calls made with root set. Both
  // ask for root first and ownership second, and the answer follows the owner flag.
  EXPECT_EQ(id.calls, (std::vector<std::string>{"is_root", "is_owner_of ZIB01234567890123456",
                                                "is_root", "is_owner_of ZIB01234567890123456"}));
}

// The answer is simply the ownership answer for the owner printed as "anonymous", so an identity
// that cannot answer ownership cannot answer this either.
TEST(IdentityDefaults, IsAnonymousAsksForTheAnonymousUser) {
  RecordingIdentity id("");
  EXPECT_FALSE(id.is_anonymous());
  id.owner = true;
  EXPECT_TRUE(id.is_anonymous());
  EXPECT_EQ(id.calls, (std::vector<std::string>{"is_owner_of anonymous", "is_owner_of anonymous"}));
}

// The abort report names the unit, the operation's signature and the abort text.
std::string abort_pattern(std::string_view signature) {
  std::string out = "src/zib/zib_auth: In function '";
  for (char c : signature) {
    // Escapes regex metacharacters so the signature matches literally: "is_root() const" becomes
    // "is_root\(\) const". Unescaped, the parentheses would form an empty group and the star of a
    // pointer type would act as a repetition.
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  // The line number is matched as any digits, so edits that shift the source do not break the
  // pattern. The ".*" skips whatever the report prints between the signature and the abort text.
  out += "'.*src/zib/zib_auth: [0-9]+: abort\\(\\) called";
  return out;
}

TEST(PrincipalIdentityDeathTest, UnsupportedOperationsAbort) {
  // In this style gtest starts the test binary again for each death check and runs this test up to
  // that check, instead of only forking. That avoids trouble with threads, but it means the setup
  // must give the same result on every run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const PrincipalIdentity id(Principal::make_user("acme", "bob"));
  const zib_owner owner = zib_user("acme", "bob");
  // Pairs a call with the function expected to abort, spelled as the report prints it, with return
  // type, qualified names and const. A renamed or retyped method needs its string changed too. The
  // lambdas capture by reference, so the identity and owner must outlive the loop.
  struct Case {
    std::function<void()> call;
    std::string_view signature;
  } cases[] = {
      {[&] { id.get_aclowner(); },
       "virtual ACLOwner zib::auth::PrincipalIdentity::get_aclowner() const"},
      {[&] { id.get_perms_from_aclspec(nullptr, {}); },
       "virtual uint32_t zib::auth::PrincipalIdentity::get_perms_from_aclspec(const "
       "DoutPrefixProvider*, const zib::auth::Identity::aclspec_t&) const"},
      {[&] { id.is_admin(); }, "virtual bool zib::auth::PrincipalIdentity::is_admin() const"},
      {[&] { id.is_owner_of(owner); },
       "virtual bool zib::auth::PrincipalIdentity::is_owner_of(const zib_owner&) const"},
      {[&] { id.is_root(); }, "virtual bool zib::auth::PrincipalIdentity::is_root() const"},
      {[&] { id.get_perm_mask(); },
       "virtual uint32_t zib::auth::PrincipalIdentity::get_perm_mask() const"},
      {[&] { id.get_acct_name(); },
       "virtual std::string zib::auth::PrincipalIdentity::get_acct_name() const"},
      {[&] { id.get_subuser(); },
       "virtual std::string zib::auth::PrincipalIdentity::get_subuser() const"},
      {[&] { id.get_tenant(); },
       "virtual const std::string& zib::auth::PrincipalIdentity::get_tenant() const"},
      {[&] { id.get_account(); },
       "virtual const std::optional<ZIBAccountInfo>& "
       "zib::auth::PrincipalIdentity::get_account() const"},
      // The defaults reach an unsupported operation.
      {[&] { id.is_anonymous(); },
       "virtual bool zib::auth::PrincipalIdentity::is_owner_of(const zib_owner&) const"},
      {[&] { id.is_root_of(owner); }, "virtual bool zib::auth::PrincipalIdentity::is_root() const"},
  };
  for (const auto& c : cases) {
    // Matching the signature proves which operation aborted, not just that the process died. For
    // the last two rows it names the virtual underneath: is_root_of stops in is_root, since that
    // is asked before ownership.
    EXPECT_DEATH(c.call(), abort_pattern(c.signature)) << c.signature;
  }
}

}  // namespace
