// zib::sal: the gateway's store driver interface. Storage back ends implement it; the gateway
// core calls it to find, load and change users, accounts, groups, roles, buckets and objects,
// and to read and sync usage statistics. Handles (User, Bucket, Object, ZIBRole) are owned by
// the caller. Every operation that reaches the store takes the caller's log-prefix provider
// and yield context (first, unless shown otherwise) and returns 0 (or more) on success or a
// negative error number (-ENOENT when there is no such entry). Drivers must be safe to call
// from several threads; a single handle is used by one thread at a time.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "buffer/list.h"
#include "common/optional_yield.h"
#include "common/real_clock.h"
#include "zib/ids/bucket.h"
#include "zib/ids/obj.h"
#include "zib/ids/obj_version.h"
#include "zib/ids/owner.h"
#include "zib/records/account_info.h"
#include "zib/records/bucket_info.h"
#include "zib/records/bucket_layout.h"
#include "zib/records/group_info.h"
#include "zib/records/quota.h"
#include "zib/records/user_info.h"

class DoutPrefixProvider;
class VornContext;

namespace zib::sal {

using Attrs = std::map<std::string, vorn::buffer::list>;

// The category of stored objects that a statistics figure covers (ZIBStorageStats::category).
enum class ZIBObjCategory : uint8_t {
  None = 0,
  Main = 1,
  Shadow = 2,
  MultiMeta = 3,
  CloudTiered = 4,
};

// A role as the store lists it for an account.
struct ZIBRoleInfo {
  std::string id;
  std::string name;
  std::string path;
  std::string tenant;
  zib_account_id account_id;
};

// An OpenID Connect provider registered with an account; `provider_url` is as stored
// (possibly with its "https://" or "http://" prefix).
struct ZIBOIDCProviderInfo {
  std::string provider_url;
  zib_account_id account_id;
};

// Pages of the account listings. `next_marker` is empty when the listing is complete.
struct UserList {
  std::vector<ZIBUserInfo> users;  // each with at least user_id and type
  std::string next_marker;
};
struct RoleList {
  std::vector<ZIBRoleInfo> roles;
  std::string next_marker;
};
struct GroupList {
  std::vector<ZIBGroupInfo> groups;
  std::string next_marker;
};
struct TopicList {
  std::vector<std::string> topics;  // topic names
  std::string next_marker;
};

// One page of an owner's buckets. Driver::list_buckets replaces the whole content at each call.
struct BucketList {
  std::vector<ZIBBucketEnt> buckets;
  std::string next_marker;  // empty when the listing is complete
  bool truncated = false;
};

// The key of an object's entry in a bucket index: the index name (zib_obj_key::get_oid form)
// and the version instance.
struct BucketIndexKey {
  std::string name;
  std::string instance;
};

// One entry of a bucket listing; callers use only its key.
struct BucketDirEntry {
  BucketIndexKey key;
};

// Receives the result of an asynchronous statistics read. Counted intrusively and
// thread-safely: the count starts at 0, every boost::intrusive_ptr holds one reference and the
// object is deleted when the last one goes. The store keeps a reference from the start of a
// read until handle_response has returned, and calls handle_response exactly once for every
// read it started (0 returned), possibly on a thread of its own.
class ReadStatsCB {
 public:
  virtual ~ReadStatsCB() = default;
  // `r` is 0 or a negative error number; `stats` is meaningful only when r is 0.
  virtual void handle_response(int r, const ZIBStorageStats& stats) = 0;

  friend void intrusive_ptr_add_ref(ReadStatsCB* cb) {
    cb->nref.fetch_add(1, std::memory_order_relaxed);
  }
  friend void intrusive_ptr_release(ReadStatsCB* cb) {
    if (cb->nref.fetch_sub(1, std::memory_order_acq_rel) == 1) delete cb;
  }

