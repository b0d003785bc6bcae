/*
 * Feeds JSON policy texts to the Policy constructor and checks both of its outcomes: the parsed
 * statements, or a PolicyParseException with an exact message and offset. Small helpers wrap a
 * statement body in a document, parse it, and return either the first statement or the refusal
 * message. The early tests cover refusals. Those in the middle cover actions, including patterns
 * repeated often enough to disturb the parser's memory of earlier matches, followed by principals,
 * resources and conditions. The last group covers invalid principals, which are refused or skipped
 * and logged depending on the constructor's final argument.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "common/test_context.h"
#include "zib/policy/action.h"
#include "zib/policy/policy.h"

namespace {

using zib::ARN;
using zib::auth::Principal;
using zib::IAM::ActionSet;
using zib::IAM::Effect;
using zib::IAM::Policy;
using zib::IAM::PolicyParseException;
using zib::IAM::TokenID;

// The message of the exception the parse throws, or "" when it succeeds.
std::string refusal(const std::string& text, const std::string* tenant = nullptr,
                    bool reject = true) {
  // Only the parser's own exception is turned into text. Any other type passes through and fails
  // the calling test. No expected message is empty, so "" clearly means that the text was
  // accepted.
  try {
    Policy p(nullptr, tenant, text, reject);
  } catch (const PolicyParseException& e) {
    return e.what();
  }
  return "";
}

// A refused text throws out of this helper and fails the test that called it, so it is meant for
// texts that should parse.
Policy parse(const std::string& text, const std::string* tenant = nullptr) {
  return Policy(nullptr, tenant, text, true);
}

// A copy of the first statement of `text`.
zib::IAM::Statement first(const std::string& text, const std::string* tenant = nullptr) {
  // Returned by value because the Policy is a temporary that dies with this statement. A document
  // without statements makes at() throw.
  return parse(text, tenant).statements.at(0);
}

// A document of one statement.
std::string statement(std::string_view body) {
  // The text before the body is 40 bytes long and two closing braces follow it. Many expected
  // offsets below rest on this: a body of `"Action": ""` is 12 bytes, so its value ends at offset
  // 52. Changing the wrapper moves them all.
  return R"({"Version": "2012-10-17", "Statement": {)" + std::string(body) + "}}";
}

// A document and the whole message expected for it, offset included.
struct Refusal {
  std::string text;
  std::string what;
};

// Offsets are those of the token the parser refused (just past it) or of the
// byte the reader could not take.
const std::vector<Refusal> kRefusals = {
    {R"()", R"(At character offset 0, The document is empty.)"},
    {R"(   )", R"(At character offset 3, The document is empty.)"},
    {R"(/* only */ )", R"(At character offset 11, The document is empty.)"},
    {R"({} x)",
     R"(At character offset 3, The document root must not be followed by other values.)"},
    {R"({"Id": "x"}})",
     R"(At character offset 11, The document root must not be followed by other values.)"},
    {R"({"Version": "2012-10-17" "Id": "x"})",
     R"(At character offset 25, Missing a comma or '}' after an object member.)"},
    {R"({"Statement": [{"Effect": "Deny"}})",
     R"(At character offset 33, Missing a comma or ']' after an array element.)"},
    {R"({"Version" "2012-10-17"})",
     R"(At character offset 11, Missing a colon after a name of object member.)"},
    {R"({"Id": "x"} /x)", R"(At character offset 13, Unspecific syntax error.)"},
    {R"({"Version": "2013-01-01"})",
     R"(At character offset 24, `2013-01-01` is not a valid version. Valid versions are `2008-10-17` and `2012-10-17`.)"},
    {R"({"Version": true})", R"(At character offset 16, No error?)"},
    {R"({"Version": null})", R"(At character offset 16, No error?)"},
    {R"({"Statement": [false]})", R"(At character offset 20, No error?)"},
    {R"({"Version": 2012})",
     R"(At character offset 16, Numbers are not allowed outside condition arguments.)"},
    {R"({"Statement": {"Sid": -1.5e3}})",
     R"(At character offset 28, Numbers are not allowed outside condition arguments.)"},
    {R"(1)", R"(At character offset 1, Number not allowed at top level.)"},
    {R"(12345)", R"(At character offset 5, Number not allowed at top level.)"},
    {R"("x")", R"(At character offset 3, String not allowed at top level.)"},
    {R"([])", R"(At character offset 1, Array not allowed at top level.)"},
    {R"({"Statement": "x"})",
     R"(At character offset 17, `x` is not valid in the context of `Statement`.)"},
    {R"({"Statement": [{"Effect": "Deny"}, "x"]})",
     R"(At character offset 38, `x` is not valid in the context of `Statement`.)"},
    {R"({"Statement": ["x", {}]})",
     R"(At character offset 18, `x` is not valid in the context of `Statement`.)"},
    {R"({"Version": "2012-10-17", "Version": "2012-10-17"})",
     R"(At character offset 35, Token `Version` is not allowed in the context of `<Top>`.)"},
    {R"({"Statement": [], "Statement": []})",
     R"(At character offset 29, Token `Statement` is not allowed in the context of `<Top>`.)"},
    {R"({"Effect": "Allow"})",
     R"(At character offset 9, Token `Effect` is not allowed in the context of `<Top>`.)"},
    {R"({"version": "2012-10-17"})", R"(At character offset 10, Unknown key `version`.)"},
    {R"({"Statement": [{"Effect": "Allow", "Effect": "Deny"}]})",
     R"(At character offset 43, Token `Effect` is not allowed in the context of `Statement`.)"},
    {R"({"Statement": {"Version": "2012-10-17"}})",
     R"(At character offset 24, Token `Version` is not allowed in the context of `Statement`.)"},
    {R"({"Statement": {"Principal": ["*"]}})",
     R"(At character offset 29, `Principal` does not take array.)"},
    {R"({"Statement": [[]]})", R"(At character offset 16, `Statement` does not take array.)"},
    {R"({"Statement": {"Principal": "foo"}})",
     R"(At character offset 33, `foo` is not valid in the context of `Principal`.)"},
    {R"({"Statement": {"Principal": "*foo"}})",
     R"(At character offset 34, `*foo` is not valid in the context of `Principal`.)"},
    {R"({"Statement": {"Effect": "Deny", "NotPrincipal": "* "}})",
     R"(At character offset 53, `* ` is not valid in the context of `NotPrincipal`.)"},
    {R"({"Statement": {"Principal": {"AWS": "*"}, "NotPrincipal": {"AWS": "x"}}})",
     R"(At character offset 64, Token `AWS` is not allowed in the context of `NotPrincipal`.)"},
    {R"({"Statement": {"Principal": {"AWS": "*", "AWS": "*"}}})",
     R"(At character offset 46, Token `AWS` is not allowed in the context of `Principal`.)"},
    {R"({"Statement": {"Principal": {"Sid": "x"}}})",
     R"(At character offset 34, Token `Sid` is not allowed in the context of `Principal`.)"},
    {R"({"Statement": {"Principal": {"aws": "x"}}})",
     R"(At character offset 34, Unknown key `aws`.)"},
    {R"({"Statement": {"Principal": {"AWS": {}}}})",
     R"(At character offset 37, The AWS keyword cannot introduce an object.)"},
    {R"({"Version": {}})",
     R"(At character offset 13, The Version keyword cannot introduce an object.)"},
    {R"({"Statement": {"Action": {}}})",
     R"(At character offset 26, The Action keyword cannot introduce an object.)"},
    {R"({"Statement": {"Effect": "Allow", "NotPrincipal": "*"}})",
     R"(At character offset 53, Allow with NotPrincipal is not allowed.)"},
    {R"({"Statement": {"NotPrincipal": "*", "Effect": "Allow"}})",
     R"(At character offset 53, Allow with NotPrincipal is not allowed.)"},
    {R"({"Statement": {"NotPrincipal": {"AWS": ["acme"]}, "Effect": "Allow"}})",
     R"(At character offset 67, Allow with NotPrincipal is not allowed.)"},
    {R"({"Statement": {"Effect": "allow"}})",
     R"(At character offset 32, `allow` is not a valid effect.)"},
    {R"({"Statement": {"Effect": "Pass"}})",
     R"(At character offset 31, `Pass` is not a valid effect.)"},
    {R"({"Statement": {"Action": "s3:NoSuch"}})",
     R"(At character offset 36, `s3:NoSuch` is not a valid action.)"},
    {R"({"Statement": {"Action": ["s3:GetObject", "GetObject"]}})",
     R"(At character offset 53, `GetObject` is not a valid action.)"},
    {R"({"Statement": {"Action": "*Object"}})",
     R"(At character offset 34, `*Object` is not a valid action.)"},
    {R"({"Statement": {"NotAction": "*foo"}})",
     R"(At character offset 34, `*foo` is not a valid action.)"},
    {R"({"Statement": {"Action": "*:Nothing*"}})",
     R"(At character offset 37, `*:Nothing*` is not a valid action.)"},
    {R"({"Statement": {"Resource": "bucket"}})",
     R"(At character offset 35, `bucket` is not a valid ARN. Resource ARNs should have a format like `arn:aws:s3::tenant:resource' or `arn:aws:s3:::resource`.)"},
    {R"({"Statement": {"NotResource": ["arn:aws:s3:::ok", "arn:aws"]}})",
     R"(At character offset 59, `arn:aws` is not a valid ARN. Resource ARNs should have a format like `arn:aws:s3::tenant:resource' or `arn:aws:s3:::resource`.)"},
    {R"({"Statement": {"Condition": {"FooIfExists": {}}}})",
     R"(At character offset 42, Unknown key `Foo`.)"},
    {R"({"Statement": {"Condition": {"IfExists": {}}}})",
     R"(At character offset 39, Unknown key ``.)"},
    {R"({"Statement": {"Condition": {"EffectIfExists": {}}}})",
     R"(At character offset 45, Token `Effect` is not allowed in the context of `Condition`.)"},
    {R"({"Statement": {"Condition": {"Null": {"Service": "true"}}}})",
     R"(At character offset 47, Token `Service` is not allowed in the context of `Null`.)"},
    {R"({"Statement": {"Condition": {"StringEquals": {"kIfExists": {}}}}})",
     R"(At character offset 60, The <Condition Key> keyword cannot introduce an object.)"},
    {R"({"Statement": {"Condition": {"StringEquals": {"k": [["a"]]}}}})",
     R"(At character offset 53, `<Condition Key>` does not take array.)"},
    {R"({"Statement": {"Condition": {"StringEquals": "v"}}})",
     R"(At character offset 48, `v` is not valid in the context of `StringEquals`.)"},
    {R"({"Statement": {"Condition": "v"}})",
     R"(At character offset 31, `v` is not valid in the context of `Condition`.)"},
    {R"({"Statement": {"Condition": {"StringEquals": {"k": "$x"}}}})",
     R"(At character offset 55, Invalid interpolation `$x`.)"},
    {R"({"Statement": {"Condition": {"StringEquals": {"k": ["a", "${x"]}}}})",
     R"(At character offset 62, Invalid interpolation `${x`.)"},
    {R"({"Statement": {"Condition": {"StringEquals": {"k": "$"}}}})",
     R"(At character offset 54, Invalid interpolation `$`.)"},
    {R"({"Statement": {"Condition": {"StringEquals": {"k": "${"}}}})",
     R"(At character offset 55, Invalid interpolation `${`.)"},
    {R"({"Statement": {"Effect": "Deny", "Condition": [{}], "Effect": "Allow"}})",
     R"(At character offset 60, Token `Effect` is not allowed in the context of `Statement`.)"},
    {R"({"Statement": {"Principal": {"CanonicalUser": "abc"}}})",
     R"(At character offset 51, ZIB does not support canonical users.)"},
    {R"({"Statement": {"Principal": {"AWS": ["acme", "acme/bob"]}}})",
     R"(At character offset 55, `acme/bob` is not a supported AWS or Federated ARN. Supported ARNs are forms like: `arn:aws:iam::tenant:root` or a bare tenant name for a tenant, `arn:aws:iam::tenant:role/role-name` for a role, `arn:aws:sts::tenant:assumed-role/role-name/role-session-name` for an assumed role, `arn:aws:iam::tenant:user/user-name` for a user, `arn:aws:iam::tenant:oidc-provider/idp-url` for OIDC.)"},
    {R"({"Id": "x"}])",
     R"(At character offset 11, The document root must not be followed by other values.)"},
};

TEST(PolicyParseRefusal, EachRefusalHasItsReasonAndOffset) {
  // For a refused token the offset is just past it: in `{"Version": 2012}` the number takes bytes
  // 12 to 15, so 16 is reported. For a byte the reader cannot take, it is the byte itself: in
  // `{"Version": "2012-10-17" "Id": "x"}` the quote that stands where a comma is needed is byte
  // 25.
  for (const auto& c : kRefusals) {
    // Rows whose operator ends in IfExists show that the suffix is removed before the word is
    // looked up: `FooIfExists` is reported as `Foo`, and `IfExists` alone as an empty key.
    // `EffectIfExists` is recognised as Effect and then refused for its place.
    EXPECT_EQ(refusal(c.text), c.what) << "policy: " << c.text;
  }
}

TEST(PolicyParseRefusal, ExceptionKeepsTheReaderResult) {
  try {
    Policy p(nullptr, nullptr, R"({"Version": 2012})", true);
    FAIL() << "accepted";
  } catch (const PolicyParseException& e) {
    // RapidJSON reports termination when the handler that receives its events stops the parse, so
    // this refusal came from the policy rules. The second half of the test takes an error that the
    // reader found by itself, after the root object was complete.
    EXPECT_EQ(e.result().Code(), rapidjson::kParseErrorTermination);
    EXPECT_EQ(e.result().Offset(), 16u);
  }
  try {
    Policy p(nullptr, nullptr, "{} x", true);
    FAIL() << "accepted";
  } catch (const PolicyParseException& e) {
    EXPECT_EQ(e.result().Code(), rapidjson::kParseErrorDocumentRootNotSingular);
    EXPECT_EQ(e.result().Offset(), 3u);
  }
}

TEST(PolicyParseRefusal, NulByteIsRefusedWhereItStands) {
  using namespace std::string_literals;
  // A NUL gets the same message as extra text after the root, wherever it stands, even inside a
  // string.
  const std::string root = "The document root must not be followed by other values.";
  struct Case {
    std::string text;
    std::size_t nul;
  };
  // The s suffix builds each string with its full length. Construction from a plain C string would
  // stop at the first NUL and drop the bytes under test. In the third case the opening quote is
  // byte 7 and the letter a byte 8, which puts the NUL at 9.
  const Case cases[] = {
      {"{}\0"s, 2},
      {"{}\0{\"Statement\": \"x\"}"s, 2},
      {"{\"Id\": \"a\0b\"}"s, 9},
      {"\0"s, 0},
      // Even an earlier fault does not hide the NUL.
      {"{\"Version\": \"bad\"}\0"s, 18},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.text), "At character offset " + std::to_string(c.nul) + ", " + root);
  }
}

