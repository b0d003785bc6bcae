/*
 * Keeps users, accounts, groups, roles, topics, OIDC providers, buckets and object entries in
 * process memory and answers the storage interface from them. The handles given to callers hold
 * copies of the data plus a pointer to the store, and their operations go back through it.
 * Interface operations that read or change the data first log the call and may return a scripted
 * error before touching anything. One mutex guards this state, with internal helpers expecting
 * their caller to hold it. Asynchronous reads compute their result at once and queue it for a
 * single delivery thread, which runs the callback with the mutex released.
 */
#include "sal/memory_store.h"

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <variant>

#include "zib/ids/url.h"

namespace zib::sal {

namespace {

std::string owner_text(const zib_owner& o) { return to_string(o); }

// Text form for the call log: tenant "t" and name "b" give "t:b", and an empty tenant gives just
// "b". The instance id is left out, so two instances of one bucket log alike.
std::string bucket_text(const zib_bucket& b) {
  return b.tenant.empty() ? b.name : b.tenant + ":" + b.name;
}

// Folds the per-category statistics into one figure. A bucket with no categories yields the
// default statistics.
ZIBStorageStats total_of(const std::map<ZIBObjCategory, ZIBStorageStats>& stats) {
  ZIBStorageStats total;
  for (const auto& [category, s] : stats) {
    total.size += s.size;
    total.size_rounded += s.size_rounded;
    total.num_objects += s.num_objects;
    total.size_utilized += s.size_utilized;
  }
  return total;
}

// substr clamps to the length of the text, so a text shorter than the prefix compares unequal
// instead of throwing: "ab" against "abc" is false. An empty prefix matches any text.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A page of at most `max` (0 or less: none) of the sorted `names` after `marker`. Returns the
// first index and the end index; the next marker is the last name when more remain.
template <typename Names>
std::string page_of(const Names& names, std::string_view marker, int max, size_t* first,
                    size_t* last) {
  // The skip is by comparison, not equality, so paging still works when the marker's entry was
  // removed between pages. It relies on the names being sorted. For a, b, c, d with marker b and
  // max 1, first is 2, last is 3 and the next marker is c.
  size_t i = 0;
  while (i < names.size() && !marker.empty() && names[i] <= marker) ++i;
  *first = i;
  const size_t n = max > 0 ? static_cast<size_t>(max) : 0;
  *last = std::min(names.size(), i + n);
  // The second test covers an empty page: with max 0 and no marker, last is 0 and names[*last - 1]
  // would index before the start.
  return *last < names.size() && *last > *first ? std::string(names[*last - 1]) : std::string();
}

}  // namespace

// --- Handles ---

class MemoryStore::MemoryUser : public StoreUser {
 public:
  MemoryUser(MemoryStore* store, const zib_user& id) : StoreUser(id), store(store) {}
  MemoryUser(MemoryStore* store, ZIBUserInfo info, Attrs attrs)
      : StoreUser(std::move(info), std::move(attrs)), store(store) {}

  // The copy carries the handle's current info and attributes, including changes not yet stored,
  // and points at the same store.
  std::unique_ptr<User> clone() const override {
    return std::make_unique<MemoryUser>(store, info, attrs);
  }

  // The id passed here lives inside the info being filled. That works because load_user_info
  // finishes its lookup before it writes, and on an error the handle keeps what it had.
  int load_user(const DoutPrefixProvider*, optional_yield) override {
    return store->load_user_info(info.user_id, &info, &attrs);
  }
  int store_user(const DoutPrefixProvider*, optional_yield, bool exclusive,
                 const ZIBUserInfo*) override {
    return store->store_user_info(info, attrs, exclusive);
  }
  int remove_user(const DoutPrefixProvider*, optional_yield) override {
    return store->remove_user_info(info.user_id);
  }

 private:
  MemoryStore* store;
};

// Names an object by bucket and key without holding its owner. Making one does not check that the
// object exists; a missing object shows up as -ENOENT from chown.
class MemoryStore::MemoryObject : public Object {
 public:
  MemoryObject(MemoryStore* store, zib_bucket bucket, zib_obj_key key)
      : store(store), bucket(std::move(bucket)), key(std::move(key)) {}

  const zib_obj_key& get_key() const override { return key; }
  int chown(User& new_user, const DoutPrefixProvider*, optional_yield) override {
    return store->chown_object(bucket, key, new_user.get_id());
  }
  // The bucket's name and the object's index name.
  void print(std::ostream& out) const override { out << bucket.name << ":" << key.get_oid(); }

 private:
  MemoryStore* store;
  zib_bucket bucket;
  zib_obj_key key;
};

// Works on the bucket info and attributes copied when the bucket was loaded. Later changes in the
// store do not reach the handle, while its operations look the bucket up again by info.bucket.
class MemoryStore::MemoryBucket : public StoreBucket {
 public:
  MemoryBucket(MemoryStore* store, ZIBBucketInfo info, Attrs attrs)
      : StoreBucket(std::move(info), std::move(attrs)), store(store) {}

  std::unique_ptr<Object> get_object(const zib_obj_key& key) override {
    return std::make_unique<MemoryObject>(store, info.bucket, key);
  }
  int list(const DoutPrefixProvider*, ListParams& params, int max, ListResults& results,
           optional_yield) override {
    return store->list_objects(info.bucket, params, max, results);
  }
  int remove(const DoutPrefixProvider*, bool delete_children, optional_yield) override {
    return store->remove_bucket(info.bucket, delete_children);
  }
  int read_stats(const DoutPrefixProvider*, optional_yield, const bucket_index_layout_generation&,
                 int, std::string* bucket_ver, std::string* master_ver,
                 std::map<ZIBObjCategory, ZIBStorageStats>& stats, std::string* max_marker,
                 bool* syncstopped) override {
    const int r = store->read_bucket_stats(info.bucket, stats);
    // On an error the optional outputs keep their old values. On success they are cleared, because
    // the store keeps no index versions, shard markers or sync state for a bucket.
    if (r < 0) return r;
    if (bucket_ver != nullptr) bucket_ver->clear();
    if (master_ver != nullptr) master_ver->clear();
    if (max_marker != nullptr) max_marker->clear();
    if (syncstopped != nullptr) *syncstopped = false;
    return r;
  }
  int read_stats_async(const DoutPrefixProvider*, const bucket_index_layout_generation&, int,
                       boost::intrusive_ptr<ReadStatsCB> cb) override {
    return store->read_bucket_stats_async(info.bucket, std::move(cb));
  }
  int sync_owner_stats(const DoutPrefixProvider*, optional_yield, ZIBBucketEnt* ent) override {
    return store->sync_bucket_owner_stats(info.bucket, ent);
  }
  int check_bucket_shards(const DoutPrefixProvider*, uint64_t num_objs, optional_yield) override {
    return store->check_shards(info.bucket, num_objs);
  }
  int chown(const DoutPrefixProvider*, const zib_owner& new_owner, const std::string&,
            optional_yield) override {
    const int r = store->chown_bucket(info.bucket, new_owner);
    // The handle has its own copy of the info, so the new owner has to be set here as well as in
    // the store. After a failure both keep the old owner.
    if (r >= 0) info.owner = new_owner;
    return r;
  }

