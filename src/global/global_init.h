// Process start-up: global_pre_init reads the configuration (files, VORN_ARGS, command line)
// into a new process context and starts the log; global_init then sets up signals, the
// crash handler, privileges and observers and returns the owner of the context; daemons then
// run the steps of global/daemon.h. Everything here runs on the main thread before the process
// starts its own threads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/common_init.h"
#include "common/context.h"

// The process name, read during pre-initialisation; empty before.
extern char g_process_name[256];

// Creates the context and reads the configuration into it; shortens `args` by every option
// the support library takes. `defaults` (may be null) are option defaults set before any file
// is read. A configuration-file error ends the process with status 1.
void global_pre_init(const std::map<std::string, std::string>* defaults,
                     std::vector<const char*>& args, uint32_t module_type,
                     code_environment_t code_env, int flags);

// Runs global_pre_init when `run_pre_init` is set, then the rest of start-up. May run once per
// process; a second call ends it through an assertion. The result owns the context's initial
// reference: releasing it destroys the context (g_vorn_context keeps its value).
// User, group, path and placement failures end the process with status 1.
vorn::ContextRef global_init(const std::map<std::string, std::string>* defaults,
                             std::vector<const char*>& args, uint32_t module_type,
                             code_environment_t code_env, int flags, bool run_pre_init = true);

// The gateway's start-up: as global_init, but a store back end that needs no monitors
// ("zib_backend_store") adds CINIT_FLAG_NO_MON_CONFIG.
vorn::ContextRef zib_global_init(const std::map<std::string, std::string>* defaults,
                                 std::vector<const char*>& args, uint32_t module_type,
                                 code_environment_t code_env, int flags);

// Logs "<version>, process <name>, pid <pid>" at level 0.
void global_print_banner();

// Gives `pathname` (when not empty) to owner:group. A failure is reported on standard error
// as "warning: unable to chown() <path> as <user>:<group>: <error>". Returns 0 or a negative
// errno value.
int chown_path_or_warn(const std::string& pathname, uid_t owner, gid_t group,
                       const std::string& uid_str, const std::string& gid_str);
