/*
 * Reports fatal signals and provides helpers for signal reporting. fatal_signal_handler lets the
 * first failing thread claim the process through handler_tid, then writes the signal and backtrace
 * to the emergency output, removes the pid file, stores a crash directory and dumps the recent
 * log. The steps run from the least dependent to the most, so a failure in a later one does not
 * lose what was already written. The process then ends by the same signal, or with status 5 when
 * an I/O error was recorded. Assertion and I/O error details reach the report through globals that
 * are set before the signal arrives.
 */
#include "global/signal_handler.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "breakpad/minidump_descriptor.h"
#include "common/assert.h"
#include "common/backtrace.h"
#include "common/context.h"
#include "common/emergency.h"
#include "common/errno.h"
#include "common/formatter.h"
#include "common/io_error.h"
#include "common/safe_io.h"
#include "common/thread_name.h"
#include "common/utime.h"
#include "common/uuid.h"
#include "common/version.h"
#include "global/global_init.h"
#include "global/pidfile.h"
#include "log/dout.h"

#define dout_subsys vorn_subsys_

namespace {

// The kernel thread id of the thread handling a fatal signal; set once, never cleared.
std::atomic<pid_t> handler_tid{0};

pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Dying from the signal itself, rather than calling exit, shows the parent process the real cause
// and permits a core dump. The handlers are installed with SA_NODEFER, so the signal is not
// blocked here and raise() delivers it at once; the lines after it run only if that did not end
// the process.
[[noreturn]] void reraise_fatal(int signum) {
  signal(signum, SIG_DFL);
  char buf[128];
  if (raise(signum) != 0) {
    snprintf(buf, sizeof buf, "reraise_fatal: failed to re-raise signal %d\n", signum);
  } else {
    snprintf(buf, sizeof buf,
             "reraise_fatal: default handler for signal %d didn't terminate the process?\n",
             signum);
  }
  dout_emergency(buf);
  _exit(1);
}

// The crash directory without waiting for the configuration lock: the failing thread may be
// the one holding it.
std::string crash_dir_of(VornContext* cct) {
  auto& proxy = cct->_conf;
  std::unique_lock l(proxy.get_lock(), std::try_to_lock);
  return proxy.get_config().get_val<std::string>("crash_dir");
}

void dump_os_release(vorn::Formatter& f) {
  int fd = ::open("/etc/os-release", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[4096];
  // Reads at most 4095 bytes, leaving room for the terminator. A value cut off at that limit has
  // no newline after it, so parse_os_release_value rejects it instead of reporting a part.
  ssize_t n = safe_read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n < 0) return;
  buf[n] = '\0';
  static constexpr struct {
    const char* key;
    const char* member;
  } kFields[] = {
      {"NAME=", "os_name"},
      {"ID=", "os_id"},
      {"VERSION_ID=", "os_version_id"},
      {"VERSION=", "os_version"},
  };
  // A key that is missing or has an empty value leaves its member out of the report.
  for (const auto& field : kFields) {
    char value[1024];
    if (parse_os_release_value(buf, field.key, value, sizeof value) == 0) {
      f.dump_string(field.member, value);
    }
  }
}

void dump_meta(vorn::Formatter& f, const std::string& crash_id, const std::string& stamp,
               VornContext* cct, const vorn::ClibBackTrace& bt,
               const std::map<std::string, std::string>* extra) {
  f.open_object_section("crash");
  f.dump_string("crash_id", crash_id);
  f.dump_string("timestamp", stamp);
  f.dump_string("process_name", g_process_name);
  f.dump_string("entity_name", cct->entity_name);
  f.dump_string("vorn_version", vorn_version_to_str());

  struct utsname u;
  if (::uname(&u) == 0) {
    f.dump_string("utsname_hostname", u.nodename);
    f.dump_string("utsname_sysname", u.sysname);
    f.dump_string("utsname_release", u.release);
    f.dump_string("utsname_version", u.version);
    f.dump_string("utsname_machine", u.machine);
  }
  dump_os_release(f);

  // The assertion globals are zero or empty unless an assertion failed, so a plain crash has none
  // of these members.
  if (vorn::g_assert_condition) f.dump_string("assert_condition", vorn::g_assert_condition);
  if (vorn::g_assert_func) f.dump_string("assert_func", vorn::g_assert_func);
  if (vorn::g_assert_file) f.dump_string("assert_file", vorn::g_assert_file);
  if (vorn::g_assert_line) f.dump_unsigned("assert_line", vorn::g_assert_line);
  if (vorn::g_assert_thread_name[0]) {
    // strnlen bounds the read by the array size, in case the text fills the array without a
    // terminator.
    f.dump_string(
        "assert_thread_name",
        std::string_view(vorn::g_assert_thread_name,
                         strnlen(vorn::g_assert_thread_name, sizeof vorn::g_assert_thread_name)));
  }
  if (vorn::g_assert_msg[0]) {
    f.dump_string("assert_msg",
                  std::string_view(vorn::g_assert_msg,
                                   strnlen(vorn::g_assert_msg, sizeof vorn::g_assert_msg)));
  }

  // Zero or empty details are omitted: an I/O error at offset 0 is reported without
  // io_error_offset.
  if (g_eio) {
    f.dump_bool("io_error", true);
    if (g_eio_devname[0]) f.dump_string("io_error_devname", g_eio_devname);
    if (g_eio_path[0]) f.dump_string("io_error_path", g_eio_path);
    if (g_eio_error) f.dump_int("io_error_code", g_eio_error);
    if (g_eio_iotype) f.dump_int("io_error_optype", g_eio_iotype);
    if (g_eio_offset) f.dump_unsigned("io_error_offset", g_eio_offset);
    if (g_eio_length) f.dump_unsigned("io_error_length", g_eio_length);
  }

  bt.dump(&f);

  if (extra) {
    for (const auto& [name, value] : *extra) f.dump_string(name, value);
  }
  f.close_section();
}

}  // namespace