// "\u0000" makes a zero byte of any key or value: the document is refused just past the text
// that holds it (past its closing quote), whatever the text stands for and even where a text is
// otherwise ignored.
TEST(PolicyParseRefusal, TextHoldingANulIsRefusedWhereItStands) {
  // One entry for each place where text can stand: keys, values, array elements, principals and
  // condition keys. Each holds the escape exactly once, which the offset calculation below relies
  // on.
  const std::string texts[] = {
      R"({"Id": "a\u0000b"})",
      R"({"Version": "2012-10-17\u0000"})",
      R"({"Id\u0000": "x"})",
      R"({"\u0000": "x"})",
      statement(R"("Sid": "\u0000")"),
      statement(R"("Effect": "Allow\u0000")"),
      statement(R"("Action": "s3:GetObject\u0000Tagging")"),
      statement(R"("Action": ["s3:PutObject", "s3:GetObject\u0000Tagging"])"),
      statement(R"("NotAction": "s3:GetObject\u0000Tagging")"),
      statement(R"("Action": "iam:GetUser\u0000*")"),
      statement(R"("Resource": "arn:aws:s3:::pub\u0000lic/*")"),
      statement(R"("NotResource": ["arn:aws:s3:::pub\u0000lic/*"])"),
      statement(R"("Principal": "*\u0000")"),
      statement(R"("Principal": {"AWS": "arn:aws:iam::acme:user/bob\u0000"})"),
      statement(R"("Principal": {"AWS": "acme\u0000:"})"),
      statement(R"("Principal": {"Service": ["s3.example", "\u0000"]})"),
      statement(R"("Principal": {"CanonicalUser": "\u0000"})"),
      statement(R"("Condition": {"StringLike\u0000": {"s3:prefix": "home/*"}})"),
      statement(R"("Condition": {"StringLike": {"s3:prefix\u0000": "home/*"}})"),
      statement(R"("Condition": {"StringLike": {"s3:prefix": "home/\u0000alice/*"}})"),
      statement(R"("Condition": {"ArnLike": {"aws:SourceArn": ["arn:aws:s3:::b\u0000-trusted"]}})"),
      statement(R"("Condition": {"Bool": {"aws:SecureTransport": "false\u0000"}})"),
      statement(R"("Condition": {"NumericLessThan": {"s3:max-keys": ["10", "\u0000"]}})"),
  };
  for (const std::string& text : texts) {
    // Finds the escape, then the next quote, which closes the text that holds it, and steps past
    // that. In the first entry the escape starts at byte 9 and the closing quote is byte 16,
    // giving 17.
    const std::size_t past = text.find('"', text.find("\\u0000")) + 1;
    const std::string expected =
        "At character offset " + std::to_string(past) + ", A text holds a NUL character.";
    EXPECT_EQ(refusal(text), expected) << text;
    // Skipping invalid principals must not skip this check: a NUL inside a principal is refused
    // with either setting.
    EXPECT_EQ(refusal(text, nullptr, false), expected) << text << " (principals not checked)";
  }
  // The same text with its offset written by hand, so the calculation in the loop is itself
  // checked once.
  EXPECT_EQ(refusal(R"({"Id": "a\u0000b"})"),
            "At character offset 17, A text holds a NUL character.");
  // Without a zero byte the same places take the text; a bad principal is ignored.
  EXPECT_EQ(refusal(statement(R"("Principal": {"AWS": "acme:"})"), nullptr, false), "");
  // Only the zero byte is refused, and the neighbouring control character is accepted.
  EXPECT_EQ(refusal(R"({"Id": "a\u0001b"})"), "");
  // Here the JSON text has an escaped backslash followed by plain letters and digits. It decodes
  // to a backslash and "u0000", with no zero byte in it.
  EXPECT_EQ(first(statement(R"("Sid": "a\\u0000b", "Effect": "Allow")")).sid, "a\\u0000b");
}

TEST(PolicyParseRefusal, DeepNestingIsRefusedAtTheFirstExtraContainer) {
  const std::string prefix = R"({"Statement": {"Condition": {"StringEquals": {"k": [)";
  // More than a million opening brackets follow the array that the prefix has already opened. The
  // expected offset is just past the first of them, so the parse must end there and not descend
  // through the rest.
  const std::string text = prefix + std::string(1 << 20, '[');
  EXPECT_EQ(refusal(text), "At character offset " + std::to_string(prefix.size() + 1) +
                               ", `<Condition Key>` does not take array.");
}

// Patterns that name no action, whichever way the parser looks them up, are
// refused with the pattern and the offset just past it.
TEST(PolicyParseRefusal, ActionPatternsThatMatchNoAction) {
  // The pattern is 3 + 60 + 1 = 64 bytes. With 11 bytes of body before it and the closing quote
  // after it, it ends at 40 + 76 = 116.
  const std::string long_prefix = "s3:" + std::string(60, 'a') + "*";
  // The star does not cross the colon: `*Object` is refused, although `*:*Object` names actions in
  // a later test. A service without a colon, spaces within the pattern and an empty action name
  // also match nothing. In the NotAction row two valid patterns come first, and the offset points
  // at the third.
  const Refusal cases[] = {
      {statement(R"("Action": "")"), "At character offset 52, `` is not a valid action."},
      {statement(R"("Action": "s3:")"), "At character offset 55, `s3:` is not a valid action."},
      {statement(R"("Action": ":")"), "At character offset 53, `:` is not a valid action."},
      {statement(R"("Action": ":*")"), "At character offset 54, `:*` is not a valid action."},
      {statement(R"("Action": "s3*")"), "At character offset 55, `s3*` is not a valid action."},
      {statement(R"("Action": "*Object")"),
       "At character offset 59, `*Object` is not a valid action."},
      {statement(R"("Action": "s3:Nope")"),
       "At character offset 59, `s3:Nope` is not a valid action."},
      {statement(R"("Action": "s3:Get*:x")"),
       "At character offset 61, `s3:Get*:x` is not a valid action."},
      {statement(R"("Action": "s3:GetObject ")"),
       "At character offset 65, `s3:GetObject ` is not a valid action."},
      {statement(R"("Action": "S3 :GetObject")"),
       "At character offset 65, `S3 :GetObject` is not a valid action."},
      {statement(R"("Action": "s3:Get*Objectx")"),
       "At character offset 66, `s3:Get*Objectx` is not a valid action."},
      {statement(R"("Action": "s3:GetObject*x")"),
       "At character offset 66, `s3:GetObject*x` is not a valid action."},
      {statement(R"("Action": ")" + long_prefix + R"(")"),
       "At character offset 116, `" + long_prefix + "` is not a valid action."},
      {statement(R"("NotAction": ["s3:GetObject", "s3:List*", "s3:"])"),
       "At character offset 87, `s3:` is not a valid action."},
      // The first principal of the array already makes the statement refused.
      {statement(R"("Effect": "Allow", "NotPrincipal": {"AWS": ["acme", "bob"]})"),
       "At character offset 90, Allow with NotPrincipal is not allowed."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.text), c.what) << "policy: " << c.text;
  }
}

TEST(PolicyParse, ActionPatternsSetTheActionsTheyName) {
  struct Case {
    std::string pattern;  // as written in the document
    std::size_t bits;     // aggregates included
  } const cases[] = {
      {"S3:GETOBJECT", 1}, {"s3:DeleteObject*", 4}, {"s3:List*", 5},  {"s3:*", 83},
      {"sts:*", 5},        {"s3:Get*", 33},         {"*:*Object", 6}, {"s3:?etObject", 1},
  };
  for (const Case& c : cases) {
    const auto st = first(statement(R"("Action": ")" + c.pattern + R"(")"));
    EXPECT_EQ(st.actions.count(), c.bits) << c.pattern;
  }
  // The count of 4 alone could come from the wrong four actions, so they are also checked by name.
  const auto deletes = first(statement(R"("Action": "s3:DeleteObject*")")).actions;
  for (const auto a : {zib::IAM::s3DeleteObject, zib::IAM::s3DeleteObjectVersion,
                       zib::IAM::s3DeleteObjectTagging, zib::IAM::s3DeleteObjectVersionTagging}) {
    EXPECT_TRUE(deletes.test(a)) << a;
  }
}

// `names` as a JSON array of strings.
std::string json_array(const std::vector<std::string>& names) {
  // A length above 1 means that an element already follows the bracket, so a comma is needed.
  // Names are inserted without escaping and must hold no quotes or backslashes. An empty list
  // gives "[]".
  std::string a = "[";
  for (const std::string& n : names) a += (a.size() > 1 ? ", \"" : "\"") + n + "\"";
  return a + "]";
}

// The parser remembers what each pattern matched in a small table. A document with far more
// distinct patterns than any small table holds, each written several times and in several
// orders, must give every statement the actions of its own patterns.
TEST(PolicyParse, ActionPatternMemoryKeepsEachPatternsOwnActions) {
  std::vector<std::string> names, upper;
  // Walks the bits in order, so names[a] is the name of bit a. The expected sets below depend on
  // this. Names of aggregates such as "sts:*" are among them.
  for (std::uint64_t a = 0; a < zib::IAM::allCount; ++a) {
    names.emplace_back(zib::IAM::action_bit_string(a));
    std::string u = names.back();
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper.push_back(u);
  }
  std::vector<std::string> reversed(names.rbegin(), names.rend());
  std::string text = R"({"Statement": [)";
  // Three statements list every name: forwards, backwards and in capitals. They load the memory
  // with all patterns, in different orders, before the statements with a single pattern ask for
  // them again.
  for (const auto* list : {&names, &reversed, &upper}) {
    text += R"({"Effect": "Allow", "Action": )" + json_array(*list) + "},";
  }
  for (const std::string& n : names) text += R"({"Effect": "Allow", "Action": ")" + n + "\"},";
  for (const std::string& n : upper) text += R"({"Effect": "Allow", "Action": ")" + n + "\"},";
  // Each statement was written with a comma after it, and the last comma is turned into the
  // closing bracket of the array.
  text.back() = ']';
  text += "}";
  const Policy p = parse(text);
  // The three full lists, then one statement for each name and one for each name in capitals.
  ASSERT_EQ(p.statements.size(), 3 + 2 * names.size());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(p.statements[i].actions.all()) << i;
  for (std::size_t i = 0; i < 2 * names.size(); ++i) {
    // The capital names come second and in the same order, so the remainder leads both halves to
    // the same bit.
    const std::string& n = names[i % names.size()];
    // A row's name names its row; "service:*" names every bit of the service.
    ActionSet expected;
    if (n.ends_with(":*")) {
      // Removes only the star and keeps the colon. Without the colon, "s3" would also be a prefix
      // of the names that start with "s3-object-lambda:".
      const std::string service = n.substr(0, n.size() - 1);
      for (std::size_t a = 0; a < names.size(); ++a) expected[a] = names[a].starts_with(service);
    } else {
      expected.set(i % names.size());
    }
    EXPECT_EQ(p.statements[3 + i].actions, expected)
        << (i < names.size() ? n : upper[i - names.size()]);
  }
  // The first name must be a single action. This gives the comparison above one fixed value that
  // was not derived from the names.
  EXPECT_EQ(p.statements[3].actions.count(), 1u);

  // A pattern one byte away from a remembered one is refused on its own account.
  const std::string refused = statement(R"("Action": )" + json_array(names) +
                                        R"(, "NotAction": ["s3:GetObject", "s3:GetObjectx"])");
  EXPECT_EQ(refusal(refused), "At character offset " + std::to_string(refused.rfind('"') + 1) +
                                  ", `s3:GetObjectx` is not a valid action.");
}

// Patterns longer than the slots of the patterns people write, and those longer than any slot,
// give their own actions, and are refused, each time.
TEST(PolicyParse, LongActionPatternsAreMatchedAndRefusedEachTime) {
  // A run of stars means the same as one star, so the results can be compared with those of short
  // patterns: this is s3:Get* written in 66 bytes. The lengths here run from 58 bytes for the
  // Object pattern to 309 for the longest.
  const std::string gets = "s3:Get" + std::string(60, '*');
  const std::string acls = "s3:Get" + std::string(60, '*') + "Acl";
  const std::string objects = std::string(50, '*') + ":*Object";
  const std::string none = "s3:Get" + std::string(60, '*') + "x";
  const std::string longest_acls = "s3:Get" + std::string(300, '*') + "Acl";
  // The patterns return after others have been used: the first comes back in the second and fifth
  // statements, and the longest is written twice in one array and once more after it.
  const std::string text = R"({"Statement": [
      {"Effect": "Allow", "Action": ")" +
                           gets + R"("},
      {"Effect": "Allow", "Action": [")" +
                           acls + "\", \"" + gets + R"("]},
      {"Effect": "Allow", "Action": ")" +
                           acls + R"("},
      {"Effect": "Allow", "NotAction": [")" +
                           objects + "\", \"" + objects + R"("]},
      {"Effect": "Allow", "Action": ")" +
                           gets + R"("},
      {"Effect": "Allow", "Action": [")" +
                           longest_acls + "\", \"" + longest_acls + R"("]},
      {"Effect": "Allow", "Action": ")" +
                           longest_acls + R"("}]})";
  const Policy p = parse(text);
  ASSERT_EQ(p.statements.size(), 7u);
  EXPECT_EQ(p.statements[0].actions.count(), 33u);
  // The actions ending in Acl are a subset of those starting with Get, so adding that pattern
  // changes nothing and the two statements must be equal.
  EXPECT_EQ(p.statements[1].actions, p.statements[0].actions);
  EXPECT_EQ(p.statements[2].actions.count(), 3u);
  for (const auto a :
       {zib::IAM::s3GetObjectAcl, zib::IAM::s3GetObjectVersionAcl, zib::IAM::s3GetBucketAcl}) {
    EXPECT_TRUE(p.statements[2].actions.test(a)) << a;
  }
  // The same six bits as for `*:*Object`, and writing the pattern twice adds none.
  EXPECT_EQ(p.statements[3].not_actions.count(), 6u);
  EXPECT_EQ(p.statements[4].actions, p.statements[0].actions);
  // The pattern with 300 stars names the same actions as the one with 60, so the third statement
  // serves as the reference.
  EXPECT_EQ(p.statements[5].actions, p.statements[2].actions);
  EXPECT_EQ(p.statements[6].actions, p.statements[2].actions);

  // The valid pattern stands twice before the one that matches nothing, so the refusal comes when
  // other long patterns have already been matched.
  const std::string refused =
      statement(R"("Action": [")" + gets + "\", \"" + gets + "\", \"" + none + "\"]");
  EXPECT_EQ(refusal(refused), "At character offset " + std::to_string(refused.rfind('"') + 1) +
                                  ", `" + none + "` is not a valid action.");
}

// A long pattern written in statement after statement gives the same actions every time, and
// its twins, alike but for one late byte, give their own: more of them than the long patterns'
// slots hold, in an order that makes them take each other's slots.
TEST(PolicyParse, RepeatedLongPatternsKeepTheirOwnActions) {
  using enum zib::IAM::action_t;
  // Each bracket pair matches one letter in either case, which spells a known prefix at four bytes
  // a letter. That gives 6 + 16 * 4 = 70 bytes, and the endings below add two more.
  const std::string get = "[Ss]3:[Gg][Ee][Tt][Oo][Bb][Jj][Ee][Cc][Tt][Vv][Ee][Rr][Ss][Ii][Oo][Nn]";
  const std::string put = "[Ss]3:[Pp][Uu][Tt][Oo][Bb][Jj][Ee][Cc][Tt][Vv][Ee][Rr][Ss][Ii][Oo][Nn]";
  const std::string del =
      "[Ss]3:[Dd][Ee][Ll][Ee][Tt][Ee][Oo][Bb][Jj][Ee][Cc][Tt][Vv][Ee][Rr][Ss][Ii][Oo][Nn]";
  // The patterns that share a prefix differ only in the letter before the star, at byte 71 for the
  // Get ones. If two were told apart by their early bytes or their length alone, they would
  // receive each other's actions.
  struct Case {
    std::string pattern;
    std::vector<zib::IAM::action_t> actions;
  } cases[] = {
      {get + "T*", {s3GetObjectVersionTorrent, s3GetObjectVersionTagging}},
      {get + "A*", {s3GetObjectVersionAcl, s3GetObjectVersionAttributes}},
      {get + "F*", {s3GetObjectVersionForReplication}},
      {put + "T*", {s3PutObjectVersionTagging}},
      {put + "A*", {s3PutObjectVersionAcl}},
      {del + "T*", {s3DeleteObjectVersionTagging}},
  };
  // Fixes the length, so that an edit to the patterns cannot quietly make them short and leave the
  // long case untested.
  ASSERT_EQ(cases[0].pattern.size(), 72u);
  // Indexes into cases. Some repeat at once, as in 0, 0, some alternate, as in 5, 4, 3, 2, 1, 0,
  // and each of the six appears more than once.
  const std::size_t order[] = {0, 1, 0, 0, 2, 3, 1, 4, 5, 0, 5, 4, 3, 2, 1, 0, 1, 1, 3, 0};
  std::string text = R"({"Statement": [)";
  for (const std::size_t c : order) {
    text += R"({"Effect": "Allow", "Action": [")" + cases[c].pattern + "\"]},";
  }
  text.back() = ']';
  text += "}";
  const Policy p = parse(text);
  ASSERT_EQ(p.statements.size(), std::size(order));
  for (std::size_t i = 0; i < std::size(order); ++i) {
    // Built from the listed actions alone. None of these patterns completes a service, so no
    // aggregate bit is expected.
    ActionSet expected;
    for (const auto a : cases[order[i]].actions) expected.set(a);
    EXPECT_EQ(p.statements[i].actions, expected) << i << ": " << cases[order[i]].pattern;
  }

  // A twin that matches nothing is refused, though its remembered siblings match.
  const std::string none = get + "Z*";
  const std::string refused = statement(R"("Action": [")" + cases[0].pattern + "\", \"" +
                                        cases[1].pattern + "\", \"" + none + "\"]");
  EXPECT_EQ(refusal(refused), "At character offset " + std::to_string(refused.rfind('"') + 1) +
                                  ", `" + none + "` is not a valid action.");
}

TEST(PolicyParse, EmptyObjectAndCommentsMakeAPolicyWithoutStatements) {
  // Both comment styles are accepted around and inside the object. A line comment may end at a
  // line feed or at the end of the text.
  for (const std::string text : {"{}", "/* c */ {} // end", "{ /* a */ } // b\n", " \t\n{}\n"}) {
    Policy p = parse(text);
    EXPECT_TRUE(p.statements.empty()) << text;
    // The version that applies when the document names none.
    EXPECT_EQ(p.version, zib::IAM::Version::v2008_10_17) << text;
    EXPECT_FALSE(p.id) << text;
    // The text is kept as written, including comments and surrounding white space.
    EXPECT_EQ(p.text, text);
  }
}

TEST(PolicyParse, VersionIdAndSidAreKept) {
  // The escape in the sid stands for the digit 1, so the stored value is decoded text, not the
  // source bytes.
  Policy p = parse(R"({"Id": "p1", "Version": "2012-10-17",
                       "Statement": [{"Sid": "s\u0031"}, {"Effect": "Allow"}]})");
  EXPECT_EQ(p.version, zib::IAM::Version::v2012_10_17);
  ASSERT_TRUE(p.id);
  EXPECT_EQ(*p.id, "p1");
  ASSERT_EQ(p.statements.size(), 2u);
  EXPECT_EQ(p.statements[0].sid, "s1");
  // The first statement has no Effect, and a statement without one denies.
  EXPECT_EQ(p.statements[0].effect, Effect::Deny);
  EXPECT_FALSE(p.statements[1].sid);
  EXPECT_EQ(p.statements[1].effect, Effect::Allow);

  EXPECT_EQ(parse(R"({"Version": "2008-10-17"})").version, zib::IAM::Version::v2008_10_17);
}

