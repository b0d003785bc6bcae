// Policy parsing throughput against the bare SAX reader under it, for a large
// policy, for a typical bucket policy and for statements that repeat one long
// wildcard action pattern: the same text read by RapidJSON with a handler
// that does nothing, then parsed into a zib::IAM::Policy. The goal is for the
// parser to keep at least a third of the bare reader's throughput and for a
// parsed policy to hold at most three times its text's size.
//
// Counters of BM_PolicyParse:
//   vs_reader      the parser's throughput over the bare reader's, both timed
//                  in this benchmark on the same bytes, in alternating batches;
//   heap_per_text  heap bytes held by one parsed Policy (its text included)
//                  over the text's size, counted by the operator new below;
//   allocations    operator new calls made to parse the policy once.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <rapidjson/reader.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "zib/policy/policy.h"

namespace {

// Live heap bytes, counted only while `counting` is set so that the timed
// loops pay a load and a branch at most. Sizes are the allocator's usable
// sizes, the same on allocation and release.
std::atomic<bool> counting{false};
std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> allocations{0};

void* allocate(std::size_t size, std::size_t align) {
  if (size == 0) size = 1;
  void* p = align > alignof(std::max_align_t)
                ? std::aligned_alloc(align, (size + align - 1) / align * align)
                : std::malloc(size);
  if (p && counting.load(std::memory_order_relaxed)) {
    live_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)),
                         std::memory_order_relaxed);
    allocations.fetch_add(1, std::memory_order_relaxed);
  }
  return p;
}

void release(void* p) noexcept {
  if (!p) return;
  if (counting.load(std::memory_order_relaxed)) {
    live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)),
                         std::memory_order_relaxed);
  }
  std::free(p);
}