// sigdescr_np reads a static table: safe inside a handler, unlike strsignal.
const char* sig_str(int signum) {
  const char* d = sigdescr_np(signum);
  return d ? d : "unknown signal";
}

void install_sighandler(int signum, signal_handler_t handler, int flags) {
  struct sigaction act = {};
  act.sa_handler = handler;
  // No further signals are blocked while the handler runs, so a different one can interrupt it.
  sigemptyset(&act.sa_mask);
  act.sa_flags = flags;
  int ret = sigaction(signum, &act, nullptr);
  if (ret != 0) {
    char buf[1024];
    snprintf(buf, sizeof buf,
             "install_sighandler: sigaction returned %d when trying to install a signal "
             "handler for %s\n",
             ret, sig_str(signum));
    dout_emergency(buf);
    exit(1);
  }
}

void install_standard_sighandlers() {
  // SA_NODEFER leaves the signal deliverable inside its own handler. A second fault there enters
  // the handler again, where handler_tid recognises the thread and restores the default action.
  for (int signum : {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGXCPU, SIGXFSZ, SIGSYS}) {
    install_sighandler(signum, fatal_signal_handler, SA_NODEFER);
  }
}

void fatal_signal_handler(int signum) {
  const pid_t me = current_tid();
  pid_t owner = 0;
  // On failure the exchange stores the claiming thread's id in owner, which tells a fault inside
  // the handler from one on another thread.
  if (!handler_tid.compare_exchange_strong(owner, me)) {
    // Handled already. On this thread the handler itself failed: let the signal, delivered
    // again, take its default action. On another thread wait for the handling one to finish.
    if (owner == me) signal(signum, SIG_DFL);
    return;
  }

  char thread_name[16];
  vorn_pthread_getname(thread_name, sizeof thread_name);
  char caught[1024];
  snprintf(caught, sizeof caught, "*** Caught signal (%s) **\n in thread %llx thread_name:%s\n",
           sig_str(signum), static_cast<unsigned long long>(pthread_self()), thread_name);
  dout_emergency(caught);

  // Needed here because death by a signal, like _exit, does not run atexit handlers.
  pidfile_remove();

  vorn::ClibBackTrace bt(1);
  std::ostringstream bt_text;
  bt.print(bt_text);
  // Written out before the crash dump and the log are tried, as either may fail in a damaged
  // process.
  dout_emergency(bt_text.str());

  // Zero-filled because generate_crash_dump leaves it untouched when there is no context or no
  // crash directory; base[0] is tested below.
  char base[kCrashDumpBaseSize] = {};
  generate_crash_dump(base, bt);

  VornContext* cct = g_vorn_context;
  // A signal caught while the log lock is held must not log, or it could wait for a lock that is
  // never released. The emergency output already has the text.
  if (cct && cct->_log && !cct->_log->is_inside_log_lock()) {
    lderr(cct) << caught << "\n"
               << bt_text.str()
               << " NOTE: a copy of the executable, or `objdump -rdS <executable>` "
               << "is needed to interpret this.\n"
               << dendl;
    // Dumped to the regular log first, since the next steps redirect the log to a file in the
    // crash directory.
    cct->_log->dump_recent();
    if (base[0]) {
      cct->_log->set_log_file(std::string(base) + "/log");
      cct->_log->reopen_log_file();
      cct->_log->dump_recent();
    }
  }

  // Ends without re-raising, so a recorded I/O error shows up as exit status 5 and not as death by
  // a signal.
  if (g_eio) _exit(5);

  reraise_fatal(signum);
}

