/*
 * Pins the exact text that policy types give when printed, from single effects, ARNs and
 * identities up to statements, whole policies and raw policy documents. A change in spacing, field
 * order or escaping therefore fails here. Small helpers build the inputs and capture what is
 * written to a stream. Conditions, statements and policies are printed through both operator<< and
 * fmt::format, which must agree.
 */
#include "zib/policy/print.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "zib/ids/arn.h"
#include "zib/policy/action.h"
#include "zib/policy/identity.h"
#include "zib/policy/keywords.h"
#include "zib/policy/policy.h"
#include "zib/policy/principal.h"

namespace {

using zib::ARN;
using zib::auth::Principal;
using zib::IAM::ActionSet;
using zib::IAM::Condition;
using zib::IAM::Effect;
using zib::IAM::Environment;
using zib::IAM::Policy;
using zib::IAM::Statement;
using zib::IAM::TokenID;

ARN arn(const char* text) {
  // EXPECT_TRUE records a failure but does not stop the test, so the fallback ARN below keeps a
  // bad literal from ending in a read of an empty result.
  auto a = ARN::parse(text, true);
  EXPECT_TRUE(a) << text << " is not an ARN";
  return a.value_or(ARN(zib::Partition::aws, zib::Service::s3, "", "", ""));
}

// Goes through operator<<, so a test can hold it against fmt::format for the same value.
template <typename T>
std::string streamed(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// Takes the printing function as an argument because the principal, ARN and action sets are
// printed by separate functions that share the shape (stream, set).
template <typename Print, typename Set>
std::string printed(Print print, const Set& s) {
  std::ostringstream os;
  print(os, s);
  return os.str();
}

// Values keep the order given here, and the printed text shows them in that order. Setting
// if_exists adds "IfExists" to the printed operator name.
Condition condition(TokenID op, std::string key, std::vector<std::string> values,
                    bool if_exists = false) {
  Condition c;
  c.op = op;
  c.key = std::move(key);
  c.values = std::move(values);
  c.if_exists = if_exists;
  return c;
}

TEST(PolicyPrint, EffectsByName) {
  EXPECT_EQ(fmt::format("{}", Effect::Allow), "Allow");
  EXPECT_EQ(fmt::format("{}", Effect::Deny), "Deny");
  EXPECT_EQ(fmt::format("{}", Effect::Pass), "Pass");
}

TEST(PolicyPrint, OptionalArnIsDashesWhenEmpty) {
  // The ARN needs a name of its own: std::reference_wrapper does not bind to a temporary, and the
  // wrapped object must outlive the formatting.
  const ARN a = arn("arn:aws:s3:::bucket/key");
  using Ref = std::optional<std::reference_wrapper<const ARN>>;
  EXPECT_EQ(fmt::format("{}", Ref()), "--");
  EXPECT_EQ(fmt::format("{}", Ref(a)), "arn:aws:s3:::bucket/key");
  EXPECT_EQ(fmt::format("{}", a), "arn:aws:s3:::bucket/key");
}

TEST(PolicyPrint, OptionalIdentityIsDashesWhenEmptyElseItsText) {
  const zib::auth::PrincipalIdentity bob(Principal::make_user("acme", "bob"));
  const zib::auth::PrincipalIdentity everybody(Principal::make_wildcard());
  using Ref = std::optional<std::reference_wrapper<const zib::auth::Identity>>;
  EXPECT_EQ(fmt::format("{}", Ref()), "--");
  EXPECT_EQ(fmt::format("{}", Ref(bob)), "arn:aws:iam:acme:user/bob");
  EXPECT_EQ(fmt::format("{}", Ref(everybody)), "*");
  // fmt picks a formatter by static type, so the cast checks the one for the Identity base rather
  // than one for the derived class.
  EXPECT_EQ(fmt::format("{}", static_cast<const zib::auth::Identity&>(bob)),
            "arn:aws:iam:acme:user/bob");
}

TEST(PolicyPrint, EnvironmentIsQuotedEscapedMap) {
  EXPECT_EQ(fmt::format("{}", Environment{}), "{}");
  EXPECT_EQ(fmt::format("{}", Environment{{"aws:UserId", "bob"}}), R"({"aws:UserId": "bob"})");
  // Here both quotes and backslashes are escaped, unlike in policy texts: the key k" prints as
  // k\", the line feed as the two characters \n, and the single backslash as two.
  EXPECT_EQ(fmt::format("{}", Environment{{"k\"", "a\nb\\"}}), R"({"k\"": "a\nb\\"})");
  // Two keys come out in the map's own order, separated by ", ".
  const Environment two{{"a", "1"}, {"b", "2"}};
  // The first key is read from the same object that is formatted, so the test holds whichever
  // order the map gives.
  const std::string expected =
      two.begin()->first == "a" ? R"({"a": "1", "b": "2"})" : R"({"b": "2", "a": "1"})";
  EXPECT_EQ(fmt::format("{}", two), expected);
}

// Inserted as wildcard, role, user but printed as user, role, wildcard: the set's sort order
// decides, not the order of insertion.
TEST(PolicyPrint, PrincipalSetInSetOrder) {
  zib::IAM::PrincipalSet s;
  s.insert(Principal::make_wildcard());
  s.insert(Principal::make_role("acme", "admin"));
  s.insert(Principal::make_user("acme", "bob"));
  EXPECT_EQ(printed(zib::IAM::print_principal_set, s),
            "{ arn:aws:iam:acme:user/bob, arn:aws:iam:acme:role/admin, * }");
  zib::IAM::PrincipalSet one;
  // A service principal prints as its bare name, with no ARN around it.
  one.insert(Principal::make_service("s3.amazonaws.com"));
  EXPECT_EQ(printed(zib::IAM::print_principal_set, one), "{ s3.amazonaws.com }");
}

// An empty ARN set prints "[]" with no space, while an empty action set prints "[ ]". Text that is
// compared or searched for has to respect the difference.
TEST(PolicyPrint, ArnSetIsBracketsWhenEmpty) {
  zib::IAM::ARNSet s;
  EXPECT_EQ(printed(zib::IAM::print_arn_set, s), "[]");
  s.insert(arn("arn:aws:s3:::b"));
  s.insert(arn("arn:aws:s3:::a/*"));
  EXPECT_EQ(printed(zib::IAM::print_arn_set, s), "[ arn:aws:s3:::a/*, arn:aws:s3:::b ]");
}

TEST(PolicyPrint, ActionSetInBitOrderWithAggregates) {
  ActionSet s;
  EXPECT_EQ(printed(zib::IAM::print_action_set, s), "[ ]");
  // Put is set before Get, yet Get prints first, because the printer walks the bits from low to
  // high.
  s.set(zib::IAM::s3PutObject);
  s.set(zib::IAM::s3GetObject);
  EXPECT_EQ(printed(zib::IAM::print_action_set, s), "[ s3:GetObject, s3:PutObject ]");

  ActionSet lambda;
  // The wildcard sets the service's two actions and also its aggregate bit, which prints as
  // "s3-object-lambda:*" after them. ASSERT stops the test if nothing matched, as the text below
  // would then mean little.
  ASSERT_TRUE(zib::IAM::add_matching_actions("s3-object-lambda:*", lambda));
  EXPECT_EQ(printed(zib::IAM::print_action_set, lambda),
            "[ s3-object-lambda:GetObject, s3-object-lambda:ListBucket, s3-object-lambda:* ]");

  // With every bit set, just the start, one border between services and the end are checked, so
  // the full list of action names need not be repeated here.
  const std::string all = printed(zib::IAM::print_action_set, ActionSet().set());
  // rfind with position 0 can match at the very start and nowhere else, so this is a prefix test.
  EXPECT_EQ(all.rfind("[ s3:GetObject, s3:GetObjectVersion, ", 0), 0u) << all;
  // The aggregate s3:* comes directly before the first action of the next service, so it closes
  // its own service's run of bits.
  EXPECT_NE(all.find(", s3:*, s3-object-lambda:GetObject, "), std::string::npos) << all;
  EXPECT_TRUE(all.ends_with(", organizations:* ]")) << all;
}

// The suffix IfExists follows the operator, while a set qualifier such as ForAnyValue: stays in
// front of it. A key without values prints "k[]", with no inner spaces.
TEST(PolicyPrint, Conditions) {
  struct Case {
    Condition c;
    const char* text;
  } const cases[] = {
      {condition(TokenID::StringEquals, "k", {"a", "b"}, true),
       "StringEqualsIfExists: { k[ a, b ] }"},
      {condition(TokenID::StringEquals, "k", {}), "StringEquals: { k[] }"},
      {condition(TokenID::ForAnyValueStringLike, "aws:TagKeys", {"team-*"}),
       "ForAnyValue:StringLike: { aws:TagKeys[ team-* ] }"},
      {condition(TokenID::IpAddress, "aws:SourceIp", {"10.0.0.0/8"}, true),
       "IpAddressIfExists: { aws:SourceIp[ 10.0.0.0/8 ] }"},
      {condition(TokenID::Null, "s3:prefix", {"true"}), "Null: { s3:prefix[ true ] }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(streamed(c.c), c.text);
    EXPECT_EQ(fmt::format("{}", c.c), c.text);
  }
}

TEST(PolicyPrint, Statements) {
  Statement only_effect;  // a new statement denies
  // Within a statement, Pass prints as "Deny", although the effect formatted by itself gives
  // "Pass". The statement's text therefore does not tell the two apart.
  Statement pass_effect;
  pass_effect.effect = Effect::Pass;

  Statement example;
  example.sid = "s1";
  example.effect = Effect::Allow;
  example.actions.set(zib::IAM::s3GetObject);
  example.resources.insert(arn("arn:aws:s3:::b"));

  Statement full;
  // An empty Sid is still a Sid: it prints as "Sid: " with nothing after it, whereas a statement
  // whose Sid was not set leaves the field out.
  full.sid = "";
  full.principals.insert(Principal::make_user("acme", "bob"));
  full.not_principals.insert(Principal::make_tenant("other"));
  full.effect = Effect::Deny;
  full.actions.set(zib::IAM::s3PutObject);
  full.not_actions.set(zib::IAM::s3DeleteObject);
  full.resources.insert(arn("arn:aws:s3:::b/*"));
  full.not_resources.insert(arn("arn:aws:s3:::b/private/*"));
  full.conditions.push_back(condition(TokenID::StringEquals, "aws:UserId", {"bob"}));
  full.conditions.push_back(condition(TokenID::Bool, "aws:SecureTransport", {"true"}, true));

  // Effect is printed even when nothing else is set, while empty sets and an empty condition list
  // are left out. Here the Not fields appear without their positive partners.
  Statement not_only;
  not_only.effect = Effect::Allow;
  not_only.not_actions.set(zib::IAM::s3DeleteObject);
  not_only.not_resources.insert(arn("arn:aws:s3:::b"));

  struct Case {
    // Held by reference, so the statements above must stay alive for as long as the table is used.
    const Statement& s;
    const char* text;
  } const cases[] = {
      {only_effect, "{ Effect: Deny }"},
      {pass_effect, "{ Effect: Deny }"},
      {example,
       "{ Sid: s1, Effect: Allow, Action: [ s3:GetObject ], Resource: [ arn:aws:s3:::b ] }"},
      {full,
       "{ Sid: , Principal: { arn:aws:iam:acme:user/bob }, NotPrincipal: { arn:aws:iam:other:root "
       "}, Effect: Deny, Action: [ s3:PutObject ], NotAction: [ s3:DeleteObject ], Resource: [ "
       "arn:aws:s3:::b/* ], NotResource: [ arn:aws:s3:::b/private/* ], Condition: { "
       "StringEquals: { aws:UserId[ bob ] }, BoolIfExists: { aws:SecureTransport[ true ] } } }"},
      {not_only,
       "{ Effect: Allow, NotAction: [ s3:DeleteObject ], NotResource: [ arn:aws:s3:::b ] }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(streamed(c.s), c.text);
    EXPECT_EQ(fmt::format("{}", c.s), c.text);
  }
}

// A missing Version prints as 2008-10-17, and a lone statement object prints like a list of one.
// An empty Id is kept as "Id: ", while a missing one is dropped, as is Statements when there are
// none.
TEST(PolicyPrint, Policies) {
  struct Case {
    const char* json;
    const char* text;
  } const cases[] = {
      {R"({})", "{ Version: 2008-10-17 }"},
      {R"({"Version": "2012-10-17"})", "{ Version: 2012-10-17 }"},
      {R"({"Version": "2012-10-17", "Id": "p1"})", "{ Version: 2012-10-17, Id: p1 }"},
      {R"({"Statement": {"Effect": "Deny"}})",
       "{ Version: 2008-10-17, Statements: [ { Effect: Deny } ] }"},
      {R"({"Version": "2012-10-17", "Id": "", "Statement": [
          {"Sid": "a", "Effect": "Allow", "Action": "s3:GetObject"},
          {"Effect": "Deny", "Principal": "*", "Resource": "arn:aws:s3:::b"}]})",
       "{ Version: 2012-10-17, Id: , Statements: [ { Sid: a, Effect: Allow, Action: [ "
       "s3:GetObject ] }, { Principal: { * }, Effect: Deny, Resource: [ arn:aws:s3:::b ] } ] }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Policy p(nullptr, nullptr, c.json, true);
    EXPECT_EQ(streamed(p), c.text);
    EXPECT_EQ(fmt::format("{}", p), c.text);
  }
}

}  // namespace

