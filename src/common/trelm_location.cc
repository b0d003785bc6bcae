/*
 * Builds the location from the host name up to its first dot: "a.b" gives "host=a root=default".
 */
#include "common/trelm_location.h"

#include <unistd.h>

namespace vorn {

int TrelmLocation::init_on_startup() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) < 0) return -1;
  std::string h(host);
  location = "host=" + h.substr(0, h.find('.')) + " root=default";
  return 0;
}

}  // namespace vorn
