// The table of known configuration options: name, type and default text. Every option the
// system reads by name is declared here, so an unknown name is a programming error.
#pragma once

#include <span>
#include <string_view>

namespace vorn {

struct Option {
  enum class type_t { BOOL, INT, UINT, FLOAT, STR, SIZE, SECS };
  std::string_view name;
  type_t type;
  std::string_view default_value;
  std::string_view desc;
};

std::span<const Option> get_option_table();
// The option named `name`, or null.
const Option* find_option(std::string_view name);

}  // namespace vorn
