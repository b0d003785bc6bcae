// The policy checker's steps: its usage text, the usage hint, and the evaluation of one policy
// text for one request with the trace and the effect on standard output. main
// (zib/checker/policy_check_main.cc) parses the command line and calls these. Texts taken from
// the policy or the arguments are written escaped (log/escape.h) on both streams, so that none
// can forge a verdict line or move the terminal's cursor.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "zib/policy/policy.h"

class VornContext;

namespace zib::policy_check {

// Writes the usage text to standard output.
void usage(std::string_view cmdname);

// Writes "<cmdname> -h for usage" to standard error; returns the exit status 1.
int helpful_exit(std::string_view cmdname);

// Parses the policy text read from `in` and evaluates it, printing the trace and then "Allow",
// "Deny" or "Pass" on standard output. On failure writes "<name>: <reason>" to standard error
// and throws the exception on. `name` is "(stdin)" or the file name.
void evaluate(VornContext* cct, const std::string* tenant, const std::string& name,
              std::istream& in, const zib::IAM::Environment& env,
              std::optional<std::reference_wrapper<const zib::auth::Identity>> identity,
              uint64_t action, std::optional<std::reference_wrapper<const zib::ARN>> resource);

}  // namespace zib::policy_check
