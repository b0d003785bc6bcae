/*
 * Pins down how principal texts are parsed, printed and ordered. Parsing cases are table rows:
 * each text goes through the typed or the free-form parser, and one shared helper compares the
 * result with the expected fields or the exact error message. Printing is checked against literal
 * strings, using principals built by the `make_` functions. The ordering tests insert into a
 * `PrincipalSet` and compare pairs directly, so they fix both which principals merge and the
 * sequence in which a set yields them.
 */
#include "zib/policy/principal.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "zib/policy/keywords.h"
#include "zib/policy/policy.h"

namespace {

using zib::auth::Principal;
using Kind = zib::auth::Principal::Kind;

// Starts with the closing backtick of the quoted input, so it only makes sense appended by
// `unsupported`. The whole message is compared, so any rewording in the parser has to be repeated
// here.
const std::string kUnsupportedTail =
    "` is not a supported AWS or Federated ARN. Supported ARNs are forms like: "
    "`arn:aws:iam::tenant:root` or a bare tenant name for a tenant, "
    "`arn:aws:iam::tenant:role/role-name` for a role, "
    "`arn:aws:sts::tenant:assumed-role/role-name/role-session-name` for an assumed role, "
    "`arn:aws:iam::tenant:user/user-name` for a user, "
    "`arn:aws:iam::tenant:oidc-provider/idp-url` for OIDC.";

// For `a:b` this gives "`a:b` is not a supported AWS or Federated ARN..." with the input quoted
// unchanged.
std::string unsupported(std::string_view text) {
  return "`" + std::string(text) + kUnsupportedTail;
}

const zib::IAM::Keyword* keyword(std::string_view name) {
  return zib::IAM::keyword_hash::lookup(name.data(), name.size());
}

std::string text_of(const Principal& p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

// The expected principal, field by field.
struct Expect {
  // Has no default, unlike the fields below, so every row names a kind. Rows fill the fields by
  // position: `Expect{Kind::service, "", "", "", "a:b"}` reaches `raw`, and reordering the members
  // would silently change what rows mean.
  Kind kind;
  std::string tenant = {};
  std::string id = {};
  std::string idp_url = {};
  std::string raw = {};
};

struct Case {
  // Selects the keyword in the typed cases. Free-form rows leave it empty because their schema is
  // part of `text`, and there it only appears in the trace.
  std::string_view type;
  std::string text;
  std::optional<Expect> expect;  // none: fails with `error`
  std::string error = {};
};

// Fields a row leaves out are still compared, as empty strings, so a value stored in the wrong
// field fails the case. `err` is looked at only when failure is expected; on success it is merely
// printed if the principal is missing.
void check(const Case& c, const std::optional<Principal>& got, const std::string& err) {
  SCOPED_TRACE(std::string(c.type) + " / '" + c.text + "'");
  if (!c.expect) {
    // The streamed text is evaluated only when the expectation fails, which is exactly when `got`
    // holds a value to dereference.
    EXPECT_FALSE(got.has_value()) << "parsed as " << text_of(*got);
    EXPECT_EQ(err, c.error);
    return;
  }
  // A fatal assertion returns from this helper only, which keeps the dereferences below from
  // touching an empty optional while the caller's loop goes on to the next row.
  ASSERT_TRUE(got.has_value()) << err;
  EXPECT_EQ(got->kind, c.expect->kind);
  EXPECT_EQ(got->user.tenant, c.expect->tenant);
  // No row can expect a namespace: parsing must always leave it empty.
  EXPECT_EQ(got->user.ns, "");
  EXPECT_EQ(got->user.id, c.expect->id);
  EXPECT_EQ(got->idp_url, c.expect->idp_url);
  EXPECT_EQ(got->raw, c.expect->raw);
}

// Must stay below `kUnsupportedTail`: both are built at start-up in order of definition, and rows
// call `unsupported`, which reads that string. Only the first slash of the resource splits it, so
// `user/dept/bob` gives id `dept/bob`. A lone `*` is a wildcard for `AWS` but a tenant named `*`
// for `Federated`. An OIDC provider keeps its URL and drops the tenant.
const std::vector<Case> kTypedCases = {
    {"AWS", "*", Expect{Kind::wildcard}, ""},
    {"AWS", "**", Expect{Kind::tenant, "**"}, ""},
    {"AWS", " *", Expect{Kind::tenant, " *"}, ""},
    {"AWS", "", Expect{Kind::tenant, ""}, ""},
    {"AWS", "acme", Expect{Kind::tenant, "acme"}, ""},
    // Tenant names keep their case.
    {"AWS", "ACME", Expect{Kind::tenant, "ACME"}, ""},
    {"AWS", "arn:aws:iam::Acme:user/Bob", Expect{Kind::user, "Acme", "Bob"}, ""},
    {"Federated", "*", Expect{Kind::tenant, "*"}, ""},
    {"AWS", "arn:aws:iam::acme:root", Expect{Kind::tenant, "acme"}, ""},
    {"AWS", "arn:aws:iam:::root", Expect{Kind::tenant, ""}, ""},
    // Only the resource decides; any service that parses is accepted.
    {"AWS", "arn:aws:s3:us-east-1:acme:root", Expect{Kind::tenant, "acme"}, ""},
    {"AWS", "arn:aws:iam::acme:user/bob", Expect{Kind::user, "acme", "bob"}, ""},
    {"AWS", "arn:aws:iam::acme:user/dept/bob", Expect{Kind::user, "acme", "dept/bob"}, ""},
    {"AWS", "arn:aws:iam::acme:user/", Expect{Kind::user, "acme", ""}, ""},
    {"AWS", "arn:aws:iam::acme:role/admin", Expect{Kind::role, "acme", "admin"}, ""},
    {"Federated", "arn:aws:iam::acme:role/admin", Expect{Kind::role, "acme", "admin"}, ""},
    {"AWS", "arn:aws:sts::acme:assumed-role/admin/session1",
     Expect{Kind::assumed_role, "acme", "admin/session1"}, ""},
    {"Federated", "arn:aws:iam::acme:oidc-provider/issuer/app",
     Expect{Kind::oidc_provider, "", "", "issuer/app"}, ""},
    {"AWS", "arn:aws:iam::acme:group/devs", std::nullopt,
     unsupported("arn:aws:iam::acme:group/devs")},
    {"AWS", "arn:aws:iam::acme:User/bob", std::nullopt, unsupported("arn:aws:iam::acme:User/bob")},
    {"AWS", "arn:aws:iam::acme:bob", std::nullopt, unsupported("arn:aws:iam::acme:bob")},
    {"AWS", "acme/bob", std::nullopt, unsupported("acme/bob")},
    {"Federated", "a:b", std::nullopt, unsupported("a:b")},
    {"Service", "anything at all", Expect{Kind::service, "", "", "", "anything at all"}, ""},
    {"Service", "", Expect{Kind::service}, ""},
    {"CanonicalUser", "abc", std::nullopt, "ZIB does not support canonical users."},
    {"Version", "x", std::nullopt, "ZIB does not support principals of type `Version`."},
};

TEST(PrincipalParse, TypedTextsGiveTheirKindOrTheExactError) {
  for (const auto& c : kTypedCases) {
    // Starts non-empty so that a parser that appended to the text, or left it untouched on
    // failure, would not match the expected message.
    std::string err = "previous content";
    auto got = zib::IAM::parse_principal_of_type(keyword(c.type), c.text, &err);
    check(c, got, err);
  }
}

// A null error pointer is allowed in both parsers, on failure and on success alike.
TEST(PrincipalParse, FailureWithoutErrorTextOnlyReturnsNone) {
  EXPECT_FALSE(zib::IAM::parse_principal_of_type(keyword("CanonicalUser"), "abc", nullptr));
  EXPECT_FALSE(zib::IAM::parse_principal("nonsense", nullptr));
  EXPECT_TRUE(zib::IAM::parse_principal("AWS:*", nullptr));
}

// The first colon ends the schema and the rest is passed on whole, so `Service:a:b` yields `a:b`.
// No colon at all is a form error, whereas `AWS:` is a tenant with an empty name. `Version` is
// rejected here as a schema, with a different message from the typed parser's.
TEST(PrincipalParse, FreeFormSchemaSelectsTheType) {
  const std::vector<Case> cases = {
      {"", "AWS:*", Expect{Kind::wildcard}, ""},
      {"", "AWS:", Expect{Kind::tenant, ""}, ""},
      {"", "AWS:arn:aws:iam::acme:user/bob", Expect{Kind::user, "acme", "bob"}, ""},
      {"", "Federated:*", Expect{Kind::tenant, "*"}, ""},
      {"", "Service:a:b", Expect{Kind::service, "", "", "", "a:b"}, ""},
      {"", "aws:*", std::nullopt, "`aws` is not a valid identity schema"},
      {"", "Version:1", std::nullopt, "`Version` is not a valid identity schema"},
      {"", ":x", std::nullopt, "`` is not a valid identity schema"},
      {"", "AWS", std::nullopt, "Identities are of the form SCHEMA:STRING"},
      {"", "", std::nullopt, "Identities are of the form SCHEMA:STRING"},
      {"", "CanonicalUser:abc", std::nullopt, "ZIB does not support canonical users."},
      {"", "AWS:acme/bob", std::nullopt, unsupported("acme/bob")},
  };
  for (const auto& c : cases) {
    std::string err;
    // `err` is bound by reference, so the helper reads it after the parse has written it, whatever
    // order the arguments are evaluated in.
    check(c, zib::IAM::parse_principal(c.text, &err), err);
  }
}

TEST(PrincipalPrint, EachKindHasItsTextForm) {
  struct P {
    Principal p;
    std::string_view text;
  };
  const P cases[] = {
      {Principal::make_wildcard(), "*"},
      {Principal::make_service("s3.amazonaws.com"), "s3.amazonaws.com"},
      {Principal::make_tenant("acme"), "arn:aws:iam:acme:root"},
      {Principal::make_user("acme", "bob"), "arn:aws:iam:acme:user/bob"},
      {Principal::make_role("acme", "admin"), "arn:aws:iam:acme:role/admin"},
      {Principal::make_assumed_role("acme", "admin/s1"), "arn:aws:iam:acme:role/admin/s1"},
      {Principal::make_oidc_provider("issuer/app"), "arn:aws:iam::role/"},
      {Principal::make_tenant(""), "arn:aws:iam::root"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.p), c.text);
}

// Services differ only in `raw` and providers only in `idp_url`, so a comparison that skipped
// either field would drop elements.
TEST(PrincipalOrder, SetKeepsEveryDistinctServiceAndProvider) {
  zib::IAM::PrincipalSet set;
  set.insert(Principal::make_service("a"));
  set.insert(Principal::make_service("b"));
  set.insert(Principal::make_oidc_provider("issuer/one"));
  set.insert(Principal::make_oidc_provider("issuer/two"));
  set.insert(Principal::make_service("a"));
  // Five inserts leave four elements, because service `a` is added twice.
  ASSERT_EQ(set.size(), 4u);
  std::vector<std::string> got;
  for (const auto& p : set) got.push_back(p.is_service() ? p.raw : p.idp_url);
  // Providers come first although `a` sorts before `issuer/one`: kind is compared before any text.
  EXPECT_EQ(got, (std::vector<std::string>{"issuer/one", "issuer/two", "a", "b"}));
}

TEST(PrincipalOrder, EqualPrincipalsMergeAndKindsOrderFirst) {
  zib::IAM::PrincipalSet set;
  set.insert(Principal::make_wildcard());
  set.insert(Principal::make_role("acme", "admin"));
  set.insert(Principal::make_user("acme", "bob"));
  set.insert(Principal::make_user("acme", "bob"));
  // Fatal, because the three iterator steps below would run past the end of a smaller set.
  ASSERT_EQ(set.size(), 3u);
  auto it = set.begin();
  EXPECT_TRUE(it++->is_user());
  EXPECT_TRUE(it++->is_role());
  EXPECT_TRUE(it++->is_wildcard());
}

// The order is kind, tenant, namespace, id, `idp_url`, `raw`. In the "before" pairs the later
// field runs the opposite way, so swapping the two comparisons would reverse the result.
TEST(PrincipalOrder, FieldsCompareInOrderBytewise) {
  // Each pair is strictly ascending and differs only from the field named.
  struct Pair {
    Principal lo, hi;
    std::string_view why;
  };
  Principal ns_lo = Principal::make_user("t", "x");
  Principal ns_hi = ns_lo;
  // `make_user` is called without a namespace, so it is set on the field directly.
  ns_hi.user.ns = "n";
  Principal ns_before_id_lo = Principal::make_user("t", "z");
  ns_before_id_lo.user.ns = "a";
  Principal ns_before_id_hi = Principal::make_user("t", "a");
  ns_before_id_hi.user.ns = "b";
  Principal id_before_url_lo = Principal::make_user("t", "a");
  id_before_url_lo.idp_url = "z";
  Principal id_before_url_hi = Principal::make_user("t", "b");
  id_before_url_hi.idp_url = "a";
  Principal url_before_raw_lo = Principal::make_oidc_provider("a");
  url_before_raw_lo.raw = "z";
  Principal url_before_raw_hi = Principal::make_oidc_provider("b");
  url_before_raw_hi.raw = "a";
  const Pair pairs[] = {
      {Principal::make_user("z", "z"), Principal::make_role("a", "a"), "kind before tenant"},
      {Principal::make_user("a", "z"), Principal::make_user("b", "a"), "tenant before id"},
      {ns_lo, ns_hi, "namespace"},
      {ns_before_id_lo, ns_before_id_hi, "namespace before id"},
      {id_before_url_lo, id_before_url_hi, "id before idp_url"},
      {url_before_raw_lo, url_before_raw_hi, "idp_url before raw"},
      {Principal::make_user("t", "bo"), Principal::make_user("t", "bob"), "proper prefix"},
      {Principal::make_user("t", "B"), Principal::make_user("t", "a"), "bytewise, not folded"},
      {Principal::make_tenant("ACME"), Principal::make_tenant("acme"), "tenant bytewise"},
      {Principal::make_oidc_provider("a"), Principal::make_oidc_provider("b"), "idp_url"},
      {Principal::make_service("a"), Principal::make_service("b"), "raw"},
  };
  for (const auto& p : pairs) {
    // Both directions and inequality are checked, so `<` and `==` cannot disagree about a pair.
    EXPECT_TRUE(p.lo < p.hi) << p.why;
    EXPECT_FALSE(p.hi < p.lo) << p.why;
    EXPECT_NE(p.lo, p.hi) << p.why;
  }
  EXPECT_EQ(Principal::make_user("t", "u"), Principal::make_user("t", "u"));
}

}  // namespace
