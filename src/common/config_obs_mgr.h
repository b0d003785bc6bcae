// ObserverMgr: the registry of configuration observers, from each tracked key to the
// observers that follow it. An observer is held through one shared handle for all its keys,
// so that whoever is about to call it (a gathering pass) can keep it listed after it has
// been removed, and the remover can wait until that pass lets go (ConfigProxy does this).
// Not locked itself: the configuration proxy's lock guards it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>

template <class ConfigObs>
class ObserverMgr {
 public:
  using config_obs_ptr = std::shared_ptr<ConfigObs*>;
  using config_obs_wptr = std::weak_ptr<ConfigObs*>;
  // Ordered by the observer's address.
  struct obs_less {
    bool operator()(const config_obs_ptr& a, const config_obs_ptr& b) const {
      return std::less<ConfigObs*>()(*a, *b);
    }
  };
  // From observer to the changed keys it follows.
  using rev_obs_map = std::map<config_obs_ptr, std::set<std::string>, obs_less>;
  // From key to (the key is a known option, its current value as text).
  using change_report_t = std::map<std::string, std::pair<bool, std::string>>;
  using config_gather_cb = std::function<void(config_obs_ptr, const std::string&)>;

  // Lists `observer` under each of its tracked keys. An observer is added once.
  void add_observer(ConfigObs* observer) {
    auto ptr = std::make_shared<ConfigObs*>(observer);
    for (const auto& key : observer->get_tracked_keys()) observers.emplace(key, ptr);
  }

  // Unlists `observer`. The handle returned expires once no gathering pass holds it; it is
  // already expired when the observer was not listed.
  config_obs_wptr remove_observer(ConfigObs* observer) {
    config_obs_wptr found;
    for (auto it = observers.begin(); it != observers.end();) {
      if (*it->second == observer) {
        found = it->second;
        it = observers.erase(it);
      } else {
        ++it;
      }
    }
    return found;
  }

  // Calls `callback` for every (observer, key) listing, in key order.
  void for_each_observer(const config_gather_cb& callback) {
    for (const auto& [key, obs] : observers) callback(obs, key);
  }

  // For each key of `changes` in key order: writes "KEY = 'VALUE' " to `oss` (when given and
  // the key is known), adding "(not observed, change may require restart) " when nobody
  // follows it, then calls `callback` for each observer of the key.
  void for_each_change(const change_report_t& changes, const config_gather_cb& callback,
                       std::ostream* oss) {
    for (const auto& [key, present_value] : changes) {
      auto [first, last] = observers.equal_range(key);
      if (oss && present_value.first) {
        *oss << key << " = '" << present_value.second << "' ";
        if (first == last) *oss << "(not observed, change may require restart) ";
      }
      for (auto it = first; it != last; ++it) callback(it->second, key);
    }
  }

  bool empty() const { return observers.empty(); }

 private:
  std::multimap<std::string, config_obs_ptr> observers;
};
