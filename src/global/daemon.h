// The daemon steps of process start-up, run by daemons after global_init in their own order:
// pre-fork, daemonize, post-fork, standard streams, working directory, erasure-code plug-in
// preload. Main thread only.
#pragma once

class VornContext;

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
