/*
 * Brings a process from raw arguments to a configured context. global_pre_init creates the
 * context, publishes it as g_vorn_context and reads defaults, configuration files, environment and
 * command line. global_init then installs signal and crash handling, changes user and group,
 * fetches the monitors' configuration unless told not to, and notifies the observers.
 * zib_global_init runs the two stages separately so that it can read an option in between and
 * adjust the flags. Until the log is fully configured, problems go to standard error, and those
 * that make start-up pointless end the process.
 */
#include "global/global_init.h"

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string_view>

#include "breakpad/exception_handler.h"
#include "common/argparse.h"
#include "common/assert.h"
#include "common/emergency.h"
#include "common/errno.h"
#include "common/mon_client.h"
#include "common/openssl_init.h"
#include "common/process_name.h"
#include "common/signal.h"
#include "common/version.h"
#include "global/io_context_pool.h"
#include "global/signal_handler.h"
#include "log/dout.h"

#define dout_subsys vorn_subsys_

// Empty until global_pre_init fills it.
char g_process_name[256] = {};

namespace {

// Cleared by global_init, whose assertions require it to be true; this limits global_init to one
// run per process.
bool first_run = true;

// Ends the process at once, without exit handlers or static destructors: the configuration
// is unusable, and nothing started so far may rely on it at exit.
[[noreturn]] void fail_now(VornContext* cct, const std::string& msg) {
  // _exit runs no exit handlers, so pending log entries must be written out here.
  cct->_log->flush();
  std::cerr << msg << std::endl;
  _exit(1);
}

// A value that is all decimal digits, as a number; 0 for anything else (then it is a name).
unsigned long as_id(const std::string& s) {
  unsigned long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed: "1000" gives 1000, while "1000x" gives 0. The text "0" also
  // gives 0, so the callers look it up as a name.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty() || s[0] == '+') return 0;
  return v;
}

// getpw*_r/getgr*_r with a buffer of `initial` bytes, grown while the entry does not fit.
// Returns the error number (0 when the lookup ran; *found tells whether there was an entry).
template <typename Entry, typename Lookup>
int lookup_entry(Lookup lookup, std::size_t initial, Entry* entry, std::vector<char>* buf,
                 bool* found) {
  buf->resize(initial);
  for (;;) {
    Entry* result = nullptr;
    int r = lookup(entry, buf->data(), buf->size(), &result);
    // From 4096 bytes the buffer doubles to 8192, 16384 and so on; at 16 MiB the growth stops and
    // ERANGE is returned. The entry's strings point into `buf`, so they are valid only until its
    // next use.
    if (r == ERANGE && buf->size() < (std::size_t{1} << 24)) {
      buf->resize(buf->size() * 2);
      continue;
    }
    *found = r == 0 && result != nullptr;
    return r;
  }
}

// Either flag makes both start-up stages set no_mon_config, which skips the fetch from the
// monitors.
constexpr int kNoMonConfigFlags = CINIT_FLAG_NO_DEFAULT_CONFIG_FILE | CINIT_FLAG_NO_MON_CONFIG;

// --setuser/--setgroup: look them up, check setuser_match_path, record them in the context
// and, unless deferred, drop to them. Notes for the log go to `notes`.
void change_privileges(VornContext* cct, int flags, std::ostringstream& notes) {
  auto& conf = cct->_conf;
  const std::string setuser = conf.get_val<std::string>("setuser");
  const std::string setgroup = conf.get_val<std::string>("setgroup");

  // Without root the change is impossible, so the options are reported and the ids in the context
  // stay untouched.
  if (geteuid() != 0) {
    if (!setuser.empty()) {
      std::cerr << "ignoring --setuser " << setuser << " since I am not root" << std::endl;
    }
    if (!setgroup.empty()) {
      std::cerr << "ignoring --setgroup " << setgroup << " since I am not root" << std::endl;
    }
    return;
  }
  if (setuser.empty() && setgroup.empty()) return;

  uid_t uid = 0;
  gid_t gid = 0;
  std::string uid_string, gid_string, home_directory;
  std::vector<char> buf;

  if (!setuser.empty()) {
    uid = static_cast<uid_t>(as_id(setuser));
    passwd pw;
    bool found = false;
    // A numeric id needs no account entry as long as --setgroup supplies the group; the entry then
    // only provides the home directory.
    if (uid) {
      lookup_entry([uid](passwd* e, char* b, std::size_t n,
                         passwd** res) { return getpwuid_r(uid, e, b, n, res); },
                   4096, &pw, &buf, &found);
      // Without --setgroup the process takes the user's primary group; a user id with no
      // entry has none, and running with group 0 (root) would be no privilege drop at all.
      if (setgroup.empty()) {
        if (!found) {
          std::cerr << "unable to look up user id " << uid
                    << " for its primary group (give --setgroup)" << std::endl;
          exit(1);
        }
        gid = pw.pw_gid;
      }
    } else {
      lookup_entry([&setuser](passwd* e, char* b, std::size_t n,
                              passwd** res) { return getpwnam_r(setuser.c_str(), e, b, n, res); },
                   4096, &pw, &buf, &found);
      if (!found) {
        std::cerr << "unable to look up user '" << setuser << "'" << std::endl;
        exit(1);
      }
      uid = pw.pw_uid;
      gid = pw.pw_gid;
      // Set only for a user given by name; it later selects initgroups over setgroups.
      uid_string = setuser;
    }
    // Copied now because the group lookup below reuses `buf`, which holds the string behind
    // pw_dir.
    if (found && pw.pw_dir && pw.pw_dir[0]) home_directory = pw.pw_dir;
  }

  if (!setgroup.empty()) {
    // An explicit group replaces the user's primary group. A numeric one is taken as it is,
    // without a lookup, and leaves gid_string empty.
    gid = static_cast<gid_t>(as_id(setgroup));
    if (!gid) {
      group gr;
      bool found = false;
      int r = lookup_entry(
          [&setgroup](group* e, char* b, std::size_t n, group** res) {
            return getgrnam_r(setgroup.c_str(), e, b, n, res);
          },
          65536, &gr, &buf, &found);
      if (!found) {
        std::cerr << "unable to look up group '" << setgroup
                  << "': " << cpp_strerror(r ? r : ENOENT) << std::endl;
        exit(1);
      }
      gid = gr.gr_gid;
      gid_string = setgroup;
    }
  }

  const std::string match_path = conf.get_val<std::string>("setuser_match_path");
  // The change goes ahead only if the path belongs to the requested ids; an id of 0 is not
  // compared. Asking for 1000:1000 with a path owned by 1000:50 fails on the group, so both ids
  // return to 0 and the process stays root.
  if ((uid || gid) && !match_path.empty()) {
    std::string path = match_path;
    conf.early_expand_meta(path, &std::cerr);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      int err = errno;
      std::cerr << "unable to stat setuser_match_path " << match_path << ": " << cpp_strerror(err)
                << std::endl;
      exit(1);
    }
    if ((uid && uid != st.st_uid) || (gid && gid != st.st_gid)) {
      std::cerr << "WARNING: will not setuid/gid: " << path << " owned by " << st.st_uid << ":"
                << st.st_gid << " and not requested " << uid << ":" << gid << std::endl;
      uid = 0;
      gid = 0;
      uid_string.clear();
      gid_string.clear();
    } else {
      notes << "setuser_match_path " << path << " owned by " << st.st_uid << ":" << st.st_gid
            << ". ";
    }
  }

