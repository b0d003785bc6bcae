/*
 * Puts one lock around the configuration and the observer registry, and calls observers with that
 * lock released. Under the lock the keys are sorted by observer into a local map; call_observers
 * then runs the handlers from that map. The handles held in it tell remove_observer that a call
 * may still be under way.
 */
#include "common/config_proxy.h"

namespace vorn::common {

int ConfigProxy::parse_config_files(const char* conf_files, std::ostream* warnings, int flags) {
  std::lock_guard l(lock);
  return config.parse_config_files(conf_files, warnings, flags);
}

void ConfigProxy::parse_env(uint32_t module_type, const char* args_var) {
  std::lock_guard l(lock);
  config.parse_env(module_type, args_var);
}

void ConfigProxy::parse_argv(std::vector<const char*>& args, int level) {
  std::lock_guard l(lock);
  config.parse_argv(args, level);
}

void ConfigProxy::do_argv_commands() const {
  std::lock_guard l(lock);
  config.do_argv_commands();
}

void ConfigProxy::complain_about_parse_error(VornContext* cct) {
  std::lock_guard l(lock);
  config.complain_about_parse_error(cct);
}

void ConfigProxy::early_expand_meta(std::string& val, std::ostream* oss) const {
  std::lock_guard l(lock);
  config.early_expand_meta(val, oss);
}

void ConfigProxy::add_observer(md_config_obs_t* obs) {
  std::lock_guard l(lock);
  obs_mgr.add_observer(obs);
}

// After the return no gathering pass holds the observer, so its owner may destroy it. An observer
// removing itself from its own handler would wait for the handle that very pass holds, and never
// return.
void ConfigProxy::remove_observer(md_config_obs_t* obs) {
  std::unique_lock l(lock);
  auto wptr = obs_mgr.remove_observer(obs);
  cond.wait(l, [&] { return wptr.expired(); });
}

// The caller must hold the lock. A key that is no known option still reaches its observers but is
// not written to oss.
void ConfigProxy::_gather_changes(std::set<std::string>& changes, rev_obs_map_t* rev_obs,
                                  std::ostream* oss) {
  obs_mgr_t::change_report_t report;
  for (const auto& key : changes) {
    std::string value;
    bool present = config.get_val_as_text(key, &value);
    report.emplace(key, std::make_pair(present, std::move(value)));
  }
  obs_mgr.for_each_change(
      report,
      [rev_obs](obs_mgr_t::config_obs_ptr obs, const std::string& key) {
        (*rev_obs)[obs].insert(key);
      },
      oss);
  changes.clear();
}

void ConfigProxy::call_observers(rev_obs_map_t& rev_obs) {
  for (const auto& [obs, keys] : rev_obs) (*obs)->handle_conf_change(*this, keys);
  // The handles must be gone before the waiters look at them.
  rev_obs.clear();
  // Taking the lock keeps the wake-up from falling between a waiter's test and its sleep.
  std::lock_guard l(lock);
  cond.notify_all();
}

void ConfigProxy::apply_changes(std::ostream* oss) {
  rev_obs_map_t rev_obs;
  {
    std::lock_guard l(lock);
    // While the cluster has no name, the changes stay in config for a later call.
    if (!config.cluster.empty()) {
      auto changes = config.take_changes();
      _gather_changes(changes, &rev_obs, oss);
    }
  }
  call_observers(rev_obs);
}

void ConfigProxy::call_all_observers() {
  rev_obs_map_t rev_obs;
  {
    std::lock_guard l(lock);
    // Each listed key is passed on, changed or not.
    obs_mgr.for_each_observer([&rev_obs](obs_mgr_t::config_obs_ptr obs, const std::string& key) {
      rev_obs[obs].insert(key);
    });
  }
  call_observers(rev_obs);
}

}  // namespace vorn::common
