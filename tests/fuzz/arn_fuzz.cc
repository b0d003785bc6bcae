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
  if (pattern) {
    if (auto c2 = zib::ARN::parse(candidate_text, true)) pattern->match(*c2);
  }
  return 0;
}
