/*
 * Moves a bucket to a new owner in three steps: load the user, change the bucket, then walk the
 * object listing page by page and change each entry. Index names pass through
 * zib_obj_key_from_index before a handle is asked for, because the listing yields index names and
 * not object names. The page marker drives both the next listing call and the progress line.
 */
#include "zib/admin/owner_change.h"

#include <cerrno>
#include <iostream>
#include <sstream>

#include "common/errno.h"
#include "log/dout.h"
#include "log/escape.h"
#include "sal/driver.h"
#include "zib/xml/ownership_controls.h"

#define dout_subsys vorn_subsys_zib

namespace {

// Objects asked for per listing page.
constexpr int kListPageSize = 1000;

// A handle's print form, or "<NULL>" when there is none, escaped ("<NULL>" escapes to itself).
zib::LogEscapedCopy printed(const zib::sal::Object* obj) {
  return zib::log_escaped(zib::sal::or_null(obj));
}

}  // namespace

zib_obj_key zib_obj_key_from_index(std::string_view index_name, std::string_view instance) {
  zib_obj_key key;
  key.instance = instance;
  // This test must come first: the search below would split "__a" into an empty namespace and "a",
  // whereas here it becomes the name "_a".
  if (index_name.size() >= 2 && index_name[0] == '_' && index_name[1] == '_') {
    key.name = index_name.substr(1);
    return key;
  }
  if (!index_name.empty() && index_name[0] == '_') {
    // The search starts at 1 to pass over the leading underscore. "_ns_a_b" gives pos 3, so the
    // namespace is "ns" and the name "a_b"; later underscores stay in the name.
    const size_t pos = index_name.find('_', 1);
    if (pos != std::string_view::npos) {
      key.ns = index_name.substr(1, pos - 1);
      key.name = index_name.substr(pos + 1);
      return key;
    }
  }
  key.name = index_name;
  return key;
}

void zib_chown_write_progress(std::ostream& out, uint64_t processed, std::string_view bucket,
                              std::string_view marker) {
  out << processed << " objects processed in " << zib::log_escaped(bucket) << ". Next marker "
      << zib::log_escaped(marker) << std::endl;
}

int zib_chown_bucket_and_objects(zib::sal::Driver* /*driver*/, zib::sal::Bucket* bucket,
                                 zib::sal::User* new_user, const std::string& marker,
                                 std::string* err_msg, const DoutPrefixProvider* dpp,
                                 optional_yield y) {
  // The new owner must exist before anything is given to it; loading also gives its stored
  // display name.
  int ret = new_user->load_user(dpp, y);
  if (ret < 0) {
    if (err_msg) *err_msg = "Failed to load the new owner: " + cpp_strerror(-ret);
    return ret;
  }

  const zib_owner owner{new_user->get_id()};
  ret = bucket->chown(dpp, owner, new_user->get_display_name(), y);
  if (ret < 0) {
    if (err_msg) *err_msg = "Failed to change bucket ownership: " + cpp_strerror(-ret);
    return ret;
  }

  // With ownership enforced the bucket owner owns every object already.
  if (zib::s3::get_object_ownership(bucket->get_attrs()) ==
      zib::s3::ObjectOwnership::BucketOwnerEnforced) {
    return 0;
  }

  zib::sal::Bucket::ListParams params;
  params.marker.name = marker;
  params.list_versions = true;
  params.allow_unordered = true;
  params.shard_id = -1;

  zib::sal::Bucket::ListResults results;
  uint64_t processed = 0;
  do {
    // The same results object serves every page, so it is emptied to keep earlier entries from
    // being changed and counted again.
    results.objs.clear();
    ret = bucket->list(dpp, params, kListPageSize, results, y);
    if (ret < 0) {
      ldpp_dout(dpp, 0) << "ERROR: list objects failed: " << cpp_strerror(-ret) << dendl;
      return ret;
    }
    // The marker moves on before the page is worked through but is printed only after the page
    // succeeds. After a failure, the last marker printed is therefore the name from which the
    // failing page was listed.
    params.marker = results.next_marker;

    for (const auto& entry : results.objs) {
      const zib_obj_key key = zib_obj_key_from_index(entry.key.name, entry.key.instance);
      std::unique_ptr<zib::sal::Object> obj = bucket->get_object(key);
      // A store that hands out no handle cannot change that object; report it as missing.
      ret = obj ? obj->chown(*new_user, dpp, y) : -ENOENT;
      if (ret < 0) {
        ldpp_dout(dpp, 0) << "ERROR: chown failed on " << printed(obj.get()) << " :"
                          << cpp_strerror(-ret) << dendl;
        return ret;
      }
    }

    processed += results.objs.size();
    std::ostringstream bucket_text;
    bucket->print(bucket_text);
    zib_chown_write_progress(std::cerr, processed, bucket_text.str(), params.marker.name);
  } while (results.is_truncated);

  return ret;
}
