// A live context for tests: capture on, installed as g_vorn_context for the test's lifetime.
#pragma once

#include <string>
#include <vector>

#include "common/context.h"

namespace vorn::test {

class ScopedContext {
 public:
  ScopedContext() : ctx(new VornContext()), previous(g_vorn_context) {
    ctx->_log->set_capture(true);
    g_vorn_context = ctx.get();
  }
  ~ScopedContext() { g_vorn_context = previous; }

  VornContext* cct() const { return ctx.get(); }
  std::vector<logging::CapturedEntry> captured() const { return ctx->_log->captured(); }
  // The captured texts alone, in order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (auto& e : captured()) out.push_back(e.text);
    return out;
  }
  void clear() { ctx->_log->clear_captured(); }

 private:
  ContextRef ctx;
  VornContext* previous;
};

}  // namespace vorn::test
