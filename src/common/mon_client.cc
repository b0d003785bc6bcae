/*
 * The fetch contacts nothing: it logs through cct and returns a fixed error.
 */
#include "common/mon_client.h"

#include <cerrno>

#include "log/dout.h"

#define dout_subsys vorn_subsys_

int MonClient::get_monmap_and_config() {
  lderr(cct) << "get_monmap_and_config: no monitors are known to this build" << dendl;
  return -ENOENT;
}