 private:
  std::atomic<uint64_t> nref{0};
};

// A handle on one user. Made unloaded by Driver::get_user; load_user fills it from the store.
class User {
 public:
  virtual ~User() = default;

  // An independent handle on the same user with a copy of this handle's record and attributes;
  // changing one does not change the other.
  virtual std::unique_ptr<User> clone() const = 0;

  virtual const zib_user& get_id() const = 0;
  virtual const std::string& get_tenant() const = 0;
  virtual const std::string& get_display_name() const = 0;
  virtual const ZIBUserInfo& get_info() const = 0;
  // The record for writing; store_user writes it back.
  virtual ZIBUserInfo& get_info() = 0;
  virtual Attrs& get_attrs() = 0;
  // Empties the namespace of the handle's user id.
  virtual void clear_ns() = 0;

  // Reads the record and attributes of get_id(): 0, or -ENOENT when there is no such user.
  virtual int load_user(const DoutPrefixProvider* dpp, optional_yield y) = 0;
  // Writes the handle's record and attributes. With `exclusive` an existing user is not
  // replaced (-EEXIST). `old_info` is the record as it was read, or null.
  virtual int store_user(const DoutPrefixProvider* dpp, optional_yield y, bool exclusive,
                         const ZIBUserInfo* old_info = nullptr) = 0;
  virtual int remove_user(const DoutPrefixProvider* dpp, optional_yield y) = 0;

  // The user id's text form.
  virtual void print(std::ostream& out) const = 0;
};

// A handle on one object of a bucket.
class Object {
 public:
  virtual ~Object() = default;
  virtual const zib_obj_key& get_key() const = 0;
  // Makes `new_user` the object's owner.
  virtual int chown(User& new_user, const DoutPrefixProvider* dpp, optional_yield y) = 0;
  virtual void print(std::ostream& out) const = 0;
};

// A handle on one bucket, loaded by Driver::load_bucket.
class Bucket {
 public:
  // A listing request. Only `marker` is set by this system's callers, plus the mode flags and
  // the shard; the rest selects store-specific listings.
  struct ListParams {
    std::string prefix;
    std::string delim;
    zib_obj_key marker;  // start after this key
    zib_obj_key end_marker;
    std::string ns;
    bool enforce_ns = true;
    std::function<bool(const std::string& name, std::string& key)> access_list_filter;
    std::function<bool(const std::string& name)> force_check_filter;
    bool list_versions = false;
    bool allow_unordered = false;
    int32_t shard_id = -1;
  };
  // One listing page.
  struct ListResults {
    std::vector<BucketDirEntry> objs;
    std::map<std::string, bool> common_prefixes;
    bool is_truncated = false;
    zib_obj_key next_marker;
  };

  virtual ~Bucket() = default;

  virtual ZIBBucketInfo& get_info() = 0;
  virtual const ZIBBucketInfo& get_info() const = 0;
  virtual const zib_bucket& get_key() const = 0;
  virtual const zib_owner& get_owner() const = 0;
  virtual Attrs& get_attrs() = 0;
  // True when the handle names no bucket (an empty bucket name).
  virtual bool empty() const = 0;

  virtual std::unique_ptr<Object> get_object(const zib_obj_key& key) = 0;
  // Lists at most `max` entries from params.marker on; `results` is replaced.
  virtual int list(const DoutPrefixProvider* dpp, ListParams& params, int max, ListResults& results,
                   optional_yield y) = 0;
  // Deletes the bucket; with `delete_children` its objects first, otherwise a bucket that
  // holds objects is refused (-ENOTEMPTY).
  virtual int remove(const DoutPrefixProvider* dpp, bool delete_children, optional_yield y) = 0;

