// ARN texts from policies and the checker's command line: parsing in both modes, matching a
// pattern against a candidate, and the printed form reading back as the same ARN.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "zib/ids/arn.h"

namespace {

bool has_colon(const zib::ARN& a) {
  return a.region.find(':') != std::string::npos || a.account.find(':') != std::string::npos ||
         a.resource.find(':') != std::string::npos;
}

// The printed form of an ARN without ":" in its fields parses back equal.
void check_round_trip(const std::optional<zib::ARN>& a) {
  if (!a || has_colon(*a)) return;
  const auto back = zib::ARN::parse(a->to_string(), true);
  if (!back || !(*back == *a)) std::abort();
}

void exercise(const std::string& text) {
  for (bool wildcards : {false, true}) check_round_trip(zib::ARN::parse(text, wildcards));
  if (auto r = zib::ARNResource::parse(text)) r->to_string();
}

// A zero byte of a candidate is one more character, which only "*" and "?" take. For a pattern
// without a bracket expression that names neither it nor \x01, \x01 in its place must give
// the same answer.
void check_zero_bytes(const zib::ARN& pattern, const std::string& candidate_text) {
  if (candidate_text.find('\0') == std::string::npos) return;
  for (const std::string* field : {&pattern.region, &pattern.account, &pattern.resource}) {
    if (field->find_first_of(std::string("[\x01\0", 3)) != std::string::npos) return;
  }
  std::string stand_in = candidate_text;
  for (char& c : stand_in) c = c == '\0' ? '\x01' : c;
  const auto candidate = zib::ARN::parse(candidate_text, false);
  const auto other = zib::ARN::parse(stand_in, false);
  if (candidate.has_value() != other.has_value()) std::abort();
  if (candidate && pattern.match(*candidate) != pattern.match(*other)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string pattern_text = in.ConsumeRandomLengthString();
  const std::string candidate_text = in.ConsumeRemainingBytesAsString();
  exercise(pattern_text);
  exercise(candidate_text);
  const auto pattern = zib::ARN::parse(pattern_text, true);
  const auto candidate = zib::ARN::parse(candidate_text, false);
  if (pattern && candidate) pattern->match(*candidate);
  if (pattern) check_zero_bytes(*pattern, candidate_text);
  if (pattern) {
    if (auto c2 = zib::ARN::parse(candidate_text, true)) pattern->match(*c2);
  }
  return 0;
}
