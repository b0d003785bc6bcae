/*
 * Answers identity questions for a service from its id text alone, with empty or zero values for
 * the rest.
 */
#include "zib/auth/service.h"

#include <ostream>

#include "zib/acl/acl.h"
#include "zib/records/account_info.h"

namespace zib::auth {

namespace {
// Has static storage because get_account returns a reference to it; a local would dangle.
const std::optional<ZIBAccountInfo> no_account;
}  // namespace

ACLOwner ServiceIdentity::get_aclowner() const { return ACLOwner{}; }

uint32_t ServiceIdentity::get_perms_from_aclspec(const DoutPrefixProvider* /*dpp*/,
                                                 const aclspec_t& /*aclspec*/) const {
  return 0;
}

void ServiceIdentity::to_str(std::ostream& out) const {
  out << "zib::auth::ServiceIdentity(id=" << id << ")";
}

bool ServiceIdentity::is_identity(const Principal& p) const {
  // A principal of another kind does not match, even with the same text.
  return p.is_service() && p.get_raw() == id;
}

uint32_t ServiceIdentity::get_identity_type() const { return TYPE_ZIB; }

const std::string& ServiceIdentity::get_tenant() const {
  static const std::string no_tenant;
  return no_tenant;
}

const std::optional<ZIBAccountInfo>& ServiceIdentity::get_account() const { return no_account; }

}  // namespace zib::auth