  // The bucket's statistics per object category for the index generation `idx_layout`
  // (shard_id -1: all shards). The version outputs are filled when given; `max_marker` and
  // `syncstopped` may be null.
  virtual int read_stats(const DoutPrefixProvider* dpp, optional_yield y,
                         const zib::bucket_index_layout_generation& idx_layout, int shard_id,
                         std::string* bucket_ver, std::string* master_ver,
                         std::map<ZIBObjCategory, ZIBStorageStats>& stats,
                         std::string* max_marker = nullptr, bool* syncstopped = nullptr) = 0;
  // Starts an asynchronous read of the bucket's total statistics; see ReadStatsCB.
  virtual int read_stats_async(const DoutPrefixProvider* dpp,
                               const zib::bucket_index_layout_generation& idx_layout, int shard_id,
                               boost::intrusive_ptr<ReadStatsCB> cb) = 0;
  // Pushes the bucket's statistics into its owner's totals and fills `ent` (bucket, size,
  // size_rounded, count, ...).
  virtual int sync_owner_stats(const DoutPrefixProvider* dpp, optional_yield y,
                               ZIBBucketEnt* ent) = 0;
  // Checks whether the index needs more shards for `num_objs` objects.
  virtual int check_bucket_shards(const DoutPrefixProvider* dpp, uint64_t num_objs,
                                  optional_yield y) = 0;
  virtual int chown(const DoutPrefixProvider* dpp, const zib_owner& new_owner,
                    const std::string& new_owner_display_name, optional_yield y) = 0;

  // The bucket id's text form (zib_bucket's operator<<).
  virtual void print(std::ostream& out) const = 0;
};

// A handle on one role.
class ZIBRole {
 public:
  virtual ~ZIBRole() = default;
  virtual const ZIBRoleInfo& get_info() const = 0;
  virtual int delete_obj(const DoutPrefixProvider* dpp, optional_yield y) = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;

  // The process context of the store's client; callers read their settings from it.
  virtual VornContext* ctx() = 0;

  // An unloaded handle on the user `u`; never null, no lookup made.
  virtual std::unique_ptr<User> get_user(const zib_user& u) = 0;

  // The user that holds S3 access key `key`, loaded: 0, -ENOENT when no user holds it, or
  // another negative error.
  virtual int get_user_by_access_key(const DoutPrefixProvider* dpp, std::string_view key,
                                     optional_yield y, std::unique_ptr<User>* user) = 0;

  // Accounts with their attributes and object version.
  virtual int load_account_by_id(const DoutPrefixProvider* dpp, optional_yield y,
                                 std::string_view id, ZIBAccountInfo& info, Attrs& attrs,
                                 ZIBObjVersionTracker& objv) = 0;
  virtual int load_account_by_name(const DoutPrefixProvider* dpp, optional_yield y,
                                   std::string_view tenant, std::string_view name,
                                   ZIBAccountInfo& info, Attrs& attrs,
                                   ZIBObjVersionTracker& objv) = 0;
  virtual int load_account_by_email(const DoutPrefixProvider* dpp, optional_yield y,
                                    std::string_view email, ZIBAccountInfo& info, Attrs& attrs,
                                    ZIBObjVersionTracker& objv) = 0;
  // Writes an account. With `exclusive` an existing id is refused (-EEXIST); otherwise a
  // store may refuse (-ECANCELED) when the account changed since `objv` was read. `old_info`
  // is the record as read, or null for a new account.
  virtual int store_account(const DoutPrefixProvider* dpp, optional_yield y, bool exclusive,
                            const ZIBAccountInfo& info, const ZIBAccountInfo* old_info,
                            const Attrs& attrs, ZIBObjVersionTracker& objv) = 0;
  virtual int delete_account(const DoutPrefixProvider* dpp, optional_yield y,
                             const ZIBAccountInfo& info, ZIBObjVersionTracker& objv) = 0;

  // The user or account whose e-mail address is `email`.
  virtual int load_owner_by_email(const DoutPrefixProvider* dpp, optional_yield y,
                                  std::string_view email, zib_owner& owner) = 0;

