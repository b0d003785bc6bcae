// zib::sal: the gateway's store driver interface. Storage back ends implement it; the gateway
// core calls it to find and load users, accounts and owners. Every operation that reads the
// store takes the caller's log-prefix provider and yield context and returns 0 (or more) on
// success or a negative error number (-ENOENT when there is no such entry). Implementations
// must be safe to call from several threads.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "buffer/list.h"
#include "common/optional_yield.h"
#include "zib/zib_obj_version.h"
#include "zib/zib_owner.h"
#include "zib/zib_records.h"

class DoutPrefixProvider;

namespace zib::sal {

using Attrs = std::map<std::string, vorn::buffer::list>;

// A handle on one user. Made unloaded by Driver::get_user; load_user fills it from the store.
class User {
 public:
  virtual ~User() = default;
  virtual int load_user(const DoutPrefixProvider* dpp, optional_yield y) = 0;
  virtual const zib_user& get_id() const = 0;
  virtual const std::string& get_display_name() const = 0;
  virtual const ZIBUserInfo& get_info() const = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;

  // An unloaded handle on the user `u`; never null, no lookup made.
  virtual std::unique_ptr<User> get_user(const zib_user& u) = 0;

  // The user that holds S3 access key `key`, loaded: 0, -ENOENT when no user holds it, or
  // another negative error.
  virtual int get_user_by_access_key(const DoutPrefixProvider* dpp, std::string_view key,
                                     optional_yield y, std::unique_ptr<User>* user) = 0;

  // The account `id` with its attributes and object version.
  virtual int load_account_by_id(const DoutPrefixProvider* dpp, optional_yield y,
                                 std::string_view id, ZIBAccountInfo& info, Attrs& attrs,
                                 ZIBObjVersionTracker& objv) = 0;

  // The user or account whose e-mail address is `email`.
  virtual int load_owner_by_email(const DoutPrefixProvider* dpp, optional_yield y,
                                  std::string_view email, zib_owner& owner) = 0;
};

}  // namespace zib::sal
