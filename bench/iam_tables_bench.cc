// The policy parser looks up every key and value in the keyword table and
// expands every Action entry through the action table.
#include <benchmark/benchmark.h>

#include <string_view>

#include "zib/policy/action.h"
#include "zib/policy/keywords.h"

namespace {

constexpr std::string_view kKeys[] = {"Version", "Statement", "Effect",   "Allow",
                                      "Action",  "Resource",  "NotAllow", "StringLike"};

void BM_KeywordLookup(benchmark::State& state) {
  for (auto _ : state) {
    for (std::string_view key : kKeys) {
      benchmark::DoNotOptimize(zib::IAM::keyword_hash::lookup(key.data(), key.size()));
    }
  }
  state.SetItemsProcessed(state.iterations() * std::size(kKeys));
}
BENCHMARK(BM_KeywordLookup);

void BM_AddMatchingActions(benchmark::State& state, std::string_view pattern) {
  for (auto _ : state) {
    zib::IAM::ActionSet set;
    benchmark::DoNotOptimize(zib::IAM::add_matching_actions(pattern, set));
    benchmark::DoNotOptimize(set);
  }
}
BENCHMARK_CAPTURE(BM_AddMatchingActions, exact, std::string_view("s3:GetObject"));
BENCHMARK_CAPTURE(BM_AddMatchingActions, service_prefix, std::string_view("s3:Get*"));
BENCHMARK_CAPTURE(BM_AddMatchingActions, any_service, std::string_view("*:*Object"));

void BM_ParseAction(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(zib::IAM::parse_action("organizations:ListTargetsForPolicy"));
  }
}
BENCHMARK(BM_ParseAction);

}  // namespace