  // An owner's statistics totals. When the owner is unknown (-ENOENT) the outputs are left
  // untouched.
  virtual int load_stats(const DoutPrefixProvider* dpp, optional_yield y, const zib_owner& owner,
                         ZIBStorageStats& stats, vorn::real_time& last_synced,
                         vorn::real_time& last_updated) = 0;
  // Starts an asynchronous read of the owner's totals; `dpp` may be null. See ReadStatsCB.
  virtual int load_stats_async(const DoutPrefixProvider* dpp, const zib_owner& owner,
                               boost::intrusive_ptr<ReadStatsCB> cb) = 0;
  virtual int reset_stats(const DoutPrefixProvider* dpp, optional_yield y,
                          const zib_owner& owner) = 0;
  // Ends a rebuild of the owner's totals (after Bucket::sync_owner_stats of all its buckets).
  virtual int complete_flush_stats(const DoutPrefixProvider* dpp, optional_yield y,
                                   const zib_owner& owner) = 0;

  virtual int load_group_by_id(const DoutPrefixProvider* dpp, optional_yield y, std::string_view id,
                               ZIBGroupInfo& info, Attrs& attrs, ZIBObjVersionTracker& objv) = 0;
  virtual int remove_group(const DoutPrefixProvider* dpp, optional_yield y,
                           const ZIBGroupInfo& info, ZIBObjVersionTracker& objv) = 0;

  // Account listings, at most `max` entries after `marker`, optionally restricted to paths
  // beginning with `path_prefix`. `listing` is replaced.
  virtual int list_account_users(const DoutPrefixProvider* dpp, optional_yield y,
                                 std::string_view account_id, std::string_view tenant,
                                 std::string_view path_prefix, std::string_view marker, int max,
                                 UserList& listing) = 0;
  virtual int list_account_roles(const DoutPrefixProvider* dpp, optional_yield y,
                                 std::string_view account_id, std::string_view path_prefix,
                                 std::string_view marker, int max, RoleList& listing) = 0;
  virtual int list_account_groups(const DoutPrefixProvider* dpp, optional_yield y,
                                  std::string_view account_id, std::string_view path_prefix,
                                  std::string_view marker, int max, GroupList& listing) = 0;
  virtual int list_account_topics(const DoutPrefixProvider* dpp, optional_yield y,
                                  std::string_view tenant, std::string_view marker, int max,
                                  TopicList& listing) = 0;
  // Every provider of the account at once; `providers` is replaced.
  virtual int list_account_oidc_providers(const DoutPrefixProvider* dpp, optional_yield y,
                                          std::string_view account_id,
                                          std::vector<ZIBOIDCProviderInfo>& providers) = 0;

  // Note the argument order, which follows the topic store's own.
  virtual int remove_topic(const std::string& topic, const std::string& tenant,
                           ZIBObjVersionTracker& objv, optional_yield y,
                           const DoutPrefixProvider* dpp) = 0;
  // `url` without its "http://"/"https://"/"www." prefix.
  virtual int remove_oidc_provider(const DoutPrefixProvider* dpp, optional_yield y,
                                   std::string_view account_id, std::string_view url) = 0;
  // A handle on the role; never null, no lookup made.
  virtual std::unique_ptr<ZIBRole> get_role(const ZIBRoleInfo& info) = 0;

  // Loads the bucket `b`. On failure `bucket` is left null.
  virtual int load_bucket(const DoutPrefixProvider* dpp, const zib_bucket& b,
                          std::unique_ptr<Bucket>* bucket, optional_yield y) = 0;
  // One page of at most `max` buckets of `owner`, by name after `marker` and before
  // `end_marker` (empty: no end). `need_stats` asks for each bucket's usage.
  virtual int list_buckets(const DoutPrefixProvider* dpp, const zib_owner& owner,
                           const std::string& tenant, const std::string& marker,
                           const std::string& end_marker, uint64_t max, bool need_stats,
                           BucketList& buckets, optional_yield y) = 0;

