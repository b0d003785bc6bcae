// Bucket and object owner change for the gateway's administrative front end: gives a bucket,
// and then every object in it, a new owner who is a user, reporting progress on standard error
// page by page. Runs on the caller's thread; not transactional.
#pragma once

#include <string>
#include <string_view>

#include "common/optional_yield.h"
#include "zib/zib_obj.h"

class DoutPrefixProvider;

namespace zib::sal {
class Driver;
class Bucket;
class User;
}  // namespace zib::sal

// The object key that a bucket index entry's name and instance stand for: a name beginning
// with "__" loses its first "_"; "_<ns>_<rest>" is <rest> in namespace <ns>; any other name,
// including "_" alone or one with no second "_", is the object name with no namespace.
zib_obj_key zib_obj_key_from_index(std::string_view index_name, std::string_view instance);

// Changes the owner of `bucket` to `new_user`, then, unless the bucket's object ownership is
// BucketOwnerEnforced, of each of its objects from `marker` on, 1000 per listing page, writing
// "<count> objects processed in <bucket>. Next marker <marker>" to standard error after each
// page. A failed bucket change sets *err_msg (when given) and returns its negative result; a
// failed listing or object change is logged through `dpp` (when given) and returned, leaving
// what was changed before. Otherwise returns the result of the last store call (0 or more).
// `driver` is not used.
int zib_chown_bucket_and_objects(zib::sal::Driver* driver, zib::sal::Bucket* bucket,
                                 zib::sal::User* new_user, const std::string& marker,
                                 std::string* err_msg, const DoutPrefixProvider* dpp,
                                 optional_yield y);
