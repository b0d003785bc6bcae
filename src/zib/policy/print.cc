/*
 * Writes the policy model as text for traces and logs. The stream operators nest: a policy joins
 * its statements, a statement its sets and conditions. Each text is escaped where it is written,
 * so an outer printer adds nested forms as they are. The {fmt} formatters follow the same rule,
 * those for optional values handing a present value to the plain formatter. PolicyDocument
 * differs, scanning the JSON to choose the escaping for each stretch.
 */
#include "zib/policy/print.h"

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string_view>

#include "log/escape.h"
#include "zib/policy/identity.h"

namespace zib::IAM {

namespace {

// Writes the elements of `range` separated by ", ", each through `print`.
template <typename Range, typename Print>
void join(std::ostream& os, const Range& range, Print print) {
  // The separator goes before each element but the first, so an empty range writes nothing and
  // none trails.
  bool first = true;
  for (const auto& e : range) {
    if (!first) os << ", ";
    first = false;
    print(e);
  }
}

}  // namespace

std::ostream& print_principal_set(std::ostream& os, const PrincipalSet& s) {
  os << "{ ";
  join(os, s, [&os](const auth::Principal& p) { os << log_escaped(p); });
  return os << " }";
}

std::ostream& print_arn_set(std::ostream& os, const ARNSet& s) {
  if (s.empty()) return os << "[]";
  os << "[ ";
  join(os, s, [&os](const ARN& a) { os << log_escaped(a.to_string()); });
  return os << " ]";
}

std::ostream& print_action_set(std::ostream& os, const ActionSet& s) {
  os << "[ ";
  bool any = false;
  for (std::size_t bit = 0; bit < s.size(); ++bit) {
    if (!s.test(bit)) continue;
    if (any) os << ", ";
    any = true;
    os << action_bit_string(bit);
  }
  // The opening "[ " already ends in a space, so an empty set closes with "]" alone and reads "[
  // ]".
  return os << (any ? " ]" : "]");
}

std::ostream& operator<<(std::ostream& os, const Condition& c) {
  os << condition_operator_name(c.op);
  if (c.if_exists) os << "IfExists";
  os << ": { " << log_escaped(c.key);
  if (c.values.empty()) {
    os << "[]";
  } else {
    os << "[ ";
    join(os, c.values, [&os](const std::string& v) { os << log_escaped(v); });
    os << " ]";
  }
  return os << " }";
}

std::ostream& operator<<(std::ostream& os, const Statement& s) {
  os << "{ ";
  // Parts before the effect end with ", " and parts after it begin with one. Since the effect is
  // always written, the separators come out right whichever parts are absent.
  if (s.sid) os << "Sid: " << log_escaped(*s.sid) << ", ";
  if (!s.principals.empty()) {
    os << "Principal: ";
    print_principal_set(os, s.principals) << ", ";
  }
  if (!s.not_principals.empty()) {
    os << "NotPrincipal: ";
    print_principal_set(os, s.not_principals) << ", ";
  }
  os << "Effect: " << (s.effect == Effect::Allow ? "Allow" : "Deny");
  // The label is written while the argument is evaluated, before the call prints the set, so it
  // comes out first.
  if (s.actions.any()) print_action_set(os << ", Action: ", s.actions);
  if (s.not_actions.any()) print_action_set(os << ", NotAction: ", s.not_actions);
  if (!s.resources.empty()) print_arn_set(os << ", Resource: ", s.resources);
  if (!s.not_resources.empty()) print_arn_set(os << ", NotResource: ", s.not_resources);
  if (!s.conditions.empty()) {
    os << ", Condition: { ";
    join(os, s.conditions, [&os](const Condition& c) { os << c; });
    os << " }";
  }
  return os << " }";
}

std::ostream& operator<<(std::ostream& os, const Policy& p) {
  // Any version other than v2012_10_17 prints as the 2008 one.
  os << "{ Version: " << (p.version == Version::v2012_10_17 ? "2012-10-17" : "2008-10-17");
  if (p.id) os << ", Id: " << log_escaped(*p.id);
  if (!p.statements.empty()) {
    os << ", Statements: [ ";
    join(os, p.statements, [&os](const Statement& s) { os << s; });
    os << " ]";
  }
  return os << " }";
}

}  // namespace zib::IAM

