/*
 * Hands a bucket and then its objects to another user. The bucket record changes first, and a
 * failure there leaves the objects untouched. The object pass walks the listing page by page,
 * turns each index entry into an object key and changes the owner through the handle the store
 * gives for that key. The first failing listing or object ends the run.
 */
#include "zib/zib_owner_change.h"

#include <cerrno>
#include <iostream>

#include "common/errno.h"
#include "log/dout.h"
#include "sal/driver.h"
#include "zib/zib_s3_ownership.h"

#define dout_subsys vorn_subsys_zib

namespace {

// Objects asked for per listing page.
constexpr int kListPageSize = 1000;

// Prints a handle, or "<NULL>" when there is none.
struct ObjectOrNull {
  const zib::sal::Object* obj;
  friend std::ostream& operator<<(std::ostream& out, ObjectOrNull p) {
    if (!p.obj) return out << "<NULL>";
    p.obj->print(out);
    return out;
  }
};

}  // namespace

zib_obj_key zib_obj_key_from_index(std::string_view index_name, std::string_view instance) {
  zib_obj_key key;
  key.instance = instance;
  // Tested before the namespace split, which would read "__a" as "a" in an empty namespace; here
  // it becomes "_a".
  if (index_name.size() >= 2 && index_name[0] == '_' && index_name[1] == '_') {
    key.name = index_name.substr(1);
    return key;
  }
  if (!index_name.empty() && index_name[0] == '_') {
    // The search skips the leading "_": "_ns1_a_b" gives pos 4, namespace "ns1" and name "a_b", so
    // later underscores stay in the name.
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

int zib_chown_bucket_and_objects(zib::sal::Driver* /*driver*/, zib::sal::Bucket* bucket,
                                 zib::sal::User* new_user, const std::string& marker,
                                 std::string* err_msg, const DoutPrefixProvider* dpp,
                                 optional_yield y) {
  const zib_owner owner{new_user->get_id()};
  int ret = bucket->chown(dpp, owner, new_user->get_display_name(), y);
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
  // Includes older object versions, which would otherwise keep the previous owner.
  params.list_versions = true;
  params.allow_unordered = true;
  params.shard_id = -1;

  zib::sal::Bucket::ListResults results;
  int32_t processed = 0;
  do {
    // The same results object serves each page, so the last page's entries are dropped before they
    // could be counted again.
    results.objs.clear();
    ret = bucket->list(dpp, params, kListPageSize, results, y);
    if (ret < 0) {
      ldpp_dout(dpp, 0) << "ERROR: list objects failed: " << cpp_strerror(-ret) << dendl;
      return ret;
    }
    params.marker = results.next_marker;

    for (const auto& entry : results.objs) {
      const zib_obj_key key = zib_obj_key_from_index(entry.key.name, entry.key.instance);
      std::unique_ptr<zib::sal::Object> obj = bucket->get_object(key);
      // A store that hands out no handle cannot change that object; report it as missing.
      ret = obj ? obj->chown(*new_user, dpp, y) : -ENOENT;
      if (ret < 0) {
        ldpp_dout(dpp, 0) << "ERROR: chown failed on " << ObjectOrNull{obj.get()} << " :"
                          << cpp_strerror(-ret) << dendl;
        return ret;
      }
    }

    processed += static_cast<int32_t>(results.objs.size());
    // Passing the printed marker back as `marker` resumes after this page.
    std::cerr << processed << " objects processed in ";
    bucket->print(std::cerr);
    std::cerr << ". Next marker " << params.marker.name << std::endl;
  } while (results.is_truncated);

  return ret;
}