  // Recorded even when the drop is deferred: global_init and the pid file code read these ids to
  // hand over files.
  cct->uid = uid;
  cct->gid = gid;
  cct->user_name = uid_string;
  cct->group_name = gid_string;

  if (flags & CINIT_FLAG_DEFER_DROP_PRIVILEGES) {
    notes << "deferred set uid:gid to ";
  } else {
    // A named user gets the groups listed for that account, a numeric one just `gid`.
    if (uid || gid) {
      // Root's supplementary groups would otherwise survive the change.
      int r = uid_string.empty() ? setgroups(1, &gid) : initgroups(uid_string.c_str(), gid);
      if (r != 0) {
        int err = errno;
        std::cerr << "unable to set supplementary groups for " << uid << ":" << gid << ": "
                  << cpp_strerror(err) << std::endl;
        exit(1);
      }
    }
    // The group calls must come before setuid, because a process that has given up root may no
    // longer change its groups.
    if (setgid(gid) != 0) {
      int err = errno;
      std::cerr << "unable to setgid " << gid << ": " << cpp_strerror(err) << std::endl;
      exit(1);
    }
    // The flag has to be set before setuid, since leaving user id 0 otherwise clears the permitted
    // capabilities.
    if (conf.get_val<bool>("set_keepcaps") && prctl(PR_SET_KEEPCAPS, 1) == -1) {
      int err = errno;
      std::cerr << "warning: unable to set keepcaps flag: " << cpp_strerror(err) << std::endl;
    }
    if (setuid(uid) != 0) {
      int err = errno;
      std::cerr << "unable to setuid " << uid << ": " << cpp_strerror(err) << std::endl;
      exit(1);
    }
    // If root can be regained, the drop did not take effect. With uid 0 nothing was dropped, so
    // the test is skipped.
    if (uid != 0 && setuid(0) == 0) {
      std::cerr << "unable to drop privileges: setuid(0) still succeeds after setuid " << uid
                << std::endl;
      exit(1);
    }
    if (!home_directory.empty() && setenv("HOME", home_directory.c_str(), 1) != 0) {
      int err = errno;
      std::cerr << "warning: unable to set HOME to " << home_directory << ": " << cpp_strerror(err)
                << std::endl;
    }
    notes << "set uid:gid to ";
  }
  // For --setuser 1000 with primary group 1000 this ends in "1000:1000 (:)", as names are kept
  // only when they were given as names.
  notes << uid << ":" << gid << " (" << uid_string << ":" << gid_string << ")";
}

}  // namespace

