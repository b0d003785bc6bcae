/*
 * Reads principals from text, orders them and prints them. parse_principal splits off the schema
 * and looks it up, parse_principal_of_type supplies a fresh Principal, and both end in
 * read_principal_of_type, which chooses the reading by keyword and leaves the resource part of an
 * ARN to principal_of_arn. A failure travels back as false or nullopt, its reason stored through
 * fail.
 */
#include "zib/policy/principal.h"

#include <fmt/format.h>

#include <ostream>
#include <string_view>
#include <tuple>
#include <utility>

#include "zib/ids/arn.h"
#include "zib/policy/keywords.h"

namespace zib::auth {

Principal Principal::make_wildcard() { return Principal{}; }

Principal Principal::make_user(std::string tenant, std::string name) {
  Principal p;
  p.kind = Kind::user;
  p.user.tenant = std::move(tenant);
  p.user.id = std::move(name);
  return p;
}

Principal Principal::make_role(std::string tenant, std::string name) {
  // A role keeps its tenant and name in the same fields as a user, so only the kind is changed
  // afterwards.
  Principal p = make_user(std::move(tenant), std::move(name));
  p.kind = Kind::role;
  return p;
}

Principal Principal::make_tenant(std::string tenant) {
  Principal p;
  p.kind = Kind::tenant;
  p.user.tenant = std::move(tenant);
  return p;
}

Principal Principal::make_oidc_provider(std::string idp_url) {
  Principal p;
  p.kind = Kind::oidc_provider;
  p.idp_url = std::move(idp_url);
  return p;
}

Principal Principal::make_assumed_role(std::string tenant, std::string role_session) {
  Principal p = make_user(std::move(tenant), std::move(role_session));
  p.kind = Kind::assumed_role;
  return p;
}

Principal Principal::make_service(std::string raw) {
  Principal p;
  p.kind = Kind::service;
  p.raw = std::move(raw);
  return p;
}

namespace {
// A tuple of references, so comparing copies no string. Both operators use this one list, which
// keeps them consistent: a field left out here would make a set merge principals that differ only
// in it.
auto fields(const Principal& p) {
  return std::tie(p.kind, p.user.tenant, p.user.ns, p.user.id, p.idp_url, p.raw);
}
}  // namespace

bool operator<(const Principal& l, const Principal& r) { return fields(l) < fields(r); }
bool operator==(const Principal& l, const Principal& r) { return fields(l) == fields(r); }

std::ostream& operator<<(std::ostream& os, const Principal& p) {
  switch (p.kind) {
    case Principal::Kind::wildcard:
      return os << '*';
    case Principal::Kind::service:
      return os << p.raw;
    default:
      break;
  }
  os << "arn:aws:iam:" << p.user.tenant << ':';
  switch (p.kind) {
    case Principal::Kind::tenant:
      return os << "root";
    case Principal::Kind::user:
      return os << "user/" << p.user.id;
    default:
      return os << "role/" << p.user.id;
  }
}

}  // namespace zib::auth

