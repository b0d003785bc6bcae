// ARN parsing (once per policy resource) and matching (once per statement
// evaluated), with the wildcard matcher underneath.
#include <benchmark/benchmark.h>

#include <string_view>

#include "zib/ids/arn.h"
#include "zib/ids/match.h"

namespace {

constexpr std::string_view kConcrete = "arn:aws:s3::acme:photos/2024/holiday/beach-0001.jpg";
constexpr std::string_view kPattern = "arn:aws:s3::ACME:photos/*/holiday/*.jpg";

void BM_ArnParseConcrete(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zib::ARN::parse(kConcrete, false));
}
BENCHMARK(BM_ArnParseConcrete);

void BM_ArnParseWithWildcards(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zib::ARN::parse(kPattern, true));
}
BENCHMARK(BM_ArnParseWithWildcards);

void BM_ArnParseRejected(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zib::ARN::parse("arn:aws:s3*:::x", true));
}
BENCHMARK(BM_ArnParseRejected);

void BM_ArnToString(benchmark::State& state) {
  const zib::ARN arn = *zib::ARN::parse(kConcrete, false);
  for (auto _ : state) benchmark::DoNotOptimize(arn.to_string());
}
BENCHMARK(BM_ArnToString);

void run_match(benchmark::State& state, std::string_view pattern, std::string_view candidate) {
  const zib::ARN p = *zib::ARN::parse(pattern, true);
  const zib::ARN c = *zib::ARN::parse(candidate, false);
  for (auto _ : state) benchmark::DoNotOptimize(p.match(c));
}

void BM_ArnMatchExact(benchmark::State& state) { run_match(state, kConcrete, kConcrete); }
BENCHMARK(BM_ArnMatchExact);

void BM_ArnMatchWildcard(benchmark::State& state) { run_match(state, kPattern, kConcrete); }
BENCHMARK(BM_ArnMatchWildcard);

void BM_ArnMatchAll(benchmark::State& state) { run_match(state, "*", kConcrete); }
BENCHMARK(BM_ArnMatchAll);

void BM_ArnMatchMissOnService(benchmark::State& state) {
  run_match(state, "arn:aws:iam::*:user/*", kConcrete);
}
BENCHMARK(BM_ArnMatchMissOnService);

void BM_ArnMatchMissOnResource(benchmark::State& state) {
  run_match(state, "arn:aws:s3::*:photos/*/work/*.png", kConcrete);
}
BENCHMARK(BM_ArnMatchMissOnResource);

void BM_ArnMatchBracket(benchmark::State& state) {
  run_match(state, "arn:aws:s3::acme:photos/[0-9][0-9][0-9][0-9]/*", kConcrete);
}
BENCHMARK(BM_ArnMatchBracket);

void BM_MatchPolicyAction(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        match_policy("s3:Get*", "s3:GetObjectVersionTagging", MATCH_POLICY_ACTION));
  }
}
BENCHMARK(BM_MatchPolicyAction);

}  // namespace