fmt::format_context::iterator fmt::formatter<zib::IAM::Effect>::format(zib::IAM::Effect e,
                                                                       format_context& ctx) const {
  std::string_view name;
  switch (e) {
    case zib::IAM::Effect::Allow:
      name = "Allow";
      break;
    case zib::IAM::Effect::Deny:
      name = "Deny";
      break;
    case zib::IAM::Effect::Pass:
      name = "Pass";
      break;
  }
  // Goes through the base formatter, which also parsed the format specification, so width and
  // alignment work: "{:>6}" writes " Allow".
  return fmt::formatter<fmt::string_view>::format(fmt::string_view(name.data(), name.size()), ctx);
}

fmt::format_context::iterator fmt::formatter<zib::ARN>::format(const zib::ARN& arn,
                                                               format_context& ctx) const {
  return fmt::format_to(ctx.out(), "{}", zib::log_escaped(arn.to_string()));
}

fmt::format_context::iterator
fmt::formatter<std::optional<std::reference_wrapper<const zib::ARN>>>::format(
    const std::optional<std::reference_wrapper<const zib::ARN>>& arn, format_context& ctx) const {
  if (!arn) return fmt::format_to(ctx.out(), "--");
  // Hands over to the ARN formatter, which does the escaping; escaping here too would do it twice.
  return fmt::format_to(ctx.out(), "{}", arn->get());
}

fmt::format_context::iterator fmt::formatter<zib::auth::Identity>::format(
    const zib::auth::Identity& id, format_context& ctx) const {
  // to_str writes to a stream, so its output is collected first and then escaped as a whole.
  std::ostringstream os;
  id.to_str(os);
  return fmt::format_to(ctx.out(), "{}", zib::log_escaped(std::move(os).str()));
}

fmt::format_context::iterator
fmt::formatter<std::optional<std::reference_wrapper<const zib::auth::Identity>>>::format(
    const std::optional<std::reference_wrapper<const zib::auth::Identity>>& id,
    format_context& ctx) const {
  if (!id) return fmt::format_to(ctx.out(), "--");
  return fmt::format_to(ctx.out(), "{}", id->get());
}

fmt::format_context::iterator fmt::formatter<zib::IAM::PolicyDocument>::format(
    const zib::IAM::PolicyDocument& d, format_context& ctx) const {
  // The document parsed, so outside strings and comments it holds only JSON's tokens and white
  // space, inside strings no control character, and a line comment ends at a line feed. Strings
  // and line comments are skipped whole: a "/*" in them opens no comment.
  const std::string_view text = d.text;
  auto out = ctx.out();
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // Steps over the character after a backslash, so an escaped quote does not end the string.
        if (text[i] == '\\') ++i;
      }
    } else if (text.substr(i, 2) == "//") {
      // Stops one short, as the loop's own increment then lands on the line feed, or on the end of
      // the text when none follows.
      i = std::min(text.find('\n', i), text.size()) - 1;
    } else if (text.substr(i, 2) == "/*") {
      const size_t close = text.find("*/", i + 2);
      const size_t end = close == std::string_view::npos ? text.size() : close + 2;
      out = fmt::format_to(out, "{}{}", zib::log_escaped_lines(text.substr(run, i - run)),
                           zib::log_escaped(text.substr(i, end - i)));
      run = end;
      i = end - 1;
    }
  }
  // Writes what follows the last block comment, or the whole document when it has none.
  return fmt::format_to(out, "{}", zib::log_escaped_lines(text.substr(run)));
}
