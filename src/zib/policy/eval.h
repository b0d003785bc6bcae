// Evaluation of parsed policies for one request: Statement::eval and Policy::eval (declared
// with the model in zib/policy/policy.h, defined in zib/policy/eval.cc), the principal-only and
// condition-only evaluations, and the public-policy test. The policy checker and the gateway's
// permission checks call them. Evaluation only reads the policy, the environment and the
// identity, so any number of threads may evaluate one policy at once. Without a trace sink
// nothing is formatted and nothing is allocated.
#pragma once

#include <cstdint>
#include <utility>

#include "zib/policy/policy.h"
#include "zib/policy/trace.h"

class DoutPrefixProvider;

namespace zib::IAM {

// How the identity matched the principal of the statement that decided: through a role
// principal (Role), through a user or assumed-role principal of a role identity (Session),
// or otherwise (Other).
enum class PolicyPrincipal : std::uint32_t { Role = 0, Session = 1, Other = 2 };

// The anonymous request that the public-policy test evaluates conditions against:
// "aws:SourceIp" 1.1.1.1, "aws:UserId" anonymous and
// "s3:x-amz-server-side-encryption-aws-kms-key-id" pebble. Built during static initialisation
// and never changed.
extern const Environment public_probe_environment;

// Whether a statement makes its policy public: it allows, names the wildcard in Principal, and
// its conditions hold for public_probe_environment. Writes the condition trace to its LogOut.
class IsPublicStatement {
 public:
  explicit IsPublicStatement(LogOut out) : out(std::move(out)) {}
  bool operator()(const Statement& s) const;

 private:
  LogOut out;
};

// Whether some statement of `policy` makes it public; false without statements.
bool is_public(const Policy& policy, const LogOut& out);
// The same, tracing to the provider's log when its context has tracing on; no trace for a
// null `dpp`.
bool is_public(const DoutPrefixProvider* dpp, const Policy& policy);

}  // namespace zib::IAM
