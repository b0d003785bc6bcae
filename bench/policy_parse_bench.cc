// Policy parsing throughput against the bare SAX reader under it: the same
// large policy text read by RapidJSON with a handler that does nothing, then
// parsed into a zib::IAM::Policy. The goal is for the parser to keep at least
// a quarter of the bare reader's throughput.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <string>

#include "zib/policy/policy.h"

namespace {

// About 2,000 statements and 1 MB: principals, exact and wildcard actions,
// resources and conditions of several operators, numbers included.
const std::string& large_policy() {
  static const std::string text = [] {
    constexpr int kStatements = 2000;
    std::string t = R"({"Version": "2012-10-17", "Id": "bench", "Statement": [)";
    for (int i = 0; i < kStatements; ++i) {
      if (i) t += ',';
      fmt::format_to(std::back_inserter(t), R"(
  {{"Sid": "statement-{0}",
   "Effect": "{1}",
   "Principal": {{"AWS": ["arn:aws:iam::tenant{2}:user/user-{0}", "tenant{2}"]}},
   "Action": ["s3:GetObject", "s3:PutObject", "s3:List*", "s3:*Tagging", "iam:GetUser"],
   "NotAction": "sts:*",
   "Resource": ["arn:aws:s3:::bucket-{0}", "arn:aws:s3:::bucket-{0}/*",
                "arn:aws:s3:::shared/prefix-{2}/*"],
   "Condition": {{
     "StringEqualsIfExists": {{"aws:UserId": ["user-{0}", "admin", "${{aws:username}}"]}},
     "ForAnyValue:StringLike": {{"aws:TagKeys": ["team-*", "project-{2}"]}},
     "IpAddress": {{"aws:SourceIp": ["10.{2}.0.0/16", "192.168.0.0/24"]}},
     "NumericLessThanEquals": {{"s3:max-keys": 1000}},
     "DateGreaterThan": {{"aws:CurrentTime": "2024-01-01T00:00:00Z"}}}}}})",
                     i, i % 3 ? "Allow" : "Deny", i % 17);
    }
    t += "]}";
    return t;
  }();
  return text;
}

// Accepts every event and keeps nothing.
struct NullHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NullHandler> {
  bool Default() { return true; }
};

void BM_BareReader(benchmark::State& state) {
  const std::string& text = large_policy();
  for (auto _ : state) {
    NullHandler h;
    rapidjson::Reader reader;
    rapidjson::StringStream ss(text.c_str());
    auto r =
        reader.Parse<rapidjson::kParseCommentsFlag | rapidjson::kParseNumbersAsStringsFlag>(ss, h);
    if (r.IsError()) state.SkipWithError("bare reader refused the policy");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_BareReader)->Unit(benchmark::kMillisecond);

void BM_PolicyParse(benchmark::State& state) {
  const std::string& text = large_policy();
  for (auto _ : state) {
    zib::IAM::Policy p(nullptr, nullptr, text, true);
    benchmark::DoNotOptimize(p.statements.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PolicyParse)->Unit(benchmark::kMillisecond);

}  // namespace
