/*
 * Carries out the administrative operations on accounts: create, show, change, report statistics,
 * list users and delete. Apart from create, each operation first resolves the account through one
 * of two lookup helpers, then works on the loaded record and returns 0 or a negative error, with a
 * text in err_msg for many of the failures. Changes go to the store before the record is printed,
 * so a rejected change produces no output. Deletion walks everything the account owns through one
 * paging template, and removes the account record last.
 */
#include "zib/admin/accounts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/json_codec.h"
#include "log/dout.h"
#include "log/escape.h"
#include "sal/driver.h"
#include "zib/ids/account.h"
#include "zib/ids/url.h"
#include "zib/quota/bucket_stats.h"
#include "zib/records/account_info.h"
#include "zib/records/group_info.h"
#include "zib/records/quota.h"
#include "zib/records/user_info.h"

#define dout_subsys vorn_subsys_zib

namespace zib::account {

namespace {

// A looked-up account with what goes back to the store on a write or a deletion.
struct LoadedAccount {
  ZIBAccountInfo info;
  zib::sal::Attrs attrs;
  // Filled by the lookup and handed back by modify and remove, so the store receives the version
  // that was read.
  ZIBObjVersionTracker objv;
};

// Guards load_account, which falls through to the e-mail lookup without checking. With by_email
// false a success means an id or name is present, so that last branch is not reached.
bool has_lookup_key(const AdminOpState& op_state, bool by_email) {
  return !op_state.account_id.empty() || !op_state.account_name.empty() ||
         (by_email && !op_state.email.empty());
}

// Lookup by id, else by tenant and name, else (when `by_email`) by e-mail; the caller has
// checked that one of them is given. Returns the store's result.
int load_account(const DoutPrefixProvider* dpp, zib::sal::Driver* driver,
                 const AdminOpState& op_state, LoadedAccount& acct, optional_yield y) {
  // The order matters to modify: an id given with a name finds the account by id, leaving the name
  // free to act as the new name. A name given with an e-mail works the same way for changing the
  // e-mail.
  if (!op_state.account_id.empty()) {
    return driver->load_account_by_id(dpp, y, op_state.account_id, acct.info, acct.attrs,
                                      acct.objv);
  }
  // The tenant takes part in the lookup here alone; ids and e-mails are looked up without it.
  if (!op_state.account_name.empty()) {
    return driver->load_account_by_name(dpp, y, op_state.tenant, op_state.account_name, acct.info,
                                        acct.attrs, acct.objv);
  }
  return driver->load_account_by_email(dpp, y, op_state.email, acct.info, acct.attrs, acct.objv);
}

// The lookup of info, modify and remove: the store's failure comes back without a text.
int lookup_any(const DoutPrefixProvider* dpp, zib::sal::Driver* driver,
               const AdminOpState& op_state, LoadedAccount& acct, std::string& err_msg,
               optional_yield y) {
  if (!has_lookup_key(op_state, true)) {
    err_msg = "requires --account-id or --account-name or --email";
    return -EINVAL;
  }
  return load_account(dpp, driver, op_state, acct, y);
}

// The lookup of stats and list_users: by id or name only, and a failure is named.
int lookup_by_id_or_name(const DoutPrefixProvider* dpp, zib::sal::Driver* driver,
                         const AdminOpState& op_state, LoadedAccount& acct, std::string& err_msg,
                         optional_yield y) {
  if (!has_lookup_key(op_state, false)) {
    err_msg = "requires account id or name";
    return -EINVAL;
  }
  int r = load_account(dpp, driver, op_state, acct, y);
  // Sets one general text for any store failure; the store's own code is still what the caller
  // gets.
  if (r < 0) err_msg = "failed to load account";
  return r;
}

// An unset option leaves the field as it was: the record's built-in default in create, the stored
// value in modify. A value that is set is copied without a range check, zero included.
void apply_limits(const AdminOpState& op_state, ZIBAccountInfo& info) {
  if (op_state.max_users) info.max_users = *op_state.max_users;
  if (op_state.max_roles) info.max_roles = *op_state.max_roles;
  if (op_state.max_groups) info.max_groups = *op_state.max_groups;
  if (op_state.max_access_keys) info.max_access_keys = *op_state.max_access_keys;
  if (op_state.max_buckets) info.max_buckets = *op_state.max_buckets;
}

// Called once the record is loaded or stored, so a failed operation has not started any output.
void dump_account(const ZIBAccountInfo& info, ZIBFormatterFlusher& flusher) {
  flusher.start(0);
  encode_json("AccountInfo", info, flusher.get_formatter());
  flusher.flush();
}

// What remove does with each kind of thing an account owns.
struct OwnedKind {
  const char* list_failed;
  const char* refusal;
  // Kept positive here; remove_owned negates it when it refuses.
  int refusal_errno;
};
constexpr OwnedKind kUsers{"Unable to list account users",
                           "The account cannot be deleted until all users are removed.", ENOTEMPTY};
// Buckets refuse with EEXIST where the other kinds use ENOTEMPTY, so callers can see different
// codes for the same sort of refusal.
constexpr OwnedKind kBuckets{"Unable to list account buckets",
                             "The account cannot be deleted until all buckets are removed.",
                             EEXIST};
constexpr OwnedKind kRoles{"Unable to list account roles",
                           "The account cannot be deleted until all roles are removed.", ENOTEMPTY};
constexpr OwnedKind kGroups{"Unable to list account groups",
                            "The account cannot be deleted until all groups are removed.",
                            ENOTEMPTY};
constexpr OwnedKind kOidcProviders{
    "Unable to list account oidc providers",
    "The account cannot be deleted until all OpenIDConnectProviders are removed.", ENOTEMPTY};
constexpr OwnedKind kTopics{"Unable to list account topics",
                            "The account cannot be deleted until all topics are removed.",
                            ENOTEMPTY};

constexpr int kRemovePageSize = 100;

// Walks the pages of one kind. `list_page(marker, items, next)` fills a page and returns the
// store's result; `remove_one(item)` removes one entry and returns 0 or a negative result with
// `err_msg` set. Without purge a non-empty page refuses the removal.
template <class Item, class ListPage, class RemoveOne>
int remove_owned(const OwnedKind& kind, bool purge, ListPage list_page, RemoveOne remove_one,
                 std::string& err_msg) {
  // With purge, 250 users delivered in full pages take three rounds of 100, 100 and 50, and the
  // empty marker after the last one ends the loop. Without purge the first non-empty page already
  // decides the result, while an empty page that has a next marker just moves on.
  std::vector<Item> items;
  std::string marker;
  do {
    std::string next;
    int r = list_page(marker, items, next);
    // Checked before the items are looked at, because the listing callbacks move their page out
    // even when the call failed.
    if (r < 0) {
      err_msg = kind.list_failed;
      return r;
    }
    if (!items.empty() && !purge) {
      err_msg = kind.refusal;
      return -kind.refusal_errno;
    }
    // Stops at the first failure and restores nothing, so entries removed earlier stay removed.
    // Running the operation again continues with whatever is left.
    for (const Item& item : items) {
      r = remove_one(item);
      if (r < 0) return r;
    }
    // This marker was obtained before the page's entries were removed, so the store has to be able
    // to continue from it once they are gone.
    marker = std::move(next);
  } while (!marker.empty());
  return 0;
}

// Handles users, buckets, roles, groups, OpenID Connect providers and topics in turn and stops at
// the first kind that fails. Without purge the refusal therefore names the first kind found. With
// purge nothing is checked up front: if a group cannot be deleted, the users, buckets and roles
// are already gone.
int remove_owned_all(const DoutPrefixProvider* dpp, zib::sal::Driver* driver,
                     const ZIBAccountInfo& info, bool purge, std::string& err_msg,
                     optional_yield y) {
  int r = remove_owned<ZIBUserInfo>(
      kUsers, purge,
      [&](const std::string& marker, std::vector<ZIBUserInfo>& items, std::string& next) {
        // Each kind has its own page type in the store, so the callback repacks it into the vector
        // and marker that remove_owned works with.
        zib::sal::UserList page;
        int ret = driver->list_account_users(dpp, y, info.id, info.tenant, "", marker,
                                             kRemovePageSize, page);
        items = std::move(page.users);
        next = std::move(page.next_marker);
        return ret;
      },
      [&](const ZIBUserInfo& u) {
        // Taken before the removal, as both the error text and the log line need it.
        const std::string id = u.user_id.to_str();
        int ret = driver->get_user(u.user_id)->remove_user(dpp, y);
        if (ret < 0) {
          err_msg = fmt::format("unable to delete user {}", id);
          return ret;
        }
        // Identifiers are escaped before logging, here and for the other kinds, because their text
        // is chosen by users.
        ldpp_dout(dpp, 1) << "Deleted account user " << zib::log_escaped(id) << dendl;
        return 0;
      },
      err_msg);
  if (r < 0) return r;

  // The buckets handled here are those whose owner is the account itself, so the owner is built
  // from the account id.
  const zib_owner owner{info.id};
  r = remove_owned<ZIBBucketEnt>(
      kBuckets, purge,
      [&](const std::string& marker, std::vector<ZIBBucketEnt>& items, std::string& next) {
        zib::sal::BucketList page;
        int ret = driver->list_buckets(dpp, owner, info.tenant, marker, std::string(),
                                       kRemovePageSize, false, page, y);
        items = std::move(page.buckets);
        next = std::move(page.next_marker);
        return ret;
      },
      [&](const ZIBBucketEnt& ent) {
        std::unique_ptr<zib::sal::Bucket> bucket;
        // The listing returns plain entries; removing one needs the bucket object, so it is loaded
        // first, and a failure to load stops the purge as a failed removal does.
        int ret = driver->load_bucket(dpp, ent.bucket, &bucket, y);
        if (ret < 0) {
          err_msg = fmt::format("unable to load bucket {}", ent.bucket.name);
          return ret;
        }
        ret = bucket->remove(dpp, true, y);
        if (ret < 0) {
          err_msg = fmt::format("unable to delete bucket {}", ent.bucket.name);
          return ret;
        }
        ldpp_dout(dpp, 1) << "Deleted account bucket " << zib::log_escaped(ent.bucket.name)
                          << dendl;
        return 0;
      },
      err_msg);
  if (r < 0) return r;

  r = remove_owned<zib::sal::ZIBRoleInfo>(
      kRoles, purge,
      [&](const std::string& marker, std::vector<zib::sal::ZIBRoleInfo>& items, std::string& next) {
        zib::sal::RoleList page;
        int ret = driver->list_account_roles(dpp, y, info.id, "", marker, kRemovePageSize, page);
        items = std::move(page.roles);
        next = std::move(page.next_marker);
        return ret;
      },
      [&](const zib::sal::ZIBRoleInfo& role) {
        int ret = driver->get_role(role)->delete_obj(dpp, y);
        if (ret < 0) {
          err_msg = fmt::format("unable to delete role {}", role.name);
          return ret;
        }
        ldpp_dout(dpp, 1) << "Deleted account role " << zib::log_escaped(role.name) << dendl;
        return 0;
      },
      err_msg);
  if (r < 0) return r;

  r = remove_owned<ZIBGroupInfo>(
      kGroups, purge,
      [&](const std::string& marker, std::vector<ZIBGroupInfo>& items, std::string& next) {
        zib::sal::GroupList page;
        int ret = driver->list_account_groups(dpp, y, info.id, "", marker, kRemovePageSize, page);
        items = std::move(page.groups);
        next = std::move(page.next_marker);
        return ret;
      },
      [&](const ZIBGroupInfo& group) {
        // The listing supplies no version for a group, so the tracker passed along is a fresh one.
        ZIBObjVersionTracker objv;
        int ret = driver->remove_group(dpp, y, group, objv);
        if (ret < 0) {
          err_msg = fmt::format("unable to delete group {}", group.id);
          return ret;
        }
        ldpp_dout(dpp, 1) << "Deleted account group " << zib::log_escaped(group.id) << dendl;
        return 0;
      },
      err_msg);
  if (r < 0) return r;

  // The providers come in one list, so there is a single "page".
  r = remove_owned<zib::sal::ZIBOIDCProviderInfo>(
      kOidcProviders, purge,
      [&](const std::string&, std::vector<zib::sal::ZIBOIDCProviderInfo>& items,
          std::string& next) {
        // The empty marker makes remove_owned stop after this one round.
        next.clear();
        return driver->list_account_oidc_providers(dpp, y, info.id, items);
      },
      [&](const zib::sal::ZIBOIDCProviderInfo& provider) {
        // The store call takes the URL as url_remove_prefix returns it, while the messages show
        // provider_url as it was listed.
        int ret =
            driver->remove_oidc_provider(dpp, y, info.id, url_remove_prefix(provider.provider_url));
        if (ret < 0) {
          err_msg = fmt::format("unable to delete oidc provider {}", provider.provider_url);
          return ret;
        }
        ldpp_dout(dpp, 1) << "Deleted account oidc provider "
                          << zib::log_escaped(provider.provider_url) << dendl;
        return 0;
      },
      err_msg);
  if (r < 0) return r;

  // The last kind, so its result is the result of the whole walk: 0 means each of the six kinds
  // was walked to its end without a failure.
  return remove_owned<std::string>(
      kTopics, purge,
      [&](const std::string& marker, std::vector<std::string>& items, std::string& next) {
        zib::sal::TopicList page;
        int ret = driver->list_account_topics(dpp, y, info.tenant, marker, kRemovePageSize, page);
        items = std::move(page.topics);
        next = std::move(page.next_marker);
        return ret;
      },
      [&](const std::string& topic) {
        ZIBObjVersionTracker objv;
        int ret = driver->remove_topic(topic, info.tenant, objv, y, dpp);
        if (ret < 0) {
          err_msg = fmt::format("unable to delete topic {}", topic);
          return ret;
        }
        ldpp_dout(dpp, 1) << "Deleted account topic " << zib::log_escaped(topic) << dendl;
        return 0;
      },
      err_msg);
}

}  // namespace

int create(const DoutPrefixProvider* dpp, zib::sal::Driver* driver, const AdminOpState& op_state,
           std::string& err_msg, ZIBFormatterFlusher& flusher, optional_yield y) {
  // A name is optional: an empty one skips validation and the account is stored without a name.
  if (!op_state.account_name.empty() && !validate_name(op_state.account_name, &err_msg)) {
    return -EINVAL;
  }

  ZIBAccountInfo info;
  info.tenant = op_state.tenant;
  info.name = op_state.account_name;
  info.email = op_state.email;
  apply_limits(op_state, info);

  // The context may be null. The quotas then keep the record's own defaults, and the id and
  // version generators below are passed the null pointer.
  VornContext* cct = dpp->get_cct();
  if (cct) {
    // Both quotas start from the configuration. The quota options of op_state are not read here;
    // they take effect through modify.
    zib_apply_default_account_quota(info.quota, cct->_conf);
    zib_apply_default_bucket_quota(info.bucket_quota, cct->_conf);
  }

  if (!op_state.account_id.empty()) {
    // A caller's id must pass validation before it is used, and a bad one ends the operation
    // before anything is stored.
    if (!validate_id(op_state.account_id, &err_msg)) return -EINVAL;
    info.id = zib_account_id{op_state.account_id};
  } else {
    info.id = zib_account_id{generate_id(cct)};
  }

  ZIBObjVersionTracker objv;
  // A new record has no version that was read earlier, so one is generated for the write.
  objv.generate_new_write_ver(cct);
  const zib::sal::Attrs attrs;
  // There is no previous record, hence the null pointer; modify passes false and the old record in
  // the same places.
  int r = driver->store_account(dpp, y, true, info, nullptr, attrs, objv);
  if (r < 0) return r;

  dump_account(info, flusher);
  return 0;
}

int info(const DoutPrefixProvider* dpp, zib::sal::Driver* driver, const AdminOpState& op_state,
         std::string& err_msg, ZIBFormatterFlusher& flusher, optional_yield y) {
  LoadedAccount acct;
  int r = lookup_any(dpp, driver, op_state, acct, err_msg, y);
  if (r < 0) return r;
  dump_account(acct.info, flusher);
  return 0;
}

int modify(const DoutPrefixProvider* dpp, zib::sal::Driver* driver, const AdminOpState& op_state,
           std::string& err_msg, ZIBFormatterFlusher& flusher, optional_yield y) {
  LoadedAccount acct;
  int r = lookup_any(dpp, driver, op_state, acct, err_msg, y);
  if (r < 0) return r;
  // A copy made before any edit. The reference below changes acct.info in place, so without the
  // copy the store would get the same record as both old and new.
  const ZIBAccountInfo old_info = acct.info;
  ZIBAccountInfo& info = acct.info;

  // The tenant can be given to find an account by name, so a matching one is accepted. A different
  // one can appear when the lookup went by id or e-mail, and is refused.
  if (!op_state.tenant.empty() && op_state.tenant != info.tenant) {
    err_msg = "cannot modify account tenant";
    return -EINVAL;
  }
  // Empty means "not given", for the name as for the e-mail below, so modify can replace these two
  // fields but not clear them.
  if (!op_state.account_name.empty()) {
    if (!validate_name(op_state.account_name, &err_msg)) return -EINVAL;
    info.name = op_state.account_name;
  }
  if (!op_state.email.empty()) info.email = op_state.email;
  apply_limits(op_state, info);

  // The scope must be exact: any other text, empty included, changes no quota.
  ZIBQuotaInfo* quota = nullptr;
  // The pointer aims into the record being edited, so the assignments below go straight into what
  // is stored.
  if (op_state.quota_scope == "account") {
    quota = &info.quota;
  } else if (op_state.quota_scope == "bucket") {
    quota = &info.bucket_quota;
  }
  if (quota) {
    // Each part is changed on its own: scope "bucket" with just quota_enabled set switches the
    // bucket quota and keeps both of its limits.
    if (op_state.quota_max_size) quota->max_size = *op_state.quota_max_size;
    if (op_state.quota_max_objects) quota->max_objects = *op_state.quota_max_objects;
    if (op_state.quota_enabled) quota->enabled = *op_state.quota_enabled;
  }

  // The attributes go back exactly as loaded, since no option changes them.
  r = driver->store_account(dpp, y, false, info, &old_info, acct.attrs, acct.objv);
  if (r < 0) return r;

  dump_account(info, flusher);
  return 0;
}

int stats(const DoutPrefixProvider* dpp, zib::sal::Driver* driver, const AdminOpState& op_state,
          bool sync_stats, bool reset_stats, std::string& err_msg, ZIBFormatterFlusher& flusher,
          optional_yield y) {
  LoadedAccount acct;
  int r = lookup_by_id_or_name(dpp, driver, op_state, acct, err_msg, y);
  if (r < 0) return r;

  const zib_owner owner{acct.info.id};
  // Syncing takes precedence: when both flags are set, the reset is not performed.
  if (sync_stats) {
    r = zib_sync_all_stats(dpp, y, driver, owner, acct.info.tenant);
    if (r < 0) {
      err_msg = "failed to sync account stats";
      return r;
    }
  } else if (reset_stats) {
    r = driver->reset_stats(dpp, y, owner);
    if (r < 0) {
      err_msg = "failed to reset account stats";
      return r;
    }
  }

  ZIBStorageStats totals;
  vorn::real_time last_synced{};
  vorn::real_time last_updated{};
  // Read after the sync or reset, so the figures printed are those the store reports afterwards. A
  // failure here returns the code without a text.
  r = driver->load_stats(dpp, y, owner, totals, last_synced, last_updated);
  if (r < 0) return r;

  flusher.start(0);
  vorn::Formatter* f = flusher.get_formatter();
  f->open_object_section("AccountStats");
  encode_json("stats", totals, f);
  encode_json("last_synced", last_synced, f);
  encode_json("last_updated", last_updated, f);
  f->close_section();
  flusher.flush();
  return 0;
}

int list_users(const DoutPrefixProvider* dpp, zib::sal::Driver* driver,
               const AdminOpState& op_state, const std::string& path_prefix,
               const std::string& marker, bool max_entries_specified, int32_t max_entries,
               bool root_only, std::string& err_msg, ZIBFormatterFlusher& flusher,
               optional_yield y) {
  LoadedAccount acct;
  int r = lookup_by_id_or_name(dpp, driver, op_state, acct, err_msg, y);
  if (r < 0) return r;

  constexpr int32_t kPageSize = 100;
  vorn::Formatter* f = flusher.get_formatter();
  // The caller's marker is where the first page starts, which lets a listing continue from the
  // marker an earlier limited call printed.
  std::string next_marker = marker;
  flusher.start(0);
  // The output has two shapes: with a limit, an object "result" holding "keys" and possibly
  // "marker"; without one, the bare "keys" array.
  if (max_entries_specified) {
    f->open_object_section("result");
  } else {
    // Stands for "no limit", so that the same countdown serves both cases and each request still
    // asks for 100.
    max_entries = std::numeric_limits<int32_t>::max();
  }
  f->open_array_section("keys");

  // Reused from round to round, which is why the not-found case below has to clear both of its
  // fields.
  zib::sal::UserList page;
  do {
    // Asks for no more than is left: a limit of 250 gives requests for 100, 100 and 50 when the
    // pages come back full. The loop tests at its end, so a limit of 0 still makes one request,
    // for 0 entries.
    r = driver->list_account_users(dpp, y, acct.info.id, acct.info.tenant, path_prefix, next_marker,
                                   std::min(kPageSize, max_entries), page);
    if (r == -ENOENT) {
      // No such listing: an empty page that ends it.
      page.users.clear();
      // With the marker empty the loop ends normally, so the open sections are closed and the call
      // succeeds.
      page.next_marker.clear();
    } else if (r < 0) {
      err_msg = "failed to list users";
      return r;
    }
    for (const ZIBUserInfo& u : page.users) {
      if (root_only && u.type != TYPE_ROOT) continue;
      encode_json("key", u.user_id, f);
    }
    // Writes out each page as it comes, so a long listing does not pile up in the formatter.
    flusher.flush();
    // Skipped users count too, so a root-only listing stops where a full one would.
    max_entries -= static_cast<int32_t>(page.users.size());
    next_marker = page.next_marker;
  } while (!next_marker.empty() && max_entries > 0);

  f->close_section();  // keys
  if (max_entries_specified) {
    // Present just when the limit stopped the listing before its end; its absence tells the caller
    // that there is nothing further to fetch.
    if (!next_marker.empty()) encode_json("marker", next_marker, f);
    f->close_section();  // result
  }
  flusher.flush();
  return 0;
}

// Prints nothing on success, so the flusher goes unused.
int remove(const DoutPrefixProvider* dpp, zib::sal::Driver* driver, const AdminOpState& op_state,
           std::string& err_msg, ZIBFormatterFlusher& /*flusher*/, optional_yield y) {
  LoadedAccount acct;
  int r = lookup_any(dpp, driver, op_state, acct, err_msg, y);
  if (r < 0) return r;

  // The account record must outlast what it owns: if this step refuses or fails, the account can
  // still be looked up and the removal tried again.
  r = remove_owned_all(dpp, driver, acct.info, op_state.purge, err_msg, y);
  if (r < 0) return r;

  // Uses the version from the lookup, made before the owned entries were removed.
  return driver->delete_account(dpp, y, acct.info, acct.objv);
}

}  // namespace zib::account
