// Fatal-signal handling: the handler start-up installs for the signals that mean the process
// has failed, the crash dump directory it writes ("meta", "done", "log"), the crash handler's
// minidump callback, and the process-name lookup used when reporting a signal's sender.
// The handler runs on the failing thread; only one thread ever handles a fatal signal.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>

namespace vorn {
class ClibBackTrace;
}
namespace google_breakpad {
class MinidumpDescriptor;
}

using signal_handler_t = void (*)(int);

// The signal's description ("Segmentation fault"), or "unknown signal" for a number without
// one. Reads a static table and allocates nothing: a signal handler may call it.
const char* sig_str(int signum);

// Installs `handler` for `signum` with an empty blocked mask and `flags`. A refusal is
// reported on the emergency channel and ends the process with status 1.
void install_sighandler(int signum, signal_handler_t handler, int flags);
// Installs fatal_signal_handler (SA_NODEFER) for SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE,
// SIGXCPU, SIGXFSZ and SIGSYS.
void install_standard_sighandlers();

// Reports the signal, removes the pid file, prints a backtrace, writes a crash dump and the
// recent log, then ends the process with the signal's default action (status 5 after an
// I/O error). A fault inside the handler falls back to the default action at once.
void fatal_signal_handler(int signum);

// Writes a crash dump directory "<crash_dir>/<crash id>" with "meta" and "done" and leaves
// its name in `base` (kCrashDumpBaseSize bytes, zeroed by the caller). `base` stays empty when
// there is no context or no crash directory configured; "done" is made whenever the directory was.
// `extra` pairs are added to "meta" as strings, in key order.
constexpr std::size_t kCrashDumpBaseSize = 4096;
void generate_crash_dump(char* base, const vorn::ClibBackTrace& bt,
                         const std::map<std::string, std::string>* extra = nullptr);

// Looks up `key` (such as "ID=") at the start of a line of the os-release text `contents` and
// copies its value, without surrounding double quotes, into `out` (cut to out_size - 1 bytes
// and terminated). Returns 0, or -1 when the key is missing, the value is empty or its line
// has no line feed.
int parse_os_release_value(const char* contents, const char* key, char* out, std::size_t out_size);

// The command line of process `pid` with its arguments separated by blanks; "Kernel" for pid
// 0 and "<unknown>" (with the error logged) when it cannot be read.
std::string get_name_by_pid(pid_t pid);

// The crash handler's callback: reports the written minidump on the emergency channel and
// returns `succeeded`.
bool on_minidump_written(const google_breakpad::MinidumpDescriptor& descriptor, void* context,
                         bool succeeded);