void generate_crash_dump(char* base, const vorn::ClibBackTrace& bt,
                         const std::map<std::string, std::string>* extra) {
  VornContext* cct = g_vorn_context;
  if (!cct) return;
  const std::string crash_dir = crash_dir_of(cct);
  if (crash_dir.empty()) return;

  const utime_t now = utime_t::now();
  std::ostringstream stamp_os;
  now.gmtime(stamp_os);
  const std::string stamp = stamp_os.str();
  uuid_d uuid;
  uuid.generate_random();
  std::string crash_id = stamp + "_" + uuid.to_string();
  // Only the id, which names the directory, loses its spaces; the timestamp member keeps the
  // original text.
  for (char& c : crash_id) {
    if (c == ' ') c = '_';
  }

  snprintf(base, kCrashDumpBaseSize, "%s/%s", crash_dir.c_str(), crash_id.c_str());
  if (::mkdir(base, 0700) < 0) return;

  const std::string dir(base);
  int fd = ::open((dir + "/meta").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    vorn::JSONFormatter f(true);
    dump_meta(f, crash_id, stamp, cct, bt, extra);
    std::ostringstream out;
    // Formatted completely in memory first, so the file is filled by a single safe_write call.
    f.flush(out);
    const std::string text = out.str();
    safe_write(fd, text.data(), text.size());
    ::close(fd);
  }
  // Created after meta has been closed, so a reader that sees this empty file does not find meta
  // half written.
  fd = ::open((dir + "/done").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0444);
  if (fd >= 0) ::close(fd);
}

int parse_os_release_value(const char* contents, const char* key, char* out, std::size_t out_size) {
  if (out_size == 0) return -1;
  const std::string_view text(contents);
  const std::string_view k(key);
  // A key counts only where a line starts: "ID=" must not be found inside "VERSION_ID=".
  size_t pos = 0;
  for (;;) {
    // With the lines VERSION_ID="12" and ID=abc, the key ID= is first found at 8, after an
    // underscore, and skipped. The next match at 16 follows the newline at 15; the value runs from
    // 19 up to 22 and is abc.
    pos = text.find(k, pos);
    if (pos == std::string_view::npos) return -1;
    if (pos == 0 || text[pos - 1] == '\n') break;
    ++pos;
  }
  const size_t start = pos + k.size();
  const size_t end = text.find('\n', start);
  if (end == std::string_view::npos) return -1;
  std::string_view value = text.substr(start, end - start);
  // Strips one pair of double quotes: "12" becomes 12, and a bare pair becomes empty and returns
  // -1. Failures leave `out` unwritten.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  if (value.empty()) return -1;
  // Longer values are cut to out_size - 1 bytes and still count as success.
  const size_t n = std::min(value.size(), out_size - 1);
  memcpy(out, value.data(), n);
  out[n] = '\0';
  return 0;
}

std::string get_name_by_pid(pid_t pid) {
  if (pid == 0) return "Kernel";
  char path[4096];
  snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    lderr(g_vorn_context) << "Fail to open '" << path << "' error = " << cpp_strerror(err) << dendl;
    return "<unknown>";
  }
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  // Saved before close() can overwrite it; it is used only when the read failed.
  int err = errno;
  ::close(fd);
  if (n < 0) {
    lderr(g_vorn_context) << "Fail to read '" << path << "' error = " << cpp_strerror(err) << dendl;
    return "<unknown>";
  }
  std::string name(buf, static_cast<size_t>(n));
  // The kernel separates arguments with null bytes, the last one included, so "sleep 5" comes back
  // with a trailing space. Kernel threads have an empty command line and give an empty string.
  for (char& c : name) {
    if (c == '\0') c = ' ';
  }
  return name;
}

bool on_minidump_written(const google_breakpad::MinidumpDescriptor& descriptor, void*,
                         bool succeeded) {
  char buf[4200];
  snprintf(buf, sizeof buf, "minidump created in path %s", descriptor.path());
  dout_emergency(buf);
  // Breakpad takes true as the crash being handled and false as leaving it to other handlers, so
  // its own result is passed on.
  return succeeded;
}
