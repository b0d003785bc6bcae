// Account administration for the gateway's administrative front end: create, show, change,
// count, list the users of and remove accounts through the store driver. The front end fills
// an AdminOpState; the operations write their JSON output through a ZIBFormatterFlusher and,
// on the failures named below, a reason into `err_msg`. Each returns 0 or a negative error
// number (-22 invalid argument, -2 not found, -39 not empty, -17 exists, or the store's).
// Stateless; concurrent changes are left to the store through the record's version tracker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/optional_yield.h"
#include "zib/admin/formatter_flusher.h"

class DoutPrefixProvider;

namespace zib::sal {
class Driver;
}

namespace zib::account {

// What the front end asks for. A text counts as given when it is not empty.
struct AdminOpState {
  std::string account_id;  // lookup key, or the id to create the account with
  std::string tenant;      // part of a lookup by name; tenant of a new account
  std::string account_name;
  std::string email;
  std::optional<int32_t> max_users;
  std::optional<int32_t> max_roles;
  std::optional<int32_t> max_groups;
  std::optional<int32_t> max_access_keys;
  std::optional<int32_t> max_buckets;
  // "account" or "bucket": the quota the next three fields change (modify only).
  std::string quota_scope;
  std::optional<int64_t> quota_max_size;
  std::optional<int64_t> quota_max_objects;
  std::optional<bool> quota_enabled;
  // remove deletes what the account owns instead of refusing.
  bool purge = false;
};

// Stores a new account (never overwriting one) with the given tenant, name, e-mail and limits,
// the configured default quotas and the given or a generated id, and writes it as
// "AccountInfo". The op state's quota fields are not used.
int create(const DoutPrefixProvider* dpp, zib::sal::Driver* driver, const AdminOpState& op_state,
           std::string& err_msg, ZIBFormatterFlusher& flusher, optional_yield y);

// Finds the account by id, else by tenant and name, else by e-mail, and writes it as
// "AccountInfo".
int info(const DoutPrefixProvider* dpp, zib::sal::Driver* driver, const AdminOpState& op_state,
         std::string& err_msg, ZIBFormatterFlusher& flusher, optional_yield y);

// Finds the account as info does, applies the given name, e-mail, limits and quota fields
// (the tenant cannot change), stores it against the version read and writes it as
// "AccountInfo".
int modify(const DoutPrefixProvider* dpp, zib::sal::Driver* driver, const AdminOpState& op_state,
           std::string& err_msg, ZIBFormatterFlusher& flusher, optional_yield y);

// Finds the account by id or by tenant and name; with `sync_stats` rebuilds its statistics
// from its buckets, else with `reset_stats` resets them; then writes "AccountStats".
int stats(const DoutPrefixProvider* dpp, zib::sal::Driver* driver, const AdminOpState& op_state,
          bool sync_stats, bool reset_stats, std::string& err_msg, ZIBFormatterFlusher& flusher,
          optional_yield y);

// Writes the ids of the account's users under `path_prefix`, from `marker`, as the array
// "keys", flushed page by page. With `max_entries_specified` at most `max_entries` users are
// counted (skipped ones included) and the array sits in the object "result" with the next
// "marker" when more remain. With `root_only` only root users are written.
int list_users(const DoutPrefixProvider* dpp, zib::sal::Driver* driver,
               const AdminOpState& op_state, const std::string& path_prefix,
               const std::string& marker, bool max_entries_specified, int32_t max_entries,
               bool root_only, std::string& err_msg, ZIBFormatterFlusher& flusher,
               optional_yield y);

// Removes the account once it owns no users, buckets, roles, groups, OIDC providers or topics;
// with `purge` it first removes all of them, and stops at the first failure (not atomic: what
// was removed stays removed). Writes no output.
int remove(const DoutPrefixProvider* dpp, zib::sal::Driver* driver, const AdminOpState& op_state,
           std::string& err_msg, ZIBFormatterFlusher& flusher, optional_yield y);

}  // namespace zib::account
