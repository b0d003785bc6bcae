// vorn::common::ConfigProxy: the context's configuration behind one lock, with the observers
// that follow its keys. Every read and write takes the lock, so it may be shared between
// threads. Observers are called outside the lock; remove_observer waits for a pass of calls
// that is still running, so an observer may be destroyed once it returns.
#pragma once

#include <condition_variable>
#include <iosfwd>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "common/config_obs.h"
#include "common/config_obs_mgr.h"

namespace vorn::common {

class ConfigProxy {
 public:
  using obs_mgr_t = ObserverMgr<md_config_obs_t>;
  using rev_obs_map_t = obs_mgr_t::rev_obs_map;

  template <typename T>
  T get_val(std::string_view name) const {
    std::lock_guard l(lock);
    return config.get_val<T>(name);
  }
  bool get_val(std::string_view name, std::string* out) const {
    std::lock_guard l(lock);
    return config.get_val_as_text(name, out);
  }
  // Changes take effect for observers at the next apply_changes().
  int set_val(std::string_view name, std::string_view text, std::string* err = nullptr) {
    std::lock_guard l(lock);
    return config.set_val(name, text, err);
  }
  int set_val_default(std::string_view name, std::string_view text) {
    std::lock_guard l(lock);
    return config.set_val_default(name, text);
  }
  // Gather levels are read without the lock: they are single bytes set while configuring.
  const vorn::logging::SubsystemMap& subsys() const { return config.subsys; }

  // For callers that hold get_lock() themselves.
  md_config_t& get_config() { return config; }
  const md_config_t& get_config() const { return config; }
  std::mutex& get_lock() const { return lock; }

  // The readers of md_config_t, under the lock.
  int parse_config_files(const char* conf_files, std::ostream* warnings, int flags);
  void parse_env(uint32_t module_type, const char* args_var = nullptr);
  void parse_argv(std::vector<const char*>& args, int level = CONF_CMDLINE);
  void do_argv_commands() const;
  void complain_about_parse_error(VornContext* cct);
  void early_expand_meta(std::string& val, std::ostream* oss) const;

  // `obs` follows its tracked keys from now on; it must stay alive until removed.
  void add_observer(md_config_obs_t* obs);
  // Unlists `obs` and waits until no pass of observer calls holds it. Must not be called from
  // an observer's handle_conf_change (it would wait for itself).
  void remove_observer(md_config_obs_t* obs);

  // Tells each observer, once, about all changed keys it follows, then wakes the waiters.
  // The changes are gathered only once the cluster name is known; until then they wait.
  // When `oss` is given, each changed key is written to it (ObserverMgr::for_each_change).
  void apply_changes(std::ostream* oss);
  // Calls every observer with all the keys it follows (start-up's first configuration).
  void call_all_observers();
  // Gathers `changes` into `rev_obs` (observer to its changed keys) and empties `changes`.
  // Called with the lock held.
  void _gather_changes(std::set<std::string>& changes, rev_obs_map_t* rev_obs, std::ostream* oss);
  // Calls each observer of `rev_obs` outside the lock, drops the map, then wakes the waiters
  // of remove_observer. Called without the lock.
  void call_observers(rev_obs_map_t& rev_obs);

 private:
  mutable std::mutex lock;
  std::condition_variable cond;
  md_config_t config;
  obs_mgr_t obs_mgr;
};

}  // namespace vorn::common