namespace {

// Texts of the policy are its author's: shown escaped, quotes and plain backslashes as written.
TEST(PolicyPrint, PolicyTextsAreEscaped) {
  // The parser first turns the JSON escapes into real control characters, and the printer then
  // escapes them again. So "C:\\dir" in the JSON is stored with one backslash and printed with
  // one, while the decoded line feed in "x\nAllow" comes back as a backslash and an n. The
  // principal is printed from its parsed parts: "iam::acme" in the input becomes "iam:acme".
  const Policy p(nullptr, nullptr,
                 R"({"Version": "2012-10-17", "Id": "p\n1", "Statement": [{"Sid": "s\u001b[2J",
                     "Effect": "Allow", "Principal": {"AWS": "arn:aws:iam::acme:user/b\u0085"},
                     "Action": "s3:GetObject", "Resource": "arn:aws:s3:::b/\"q\"\r\nAllow",
                     "Condition": {"StringLike": {"k\t": ["C:\\dir", "x\nAllow"]}}}]})",
                 true);
  const std::string text =
      R"({ Version: 2012-10-17, Id: p\n1, Statements: [ { Sid: s\u001b[2J, Principal: { )"
      R"(arn:aws:iam:acme:user/b\u0085 }, Effect: Allow, Action: [ s3:GetObject ], Resource: [ )"
      R"(arn:aws:s3:::b/"q"\r\nAllow ], Condition: { StringLike: { k\t[ C:\dir, x\nAllow ] } } } ] })";
  EXPECT_EQ(streamed(p), text);
  EXPECT_EQ(fmt::format("{}", p), text);
  // An ARN formatted outside a policy is escaped too. The C++ escape \x1b ends at the bracket,
  // which is not a hex digit.
  EXPECT_EQ(fmt::format("{}", arn("arn:aws:s3:::b/\x1b[1A")), R"(arn:aws:s3:::b/\u001b[1A)");
}

