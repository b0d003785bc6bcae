// Request-variable lookups, of which every request makes a dozen or more: a
// request's environment of 30 variables, looked up by names it holds, by names
// it lacks, and by held names written in another case.
//
// Each iteration makes one lookup per name of its list; instructions per
// lookup are best counted with callgrind, whose counts repeat exactly:
//   valgrind --tool=callgrind --toggle-collect='lookup_each*' env_bench
//       --benchmark_filter=BM_EnvGetPresent
// and the collected total over the calls of lookup_each times the list's size.
#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "zib/ids/env.h"

namespace {

constexpr std::array<std::string_view, 30> kHeld{
    "CONTENT_LENGTH",
    "CONTENT_TYPE",
    "HTTP_ACCEPT",
    "HTTP_ACCEPT_ENCODING",
    "HTTP_AUTHORIZATION",
    "HTTP_CONNECTION",
    "HTTP_CONTENT_MD5",
    "HTTP_EXPECT",
    "HTTP_HOST",
    "HTTP_USER_AGENT",
    "HTTP_X_AMZ_ACL",
    "HTTP_X_AMZ_CONTENT_SHA256",
    "HTTP_X_AMZ_DATE",
    "HTTP_X_AMZ_META_OWNER",
    "HTTP_X_AMZ_META_PROJECT",
    "HTTP_X_AMZ_SERVER_SIDE_ENCRYPTION",
    "HTTP_X_AMZ_STORAGE_CLASS",
    "HTTP_X_AMZ_TAGGING",
    "HTTP_X_FORWARDED_FOR",
    "HTTP_X_FORWARDED_PROTO",
    "QUERY_STRING",
    "REMOTE_ADDR",
    "REMOTE_PORT",
    "REQUEST_METHOD",
    "REQUEST_URI",
    "SCRIPT_URI",
    "SERVER_NAME",
    "SERVER_PORT",
    "SERVER_PROTOCOL",
    "SERVER_SOFTWARE",
};

// Names a request asks for that an ordinary upload does not carry.
constexpr std::array<const char*, 10> kAbsent{
    "HTTP_X_AMZ_SECURITY_TOKEN",
    "HTTP_X_AMZ_EXPECTED_BUCKET_OWNER",
    "HTTP_X_AMZ_REQUEST_PAYER",
    "HTTP_X_AMZ_COPY_SOURCE",
    "HTTP_RANGE",
    "HTTP_IF_MATCH",
    "HTTP_IF_NONE_MATCH",
    "HTTP_ORIGIN",
    "HTTP_REFERER",
    "SERVER_PORT_SECURE",
};

constexpr std::array<const char*, 10> kPresent{
    "REQUEST_METHOD",     "SCRIPT_URI",         "REQUEST_URI",     "QUERY_STRING",
    "HTTP_HOST",          "HTTP_AUTHORIZATION", "HTTP_X_AMZ_DATE", "HTTP_X_AMZ_CONTENT_SHA256",
    "HTTP_X_AMZ_TAGGING", "CONTENT_LENGTH",
};

constexpr std::array<const char*, 10> kOtherCase{
    "request_method",     "Script_Uri",         "request_uri",     "Query_String",
    "http_host",          "Http_Authorization", "http_x_amz_date", "HTTP_X_AMZ_content_sha256",
    "http_x_amz_tagging", "Content_Length",
};

const ZIBEnv& environment() {
  static const ZIBEnv env = [] {
    ZIBEnv e;
    for (const std::string_view name : kHeld) e.set(std::string(name), "value");
    return e;
  }();
  return env;
}

// Out of line, so that callgrind can count its calls and instructions alone.
template <std::size_t N>
[[gnu::noinline]] void lookup_each(const ZIBEnv& env, const std::array<const char*, N>& names) {
  for (const char* name : names) benchmark::DoNotOptimize(env.get(name));
}

template <std::size_t N>
void run(benchmark::State& state, const std::array<const char*, N>& names) {
  const ZIBEnv& env = environment();
  for (auto _ : state) lookup_each(env, names);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(N));
}

void BM_EnvGetPresent(benchmark::State& state) { run(state, kPresent); }
BENCHMARK(BM_EnvGetPresent);

void BM_EnvGetAbsent(benchmark::State& state) { run(state, kAbsent); }
BENCHMARK(BM_EnvGetAbsent);

void BM_EnvGetOtherCase(benchmark::State& state) { run(state, kOtherCase); }
BENCHMARK(BM_EnvGetOtherCase);

}  // namespace
