#include "zib/policy/eval.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

#include "zib/policy/action.h"
#include "zib/policy/identity.h"
#include "zib/policy/print.h"
#include "zib/policy/untraced.h"

namespace zib::IAM {

namespace {

// An action number in a trace line. Its name is looked up only when the line is written, so
// that a line without a sink costs nothing.
struct ActionName {
  std::uint64_t action;
};

}  // namespace

}  // namespace zib::IAM

template <>
struct fmt::formatter<zib::IAM::ActionName> : fmt::formatter<fmt::string_view> {
  auto format(const zib::IAM::ActionName& a, format_context& ctx) const {
    return fmt::formatter<fmt::string_view>::format(zib::IAM::action_bit_string(a.action), ctx);
  }
};

namespace zib::IAM {

namespace {

using IdentityRef = std::optional<std::reference_wrapper<const auth::Identity>>;
using ResourceRef = std::optional<std::reference_wrapper<const ARN>>;
using PrincipalTypeRef = std::optional<std::reference_wrapper<PolicyPrincipal>>;

enum class ActionRule { Covered, NotInAction, InNotAction };

// Whether the statement's Action and NotAction admit `action`, and if not, which one refuses
// it. A statement with NotAction and no Action covers every action that NotAction does not
// name; one with neither covers none. Numbers beyond the table name no action and are covered
// by nothing.
ActionRule action_rule(const Statement& s, std::uint64_t action) {
  if (action >= allCount || !(s.actions[action] || (s.actions.none() && s.not_actions.any()))) {
    return ActionRule::NotInAction;
  }
  return s.not_actions[action] ? ActionRule::InNotAction : ActionRule::Covered;
}

bool covers_action(const Statement& s, std::uint64_t action) {
  return action_rule(s, action) == ActionRule::Covered;
}

// Orders principal types by how much a match says: Session, then Role, then Other.
int strength(PolicyPrincipal t) {
  switch (t) {
    case PolicyPrincipal::Session:
      return 2;
    case PolicyPrincipal::Role:
      return 1;
    case PolicyPrincipal::Other:
      break;
  }
  return 0;
}

// The principal-only and condition-only walks: Deny at the first statement that `check` denies,
// and for no statements at all; otherwise Allow.
template <typename Check>
Effect every_statement_allows(const std::vector<Statement>& statements, const LogOut& out,
                              Check&& check) {
  for (const Statement& s : statements) {
    if (check(s) == Effect::Deny) {
      out.format("Denying.");
      return Effect::Deny;
    }
  }
  if (statements.empty()) {
    out.format("Denying.");
    return Effect::Deny;
  }
  out.format("Allowing.");
  return Effect::Allow;
}

}  // namespace

const Environment public_probe_environment = {
    {"aws:SourceIp", "1.1.1.1"},
    {"aws:UserId", "anonymous"},
    {"s3:x-amz-server-side-encryption-aws-kms-key-id", "pebble"},
};

namespace {

// The evaluations below are written once against a sink: LogOut for a trace, NoTrace for the
// request path, where every trace line compiles away.

template <typename Out>
Effect principal_effect(const Statement& st, IdentityRef identity, const Out& out,
                        PrincipalTypeRef principal_type) {
  const PrincipalSet& principals = st.principals;
  const PrincipalSet& not_principals = st.not_principals;
  if (principal_type) principal_type->get() = PolicyPrincipal::Other;
  out.format("Evaluating identity `{}`:", identity);
  // Nobody named: the statement does not restrict by principal.
  if (!identity) return Effect::Allow;
  const auth::Identity& id = *identity;

  if (principals.empty() && not_principals.empty()) {
    out.format("Principal empty and NotPrincipal empty: Denying.");
    return Effect::Deny;
  }
  const bool role = id.get_identity_type() == auth::TYPE_ROLE;
  if (!role && !principals.empty() && !id.matches_any_principal(principals)) {
    out.format(
        "Identity is not role, Principal is not empty, and the identity is not in Principal.");
    return Effect::Deny;
  }
  out.format("Checking type of Principal match.");

  if (role && !principals.empty()) {
    // Every principal is tried so that the last match decides the principal type.
    bool matched = false;
    for (const auth::Principal& p : principals) {
      if (!id.is_identity(p)) continue;
      matched = true;
      if (!principal_type) continue;
      if (p.is_user() || p.is_assumed_role()) {
        out.format("Setting principal type to Session.");
        principal_type->get() = PolicyPrincipal::Session;
      } else {
        out.format("Setting principal type to Role.");
        principal_type->get() = PolicyPrincipal::Role;
      }
    }
    if (matched) return Effect::Allow;
    out.format("No match in Principal, Denying.");
    return Effect::Deny;
  }

  if (!not_principals.empty() && id.matches_any_principal(not_principals)) {
    out.format("Match in NotPrincipal, Denying.");
    return Effect::Deny;
  }
  return Effect::Allow;
}

template <typename Out>
bool condition_holds(const Condition& c, const Environment& env, const Out& out) {
  if constexpr (std::is_same_v<Out, NoTrace>) {
    return condition_holds(c, env);
  } else {
    return c.eval(env, out);
  }
}

// `covered` says that the caller has seen the statement cover the action.
template <typename Out>
[[gnu::always_inline]] inline Effect statement_effect(const Statement& st, const Environment& env,
                                                      IdentityRef identity, std::uint64_t action,
                                                      ResourceRef resource, const Out& out,
                                                      PrincipalTypeRef principal_type,
                                                      bool covered) {
  // Untraced, a statement that cannot cover the action passes whatever else it says; the test
  // is one bit where principal and resource matching cost far more.
  if (!covered && !out.enabled() && !principal_type) {
    if (!covers_action(st, action)) return Effect::Pass;
    covered = true;
  }

  if (principal_effect(st, identity, out, principal_type) == Effect::Deny) {
    out.format("Passing.");
    return Effect::Pass;
  }

  const ARNSet& resources = st.resources;
  const ARNSet& not_resources = st.not_resources;
  if (resource) {
    const ARN& r = *resource;
    const auto match = [&r](const ARN& pattern) { return pattern.match(r); };
    if (!resources.empty()) {
      out.format("Checking Resource for {}:", r);
      const auto it = std::find_if(resources.begin(), resources.end(), match);
      if (it == resources.end()) {
        out.format("No match in Resource. Passing.");
        return Effect::Pass;
      }
      out.format("Matched `{}`.", *it);
    } else if (!not_resources.empty()) {
      out.format("Checking NotResource for {}:", r);
      const auto it = std::find_if(not_resources.begin(), not_resources.end(), match);
      if (it != not_resources.end()) {
        out.format("Matched `{}`.", *it);
        out.format("Match found in NotResource. Passing.");
        return Effect::Pass;
      }
    } else {
      out.format("A resource was specified but both Resource and NotResource were empty. Passing.");
      return Effect::Pass;
    }
  } else if (!resources.empty() || !not_resources.empty()) {
    out.format("No resource was specified, but Resource or NotResource was non-empty. Passing.");
    return Effect::Pass;
  }

  switch (covered ? ActionRule::Covered : action_rule(st, action)) {
    case ActionRule::NotInAction:
      out.format("{} not found in Action. Passing.", ActionName{action});
      return Effect::Pass;
    case ActionRule::InNotAction:
      out.format("{} found in NotAction. Passing.", ActionName{action});
      return Effect::Pass;
    case ActionRule::Covered:
      break;
  }

  out.format("Evaluating conditions:");
  for (const Condition& c : st.conditions) {
    if (!condition_holds(c, env, out)) {
      out.format("Passing.");
      return Effect::Pass;
    }
  }
  out.format("Returning {}.", st.effect);
  return st.effect;
}

template <typename Out>
Effect policy_effect(const Policy& policy, const Environment& env, IdentityRef identity,
                     std::uint64_t action, ResourceRef resource, const Out& out,
                     PrincipalTypeRef principal_type) {
  out.format(
      "Evaluating policy:\n```\n{}\n```\nEnvironment: {}\nPrincipal: {}\nAction: {}\n"
      "Resource: {}",
      PolicyDocument{policy.text}, env, identity, ActionName{action}, resource);

  // The caller learns the principal type of the statement that decided: the denying one, or
  // the strongest match among the allowing ones.
  PolicyPrincipal statement_type = PolicyPrincipal::Other;
  PolicyPrincipal allowed_type = PolicyPrincipal::Other;
  const PrincipalTypeRef statement_type_ref =
      principal_type ? PrincipalTypeRef(statement_type) : std::nullopt;
  bool allowed = false;
  for (const Statement& s : policy.statements) {
    // Untraced, statements that cannot cover the action cannot decide; skip them.
    if (!out.enabled() && !covers_action(s, action)) continue;
    out.format("Evaluating statement `{}`:", s);
    const Effect e = statement_effect(s, env, identity, action, resource, out, statement_type_ref,
                                      !out.enabled());
    if (e == Effect::Deny) {
      out.format("Denying.");
      if (principal_type) principal_type->get() = statement_type;
      return Effect::Deny;
    }
    if (e == Effect::Allow) {
      allowed = true;
      if (strength(statement_type) > strength(allowed_type)) allowed_type = statement_type;
    }
  }
  if (principal_type) principal_type->get() = allowed ? allowed_type : PolicyPrincipal::Other;
  if (allowed) {
    out.format("Allowing.");
    return Effect::Allow;
  }
  out.format("Passing.");
  return Effect::Pass;
}

}  // namespace

Effect Statement::eval_principal(const Environment&, IdentityRef identity, const LogOut& out,
                                 PrincipalTypeRef principal_type) const {
  return out.enabled() ? principal_effect(*this, identity, out, principal_type)
                       : principal_effect(*this, identity, NoTrace(), principal_type);
}

Effect Statement::eval_conditions(const Environment& env, const LogOut& out) const {
  for (const Condition& c : conditions) {
    out.format("Evaluating condition `{}`:", c);
    if (!c.eval(env, out)) {
      out.format("Returning Deny.");
      return Effect::Deny;
    }
  }
  out.format("Returning Allow.");
  return Effect::Allow;
}

Effect Statement::eval(const Environment& env, IdentityRef identity, std::uint64_t action,
                       ResourceRef resource, const LogOut& out,
                       PrincipalTypeRef principal_type) const {
  return out.enabled()
             ? statement_effect(*this, env, identity, action, resource, out, principal_type, false)
             : statement_effect(*this, env, identity, action, resource, NoTrace(), principal_type,
                                false);
}

Effect Policy::eval(const Environment& env, IdentityRef identity, std::uint64_t action,
                    ResourceRef resource, const LogOut& out,
                    PrincipalTypeRef principal_type) const {
  return out.enabled()
             ? policy_effect(*this, env, identity, action, resource, out, principal_type)
             : policy_effect(*this, env, identity, action, resource, NoTrace(), principal_type);
}

Effect Policy::eval_principal(const Environment& env, IdentityRef identity, const LogOut& out,
                              PrincipalTypeRef principal_type) const {
  return every_statement_allows(statements, out, [&](const Statement& s) {
    out.format("Evaluating identity `{}` in statement `{}`:", identity, s);
    return s.eval_principal(env, identity, out, principal_type);
  });
}

Effect Policy::eval_conditions(const Environment& env, const LogOut& out) const {
  return every_statement_allows(statements, out, [&](const Statement& s) {
    out.format("Evaluating conditions in statement `{}`", s);
    return s.eval_conditions(env, out);
  });
}

bool IsPublicStatement::operator()(const Statement& s) const {
  if (s.effect != Effect::Allow) return false;
  if (std::none_of(s.principals.begin(), s.principals.end(),
                   [](const auth::Principal& p) { return p.is_wildcard(); })) {
    return false;
  }
  out.format("Evaluating conditions in statement `{}`:", s);
  return s.eval_conditions(public_probe_environment, out) == Effect::Allow;
}

bool is_public(const Policy& policy, const LogOut& out) {
  return std::any_of(policy.statements.begin(), policy.statements.end(), IsPublicStatement(out));
}

bool is_public(const DoutPrefixProvider* dpp, const Policy& policy) {
  return is_public(policy, dpp ? LogOut(dpp) : LogOut());
}

}  // namespace zib::IAM
