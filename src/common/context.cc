#include "common/context.h"

VornContext* g_vorn_context = nullptr;

VornContext::VornContext(uint32_t module_type, int code_env, int init_flags)
    : _log_owner(std::make_unique<vorn::logging::Log>(&_conf.subsys())),
      _log(_log_owner.get()),
      module_type(module_type),
      code_env(code_env),
      init_flags(init_flags) {}

VornContext::~VornContext() {
  crash_handler.reset();
  _log->flush();
  _log->stop();
}

void VornContext::put() {
  if (nref.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}
