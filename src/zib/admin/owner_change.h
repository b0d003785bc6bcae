// Bucket and object owner change for the gateway's administrative front end: gives a bucket,
// and then every object in it, a new owner who is a user, reporting progress on standard error
// page by page. Runs on the caller's thread; not transactional.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "common/optional_yield.h"
#include "zib/ids/obj.h"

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

// Writes one progress line, "<processed> objects processed in <bucket>. Next marker <marker>",
// with the bucket and marker texts escaped by zib_escape_control_chars (log/escape.h) (as are the
// object texts of its error lines), so that an object name cannot move the cursor or forge a line
// on the operator's terminal; then flushes `out`.
void zib_chown_write_progress(std::ostream& out, uint64_t processed, std::string_view bucket,
                              std::string_view marker);

// Loads `new_user` (which may come unloaded), then changes the owner of `bucket` to it and,
// unless the bucket's object ownership is BucketOwnerEnforced, of each of its objects from
// `marker` on, 1000 per listing page, writing a progress line (zib_chown_write_progress) to
// standard error after each page. A user that cannot be loaded (-ENOENT when there is none) or
// a failed bucket change sets *err_msg (when given) and returns its negative result, the
// former before anything changed. A failed listing or object change is logged through `dpp`
// (when given) and returned, leaving what was changed before. Otherwise returns the result of
// the last store call (0 or more). `driver` is not used.
int zib_chown_bucket_and_objects(zib::sal::Driver* driver, zib::sal::Bucket* bucket,
                                 zib::sal::User* new_user, const std::string& marker,
                                 std::string* err_msg, const DoutPrefixProvider* dpp,
                                 optional_yield y);
