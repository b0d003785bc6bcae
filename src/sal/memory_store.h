// zib::sal::MemoryStore: a complete in-memory store driver for tests and tools. Holds users
// (by id, access key and e-mail) and accounts (by id), and can be scripted to answer the next
// calls of an operation with given results, so callers' retry and error paths can be tested.
// Thread-safe.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "sal/driver.h"

namespace zib::sal {

class MemoryStore : public Driver {
 public:
  // Stores or replaces a user, with its access keys and `email` (which may be empty); a
  // replaced user keeps none of its old keys or address.
  void put_user(const ZIBUserInfo& info, const std::string& email = "");
  void put_account(const std::string& id, const ZIBAccountInfo& info,
                   const std::string& email = "");

  // The next calls of `op` (an operation's name, e.g. "get_user_by_access_key", or "load_user"
  // for User::load_user on a handle from this store) take these results in order before the
  // store is consulted again. A scripted negative result is
  // returned as it is. A scripted 0 makes get_user_by_access_key hand back a handle on an empty
  // user; the other operations answer it from the store.
  void script(const std::string& op, std::deque<int> results);
  // How often `op` was called.
  int calls(const std::string& op) const;

  std::unique_ptr<User> get_user(const zib_user& u) override;
  int get_user_by_access_key(const DoutPrefixProvider* dpp, std::string_view key, optional_yield y,
                             std::unique_ptr<User>* user) override;
  int load_account_by_id(const DoutPrefixProvider* dpp, optional_yield y, std::string_view id,
                         ZIBAccountInfo& info, Attrs& attrs, ZIBObjVersionTracker& objv) override;
  int load_owner_by_email(const DoutPrefixProvider* dpp, optional_yield y, std::string_view email,
                          zib_owner& owner) override;

 private:
  class MemoryUser;

  // Counts the call; true with *r set when a scripted result is due.
  bool scripted(const std::string& op, int* r);
  // User::load_user of a handle made by this store (scripted as "load_user").
  int load_user_info(const zib_user& id, ZIBUserInfo* out);

  mutable std::mutex lock;
  std::map<zib_user, ZIBUserInfo> users;
  std::map<std::string, zib_user, std::less<>> users_by_key;
  std::map<std::string, zib_owner, std::less<>> owners_by_email;
  std::map<std::string, ZIBAccountInfo, std::less<>> accounts;
  std::map<std::string, std::deque<int>> scripts;
  std::map<std::string, int> call_counts;
};

}  // namespace zib::sal
