// The configuration-observer interface: a component that follows some option keys implements
// it and registers with the configuration proxy (ConfigProxy::add_observer). After a change
// is applied it is called once with all its tracked keys that changed, outside the proxy's
// lock, so it may read the configuration from handle_conf_change.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace vorn {

template <class ConfigProxy>
class md_config_obs_impl {
 public:
  virtual ~md_config_obs_impl() = default;
  // The option keys this observer follows ("debug_<subsystem>" keys included). Read when the
  // observer is added; the list must not change afterwards.
  virtual std::vector<std::string> get_tracked_keys() const noexcept = 0;
  // `changed` holds only keys from get_tracked_keys(). Must not add or remove observers.
  virtual void handle_conf_change(const ConfigProxy& conf,
                                  const std::set<std::string>& changed) = 0;
};

}  // namespace vorn

namespace vorn::common {
class ConfigProxy;
}
using md_config_obs_t = vorn::md_config_obs_impl<vorn::common::ConfigProxy>;
