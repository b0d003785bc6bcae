/*
 * Checks how a policy condition is decided against a request's keys and values, and which trace
 * lines the decision writes. A typical test walks a table: make builds the condition, evaluate
 * runs it with and without a stream and splits the trace into lines, and the test compares
 * decision and text exactly. Tables with one request value per case share run_typed, which strips
 * the input line through after_input. Conversions and the address type are also tested directly.
 * Dates print in local time while the expected texts carry +0000, so the process must run in UTC;
 * the fixture that changes the zone sets UTC again afterwards.
 */
#include "zib/policy/condition.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "zib/policy/policy.h"
#include "zib/policy/trace.h"

namespace {

using zib::IAM::Condition;
using zib::IAM::Environment;
using zib::IAM::LogOut;
using zib::IAM::MaskedIP;
using zib::IAM::TokenID;
using Lines = std::vector<std::string>;

// The two flags default to false, so a call that names neither gives a plain condition: an absent
// key gets no IfExists treatment and values such as ${x} are taken as literal text.
Condition make(TokenID op, std::string key, std::vector<std::string> values, bool if_exists = false,
               bool is_runtime = false) {
  Condition c;
  c.op = op;
  c.key = std::move(key);
  c.values = std::move(values);
  c.if_exists = if_exists;
  c.is_runtime = is_runtime;
  return c;
}

// The decision together with the trace text, one element per line and without the newlines. An
// evaluation that writes nothing gives an empty list.
struct Trace {
  bool result;
  Lines lines;
};

// Evaluates with a stream sink and once more without one; both must decide alike.
Trace evaluate(const Condition& c, const Environment& env) {
  std::ostringstream os;
  const LogOut out(os);
  Trace t{c.eval(env, out), {}};
  // EXPECT is needed here because ASSERT returns from a void function, and this one returns a
  // Trace. A mismatch is reported and the caller still gets the lines to compare.
  EXPECT_EQ(c.eval(env, LogOut()), t.result) << "the decision depends on the trace sink";
  // Only the first evaluation wrote to the stream, so each line appears once. The newline that
  // ends the last trace line does not produce an extra empty element, as getline fails at the end
  // of the text.
  std::istringstream in(os.str());
  for (std::string line; std::getline(in, line);) t.lines.push_back(line);
  return t;
}

// The decision lines, after the line that lists the inputs.
Lines after_input(const Trace& t) {
  // Asking rfind to start at position 0 makes it a prefix test. Null traces begin with "Null
  // check." and have no input line, so the tests for that operator compare the whole trace instead
  // of coming through here.
  if (t.lines.empty() || t.lines.front().rfind("Evaluating `", 0) != 0) {
    ADD_FAILURE() << "no input line";
    // Returning all lines lets the caller's comparison print what was really written, next to the
    // failure added above.
    return t.lines;
  }
  return Lines(t.lines.begin() + 1, t.lines.end());
}

std::string name_of(TokenID op) { return std::string(zib::IAM::condition_operator_name(op)); }

// ---- Input line ---------------------------------------------------------------------------------

TEST(ConditionTrace, InputLineListsRequestPairsQuotedAndValuesPlain) {
  // The walk over the values stops at the first match: alice fails silently, bob matches, and the
  // one decision line names the request value first and the policy value second. In the input line
  // the values are joined by a comma without a space.
  const Environment env{{"aws:UserId", "bob"}};
  const Trace t = evaluate(make(TokenID::StringEquals, "aws:UserId", {"alice", "bob"}), env);
  EXPECT_TRUE(t.result);
  EXPECT_EQ(t.lines, (Lines{"Evaluating `StringEquals` for `[(\"aws:UserId\", \"bob\")]` "
                            "against `[alice,bob]`",
                            "Predicate true for (bob, bob)"}));
}

TEST(ConditionTrace, InputLineEscapesPairsAndJoinsSeveralWithComma) {
  // Both pairs have the same key. The expected text is assembled by walking the same range of the
  // environment, so the test holds whichever order the container gives them.
  Environment env{{"k", "a\"b"}, {"k", "c"}};
  std::string pairs;
  for (auto [it, end] = env.equal_range("k"); it != end; ++it) {
    pairs += pairs.empty() ? "" : ",";
    // A quote inside a request value is shown with a backslash, so a\"b stays readable between the
    // quotes that surround it. Policy values get no such quoting, which is why x y appears bare
    // below.
    pairs += it->second == "c" ? R"(("k", "c"))" : R"(("k", "a\"b"))";
  }
  const Trace t = evaluate(make(TokenID::NumericEquals, "k", {"x y", "2"}), env);
  ASSERT_FALSE(t.lines.empty());
  // Only the input line matters here. Neither request value is a number, so what follows it is the
  // conversion failure that the numeric table covers.
  EXPECT_EQ(t.lines.front(), "Evaluating `NumericEquals` for `[" + pairs + "]` against `[x y,2]`");
}

TEST(ConditionTrace, OperatorOutsideTheConditionRangeIsUnknown) {
  const Environment env{{"k", "v"}};
  // The request value equals the policy value, so a default that fell back to comparing strings
  // would return true. An operator that is no condition operator must decide false and say so.
  const Trace t = evaluate(make(TokenID::Version, "k", {"v"}), env);
  EXPECT_FALSE(t.result);
  EXPECT_EQ(t.lines, (Lines{"Evaluating `InvalidConditionOperator` for `[(\"k\", \"v\")]` "
                            "against `[v]`",
                            "Unknown operation: Returning false."}));
}

// ---- Absent keys and Null -----------------------------------------------------------------------

struct AbsentCase {
  TokenID op;
  std::vector<std::string> values;
  bool if_exists;
  bool expected;
  // The whole trace, since an absent key produces no line that lists the inputs.
  Lines lines;
};

