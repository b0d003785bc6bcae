// The support library's half of process start-up: common_preinit makes the process context,
// common_init_finish completes it once the configuration is in place. global_init
// (global/global_init.h) runs both for whole processes.
#pragma once

#include <cstdint>

#include "common/entity_name.h"

class VornContext;

// What kind of program is starting; only a daemon runs the daemon steps and prints a banner.
enum code_environment_t {
  CODE_ENVIRONMENT_UTILITY = 0,
  CODE_ENVIRONMENT_DAEMON = 1,
};

// Init flags.
enum {
  // A configuration file that cannot be found is not an error; no configuration from the
  // monitors either.
  CINIT_FLAG_NO_DEFAULT_CONFIG_FILE = 0x2,
  // Keep standard error open when daemonizing.
  CINIT_FLAG_NO_CLOSE_STDERR = 0x4,
  // No run directory, no banner.
  CINIT_FLAG_NO_DAEMON_ACTIONS = 0x8,
  // Record --setuser/--setgroup but leave the change to the caller; hand files to them.
  CINIT_FLAG_DEFER_DROP_PRIVILEGES = 0x10,
  // No configuration from the monitors.
  CINIT_FLAG_NO_MON_CONFIG = 0x20,
};

// What the early arguments decide before the context exists.
struct VornInitParameters {
  explicit VornInitParameters(uint32_t module_type) : module_type(module_type) {
    name.type = module_type;
  }
  uint32_t module_type;
  EntityName name;
};

// A new context holding one reference, for the caller to own. Nothing is read or started.
VornContext* common_preinit(const VornInitParameters& iparams, code_environment_t code_env,
                            int flags);
// Starts what a configured context needs (the log thread, the crypto library). Only the first
// call for a context does anything.
void common_init_finish(VornContext* cct);
