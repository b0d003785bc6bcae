// md_config_t: the values of the options in the option table, plus the log's gather levels.
// Not locked itself: every access goes through vorn::common::ConfigProxy, which holds the lock.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/options.h"
#include "log/subsystem_map.h"

class md_config_t {
 public:
  using value_t = std::variant<std::string, bool, int64_t, uint64_t, double>;

  md_config_t();

  // Sets an option from its text form; "debug_<subsystem>" options set gather levels.
  // Returns 0, -ENOENT for an unknown option or -EINVAL (with *err set) for a bad value.
  int set_val(std::string_view name, std::string_view text, std::string* err = nullptr);
  // Sets the value an option has until something else sets it.
  int set_val_default(std::string_view name, std::string_view text);

  // The option's value; T must be the option's own type (bool, int64_t, uint64_t, double or
  // std::string). An unknown name or another type is a programming error and throws.
  template <typename T>
  const T& get_val(std::string_view name) const {
    return std::get<T>(values.at(index_of(name)));
  }
  const value_t& get_val_generic(std::string_view name) const {
    return values.at(index_of(name));
  }
  // The option's value as text; false when there is no such option.
  bool get_val_as_text(std::string_view name, std::string* out) const;

  // The options changed since the last call, which forgets them.
  std::set<std::string> take_changes();

  vorn::logging::SubsystemMap subsys;

 private:
  size_t index_of(std::string_view name) const;
  static int parse_value(const vorn::Option& opt, std::string_view text, value_t* out,
                         std::string* err);

  std::vector<value_t> values;
  std::set<std::string> changed;
};