 private:
  MemoryStore* store;
};

// Carries the role info it was given, which need not match a stored role. Deletion goes by id
// alone.
class MemoryStore::MemoryRole : public ZIBRole {
 public:
  MemoryRole(MemoryStore* store, ZIBRoleInfo info) : store(store), info(std::move(info)) {}
  const ZIBRoleInfo& get_info() const override { return info; }
  int delete_obj(const DoutPrefixProvider*, optional_yield) override {
    return store->delete_role(info.id);
  }

 private:
  MemoryStore* store;
  ZIBRoleInfo info;
};

// --- Construction, filling and inspection ---

MemoryStore::MemoryStore(VornContext* cct) : ZuvokStore(cct) {
  // Started in the constructor body, when the members that deliver_async uses have already been
  // constructed.
  async_thread = std::thread([this] { deliver_async(); });
}

// Drains the queue before the members go away: responses still waiting are delivered, without
// their remaining delay, and not dropped.
MemoryStore::~MemoryStore() {
  {
    std::lock_guard l(lock);
    stopping = true;
    // A hold left in place would keep the delivery thread waiting with a non-empty queue, and the
    // join below would never return.
    async_held = false;
  }
  // Wakes the thread from either of its waits, so that it sees the stop flag even when the next
  // response is not due for a long time.
  async_cond.notify_all();
  // Runs with the mutex released, since the thread needs it to finish. Destroying a std::thread
  // that is still joinable would end the process.
  async_thread.join();
}

// Rebuilds the access key lookup for one user; the caller holds the lock. A key id shared by two
// users belongs to the one indexed last.
void MemoryStore::index_user(const ZIBUserInfo& info) {
  // A replaced user no longer holds its old keys.
  std::erase_if(users_by_key, [&](const auto& e) { return e.second == info.user_id; });
  for (const auto& [id, key] : info.access_keys) users_by_key[id] = info.user_id;
}

// Adds or replaces a user with empty attributes. This bypasses the call log and the scripts, as
// the other put functions do.
void MemoryStore::put_user(const ZIBUserInfo& info, const std::string& email) {
  std::lock_guard l(lock);
  // Drops the user's former email entries, so that a replaced user can no longer be found by an
  // old address. Entries that belong to accounts are left alone.
  std::erase_if(owners_by_email, [&](const auto& e) {
    const auto* u = std::get_if<zib_user>(&e.second);
    return u != nullptr && *u == info.user_id;
  });
  users[info.user_id] = StoredUser{info, {}};
  index_user(info);
  if (!email.empty()) owners_by_email[email] = zib_owner{info.user_id};
}

std::optional<ZIBUserInfo> MemoryStore::user_info(const zib_user& id) const {
  std::lock_guard l(lock);
  auto it = users.find(id);
  if (it == users.end()) return std::nullopt;
  return it->second.info;
}

void MemoryStore::put_account(const std::string& id, const ZIBAccountInfo& info,
                              const std::string& email) {
  std::lock_guard l(lock);
  auto& stored = accounts[id];
  stored.info = info;
  // The map key wins over whatever id the given info carries, so lookups by id and the returned
  // info agree.
  stored.info.id = zib_account_id{id};
  // Each put moves the version on. A caller that loaded the account earlier then holds a stale
  // version, and its store_account or delete_account gets -ECANCELED.
  ++stored.version.ver;
  if (stored.version.tag.empty()) stored.version.tag = "mem";
  // Feeds load_owner_by_email only. load_account_by_email compares the email inside the account
  // info, so an account meant to be found both ways needs the address in both places.
  if (!email.empty()) owners_by_email[email] = zib_owner{zib_account_id{id}};
}

std::optional<ZIBAccountInfo> MemoryStore::account_info(std::string_view id) const {
  std::lock_guard l(lock);
  auto it = accounts.find(id);
  if (it == accounts.end()) return std::nullopt;
  return it->second.info;
}

void MemoryStore::put_group(const ZIBGroupInfo& info) {
  std::lock_guard l(lock);
  groups[info.id] = info;
}

bool MemoryStore::has_group(std::string_view id) const {
  std::lock_guard l(lock);
  return groups.find(id) != groups.end();
}

void MemoryStore::put_role(const ZIBRoleInfo& info) {
  std::lock_guard l(lock);
  roles[info.id] = info;
}

bool MemoryStore::has_role(std::string_view id) const {
  std::lock_guard l(lock);
  return roles.find(id) != roles.end();
}

// Appends without looking for an equal entry. Putting the same provider twice lists it twice, and
// a removal takes out just the first match.
void MemoryStore::put_oidc_provider(const ZIBOIDCProviderInfo& info) {
  std::lock_guard l(lock);
  oidc.push_back(info);
}

std::vector<ZIBOIDCProviderInfo> MemoryStore::oidc_providers(std::string_view account_id) const {
  std::lock_guard l(lock);
  std::vector<ZIBOIDCProviderInfo> out;
  for (const auto& p : oidc)
    if (p.account_id == account_id) out.push_back(p);
  return out;
}

void MemoryStore::put_topic(const std::string& tenant, const std::string& name) {
  std::lock_guard l(lock);
  // Putting a topic that is already there changes nothing. The same name under two tenants makes
  // two topics.
  topics.emplace(tenant, name);
}

bool MemoryStore::has_topic(std::string_view tenant, std::string_view name) const {
  std::lock_guard l(lock);
  return topics.count({std::string(tenant), std::string(name)}) != 0;
}

// Replaces info, attributes and statistics but keeps the objects that an existing entry with the
// same key already holds.
void MemoryStore::put_bucket(const ZIBBucketInfo& info, const Attrs& attrs,
                             const std::map<ZIBObjCategory, ZIBStorageStats>& stats) {
  std::lock_guard l(lock);
  auto& stored = buckets[info.bucket];
  stored.info = info;
  stored.attrs = attrs;
  stored.stats = stats;
}

// Finds a bucket by its full key, or by tenant and name when the instance id is empty. A given id
// that does not match yields null and no fallback by name. The result points into the map, so the
// caller must hold the lock for as long as it uses the pointer.
MemoryStore::StoredBucket* MemoryStore::find_bucket(const zib_bucket& b) {
  auto it = buckets.find(b);
  if (it != buckets.end()) return &it->second;
  // Falling through with a non-empty id would hand a caller who asked for one instance a different
  // one of the same name.
  if (!b.bucket_id.empty()) return nullptr;
  // Without an instance id, the bucket of that tenant and name.
  for (auto& [key, stored] : buckets)
    if (key.tenant == b.tenant && key.name == b.name) return &stored;
  return nullptr;
}

// The cast lets both overloads share one lookup. The other overload changes nothing, and the
// result is const again on the way out.
const MemoryStore::StoredBucket* MemoryStore::find_bucket(const zib_bucket& b) const {
  return const_cast<MemoryStore*>(this)->find_bucket(b);
}

std::optional<ZIBBucketInfo> MemoryStore::bucket_info(const zib_bucket& b) const {
  std::lock_guard l(lock);
  const auto* stored = find_bucket(b);
  if (stored == nullptr) return std::nullopt;
  return stored->info;
}

// Adds or replaces an object under its index name and returns false if the bucket is missing. The
// bucket's statistics are not recomputed; they stay as put_bucket gave them.
bool MemoryStore::put_object(const zib_bucket& b, const zib_obj_key& key, const zib_owner& owner) {
  std::lock_guard l(lock);
  auto* stored = find_bucket(b);
  if (stored == nullptr) return false;
  stored->objects[key.get_oid()] = StoredObject{key, owner};
  return true;
}

std::optional<zib_owner> MemoryStore::object_owner(const zib_bucket& b,
                                                   const zib_obj_key& key) const {
  std::lock_guard l(lock);
  const auto* stored = find_bucket(b);
  if (stored == nullptr) return std::nullopt;
  auto it = stored->objects.find(key.get_oid());
  if (it == stored->objects.end()) return std::nullopt;
  return it->second.owner;
}

void MemoryStore::set_owner_stats(const zib_owner& owner, const OwnerStats& stats) {
  std::lock_guard l(lock);
  // Sets the totals only. Per-bucket figures gathered by sync_bucket_owner_stats remain, and the
  // next complete_flush_stats overwrites these totals with their sum.
  owners[owner].totals = stats;
}

std::optional<MemoryStore::OwnerStats> MemoryStore::owner_stats(const zib_owner& owner) const {
  std::lock_guard l(lock);
  auto it = owners.find(owner);
  if (it == owners.end()) return std::nullopt;
  return it->second.totals;
}

// --- Scripting and the call log ---

void MemoryStore::script(const std::string& op, std::deque<int> results) {
  // Results are appended, so several calls for one operation line up behind each other and are
  // consumed one per call.
  std::lock_guard l(lock);
  auto& q = scripts[op];
  q.insert(q.end(), results.begin(), results.end());
}

int MemoryStore::calls(const std::string& op) const {
  std::lock_guard l(lock);
  auto it = call_counts.find(op);
  // An operation that was not called since the last clear counts as 0, and asking does not create
  // an entry.
  return it == call_counts.end() ? 0 : it->second;
}

std::vector<MemoryStore::Call> MemoryStore::call_log() const {
  std::lock_guard l(lock);
  return log;
}

// Resets the counters and the log but leaves queued script results in place, so these still apply
// to later calls.
void MemoryStore::clear_calls() {
  std::lock_guard l(lock);
  call_counts.clear();
  log.clear();
}

// Records the call, then takes the next scripted result if there is one. Recording comes first so
// that calls made to fail are counted and logged too. The caller holds the lock.
bool MemoryStore::scripted(const Call& call, int* r) {
  ++call_counts[call.op];
  log.push_back(call);
  auto it = scripts.find(call.op);
  // A queue that has run dry counts as no script, and the operation goes back to its normal
  // behaviour.
  if (it == scripts.end() || it->second.empty()) return false;
  *r = it->second.front();
  it->second.pop_front();
  return true;
}

// Common first step of the interface operations. Only a negative scripted result stops the
// operation; a scripted 0 is used up and the real work goes on. With {0, -5} queued, the first
// call behaves normally and the second returns -5 without touching the data.
int MemoryStore::enter(const Call& call) {
  int r = 0;
  if (scripted(call, &r) && r < 0) return r;
  return 0;
}

// Second scripting point of the asynchronous reads, which replaces the result the callback will
// get. Unlike in enter, a scripted 0 counts here and turns an -ENOENT into success. Nothing is
// counted or logged. The caller holds the lock.
int MemoryStore::response(const std::string& op, int r) {
  auto it = scripts.find(op);
  if (it == scripts.end() || it->second.empty()) return r;
  const int scripted_r = it->second.front();
  it->second.pop_front();
  return scripted_r;
}

// --- Asynchronous delivery ---

void MemoryStore::set_async_delay(std::chrono::milliseconds delay) {
  // Applies to responses queued from now on; those already in the queue keep their due time.
  std::lock_guard l(lock);
  async_delay = delay;
}

// Stops new deliveries while responses go on collecting. A callback that is already running is not
// interrupted.
void MemoryStore::hold_async() {
  std::lock_guard l(lock);
  async_held = true;
}

void MemoryStore::release_async() {
  {
    std::lock_guard l(lock);
    async_held = false;
  }
  // Held responses keep their original due time, so those already past it go out at once after the
  // release.
  async_cond.notify_all();
}

int MemoryStore::pending_async() const {
  std::lock_guard l(lock);
  return async_pending;
}

// Returns false on a timeout. Responses under a hold still count as pending, so waiting without
// release_async runs into the timeout.
bool MemoryStore::wait_async_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock l(lock);
  return async_cond.wait_for(l, timeout, [this] { return async_pending == 0; });
}

