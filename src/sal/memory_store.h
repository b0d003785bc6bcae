// zib::sal::MemoryStore: a complete in-memory store driver for tests and tools. Holds users (by
// id, access key and e-mail), accounts, groups, roles, OIDC providers, topics, buckets with
// their objects and statistics, and owners' statistics totals. It can be scripted to answer
// the next calls of an operation with given results, so callers' retry and error paths can be
// tested, and it logs every call. Asynchronous statistics reads are answered on a delivery
// thread of its own, which tests can hold back and release. Its driver and its user and bucket
// handles build on the base ones of driver.h (ZuvokStore, StoreUser, StoreBucket). Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sal/driver.h"

namespace zib::sal {

class MemoryStore : public ZuvokStore {
 public:
  // One logged call: the operation's name (as for script), the user, account, owner, bucket
  // or object it addressed (text form; empty when none), the marker and the entry count or
  // object count it was given (0 when none).
  struct Call {
    Call(std::string op, std::string target = {}, std::string marker = {}, int64_t max = 0)
        : op(std::move(op)), target(std::move(target)), marker(std::move(marker)), max(max) {}

    std::string op;
    std::string target;
    std::string marker;
    int64_t max = 0;
  };

  // An owner's statistics totals as load_stats gives them.
  struct OwnerStats {
    ZIBStorageStats stats;
    vorn::real_time last_synced{};
    vorn::real_time last_updated{};
  };

  // `cct` is what ctx() returns; it is not owned and must outlive the store.
  explicit MemoryStore(VornContext* cct = nullptr);
  // Answers every outstanding asynchronous read, then stops the delivery thread.
  ~MemoryStore() override;
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;

  // --- Filling and inspecting the store ---

  // Stores or replaces a user, with its access keys and `email` (which may be empty); a
  // replaced user keeps none of its old keys or address.
  void put_user(const ZIBUserInfo& info, const std::string& email = "");
  std::optional<ZIBUserInfo> user_info(const zib_user& id) const;
  // Stores or replaces an account under `id` (info.id is set to it); `email` (which may be
  // empty) finds it through load_owner_by_email, info.email through load_account_by_email.
  void put_account(const std::string& id, const ZIBAccountInfo& info,
                   const std::string& email = "");
  std::optional<ZIBAccountInfo> account_info(std::string_view id) const;
  void put_group(const ZIBGroupInfo& info);
  bool has_group(std::string_view id) const;
  void put_role(const ZIBRoleInfo& info);
  bool has_role(std::string_view id) const;
  void put_oidc_provider(const ZIBOIDCProviderInfo& info);
  std::vector<ZIBOIDCProviderInfo> oidc_providers(std::string_view account_id) const;
  void put_topic(const std::string& tenant, const std::string& name);
  bool has_topic(std::string_view tenant, std::string_view name) const;

  // Stores or replaces a bucket (keyed by info.bucket) with its attributes and its statistics
  // per category; its objects are kept on replacement.
  void put_bucket(const ZIBBucketInfo& info, const Attrs& attrs = {},
                  const std::map<ZIBObjCategory, ZIBStorageStats>& stats = {});
  std::optional<ZIBBucketInfo> bucket_info(const zib_bucket& b) const;
  // Adds or replaces an object of a stored bucket (false when there is no such bucket).
  bool put_object(const zib_bucket& b, const zib_obj_key& key, const zib_owner& owner);
  std::optional<zib_owner> object_owner(const zib_bucket& b, const zib_obj_key& key) const;

  void set_owner_stats(const zib_owner& owner, const OwnerStats& stats);
  std::optional<OwnerStats> owner_stats(const zib_owner& owner) const;

  // --- Scripting and the call log ---

  // The next calls of `op` take these results in order before the store is consulted again.
  // A scripted negative result is returned as it is, with no effect; a scripted 0 or more is
  // answered from the store, except that get_user_by_access_key hands back a handle on an
  // empty user. `op` is a Driver operation's name, or for the handles: "load_user",
  // "store_user", "remove_user" (User), "list_objects", "remove_bucket", "read_stats",
  // "read_stats_async", "sync_owner_stats", "check_bucket_shards", "chown_bucket" (Bucket),
  // "chown_object" (Object), "delete_obj" (ZIBRole). The result that an asynchronous read
  // hands to its callback is scripted as "load_stats_async_response" or
  // "read_stats_async_response".
  void script(const std::string& op, std::deque<int> results);
  // How often `op` was called.
  int calls(const std::string& op) const;
  // Every call so far, in order.
  std::vector<Call> call_log() const;
  // Forgets the calls counted and logged so far; scripted results stay. A long-lived store
  // (a fuzz target's) calls it now and then, since the log otherwise grows with every call.
  void clear_calls();

