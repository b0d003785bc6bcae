/*
 * Checks how access policies written as JSON are decided, and how each decision is explained line
 * by line in a trace. Small builders turn JSON and ARN text into a policy, a resource and an
 * identity; evaluate runs these through Policy::eval four times and hands back the effect, the
 * trace and the principal type. Expected traces are put together from entry (the opening block)
 * and lines (the steps) and compared whole in most tests, so a changed wording or order of steps
 * fails them. Table tests reach single statements through check_statement_cases, which cuts the
 * opening block off; others call Statement::eval, eval_conditions, eval_principal or is_public
 * directly. The last two tests measure allocations without a trace sink and evaluation from
 * several threads.
 */
#include "zib/policy/eval.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/alloc_counter.h"
#include "zib/ids/arn.h"
#include "zib/ids/bucket.h"
#include "zib/policy/action.h"
#include "zib/policy/identity.h"
#include "zib/policy/policy.h"
#include "zib/policy/principal.h"
#include "zib/policy/trace.h"

namespace {

using zib::ARN;
using zib::auth::PrincipalIdentity;
using zib::IAM::Effect;
using zib::IAM::Environment;
using zib::IAM::LogOut;
using zib::IAM::Policy;
using zib::IAM::PolicyPrincipal;
using IdentityRef = std::optional<std::reference_wrapper<const zib::auth::Identity>>;
using ResourceRef = std::optional<std::reference_wrapper<const ARN>>;

constexpr std::uint64_t kGet = zib::IAM::s3GetObject;
constexpr std::uint64_t kPut = zib::IAM::s3PutObject;
constexpr std::uint64_t kDelete = zib::IAM::s3DeleteObject;

// The trace repeats the document's text unchanged, so a test that compares a whole trace must give
// entry the same string it gives here.
Policy policy(const std::string& json) { return Policy(nullptr, nullptr, json, true); }

// Takes a C string, so a text with a zero byte would be cut at that byte. The zero-byte test
// builds its ARN from a bucket and a std::string key instead.
ARN resource(const char* text) { return ARN::parse(text, false).value(); }

// The text is a kind and an ARN joined by a colon, as in `AWS:arn:aws:iam::acme:user/bob`. Traces
// print that identity as `arn:aws:iam:acme:user/bob`, without the kind and with one colon before
// the tenant, so expected lines differ from the text passed in.
PrincipalIdentity identity(const char* text) {
  return PrincipalIdentity(zib::IAM::parse_principal(text).value());
}

// A null pointer becomes an absent identity, which eval treats differently from one that matches
// nothing. The result only refers to the object, so that object must outlive the evaluation.
IdentityRef ref(const PrincipalIdentity* id) { return id ? IdentityRef(*id) : std::nullopt; }
ResourceRef ref(const ARN* r) { return r ? ResourceRef(*r) : std::nullopt; }

struct Outcome {
  Effect effect;
  // Taken from the run that asks for no principal type, so it holds no `Setting principal type`
  // lines even when a role matched.
  std::string trace;
  // Taken from the last, untraced run, after evaluate has compared it with the traced one.
  PolicyPrincipal type;
};

// Evaluates traced and untraced, with and without a principal-type result; all four must decide
// alike and both principal-type runs must agree.
Outcome evaluate(const Policy& p, std::uint64_t action, const ARN* res = nullptr,
                 const PrincipalIdentity* id = nullptr, const Environment& env = {}) {
  // The sink must be filled before it is read. Braced initialisers are evaluated from left to
  // right, so p.eval writes the trace before os.str() copies it; reordering the members of Outcome
  // would break this.
  std::ostringstream os;
  Outcome r{p.eval(env, ref(id), action, ref(res), LogOut(os)), os.str(), PolicyPrincipal::Other};
  // Reuses the same arguments with a sinkless LogOut, so a decision that depended on work done
  // only for the trace would show up here.
  EXPECT_EQ(p.eval(env, ref(id), action, ref(res), LogOut()), r.effect)
      << "untraced evaluation decided otherwise";
  // The two principal-type runs start from different placeholder values, 99 and 98. If eval
  // returned without writing the result, they would still differ and the comparison of the two
  // types below would fail.
  PolicyPrincipal traced_type = PolicyPrincipal(99);
  // This trace is dropped because asking for a principal type can add lines to it, which would
  // make it differ from r.trace.
  std::ostringstream ignored;
  EXPECT_EQ(p.eval(env, ref(id), action, ref(res), LogOut(ignored), traced_type), r.effect);
  r.type = PolicyPrincipal(98);
  EXPECT_EQ(p.eval(env, ref(id), action, ref(res), LogOut(), r.type), r.effect);
  EXPECT_EQ(traced_type, r.type) << "principal type depends on the trace sink";
  return r;
}

// The policy entry that opens every Policy::eval trace.
std::string entry(const std::string& json, const char* env, const char* principal,
                  const char* action, const char* res) {
  // The arguments go in as they are: callers give the environment, principal and resource already
  // in their printed, escaped form, and `--` for an absent principal or resource. An empty
  // environment is printed as `{}`.
  return "Evaluating policy:\n```\n" + json + "\n```\nEnvironment: " + env +
         "\nPrincipal: " + principal + "\nAction: " + action + "\nResource: " + res + "\n";
}

// Each line gets its own line break, the last one included, so the result can be appended to entry
// or compared with a full trace directly. An empty list gives an empty string.
std::string lines(const std::vector<std::string>& ls) {
  std::string t;
  for (const auto& l : ls) t += l + "\n";
  return t;
}

// Must be changed together with the printed form below, which the trace tests expect for this
// statement.
const std::string kGetObjectInBucket =
    R"({"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "s3:GetObject", )"
    R"("Resource": "arn:aws:s3:::bucket/*"}]})";
// The evaluator's own rendering of the statement: no quotes, single values shown as lists, and
// nothing of the Version, which belongs to the document and not to the statement.
const char* const kGetObjectInBucketForm =
    "{ Effect: Allow, Action: [ s3:GetObject ], Resource: [ arn:aws:s3:::bucket/* ] }";

// ---- Whole traces ---------------------------------------------------------------------------

TEST(PolicyEvalTrace, AllowWithoutIdentityWritesEveryStep) {
  // With no Principal in the statement and no identity in the request, the decision rests on the
  // resource, the action and the conditions. The statement reports `Returning Allow.` and the
  // policy then adds its own `Allowing.`.
  const Policy p = policy(kGetObjectInBucket);
  const ARN key = resource("arn:aws:s3:::bucket/key");
  const Outcome r = evaluate(p, kGet, &key);
  EXPECT_EQ(r.effect, Effect::Allow);
  // Without an identity the principal step ends at its first line.
  EXPECT_EQ(
      r.trace,
      entry(kGetObjectInBucket, "{}", "--", "s3:GetObject", "arn:aws:s3:::bucket/key") +
          lines({std::string("Evaluating statement `") + kGetObjectInBucketForm + "`:",
                 "Evaluating identity `--`:", "Checking Resource for arn:aws:s3:::bucket/key:",
                 "Matched `arn:aws:s3:::bucket/*`.", "Evaluating conditions:", "Returning Allow.",
                 "Allowing."}));
}

TEST(PolicyEvalTrace, OtherActionPasses) {
  const Policy p = policy(kGetObjectInBucket);
  const ARN key = resource("arn:aws:s3:::bucket/key");
  const Outcome r = evaluate(p, kPut, &key);
  EXPECT_EQ(r.effect, Effect::Pass);
  EXPECT_EQ(
      r.trace,
      entry(kGetObjectInBucket, "{}", "--", "s3:PutObject", "arn:aws:s3:::bucket/key") +
          lines({std::string("Evaluating statement `") + kGetObjectInBucketForm + "`:",
                 "Evaluating identity `--`:", "Checking Resource for arn:aws:s3:::bucket/key:",
                 "Matched `arn:aws:s3:::bucket/*`.", "s3:PutObject not found in Action. Passing.",
                 "Passing."}));
}

// Bob matches the first statement's Principal and s3:* covers the action, but the condition wants
// alice and the request carries bob, so that Allow passes. The second statement denies, and
// evaluation ends there although an Allow follows.
TEST(PolicyEvalTrace, DenyWithIdentityEnvironmentAndFailedCondition) {
  const std::string json =
      R"({"Statement": [)"
      R"({"Sid": "owner", "Effect": "Allow", "Principal": {"AWS": "arn:aws:iam::acme:user/bob"},)"
      R"( "Action": "s3:*", "Condition": {"StringEquals": {"aws:UserId": "alice"}}},)"
      R"({"Sid": "nobody", "Effect": "Deny", "Principal": "*", "Action": "s3:GetObject"},)"
      R"({"Sid": "never", "Effect": "Allow", "Principal": "*", "Action": "s3:GetObject"}]})";
  const Policy p = policy(json);
  const PrincipalIdentity bob = identity("AWS:arn:aws:iam::acme:user/bob");
  // No resource is given and no statement names one, so the resource step writes no line at all
  // between the principal and the conditions.
  const Outcome r = evaluate(p, kGet, nullptr, &bob, {{"aws:UserId", "bob"}});
  EXPECT_EQ(r.effect, Effect::Deny);
  std::ostringstream all_s3;
  all_s3 << "[ ";
  // The printed form of `s3:*` spells out each action by name, from number 0 up to and including
  // s3All itself. Building the list from the table keeps the expected text right when actions are
  // added.
  for (std::uint64_t b = 0; b <= zib::IAM::s3All; ++b) {
    all_s3 << (b ? ", " : "") << zib::IAM::action_bit_string(b);
  }
  all_s3 << " ]";
  // The third statement is never evaluated.
  EXPECT_EQ(
      r.trace,
      entry(json, R"({"aws:UserId": "bob"})", "arn:aws:iam:acme:user/bob", "s3:GetObject", "--") +
          lines({"Evaluating statement `{ Sid: owner, Principal: { "
                 "arn:aws:iam:acme:user/bob }, Effect: Allow, Action: " +
                     all_s3.str() + ", Condition: { StringEquals: { aws:UserId[ alice ] } } }`:",
                 "Evaluating identity `arn:aws:iam:acme:user/bob`:",
                 "Checking type of Principal match.", "Evaluating conditions:",
                 R"(Evaluating `StringEquals` for `[("aws:UserId", "bob")]` against `[alice]`)",
                 "No predicate true. Returning false.", "Passing.",
                 "Evaluating statement `{ Sid: nobody, Principal: { * }, Effect: Deny, "
                 "Action: [ s3:GetObject ] }`:",
                 "Evaluating identity `arn:aws:iam:acme:user/bob`:",
                 "Checking type of Principal match.", "Evaluating conditions:", "Returning Deny.",
                 "Denying."}));
}

// Every text that comes from the policy, the request or the identity is written escaped, so no
// value can end a trace line and forge another (a verdict, say); the policy block keeps the
// document's own line breaks, tabs and quotes.
TEST(PolicyEvalTrace, OutsideTextsAreEscapedAndTheLayoutKept) {
  const std::string json =
      "{\n\t\"Id\": \"p\\u001b[2J\",\n\t\"Statement\": [{\"Sid\": \"s\\nAllow\", "
      "\"Effect\": \"Allow\",\n\t\"Principal\": \"*\",\n"
      "\t\"Action\": \"s3:GetObject\", \"Resource\": [\"arn:aws:s3:::b/y\\r\\nAllow\", "
      "\"arn:aws:s3:::b/x\\u001b*\"],\n"
      "\t\"Condition\": {\"StringLike\": {\"k\\nAllow\": [\"x\\nAllow\", \"\\\\n*\"]}}}]\n}";
  const Policy p = policy(json);
  // The hex escape ends at `[` because that is no hex digit; a digit or a letter from a to f in
  // its place would be read as part of the escape. The key matches the second Resource, whose star
  // covers `[2J`.
  const ARN key = resource("arn:aws:s3:::b/x\x1b[2J");
  const PrincipalIdentity bob = identity("AWS:arn:aws:iam::acme:user/bob");
  const Outcome r = evaluate(p, kGet, &key, &bob, {{"k\nAllow", "x\nAllow"}});
  EXPECT_EQ(r.effect, Effect::Allow);
  // The printed statement lists the x resource before the y one although the document has them the
  // other way round, while the condition values keep the document's order. The same values are
  // joined by a comma and a space in the statement, but by a bare comma in the condition line.
  EXPECT_EQ(
      r.trace,
      entry(json, R"({"k\nAllow": "x\nAllow"})", "arn:aws:iam:acme:user/bob", "s3:GetObject",
            R"(arn:aws:s3:::b/x\u001b[2J)") +
          lines({R"(Evaluating statement `{ Sid: s\nAllow, Principal: { * }, Effect: Allow, )"
                 R"(Action: [ s3:GetObject ], Resource: [ arn:aws:s3:::b/x\u001b*, )"
                 R"(arn:aws:s3:::b/y\r\nAllow ], Condition: { StringLike: { )"
                 R"(k\nAllow[ x\nAllow, \\n* ] } } }`:)",
                 "Evaluating identity `arn:aws:iam:acme:user/bob`:",
                 "Checking type of Principal match.",
                 R"(Checking Resource for arn:aws:s3:::b/x\u001b[2J:)",
                 R"(Matched `arn:aws:s3:::b/x\u001b*`.)", "Evaluating conditions:",
                 R"(Evaluating `StringLike` for `[("k\nAllow", "x\nAllow")]` against )"
                 R"(`[x\nAllow,\\n*]`)",
                 R"(Predicate true for (x\nAllow, x\nAllow))", "Returning Allow.", "Allowing."}));
}

// Nothing applies, so the result is Pass and not Deny; eval_conditions and eval_principal return
// Deny for the same empty document.
TEST(PolicyEvalTrace, PolicyWithoutStatementsPasses) {
  const Policy p = policy("{}");
  const ARN key = resource("arn:aws:s3:::bucket/key");
  const PrincipalIdentity bob = identity("AWS:arn:aws:iam::acme:user/bob");
  const Outcome r = evaluate(p, kGet, &key, &bob);
  EXPECT_EQ(r.effect, Effect::Pass);
  // The first `{}` is the document's text, the second the empty environment.
  EXPECT_EQ(r.trace, entry("{}", "{}", "arn:aws:iam:acme:user/bob", "s3:GetObject",
                           "arn:aws:s3:::bucket/key") +
                         "Passing.\n");
}

// ---- Combining statements -------------------------------------------------------------------

TEST(PolicyEval, DenyWinsWhicheverComesFirst) {
  // The two statements overlap on s3:GetObject only. For that action Deny wins in either order,
  // while s3:PutObject is covered by the Allow alone.
  const char* const deny = R"({"Effect": "Deny", "Action": "s3:GetObject"})";
  const char* const allow = R"({"Effect": "Allow", "Action": "s3:*"})";
  struct Case {
    std::string json;
    std::uint64_t action;
    Effect expected;
    // Shows where evaluation stops. A Deny ends it at once, so Deny first gives 1; an Allow must
    // wait for a possible later Deny, so Allow first gives 2 whether or not the Deny then applies.
    int statements_evaluated;
  } const cases[] = {
      {std::string(R"({"Statement": [)") + deny + "," + allow + "]}", kGet, Effect::Deny, 1},
      {std::string(R"({"Statement": [)") + allow + "," + deny + "]}", kGet, Effect::Deny, 2},
      {std::string(R"({"Statement": [)") + allow + "," + deny + "]}", kPut, Effect::Allow, 2},
      {std::string(R"({"Statement": [)") + deny + "]}", kPut, Effect::Pass, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json + " for " + std::string(zib::IAM::action_bit_string(c.action)));
    const Outcome r = evaluate(policy(c.json), c.action);
    EXPECT_EQ(r.effect, c.expected);
    int evaluated = 0;
    // Searching on from at + 1 keeps the loop from finding the same line again. The opening block
    // says `Evaluating policy`, so it is not counted.
    for (auto at = r.trace.find("Evaluating statement"); at != std::string::npos;
         at = r.trace.find("Evaluating statement", at + 1)) {
      ++evaluated;
    }
    EXPECT_EQ(evaluated, c.statements_evaluated);
  }
}

// An object key is the whole key, zero bytes included: what follows one can neither make the
// key another object's nor hide the end that a pattern names.
TEST(PolicyEval, ObjectKeysWithAZeroByteAreReadWhole) {
  using namespace std::string_literals;
  // The ARN is built from a bucket and a key because the resource helper cannot carry a zero byte.
  zib_bucket bucket;
  bucket.name = "b";
  const Policy p = policy(R"({"Statement": [
      {"Effect": "Allow", "Action": "s3:GetObject", "Resource": "arn:aws:s3:::b/public"},
      {"Effect": "Allow", "Action": "s3:PutObject", "Resource": "arn:aws:s3:::b/*"},
      {"Effect": "Deny", "Action": "s3:PutObject", "Resource": "arn:aws:s3:::b/*.html"}]})");
  struct Case {
    std::string key;
    std::uint64_t action;
    Effect expected;
  } const cases[] = {
      {"public", kGet, Effect::Allow},      {"public\0secret"s, kGet, Effect::Pass},
      {"public\0"s, kGet, Effect::Pass},    {"evil.html", kPut, Effect::Deny},
      {"evil\0.html"s, kPut, Effect::Deny}, {"evil.html\0"s, kPut, Effect::Allow},
  };
  for (const auto& c : cases) {
    // PrintToString shows zero bytes as escapes, so a failing key can be told from its shorter
    // neighbour.
    SCOPED_TRACE(testing::PrintToString(c.key));
    const ARN object(bucket, c.key);
    EXPECT_EQ(evaluate(p, c.action, &object).effect, c.expected);
  }
}

// ---- Statement steps, traced from the statement line onwards -----------------------------------

struct StatementCase {
  const char* name;
  const char* statement;  // JSON of one statement
  // May lie outside the action table, as the cases with allCount and 1000 do.
  std::uint64_t action;
  const char* resource;  // nullptr: none
  const char* identity;  // nullptr: none
  // Also selects the policy's closing line, which check_statement_cases appends to the steps; a
  // case must not list that line itself.
  Effect expected;
  // Some refusals end in `Passing.` on their own line of reason; a principal refusal writes a
  // separate `Passing.` line, which must be listed here even though the policy's own one follows
  // it.
  std::vector<std::string> steps;  // the lines after "Evaluating statement `...`:"
};

// Wraps each statement in a document of its own, evaluates it and compares all that the trace
// holds after the statement line. Statement is given as a single object and not as an array, so
// this form of the document is used throughout.
void check_statement_cases(const std::vector<StatementCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Policy p = policy(std::string(R"({"Statement": )") + c.statement + "}");
    // The optionals own the parsed objects, and evaluate gets pointers into them, so they have to
    // stay in scope until it returns.
    const std::optional<ARN> res =
        c.resource ? std::optional<ARN>(resource(c.resource)) : std::nullopt;
    const std::optional<PrincipalIdentity> id =
        c.identity ? std::optional<PrincipalIdentity>(identity(c.identity)) : std::nullopt;
    const Outcome r = evaluate(p, c.action, res ? &*res : nullptr, id ? &*id : nullptr);
    EXPECT_EQ(r.effect, c.expected);
    // The inner search finds the statement line, the outer one its end. Starting there matters
    // because the document, repeated earlier in the trace, may hold similar text. If either is
    // missing the result is npos.
    const auto start = r.trace.find("`:\n", r.trace.find("Evaluating statement `"));
    // A fatal failure leaves this function only: the remaining cases of the table are skipped,
    // while the calling test goes on.
    ASSERT_NE(start, std::string::npos) << r.trace;
    std::vector<std::string> steps = c.steps;
    steps.push_back(c.expected == Effect::Deny    ? "Denying."
                    : c.expected == Effect::Allow ? "Allowing."
                                                  : "Passing.");
    // The offset of 3 skips the backquote, colon and line break that end the statement line.
    EXPECT_EQ(r.trace.substr(start + 3), lines(steps));
  }
}

// Resource, when present, decides without a look at NotResource. A match is searched in the set's
// order and not the document's, which is why `arn:aws:s3:::*` is reported although it is listed
// last. The request and the statement must also agree on whether there is a resource: if only one
// of them has it, the statement passes, even where NotResource would not have matched.
TEST(StatementEval, Resources) {
  check_statement_cases({
      {"Resource decides alone, NotResource unread",
       R"({"Effect": "Allow", "Action": "s3:GetObject", "Resource": "arn:aws:s3:::b/*",
           "NotResource": "arn:aws:s3:::b/*"})",
       kGet,
       "arn:aws:s3:::b/k",
       nullptr,
       Effect::Allow,
       {"Evaluating identity `--`:", "Checking Resource for arn:aws:s3:::b/k:",
        "Matched `arn:aws:s3:::b/*`.", "Evaluating conditions:", "Returning Allow."}},
      {"first matching Resource is named",
       R"({"Effect": "Allow", "Action": "s3:GetObject",
           "Resource": ["arn:aws:s3:::b/x*", "arn:aws:s3:::b/*", "arn:aws:s3:::*"]})",
       kGet,
       "arn:aws:s3:::b/k",
       nullptr,
       Effect::Allow,
       {"Evaluating identity `--`:", "Checking Resource for arn:aws:s3:::b/k:",
        "Matched `arn:aws:s3:::*`.", "Evaluating conditions:", "Returning Allow."}},
      {"no match in Resource",
       R"({"Effect": "Allow", "Action": "s3:GetObject", "Resource": "arn:aws:s3:::other/*"})",
       kGet,
       "arn:aws:s3:::b/k",
       nullptr,
       Effect::Pass,
       {"Evaluating identity `--`:", "Checking Resource for arn:aws:s3:::b/k:",
        "No match in Resource. Passing."}},
      {"match in NotResource passes",
       R"({"Effect": "Deny", "Action": "s3:GetObject", "NotResource": "arn:aws:s3:::b/*"})",
       kGet,
       "arn:aws:s3:::b/k",
       nullptr,
       Effect::Pass,
       {"Evaluating identity `--`:", "Checking NotResource for arn:aws:s3:::b/k:",
        "Matched `arn:aws:s3:::b/*`.", "Match found in NotResource. Passing."}},
      {"no match in NotResource applies",
       R"({"Effect": "Deny", "Action": "s3:GetObject", "NotResource": "arn:aws:s3:::public/*"})",
       kGet,
       "arn:aws:s3:::b/k",
       nullptr,
       Effect::Deny,
       {"Evaluating identity `--`:", "Checking NotResource for arn:aws:s3:::b/k:",
        "Evaluating conditions:", "Returning Deny."}},
      {"resource given, statement names none",
       R"({"Effect": "Allow", "Action": "s3:GetObject"})",
       kGet,
       "arn:aws:s3:::b/k",
       nullptr,
       Effect::Pass,
       {"Evaluating identity `--`:",
        "A resource was specified but both Resource and NotResource were empty. Passing."}},
      {"no resource given, statement names one",
       R"({"Effect": "Allow", "Action": "s3:GetObject", "NotResource": "arn:aws:s3:::b"})",
       kGet,
       nullptr,
       nullptr,
       Effect::Pass,
       {"Evaluating identity `--`:",
        "No resource was specified, but Resource or NotResource was non-empty. Passing."}},
  });
}

// An action must first be covered and then not be excluded. With NotAction alone each valid action
// counts as covered, those of other services too, so `NotAction: s3:*` allows iamGetUser. Numbers
// from allCount up are refused before that: neither `*` nor a NotAction that does not list them
// covers them, and the trace speaks of Action even when the statement has only NotAction.
TEST(StatementEval, ActionsAndNotActions) {
  check_statement_cases({
      {"NotAction alone covers other actions",
       R"({"Effect": "Deny", "NotAction": "s3:DeleteObject"})",
       kGet,
       nullptr,
       nullptr,
       Effect::Deny,
       {"Evaluating identity `--`:", "Evaluating conditions:", "Returning Deny."}},
      {"NotAction alone excludes its own actions",
       R"({"Effect": "Deny", "NotAction": "s3:DeleteObject"})",
       kDelete,
       nullptr,
       nullptr,
       Effect::Pass,
       {"Evaluating identity `--`:", "s3:DeleteObject found in NotAction. Passing."}},
      {"NotAction alone covers other services",
       R"({"Effect": "Allow", "NotAction": "s3:*"})",
       zib::IAM::iamGetUser,
       nullptr,
       nullptr,
       Effect::Allow,
       {"Evaluating identity `--`:", "Evaluating conditions:", "Returning Allow."}},
      {"Action is tested before NotAction",
       R"({"Effect": "Allow", "Action": "s3:GetObject", "NotAction": "s3:PutObject"})",
       kPut,
       nullptr,
       nullptr,
       Effect::Pass,
       {"Evaluating identity `--`:", "s3:PutObject not found in Action. Passing."}},
      {"NotAction removes from Action",
       R"({"Effect": "Allow", "Action": "s3:*", "NotAction": "s3:Delete*"})",
       kDelete,
       nullptr,
       nullptr,
       Effect::Pass,
       {"Evaluating identity `--`:", "s3:DeleteObject found in NotAction. Passing."}},
      {"neither Action nor NotAction covers nothing",
       R"({"Effect": "Allow", "Action": []})",
       kGet,
       nullptr,
       nullptr,
       Effect::Pass,
       {"Evaluating identity `--`:", "s3:GetObject not found in Action. Passing."}},
      {"the no-action number is covered by nothing",
       R"({"Effect": "Deny", "Action": "*"})",
       zib::IAM::allCount,
       nullptr,
       nullptr,
       Effect::Pass,
       {"Evaluating identity `--`:", "{invalidSentinel} not found in Action. Passing."}},
      {"numbers beyond the table are covered by nothing",
       R"({"Effect": "Deny", "NotAction": "s3:GetObject"})",
       1000,
       nullptr,
       nullptr,
       Effect::Pass,
       {"Evaluating identity `--`:", "{invalidUnknown} not found in Action. Passing."}},
  });
}

// `Denying` in a principal line refers to this step alone: the statement then passes, whatever its
// Effect. A user missing from Principal is turned away before the `Checking type` line, while a
// role identity goes past it and gets `No match in Principal`. A tenant name such as `acme` admits
// each user of that tenant.
TEST(StatementEval, PrincipalsThroughPrincipalIdentity) {
  const char* const bob = "AWS:arn:aws:iam::acme:user/bob";
  check_statement_cases({
      {"user in Principal",
       R"({"Effect": "Allow", "Principal": {"AWS": ["arn:aws:iam::acme:user/bob"]},
           "Action": "s3:GetObject"})",
       kGet,
       nullptr,
       bob,
       Effect::Allow,
       {"Evaluating identity `arn:aws:iam:acme:user/bob`:", "Checking type of Principal match.",
        "Evaluating conditions:", "Returning Allow."}},
      {"tenant principal admits its users",
       R"({"Effect": "Allow", "Principal": {"AWS": "acme"}, "Action": "s3:GetObject"})",
       kGet,
       nullptr,
       bob,
       Effect::Allow,
       {"Evaluating identity `arn:aws:iam:acme:user/bob`:", "Checking type of Principal match.",
        "Evaluating conditions:", "Returning Allow."}},
      {"someone else in Principal: the statement passes, nothing is denied",
       R"({"Effect": "Deny", "Principal": {"AWS": "arn:aws:iam::acme:user/alice"},
           "Action": "s3:GetObject"})",
       kGet,
       nullptr,
       bob,
       Effect::Pass,
       {"Evaluating identity `arn:aws:iam:acme:user/bob`:",
        "Identity is not role, Principal is not empty, and the identity is not in Principal.",
        "Passing."}},
      {"identity in NotPrincipal",
       R"({"Effect": "Deny", "NotPrincipal": {"AWS": "arn:aws:iam::acme:user/bob"},
           "Action": "s3:GetObject"})",
       kGet,
       nullptr,
       bob,
       Effect::Pass,
       {"Evaluating identity `arn:aws:iam:acme:user/bob`:", "Checking type of Principal match.",
        "Match in NotPrincipal, Denying.", "Passing."}},
      {"identity not in NotPrincipal",
       R"({"Effect": "Deny", "NotPrincipal": {"AWS": "arn:aws:iam::acme:user/alice"},
           "Action": "s3:GetObject"})",
       kGet,
       nullptr,
       bob,
       Effect::Deny,
       {"Evaluating identity `arn:aws:iam:acme:user/bob`:", "Checking type of Principal match.",
        "Evaluating conditions:", "Returning Deny."}},
      {"Principal and NotPrincipal empty, with an identity",
       R"({"Effect": "Allow", "Action": "s3:GetObject"})",
       kGet,
       nullptr,
       bob,
       Effect::Pass,
       {"Evaluating identity `arn:aws:iam:acme:user/bob`:",
        "Principal empty and NotPrincipal empty: Denying.", "Passing."}},
      {"role identity without a match",
       R"({"Effect": "Allow", "Principal": {"AWS": "arn:aws:iam::acme:role/other"},
           "Action": "s3:GetObject"})",
       kGet,
       nullptr,
       "AWS:arn:aws:iam::acme:role/admin",
       Effect::Pass,
       {"Evaluating identity `arn:aws:iam:acme:role/admin`:", "Checking type of Principal match.",
        "No match in Principal, Denying.", "Passing."}},
      {"role identity, empty Principal, named in NotPrincipal",
       R"({"Effect": "Deny", "NotPrincipal": {"AWS": "arn:aws:iam::acme:role/admin"},
           "Action": "s3:GetObject"})",
       kGet,
       nullptr,
       "AWS:arn:aws:iam::acme:role/admin",
       Effect::Pass,
       {"Evaluating identity `arn:aws:iam:acme:role/admin`:", "Checking type of Principal match.",
        "Match in NotPrincipal, Denying.", "Passing."}},
  });
}

TEST(StatementEval, RoleMatchIgnoresNotPrincipal) {
  // Documents cannot name AWS principals in both sets; the model can.
  zib::IAM::Statement s;
  // The statement is filled in by hand and its effect is left alone; the expected Deny shows that
  // this is the default. The same role goes into both sets, so the result tells which set is
  // decisive.
  s.principals.insert(zib::auth::Principal::make_role("acme", "admin"));
  s.not_principals.insert(zib::auth::Principal::make_role("acme", "admin"));
  s.actions.set(kGet);
  const PrincipalIdentity admin = identity("AWS:arn:aws:iam::acme:role/admin");
  std::ostringstream os;
  PolicyPrincipal type = PolicyPrincipal::Other;
  // For a role identity the match in Principal settles the step and NotPrincipal is not consulted,
  // so the statement goes on to its effect.
  EXPECT_EQ(s.eval({}, admin, kGet, std::nullopt, LogOut(os), type), Effect::Deny);
  EXPECT_EQ(type, PolicyPrincipal::Role);
  EXPECT_EQ(os.str(), lines({"Evaluating identity `arn:aws:iam:acme:role/admin`:",
                             "Checking type of Principal match.", "Setting principal type to Role.",
                             "Evaluating conditions:", "Returning Deny."}));

  // A user identity is refused by the same NotPrincipal it is named in.
  const PrincipalIdentity bob = identity("AWS:arn:aws:iam::acme:user/bob");
  // Added to the same statement, so both sets now hold the role and the user. Only the kind of
  // identity differs between the two evaluations, and for the user the NotPrincipal match wins.
  s.principals.insert(zib::auth::Principal::make_user("acme", "bob"));
  s.not_principals.insert(zib::auth::Principal::make_user("acme", "bob"));
  std::ostringstream user;
  EXPECT_EQ(s.eval({}, bob, kGet, std::nullopt, LogOut(user)), Effect::Pass);
  EXPECT_EQ(user.str(), lines({"Evaluating identity `arn:aws:iam:acme:user/bob`:",
                               "Checking type of Principal match.",
                               "Match in NotPrincipal, Denying.", "Passing."}));
}

// An absent identity skips both sets instead of failing to match them. In the second case the Deny
// therefore applies although the statement is limited by NotPrincipal, and neither case writes a
// line after `Evaluating identity`.
TEST(StatementEval, NoIdentityPassesThePrincipalTest) {
  // Principal empty and NotPrincipal empty apply without an identity.
  check_statement_cases({
      {"empty principals",
       R"({"Effect": "Allow", "Action": "s3:GetObject"})",
       kGet,
       nullptr,
       nullptr,
       Effect::Allow,
       {"Evaluating identity `--`:", "Evaluating conditions:", "Returning Allow."}},
      {"someone named",
       R"({"Effect": "Deny", "NotPrincipal": {"AWS": "acme"}, "Action": "s3:GetObject"})",
       kGet,
       nullptr,
       nullptr,
       Effect::Deny,
       {"Evaluating identity `--`:", "Evaluating conditions:", "Returning Deny."}},
  });
}

// ---- Principal type ---------------------------------------------------------------------------

TEST(StatementEval, RoleMatchesSetThePrincipalTypeLastMatchDeciding) {
  // A session of the role admin matches two kinds of principal: the role itself and the exact
  // assumed role with its session name s1. Traces print it as `role/admin/s1`.
  const PrincipalIdentity session = identity("AWS:arn:aws:sts::acme:assumed-role/admin/s1");
  struct Case {
    // Pasted into the document as the JSON value of `AWS`, so it carries its own quotes or
    // brackets.
    const char* principals;
    PolicyPrincipal expected;
    // One line for each principal that matched, in the order the set is walked. The type is
    // overwritten at each match, so the last line agrees with the expected type.
    std::vector<std::string> type_lines;
  } const cases[] = {
      {R"("arn:aws:sts::acme:assumed-role/admin/s1")",
       PolicyPrincipal::Session,
       {"Setting principal type to Session."}},
      {R"("arn:aws:iam::acme:role/admin")",
       PolicyPrincipal::Role,
       {"Setting principal type to Role."}},
      // Set order: the role principal (kind 1) comes before the assumed-role one (kind 5).
      {R"(["arn:aws:sts::acme:assumed-role/admin/s1", "arn:aws:iam::acme:role/admin"])",
       PolicyPrincipal::Session,
       {"Setting principal type to Role.", "Setting principal type to Session."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.principals);
    const Policy p =
        policy(std::string(R"({"Statement": {"Effect": "Allow", "Principal": {"AWS": )") +
               c.principals + R"(}, "Action": "s3:GetObject"}})");
    // Evaluating the statement itself leaves out the opening block and the policy's closing line,
    // so the expected trace begins at the identity.
    const zib::IAM::Statement& s = p.statements.at(0);
    std::ostringstream os;
    // Starts at a value that no case expects, so a match that failed to set the type would be
    // noticed.
    PolicyPrincipal type = PolicyPrincipal(99);
    EXPECT_EQ(s.eval({}, session, kGet, std::nullopt, LogOut(os), type), Effect::Allow);
    EXPECT_EQ(type, c.expected);
    std::vector<std::string> expected{"Evaluating identity `arn:aws:iam:acme:role/admin/s1`:",
                                      "Checking type of Principal match."};
    expected.insert(expected.end(), c.type_lines.begin(), c.type_lines.end());
    expected.insert(expected.end(), {"Evaluating conditions:", "Returning Allow."});
    EXPECT_EQ(os.str(), lines(expected));

    // Without a principal-type result nothing is said about it.
    std::ostringstream quiet;
    // Same decision through the overload without the extra argument; the matches still happen, but
    // no type is reported.
    EXPECT_EQ(s.eval({}, session, kGet, std::nullopt, LogOut(quiet)), Effect::Allow);
    EXPECT_EQ(quiet.str().find("Setting principal type"), std::string::npos);
  }
}

TEST(PolicyEval, PrincipalTypeIsThatOfTheDecidingStatement) {
  // With the session identity used below this statement matches as Role, the next one as Session.
  const char* const as_role = R"({"Effect": "Allow", "Principal": {"AWS":
      "arn:aws:iam::acme:role/admin"}, "Action": "s3:GetObject"})";
  const char* const as_session = R"({"Effect": "Allow", "Principal": {"AWS":
      "arn:aws:sts::acme:assumed-role/admin/s1"}, "Action": "s3:GetObject"})";
  // A role identity matches `*` as a role, as the wildcard case in the table shows, so for the
  // session used here this statement counts as Role too.
  const char* const as_other = R"({"Effect": "Allow", "Principal": "*", "Action": "s3:GetObject"})";
  // Covers s3:PutObject, which none of the Allow statements here do, so in a run with that action
  // the Deny is the only statement that applies.
  const char* const deny_as_role = R"({"Effect": "Deny", "Principal": {"AWS":
      "arn:aws:iam::acme:role/admin"}, "Action": "s3:PutObject"})";
  // Its Principal matches the session but its Resource does not match the key, so a type is found
  // and the statement still passes. The policy must then report Other and not the Role seen on the
  // way.
  const char* const role_elsewhere = R"({"Effect": "Allow", "Principal": {"AWS":
      "arn:aws:iam::acme:role/admin"}, "Action": "s3:GetObject", "Resource": "arn:aws:s3:::x"})";
  struct Case {
    const char* name;
    // In the order they take in the document. Among Allow statements the strongest type is kept
    // wherever it stands, whereas a Deny replaces what was gathered before: after a Session allow,
    // a Deny through NotPrincipal reports Other.
    std::vector<const char*> statements;
    std::uint64_t action;
    Effect effect;
    PolicyPrincipal type;
  } const cases[] = {
      {"session preferred over role",
       {as_session, as_role, as_other},
       kGet,
       Effect::Allow,
       PolicyPrincipal::Session},
      {"role preferred over other",
       {as_role, as_other},
       kGet,
       Effect::Allow,
       PolicyPrincipal::Role},
      {"later weaker allow keeps the stronger type",
       {as_role, as_other},
       kGet,
       Effect::Allow,
       PolicyPrincipal::Role},
      {"the denying statement's type",
       {as_other, deny_as_role},
       kPut,
       Effect::Deny,
       PolicyPrincipal::Role},
      {"a deny matched through NotPrincipal after a session allow",
       {as_session, R"({"Effect": "Deny", "NotPrincipal": {"AWS": "arn:aws:iam::acme:user/x"},
       "Action": "s3:GetObject"})"},
       kGet,
       Effect::Deny,
       PolicyPrincipal::Other},
      {"a wildcard matched by a role identity is a role match",
       {as_session, R"({"Effect": "Deny", "Principal": "*", "Action": "s3:GetObject"})"},
       kGet,
       Effect::Deny,
       PolicyPrincipal::Role},
      {"pass is other, even after a role matched",
       {role_elsewhere},
       kGet,
       Effect::Pass,
       PolicyPrincipal::Other},
      {"pass is other when no statement covers the action",
       {as_role},
       kPut,
       Effect::Pass,
       PolicyPrincipal::Other},
  };
  const PrincipalIdentity session = identity("AWS:arn:aws:sts::acme:assumed-role/admin/s1");
  const ARN key = resource("arn:aws:s3:::bucket/key");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string json = R"({"Statement": [)";
    for (std::size_t i = 0; i < c.statements.size(); ++i) {
      if (i) json += ",";
      json += c.statements[i];
    }
    json += "]}";
    const Policy p = policy(json);
    // Compares addresses and not text, which works because the table stores the same pointer. Only
    // this statement names a Resource; giving the key to the others would make them pass, since a
    // request with a resource needs a statement that names one.
    const bool with_resource = c.statements.size() == 1 && c.statements[0] == role_elsewhere;
    const Outcome r = evaluate(p, c.action, with_resource ? &key : nullptr, &session);
    EXPECT_EQ(r.effect, c.effect);
    EXPECT_EQ(r.type, c.type);
  }
}

// ---- Conditions -------------------------------------------------------------------------------

TEST(StatementEval, ConditionsStopAtTheFirstFalse) {
  // Both conditions must hold. The value of a is 0 where 1 is wanted, so the result is settled,
  // and although b would match, the trace has no line for it.
  const Policy p = policy(R"({"Statement": {"Effect": "Allow", "Action": "s3:GetObject",
      "Condition": {"StringEquals": {"a": "1", "b": "2"}}}})");
  const Environment env{{"a", "0"}, {"b", "2"}};
  std::ostringstream os;
  EXPECT_EQ(p.statements.at(0).eval(env, std::nullopt, kGet, std::nullopt, LogOut(os)),
            Effect::Pass);
  EXPECT_EQ(os.str(), lines({"Evaluating identity `--`:", "Evaluating conditions:",
                             R"(Evaluating `StringEquals` for `[("a", "0")]` against `[1]`)",
                             "No predicate true. Returning false.", "Passing."}));
}

// Unlike eval, this call needs the conditions of each statement to hold and ignores the
// statements' Effect.
TEST(PolicyEvalConditions, EachStatementInTurn) {
  const std::string json = R"({"Statement": [
      {"Effect": "Allow", "Condition": {"StringEquals": {"a": "1"}}},
      {"Effect": "Deny", "Condition": {"StringEquals": {"b": "2"}}},
      {"Effect": "Allow"}]})";
  const Policy p = policy(json);
  std::ostringstream os;
  // The request has a but not b, so the first statement holds and the second fails on the absent
  // key. That ends the call with Deny, and the third statement, which has no conditions, is not
  // reached.
  EXPECT_EQ(p.eval_conditions({{"a", "1"}}, LogOut(os)), Effect::Deny);
  EXPECT_EQ(
      os.str(),
      lines({"Evaluating conditions in statement `{ Effect: Allow, Condition: { StringEquals: { "
             "a[ 1 ] } } }`",
             "Evaluating condition `StringEquals: { a[ 1 ] }`:",
             R"(Evaluating `StringEquals` for `[("a", "1")]` against `[1]`)",
             "Predicate true for (1, 1)", "Returning Allow.",
             "Evaluating conditions in statement `{ Effect: Deny, Condition: { StringEquals: { "
             "b[ 2 ] } } }`",
             "Evaluating condition `StringEquals: { b[ 2 ] }`:",
             "Evaluating `StringEquals` when key `b` is not present. Returning false.",
             "Returning Deny.", "Denying."}));

  std::ostringstream all;
  // With both keys present the second statement holds as well. Its Effect is Deny, yet its
  // satisfied conditions count towards Allow.
  EXPECT_EQ(p.eval_conditions({{"a", "1"}, {"b", "2"}}, LogOut(all)), Effect::Allow);
  EXPECT_TRUE(all.str().ends_with("Returning Allow.\nAllowing.\n")) << all.str();

  std::ostringstream none;
  // No statement means no condition that held, so the answer is Deny with the closing line alone.
  EXPECT_EQ(policy("{}").eval_conditions({}, LogOut(none)), Effect::Deny);
  EXPECT_EQ(none.str(), "Denying.\n");
}

// Each statement has to admit the identity. Bob belongs to acme and passes the first, but the
// second names another tenant, so the result is Deny. A tenant given by its name is printed as
// that tenant's root ARN.
TEST(PolicyEvalPrincipal, EachStatementInTurn) {
  const Policy p = policy(R"({"Statement": [
      {"Effect": "Allow", "Principal": {"AWS": "acme"}},
      {"Effect": "Allow", "Principal": {"AWS": "other"}}]})");
  const PrincipalIdentity bob = identity("AWS:arn:aws:iam::acme:user/bob");
  std::ostringstream os;
  EXPECT_EQ(p.eval_principal({}, bob, LogOut(os)), Effect::Deny);
  EXPECT_EQ(os.str(),
            lines({"Evaluating identity `arn:aws:iam:acme:user/bob` in statement `{ Principal: "
                   "{ arn:aws:iam:acme:root }, Effect: Allow }`:",
                   "Evaluating identity `arn:aws:iam:acme:user/bob`:",
                   "Checking type of Principal match.",
                   "Evaluating identity `arn:aws:iam:acme:user/bob` in statement `{ Principal: "
                   "{ arn:aws:iam:other:root }, Effect: Allow }`:",
                   "Evaluating identity `arn:aws:iam:acme:user/bob`:",
                   "Identity is not role, Principal is not empty, and the identity is not in "
                   "Principal.",
                   "Denying."}));

  std::ostringstream anyone;
  // Without an identity the principal step cannot refuse, so both statements let the request
  // through and the result is Allow.
  EXPECT_EQ(p.eval_principal({}, std::nullopt, LogOut(anyone)), Effect::Allow);
  EXPECT_TRUE(anyone.str().ends_with("Evaluating identity `--`:\nAllowing.\n")) << anyone.str();

  std::ostringstream none;
  // An empty document admits nobody, even though no statement speaks against bob.
  EXPECT_EQ(policy("{}").eval_principal({}, bob, LogOut(none)), Effect::Deny);
  EXPECT_EQ(none.str(), "Denying.\n");
}

// ---- Public policies --------------------------------------------------------------------------

TEST(PublicPolicy, ProbeEnvironmentHoldsTheAnonymousRequest) {
  // The comparison is exact because an added, changed or missing entry alters which conditions
  // hold in is_public, and so which policies count as public. The cases below build on the
  // address, on the user id and on the absence of aws:SourceVpce.
  const Environment expected{{"aws:SourceIp", "1.1.1.1"},
                             {"aws:UserId", "anonymous"},
                             {"s3:x-amz-server-side-encryption-aws-kms-key-id", "pebble"}};
  EXPECT_EQ(zib::IAM::public_probe_environment, expected);
}

TEST(PublicPolicy, WildcardAllowWhoseConditionsHoldForAnonymous) {
  struct Case {
    // Becomes the value of Statement, so it may be a single object or an array.
    const char* statements;
    bool expected;
  } const cases[] = {
      {R"({"Effect": "Allow", "Principal": "*", "Action": "s3:GetObject"})", true},
      {R"({"Effect": "Allow", "Principal": {"AWS": ["acme", "*"]}, "Action": "s3:GetObject"})",
       true},
      {R"({"Effect": "Allow", "Principal": "*", "Action": "s3:GetObject",
           "Condition": {"IpAddress": {"aws:SourceIp": "10.0.0.0/8"}}})",
       false},
      {R"({"Effect": "Allow", "Principal": "*", "Action": "s3:GetObject",
           "Condition": {"StringEquals": {"aws:UserId": "anonymous"}}})",
       true},
      // The probe carries no endpoint: an Allow only for requests through one is not public,
      // and an Allow for requests that do not come through a given one is.
      {R"({"Effect": "Allow", "Principal": "*", "Action": "s3:GetObject",
           "Condition": {"StringEquals": {"aws:SourceVpce": "vpce-1a2b3c4d"}}})",
       false},
      {R"({"Effect": "Allow", "Principal": "*", "Action": "s3:GetObject",
           "Condition": {"StringNotEquals": {"aws:SourceVpce": "vpce-1a2b3c4d"}}})",
       true},
      {R"({"Effect": "Allow", "Principal": "*", "Action": "s3:GetObject",
           "Condition": {"StringNotEquals": {"aws:UserId": "anonymous"}}})",
       false},
      {R"({"Effect": "Deny", "Principal": "*", "Action": "s3:GetObject"})", false},
      {R"({"Effect": "Allow", "Principal": {"AWS": "arn:aws:iam::acme:user/bob"},
           "Action": "s3:GetObject"})",
       false},
      // Resources, actions and NotAction are not considered.
      {R"({"Effect": "Allow", "Principal": "*", "NotAction": "s3:*",
           "Resource": "arn:aws:s3:::private"})",
       true},
      {R"([{"Effect": "Deny", "Principal": "*"}, {"Effect": "Allow", "Principal": "*"}])", true},
      {"[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements);
    const Policy p = policy(std::string(R"({"Statement": )") + c.statements + "}");
    EXPECT_EQ(zib::IAM::is_public(p, LogOut()), c.expected);
    // The other overload takes a pointer first, null here, and must give the same answer as the
    // one with a sinkless LogOut.
    EXPECT_EQ(zib::IAM::is_public(nullptr, p), c.expected);
  }
}

// A statement whose conditions fail writes `Returning Deny.` and the search goes on; the first one
// that holds ends it, with no closing line for the policy. The statement line ends in a colon
// here, unlike the one that eval_conditions writes.
TEST(PublicPolicy, TraceOfTheConditionsTried) {
  const Policy p = policy(R"({"Statement": [{"Effect": "Allow", "Principal": "*",
      "Condition": {"IpAddress": {"aws:SourceIp": "10.0.0.0/8"}}},
      {"Effect": "Allow", "Principal": "*"}, {"Effect": "Allow", "Principal": "*"}]})");
  std::ostringstream os;
  EXPECT_TRUE(zib::IAM::is_public(p, LogOut(os)));
  // The third statement is never tried.
  EXPECT_EQ(
      os.str(),
      lines({"Evaluating conditions in statement `{ Principal: { * }, Effect: Allow, "
             "Condition: { IpAddress: { aws:SourceIp[ 10.0.0.0/8 ] } } }`:",
             "Evaluating condition `IpAddress: { aws:SourceIp[ 10.0.0.0/8 ] }`:",
             R"(Evaluating `IpAddress` for `[("aws:SourceIp", "1.1.1.1")]` against `[10.0.0.0/8]`)",
             "No predicate true for `1.1.1.1/32`. Returning false.", "Returning Deny.",
             "Evaluating conditions in statement `{ Principal: { * }, Effect: Allow }`:",
             "Returning Allow."}));
}

// ---- Cost without a trace ---------------------------------------------------------------------

TEST(PolicyEvalAllocation, EvaluationWithoutSinkAllocatesNothing) {
  const Policy p = policy(R"({"Statement": [
      {"Effect": "Allow", "Action": "s3:PutObject", "Resource": "arn:aws:s3:::bucket/*"},
      {"Effect": "Allow", "Action": ["s3:GetObject", "s3:List*"],
       "Resource": ["arn:aws:s3:::other/*", "arn:aws:s3:::bucket/*"],
       "Condition": {"StringEquals": {"aws:UserId": "bob"}, "IpAddress": {"aws:SourceIp":
       "10.0.0.0/8"}}},
      {"Effect": "Deny", "NotAction": "s3:*", "NotResource": "arn:aws:s3:::bucket/public/*"},
      {"Effect": "Deny", "Action": "s3:DeleteObject", "Resource": "arn:aws:s3:::bucket/*"}]})");
  const Environment env{{"aws:UserId", "bob"}, {"aws:SourceIp", "10.1.2.3"}};
  // Long enough not to fit a string's inline buffer, so a copy of the key made during evaluation
  // would allocate and be counted.
  const ARN key = resource("arn:aws:s3:::bucket/some/long/key/name/beyond/small/strings");
  const LogOut none;
  struct Case {
    std::uint64_t action;
    Effect expected;
  } const cases[] = {{kGet, Effect::Allow},
                     {kPut, Effect::Allow},
                     {kDelete, Effect::Deny},
                     {zib::IAM::iamGetUser, Effect::Deny},
                     {zib::IAM::s3ListBucket, Effect::Allow},
                     {zib::IAM::s3GetBucketAcl, Effect::Pass}};
  for (const auto& c : cases) {
    SCOPED_TRACE(zib::IAM::action_bit_string(c.action));
    PolicyPrincipal type = PolicyPrincipal::Other;
    Effect e{}, e2{};
    // Starts as true, so the later check for false also shows that is_public ran. The policy has
    // no wildcard principal and is therefore not public.
    bool pub = true;
    // Only the calls being measured run inside the lambda. The results go to variables declared
    // outside and are checked afterwards, because the test macros may allocate themselves.
    const long allocations = alloc_counter::count([&] {
      e = p.eval(env, std::nullopt, c.action, key, none, type);
      e2 = p.eval(env, std::nullopt, c.action, key, none);
      pub = zib::IAM::is_public(p, none);
    });
    EXPECT_EQ(e, c.expected);
    EXPECT_EQ(e2, c.expected);
    EXPECT_FALSE(pub);
    EXPECT_EQ(allocations, 0);
  }
}

// Evaluation only reads the policy: threads that evaluate one policy at once decide as one
// thread does and write the same traces (ThreadSanitizer builds check the reads too).
TEST(PolicyEvalThreads, OnePolicyFromSeveralThreadsDecidesAlike) {
  // Bob satisfies the condition through the second of its two values. Writing under `locked/`
  // matches both statements, so the Deny decides there, and s3:DeleteObject is covered by neither.
  const Policy p = policy(R"({"Statement": [
      {"Effect": "Allow", "Principal": {"AWS": ["arn:aws:iam::acme:user/bob"]},
       "Action": ["s3:GetObject", "s3:PutObject"], "Resource": "arn:aws:s3:::bucket/*",
       "Condition": {"StringEquals": {"aws:UserId": ["alice", "bob"]}}},
      {"Effect": "Deny", "Principal": "*", "Action": "s3:PutObject",
       "Resource": "arn:aws:s3:::bucket/locked/*"}]})");
  const Environment env{{"aws:UserId", "bob"}, {"aws:SourceIp", "10.1.2.3"}};
  const PrincipalIdentity bob = identity("AWS:arn:aws:iam::acme:user/bob");
  const ARN open = resource("arn:aws:s3:::bucket/key");
  const ARN locked = resource("arn:aws:s3:::bucket/locked/key");
  struct Case {
    std::uint64_t action;
    // Points at the ARNs above, which stay alive until the threads have been joined.
    const ARN* res;
    Effect expected;
  } const cases[] = {
      {kGet, &open, Effect::Allow}, {kPut, &locked, Effect::Deny}, {kDelete, &open, Effect::Pass}};
  std::vector<std::string> traces;
  // The reference traces are made before a thread starts and are only read afterwards. They stand
  // in the order of cases, so index i fits both. evaluate records them without a principal type,
  // the same way the threads call eval.
  for (const auto& c : cases) traces.push_back(evaluate(p, c.action, c.res, &bob, env).trace);

  // One counter for each thread. The vector is not resized while they run, so each thread writes
  // an element of its own and no lock is needed.
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The index t is captured by value because the loop changes it while the threads are running;
    // the rest is shared by reference.
    threads.emplace_back([&, t] {
      for (int n = 0; n < 200; ++n) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
          const Case& c = cases[i];
          // A sink for each evaluation, so that lines written by different threads cannot mix.
          std::ostringstream os;
          // Counts mismatches instead of using a test macro here; up to three can be added for
          // each case in a round: the untraced decision, the traced one and the trace text.
          if (p.eval(env, bob, c.action, *c.res, LogOut()) != c.expected) ++wrong[t];
          if (p.eval(env, bob, c.action, *c.res, LogOut(os)) != c.expected) ++wrong[t];
          if (os.str() != traces[i]) ++wrong[t];
        }
      }
    });
  }
  // Has to come before the counters are read and before the policy, the ARNs and the traces go out
  // of scope, since the threads refer to all of them.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0)) << "evaluations that differed, by thread";
}

}  // namespace