// Stamps the due time and hands the response to the delivery thread; the caller holds the lock.
void MemoryStore::queue_async(AsyncResponse resp) {
  resp.due = std::chrono::steady_clock::now() + async_delay;
  async_queue.push_back(std::move(resp));
  ++async_pending;
  // Callers of wait_async_idle sleep on the same condition variable as the delivery thread. Waking
  // a single waiter could pick one of them and leave the thread asleep.
  async_cond.notify_all();
}

// Body of the delivery thread. Responses leave strictly in queue order: if the first is due in 100
// ms and the next was queued with no delay, the second still waits for the first. After each wait
// the loop starts over, because a hold, a stop or a new response may have changed the state.
void MemoryStore::deliver_async() {
  std::unique_lock l(lock);
  for (;;) {
    if (async_queue.empty() || async_held) {
      // Stopping alone does not end the thread. It returns once the queue is empty, including
      // responses that a callback queued during the shutdown.
      if (stopping && async_queue.empty()) return;
      async_cond.wait(l);
      continue;
    }
    const auto due = async_queue.front().due;
    // While stopping, due times are ignored so that the destructor does not wait out the delays.
    if (!stopping && std::chrono::steady_clock::now() < due) {
      async_cond.wait_until(l, due);
      continue;
    }
    // Moved out of the queue before unlocking, since other threads may add to the queue while the
    // callback runs.
    AsyncResponse resp = std::move(async_queue.front());
    async_queue.pop_front();
    l.unlock();
    // Outside the lock: the callback may call back into the store.
    resp.cb->handle_response(resp.r, resp.stats);
    // Releases the reference while the lock is still free, because dropping the last one runs the
    // callback's destructor. It also happens before the response stops counting as pending.
    resp.cb.reset();
    l.lock();
    // Lowered only after the callback has returned, so wait_async_idle succeeding means the
    // callbacks have finished, not merely that the queue is empty.
    --async_pending;
    async_cond.notify_all();
  }
}

