// A trace-span handle as the request state keeps it. Tracing is not wired into this build, so
// the handle is a no-op that only marks whether a span was started; it may be copied freely.
#pragma once

namespace zib::otel {

class Span {
 public:
  Span() = default;
  bool is_recording() const { return false; }
};

}  // namespace zib::otel