void global_pre_init(const std::map<std::string, std::string>* defaults,
                     std::vector<const char*>& args, uint32_t module_type,
                     code_environment_t code_env, int flags) {
  std::string cluster;
  std::string conf_file_list;
  env_to_vec(args);
  // The cluster and the file list are needed before any configuration file can be read, so they
  // are taken from the arguments ahead of the full parse.
  VornInitParameters iparams =
      vorn_argparse_early_args(args, module_type, &cluster, &conf_file_list);

  VornContext* cct = common_preinit(iparams, code_env, flags);
  auto& conf = cct->_conf;
  {
    std::lock_guard l(conf.get_lock());
    conf.get_config().cluster = cluster;
  }
  cct->cluster = cluster;
  // Published before the configuration is read; global_init later picks the context up from this
  // pointer.
  g_vorn_context = cct;
  get_process_name(g_process_name, sizeof g_process_name);

  if (flags & kNoMonConfigFlags) conf.set_val("no_mon_config", "true");

  if (defaults) {
    for (const auto& [name, value] : *defaults) {
      // A default that is refused costs only a warning, and the loop goes on with the next one.
      if (int r = conf.set_val_default(name, value); r < 0) {
        std::cerr << "warning: unable to set the default of " << name << " to '" << value
                  << "': " << cpp_strerror(r) << std::endl;
      }
    }
  }

  // The option adds its flag to a copy, so it affects this parse and not the flags of the context.
  int file_flags = flags;
  if (conf.get_val<bool>("no_config_file")) file_flags |= CINIT_FLAG_NO_DEFAULT_CONFIG_FILE;
  int ret = conf.parse_config_files(conf_file_list.empty() ? nullptr : conf_file_list.c_str(),
                                    &std::cerr, file_flags);
  // A parse error is fatal. A missing file is fatal only when the caller named a search list, and
  // passes silently when default files are switched off. Other errors are fatal with the parser's
  // own text.
  if (ret == -EDOM) {
    fail_now(cct, "global_init: error parsing config file.");
  } else if (ret == -ENOENT) {
    if (!(file_flags & CINIT_FLAG_NO_DEFAULT_CONFIG_FILE)) {
      if (!conf_file_list.empty()) {
        fail_now(cct, "global_init: unable to open config file from search list " + conf_file_list);
      }
      std::cerr << "did not load config file, using default settings." << std::endl;
    }
  } else if (ret) {
    std::string why;
    {
      std::lock_guard l(conf.get_lock());
      why = conf.get_config().get_parse_error();
    }
    fail_now(cct, "global_init: error reading config file. " + why);
  }
  {
    std::lock_guard l(conf.get_lock());
    // Read back after the files are parsed, so that the context agrees with the configuration's
    // current cluster name.
    cct->cluster = conf.get_config().cluster;
  }

  // The environment is parsed after the files and before the command line.
  conf.parse_env(cct->get_module_type(), "VORN_ARGS");
  conf.parse_argv(args, CONF_CMDLINE);

  if (!cct->_log->is_started()) cct->_log->start();

  conf.do_argv_commands();
  conf.complain_about_parse_error(cct);
}