// --- Users ---

int MemoryStore::load_user_info(const zib_user& id, ZIBUserInfo* info, Attrs* attrs) {
  std::lock_guard l(lock);
  if (const int r = enter({"load_user", id.to_str()}); r < 0) return r;
  auto it = users.find(id);
  // Both outputs stay untouched when the user is missing.
  if (it == users.end()) return -ENOENT;
  *info = it->second.info;
  *attrs = it->second.attrs;
  return 0;
}

int MemoryStore::store_user_info(const ZIBUserInfo& info, const Attrs& attrs, bool exclusive) {
  std::lock_guard l(lock);
  if (const int r = enter({"store_user", info.user_id.to_str()}); r < 0) return r;
  // An exclusive store only creates; without the flag an existing user is replaced, attributes
  // included.
  if (exclusive && users.count(info.user_id) != 0) return -EEXIST;
  users[info.user_id] = StoredUser{info, attrs};
  // Keeps the key lookup in step with the stored user. The email lookup is not changed here.
  index_user(info);
  return 0;
}

int MemoryStore::remove_user_info(const zib_user& id) {
  std::lock_guard l(lock);
  if (const int r = enter({"remove_user", id.to_str()}); r < 0) return r;
  if (users.erase(id) == 0) return -ENOENT;
  // get_user_by_access_key follows these entries with users.at, which throws for a missing user,
  // so they must go together with the user.
  std::erase_if(users_by_key, [&](const auto& e) { return e.second == id; });
  std::erase_if(owners_by_email, [&](const auto& e) {
    const auto* u = std::get_if<zib_user>(&e.second);
    return u != nullptr && *u == id;
  });
  return 0;
}

// Makes a handle that carries just the id and does not check that the user exists. load_user on
// the handle does the lookup.
std::unique_ptr<User> MemoryStore::get_user(const zib_user& u) {
  return std::make_unique<MemoryUser>(this, u);
}

int MemoryStore::get_user_by_access_key(const DoutPrefixProvider*, std::string_view key,
                                        optional_yield, std::unique_ptr<User>* user) {
  std::lock_guard l(lock);
  int r;
  // Uses scripted directly instead of enter, so a scripted result of any sign replaces the lookup.
  // A scripted 0 succeeds with a user of empty id, even for an unknown key.
  if (scripted({"get_user_by_access_key", std::string(key)}, &r)) {
    if (r == 0) *user = std::make_unique<MemoryUser>(this, zib_user{});
    return r;
  }
  auto it = users_by_key.find(key);
  if (it == users_by_key.end()) return -ENOENT;
  // Cannot miss: users and their key entries are added and removed under the same lock.
  const auto& stored = users.at(it->second);
  *user = std::make_unique<MemoryUser>(this, stored.info, stored.attrs);
  return 0;
}

int MemoryStore::load_owner_by_email(const DoutPrefixProvider*, optional_yield,
                                     std::string_view email, zib_owner& owner) {
  std::lock_guard l(lock);
  if (const int r = enter({"load_owner_by_email", std::string(email)}); r < 0) return r;
  // put_user and put_account fill this lookup, so addresses inside info stored by store_user or
  // store_account are not found here.
  auto it = owners_by_email.find(email);
  if (it == owners_by_email.end()) return -ENOENT;
  owner = it->second;
  return 0;
}

// --- Accounts ---

namespace {

// Copies a stored account out. The tracker is replaced as a whole, which clears an old write
// version, and its read version is what store_account and delete_account later compare.
int fill_account(const auto& stored, ZIBAccountInfo& info, Attrs& attrs,
                 ZIBObjVersionTracker& objv) {
  info = stored.info;
  attrs = stored.attrs;
  objv = ZIBObjVersionTracker{};
  objv.read_version = stored.version;
  return 0;
}

}  // namespace

