// vorn::common::ConfigProxy: the context's configuration behind one lock. Every read and write
// takes the lock, so it may be shared between threads.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "common/config.h"

namespace vorn::common {

class ConfigProxy {
 public:
  template <typename T>
  T get_val(std::string_view name) const {
    std::lock_guard l(lock);
    return config.get_val<T>(name);
  }
  bool get_val(std::string_view name, std::string* out) const {
    std::lock_guard l(lock);
    return config.get_val_as_text(name, out);
  }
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

 private:
  mutable std::mutex lock;
  md_config_t config;
};

}  // namespace vorn::common