// The document keeps the lines its author wrote; a block comment is the one place where a
// document that parses holds free text across lines, so it is escaped whole.
TEST(PolicyPrint, DocumentKeepsItsLayoutButNotACommentsLineBreaks) {
  struct Case {
    std::string text;
    std::string shown;
  } const cases[] = {
      {"{\n\t\"Id\": \"a\\nb\"\n}", "{\n\t\"Id\": \"a\\nb\"\n}"},
      {"{\r\n  \"Id\": \"1\"\r\n}\r\n", "{\r\n  \"Id\": \"1\"\r\n}\r\n"},
      {"{ \"Id\": \"1\" }\r{}", "{ \"Id\": \"1\" }\\r{}"},
      {"{ /*\nAllow\n*/ }", "{ /*\\nAllow\\n*/ }"},
      {"{ /* \x1b[2J\t*/\n}", "{ /* \\u001b[2J\\t*/\n}"},
      {"{ /*/\nAllow*/ }", "{ /*/\\nAllow*/ }"},
      {"{ /* unclosed\nAllow", "{ /* unclosed\\nAllow"},
      // No comment opens inside a string or a line comment.
      {"{ \"Id\": \"/*\",\n\"Sid\": \"\\\"/*\"\n}", "{ \"Id\": \"/*\",\n\"Sid\": \"\\\"/*\"\n}"},
      {"{ // note /* here\n\"Id\": \"1\"\n}", "{ // note /* here\n\"Id\": \"1\"\n}"},
      {"{ // \x1b[2J\r\n}", "{ // \\u001b[2J\r\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt::format("{}", zib::IAM::PolicyDocument{c.text}), c.shown) << c.text;
  }
}

}  // namespace