int MemoryStore::load_account_by_id(const DoutPrefixProvider*, optional_yield, std::string_view id,
                                    ZIBAccountInfo& info, Attrs& attrs,
                                    ZIBObjVersionTracker& objv) {
  std::lock_guard l(lock);
  if (const int r = enter({"load_account_by_id", std::string(id)}); r < 0) return r;
  auto it = accounts.find(id);
  if (it == accounts.end()) return -ENOENT;
  return fill_account(it->second, info, attrs, objv);
}

int MemoryStore::load_account_by_name(const DoutPrefixProvider*, optional_yield,
                                      std::string_view tenant, std::string_view name,
                                      ZIBAccountInfo& info, Attrs& attrs,
                                      ZIBObjVersionTracker& objv) {
  std::lock_guard l(lock);
  // Tenant and name are joined for the log only: "t" and "n" are recorded as "t$n". The search
  // below compares them separately.
  if (const int r = enter({"load_account_by_name", std::string(tenant) + "$" + std::string(name)});
      r < 0)
    return r;
  for (const auto& [id, stored] : accounts)
    if (stored.info.tenant == tenant && stored.info.name == name)
      return fill_account(stored, info, attrs, objv);
  return -ENOENT;
}

int MemoryStore::load_account_by_email(const DoutPrefixProvider*, optional_yield,
                                       std::string_view email, ZIBAccountInfo& info, Attrs& attrs,
                                       ZIBObjVersionTracker& objv) {
  std::lock_guard l(lock);
  if (const int r = enter({"load_account_by_email", std::string(email)}); r < 0) return r;
  // Accounts without an address have an empty email and would otherwise match an empty search.
  if (email.empty()) return -ENOENT;
  for (const auto& [id, stored] : accounts)
    if (stored.info.email == email) return fill_account(stored, info, attrs, objv);
  return -ENOENT;
}

// Creates or replaces an account under optimistic versioning. With version 3 stored, a writer that
// read version 2 gets -ECANCELED, while one that read 3 stores version 4. An empty read version
// skips the check, and so does an account that is not there yet.
int MemoryStore::store_account(const DoutPrefixProvider*, optional_yield, bool exclusive,
                               const ZIBAccountInfo& info, const ZIBAccountInfo*,
                               const Attrs& attrs, ZIBObjVersionTracker& objv) {
  std::lock_guard l(lock);
  if (const int r = enter({"store_account", info.id}); r < 0) return r;
  auto it = accounts.find(info.id);
  if (it != accounts.end()) {
    if (exclusive) return -EEXIST;
    // A writer that read an older version loses.
    if (!objv.read_version.empty() && !(objv.read_version == it->second.version)) return -ECANCELED;
  }
  auto& stored = accounts[info.id];
  stored.info = info;
  stored.attrs = attrs;
  stored.version.ver += 1;
  // The caller may choose the tag through its write version; otherwise the fixed one is used, as
  // in put_account.
  stored.version.tag = objv.write_version.tag.empty() ? "mem" : objv.write_version.tag;
  // Hands the new version back, so the same tracker can be used for another store without loading
  // again.
  objv.read_version = stored.version;
  return 0;
}

int MemoryStore::delete_account(const DoutPrefixProvider*, optional_yield,
                                const ZIBAccountInfo& info, ZIBObjVersionTracker& objv) {
  std::lock_guard l(lock);
  if (const int r = enter({"delete_account", info.id}); r < 0) return r;
  auto it = accounts.find(info.id);
  if (it == accounts.end()) return -ENOENT;
  // Same rule as in store_account: an empty read version deletes unconditionally, a stale one is
  // refused.
  if (!objv.read_version.empty() && !(objv.read_version == it->second.version)) return -ECANCELED;
  accounts.erase(it);
  // Removes the addresses that lead to this account, since load_owner_by_email would otherwise go
  // on returning a deleted owner.
  std::erase_if(owners_by_email, [&](const auto& e) {
    const auto* a = std::get_if<zib_account_id>(&e.second);
    return a != nullptr && *a == info.id;
  });
  return 0;
}

// --- Statistics ---

int MemoryStore::load_stats(const DoutPrefixProvider*, optional_yield, const zib_owner& owner,
                            ZIBStorageStats& stats, vorn::real_time& last_synced,
                            vorn::real_time& last_updated) {
  std::lock_guard l(lock);
  if (const int r = enter({"load_stats", owner_text(owner)}); r < 0) return r;
  auto it = owners.find(owner);
  if (it == owners.end()) return -ENOENT;
  stats = it->second.totals.stats;
  last_synced = it->second.totals.last_synced;
  last_updated = it->second.totals.last_updated;
  return 0;
}

// Reports errors in two ways. A scripted failure of the call itself is returned and the callback
// is never run. Otherwise the call returns 0, and an unknown owner reaches the callback as -ENOENT
// with default statistics.
int MemoryStore::load_stats_async(const DoutPrefixProvider*, const zib_owner& owner,
                                  boost::intrusive_ptr<ReadStatsCB> cb) {
  std::lock_guard l(lock);
  if (const int r = enter({"load_stats_async", owner_text(owner)}); r < 0) return r;
  // The due time stays blank until queue_async sets it. The statistics are copied now, so changes
  // made before delivery are not seen by the callback.
  AsyncResponse resp{{}, std::move(cb), 0, {}};
  auto it = owners.find(owner);
  if (it == owners.end())
    resp.r = -ENOENT;
  else
    resp.stats = it->second.totals.stats;
  resp.r = response("load_stats_async_response", resp.r);
  queue_async(std::move(resp));
  return 0;
}

int MemoryStore::reset_stats(const DoutPrefixProvider*, optional_yield, const zib_owner& owner) {
  std::lock_guard l(lock);
  if (const int r = enter({"reset_stats", owner_text(owner)}); r < 0) return r;
  // Creates the owner if needed, so after a reset load_stats finds empty statistics instead of
  // returning -ENOENT.
  auto& stored = owners[owner];
  stored.totals.stats = ZIBStorageStats{};
  // Without this, the next complete_flush_stats would bring the old bucket figures back.
  stored.synced.clear();
  stored.totals.last_updated = vorn::real_clock::now();
  return 0;
}

