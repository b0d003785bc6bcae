// The IAM policy document model: a parsed policy with its statements and
// conditions. Constructing a Policy parses its JSON text (zib/policy/parser.cc);
// evaluation and printing read the model through their own units.
#pragma once

#include <rapidjson/error/error.h>

#include <boost/container/flat_set.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "buffer/list.h"
#include "zib/ids/arn.h"
#include "zib/policy/action.h"
#include "zib/policy/keywords.h"
#include "zib/policy/principal.h"

class VornContext;

namespace zib::auth {
class Identity;  // zib/policy/identity.h
}  // namespace zib::auth

namespace zib::IAM {

// A refused policy text: "At character offset <offset>, <reason>". The reason
// is the parser's own text for a refused token and RapidJSON's English text
// for a syntax error.
class PolicyParseException : public std::exception {
 public:
  PolicyParseException(const rapidjson::ParseResult& result, std::string_view annotation);

  const char* what() const noexcept override { return msg.c_str(); }
  // The reader's error code and byte offset.
  const rapidjson::ParseResult& result() const noexcept { return pr; }

 private:
  rapidjson::ParseResult pr;
  std::string msg;
};

class LogOut;     // zib/policy/trace.h
struct MaskedIP;  // zib/policy/condition.h

enum class PolicyPrincipal : std::uint32_t;  // zib/policy/eval.h

// The condition environment: the request's values by key. Keys match exactly (case matters);
// a key may hold several values, kept next to each other.
using Environment = std::unordered_multimap<std::string, std::string>;

// One condition of a statement: an operator, a key and the values to compare
// the request's values of that key with. A plain value.
struct Condition {
  TokenID op = TokenID::Top;  // StringEquals (13) to Null (45) once parsed
  std::string key;            // exactly as written
  bool if_exists = false;     // the operator was written with "IfExists"
  // Some value is an interpolation ("${key}") read from the environment at
  // evaluation time.
  bool is_runtime = false;
  std::vector<std::string> values;  // document order; numbers as raw text

  // Evaluation, defined in zib/policy/condition.cc.
  // Whether the condition holds for `env`; writes the trace of the decision to `out`. Never
  // throws for a condition the parser built. Reads only its arguments: thread-safe.
  // A key absent from `env` fails the condition, except that "IfExists" and the negated
  // operators ("StringNotEquals", "NotIpAddress", ...) hold; "Null" and the "ForAllValues:"
  // operators decide by their own rules.
  bool eval(const Environment& env, const LogOut& out) const;

  // Typed readings of condition and request values (zib/policy/condition.h); nullopt when the
  // text does not convert, and for every text that holds a zero byte. as_bool gives false for
  // "", "false" in any case and numbers equal to 0 (or NaN), true for any other text.
  static std::optional<bool> as_bool(const std::string& text);
  static std::optional<MaskedIP> as_network(const std::string& text);
  static std::optional<vorn::buffer::list> as_binary(const std::string& text);
};

using PrincipalSet = boost::container::flat_set<auth::Principal>;
using ARNSet = boost::container::flat_set<ARN>;

// One statement. A new statement has no Sid, empty sets and the effect Deny.
// A plain value.
struct Statement {
  std::optional<std::string> sid;
  PrincipalSet principals;
  PrincipalSet not_principals;
  Effect effect = Effect::Deny;
  ActionSet actions;
  ActionSet not_actions;
  ARNSet resources;
  ARNSet not_resources;
  std::vector<Condition> conditions;  // document order

  // Evaluation, defined in zib/policy/eval.cc.
  // The statement's effect when it applies to the request, else Pass (zib/policy/eval.h). Tests
  // principal, resource, action and conditions in that order and writes why to `out`. Never
  // throws for a parsed policy.
  Effect eval(
      const Environment& env, std::optional<std::reference_wrapper<const auth::Identity>> identity,
      std::uint64_t action, std::optional<std::reference_wrapper<const ARN>> resource,
      const LogOut& out,
      std::optional<std::reference_wrapper<PolicyPrincipal>> principal_type = std::nullopt) const;
  // Allow when the principal test admits `identity` (always without one), else Deny.
  Effect eval_principal(
      const Environment& env, std::optional<std::reference_wrapper<const auth::Identity>> identity,
      const LogOut& out,
      std::optional<std::reference_wrapper<PolicyPrincipal>> principal_type = std::nullopt) const;
  // Allow when every condition holds, else Deny.
  Effect eval_conditions(const Environment& env, const LogOut& out) const;
};

// A parsed policy document. Never changed after construction; any number of
// threads may read it at once.
struct Policy {
  std::string text;  // the document exactly as given
  Version version = Version::v2008_10_17;
  std::optional<std::string> id;
  std::vector<Statement> statements;  // document order

  // Parses `text`. `cct` is only used to log principals that are ignored
  // because they do not parse (when `reject_invalid_principals` is false);
  // it may be null. With a `tenant`, resource ARNs with an empty or "*"
  // account take that tenant and ARNs of any other tenant are refused.
  // A key or string that holds a zero byte ("\u0000") is refused whatever it
  // stands for, an ignored principal included: "A text holds a NUL
  // character." just past it; so is a zero byte of `text` itself, as content
  // trailing the document.
  // Throws PolicyParseException for any error; nothing else is reported.
  Policy(VornContext* cct, const std::string* tenant, std::string text,
         bool reject_invalid_principals);

  // Evaluation, defined in zib/policy/eval.cc.
  // Deny when a statement denies, else Allow when one allows, else Pass (zib/policy/eval.h).
  // `principal_type` receives how the identity matched the deciding statement.
  Effect eval(
      const Environment& env, std::optional<std::reference_wrapper<const auth::Identity>> identity,
      std::uint64_t action, std::optional<std::reference_wrapper<const ARN>> resource,
      const LogOut& out,
      std::optional<std::reference_wrapper<PolicyPrincipal>> principal_type = std::nullopt) const;
  // The principal-only and condition-only evaluations: Deny at the first statement that
  // denies, and for a policy without statements; otherwise Allow.
  Effect eval_principal(
      const Environment& env, std::optional<std::reference_wrapper<const auth::Identity>> identity,
      const LogOut& out,
      std::optional<std::reference_wrapper<PolicyPrincipal>> principal_type = std::nullopt) const;
  Effect eval_conditions(const Environment& env, const LogOut& out) const;
};

}  // namespace zib::IAM
