/*
 * Holds the table of options and finds a row by its name. The table is a compile-time constant and
 * carries defaults, not the values a running process has configured. Defaults are kept as text
 * whatever the type, so a UINT default such as "1000" is still to be parsed by whoever reads it.
 * find_option searches by halving, which works only on sorted rows; sorted() proves that order
 * while compiling. A new option therefore goes in at its sorted place, not at the end.
 */
#include "common/options.h"

#include <algorithm>

namespace vorn {

namespace {

using T = Option::type_t;

// Keep sorted by name: lookups binary-search it.
constexpr Option kOptions[] = {
    {"admin_socket", T::STR, "", "path of the admin socket"},
    {"chdir", T::STR, "/", "directory a daemon changes to"},
    {"crash_dir", T::STR, "/var/lib/vorn/crash", "directory for crash reports"},
    {"daemonize", T::BOOL, "false", "run in the background"},
    {"debug_deliberately_leak_memory", T::BOOL, "false",
     "debugging: log the leak-check notice at start-up"},
    {"erasure_code_dir", T::STR, "", "directory of erasure-code plug-ins"},
    {"err_to_stderr", T::BOOL, "true", "write errors to standard error"},
    {"fatal_signal_handlers", T::BOOL, "true", "install the fatal-signal handlers"},
    {"log_file", T::STR, "", "the log file; empty for none"},
    {"log_flush_on_exit", T::BOOL, "false", "flush the log when the process exits"},
    {"log_to_stderr", T::BOOL, "false", "write all gathered entries to standard error"},
    {"no_config_file", T::BOOL, "false", "start without reading a configuration file"},
    {"no_mon_config", T::BOOL, "false", "do not fetch configuration from the monitors"},
    {"osd_erasure_code_plugins", T::STR, "", "erasure-code plug-ins to preload"},
    {"pid_file", T::STR, "", "path of the pid file; empty for none"},
    {"run_dir", T::STR, "/var/run/vorn", "directory for run-time files"},
    {"set_keepcaps", T::BOOL, "false", "keep capabilities across the user change"},
    {"setgroup", T::STR, "", "group to run as"},
    {"setuser", T::STR, "", "user to run as"},
    {"setuser_match_path", T::STR, "", "change user only if this path belongs to it"},
    {"thp", T::BOOL, "false", "allow transparent huge pages"},
    {"use_crash_handler", T::BOOL, "false", "install the minidump crash handler"},
    {"zib_account_default_quota_max_objects", T::INT, "-1", "new accounts' object quota; -1: none"},
    {"zib_account_default_quota_max_size", T::INT, "-1", "new accounts' byte quota; -1: none"},
    {"zib_backend_store", T::STR, "zuvok", "the gateway's store back end"},
    {"zib_bucket_default_quota_max_objects", T::INT, "-1", "new buckets' object quota; -1: none"},
    {"zib_bucket_default_quota_max_size", T::INT, "-1", "new buckets' byte quota; -1: none"},
    {"zib_default_request_uri", T::STR, "", "request URI of a request without REQUEST_URI"},
    {"zib_default_script_uri", T::STR, "", "script URI of a request without SCRIPT_URI"},
    {"zib_defer_to_bucket_acls", T::STR, "",
     "let bucket ACLs decide object access: \"recurse\" or \"full_control\""},
    {"zib_enable_ops_log", T::BOOL, "false", "write an ops-log entry for every request"},
    {"zib_enable_usage_log", T::BOOL, "false", "account usage per user and bucket"},
    {"zib_forwarded_https_trusted", T::BOOL, "false",
     "believe the Forwarded and X-Forwarded-Proto headers about TLS"},
    {"zib_iam_policy_trace", T::BOOL, "false", "log every policy evaluation step"},
    {"zib_keystone_implicit_tenants", T::STR, "false",
     "create users in their own tenant: false, true, swift or s3"},
    {"zib_list_buckets_max_chunk", T::UINT, "1000", "buckets asked for per owner listing page"},
    {"zib_object_acl_fallback", T::BOOL, "false",
     "let the object bits of bucket and user ACLs grant what the object ACL does not"},
    {"zib_owner_quota_sync_idle_owners", T::BOOL, "false",
     "also re-sync owners not written since their last sync"},
    {"zib_owner_quota_sync_interval", T::INT, "86400", "seconds between owner statistics syncs"},
    {"zib_owner_quota_sync_wait_time", T::INT, "86400",
     "seconds an owner's statistics stay synced before a full re-sync"},
    {"zib_policy_reject_invalid_principals", T::BOOL, "true",
     "refuse policies with principals the gateway cannot honour"},
    {"zib_quota_cache_size", T::INT, "10000", "entries of each quota statistics cache"},
    {"zib_quota_stats_ttl", T::INT, "600", "seconds cached quota statistics are served"},
    {"zib_reshard_debug_interval", T::INT, "-1", "debugging: seconds that count as a day"},
    {"zib_suppress_customer_key_logs", T::BOOL, "true",
     "hide customer-provided encryption keys in log lines"},
    {"zib_user_default_quota_max_objects", T::INT, "-1", "new users' object quota; -1: none"},
    {"zib_user_default_quota_max_size", T::INT, "-1", "new users' byte quota; -1: none"},
    {"zib_user_max_buckets", T::INT, "1000", "bucket limit of users created on first use"},
    {"zib_user_quota_bucket_sync_interval", T::UINT, "180",
     "seconds between pushes of written buckets' statistics to their owners"},
};

// Compares each name with the one before it, byte by byte as string_view does. An underscore sorts
// before lower-case letters, so "set_keepcaps" precedes "setgroup", and a name precedes its own
// extensions, so "setuser" comes before "setuser_match_path".
constexpr bool sorted() {
  for (size_t i = 1; i < std::size(kOptions); ++i) {
    // The comparison is strict, so a name entered twice fails as well as one out of order.
    if (!(kOptions[i - 1].name < kOptions[i].name)) return false;
  }
  return true;
}
// Turns a misplaced row into a build error; at run time, it would merely make some lookups miss
// options that are in the table.
static_assert(sorted(), "keep the option table sorted by name");

}  // namespace

// The span views the static table itself, so it stays valid for the life of the process and lists
// the options in name order.
std::span<const Option> get_option_table() { return kOptions; }

// Matches the whole name, case included. The pointer returned leads into the static table, so the
// caller neither frees it nor needs to copy the row.
const Option* find_option(std::string_view name) {
  // Finds the first row whose name is not below the one asked for, which is either the match or
  // the place where it would stand.
  auto it = std::lower_bound(std::begin(kOptions), std::end(kOptions), name,
                             [](const Option& o, std::string_view n) { return o.name < n; });
  // The end test must come first, as a name above the last row, such as "zzz", yields no row to
  // read. A name that falls between rows needs the second test: "log_level" lands on
  // "log_to_stderr", which differs, so the result is null.
  if (it == std::end(kOptions) || it->name != name) return nullptr;
  return &*it;
}

}  // namespace vorn