// Second half of a statistics sync: sync_bucket_owner_stats records each bucket's figures first,
// then this adds them up. The sum replaces the totals, so buckets of 10 and 20 objects give 30 no
// matter what was there before. An owner with no recorded buckets ends up with zeros.
int MemoryStore::complete_flush_stats(const DoutPrefixProvider*, optional_yield,
                                      const zib_owner& owner) {
  std::lock_guard l(lock);
  if (const int r = enter({"complete_flush_stats", owner_text(owner)}); r < 0) return r;
  auto& stored = owners[owner];
  ZIBStorageStats total;
  for (const auto& [bucket, s] : stored.synced) {
    total.size += s.size;
    total.size_rounded += s.size_rounded;
    total.num_objects += s.num_objects;
  }
  stored.totals.stats = total;
  stored.totals.last_synced = vorn::real_clock::now();
  return 0;
}

// --- Groups, roles, topics, OIDC providers ---

int MemoryStore::load_group_by_id(const DoutPrefixProvider*, optional_yield, std::string_view id,
                                  ZIBGroupInfo& info, Attrs& attrs, ZIBObjVersionTracker& objv) {
  std::lock_guard l(lock);
  if (const int r = enter({"load_group_by_id", std::string(id)}); r < 0) return r;
  auto it = groups.find(id);
  if (it == groups.end()) return -ENOENT;
  info = it->second;
  // No attributes or versions are kept for groups. The outputs are reset so that values from an
  // earlier load do not pass for this group's.
  attrs.clear();
  objv = ZIBObjVersionTracker{};
  return 0;
}

int MemoryStore::remove_group(const DoutPrefixProvider*, optional_yield, const ZIBGroupInfo& info,
                              ZIBObjVersionTracker&) {
  // The version tracker is not consulted, so unlike an account a group is removed whatever version
  // the caller read.
  std::lock_guard l(lock);
  if (const int r = enter({"remove_group", info.id}); r < 0) return r;
  auto it = groups.find(info.id);
  if (it == groups.end()) return -ENOENT;
  groups.erase(it);
  return 0;
}