namespace zib::IAM {

using auth::Principal;

namespace {

constexpr std::string_view unsupported_arn =
    "`{}` is not a supported AWS or Federated ARN. Supported ARNs are forms like: "
    "`arn:aws:iam::tenant:root` or a bare tenant name for a tenant, "
    "`arn:aws:iam::tenant:role/role-name` for a role, "
    "`arn:aws:sts::tenant:assumed-role/role-name/role-session-name` for an assumed role, "
    "`arn:aws:iam::tenant:user/user-name` for a user, "
    "`arn:aws:iam::tenant:oidc-provider/idp-url` for OIDC.";

// Returns false so that a caller can store the reason and leave in one statement; with a null
// `errmsg` the text is dropped.
bool fail(std::string* errmsg, std::string text) {
  if (errmsg) *errmsg = std::move(text);
  return false;
}

// Whether `s` holds `a` or `b`. find_first_of searches its set once per byte
// of `s`; this is one pass.
bool holds_either(std::string_view s, char a, char b) {
  for (const char c : s) {
    if (c == a || c == b) return true;
  }
  return false;
}

// Makes `out` a principal of `kind` with every field empty.
void reset(Principal& out, Principal::Kind kind) {
  // Every field takes part in the ordering, so a leftover from an earlier reading would make equal
  // principals compare as different.
  out.kind = kind;
  out.user.tenant.clear();
  out.user.ns.clear();
  out.user.id.clear();
  out.idp_url.clear();
  out.raw.clear();
}

// The principal an ARN names through its resource: "root", or "<type>/<rest>"
// where the type runs up to the first "/" and the rest (which may hold more
// "/") holds no line break. Copies only the fields the principal keeps.
bool principal_of_arn(const ARNFields& arn, Principal& out) {
  const std::string_view res = arn.resource;
  // Only the whole resource matches: "root/x" goes on to the split below and is refused there as
  // an unknown type.
  if (res == "root") {
    reset(out, Principal::Kind::tenant);
    out.user.tenant.assign(arn.account);
    return true;
  }
  const auto slash = res.find('/');
  if (slash == res.npos) return false;
  // "assumed-role/r/s" splits into the type "assumed-role" and the rest "r/s", which stays in one
  // piece as the id.
  const std::string_view type = res.substr(0, slash);
  const std::string_view rest = res.substr(slash + 1);
  if (holds_either(rest, '\n', '\r')) return false;
  if (type == "oidc-provider") {
    // Only the URL is kept, so provider ARNs that differ in nothing but the account read as equal
    // principals.
    reset(out, Principal::Kind::oidc_provider);
    out.idp_url.assign(rest);
    return true;
  }
  Principal::Kind kind;
  if (type == "user") {
    kind = Principal::Kind::user;
  } else if (type == "role") {
    kind = Principal::Kind::role;
  } else if (type == "assumed-role") {
    kind = Principal::Kind::assumed_role;
  } else {
    return false;
  }
  reset(out, kind);
  out.user.tenant.assign(arn.account);
  out.user.id.assign(rest);
  return true;
}

}  // namespace

bool read_principal_of_type(const Keyword* type, std::string_view text, Principal& out,
                            std::string* errmsg) {
  // A null type becomes Top, which reaches the default case below, so an unknown keyword is
  // refused with an empty type name instead of being dereferenced.
  const TokenID id = type ? type->id : TokenID::Top;
  switch (id) {
    case TokenID::AWS:
      // "*" stands for everybody only under AWS; other AWS texts fall through to the reading
      // shared with Federated.
      if (text == "*") {
        reset(out, Principal::Kind::wildcard);
        return true;
      }
      [[fallthrough]];
    case TokenID::Federated: {
      // A text that parses as an ARN but names no supported principal goes straight to the failure
      // and is not tried as a tenant. Otherwise a text without ":" and "/" is a bare tenant name:
      // "acme" reads as tenant "acme", while "a/b" is refused.
      if (auto arn = parse_arn_fields(text, false)) {
        if (principal_of_arn(*arn, out)) return true;
      } else if (!holds_either(text, ':', '/')) {
        reset(out, Principal::Kind::tenant);
        out.user.tenant.assign(text);
        return true;
      }
      // fmt::runtime turns off the compile-time check of the format, so unsupported_arn must fit
      // the single argument given here; a second placeholder would throw at run time.
      return fail(errmsg, fmt::format(fmt::runtime(unsupported_arn), text));
    }
    case TokenID::Service:
      // Service names are kept as given, without any check of their form.
      reset(out, Principal::Kind::service);
      out.raw.assign(text);
      return true;
    case TokenID::CanonicalUser:
      return fail(errmsg, "ZIB does not support canonical users.");
    default:
      return fail(errmsg, fmt::format("ZIB does not support principals of type `{}`.",
                                      type ? type->name : ""));
  }
}

std::optional<Principal> parse_principal_of_type(const Keyword* type, std::string_view text,
                                                 std::string* errmsg) {
  // A failed reading may leave this half written; it is dropped here, so callers never see it.
  Principal p;
  if (!read_principal_of_type(type, text, p, errmsg)) return std::nullopt;
  return p;
}

std::optional<Principal> parse_principal(std::string text, std::string* errmsg) {
  // Splits at the first colon, so "AWS:arn:aws:iam::t:user/u" gives the schema "AWS" and leaves
  // the ARN its own colons.
  const auto colon = text.find(':');
  if (colon == text.npos) {
    fail(errmsg, "Identities are of the form SCHEMA:STRING");
    return std::nullopt;
  }
  // This view and the one passed on below point into `text`, which lives until the return; the
  // resulting principal holds its own copies.
  const std::string_view schema(text.data(), colon);
  const Keyword* type = keyword_hash::lookup(schema.data(), schema.size());
  // A keyword of another kind is refused just like an unknown word.
  if (!type || type->kind != KeywordKind::PrincipalType) {
    fail(errmsg, fmt::format("`{}` is not a valid identity schema", schema));
    return std::nullopt;
  }
  return parse_principal_of_type(type, std::string_view(text).substr(colon + 1), errmsg);
}

}  // namespace zib::IAM
