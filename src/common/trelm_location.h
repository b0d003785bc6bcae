// TrelmLocation: where this process sits in the placement hierarchy, as "key=value" pairs.
// Start-up fills it once (init_on_startup); afterwards it is only read.
#pragma once

#include <string>

namespace vorn {

class TrelmLocation {
 public:
  // Sets the default location, "host=<short host name> root=default". Returns 0, or -1 with
  // errno set when the host name cannot be read.
  int init_on_startup();
  // Empty before init_on_startup().
  const std::string& get_location() const { return location; }

 private:
  std::string location;
};

}  // namespace vorn
