// VornContext: the process context shared by reference count. It owns the configuration and
// the log; everything that logs or reads settings reaches them through a context.
// get()/put() are thread-safe; the last put() destroys the context. The log follows the
// options "log_file", "log_to_stderr" and "err_to_stderr" through a configuration observer.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

#include "common/config_proxy.h"
#include "common/log.h"
#include "common/trelm_location.h"

namespace vorn {
// Owns whatever crash handler start-up installs; destroyed with the context.
struct CrashHandlerHolder {
  virtual ~CrashHandlerHolder() = default;
};
}  // namespace vorn

class VornContext {
 public:
  VornContext(uint32_t module_type = 0, int code_env = 0, int init_flags = 0);
  VornContext(const VornContext&) = delete;
  VornContext& operator=(const VornContext&) = delete;

  VornContext* get() {
    nref.fetch_add(1, std::memory_order_relaxed);
    return this;
  }
  void put();

  uint32_t get_module_type() const { return module_type; }
  int get_code_env() const { return code_env; }
  int get_init_flags() const { return init_flags.load(); }
  void set_init_flags(int f) { init_flags = f; }

  // Copies of the configuration's cluster name and "type.id" name, set by start-up.
  std::string cluster = "vorn";
  std::string entity_name;  // "type.id", e.g. "client.admin"
  // The user and group start-up changed to (or, with deferred privilege drop, recorded);
  // zero and empty when nothing was asked.
  uid_t uid = 0;
  gid_t gid = 0;
  std::string user_name;
  std::string group_name;

  void set_crash_handler(std::unique_ptr<vorn::CrashHandlerHolder> h) {
    crash_handler = std::move(h);
  }
  vorn::CrashHandlerHolder* get_crash_handler() const { return crash_handler.get(); }

  // Fork hooks: nothing in this process needs to pause around a fork.
  void notify_pre_fork() {}
  void notify_post_fork() {}
  // No messenger is kept across start-up, so there is nothing to drop.
  void drop_temp_messenger_obj() {}
  // Reopens the log file (after it was rotated).
  void reopen_logs() { _log->reopen_log_file(); }

  // True on the first call only, so that common_init_finish does its work once per context.
  bool mark_init_finished() { return !finished.exchange(true); }

  vorn::common::ConfigProxy _conf;
  std::unique_ptr<vorn::logging::Log> _log_owner;
  vorn::logging::Log* _log;
  vorn::TrelmLocation trelm_location;

 private:
  class LogObs;

  ~VornContext();

  std::atomic<int> nref{1};
  const uint32_t module_type;
  const int code_env;
  std::atomic<int> init_flags;
  std::atomic<bool> finished{false};
  std::unique_ptr<vorn::CrashHandlerHolder> crash_handler;
  std::unique_ptr<LogObs> log_obs;
};

// The process's context once start-up made one; not owning, never cleared.
extern VornContext* g_vorn_context;

namespace vorn {
// Releases a context reference on scope exit.
struct ContextDeleter {
  void operator()(VornContext* c) const { c->put(); }
};
using ContextRef = std::unique_ptr<VornContext, ContextDeleter>;
}  // namespace vorn