// Statement may be a single object instead of an array. It has to give one statement, neither none
// nor an extra empty one.
TEST(PolicyParse, StatementObjectMakesExactlyOneStatement) {
  Policy p = parse(statement(R"("Effect": "Allow", "Action": "s3:GetObject")"));
  ASSERT_EQ(p.statements.size(), 1u);
  EXPECT_EQ(p.statements[0].effect, Effect::Allow);
  EXPECT_TRUE(p.statements[0].actions.test(zib::IAM::s3GetObject));
}

// Repeating a key inside one statement is refused, so the record of keys already seen has to start
// afresh with each element of the array. The second statement must also start with an empty
// principal set: it holds only "b".
TEST(PolicyParse, StatementsOfOneArrayMayRepeatKeys) {
  Policy p = parse(R"({"Statement": [
      {"Effect": "Allow", "Principal": {"AWS": "a"}, "Action": "s3:GetObject"},
      {"Effect": "Deny", "Principal": {"AWS": "b"}, "Action": "s3:PutObject"}]})");
  ASSERT_EQ(p.statements.size(), 2u);
  EXPECT_EQ(p.statements[1].effect, Effect::Deny);
  EXPECT_EQ(p.statements[1].principals.size(), 1u);
  EXPECT_EQ(p.statements[1].principals.begin()->user.tenant, "b");
}