void* allocate_or_throw(std::size_t size, std::size_t align) {
  if (void* p = allocate(size, align)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate_or_throw(n, 0); }
void* operator new[](std::size_t n) { return allocate_or_throw(n, 0); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
  return allocate_or_throw(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocate_or_throw(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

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

// A typical bucket policy of about 1.2 KB: five statements with principals,
// exact and wildcard actions, resources and six condition operators.
const std::string& small_policy() {
  static const std::string text = R"({
  "Version": "2012-10-17",
  "Id": "photos-bucket-policy",
  "Statement": [
    {"Sid": "PublicRead",
     "Effect": "Allow",
     "Principal": "*",
     "Action": ["s3:GetObject", "s3:GetObjectVersion"],
     "Resource": "arn:aws:s3:::photos/public/*",
     "Condition": {"IpAddress": {"aws:SourceIp": ["192.0.2.0/24", "203.0.113.0/24"]}}},
    {"Sid": "TeamReadWrite",
     "Effect": "Allow",
     "Principal": {"AWS": ["arn:aws:iam::acme:user/alice", "arn:aws:iam::acme:role/editor"]},
     "Action": ["s3:GetObject", "s3:PutObject", "s3:List*"],
     "Resource": ["arn:aws:s3:::photos", "arn:aws:s3:::photos/*"],
     "Condition": {"StringLike": {"s3:prefix": ["team/*", "shared/*"]},
                   "Bool": {"aws:SecureTransport": "true"}}},
    {"Sid": "AdminAll",
     "Effect": "Allow",
     "Principal": {"AWS": "arn:aws:iam::acme:root"},
     "Action": "s3:*",
     "Resource": ["arn:aws:s3:::photos", "arn:aws:s3:::photos/*"]},
    {"Sid": "NoDeleteOutsideHours",
     "Effect": "Deny",
     "Principal": "*",
     "Action": "s3:DeleteObject*",
     "Resource": "arn:aws:s3:::photos/*",
     "Condition": {"DateLessThan": {"aws:CurrentTime": "2024-01-01T08:00:00Z"},
                   "StringNotEqualsIfExists": {"aws:username": "${aws:username}"}}},
    {"Sid": "SmallListings",
     "Effect": "Deny",
     "Principal": {"AWS": "acme"},
     "NotAction": ["s3:GetObject", "s3:ListBucket"],
     "NotResource": "arn:aws:s3:::photos/archive/*",
     "Condition": {"NumericGreaterThan": {"s3:max-keys": 1000}}}
  ]
})";
  return text;
}

// 500 statements, each with one 62-byte wildcard action pattern: longer than
// the patterns people usually write, and matched against every row of its
// service unless the parser remembers it.
const std::string& long_pattern_policy() {
  static const std::string text = [] {
    constexpr int kStatements = 500;
    std::string t = R"({"Version": "2012-10-17", "Statement": [)";
    for (int i = 0; i < kStatements; ++i) {
      if (i) t += ',';
      fmt::format_to(std::back_inserter(t), R"(
  {{"Effect": "Allow",
   "Principal": {{"AWS": "arn:aws:iam::acme:user/user-{0}"}},
   "Action": "s3:[Gg][Ee][Tt]*[Oo][Bb][Jj][Ee][Cc][Tt]*[Vv]ersion*[Tt]agging",
   "Resource": "arn:aws:s3:::bucket-{0}/*"}})",
                     i);
    }
    t += "]}";
    return t;
  }();
  return text;
}

// Argument 0: the bucket policy, 1: the large one, 2: the long pattern's.
const std::string& policy_of(const benchmark::State& state) {
  switch (state.range(0)) {
    case 1:
      return large_policy();
    case 2:
      return long_pattern_policy();
    default:
      return small_policy();
  }
}

void label(benchmark::State& state) {
  constexpr const char* kLabels[] = {"small", "large", "long pattern"};
  state.SetLabel(kLabels[state.range(0)]);
}

// Accepts every event and keeps nothing.
struct NullHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NullHandler> {
  bool Default() { return true; }
};

bool bare_read(const std::string& text) {
  NullHandler h;
  rapidjson::Reader reader;
  rapidjson::StringStream ss(text.c_str());
  return !reader.Parse<rapidjson::kParseCommentsFlag | rapidjson::kParseNumbersAsStringsFlag>(ss, h)
              .IsError();
}

void BM_BareReader(benchmark::State& state) {
  const std::string& text = policy_of(state);
  for (auto _ : state) {
    const bool ok = bare_read(text);
    if (!ok) state.SkipWithError("bare reader refused the policy");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  label(state);
}
BENCHMARK(BM_BareReader)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

struct Held {
  std::int64_t bytes;        // heap held by one parsed policy, its text included
  std::int64_t allocations;  // made while parsing it, the text's copy included
};

Held held_by_a_policy(const std::string& text) {
  counting.store(true);
  const std::int64_t bytes_before = live_bytes.load();
  const std::int64_t allocations_before = allocations.load();
  Held held;
  {
    std::string copy = text;
    zib::IAM::Policy p(nullptr, nullptr, std::move(copy), true);
    held = {live_bytes.load() - bytes_before, allocations.load() - allocations_before};
  }
  counting.store(false);
  return held;
}

void parse(const std::string& text) {
  zib::IAM::Policy p(nullptr, nullptr, text, true);
  benchmark::DoNotOptimize(p.statements.data());
}

// The parser's throughput over the bare reader's. Batches of each alternate
// for about half a second, so that a change in the machine's load while the
// benchmark runs weighs on both alike.
double parser_vs_reader(const std::string& text) {
  using clock = std::chrono::steady_clock;
  const int batch = text.size() < 64 * 1024 ? 64 : 1;
  clock::duration parser{}, reader{};
  const auto until = clock::now() + std::chrono::milliseconds(500);
  while (clock::now() < until) {
    const auto t0 = clock::now();
    for (int i = 0; i < batch; ++i) parse(text);
    const auto t1 = clock::now();
    for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(bare_read(text));
    const auto t2 = clock::now();
    parser += t1 - t0;
    reader += t2 - t1;
  }
  return std::chrono::duration<double>(reader) / std::chrono::duration<double>(parser);
}

void BM_PolicyParse(benchmark::State& state) {
  const std::string& text = policy_of(state);
  for (auto _ : state) parse(text);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["vs_reader"] = parser_vs_reader(text);
  const Held held = held_by_a_policy(text);
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["heap_per_text"] =
      static_cast<double>(held.bytes) / static_cast<double>(text.size());
  state.counters["allocations"] = static_cast<double>(held.allocations);
  label(state);
}
BENCHMARK(BM_PolicyParse)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