  // --- Asynchronous delivery ---

  // Responses are delivered no earlier than `delay` after the read started.
  void set_async_delay(std::chrono::milliseconds delay);
  // While held, started reads queue up and no callback runs.
  void hold_async();
  void release_async();
  // Reads started and not yet answered (queued or being delivered).
  int pending_async() const;
  // Waits until no read is pending; false when `timeout` passed first.
  bool wait_async_idle(std::chrono::milliseconds timeout) const;

  // --- Driver ---

  std::unique_ptr<User> get_user(const zib_user& u) override;
  int get_user_by_access_key(const DoutPrefixProvider* dpp, std::string_view key, optional_yield y,
                             std::unique_ptr<User>* user) override;
  int load_account_by_id(const DoutPrefixProvider* dpp, optional_yield y, std::string_view id,
                         ZIBAccountInfo& info, Attrs& attrs, ZIBObjVersionTracker& objv) override;
  int load_account_by_name(const DoutPrefixProvider* dpp, optional_yield y, std::string_view tenant,
                           std::string_view name, ZIBAccountInfo& info, Attrs& attrs,
                           ZIBObjVersionTracker& objv) override;
  int load_account_by_email(const DoutPrefixProvider* dpp, optional_yield y, std::string_view email,
                            ZIBAccountInfo& info, Attrs& attrs,
                            ZIBObjVersionTracker& objv) override;
  int store_account(const DoutPrefixProvider* dpp, optional_yield y, bool exclusive,
                    const ZIBAccountInfo& info, const ZIBAccountInfo* old_info, const Attrs& attrs,
                    ZIBObjVersionTracker& objv) override;
  int delete_account(const DoutPrefixProvider* dpp, optional_yield y, const ZIBAccountInfo& info,
                     ZIBObjVersionTracker& objv) override;
  int load_owner_by_email(const DoutPrefixProvider* dpp, optional_yield y, std::string_view email,
                          zib_owner& owner) override;
  int load_stats(const DoutPrefixProvider* dpp, optional_yield y, const zib_owner& owner,
                 ZIBStorageStats& stats, vorn::real_time& last_synced,
                 vorn::real_time& last_updated) override;
  int load_stats_async(const DoutPrefixProvider* dpp, const zib_owner& owner,
                       boost::intrusive_ptr<ReadStatsCB> cb) override;
  int reset_stats(const DoutPrefixProvider* dpp, optional_yield y, const zib_owner& owner) override;
  int complete_flush_stats(const DoutPrefixProvider* dpp, optional_yield y,
                           const zib_owner& owner) override;
  int load_group_by_id(const DoutPrefixProvider* dpp, optional_yield y, std::string_view id,
                       ZIBGroupInfo& info, Attrs& attrs, ZIBObjVersionTracker& objv) override;
  int remove_group(const DoutPrefixProvider* dpp, optional_yield y, const ZIBGroupInfo& info,
                   ZIBObjVersionTracker& objv) override;
  int list_account_users(const DoutPrefixProvider* dpp, optional_yield y,
                         std::string_view account_id, std::string_view tenant,
                         std::string_view path_prefix, std::string_view marker, int max,
                         UserList& listing) override;
  int list_account_roles(const DoutPrefixProvider* dpp, optional_yield y,
                         std::string_view account_id, std::string_view path_prefix,
                         std::string_view marker, int max, RoleList& listing) override;
  int list_account_groups(const DoutPrefixProvider* dpp, optional_yield y,
                          std::string_view account_id, std::string_view path_prefix,
                          std::string_view marker, int max, GroupList& listing) override;
  int list_account_topics(const DoutPrefixProvider* dpp, optional_yield y, std::string_view tenant,
                          std::string_view marker, int max, TopicList& listing) override;
  int list_account_oidc_providers(const DoutPrefixProvider* dpp, optional_yield y,
                                  std::string_view account_id,
                                  std::vector<ZIBOIDCProviderInfo>& providers) override;
  int remove_topic(const std::string& topic, const std::string& tenant, ZIBObjVersionTracker& objv,
                   optional_yield y, const DoutPrefixProvider* dpp) override;
  int remove_oidc_provider(const DoutPrefixProvider* dpp, optional_yield y,
                           std::string_view account_id, std::string_view url) override;
  std::unique_ptr<ZIBRole> get_role(const ZIBRoleInfo& info) override;
  int load_bucket(const DoutPrefixProvider* dpp, const zib_bucket& b,
                  std::unique_ptr<Bucket>* bucket, optional_yield y) override;
  // Buckets whose owner is `owner` and whose tenant is `tenant`, by name. Sizes and counts are
  // filled only with `need_stats`; the creation time and placement rule always.
  int list_buckets(const DoutPrefixProvider* dpp, const zib_owner& owner, const std::string& tenant,
                   const std::string& marker, const std::string& end_marker, uint64_t max,
                   bool need_stats, BucketList& buckets, optional_yield y) override;
  // Sections "user" (user ids' text forms) and "account" (account ids), sorted; another
  // section gives -EINVAL.
  int meta_list_keys_init(const DoutPrefixProvider* dpp, const std::string& section,
                          const std::string& marker, void** handle) override;
  int meta_list_keys_next(const DoutPrefixProvider* dpp, void* handle, int max,
                          std::list<std::string>& keys, bool* truncated) override;
  void meta_list_keys_complete(void* handle) override;