int MemoryStore::list_account_users(const DoutPrefixProvider*, optional_yield,
                                    std::string_view account_id, std::string_view tenant,
                                    std::string_view path_prefix, std::string_view marker, int max,
                                    UserList& listing) {
  std::lock_guard l(lock);
  if (const int r =
          enter({"list_account_users", std::string(account_id), std::string(marker), max});
      r < 0)
    return r;
  std::vector<std::string> names;
  // Pointers into the user map, which stay valid because the lock is held until the listing has
  // been copied.
  std::vector<const ZIBUserInfo*> matching;
  for (const auto& [id, stored] : users) {
    const auto& u = stored.info;
    if (u.account_id != account_id || u.user_id.tenant != tenant ||
        !starts_with(u.path, path_prefix))
      continue;
    names.push_back(u.user_id.to_str());
    matching.push_back(&u);
  }
  // Ordered by text form, which is also the marker.
  std::vector<size_t> order(names.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indexes rather than the names, so that both vectors can be reached from one order. Texts
  // c, a, b give the order 1, 2, 0; the first listed user is then matching[1], whose text is a.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
  std::vector<std::string> sorted;
  for (size_t i : order) sorted.push_back(names[i]);
  size_t first, last;
  listing.next_marker = page_of(sorted, marker, max, &first, &last);
  listing.users.clear();
  // The page bounds refer to sorted positions, and order leads back to the matching user.
  for (size_t i = first; i < last; ++i) listing.users.push_back(*matching[order[i]]);
  return 0;
}

int MemoryStore::list_account_roles(const DoutPrefixProvider*, optional_yield,
                                    std::string_view account_id, std::string_view path_prefix,
                                    std::string_view marker, int max, RoleList& listing) {
  std::lock_guard l(lock);
  if (const int r =
          enter({"list_account_roles", std::string(account_id), std::string(marker), max});
      r < 0)
    return r;
  std::vector<std::string> ids;
  for (const auto& [id, role] : roles)
    if (role.account_id == account_id && starts_with(role.path, path_prefix)) ids.push_back(id);
  size_t first, last;
  listing.next_marker = page_of(ids, marker, max, &first, &last);
  listing.roles.clear();
  // The ids came from the same map under the same lock, so the lookup cannot miss.
  for (size_t i = first; i < last; ++i) listing.roles.push_back(roles.find(ids[i])->second);
  return 0;
}

int MemoryStore::list_account_groups(const DoutPrefixProvider*, optional_yield,
                                     std::string_view account_id, std::string_view path_prefix,
                                     std::string_view marker, int max, GroupList& listing) {
  std::lock_guard l(lock);
  if (const int r =
          enter({"list_account_groups", std::string(account_id), std::string(marker), max});
      r < 0)
    return r;
  std::vector<std::string> ids;
  for (const auto& [id, group] : groups)
    if (group.account_id == account_id && starts_with(group.path, path_prefix)) ids.push_back(id);
  size_t first, last;
  listing.next_marker = page_of(ids, marker, max, &first, &last);
  listing.groups.clear();
  for (size_t i = first; i < last; ++i) listing.groups.push_back(groups.find(ids[i])->second);
  return 0;
}

// Topics are filed under a tenant, not an account id. With the tenant fixed, the bare name is
// enough as the marker.
int MemoryStore::list_account_topics(const DoutPrefixProvider*, optional_yield,
                                     std::string_view tenant, std::string_view marker, int max,
                                     TopicList& listing) {
  std::lock_guard l(lock);
  if (const int r = enter({"list_account_topics", std::string(tenant), std::string(marker), max});
      r < 0)
    return r;
  std::vector<std::string> names;
  for (const auto& [t, name] : topics)
    if (t == tenant) names.push_back(name);
  size_t first, last;
  listing.next_marker = page_of(names, marker, max, &first, &last);
  listing.topics.assign(names.begin() + first, names.begin() + last);
  return 0;
}

int MemoryStore::list_account_oidc_providers(const DoutPrefixProvider*, optional_yield,
                                             std::string_view account_id,
                                             std::vector<ZIBOIDCProviderInfo>& providers) {
  std::lock_guard l(lock);
  if (const int r = enter({"list_account_oidc_providers", std::string(account_id)}); r < 0)
    return r;
  // Cleared first, so the result replaces what the caller passed in. This listing has no paging,
  // and no match is a success with an empty list.
  providers.clear();
  for (const auto& p : oidc)
    if (p.account_id == account_id) providers.push_back(p);
  return 0;
}

int MemoryStore::remove_topic(const std::string& topic, const std::string& tenant,
                              ZIBObjVersionTracker&, optional_yield, const DoutPrefixProvider*) {
  std::lock_guard l(lock);
  if (const int r = enter({"remove_topic", topic}); r < 0) return r;
  return topics.erase({tenant, topic}) != 0 ? 0 : -ENOENT;
}

int MemoryStore::remove_oidc_provider(const DoutPrefixProvider*, optional_yield,
                                      std::string_view account_id, std::string_view url) {
  std::lock_guard l(lock);
  if (const int r = enter({"remove_oidc_provider", std::string(url)}); r < 0) return r;
  auto it = std::find_if(oidc.begin(), oidc.end(), [&](const ZIBOIDCProviderInfo& p) {
    // The stored URL goes through url_remove_prefix but the argument does not, so callers must
    // pass the form that function produces.
    return p.account_id == account_id && url_remove_prefix(p.provider_url) == url;
  });
  if (it == oidc.end()) return -ENOENT;
  oidc.erase(it);
  return 0;
}

// Wraps the given info without a lookup or a log entry. Whether the role exists shows only when it
// is deleted.
std::unique_ptr<ZIBRole> MemoryStore::get_role(const ZIBRoleInfo& info) {
  return std::make_unique<MemoryRole>(this, info);
}

int MemoryStore::delete_role(const std::string& id) {
  std::lock_guard l(lock);
  // Logged and scripted as "delete_obj", the name of the handle's method, not of this function.
  if (const int r = enter({"delete_obj", id}); r < 0) return r;
  return roles.erase(id) != 0 ? 0 : -ENOENT;
}

// --- Buckets ---

int MemoryStore::load_bucket(const DoutPrefixProvider*, const zib_bucket& b,
                             std::unique_ptr<Bucket>* bucket, optional_yield) {
  std::lock_guard l(lock);
  if (const int r = enter({"load_bucket", bucket_text(b)}); r < 0) return r;
  const auto* stored = find_bucket(b);
  if (stored == nullptr) return -ENOENT;
  *bucket = std::make_unique<MemoryBucket>(this, stored->info, stored->attrs);
  return 0;
}

// Lists one owner's buckets within a tenant in name order, starting strictly after the marker and
// stopping before the end marker. For a, b, c with max 2, the page holds a and b, is truncated and
// has b as its next marker; passing b back yields c.
int MemoryStore::list_buckets(const DoutPrefixProvider*, const zib_owner& owner,
                              const std::string& tenant, const std::string& marker,
                              const std::string& end_marker, uint64_t max, bool need_stats,
                              BucketList& page, optional_yield) {
  std::lock_guard l(lock);
  if (const int r = enter({"list_buckets", owner_text(owner), marker, static_cast<int64_t>(max)});
      r < 0)
    return r;
  // Callers pass the page's own next marker: copy it before the page is replaced.
  const std::string after = marker;
  const std::string before = end_marker;
  // Keyed again by name, because name is what the markers compare. If several instances share a
  // name, emplace keeps the first one met and the others are not listed.
  std::map<std::string, const StoredBucket*> by_name;
  for (const auto& [key, stored] : buckets)
    if (stored.info.owner == owner && key.tenant == tenant) by_name.emplace(key.name, &stored);
  page.buckets.clear();
  page.next_marker.clear();
  page.truncated = false;
  auto it = after.empty() ? by_name.begin() : by_name.upper_bound(after);
  for (; it != by_name.end(); ++it) {
    // Tested before the page size, so a bucket outside the requested range does not mark the page
    // as truncated.
    if (!before.empty() && it->first >= before) break;
    if (page.buckets.size() >= max) {
      page.truncated = true;
      page.next_marker = page.buckets.back().bucket.name;
      break;
    }
    const auto& info = it->second->info;
    ZIBBucketEnt ent;
    ent.bucket = info.bucket;
    ent.mtime = info.creation_time;
    ent.placement_rule = info.placement_rule;
    // Without this flag the size and count fields keep their defaults, which does not mean that
    // the bucket is empty.
    if (need_stats) {
      const auto total = total_of(it->second->stats);
      ent.size = total.size;
      ent.size_rounded = total.size_rounded;
      ent.count = total.num_objects;
    }
    page.buckets.push_back(std::move(ent));
  }
  return 0;
}

// Lists objects by index name after the marker. Of the parameters only the marker is read, so
// prefixes and delimiters do not narrow the result and common_prefixes stays empty.
int MemoryStore::list_objects(const zib_bucket& b, const Bucket::ListParams& params, int max,
                              Bucket::ListResults& results) {
  std::lock_guard l(lock);
  if (const int r = enter({"list_objects", bucket_text(b), params.marker.name, max}); r < 0)
    return r;
  const auto* stored = find_bucket(b);
  if (stored == nullptr) return -ENOENT;
  results.objs.clear();
  results.common_prefixes.clear();
  results.is_truncated = false;
  const std::string after = params.marker.get_oid();
  auto it = after.empty() ? stored->objects.begin() : stored->objects.upper_bound(after);
  for (; it != stored->objects.end(); ++it) {
    // A max of 0 or less gives an empty page that is marked truncated if an object follows the
    // marker. The cap is tested only when another object exists, so a page that fits exactly is
    // not truncated.
    if (results.objs.size() >= static_cast<size_t>(std::max(max, 0))) {
      results.is_truncated = true;
      break;
    }
    results.objs.push_back(BucketDirEntry{{it->first, it->second.key.instance}});
    // Updated with each entry, so it ends as the last key listed, also on the final page. An empty
    // page leaves the caller's value as it was.
    results.next_marker = it->second.key;
  }
  return 0;
}

int MemoryStore::remove_bucket(const zib_bucket& b, bool delete_children) {
  std::lock_guard l(lock);
  if (const int r = enter({"remove_bucket", bucket_text(b)}); r < 0) return r;
  auto* stored = find_bucket(b);
  if (stored == nullptr) return -ENOENT;
  if (!stored->objects.empty() && !delete_children) return -ENOTEMPTY;
  // Erases by the stored key, not by the argument: b may lack the instance id and would then match
  // no map key. The objects live in the entry and go with it.
  buckets.erase(stored->info.bucket);
  return 0;
}

int MemoryStore::read_bucket_stats(const zib_bucket& b,
                                   std::map<ZIBObjCategory, ZIBStorageStats>& stats) {
  std::lock_guard l(lock);
  if (const int r = enter({"read_stats", bucket_text(b)}); r < 0) return r;
  const auto* stored = find_bucket(b);
  if (stored == nullptr) return -ENOENT;
  stats = stored->stats;
  return 0;
}

// Follows the pattern of load_stats_async: an error of the call is returned at once, whereas a
// missing bucket is reported through the callback.
int MemoryStore::read_bucket_stats_async(const zib_bucket& b,
                                         boost::intrusive_ptr<ReadStatsCB> cb) {
  std::lock_guard l(lock);
  if (const int r = enter({"read_stats_async", bucket_text(b)}); r < 0) return r;
  AsyncResponse resp{{}, std::move(cb), 0, {}};
  const auto* stored = find_bucket(b);
  if (stored == nullptr)
    resp.r = -ENOENT;
  else
    resp.stats = total_of(stored->stats);
  // Lets a script change the delivered result after the lookup; the statistics gathered above are
  // sent along either way.
  resp.r = response("read_stats_async_response", resp.r);
  queue_async(std::move(resp));
  return 0;
}

// Records the bucket's current totals under its owner, to be added up by complete_flush_stats. The
// owner's visible totals do not change until then.
int MemoryStore::sync_bucket_owner_stats(const zib_bucket& b, ZIBBucketEnt* ent) {
  std::lock_guard l(lock);
  if (const int r = enter({"sync_owner_stats", bucket_text(b)}); r < 0) return r;
  const auto* stored = find_bucket(b);
  if (stored == nullptr) return -ENOENT;
  const auto total = total_of(stored->stats);
  // Keyed by bucket, so syncing again replaces the earlier figure instead of counting the bucket
  // twice.
  owners[stored->info.owner].synced[stored->info.bucket] = total;
  if (ent != nullptr) {
    ent->bucket = stored->info.bucket;
    ent->size = total.size;
    ent->size_rounded = total.size_rounded;
    ent->count = total.num_objects;
    ent->mtime = stored->info.creation_time;
    ent->placement_rule = stored->info.placement_rule;
  }
  return 0;
}

int MemoryStore::check_shards(const zib_bucket& b, uint64_t num_objs) {
  std::lock_guard l(lock);
  // There are no shards to check: the call is logged with the object count and succeeds unless a
  // script says otherwise, even for an unknown bucket.
  return enter({"check_bucket_shards", bucket_text(b), "", static_cast<int64_t>(num_objs)});
}

// Changes the owner of the bucket only; its objects keep theirs and are moved one at a time
// through chown_object.
int MemoryStore::chown_bucket(const zib_bucket& b, const zib_owner& owner) {
  std::lock_guard l(lock);
  if (const int r = enter({"chown_bucket", bucket_text(b)}); r < 0) return r;
  auto* stored = find_bucket(b);
  if (stored == nullptr) return -ENOENT;
  stored->info.owner = owner;
  return 0;
}

int MemoryStore::chown_object(const zib_bucket& b, const zib_obj_key& key, const zib_user& owner) {
  std::lock_guard l(lock);
  if (const int r = enter({"chown_object", bucket_text(b) + "/" + key.get_oid()}); r < 0) return r;
  auto* stored = find_bucket(b);
  if (stored == nullptr) return -ENOENT;
  auto it = stored->objects.find(key.get_oid());
  if (it == stored->objects.end()) return -ENOENT;
  it->second.owner = owner;
  return 0;
}

// --- Metadata key listing ---

namespace {

// State of one listing between calls: a sorted copy of the keys and the position of the next one
// to hand out. Being a copy, it does not change when users or accounts are added or removed
// midway.
struct KeyListing {
  std::vector<std::string> keys;
  size_t pos = 0;
};

}  // namespace

// Starts a listing of "user" or "account" keys; another section gives -EINVAL and leaves the
// handle unset. On success the caller owns the handle and must pass it to meta_list_keys_complete
// once.
int MemoryStore::meta_list_keys_init(const DoutPrefixProvider*, const std::string& section,
                                     const std::string& marker, void** handle) {
  std::lock_guard l(lock);
  if (const int r = enter({"meta_list_keys_init", section, marker}); r < 0) return r;
  auto listing = std::make_unique<KeyListing>();
  if (section == "user") {
    for (const auto& [id, stored] : users) listing->keys.push_back(id.to_str());
  } else if (section == "account") {
    for (const auto& [id, stored] : accounts) listing->keys.push_back(id);
  } else {
    return -EINVAL;
  }
  // Needed for the binary search below. With keys a and c, marker b starts at c, so the marker
  // itself need not exist.
  std::sort(listing->keys.begin(), listing->keys.end());
  if (!marker.empty())
    listing->pos = std::upper_bound(listing->keys.begin(), listing->keys.end(), marker) -
                   listing->keys.begin();
  *handle = listing.release();
  return 0;
}

// Hands out up to max further keys and moves the position on. Five keys with max 2 come as 2, 2
// and 1, with truncated true, true and false. A scripted error returns before the position moves,
// so the same page can be asked for again.
int MemoryStore::meta_list_keys_next(const DoutPrefixProvider*, void* handle, int max,
                                     std::list<std::string>& keys, bool* truncated) {
  std::lock_guard l(lock);
  if (const int r = enter({"meta_list_keys_next", "", "", max}); r < 0) return r;
  auto* listing = static_cast<KeyListing*>(handle);
  keys.clear();
  while (listing->pos < listing->keys.size() && static_cast<int>(keys.size()) < max)
    keys.push_back(listing->keys[listing->pos++]);
  *truncated = listing->pos < listing->keys.size();
  return 0;
}

// Frees the listing. It returns nothing and so cannot fail, which is why it counts and logs by
// hand and leaves queued scripts alone. The handle must not be used afterwards; a null one is
// harmless to delete.
void MemoryStore::meta_list_keys_complete(void* handle) {
  std::lock_guard l(lock);
  ++call_counts["meta_list_keys_complete"];
  log.push_back({"meta_list_keys_complete"});
  delete static_cast<KeyListing*>(handle);
}

}  // namespace zib::sal
