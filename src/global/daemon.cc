/*
 * Takes a daemon from the foreground to the background and settles its surroundings.
 * global_init_prefork decides whether to fork and stops the log first; after the fork,
 * global_init_postfork_start starts the log again and writes the pid file, and
 * global_init_postfork_finish detaches the output streams. global_init_daemonize runs this whole
 * sequence, while a caller that forks by itself must keep the same order. The remaining functions
 * are independent steps that read their settings from the context's configuration.
 */
#include "global/daemon.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include "common/common_init.h"
#include "common/context.h"
#include "common/erasure_code_plugin.h"
#include "common/errno.h"
#include "common/str_list.h"
#include "global/pidfile.h"
#include "log/dout.h"

#define dout_subsys vorn_subsys_

namespace {

// Hands the held pid file to the recorded user and group when the drop was deferred.
void hand_over_pidfile(VornContext* cct) {
  // With ids 0:0 there is no other owner to hand the file to.
  if ((cct->get_init_flags() & CINIT_FLAG_DEFER_DROP_PRIVILEGES) && (cct->uid || cct->gid)) {
    pidfile_chown(cct->uid, cct->gid, cct->user_name, cct->group_name);
  }
}

void write_pidfile_or_exit(VornContext* cct) {
  // A daemon does not carry on after a failed write; the change of owner comes second because it
  // applies to the file held by the write.
  if (pidfile_write(cct->_conf.get_val<std::string>("pid_file")) < 0) exit(1);
  hand_over_pidfile(cct);
}

}  // namespace

int global_init_prefork(VornContext* cct) {
  if (cct->get_code_env() != CODE_ENVIRONMENT_DAEMON) return -1;
  if (cct->_conf.get_val<bool>("daemonize")) {
    cct->notify_pre_fork();
    // No log thread may be lost across the fork.
    cct->_log->flush();
    // A caller that gets 0 must fork and run global_init_postfork_start, which starts the log
    // again.
    cct->_log->stop();
    return 0;
  }
  // A foreground daemon keeps its pid, so the file can be written now.
  write_pidfile_or_exit(cct);
  cct->drop_temp_messenger_obj();
  return -1;
}

void global_init_daemonize(VornContext* cct) {
  if (global_init_prefork(cct) < 0) return;
  // The arguments keep the working directory and leave the standard streams open; the post-fork
  // steps redirect those. The parent exits inside daemon(), so the code below runs in the child.
  if (daemon(1, 1) != 0) {
    int err = errno;
    lderr(cct) << "global_init_daemonize: BUG: daemon error: " << cpp_strerror(err) << dendl;
    exit(1);
  }
  global_init_postfork_start(cct);
  global_init_postfork_finish(cct);
}

void global_init_postfork_start(VornContext* cct) {
  auto& conf = cct->_conf;
  vorn::common::ConfigProxy::rev_obs_map_t rev_obs;
  {
    std::lock_guard l(conf.get_lock());
    if (conf.get_config().finalize_reexpand_meta()) {
      auto changes = conf.get_config().take_changes();
      // Observers are collected under the lock but called after it is released, so none of them
      // runs while this guard is held.
      conf._gather_changes(changes, &rev_obs, nullptr);
    }
  }
  conf.call_observers(rev_obs);

  cct->_log->start();
  cct->notify_post_fork();
  reopen_as_null(cct, STDIN_FILENO);
  // Written after the fork because the child's pid differs from the parent's.
  write_pidfile_or_exit(cct);
}

void global_init_postfork_finish(VornContext* cct) {
  if (!(cct->get_init_flags() & CINIT_FLAG_NO_CLOSE_STDERR)) global_init_shutdown_stderr(cct);
  reopen_as_null(cct, STDOUT_FILENO);
  ldout(cct, 1) << "finished global_init_daemonize" << dendl;
}

int global_init_shutdown_stderr(VornContext* cct) {
  reopen_as_null(cct, STDERR_FILENO);
  cct->_log->set_stderr_level(-2, -2);
  return 0;
}

int reopen_as_null(VornContext* cct, int fd) {
  // dup2 does not copy the close-on-exec flag, so it stays on the temporary descriptor and `fd`
  // survives exec.
  int newfd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (newfd < 0) {
    // errno is saved first because logging may change it.
    int err = errno;
    lderr(cct) << "reopen_as_null"
               << " failed to open /dev/null: " << cpp_strerror(err) << dendl;
    return -1;
  }
  if (newfd == fd) {
    // fd was closed, so open() reused it: it only has to survive exec like the others.
    ::fcntl(fd, F_SETFD, 0);
    return 0;
  }
  if (::dup2(newfd, fd) < 0) {
    int err = errno;
    lderr(cct) << "reopen_as_null"
               << " failed to dup2 " << fd << ": " << cpp_strerror(err) << dendl;
    ::close(newfd);
    return -1;
  }
  while (::close(newfd) < 0 && errno == EINTR) {
  }
  return 0;
}

void global_init_chdir(VornContext* cct) {
  const std::string dir = cct->_conf.get_val<std::string>("chdir");
  if (dir.empty()) return;
  // On failure the process stays in its current directory.
  if (::chdir(dir.c_str()) != 0) {
    int err = errno;
    lderr(cct) << "global_init_chdir: failed to chdir to directory: '" << dir
               << "': " << cpp_strerror(err) << dendl;
  }
}

int global_init_preload_erasure_code(VornContext* cct) {
  const std::string plugins = cct->_conf.get_val<std::string>("osd_erasure_code_plugins");
  std::list<std::string> names;
  get_str_list(plugins, names);

  struct Deprecated {
    std::string_view name;
    std::string_view replacement;
  };
  static constexpr Deprecated kDeprecated[] = {
      {"jerasure_generic", "jerasure"},
      {"jerasure_sse3", "jerasure"},
      {"jerasure_sse4", "jerasure"},
      {"jerasure_neon", "jerasure"},
      {"shec_generic", "shec"},
      {"shec_sse3", "shec"},
      {"shec_sse4", "shec"},
      {"shec_neon", "shec"},
  };
  // A deprecated name only draws a warning, for instance "shec_sse3" with the advice to use
  // "shec"; the list passed to preload stays unchanged.
  for (const auto& name : names) {
    for (const auto& d : kDeprecated) {
      if (name != d.name) continue;
      ldout(cct, 0) << "WARNING: osd_erasure_code_plugins contains plugin " << name
                    << " that is now deprecated. Please modify the value "
                    << "for osd_erasure_code_plugins to use " << d.replacement << " instead."
                    << dendl;
    }
  }

  const std::string dir = cct->_conf.get_val<std::string>("erasure_code_dir");
  std::stringstream ss;
  // The registry's text is logged either way, as an error for a non-zero result and at level 0
  // otherwise.
  int r = vorn::ErasureCodePluginRegistry::instance().preload(names, dir, &ss);
  if (r) {
    lderr(cct) << ss.str() << dendl;
  } else {
    ldout(cct, 0) << ss.str() << dendl;
  }
  return r;
}