// With the key absent there is nothing to compare, so the operator and the flag decide.
// ForAllValues is true even with an empty value list, whereas with a present key an empty list
// makes it false. Null alone still looks at its values: absence counts as true and is compared
// with each of them. The last case shows that the absent-key branch comes before the
// unknown-operator one: with IfExists the invalid operator returns true.
TEST(ConditionEval, AbsentKeyFailsUnlessIfExistsOrNegatedOrForAllValuesOrNull) {
  const Environment env{{"K", "v"}, {"other", "v"}};  // keys match case-sensitively
  const AbsentCase cases[] = {
      {TokenID::StringEquals,
       {"a"},
       false,
       false,
       {"Evaluating `StringEquals` when key `k` is not present. Returning false."}},
      {TokenID::StringEquals,
       {"a"},
       true,
       true,
       {"Evaluating `StringEquals` when key `k` is not present. Returning true."}},
      {TokenID::StringNotEquals,
       {"a"},
       false,
       true,
       {"Evaluating `StringNotEquals` when key `k` is not present. Returning true."}},
      {TokenID::NumericLessThan,
       {"1"},
       true,
       true,
       {"Evaluating `NumericLessThan` when key `k` is not present. Returning true."}},
      {TokenID::IpAddress,
       {"10.0.0.0/8"},
       false,
       false,
       {"Evaluating `IpAddress` when key `k` is not present. Returning false."}},
      {TokenID::ForAnyValueStringEquals,
       {"a"},
       false,
       false,
       {"Evaluating `ForAnyValue:StringEquals` when key `k` is not present. Returning false."}},
      {TokenID::ForAllValuesStringEquals,
       {"a"},
       false,
       true,
       {"Evaluating `ForAllValues:StringEquals` when key `k` is not present. Vacuously true."}},
      {TokenID::ForAllValuesStringLike,
       {},
       false,
       true,
       {"Evaluating `ForAllValues:StringLike` when key `k` is not present. Vacuously true."}},
      {TokenID::ForAllValuesStringEqualsIgnoreCase,
       {"a"},
       false,
       true,
       {"Evaluating `ForAllValues:StringEqualsIgnoreCase` when key `k` is not present. "
        "Vacuously true."}},
      {TokenID::Null,
       {"true"},
       false,
       true,
       {"Null check. key `k` is not present.", "Predicate true for (true, true)"}},
      {TokenID::Null,
       {"false"},
       false,
       false,
       {"Null check. key `k` is not present.", "No predicate true for `true`. Returning false."}},
      {TokenID::Version,
       {"a"},
       true,
       true,
       {"Evaluating `InvalidConditionOperator` when key `k` is not present. Returning true."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name_of(c.op) + (c.if_exists ? "IfExists" : ""));
    const Trace t = evaluate(make(c.op, "k", c.values, c.if_exists), env);
    // A failed EXPECT lets the loop go on, so one run reports every wrong row, and the scoped
    // trace says which operator it was.
    EXPECT_EQ(t.result, c.expected);
    EXPECT_EQ(t.lines, c.lines);
  }
}

// A request without the key matches none of the values, which is what a negated operator asks:
// "deny unless it comes through our endpoint" must apply to a request with no endpoint at all.
TEST(ConditionEval, NegatedOperatorsHoldOnAnAbsentKeyWithOrWithoutIfExists) {
  // Other keys, one differing from the condition's only in case, do not count.
  const Environment env{{"aws:sourcevpce", "vpce-1a2b3c4d"}, {"aws:SourceIp", "10.1.2.3"}};
  // Each row runs twice, once per flag value, and carries both results. The name is spelled out
  // instead of being taken from the library, so the trace text is checked against a fixed string.
  struct Case {
    TokenID op;
    std::string name;
    std::vector<std::string> values;
    bool plain;      // the result as written
    bool if_exists;  // the result with "IfExists"
  } const cases[] = {
      {TokenID::StringNotEquals, "StringNotEquals", {"vpce-1a2b3c4d"}, true, true},
      {TokenID::StringNotEqualsIgnoreCase,
       "StringNotEqualsIgnoreCase",
       {"VPCE-1A2B3C4D"},
       true,
       true},
      {TokenID::StringNotLike, "StringNotLike", {"vpce-*"}, true, true},
      {TokenID::NumericNotEquals, "NumericNotEquals", {"5"}, true, true},
      {TokenID::DateNotEquals, "DateNotEquals", {"2020-01-01T00:00:00Z"}, true, true},
      {TokenID::NotIpAddress, "NotIpAddress", {"10.0.0.0/8"}, true, true},
      {TokenID::ArnNotEquals,
       "ArnNotEquals",
       {"arn:aws:ec2:us-east-1:123456789012:vpc-endpoint/vpce-1a2b3c4d"},
       true,
       true},
      {TokenID::ArnNotLike, "ArnNotLike", {"arn:aws:ec2:*:*:vpc-endpoint/*"}, true, true},
      // The positive operators, "ForAnyValue:" ones included, still need IfExists.
      {TokenID::StringEquals, "StringEquals", {"vpce-1a2b3c4d"}, false, true},
      {TokenID::ForAnyValueStringLike, "ForAnyValue:StringLike", {"vpce-*"}, false, true},
  };
  for (const auto& c : cases) {
    // The flag must make no difference to the negated operators and must turn the positive ones
    // from false to true.
    for (const bool if_exists : {false, true}) {
      SCOPED_TRACE(c.name + (if_exists ? "IfExists" : ""));
      const bool expected = if_exists ? c.if_exists : c.plain;
      const Trace t = evaluate(make(c.op, "aws:SourceVpce", c.values, if_exists), env);
      EXPECT_EQ(t.result, expected);
      // The trace names the operator without the IfExists suffix in both runs; only the word at
      // the end shows the effect of the flag.
      EXPECT_EQ(t.lines, Lines{"Evaluating `" + c.name +
                               "` when key `aws:SourceVpce` is not present. Returning " +
                               (expected ? "true." : "false.")});
    }
  }
}

// The fact compared is whether the key is absent, so a present key gives false, even when its
// value is empty as here. Each policy value is read as a bool first: "0" is false and matches,
// "yes" is true and does not. With {"yes", "0"} the walk passes over the first and matches the
// second. The trace shows the converted bools and not the policy's text.
TEST(ConditionEval, NullOnPresentKeyComparesFalseWithEachValue) {
  const Environment env{{"k", ""}};
  struct Case {
    std::vector<std::string> values;
    bool expected;
    Lines lines;
  } const cases[] = {
      {{"false"}, true, {"Null check. key `k` is present.", "Predicate true for (false, false)"}},
      {{"true"},
       false,
       {"Null check. key `k` is present.", "No predicate true for `false`. Returning false."}},
      {{"0"}, true, {"Null check. key `k` is present.", "Predicate true for (false, false)"}},
      {{"yes", "0"},
       true,
       {"Null check. key `k` is present.", "Predicate true for (false, false)"}},
      {{"yes"},
       false,
       {"Null check. key `k` is present.", "No predicate true for `false`. Returning false."}},
  };
  for (const auto& c : cases) {
    // Calling front is fine because no row here has an empty value list; the string tables further
    // down do and guard for it.
    SCOPED_TRACE(c.values.front());
    const Trace t = evaluate(make(TokenID::Null, "k", c.values), env);
    EXPECT_EQ(t.result, c.expected);
    EXPECT_EQ(t.lines, c.lines);
  }
}

// ---- String families ----------------------------------------------------------------------------

struct StringCase {
  // The request side is fixed by each test, so a row holds just the policy side and the outcome.
  TokenID op;
  std::vector<std::string> values;
  bool expected;
  Lines lines;  // after the input line
};

TEST(ConditionEval, StringOperatorsOnOneRequestValue) {
  const Environment env{{"aws:UserId", "bob"}};
  // A negated operator runs the same search as its positive twin and inverts the outcome.
  // StringNotEquals on bob with {"alice", "bob"} therefore reports "Predicate true for (bob, bob)"
  // and decides false. An empty list matches nothing, so StringEquals is false. Ignoring case
  // applies to the comparison alone, the trace keeps the policy's spelling, and the wildcard
  // operators stay case-sensitive: B* does not match bob.
  const StringCase cases[] = {
      {TokenID::StringEquals, {"alice", "bob"}, true, {"Predicate true for (bob, bob)"}},
      {TokenID::StringEquals, {"Bob"}, false, {"No predicate true. Returning false."}},
      {TokenID::StringEquals, {}, false, {"No predicate true. Returning false."}},
      {TokenID::StringNotEquals, {"alice", "bob"}, false, {"Predicate true for (bob, bob)"}},
      {TokenID::StringNotEquals, {"alice"}, true, {"No predicate true. Returning true."}},
      {TokenID::StringEqualsIgnoreCase, {"Bob"}, true, {"Predicate true for (bob, Bob)"}},
      {TokenID::StringEqualsIgnoreCase, {"Bobb"}, false, {"No predicate true. Returning false."}},
      {TokenID::StringNotEqualsIgnoreCase, {"BOB"}, false, {"Predicate true for (bob, BOB)"}},
      {TokenID::StringNotEqualsIgnoreCase, {"al"}, true, {"No predicate true. Returning true."}},
      {TokenID::StringLike, {"b*"}, true, {"Predicate true for (bob, b*)"}},
      {TokenID::StringLike, {"B*"}, false, {"No predicate true. Returning false."}},
      {TokenID::StringLike, {"x", "?o?"}, true, {"Predicate true for (bob, ?o?)"}},
      {TokenID::StringNotLike, {"b*"}, false, {"Predicate true for (bob, b*)"}},
      {TokenID::StringNotLike, {"a*"}, true, {"No predicate true. Returning true."}},
      {TokenID::ForAnyValueStringEquals, {"bob"}, true, {"Predicate true for (bob, bob)"}},
      {TokenID::ForAnyValueStringLike, {"*o*"}, true, {"Predicate true for (bob, *o*)"}},
      {TokenID::ForAnyValueStringEqualsIgnoreCase,
       {"BoB"},
       true,
       {"Predicate true for (bob, BoB)"}},
      {TokenID::ForAnyValueStringEqualsIgnoreCase,
       {"x"},
       false,
       {"No predicate true. Returning false."}},
  };
  for (const auto& c : cases) {
    // One row has no values, and front on an empty vector is undefined behaviour.
    SCOPED_TRACE(name_of(c.op) + " " + (c.values.empty() ? "" : c.values.front()));
    const Trace t = evaluate(make(c.op, "aws:UserId", c.values), env);
    EXPECT_EQ(t.result, c.expected);
    EXPECT_EQ(after_input(t), c.lines);
  }
}

// The flag must matter for absent keys alone. With k at 5, NumericLessThan 5 is false and has to
// stay false; if the flag were consulted after a failed comparison, the first two checks would
// turn true.
TEST(ConditionEval, IfExistsHasNoEffectOnAPresentKey) {
  const Environment env{{"k", "5"}};
  EXPECT_FALSE(evaluate(make(TokenID::StringEquals, "k", {"6"}, true), env).result);
  EXPECT_FALSE(evaluate(make(TokenID::NumericLessThan, "k", {"5"}, true), env).result);
  EXPECT_TRUE(evaluate(make(TokenID::NumericLessThan, "k", {"6"}, true), env).result);
}

TEST(ConditionEval, QualifiersOverSeveralRequestValues) {
  // The third key holds c, which must not leak into the comparison: the row asking ForAnyValue for
  // c expects false.
  const Environment env{{"k", "a"}, {"k", "b"}, {"other", "c"}};
  // ForAllValues needs a match for every request value, the other operators need one matching
  // pair. For {"a"} the request value a passes and b fails, so the line names b. After a failure
  // the line shows the first policy value, even if several were tried: {"c", "a"} gives (b, c). A
  // successful ForAllValues writes nothing beyond the input line. StringNotEquals with {"b"} is
  // false because one request value matches, although a does not.
  const StringCase cases[] = {
      {TokenID::ForAllValuesStringEquals, {"a", "b", "c"}, true, {}},
      {TokenID::ForAllValuesStringEquals, {"a"}, false, {"Predicate false for (b, a)"}},
      {TokenID::ForAllValuesStringEquals, {"c", "a"}, false, {"Predicate false for (b, c)"}},
      {TokenID::ForAllValuesStringEquals, {}, false, {"Values matched against were empty."}},
      {TokenID::ForAllValuesStringLike, {"?"}, true, {}},
      {TokenID::ForAllValuesStringLike, {"a*"}, false, {"Predicate false for (b, a*)"}},
      {TokenID::ForAllValuesStringEqualsIgnoreCase, {"B", "A"}, true, {}},
      {TokenID::ForAllValuesStringEqualsIgnoreCase, {"A"}, false, {"Predicate false for (b, A)"}},
      {TokenID::ForAnyValueStringEquals, {"b"}, true, {"Predicate true for (b, b)"}},
      {TokenID::ForAnyValueStringEquals, {"c"}, false, {"No predicate true. Returning false."}},
      {TokenID::StringEquals, {"b"}, true, {"Predicate true for (b, b)"}},
      {TokenID::StringNotEquals, {"b"}, false, {"Predicate true for (b, b)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name_of(c.op) + " " + (c.values.empty() ? "" : c.values.front()));
    const Trace t = evaluate(make(c.op, "k", c.values), env);
    EXPECT_EQ(t.result, c.expected);
    EXPECT_EQ(after_input(t), c.lines);
  }
}

// ---- Runtime values -----------------------------------------------------------------------------

struct RuntimeCase {
  // Printed when a row fails, since operators and keys repeat between the rows.
  const char* what;
  const char* key;
  // Each row brings its own environment, because the interpolations read from the same request
  // that the condition tests.
  Environment env;
  TokenID op;
  std::vector<std::string> values;
  bool expected;
  Lines lines;  // the whole trace
};

TEST(ConditionEval, RuntimeValuesResolveEachInterpolationOnItsOwn) {
  // The input line lists the values after resolution. A reference to an absent key contributes
  // nothing, not even an empty string, so its list prints as [] and a negated operator holds on
  // it, while ForAllValues fails for want of values. Other values keep their place: {"${x}",
  // "${y}"} with x absent and y at 2 gives [2]. In the last row the input line shows the resolved
  // 5, but the numeric comparison converts the text ${n} itself, skips it and finds no match.
  const RuntimeCase cases[] = {
      {"single reference",
       "s3:prefix",
       {{"aws:username", "bob"}, {"s3:prefix", "bob"}},
       TokenID::StringEquals,
       {"${aws:username}"},
       true,
       {R"(Evaluating `StringEquals` for `[("s3:prefix", "bob")]` against `[bob]`)",
        "Predicate true for (bob, bob)"}},
      {"reference to an absent key",
       "s3:prefix",
       {{"s3:prefix", "bob"}},
       TokenID::StringEquals,
       {"${aws:username}"},
       false,
       {R"(Evaluating `StringEquals` for `[("s3:prefix", "bob")]` against `[]`)",
        "No predicate true. Returning false."}},
      {"reference to an absent key under a negated operator",
       "s3:prefix",
       {{"s3:prefix", "bob"}},
       TokenID::StringNotLike,
       {"${aws:username}"},
       true,
       {R"(Evaluating `StringNotLike` for `[("s3:prefix", "bob")]` against `[]`)",
        "No predicate true. Returning true."}},
      {"reference to an absent key under ForAllValues",
       "s3:prefix",
       {{"s3:prefix", "bob"}},
       TokenID::ForAllValuesStringEquals,
       {"${aws:username}"},
       false,
       {R"(Evaluating `ForAllValues:StringEquals` for `[("s3:prefix", "bob")]` against `[]`)",
        "Values matched against were empty."}},
      {"reference followed by a short plain value",
       "k",
       {{"k", "b"}, {"x", "a"}},
       TokenID::StringEquals,
       {"${x}", "b"},
       true,
       {R"(Evaluating `StringEquals` for `[("k", "b")]` against `[a,b]`)",
        "Predicate true for (b, b)"}},
      {"plain value followed by a reference",
       "k",
       {{"k", "b"}, {"y", "b"}},
       TokenID::StringEquals,
       {"a", "${y}"},
       true,
       {R"(Evaluating `StringEquals` for `[("k", "b")]` against `[a,b]`)",
        "Predicate true for (b, b)"}},
      {"two references, the first absent",
       "k",
       {{"k", "2"}, {"y", "2"}},
       TokenID::StringEquals,
       {"${x}", "${y}"},
       true,
       {R"(Evaluating `StringEquals` for `[("k", "2")]` against `[2]`)",
        "Predicate true for (2, 2)"}},
      {"ARN pattern from the environment",
       "aws:SourceArn",
       {{"aws:SourceArn", "arn:aws:s3:::b/k"}, {"pat", "arn:aws:s3:::b/*"}},
       TokenID::ArnLike,
       {"${pat}"},
       true,
       {R"(Evaluating `ArnLike` for `[("aws:SourceArn", "arn:aws:s3:::b/k")]` )"
        "against `[arn:aws:s3:::b/*]`",
        "Predicate true for (arn:aws:s3:::b/k, arn:aws:s3:::b/*)"}},
      {"typed operators compare the values as written",
       "k",
       {{"k", "5"}, {"n", "5"}},
       TokenID::NumericEquals,
       {"${n}"},
       false,
       {R"(Evaluating `NumericEquals` for `[("k", "5")]` against `[5]`)",
        "Failed to convert `${n}`. Skipping.", "No predicate true for `5`. Returning false."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last argument turns interpolation on; the one before it leaves IfExists off.
    const Condition cond = make(c.op, c.key, c.values, false, true);
    // Declared outside the macro so that the checks below can still see it. If evaluation throws,
    // ASSERT_NO_THROW leaves the whole test, so the remaining rows do not run.
    Trace t{};
    ASSERT_NO_THROW(t = evaluate(cond, c.env));
    EXPECT_EQ(t.result, c.expected);
    EXPECT_EQ(t.lines, c.lines);
  }
}

TEST(ConditionEval, RuntimeReferenceWithSeveralValuesContributesAll) {
  // One reference can stand for several values. Here ${x} yields both a and c, and the request's c
  // matches the second of them.
  Environment env{{"k", "c"}, {"x", "a"}, {"x", "c"}};
  const Condition cond = make(TokenID::StringEquals, "k", {"${x}"}, false, true);
  EXPECT_TRUE(evaluate(cond, env).result);
  // Erasing by key removes both x pairs. With just a put back, nothing equals c, which proves that
  // the match above came from x having c among its values.
  env.erase("x");
  env.emplace("x", "a");
  EXPECT_FALSE(evaluate(cond, env).result);
}

// Requests carry from a few keys to a few dozen; the condition sees the same values either way,
// several values of one key included, and so do interpolations.
TEST(ConditionEval, SmallAndLargeEnvironmentsGiveTheSameValues) {
  // The environment holds 4 pairs in the first round and 44 in the second, so a lookup that works
  // differently by size is exercised both ways against the same expected lines.
  for (const int filler : {0, 40}) {
    SCOPED_TRACE(std::to_string(filler) + " other keys");
    Environment env{{"s3:x-amz-server-side-encryption", "aws:kms"},
                    {"tags", "a"},
                    {"tags", "b"},
                    {"aws:PrincipalTag/department-name", "b"}};
    // The filler pairs have the value b, which the tag conditions also deal in. A lookup that
    // strayed onto another key would therefore add pairs to the input line or change a decision.
    for (int i = 0; i < filler; ++i) env.emplace("key" + std::to_string(i), "b");
    // These rows cover a long key, a key with two values, an interpolated long key and a miss. The
    // miss asks for "tag" while the request has "tags", so a comparison of prefixes would find
    // values that do not belong to it. The rows with two tags expect a before b at both sizes.
    const struct {
      Condition cond;
      bool expected;
      Lines lines;
    } cases[] = {
        {make(TokenID::StringEquals, "s3:x-amz-server-side-encryption", {"aws:kms"}),
         true,
         {R"(Evaluating `StringEquals` for `[("s3:x-amz-server-side-encryption", "aws:kms")]` )"
          "against `[aws:kms]`",
          "Predicate true for (aws:kms, aws:kms)"}},
        {make(TokenID::ForAllValuesStringEquals, "tags", {"a", "b"}),
         true,
         {R"(Evaluating `ForAllValues:StringEquals` for `[("tags", "a"),("tags", "b")]` )"
          "against `[a,b]`"}},
        {make(TokenID::ForAllValuesStringEquals, "tags", {"a"}),
         false,
         {R"(Evaluating `ForAllValues:StringEquals` for `[("tags", "a"),("tags", "b")]` )"
          "against `[a]`",
          "Predicate false for (b, a)"}},
        {make(TokenID::StringEquals, "tags", {"${aws:PrincipalTag/department-name}"}, false, true),
         true,
         {R"(Evaluating `StringEquals` for `[("tags", "a"),("tags", "b")]` against `[b]`)",
          "Predicate true for (b, b)"}},
        {make(TokenID::StringEquals, "tag", {"a"}),
         false,
         {"Evaluating `StringEquals` when key `tag` is not present. Returning false."}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.cond.key);
      const Trace t = evaluate(c.cond, env);
      EXPECT_EQ(t.result, c.expected);
      EXPECT_EQ(t.lines, c.lines);
    }
  }
}

// ---- Numbers ------------------------------------------------------------------------------------

struct TypedCase {
  // A row for an operator tested against a single request value, which run_typed stores under the
  // key k.
  TokenID op;
  std::string request;
  std::vector<std::string> values;
  bool expected;
  Lines lines;  // after the input line
};

// Taking the array by reference lets the compiler deduce its length, so a table needs no end
// marker and can have any number of rows.
template <std::size_t N>
void run_typed(const TypedCase (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE(name_of(c.op) + " " + c.request);
    // A fresh environment per row keeps exactly one value under k, so no row can see another's
    // input.
    const Environment env{{"k", c.request}};
    const Trace t = evaluate(make(c.op, "k", c.values), env);
    EXPECT_EQ(t.result, c.expected);
    EXPECT_EQ(after_input(t), c.lines);
  }
}

TEST(ConditionEval, NumericOperators) {
  // Failed conversions count differently on the two sides. A request value that does not convert
  // ends the evaluation with false, even for NumericNotEquals; a policy value that does not
  // convert is skipped with a line and the walk goes on. When all five values of the "1" row are
  // skipped nothing has matched, so the negated operator is true. Leading blanks, hexadecimal and
  // exponents are accepted, a trailing blank is not, and the trace prints the number read: 0x1A
  // appears as 26.
  const TypedCase cases[] = {
      {TokenID::NumericLessThan, "9.5", {"10"}, true, {"Predicate true for (9.5, 10)"}},
      {TokenID::NumericLessThan,
       "10",
       {"10"},
       false,
       {"No predicate true for `10`. Returning false."}},
      {TokenID::NumericLessThanEquals, "10", {"10"}, true, {"Predicate true for (10, 10)"}},
      {TokenID::NumericGreaterThan, "10", {"10", "9"}, true, {"Predicate true for (10, 9)"}},
      {TokenID::NumericGreaterThanEquals,
       "9",
       {"10"},
       false,
       {"No predicate true for `9`. Returning false."}},
      {TokenID::NumericEquals, "0x1A", {"26"}, true, {"Predicate true for (26, 26)"}},
      {TokenID::NumericEquals, " 12", {"1.2e1"}, true, {"Predicate true for (12, 12)"}},
      {TokenID::NumericNotEquals, "5", {"5"}, false, {"Predicate true for (5, 5)"}},
      {TokenID::NumericNotEquals, "5", {"6"}, true, {"No predicate true for `5`. Returning true."}},
      {TokenID::NumericLessThan,
       "9.5x",
       {"10"},
       false,
       {"Failed to convert `9.5x`. Returning false."}},
      {TokenID::NumericNotEquals,
       "9.5x",
       {"10"},
       false,
       {"Failed to convert `9.5x`. Returning false."}},
      {TokenID::NumericEquals, "12 ", {"12"}, false, {"Failed to convert `12 `. Returning false."}},
      {TokenID::NumericLessThan,
       "9.5",
       {"ten", "10"},
       true,
       {"Failed to convert `ten`. Skipping.", "Predicate true for (9.5, 10)"}},
      // Out of range, infinite and NaN numbers are failed conversions.
      {TokenID::NumericEquals,
       "nan",
       {"nan"},
       false,
       {"Failed to convert `nan`. Returning false."}},
      {TokenID::NumericNotEquals,
       "nan",
       {"nan"},
       false,
       {"Failed to convert `nan`. Returning false."}},
      {TokenID::NumericNotEquals,
       "1",
       {"nan", "inf", "-Infinity", "1e999", "1e-400"},
       true,
       {"Failed to convert `nan`. Skipping.", "Failed to convert `inf`. Skipping.",
        "Failed to convert `-Infinity`. Skipping.", "Failed to convert `1e999`. Skipping.",
        "Failed to convert `1e-400`. Skipping.", "No predicate true for `1`. Returning true."}},
      {TokenID::NumericGreaterThan,
       "1e999",
       {"1"},
       false,
       {"Failed to convert `1e999`. Returning false."}},
  };
  run_typed(cases);
}

TEST(ConditionEval, TypedOperatorsReadOnlyTheFirstRequestValue) {
  // Two request values, of which a numeric operator must look at one. The string operators differ
  // here: they try every value of the key.
  const Environment env{{"k", "5"}, {"k", "7"}};
  // The test asks the environment which value comes first, so it does not depend on how the
  // container orders equal keys. If 5 comes first, a condition on 7 must be false although the
  // request does carry a 7.
  const std::string first = env.equal_range("k").first->second;
  const std::string second = first == "5" ? "7" : "5";
  EXPECT_FALSE(evaluate(make(TokenID::NumericEquals, "k", {second}), env).result);
  EXPECT_TRUE(evaluate(make(TokenID::NumericEquals, "k", {first}), env).result);
}

// ---- Dates --------------------------------------------------------------------------------------

TEST(ConditionEval, DateOperators) {
  // A date is either a count of seconds since 1970, with an optional fraction, or a calendar text,
  // and the two compare freely: 1500000000 is 2017-07-14T02:40:00 UTC. Fractions take part in the
  // comparison, so 1 is not at or after 1.000001. The printed form puts a colon, not a dot, before
  // the six digits of microseconds. Failed conversions follow the numeric rule: false for the
  // request's value, a skip for a policy value. Month 13 is such a failure and does not roll over
  // into the next year.
  const TypedCase cases[] = {
      {TokenID::DateLessThan,
       "1500000000",
       {"2020-01-01T00:00:00Z"},
       true,
       {"Predicate true for (2017-07-14T02:40:00:000000+0000, 2020-01-01T00:00:00:000000+0000)"}},
      {TokenID::DateEquals,
       "2017-07-14T02:40:00.5Z",
       {"1500000000", "1500000000.5"},
       true,
       {"Predicate true for (2017-07-14T02:40:00:500000+0000, 2017-07-14T02:40:00:500000+0000)"}},
      {TokenID::DateNotEquals,
       "1500000000",
       {"1500000000"},
       false,
       {"Predicate true for (2017-07-14T02:40:00:000000+0000, 2017-07-14T02:40:00:000000+0000)"}},
      {TokenID::DateNotEquals,
       "0",
       {"1"},
       true,
       {"No predicate true for `1970-01-01T00:00:00:000000+0000`. Returning true."}},
      {TokenID::DateGreaterThanEquals,
       "1",
       {"1.000001"},
       false,
       {"No predicate true for `1970-01-01T00:00:01:000000+0000`. Returning false."}},
      {TokenID::DateGreaterThan,
       "2",
       {"1.999999"},
       true,
       {"Predicate true for (1970-01-01T00:00:02:000000+0000, 1970-01-01T00:00:01:999999+0000)"}},
      {TokenID::DateLessThanEquals,
       "2020-13-01T00:00:00Z",
       {"0"},
       false,
       {"Failed to convert `2020-13-01T00:00:00Z`. Returning false."}},
      {TokenID::DateLessThan,
       "yesterday",
       {"0"},
       false,
       {"Failed to convert `yesterday`. Returning false."}},
      {TokenID::DateLessThan,
       "1e999-01",
       {"0"},
       false,
       {"Failed to convert `1e999-01`. Returning false."}},
      // Numbers below zero, not finite or past the clock's range do not convert.
      {TokenID::DateLessThan, "-1", {"0"}, false, {"Failed to convert `-1`. Returning false."}},
      {TokenID::DateLessThan,
       "0",
       {"-0.5", "nan", "inf", "1e300", "18446744073.8"},
       false,
       {"Failed to convert `-0.5`. Skipping.", "Failed to convert `nan`. Skipping.",
        "Failed to convert `inf`. Skipping.", "Failed to convert `1e300`. Skipping.",
        "Failed to convert `18446744073.8`. Skipping.",
        "No predicate true for `1970-01-01T00:00:00:000000+0000`. Returning false."}},
  };
  run_typed(cases);
}

TEST(ConditionConversion, DateNearTheEndOfTheClockStillConverts) {
  // The count is in nanoseconds. The largest value of 64 unsigned bits is 18446744073709551615,
  // that is 18446744073.709 seconds, so a fraction of .7 still fits and the .8 in the table above
  // does not.
  const auto t = zib::IAM::as_date("18446744073.7");
  ASSERT_TRUE(t);
  // A double of this size moves in steps of 2^-18 seconds, and the one nearest to .7 is about
  // .70000076. The count therefore lands slightly above the round figure and is not compared for
  // equality.
  EXPECT_GT(t->time_since_epoch().count(), 18446744073700000000u);
  // The next whole second is already past the end and must be refused; a wrapped count would turn
  // it into a moment shortly after 1970.
  EXPECT_FALSE(zib::IAM::as_date("18446744074"));
  const auto fraction = zib::IAM::as_date("1500000000.5");
  ASSERT_TRUE(fraction);
  // One half is exact in binary, so this count can be checked to the nanosecond.
  EXPECT_EQ(fraction->time_since_epoch().count(), 1500000000500000000u);
}

// The zone is process-wide state, shared with every other test in the executable. Tests that
// change it belong in this fixture so that it is reset after them, whether they pass or fail.
class LocalZone : public ::testing::Test {
 protected:
  // The date tables expect +0000 in their lines; a zone left over from a test would shift both
  // hour and offset in whichever of them ran next.
  void TearDown() override { set_zone("UTC"); }
  static void set_zone(const char* tz) {
    setenv("TZ", tz, 1);
    // Makes the C library take up the new TZ value. Changing the variable alone does not guarantee
    // that the next conversion to local time notices it.
    tzset();
  }
};

TEST_F(LocalZone, TimePointPrintsLocalTimeWithMicrosecondsAndOffset) {
  const vorn::real_clock::time_point t(
      vorn::real_clock::duration(1704164645123456789u));  // 2024-01-02 03:04:05.123456789 UTC
  set_zone("UTC");
  EXPECT_EQ(fmt::format("{}", t), "2024-01-02T03:04:05:123456+0000");
  // POSIX writes the offset as what must be added to local time to reach UTC, so -2 means two
  // hours ahead of it. The name in angle brackets has the usual sign, and so does the printed
  // +0200.
  set_zone("<+02>-2");
  EXPECT_EQ(fmt::format("{}", t), "2024-01-02T05:04:05:123456+0200");
  // Nine and a half hours behind: 03:04:05 less 9:30 is 17:34:05 on the previous day, so the date
  // changes as well. The half hour checks that the minutes of the offset are printed.
  set_zone("<-0930>9:30");
  EXPECT_EQ(fmt::format("{}", t), "2024-01-01T17:34:05:123456-0930");
}

// ---- Bool and binary ----------------------------------------------------------------------------

TEST(ConditionEval, BoolAndBinaryOperators) {
  // Both sides are converted before they are compared, so "1" equals "TRUE" and an empty request
  // value equals "0". The lines show the converted form: bools as words, decoded bytes as a list
  // of characters, with aGk= printed as h and i. A text that is not base64 follows the same rule
  // as a bad number. Empty text is valid base64 for no bytes, so two of them are equal and print
  // as [].
  const TypedCase cases[] = {
      {TokenID::Bool, "1", {"TRUE"}, true, {"Predicate true for (true, true)"}},
      {TokenID::Bool,
       "FALSE",
       {"true"},
       false,
       {"No predicate true for `false`. Returning false."}},
      {TokenID::Bool, "", {"0", "1"}, true, {"Predicate true for (false, false)"}},
      {TokenID::BinaryEquals,
       "aGVsbG8=",
       {"aGk=", "aGVsbG8="},
       true,
       {"Predicate true for (['h', 'e', 'l', 'l', 'o'], ['h', 'e', 'l', 'l', 'o'])"}},
      {TokenID::BinaryEquals,
       "aGk=",
       {"aGVsbG8=", "!!"},
       false,
       {"Failed to convert `!!`. Skipping.",
        "No predicate true for `['h', 'i']`. Returning false."}},
      {TokenID::BinaryEquals,
       "not base64",
       {"aGk="},
       false,
       {"Failed to convert `not base64`. Returning false."}},
      {TokenID::BinaryEquals, "", {""}, true, {"Predicate true for ([], [])"}},
  };
  run_typed(cases);
}

// `a`, a zero byte, then `b`.
std::string nul(const std::string& a, const std::string& b = "") { return a + '\0' + b; }
// The same text as a trace line shows it.
std::string shown_nul(const std::string& a, const std::string& b = "") { return a + "\\u0000" + b; }

// A typed value whose text holds a zero byte does not convert, on the request's side or the
// policy's: no reading may stop at the zero byte.
TEST(ConditionEval, TypedTextsHoldingAZeroByteFailToConvert) {
  const TypedCase cases[] = {
      {TokenID::NumericLessThan,
       nul("5"),
       {"10"},
       false,
       {"Failed to convert `" + shown_nul("5") + "`. Returning false."}},
      {TokenID::NumericEquals,
       "5",
       {nul("5"), nul("5", "0")},
       false,
       {"Failed to convert `" + shown_nul("5") + "`. Skipping.",
        "Failed to convert `" + shown_nul("5", "0") + "`. Skipping.",
        "No predicate true for `5`. Returning false."}},
      {TokenID::DateLessThan,
       nul("2020-01-01T00:00:00Z", "junk"),
       {"2030-01-01T00:00:00Z"},
       false,
       {"Failed to convert `" + shown_nul("2020-01-01T00:00:00Z", "junk") + "`. Returning false."}},
      {TokenID::DateEquals,
       "1500000000",
       {nul("1500000000"), "1500000000"},
       true,
       {"Failed to convert `" + shown_nul("1500000000") + "`. Skipping.",
        "Predicate true for (2017-07-14T02:40:00:000000+0000, 2017-07-14T02:40:00:000000+0000)"}},
      {TokenID::Bool,
       nul("false"),
       {"true"},
       false,
       {"Failed to convert `" + shown_nul("false") + "`. Returning false."}},
      {TokenID::Bool,
       "true",
       {nul("false", "x"), "false"},
       false,
       {"Failed to convert `" + shown_nul("false", "x") + "`. Skipping.",
        "No predicate true for `true`. Returning false."}},
      {TokenID::BinaryEquals,
       nul("aGk="),
       {"aGk="},
       false,
       {"Failed to convert `" + shown_nul("aGk=") + "`. Returning false."}},
      {TokenID::BinaryEquals,
       "aGk=",
       {nul("aGk=")},
       false,
       {"Failed to convert `" + shown_nul("aGk=") + "`. Skipping.",
        "No predicate true for `['h', 'i']`. Returning false."}},
      {TokenID::IpAddress,
       nul("10.0.0.1"),
       {"10.0.0.0/8"},
       false,
       {"Failed to convert `" + shown_nul("10.0.0.1") + "`. Returning false."}},
      {TokenID::NotIpAddress,
       "10.0.0.1",
       {nul("10.0.0.0/8"), nul("10.0.0.0", "/8")},
       true,
       {"Failed to convert `" + shown_nul("10.0.0.0/8") + "`. Skipping.",
        "Failed to convert `" + shown_nul("10.0.0.0", "/8") + "`. Skipping.",
        "No predicate true for `10.0.0.1/32`. Returning true."}},
  };
  run_typed(cases);
}

// String and ARN tests read the request's whole text too.
TEST(ConditionEval, StringAndArnTestsReadPastAZeroByte) {
  const TypedCase cases[] = {
      {TokenID::StringEquals, nul("bob"), {"bob"}, false, {"No predicate true. Returning false."}},
      {TokenID::StringLike,
       nul("home/alice", "/../bob"),
       {"home/alice"},
       false,
       {"No predicate true. Returning false."}},
      {TokenID::StringNotLike,
       nul("home/alice", "/../bob"),
       {"home/alice"},
       true,
       {"No predicate true. Returning true."}},
      {TokenID::StringLike,
       nul("home/", "alice"),
       {"home/*"},
       true,
       {"Predicate true for (" + shown_nul("home/", "alice") + ", home/*)"}},
      {TokenID::ArnLike,
       nul("arn:aws:s3:::b", "-other"),
       {"arn:aws:s3:::b"},
       false,
       {"No predicate true. Returning false."}},
      {TokenID::ArnNotLike,
       nul("arn:aws:s3:::b", "-other"),
       {"arn:aws:s3:::b"},
       true,
       {"No predicate true. Returning true."}},
  };
  run_typed(cases);
}

// Reading a bool hardly ever fails; a text that is not recognised is true. False are the empty
// text, the word false in any case, and a text that reads completely as a number equal to zero or
// as NaN. " 0" is such a number, since leading blanks are accepted. "0 " and "0abc" leave a rest
// behind, so they are no numbers and count as true, and so does 1e999, which is out of range.
TEST(ConditionConversion, AsBoolReadsFalseWordZeroAndNanAsFalse) {
  struct Case {
    std::string text;
    bool expected;
  } const cases[] = {
      {"", false},    {"false", false}, {"FaLsE", false}, {"0", false},   {"0.0", false},
      {"nan", false}, {" 0", false},    {"-0", false},    {"0x0", false}, {"true", true},
      {"yes", true},  {"1", true},      {"-2", true},     {"0 ", true},   {"1e999", true},
      {"inf", true},  {"falsey", true}, {"0abc", true},   {" ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    // Comparing with a filled optional makes an empty result fail even where false is expected.
    // Testing the optional by itself would confuse "converted to false" with "did not convert".
    EXPECT_EQ(Condition::as_bool(c.text), std::optional<bool>(c.expected));
  }
}

TEST(ConditionConversion, NoConversionTakesATextHoldingAZeroByte) {
  // Each text would convert in at least one function if reading ended at the zero byte. In the
  // third, the zero byte comes first and "false" follows: a reader that stopped there would see an
  // empty text, which as_bool takes as false.
  for (const std::string& text :
       {nul(""), nul("false"), nul("", "false"), nul("0"), nul("1"), nul("true"),
        nul("2020-01-01T00:00:00Z"), nul("1500000000"), nul("10.0.0.0/8"), nul("aGk=")}) {
    // PrintToString writes the zero byte as an escape, so the message shows where it is.
    SCOPED_TRACE(testing::PrintToString(text));
    // For as_bool the difference between nullopt and false matters: false would be a usable
    // decision, while nullopt makes the evaluation report a failed conversion.
    EXPECT_EQ(Condition::as_bool(text), std::nullopt);
    EXPECT_EQ(zib::IAM::as_number(text), std::nullopt);
    EXPECT_EQ(zib::IAM::as_date(text), std::nullopt);
    EXPECT_FALSE(Condition::as_network(text).has_value());
    EXPECT_FALSE(Condition::as_binary(text).has_value());
  }
}

TEST(ConditionConversion, AsBinaryDecodesBase64) {
  const auto hello = Condition::as_binary("aGVsbG8=");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->to_str(), "hello");
  EXPECT_FALSE(Condition::as_binary("aGVsbG8"));  // not a multiple of four
  // Without the blank this is the valid text from above. Blanks inside the text are not skipped,
  // they make it fail.
  EXPECT_FALSE(Condition::as_binary("aGVs bG8="));
}

// ---- Networks -----------------------------------------------------------------------------------

TEST(ConditionEval, IpAddressOperators) {
  const TypedCase cases[] = {
      {TokenID::IpAddress,
       "10.1.2.3",
       {"10.0.0.0/8"},
       true,
       {"Predicate true for (10.1.2.3/32, 10.0.0.0/8)"}},
      {TokenID::IpAddress,
       "10.1.2.3",
       {"10.0.0.0/33"},
       false,
       {"Failed to convert `10.0.0.0/33`. Skipping.",
        "No predicate true for `10.1.2.3/32`. Returning false."}},
      {TokenID::NotIpAddress,
       "11.0.0.1",
       {"10.0.0.0/8"},
       true,
       {"No predicate true for `11.0.0.1/32`. Returning true."}},
      {TokenID::NotIpAddress,
       "10.0.0.1",
       {"10.0.0.0/8"},
       false,
       {"Predicate true for (10.0.0.1/32, 10.0.0.0/8)"}},
      {TokenID::IpAddress,
       "2001:db8::1",
       {"2001:db8::/32"},
       true,
       {"Predicate true for (2001:db8:0:0:0:0:0:1/128, 2001:db8:0:0:0:0:0:0/32)"}},
      {TokenID::IpAddress,
       "10.0.0.1/8",
       {"10.255.0.0/16"},
       true,
       {"Predicate true for (10.0.0.1/8, 10.255.0.0/16)"}},
      {TokenID::IpAddress,
       "not an address",
       {"0.0.0.0/0"},
       false,
       {"Failed to convert `not an address`. Returning false."}},
      // Networks of different families never match.
      {TokenID::IpAddress,
       "::1",
       {"0.0.0.0/0"},
       false,
       {"No predicate true for `0:0:0:0:0:0:0:1/128`. Returning false."}},
      {TokenID::IpAddress,
       "10.0.0.1",
       {"::/0"},
       false,
       {"No predicate true for `10.0.0.1/32`. Returning false."}},
      {TokenID::NotIpAddress,
       "::1",
       {"0.0.0.0/0"},
       true,
       {"No predicate true for `0:0:0:0:0:0:0:1/128`. Returning true."}},
      {TokenID::IpAddress,
       "2001:db8::1",
       {"::/0"},
       true,
       {"Predicate true for (2001:db8:0:0:0:0:0:1/128, 0:0:0:0:0:0:0:0/0)"}},
  };
  run_typed(cases);
}

TEST(ConditionConversion, AsNetworkReadsAddressAndPrefix) {
  struct Case {
    std::string text;
    const char* printed;  // null when the text does not convert
  } const cases[] = {
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"1.2.3.4", "1.2.3.4/32"},
      {"1.2.3.4/", "1.2.3.4/0"},
      {"1.2.3.4/ +24", "1.2.3.4/24"},
      {"255.254.253.252/32", "255.254.253.252/32"},
      {"::1/128", "0:0:0:0:0:0:0:1/128"},
      {"::1", "0:0:0:0:0:0:0:1/128"},
      {"2001:DB8::abcd:1/64", "2001:db8:0:0:0:0:abcd:1/64"},
      {"::ffff:1.2.3.4", "0:0:0:0:0:ffff:102:304/128"},
      {"", nullptr},
      {"1.2.3.4/24x", nullptr},
      {"1.2.3.4/-1", nullptr},
      {"1.2.3.4/33", nullptr},
      {"::1/129", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4:80", nullptr},
      {"/8", nullptr},
      {std::string("1.2.3.4\0junk", 12), nullptr},
      {std::string("1.2.3.4/8\0", 10), nullptr},
      {std::string(100, '1'), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    const auto ip = Condition::as_network(c.text);
    if (!c.printed) {
      EXPECT_FALSE(ip);
      // An empty optional must not be dereferenced, so the printing checks below are for converted
      // texts only.
      continue;
    }
    ASSERT_TRUE(ip);
    EXPECT_EQ(fmt::format("{}", *ip), c.printed);
    // The stream operator and the fmt formatter must give the same text, so both are held to one
    // expected string.
    std::ostringstream os;
    os << *ip;
    EXPECT_EQ(os.str(), c.printed);
  }
}

TEST(MaskedIP, EqualityComparesAboveTheLargerHostPart) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } const cases[] = {
      {"10.1.2.3", "10.0.0.0/8", true},
      {"10.1.2.3", "10.1.2.4", false},
      {"10.1.2.3/31", "10.1.2.2", true},
      {"10.1.2.3/32", "11.1.2.3/8", false},
      {"10.1.2.3/32", "11.1.2.3/7", true},
      {"1.2.3.4/0", "200.1.1.1", true},
      {"::/0", "::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"0.0.0.0/0", "::1", false},
      {"::/0", "0.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const auto a = Condition::as_network(c.a);
    const auto b = Condition::as_network(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a == *b, c.equal);
    // The operands have different prefixes, so the order could matter if just one side's were
    // used. Evaluation puts the request first; the comparison must not depend on that.
    EXPECT_EQ(*b == *a, c.equal);
  }
}

TEST(MaskedIP, StreamOutputWritesOctetsInTheStreamBaseAndLeavesDecimal) {
  const auto v4 = Condition::as_network("10.0.0.255/8");
  const auto v6 = Condition::as_network("2001:db8::1/120");
  ASSERT_TRUE(v4 && v6);
  std::ostringstream os;
  // Hex is requested once, before the first address. Its octets follow that base, so 10 prints as
  // a and 255 as ff, and the plain 255 after it is decimal again. The groups of the version 6
  // address print in hex although the stream is decimal by then, and its prefix appears as 120
  // where hex would give 78.
  os << std::hex << *v4 << " " << 255 << " " << *v6 << " " << 255;
  EXPECT_EQ(os.str(), "a.0.0.ff/8 255 2001:db8:0:0:0:0:0:1/120 255");
}

TEST(MaskedIPDeathTest, PrefixBeyondTheFamilyWidthIsFatal) {
  MaskedIP broken;
  // A prefix of 40 on a 32-bit address makes the host part 32 - 40 = -8 bits, and shifting by a
  // negative count is undefined behaviour, so the comparison has to stop first. as_network refuses
  // such a prefix, which is why the field is set by hand.
  broken.prefix = 40;
  // The comparison runs in a child process, which must die with the given text in its error
  // output. The cast discards the result, as no value is expected to come back.
  EXPECT_DEATH((void)(broken == broken), "shift >= 0");
}

// ---- ARNs ---------------------------------------------------------------------------------------

TEST(ConditionEval, ArnOperatorsMatchPartByPart) {
  // Texts are split at the colons and compared part by part, so a star cannot reach across a
  // colon. Each match in this table has six parts on both sides; arn:aws:* has three and does not
  // match arn:aws:s3:::b, and seven parts do not match seven stars. ArnEquals accepts wildcards
  // just as ArnLike does. bucket/key is no ARN, so even * does not match it and ArnNotLike is
  // true. Letter case counts: Bucket is not bucket.
  const TypedCase cases[] = {
      {TokenID::ArnLike,
       "arn:aws:s3:::bucket/key",
       {"arn:aws:s3:::bucket/*"},
       true,
       {"Predicate true for (arn:aws:s3:::bucket/key, arn:aws:s3:::bucket/*)"}},
      {TokenID::ArnEquals,
       "arn:aws:s3:::bucket/key",
       {"arn:aws:s3:::bucket/*"},
       true,
       {"Predicate true for (arn:aws:s3:::bucket/key, arn:aws:s3:::bucket/*)"}},
      {TokenID::ArnLike,
       "arn:aws:s3:::bucket",
       {"arn:aws:s3:::bucket/*"},
       false,
       {"No predicate true. Returning false."}},
      {TokenID::ArnLike,
       "arn:aws:s3:::bucket/key",
       {"arn:aws:s3:::Bucket/*"},
       false,
       {"No predicate true. Returning false."}},
      {TokenID::ArnLike,
       "arn:aws:s3:::b",
       {"arn:aws:*"},
       false,
       {"No predicate true. Returning false."}},
      {TokenID::ArnLike,
       "arn:aws:iam::123:user/x",
       {"arn:aws:iam::*:user/*"},
       true,
       {"Predicate true for (arn:aws:iam::123:user/x, arn:aws:iam::*:user/*)"}},
      {TokenID::ArnNotLike, "bucket/key", {"*"}, true, {"No predicate true. Returning true."}},
      {TokenID::ArnLike,
       "a:b:c:d:e:f:g",
       {"*:*:*:*:*:*:*"},
       false,
       {"No predicate true. Returning false."}},
      {TokenID::ArnNotEquals,
       "arn:aws:s3:::bucket/key",
       {"arn:aws:s3:::bucket/*"},
       false,
       {"Predicate true for (arn:aws:s3:::bucket/key, arn:aws:s3:::bucket/*)"}},
      {TokenID::ArnNotEquals,
       "arn:aws:s3:::other",
       {"arn:aws:s3:::bucket"},
       true,
       {"No predicate true. Returning true."}},
  };
  run_typed(cases);
}

}  // namespace
