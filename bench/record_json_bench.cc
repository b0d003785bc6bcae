// Reading record JSON (every user, bucket and account record a store hands out) into the node
// tree, which refuses objects that repeat a member name: a realistic user record, objects with
// many distinct members, and member names chosen to share one standard-library hash value.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "zib/records/user_info.h"

namespace {

// A user record as the gateway writes it: two S3 keys, a Swift key, a sub-user, capabilities,
// quotas, tags and groups.
std::string user_record_text() {
  ZIBUserInfo u = ZIBUserInfo::generate_test_instances().front();
  u.user_id = zib_user("acme", "alice");
  u.display_name = "Alice Example";
  u.email = "alice@example.com";
  u.access_keys.clear();
  for (const char* id : {"AKIAIOSFODNN7EXAMPLE", "AKIAI44QH8DHBEXAMPLE"}) {
    u.access_keys[id] = ZIBAccessKey(id, "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
  }
  u.caps.add_from_string("users=read;buckets=*;usage=read");
  u.user_quota.enabled = true;
  u.user_quota.max_size = 1 << 30;
  u.tags.emplace("team", "storage");
  u.group_ids.insert("developers");

  vorn::JSONFormatter f;
  f.open_object_section("");
  u.dump(&f);
  f.close_section();
  std::ostringstream os;
  f.flush(os);
  return os.str();
}

std::string object_of(const std::vector<std::string>& names) {
  std::string text = "{";
  for (const auto& n : names) {
    if (text.size() > 1) text += ',';
    text += '"' + n + "\":0";
  }
  return text + '}';
}

void run_parse(benchmark::State& state, const std::string& text) {
  JSONObj root;
  for (auto _ : state) {
    if (!root.parse(text)) state.SkipWithError(root.parse_error().c_str());
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

void BM_ParseUserRecord(benchmark::State& state) { run_parse(state, user_record_text()); }
BENCHMARK(BM_ParseUserRecord);

void BM_ParseAndDecodeUserRecord(benchmark::State& state) {
  const std::string text = user_record_text();
  JSONObj root;
  for (auto _ : state) {
    if (!root.parse(text)) state.SkipWithError(root.parse_error().c_str());
    ZIBUserInfo u;
    u.decode_json(&root);
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_ParseAndDecodeUserRecord);

// One object with state.range(0) members named "member-<n>".
void BM_ParseManyMembers(benchmark::State& state) {
  std::vector<std::string> names;
  for (int64_t i = 0; i < state.range(0); ++i) names.push_back("member-" + std::to_string(i));
  run_parse(state, object_of(names));
}
BENCHMARK(BM_ParseManyMembers)->Arg(8)->Arg(16)->Arg(32)->Arg(1024)->Arg(16384);

// Names that share one std::hash<std::string_view> value. That hash folds a name 8 bytes at a
// time into a state, state = (state ^ fold(word)) * kMul, from a start that depends only on the
// length, and mixes the state once at the end. Two 16-byte chunks that take a state to the same
// next state can stand in for each other, so 14 stages of such pairs give 2^14 names of 224
// bytes with one hash value. `colliding` false makes the second chunk of each pair arbitrary:
// names of the same size and shape (long shared prefixes) whose hashes differ.
constexpr uint64_t kMul = 0xc6a4a7935bd1e995;
constexpr uint64_t kMulInverse = [] {
  uint64_t x = kMul;  // Newton's iteration; each step doubles the correct low bits
  for (int i = 0; i < 6; ++i) x *= 2 - kMul * x;
  return x;
}();
static_assert(kMul * kMulInverse == 1);

constexpr uint64_t shift_mix(uint64_t v) { return v ^ (v >> 47); }  // its own inverse
constexpr uint64_t fold(uint64_t word) { return shift_mix(word * kMul) * kMul; }
constexpr uint64_t unfold(uint64_t v) { return shift_mix(v * kMulInverse) * kMulInverse; }
constexpr uint64_t step(uint64_t state, uint64_t word) { return (state ^ fold(word)) * kMul; }

constexpr std::string_view kAlnum =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Eight letters and digits, spelling `n` in base 62 (the host is little-endian).
uint64_t alnum_word(uint64_t n) {
  char c[8];
  for (char& ch : c) {
    ch = kAlnum[n % kAlnum.size()];
    n /= kAlnum.size();
  }
  uint64_t w;
  std::memcpy(&w, c, 8);
  return w;
}

bool is_alnum_word(uint64_t w) {
  char c[8];
  std::memcpy(c, &w, 8);
  for (char ch : c) {
    if (kAlnum.find(ch) == std::string_view::npos) return false;
  }
  return true;
}

std::string chunk(uint64_t x, uint64_t y) {
  std::string s(16, '\0');
  std::memcpy(s.data(), &x, 8);
  std::memcpy(s.data() + 8, &y, 8);
  return s;
}

std::vector<std::string> chosen_names(bool colliding) {
  constexpr int kStages = 14;
  constexpr uint64_t kSeed = 0xc70f6907;  // the seed std::hash gives it
  constexpr uint64_t kLength = kStages * 16;
  uint64_t state = kSeed ^ (kLength * kMul);
  std::vector<std::string> pairs[2];
  uint64_t n = 1;
  for (int s = 0; s < kStages; ++s) {
    const uint64_t x1 = alnum_word(s), y1 = alnum_word(s + 100);
    const uint64_t target = step(state, x1) ^ fold(y1);
    for (;; ++n) {
      const uint64_t x2 = alnum_word(n * 7919);
      const uint64_t y2 = colliding ? unfold(target ^ step(state, x2)) : alnum_word(n * 104729);
      if (x2 == x1 || !is_alnum_word(y2)) continue;
      pairs[0].push_back(chunk(x1, y1));
      pairs[1].push_back(chunk(x2, y2));
      break;
    }
    state = step(step(state, x1), y1);
  }
  std::vector<std::string> names;
  for (uint32_t bits = 0; bits < (1u << kStages); ++bits) {
    std::string name;
    for (int s = 0; s < kStages; ++s) name += pairs[(bits >> s) & 1][s];
    names.push_back(std::move(name));
  }
  return names;
}

void run_chosen_names(benchmark::State& state, bool colliding) {
  const std::vector<std::string> names = chosen_names(colliding);
  size_t sharing = 0;
  const size_t first = std::hash<std::string_view>()(names.front());
  for (const auto& n : names) sharing += std::hash<std::string_view>()(n) == first;
  if (colliding && sharing != names.size()) state.SkipWithError("the names do not collide here");
  state.counters["names_sharing_a_hash"] = static_cast<double>(sharing);
  run_parse(state, object_of(names));
}

void BM_ParseCollidingNames(benchmark::State& state) { run_chosen_names(state, true); }
BENCHMARK(BM_ParseCollidingNames)->Unit(benchmark::kMillisecond);

void BM_ParseSameShapeNames(benchmark::State& state) { run_chosen_names(state, false); }
BENCHMARK(BM_ParseSameShapeNames)->Unit(benchmark::kMillisecond);

}  // namespace