vorn::ContextRef global_init(const std::map<std::string, std::string>* defaults,
                             std::vector<const char*>& args, uint32_t module_type,
                             code_environment_t code_env, int flags, bool run_pre_init) {
  if (run_pre_init) {
    // A context must not exist yet when this call creates it; in the other branch an earlier
    // global_pre_init must have done so.
    vorn_assert(!g_vorn_context && first_run);
    global_pre_init(defaults, args, module_type, code_env, flags);
  } else {
    vorn_assert(g_vorn_context && first_run);
  }
  VornContext* cct = g_vorn_context;
  auto& conf = cct->_conf;

  first_run = false;
  // The flags can differ from those of the first stage, as when zib_global_init adds one, so
  // no_mon_config has to be brought into line again.
  if (cct->get_init_flags() != flags) {
    cct->set_init_flags(flags);
    if (flags & kNoMonConfigFlags) conf.set_val("no_mon_config", "true");
  }

  // A closed pipe or socket must show as EPIPE, not end the process.
  const int siglist[] = {SIGPIPE, 0};
  // The old mask is not kept because the block is meant to last; threads created from here on
  // inherit it.
  block_signals(siglist, nullptr);

  if (conf.get_val<bool>("fatal_signal_handlers")) install_standard_sighandlers();

  if (conf.get_val<bool>("use_crash_handler")) {
    const std::string crash_dir = conf.get_val<std::string>("crash_dir");
    if (crash_dir.empty()) {
      std::cerr << "global_init: use_crash_handler is set but crash_dir is empty" << std::endl;
      exit(1);
    }
    // The handler is installed at once, and -1 means no dump server, so the process writes its own
    // minidump into crash_dir.
    cct->set_crash_handler(std::make_unique<google_breakpad::ExceptionHandler>(
        google_breakpad::MinidumpDescriptor(crash_dir), nullptr, on_minidump_written, nullptr, true,
        -1));
  }

  vorn::register_assert_context(cct);
  if (conf.get_val<bool>("log_flush_on_exit")) cct->_log->set_flush_on_exit();

  // The notes are held back and logged after the observers have run.
  std::ostringstream priv_notes;
  change_privileges(cct, flags, priv_notes);

  // The kernel clears the dumpable flag when the user id changes, so it is set after the privilege
  // change; otherwise no core dump would be written.
  if (prctl(PR_SET_DUMPABLE, 1) == -1) {
    int err = errno;
    std::cerr << "warning: unable to set dumpable flag: " << cpp_strerror(err) << std::endl;
  }
  if (!conf.get_val<bool>("thp") && prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == -1) {
    int err = errno;
    std::cerr << "warning: unable to disable THP: " << cpp_strerror(err) << std::endl;
  }

  if (!conf.get_val<bool>("no_mon_config")) {
    // Pending values are applied before the client starts, and again below for whatever the fetch
    // brought in.
    conf.apply_changes(nullptr);
    // A pool with one thread lives just for this fetch. The client is declared after it and so is
    // destroyed first, and the pool is stopped before the result is examined.
    vorn::async::io_context_pool cp;
    cp.start(1);
    MonClient mc(cct, cp.get_io_context());
    int r = mc.get_monmap_and_config();
    cp.stop();
    if (r < 0) fail_now(cct, "failed to fetch mon config (--no-mon-config to skip)");
  }

  conf.apply_changes(nullptr);

  const std::string run_dir = conf.get_val<std::string>("run_dir");
  if (!run_dir.empty() && code_env == CODE_ENVIRONMENT_DAEMON &&
      !(flags & CINIT_FLAG_NO_DAEMON_ACTIONS)) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(run_dir, ec)) {
      // Creates one directory level only, so the parent must exist. A failure is a warning and
      // start-up continues.
      fs::create_directory(run_dir, ec);
      if (ec) std::cerr << "warning: unable to create " << run_dir << ec.message() << std::endl;
      // The umask may have reduced the mode at creation, so it is set explicitly.
      fs::permissions(run_dir, fs::perms(0755), ec);
    }
  }

  conf.call_all_observers();

  if (!priv_notes.str().empty()) ldout(cct, 0) << priv_notes.str() << dendl;

  // With a deferred drop the process is still root here, so the run directory and log file are
  // given to the later user while that is possible.
  if ((flags & CINIT_FLAG_DEFER_DROP_PRIVILEGES) && (cct->uid || cct->gid)) {
    chown_path_or_warn(run_dir, cct->uid, cct->gid, cct->user_name, cct->group_name);
    cct->_log->chown_log_file(cct->uid, cct->gid);
  }

  // Repeated from the first stage because more values have been applied since then.
  conf.complain_about_parse_error(cct);
  if (conf.get_val<bool>("debug_deliberately_leak_memory")) {
    lderr(cct) << "deliberately leaking some memory" << dendl;
  }

  if (code_env == CODE_ENVIRONMENT_DAEMON && !(flags & CINIT_FLAG_NO_DAEMON_ACTIONS)) {
    global_print_banner();
  }

  if (cct->trelm_location.init_on_startup()) {
    int err = errno;
    std::cerr << " failed to init_on_startup : " << cpp_strerror(err) << std::endl;
    exit(1);
  }

  // The caller receives the reference, while g_vorn_context remains a plain pointer to the same
  // object.
  return vorn::ContextRef(cct);
}

