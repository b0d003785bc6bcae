// Policy evaluation cost per statement, for policies of 10 and 2,000 statements. Untraced, a
// statement that cannot cover the action should cost under 5 ns, and one that matches fully
// with an identity (principal, resource, action and one condition) under 60 ns. The same runs
// with a stream sink on a null stream show what formatting the trace costs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "zib/ids/arn.h"
#include "zib/policy/action.h"
#include "zib/policy/eval.h"
#include "zib/policy/identity.h"
#include "zib/policy/policy.h"
#include "zib/policy/trace.h"

namespace {

using zib::IAM::Effect;
using zib::IAM::LogOut;
using zib::IAM::Policy;

// Allow statements that all cover s3:GetObject on arn:aws:s3:::bucket/key for user bob of acme
// when aws:UserId is bob; each names its own Sid and a few other actions.
const Policy& policy_of(int statements) {
  static std::map<int, Policy> policies;
  auto it = policies.find(statements);
  if (it != policies.end()) return it->second;
  std::string t = R"({"Version": "2012-10-17", "Statement": [)";
  for (int i = 0; i < statements; ++i) {
    if (i) t += ',';
    fmt::format_to(std::back_inserter(t), R"(
  {{"Sid": "s{0}", "Effect": "Allow",
   "Principal": {{"AWS": ["arn:aws:iam::acme:user/bob", "arn:aws:iam::t{0}:root"]}},
   "Action": ["s3:GetObject", "s3:PutObject", "s3:ListBucket"],
   "Resource": ["arn:aws:s3:::bucket/*"],
   "Condition": {{"StringEquals": {{"aws:UserId": ["user-{0}", "bob"]}}}}}})",
                   i);
  }
  t += "]}";
  return policies.emplace(statements, Policy(nullptr, nullptr, t, true)).first->second;
}

// A stream that drops everything written to it.
std::ostream& null_stream() {
  static std::ostream os(nullptr);
  return os;
}

void run(benchmark::State& state, std::uint64_t action, bool with_identity, bool traced,
         Effect expected) {
  const int statements = static_cast<int>(state.range(0));
  const Policy& p = policy_of(statements);
  const zib::IAM::Environment env{{"aws:UserId", "bob"}, {"aws:SourceIp", "10.1.2.3"}};
  const zib::ARN key = *zib::ARN::parse("arn:aws:s3:::bucket/key", false);
  const zib::auth::PrincipalIdentity bob(zib::auth::Principal::make_user("acme", "bob"));
  std::optional<std::reference_wrapper<const zib::auth::Identity>> id;
  if (with_identity) id = bob;
  const LogOut out = traced ? LogOut(null_stream()) : LogOut();
  for (auto _ : state) {
    const Effect e = p.eval(env, id, action, key, out);
    if (e != expected) state.SkipWithError("unexpected effect");
    benchmark::DoNotOptimize(e);
  }
  state.counters["per_statement"] = benchmark::Counter(
      static_cast<double>(statements),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ActionMiss(benchmark::State& state) {
  run(state, zib::IAM::s3DeleteBucketPolicy, true, false, Effect::Pass);
}
void BM_FullMatch(benchmark::State& state) {
  run(state, zib::IAM::s3GetObject, false, false, Effect::Allow);
}
void BM_FullMatchWithIdentity(benchmark::State& state) {
  run(state, zib::IAM::s3GetObject, true, false, Effect::Allow);
}
void BM_ActionMissTraced(benchmark::State& state) {
  run(state, zib::IAM::s3DeleteBucketPolicy, true, true, Effect::Pass);
}
void BM_FullMatchTraced(benchmark::State& state) {
  run(state, zib::IAM::s3GetObject, true, true, Effect::Allow);
}

BENCHMARK(BM_ActionMiss)->Arg(10)->Arg(2000);
BENCHMARK(BM_FullMatch)->Arg(10)->Arg(2000);
BENCHMARK(BM_FullMatchWithIdentity)->Arg(10)->Arg(2000);
BENCHMARK(BM_ActionMissTraced)->Arg(10)->Arg(2000);
BENCHMARK(BM_FullMatchTraced)->Arg(10)->Arg(2000);

}  // namespace
