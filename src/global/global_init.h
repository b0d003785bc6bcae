// Process start-up: global_pre_init reads the configuration (files, VORN_ARGS, command line)
// into a new process context and starts the log; global_init then sets up signals, the
// crash handler, privileges and observers and returns the owner of the context. The daemon
// steps below are run by daemons after global_init, in their own order. Everything here runs
// on the main thread before the process starts its own threads.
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

// Daemon steps (code environment 1).

// 0 when the caller should now fork; -1 otherwise. A foreground daemon writes its pid file
// here (failure ends the process).
int global_init_prefork(VornContext* cct);
// Prefork, then, when it says so, detaches into the background and runs the post-fork steps
// in the child.
void global_init_daemonize(VornContext* cct);
// First steps in the forked child: observers of re-expanded options, the log thread, standard
// input on /dev/null, the pid file.
void global_init_postfork_start(VornContext* cct);
// Last steps in the child: standard error (unless kept) and output on /dev/null.
void global_init_postfork_finish(VornContext* cct);
// Points standard error at /dev/null and stops the log writing to it. Returns 0.
int global_init_shutdown_stderr(VornContext* cct);
// Makes descriptor `fd` refer to /dev/null. Returns 0 or -1 (the failure is logged).
int reopen_as_null(VornContext* cct, int fd);
// Changes to the "chdir" directory when one is set; a failure is logged and ignored.
void global_init_chdir(VornContext* cct);
// Preloads the erasure-code plug-ins named in "osd_erasure_code_plugins". Returns the
// registry's result (0 on success).
int global_init_preload_erasure_code(VornContext* cct);
