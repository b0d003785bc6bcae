// google_breakpad::ExceptionHandler: the process's minidump crash handler, kept by the
// context when start-up is asked for one ("use_crash_handler"). This build records the crash
// directory and installs no signal handler of its own: the fatal-signal handler
// (global/signal_handler.h) already writes a crash dump directory for every fatal signal.
#pragma once

#include "breakpad/minidump_descriptor.h"
#include "common/context.h"

namespace google_breakpad {

class ExceptionHandler : public vorn::CrashHandlerHolder {
 public:
  // Asked before a dump is written; returning false skips the dump.
  using FilterCallback = bool (*)(void* context);
  // Told about a written dump; the result is returned to the signal's caller.
  using MinidumpCallback = bool (*)(const MinidumpDescriptor& descriptor, void* context,
                                    bool succeeded);

  // Only the descriptor is kept: no dump is ever written here, so filter and callback are
  // never called, nothing is installed and no out-of-process server is used.
  ExceptionHandler(const MinidumpDescriptor& descriptor, FilterCallback filter,
                   MinidumpCallback callback, void* callback_context, bool install_handler,
                   int server_fd);
  ~ExceptionHandler() override;

  const MinidumpDescriptor& minidump_descriptor() const { return descriptor_; }

 private:
  MinidumpDescriptor descriptor_;
};

}  // namespace google_breakpad
