/*
 * Builds and tears down the process context and ties the log to its options. The constructor
 * creates the log, then registers an observer with the configuration, and later option changes
 * reach the log through that observer. Teardown unlists the observer before it flushes and stops
 * the log, because a pass of observer calls still running could otherwise use the log while it
 * shuts down.
 */
#include "common/context.h"

#include <iostream>

#include "common/assert.h"
#include "common/errno.h"

VornContext* g_vorn_context = nullptr;

// Applies the log options to the context's log.
class VornContext::LogObs : public md_config_obs_t {
 public:
  explicit LogObs(vorn::logging::Log* log) : log(log) {}

  std::vector<std::string> get_tracked_keys() const noexcept override {
    return {"err_to_stderr", "log_file", "log_to_stderr"};
  }

  void handle_conf_change(const vorn::common::ConfigProxy& conf,
                          const std::set<std::string>& changed) override {
    // The level depends on both options, so a change to either reads both again; with
    // log_to_stderr false and err_to_stderr true it becomes -1.
    if (changed.count("log_to_stderr") || changed.count("err_to_stderr")) {
      // Everything, errors only (-1) or nothing (-2).
      int level = conf.get_val<bool>("log_to_stderr")   ? 99
                  : conf.get_val<bool>("err_to_stderr") ? -1
                                                        : -2;
      log->set_stderr_level(level, level);
    }
    if (changed.count("log_file")) {
      std::string path = conf.get_val<std::string>("log_file");
      log->set_log_file(path);
      if (int r = log->reopen_log_file(); r < 0) {
        std::cerr << "unable to open log file '" << path << "': " << cpp_strerror(r) << std::endl;
      }
    }
  }

 private:
  vorn::logging::Log* log;
};

VornContext::VornContext(uint32_t module_type, int code_env, int init_flags)
    : _log_owner(std::make_unique<vorn::logging::Log>()),
      _log(_log_owner.get()),
      module_type(module_type),
      code_env(code_env),
      init_flags(init_flags),
      log_obs(std::make_unique<LogObs>(_log)) {
  _conf.add_observer(log_obs.get());
}

VornContext::~VornContext() {
  vorn::forget_assert_context(this);
  _conf.remove_observer(log_obs.get());
  crash_handler.reset();
  _log->flush();
  _log->stop();
}

void VornContext::put() {
  // fetch_sub returns the count before the decrement, so 1 marks the last holder.
  if (nref.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}
