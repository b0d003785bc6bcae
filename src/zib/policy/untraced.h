// Untraced evaluation, shared by statement evaluation (zib/policy/eval.cc) and condition
// evaluation (zib/policy/condition.cc). The evaluation code is written once against a sink
// type; instantiated with NoTrace instead of LogOut, every trace line and the formatting of its
// arguments drop out at compile time, which is what the request path runs.
#pragma once

#include "zib/policy/policy.h"

namespace zib::IAM {

// A trace sink that is known to write nothing: LogOut's enabled() and format(), both constant.
// The arguments of a line are still evaluated before the call: what costs to compute goes in
// as a value whose formatter computes it. Stateless; shareable.
struct NoTrace {
  static constexpr bool enabled() { return false; }
  template <typename... Args>
  void format(const Args&...) const {}
};

// Condition::eval without a trace.
bool condition_holds(const Condition& c, const Environment& env);

}  // namespace zib::IAM