TEST(PolicyParse, OnlyTheLoneStarIsEveryAction) {
  // The reference has each bit set, aggregates included.
  ActionSet all;
  all.set();
  EXPECT_EQ(first(statement(R"("Action": "*")")).actions, all);
  // Inside an array the lone star means the same as on its own.
  EXPECT_EQ(first(statement(R"("NotAction": ["*"])")).not_actions, all);
  // "*:*" matches every row and so reaches every aggregate bit too.
  EXPECT_EQ(first(statement(R"("Action": "*:*")")).actions, all);

  // The star takes in every service, so Get actions of both s3 and iam are set. Neither PutObject
  // nor the s3 aggregate follows from it.
  const ActionSet get = first(statement(R"("Action": "*:Get*")")).actions;
  EXPECT_TRUE(get.test(zib::IAM::s3GetObject));
  EXPECT_TRUE(get.test(zib::IAM::iamGetUser));
  EXPECT_FALSE(get.test(zib::IAM::s3PutObject));
  EXPECT_FALSE(get.test(zib::IAM::s3All));

  // An empty array is accepted and names no action. It does not stand for all of them.
  EXPECT_TRUE(first(statement(R"("Action": [])")).actions.none());
}

TEST(PolicyParse, ActionPatternsAccumulateIntoTheSet) {
  const auto st = first(statement(R"("Action": ["s3:GetObject", "S3:putobject"],
                                      "NotAction": "sts:*")"));
  // Two patterns of one array add up, and the second is written with a capital service and a small
  // action name.
  ActionSet want;
  want.set(zib::IAM::s3GetObject).set(zib::IAM::s3PutObject);
  EXPECT_EQ(st.actions, want);
  for (auto a : {zib::IAM::stsAssumeRole, zib::IAM::stsAssumeRoleWithWebIdentity,
                 zib::IAM::stsGetSessionToken, zib::IAM::stsTagSession, zib::IAM::stsAll}) {
    EXPECT_TRUE(st.not_actions.test(a)) << a;
  }
  // The four actions and the aggregate, with no bit left over from the Action list, which goes
  // into a separate set.
  EXPECT_EQ(st.not_actions.count(), 5u);
}

TEST(PolicyParse, AggregateBitsCountEveryPatternOfTheSet) {
  // The aggregate depends on the whole set and not on one pattern. The first list names three of
  // the four sts actions and lacks TagSession. The second reaches four, since AssumeRole* covers
  // two of them, and so gains the aggregate without sts:* being written.
  const auto st = first(statement(
      R"("Action": ["sts:AssumeRole", "sts:AssumeRoleWithWebIdentity", "sts:GetSessionToken"],
         "NotAction": ["sts:AssumeRole*", "sts:GetSessionToken", "sts:TagSession"])"));
  EXPECT_FALSE(st.actions.test(zib::IAM::stsAll));
  EXPECT_TRUE(st.not_actions.test(zib::IAM::stsAll));
}

TEST(PolicyParse, RepeatedPatternsGiveTheSameActionsInEveryStatement) {
  // Taken together, the first two statements name all four sts actions, but neither does so alone.
  // A bit carried over from one to the next would complete the service and set its aggregate by
  // mistake.
  const Policy p = parse(R"({"Statement": [
      {"Action": ["s3:Get*", "sts:AssumeRole"]},
      {"Action": ["sts:AssumeRoleWithWebIdentity", "sts:GetSessionToken", "sts:TagSession",
                  "s3:Get*"]},
      {"Action": ["sts:AssumeRole", "sts:AssumeRoleWithWebIdentity", "sts:GetSessionToken",
                  "sts:TagSession"]}]})");
  ASSERT_EQ(p.statements.size(), 3u);
  ActionSet get;
  // The expected Get actions come from the matching function itself, so this test does not need to
  // know how many there are.
  EXPECT_TRUE(zib::IAM::add_matching_actions("s3:Get*", get));
  EXPECT_EQ(p.statements[0].actions & get, get);
  EXPECT_EQ(p.statements[1].actions & get, get);
  EXPECT_FALSE(p.statements[0].actions.test(zib::IAM::stsAll));
  EXPECT_FALSE(p.statements[1].actions.test(zib::IAM::stsAll));
  // Everything from s3:Get* and the one sts action, nothing else.
  EXPECT_EQ(p.statements[0].actions.count(), get.count() + 1);
  EXPECT_TRUE(p.statements[2].actions.test(zib::IAM::stsAll));
  // The third statement names the four actions one by one, which adds the aggregate as a fifth
  // bit.
  EXPECT_EQ(p.statements[2].actions.count(), 5u);
}

