/*
 * Creates a context carrying the process's name, then, in a separate finishing call, initialises
 * OpenSSL and starts the log unless it is already running.
 */
#include "common/common_init.h"

#include "common/context.h"
#include "common/openssl_init.h"

VornContext* common_preinit(const VornInitParameters& iparams, code_environment_t code_env,
                            int flags) {
  auto* cct = new VornContext(iparams.module_type, code_env, flags);
  cct->entity_name = iparams.name.to_str();
  // Held until return, so it covers the configuration write below.
  std::lock_guard l(cct->_conf.get_lock());
  cct->_conf.get_config().name = iparams.name;
  return cct;
}

void common_init_finish(VornContext* cct) {
  if (!cct->mark_init_finished()) return;
  init_openssl_once();
  if (!cct->_log->is_started()) cct->_log->start();
}
