// Principal texts from the checker's command line and from policy documents: parsing never
// throws, and a parsed principal prints and answers identity questions without failing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "zib/policy/identity.h"
#include "zib/policy/keywords.h"
#include "zib/policy/principal.h"

namespace {

// Results are dropped because the calls themselves are the test: a crash or an escaping exception
// is the failure.
void exercise(const zib::auth::Principal& p) {
  std::ostringstream os;
  os << p;
  const zib::auth::PrincipalIdentity id(p);
  id.to_str(os);
  id.get_identity_type();
  // Built on the first call and then shared by all later inputs, so these principals must stay
  // constant.
  static const zib::auth::Principal others[] = {
      zib::auth::Principal::make_wildcard(),
      zib::auth::Principal::make_user("acme", "dept/bob:sub"),
      zib::auth::Principal::make_role("acme", "admin"),
      zib::auth::Principal::make_tenant("acme"),
      zib::auth::Principal::make_assumed_role("acme", "admin/session"),
      zib::auth::Principal::make_oidc_provider("accounts.example.com"),
      zib::auth::Principal::make_service("s3.amazonaws.com"),
  };
  for (const auto& o : others) {
    id.is_identity(o);
    // The fixed principal now takes the identity's side, so the comparison code also meets the
    // parsed text as its argument.
    zib::auth::PrincipalIdentity(o).is_identity(p);
  }
  id.is_identity(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input becomes an empty string and is parsed like any other.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string err;
  if (auto p = zib::IAM::parse_principal(text, &err)) exercise(*p);
  // The same text is parsed again without an error string, to cover callers that want no message.
  if (auto p = zib::IAM::parse_principal(text)) exercise(*p);
  for (const char* type : {"AWS", "Federated", "Service", "CanonicalUser"}) {
    // The lookup takes the length separately, 3 for "AWS" and 9 for "Federated", without the
    // terminating zero.
    const zib::IAM::Keyword* k =
        zib::IAM::keyword_hash::lookup(type, std::char_traits<char>::length(type));
    if (auto p = zib::IAM::parse_principal_of_type(k, text, &err)) exercise(*p);
  }
  return 0;
}