TEST(PolicyParse, PrincipalsFillTheirSets) {
  // NotPrincipal may be written as an array with a star, while the same form for Principal is
  // refused. It also needs the Deny effect given here.
  const auto st = first(statement(R"("Effect": "Deny",
      "Principal": {"AWS": ["arn:aws:iam::acme:user/bob", "arn:aws:iam::acme:user/bob", "*"],
                    "Service": ["a", "b"],
                    "Federated": "arn:aws:iam::acme:oidc-provider/issuer"},
      "NotPrincipal": ["*"])"));
  // Listed in the order in which the set is walked, not that of the document. The repeated user
  // appears once, and principals of all three types share one set.
  std::vector<Principal> want = {Principal::make_user("acme", "bob"), Principal::make_wildcard(),
                                 Principal::make_oidc_provider("issuer"),
                                 Principal::make_service("a"), Principal::make_service("b")};
  // Passing both ends makes a difference in length count as unequal.
  EXPECT_TRUE(std::equal(st.principals.begin(), st.principals.end(), want.begin(), want.end()));
  ASSERT_EQ(st.not_principals.size(), 1u);
  EXPECT_TRUE(st.not_principals.begin()->is_wildcard());

  const auto wild = first(statement(R"("Principal": "*")"));
  ASSERT_EQ(wild.principals.size(), 1u);
  EXPECT_TRUE(wild.principals.begin()->is_wildcard());
}

TEST(PolicyParse, NotPrincipalGoesWithDenyInEitherOrder) {
  // The parser can check the pair only when the second of the two keys arrives, so both orders are
  // tried. With Allow in place of Deny, either order is refused.
  for (const char* body : {R"("Effect": "Deny", "NotPrincipal": {"AWS": "acme"})",
                           R"("NotPrincipal": {"AWS": "acme"}, "Effect": "Deny")"}) {
    const auto st = first(statement(body));
    ASSERT_EQ(st.not_principals.size(), 1u) << body;
    EXPECT_TRUE(st.principals.empty()) << body;
  }
}

TEST(PolicyParse, ResourcesTakeTheOwningTenant) {
  const std::string body =
      R"("Resource": ["arn:aws:s3:::photos", "arn:aws:s3::*:photos/a", "arn:aws:s3::acme:photos/b"])";
  const std::string acme = "acme";
  std::vector<std::string> accounts;
  // With an owning tenant, an empty account and a star are both replaced by that tenant, and an
  // account that already names it is kept.
  const auto with_tenant = first(statement(body), &acme);
  for (const auto& arn : with_tenant.resources) {
    accounts.push_back(arn.account);
  }
  EXPECT_EQ(accounts, (std::vector<std::string>{"acme", "acme", "acme"}));

  accounts.clear();
  // Without an owner the accounts stay as written.
  const auto without_tenant = first(statement(body));
  for (const auto& arn : without_tenant.resources) {
    accounts.push_back(arn.account);
  }
  EXPECT_EQ(accounts, (std::vector<std::string>{"", "*", "acme"}));

  // The ARN that names another tenant.
  const std::string other = statement(R"("NotResource": "arn:aws:s3::other:photos")");
  // Only the two closing braces of the wrapper follow the ARN, so this is the offset just past its
  // closing quote.
  const std::string offset = std::to_string(other.size() - 2);
  EXPECT_EQ(refusal(other, &acme),
            "At character offset " + offset +
                ", Policy owned by tenant `acme` cannot grant access to resource owned by "
                "tenant `other`.");
  // An empty tenant name is an owner too and is not the same as a null pointer: the foreign ARN is
  // still refused, and the message shows the empty name.
  const std::string empty;
  EXPECT_EQ(refusal(other, &empty),
            "At character offset " + offset +
                ", Policy owned by tenant `` cannot grant access to resource owned by tenant "
                "`other`.");
  // With no owner at all there is nothing to compare with, and the same document is accepted.
  EXPECT_EQ(parse(other).statements[0].not_resources.begin()->account, "other");
}

TEST(PolicyParse, EqualResourcesMerge) {
  // Three ARNs, two of them equal, leave two. The set is ordered, so "a" comes first although it
  // was written second.
  const auto st =
      first(statement(R"("Resource": ["arn:aws:s3:::b/*", "arn:aws:s3:::a", "arn:aws:s3:::b/*"])"));
  ASSERT_EQ(st.resources.size(), 2u);
  EXPECT_EQ(st.resources.begin()->resource, "a");
}

TEST(PolicyParse, ConditionsKeepOperatorKeyQualifiersAndValues) {
  // The IfExists suffix belongs to the operator and sets a flag there, but at the end of a key it
  // is simply part of the key, as in "kIfExists". The same key twice under one operator makes two
  // conditions, and an empty array makes one without values.
  const auto conds = first(statement(R"("Condition": {
      "StringEqualsIfExists": {"aws:UserId": ["a", "b"]},
      "ForAllValues:StringLike": {"aws:TagKeys": "t*", "aws:TagKeys": "u*"},
      "ForAnyValue:StringEqualsIgnoreCaseIfExists": {"k": "V"},
      "NumericLessThan": {"n": 1e3, "m": [1, -2.5]},
      "StringEquals": {"kIfExists": []}})"))
                         .conditions;
  struct Want {
    TokenID op;
    std::string key;
    bool if_exists;
    std::vector<std::string> values;
  };
  // In document order, one entry for each key. Numbers keep the spelling of the source, so 1e3
  // stays "1e3" and does not become 1000.
  const std::vector<Want> want = {
      {TokenID::StringEquals, "aws:UserId", true, {"a", "b"}},
      {TokenID::ForAllValuesStringLike, "aws:TagKeys", false, {"t*"}},
      {TokenID::ForAllValuesStringLike, "aws:TagKeys", false, {"u*"}},
      {TokenID::ForAnyValueStringEqualsIgnoreCase, "k", true, {"V"}},
      {TokenID::NumericLessThan, "n", false, {"1e3"}},
      {TokenID::NumericLessThan, "m", false, {"1", "-2.5"}},
      {TokenID::StringEquals, "kIfExists", false, {}},
  };
  // Fatal, because the loop indexes both lists.
  ASSERT_EQ(conds.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(conds[i].op, want[i].op);
    EXPECT_EQ(conds[i].key, want[i].key);
    EXPECT_EQ(conds[i].if_exists, want[i].if_exists);
    EXPECT_FALSE(conds[i].is_runtime);
    EXPECT_EQ(conds[i].values, want[i].values);
  }
}

TEST(PolicyParse, ConditionArraysAndRepeatedOperatorsAddConditions) {
  // An operator may return in another element of the array. It then adds a second condition and
  // does not change the first.
  const auto conds = first(statement(R"("Condition": [{"Bool": {"aws:SecureTransport": "true"}},
                                        {"Bool": {"aws:SecureTransport": "false"}}])"))
                         .conditions;
  ASSERT_EQ(conds.size(), 2u);
  EXPECT_EQ(conds[1].values, std::vector<std::string>{"false"});
}

TEST(PolicyParse, InterpolationMarksTheConditionRuntime) {
  // A value that starts with a dollar sign has to be a complete `${...}`, and it marks its
  // condition as runtime. One such value among several is enough, as in "b". In "c" the sign is
  // not at the start, so the text is an ordinary value. Empty braces are accepted as well.
  const auto conds = first(statement(R"("Condition": {"StringEquals": {
      "a": "${aws:username}", "b": ["x", "${y}"], "c": "x${y}", "d": "${}"}})"))
                         .conditions;
  ASSERT_EQ(conds.size(), 4u);
  EXPECT_TRUE(conds[0].is_runtime);
  // The stored value is still the unexpanded text.
  EXPECT_EQ(conds[0].values, std::vector<std::string>{"${aws:username}"});
  EXPECT_TRUE(conds[1].is_runtime);
  EXPECT_FALSE(conds[2].is_runtime);
  EXPECT_EQ(conds[2].values, std::vector<std::string>{"x${y}"});
  EXPECT_TRUE(conds[3].is_runtime);
}

TEST(PolicyParse, StringsAreNotCheckedForUtf8) {
  // Neither byte can occur in valid UTF-8. The sid must come through unchanged.
  const std::string sid = "\xff\xfe";
  const auto st = first(statement(R"("Sid": ")" + sid + R"(")"));
  EXPECT_EQ(st.sid, sid);
}

TEST(PolicyParseInvalidPrincipal, RejectedWhenAsked) {
  const std::string text = statement(R"("Principal": {"CanonicalUser": "abc"})");
  // Three closing braces follow the name, one for the Principal object and two from the wrapper,
  // which puts the offset just past its closing quote.
  EXPECT_EQ(refusal(text, nullptr, true), "At character offset " + std::to_string(text.size() - 3) +
                                              ", ZIB does not support canonical users.");
}

TEST(PolicyParseInvalidPrincipal, OtherwiseIgnoredAndLogged) {
  // Collects the log entries, so the test can read what the parser reported.
  vorn::test::ScopedContext ctx;
  // The final argument turns refusal into skipping. Each invalid principal is left out by itself:
  // "acme" is kept although it shares an array with "acme/bob".
  Policy p(ctx.cct(), nullptr,
           statement(R"("Principal": {"CanonicalUser": "abc", "AWS": ["acme/bob", "acme"]})"),
           false);
  ASSERT_EQ(p.statements.size(), 1u);
  const auto& principals = p.statements[0].principals;
  ASSERT_EQ(principals.size(), 1u);
  EXPECT_EQ(*principals.begin(), Principal::make_tenant("acme"));

  std::vector<std::string> ignored;
  for (const auto& e : ctx.captured()) {
    // Other log entries may be present, so only those about ignored principals are compared.
    if (e.text.starts_with("Ignored principle")) {
      EXPECT_EQ(e.prio, 0);
      EXPECT_EQ(e.subsys, 41);
      ignored.push_back(e.text);
    }
  }
  // One entry for each skipped principal, in document order.
  ASSERT_EQ(ignored.size(), 2u);
  EXPECT_EQ(ignored[0], "Ignored principle `abc`: ZIB does not support canonical users.");
  // Compares the start only, because the message goes on with a list of the supported forms.
  EXPECT_TRUE(ignored[1].starts_with(
      "Ignored principle `acme/bob`: `acme/bob` is not a supported AWS or Federated ARN."))
      << ignored[1];
}

TEST(PolicyParseInvalidPrincipal, IgnoredTextCannotEndTheLogLine) {
  vorn::test::ScopedContext ctx;
  // JSON decodes the escape to a real line feed. The log must show it as a backslash and the
  // letter n, so that the message stays in a single entry on one line.
  Policy p(ctx.cct(), nullptr, statement(R"("Principal": {"CanonicalUser": "a\nforged"})"), false);
  ASSERT_EQ(ctx.texts(),
            std::vector<std::string>{
                "Ignored principle `a\\nforged`: ZIB does not support canonical users."});
}

TEST(PolicyParseInvalidPrincipal, IgnoredWithoutAContext) {
  // Skipping a principal is reported through the context, so a null context means that the parse
  // has to go on without logging. The statement remains, with no principals.
  Policy p(nullptr, nullptr, statement(R"("Principal": {"CanonicalUser": "abc"})"), false);
  EXPECT_TRUE(p.statements.at(0).principals.empty());
}

}  // namespace