  // Listing of metadata keys of a section ("user", "account"): init gives a handle that next
  // pages through and complete releases (it must be called once for every handle).
  virtual int meta_list_keys_init(const DoutPrefixProvider* dpp, const std::string& section,
                                  const std::string& marker, void** handle) = 0;
  virtual int meta_list_keys_next(const DoutPrefixProvider* dpp, void* handle, int max,
                                  std::list<std::string>& keys, bool* truncated) = 0;
  virtual void meta_list_keys_complete(void* handle) = 0;
};

// Base handles and driver that stores build on: each holds the record its accessors answer
// from, so that every store gives them the same behaviour. Inline, like the print forms below.

// A user handle over a held user record (ZIBUserInfo) and its attributes.
class StoreUser : public User {
 public:
  const zib_user& get_id() const override { return info.user_id; }
  // The tenant of get_id().
  const std::string& get_tenant() const override { return info.user_id.tenant; }
  const std::string& get_display_name() const override { return info.display_name; }
  const ZIBUserInfo& get_info() const override { return info; }
  ZIBUserInfo& get_info() override { return info; }
  Attrs& get_attrs() override { return attrs; }
  void clear_ns() override { info.user_id.ns.clear(); }
  void print(std::ostream& out) const override { out << info.user_id; }

 protected:
  // An unloaded handle: only the record's user id is set.
  explicit StoreUser(const zib_user& id) { info.user_id = id; }
  StoreUser(ZIBUserInfo info, Attrs attrs) : info(std::move(info)), attrs(std::move(attrs)) {}

  ZIBUserInfo info;
  Attrs attrs;
};

// A bucket handle over a held bucket record (ZIBBucketInfo) and its attributes.
class StoreBucket : public Bucket {
 public:
  ZIBBucketInfo& get_info() override { return info; }
  const ZIBBucketInfo& get_info() const override { return info; }
  const zib_bucket& get_key() const override { return info.bucket; }
  const zib_owner& get_owner() const override { return info.owner; }
  Attrs& get_attrs() override { return attrs; }
  bool empty() const override { return info.bucket.name.empty(); }
  // The record's bucket id as "tenant:name[bucket_id]".
  void print(std::ostream& out) const override { out << info.bucket; }

 protected:
  StoreBucket(ZIBBucketInfo info, Attrs attrs) : info(std::move(info)), attrs(std::move(attrs)) {}

  ZIBBucketInfo info;
  Attrs attrs;
};

// A driver whose ctx() is the process context of the store's client, fixed at construction.
class ZuvokStore : public Driver {
 public:
  VornContext* ctx() override { return cct; }

 protected:
  // `cct` is not owned and must outlive the store; it may be null.
  explicit ZuvokStore(VornContext* cct) : cct(cct) {}

 private:
  VornContext* const cct;
};

// The handles' print forms; or_null below prints a handle that may be missing. Inline: the
// gateway core's libraries use them without linking a driver.
inline std::ostream& operator<<(std::ostream& out, const User& u) {
  u.print(out);
  return out;
}
inline std::ostream& operator<<(std::ostream& out, const Bucket& b) {
  b.print(out);
  return out;
}
inline std::ostream& operator<<(std::ostream& out, const Object& o) {
  o.print(out);
  return out;
}

// A handle that may be missing, for log lines: its print form or "<NULL>".
//   ldpp_dout(dpp, 0) << "bucket=" << zib::sal::or_null(bucket.get()) << dendl;
template <class H>
struct OrNull {
  const H* handle;
};
template <class H>
OrNull<H> or_null(const H* handle) {
  return OrNull<H>{handle};
}
template <class H>
std::ostream& operator<<(std::ostream& out, OrNull<H> p) {
  if (p.handle == nullptr) return out << "<NULL>";
  p.handle->print(out);
  return out;
}

}  // namespace zib::sal
