// Text forms of the policy model: policies, statements, conditions, principal, action and ARN
// sets, effects, optional ARNs and identities, and environments. Policy evaluation writes its
// trace lines in these forms, and the gateway's log lines print policies with them. Texts that
// come from a policy, a request or an identity (ids, principals, ARNs, condition keys and
// values) are written escaped (log/escape.h), so a form can neither hold a line break nor move a
// terminal's cursor; the environment is written in {fmt}'s quoted form. Every printer is a pure
// function of its value; any thread may call it.
#pragma once

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <fmt/ranges.h>  // the environment prints as {fmt}'s map form: {"key": "value", ...}

#include <functional>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "zib/ids/arn.h"
#include "zib/policy/action.h"
#include "zib/policy/keywords.h"
#include "zib/policy/policy.h"

namespace zib::auth {
class Identity;  // zib/policy/identity.h
}  // namespace zib::auth

namespace zib::IAM {

// "{ Version: 2012-10-17, Id: p1, Statements: [ { Effect: Deny } ] }"; the Id and the statements
// only when present. No trailing line feed, as for every form here.
std::ostream& operator<<(std::ostream& os, const Policy& p);

// "{ Sid: s1, Principal: { ... }, NotPrincipal: { ... }, Effect: Allow, Action: [ ... ],
// NotAction: [ ... ], Resource: [ ... ], NotResource: [ ... ], Condition: { ... } }", each part
// but the effect only when present. Any effect but Allow prints as Deny.
std::ostream& operator<<(std::ostream& os, const Statement& s);

// "StringEqualsIfExists: { k[ a, b ] }", or "StringEquals: { k[] }" without values.
std::ostream& operator<<(std::ostream& os, const Condition& c);

// "{ p1, p2 }" in set order.
std::ostream& print_principal_set(std::ostream& os, const PrincipalSet& s);
// "[ arn1, arn2 ]" in set order; "[]" when empty.
std::ostream& print_arn_set(std::ostream& os, const ARNSet& s);
// "[ s3:GetObject, s3:PutObject ]" in bit order, aggregate bits included; "[ ]" when empty.
std::ostream& print_action_set(std::ostream& os, const ActionSet& s);

// A policy document as the trace shows it: as written, its line breaks and tabs included, so
// that it reads as its author laid it out; only what a block comment holds is escaped whole,
// being the one place where a document that parsed can hold free text across lines.
struct PolicyDocument {
  std::string_view text;
};

}  // namespace zib::IAM

// "Allow", "Deny" or "Pass".
template <>
struct fmt::formatter<zib::IAM::Effect> : fmt::formatter<fmt::string_view> {
  format_context::iterator format(zib::IAM::Effect e, format_context& ctx) const;
};

// The ARN's text.
template <>
struct fmt::formatter<zib::ARN> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  format_context::iterator format(const zib::ARN& arn, format_context& ctx) const;
};

// "--" when empty, else the ARN's text.
template <>
struct fmt::formatter<std::optional<std::reference_wrapper<const zib::ARN>>> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  format_context::iterator format(const std::optional<std::reference_wrapper<const zib::ARN>>& arn,
                                  format_context& ctx) const;
};

// What the identity's to_str writes.
template <>
struct fmt::formatter<zib::auth::Identity> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  format_context::iterator format(const zib::auth::Identity& id, format_context& ctx) const;
};

// "--" when empty, else what the identity's to_str writes.
template <>
struct fmt::formatter<std::optional<std::reference_wrapper<const zib::auth::Identity>>> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  format_context::iterator format(
      const std::optional<std::reference_wrapper<const zib::auth::Identity>>& id,
      format_context& ctx) const;
};

template <>
struct fmt::formatter<zib::IAM::PolicyDocument> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  format_context::iterator format(const zib::IAM::PolicyDocument& d, format_context& ctx) const;
};

template <>
struct fmt::formatter<zib::IAM::Policy> : fmt::ostream_formatter {};
template <>
struct fmt::formatter<zib::IAM::Statement> : fmt::ostream_formatter {};
template <>
struct fmt::formatter<zib::IAM::Condition> : fmt::ostream_formatter {};
