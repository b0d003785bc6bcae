#include "sal/memory_store.h"

#include <cerrno>
#include <variant>

namespace zib::sal {

class MemoryStore::MemoryUser : public User {
 public:
  MemoryUser(MemoryStore* store, const zib_user& id) : store(store) { info.user_id = id; }
  MemoryUser(MemoryStore* store, ZIBUserInfo info) : store(store), info(std::move(info)) {}

  int load_user(const DoutPrefixProvider*, optional_yield) override {
    return store->load_user_info(info.user_id, &info);
  }
  const zib_user& get_id() const override { return info.user_id; }
  const std::string& get_display_name() const override { return info.display_name; }
  const ZIBUserInfo& get_info() const override { return info; }

 private:
  MemoryStore* store;
  ZIBUserInfo info;
};

void MemoryStore::put_user(const ZIBUserInfo& info, const std::string& email) {
  std::lock_guard l(lock);
  // A replaced user no longer holds its old keys or address.
  std::erase_if(users_by_key, [&](const auto& e) { return e.second == info.user_id; });
  std::erase_if(owners_by_email, [&](const auto& e) {
    const auto* u = std::get_if<zib_user>(&e.second);
    return u != nullptr && *u == info.user_id;
  });
  users[info.user_id] = info;
  for (const auto& [id, key] : info.access_keys) users_by_key[id] = info.user_id;
  if (!email.empty()) owners_by_email[email] = zib_owner{info.user_id};
}

void MemoryStore::put_account(const std::string& id, const ZIBAccountInfo& info,
                              const std::string& email) {
  std::lock_guard l(lock);
  accounts[id] = info;
  if (!email.empty()) owners_by_email[email] = zib_owner{zib_account_id{id}};
}

void MemoryStore::script(const std::string& op, std::deque<int> results) {
  std::lock_guard l(lock);
  auto& q = scripts[op];
  q.insert(q.end(), results.begin(), results.end());
}

int MemoryStore::calls(const std::string& op) const {
  std::lock_guard l(lock);
  auto it = call_counts.find(op);
  return it == call_counts.end() ? 0 : it->second;
}

bool MemoryStore::scripted(const std::string& op, int* r) {
  ++call_counts[op];
  auto it = scripts.find(op);
  if (it == scripts.end() || it->second.empty()) return false;
  *r = it->second.front();
  it->second.pop_front();
  return true;
}

int MemoryStore::load_user_info(const zib_user& id, ZIBUserInfo* out) {
  std::lock_guard l(lock);
  int r;
  if (scripted("load_user", &r) && r < 0) return r;
  auto it = users.find(id);
  if (it == users.end()) return -ENOENT;
  *out = it->second;
  return 0;
}

std::unique_ptr<User> MemoryStore::get_user(const zib_user& u) {
  return std::make_unique<MemoryUser>(this, u);
}

int MemoryStore::get_user_by_access_key(const DoutPrefixProvider*, std::string_view key,
                                        optional_yield, std::unique_ptr<User>* user) {
  std::lock_guard l(lock);
  int r;
  if (scripted("get_user_by_access_key", &r)) {
    if (r == 0) *user = std::make_unique<MemoryUser>(this, zib_user{});
    return r;
  }
  auto it = users_by_key.find(key);
  if (it == users_by_key.end()) return -ENOENT;
  *user = std::make_unique<MemoryUser>(this, users.at(it->second));
  return 0;
}

int MemoryStore::load_account_by_id(const DoutPrefixProvider*, optional_yield, std::string_view id,
                                    ZIBAccountInfo& info, Attrs& attrs,
                                    ZIBObjVersionTracker& objv) {
  std::lock_guard l(lock);
  int r;
  if (scripted("load_account_by_id", &r) && r < 0) return r;
  auto it = accounts.find(id);
  if (it == accounts.end()) return -ENOENT;
  info = it->second;
  attrs.clear();
  objv = ZIBObjVersionTracker{};
  return 0;
}

int MemoryStore::load_owner_by_email(const DoutPrefixProvider*, optional_yield,
                                     std::string_view email, zib_owner& owner) {
  std::lock_guard l(lock);
  int r;
  if (scripted("load_owner_by_email", &r) && r < 0) return r;
  auto it = owners_by_email.find(email);
  if (it == owners_by_email.end()) return -ENOENT;
  owner = it->second;
  return 0;
}

}  // namespace zib::sal