 private:
  class MemoryUser;
  class MemoryBucket;
  class MemoryObject;
  class MemoryRole;
  struct StoredUser {
    ZIBUserInfo info;
    Attrs attrs;
  };
  struct StoredAccount {
    ZIBAccountInfo info;
    Attrs attrs;
    zib_obj_version version;
  };
  struct StoredObject {
    zib_obj_key key;
    zib_owner owner;
  };
  struct StoredBucket {
    ZIBBucketInfo info;
    Attrs attrs;
    std::map<ZIBObjCategory, ZIBStorageStats> stats;
    std::map<std::string, StoredObject> objects;  // by index name
  };
  struct StoredOwner {
    OwnerStats totals;
    std::map<zib_bucket, ZIBStorageStats> synced;  // pushed by sync_owner_stats
  };
  struct AsyncResponse {
    std::chrono::steady_clock::time_point due;
    boost::intrusive_ptr<ReadStatsCB> cb;
    int r;
    ZIBStorageStats stats;
  };

  // Counts and logs the call; true with *r set when a scripted result is due. Under `lock`.
  bool scripted(const Call& call, int* r);
  // scripted() reduced to the early return: a scripted negative result, else 0.
  int enter(const Call& call);
  // The scripted callback result of `op`, else `r`. Under `lock`.
  int response(const std::string& op, int r);
  void queue_async(AsyncResponse resp);
  void deliver_async();
  StoredBucket* find_bucket(const zib_bucket& b);
  const StoredBucket* find_bucket(const zib_bucket& b) const;
  void index_user(const ZIBUserInfo& info);

  // Handle operations.
  int load_user_info(const zib_user& id, ZIBUserInfo* info, Attrs* attrs);
  int store_user_info(const ZIBUserInfo& info, const Attrs& attrs, bool exclusive);
  int remove_user_info(const zib_user& id);
  int list_objects(const zib_bucket& b, const Bucket::ListParams& params, int max,
                   Bucket::ListResults& results);
  int remove_bucket(const zib_bucket& b, bool delete_children);
  int read_bucket_stats(const zib_bucket& b, std::map<ZIBObjCategory, ZIBStorageStats>& stats);
  int read_bucket_stats_async(const zib_bucket& b, boost::intrusive_ptr<ReadStatsCB> cb);
  int sync_bucket_owner_stats(const zib_bucket& b, ZIBBucketEnt* ent);
  int check_shards(const zib_bucket& b, uint64_t num_objs);
  int chown_bucket(const zib_bucket& b, const zib_owner& owner);
  int chown_object(const zib_bucket& b, const zib_obj_key& key, const zib_user& owner);
  int delete_role(const std::string& id);

  mutable std::mutex lock;
  std::map<zib_user, StoredUser> users;
  std::map<std::string, zib_user, std::less<>> users_by_key;
  std::map<std::string, zib_owner, std::less<>> owners_by_email;
  std::map<std::string, StoredAccount, std::less<>> accounts;
  std::map<std::string, ZIBGroupInfo, std::less<>> groups;
  std::map<std::string, ZIBRoleInfo, std::less<>> roles;
  std::vector<ZIBOIDCProviderInfo> oidc;
  std::set<std::pair<std::string, std::string>, std::less<>> topics;  // (tenant, name)
  std::map<zib_bucket, StoredBucket> buckets;
  std::map<zib_owner, StoredOwner> owners;
  std::map<std::string, std::deque<int>> scripts;
  std::map<std::string, int> call_counts;
  std::vector<Call> log;

  // Asynchronous delivery, guarded by `lock`.
  mutable std::condition_variable async_cond;
  std::deque<AsyncResponse> async_queue;
  int async_pending = 0;
  bool async_held = false;
  bool stopping = false;
  std::chrono::milliseconds async_delay{0};
  std::thread async_thread;
};

}  // namespace zib::sal
