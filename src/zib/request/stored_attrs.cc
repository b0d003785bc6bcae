#include "zib/request/stored_attrs.h"

#include <cerrno>

#include "buffer/error.h"
#include "common/real_clock.h"
#include "log/dout.h"
#include "zib/xml/object_lock.h"

#define dout_subsys vorn_subsys_zib

namespace {

// Decodes the whole of `bl` into `value`; false when it fails or bytes remain.
template <typename T>
bool decode_whole(const vorn::buffer::list& bl, T& value) {
  try {
    auto p = bl.cbegin();
    value.decode(p);
    return p.end();
  } catch (const vorn::buffer::error&) {
    return false;
  }
}

}  // namespace

int verify_object_lock(const DoutPrefixProvider* dpp,
                       const std::map<std::string, vorn::buffer::list>& attrs, bool bypass_perm,
                       bool bypass_governance) {
  if (auto it = attrs.find(ZIB_ATTR_OBJECT_RETENTION); it != attrs.end()) {
    ZIBObjectRetention retention;
    if (!decode_whole(it->second, retention)) {
      ldpp_dout(dpp, 0) << "ERROR: failed to decode ZIBObjectRetention" << dendl;
      return -EIO;
    }
    // Whole seconds of the date against now with its fraction: the date is in the future
    // exactly when it is past now's whole seconds.
    const uint64_t until = vorn::real_clock::to_time_t(retention.retain_until_date);
    const uint64_t now = vorn::real_clock::to_time_t(vorn::real_clock::now());
    if (until > now) {
      const bool bypassed = retention.mode == "GOVERNANCE" && bypass_perm && bypass_governance;
      if (!bypassed) return -EACCES;
    }
  }
  if (auto it = attrs.find(ZIB_ATTR_OBJECT_LEGAL_HOLD); it != attrs.end()) {
    ZIBObjectLegalHold hold;
    if (!decode_whole(it->second, hold)) {
      ldpp_dout(dpp, 0) << "ERROR: failed to decode ZIBObjectLegalHold" << dendl;
      return -EIO;
    }
    if (hold.is_enabled()) return -EACCES;
  }
  return 0;
}

std::optional<zib::IAM::Policy> get_iam_policy_from_attr(
    VornContext* cct, const std::map<std::string, vorn::buffer::list>& attrs,
    const std::string& tenant) {
  auto it = attrs.find(ZIB_ATTR_IAM_POLICY);
  if (it == attrs.end()) return std::nullopt;
  return zib::IAM::Policy(cct, &tenant, it->second.to_str(), false);
}
