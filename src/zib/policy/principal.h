// Policy principals: who a statement speaks about (a user, role, assumed-role
// session, tenant, OIDC provider, service, or everybody), their text form and
// ordering, and the parsers that read them from policy documents and from the
// checker's "SCHEMA:STRING" identity option.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "zib/ids/user.h"

namespace zib::IAM {
struct Keyword;
}  // namespace zib::IAM

namespace zib::auth {

// A plain value: copies own their strings; const use is safe from any thread.
// The factories fill exactly the fields their kind uses and leave the rest
// empty; the namespace of `user` is always empty in parsed principals.
struct Principal {
  enum class Kind : std::uint32_t {
    user = 0,           // user.tenant, user.id = user name
    role = 1,           // user.tenant, user.id = role name
    tenant = 2,         // user.tenant
    wildcard = 3,       // nothing
    oidc_provider = 4,  // idp_url
    assumed_role = 5,   // user.tenant, user.id = "role/session"
    service = 6,        // raw
  };

  Kind kind = Kind::wildcard;
  zib_user user;
  std::string idp_url;
  std::string raw;

  static Principal make_wildcard();
  static Principal make_user(std::string tenant, std::string name);
  static Principal make_role(std::string tenant, std::string name);
  static Principal make_tenant(std::string tenant);
  static Principal make_oidc_provider(std::string idp_url);
  static Principal make_assumed_role(std::string tenant, std::string role_session);
  static Principal make_service(std::string raw);

  bool is_wildcard() const { return kind == Kind::wildcard; }
  bool is_user() const { return kind == Kind::user; }
  bool is_role() const { return kind == Kind::role; }
  bool is_tenant() const { return kind == Kind::tenant; }
  bool is_oidc_provider() const { return kind == Kind::oidc_provider; }
  bool is_assumed_role() const { return kind == Kind::assumed_role; }
  bool is_service() const { return kind == Kind::service; }

  const std::string& get_tenant() const { return user.tenant; }
  const std::string& get_id() const { return user.id; }
  const std::string& get_idp_url() const { return idp_url; }
  const std::string& get_raw() const { return raw; }
};

// Every field takes part: kind, then tenant, namespace and id, then idp_url,
// then raw, each compared bytewise. So a principal set keeps every distinct
// service and OIDC-provider principal; only equal principals merge.
bool operator<(const Principal& l, const Principal& r);
bool operator==(const Principal& l, const Principal& r);
inline bool operator!=(const Principal& l, const Principal& r) { return !(l == r); }

// "*" for the wildcard, the raw text for a service, otherwise
// "arn:aws:iam:<tenant>:" followed by "root", "user/<id>" or "role/<id>"
// (the latter also for OIDC-provider and assumed-role principals).
std::ostream& operator<<(std::ostream& os, const Principal& p);

}  // namespace zib::auth

namespace zib::IAM {

// Reads `text` given under the principal-type keyword `type` ("AWS",
// "Federated", "Service", "CanonicalUser"). On failure returns none and, when
// `errmsg` is given, replaces its content with the reason. Never throws for
// bad input. Thread-safe.
std::optional<auth::Principal> parse_principal_of_type(const Keyword* type, std::string_view text,
                                                       std::string* errmsg = nullptr);

// parse_principal_of_type into `out`, for a caller that builds the principal
// where it keeps it: true and `out` replaced whole when `text` reads, else
// false with `out` unspecified and `errmsg` as above.
bool read_principal_of_type(const Keyword* type, std::string_view text, auth::Principal& out,
                            std::string* errmsg = nullptr);

// Reads the free form "SCHEMA:STRING" (for example "AWS:arn:aws:iam::t:user/u"),
// SCHEMA being a principal-type keyword. Failures as above.
std::optional<auth::Principal> parse_principal(std::string text, std::string* errmsg = nullptr);

}  // namespace zib::IAM