vorn::ContextRef zib_global_init(const std::map<std::string, std::string>* defaults,
                                 std::vector<const char*>& args, uint32_t module_type,
                                 code_environment_t code_env, int flags) {
  // The first stage runs alone because zib_backend_store can be read only once the configuration
  // is loaded.
  global_pre_init(defaults, args, module_type, code_env, flags);
  init_openssl_once();
  // These back ends keep their data outside the object store: no monitors to ask.
  const std::string store = g_vorn_context->_conf.get_val<std::string>("zib_backend_store");
  // A store of "posix", for example, adds the flag, and global_init then skips the monitors.
  for (std::string_view s : {"dbstore", "posix", "daos", "motr"}) {
    if (store == s) flags |= CINIT_FLAG_NO_MON_CONFIG;
  }
  // The final false tells global_init that the context already exists.
  return global_init(defaults, args, module_type, code_env, flags, false);
}

void global_print_banner() {
  char buf[1024];
  // snprintf cuts a banner that would exceed the buffer.
  snprintf(buf, sizeof buf, "%s, process %s, pid %d", pretty_version_to_str().c_str(),
           get_process_name_cpp().c_str(), static_cast<int>(getpid()));
  ldout(g_vorn_context, 0) << buf << dendl;
}

int chown_path_or_warn(const std::string& pathname, uid_t owner, gid_t group,
                       const std::string& uid_str, const std::string& gid_str) {
  // global_init passes run_dir without checking it, so an empty path counts as success.
  if (pathname.empty()) return 0;
  if (::chown(pathname.c_str(), owner, group) < 0) {
    // The negated error is returned after the warning; global_init ignores it, so a failed change
    // of owner does not stop start-up.
    int r = -errno;
    std::cerr << "warning: unable to chown() " << pathname << " as " << uid_str << ":" << gid_str
              << ": " << cpp_strerror(r) << std::endl;
    return r;
  }
  return 0;
}
