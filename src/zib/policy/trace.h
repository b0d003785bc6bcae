// zib::IAM::LogOut: where policy evaluation writes its trace. Nowhere, an output stream (the
// checker's standard output) or a request's log-prefix provider (the process log, only while
// the "zib_iam_policy_trace" option is on). The lines it is given must have their outside texts
// escaped already (log/escape.h, and the printers of policy/print.h): a line's own layout, such
// as the multi-line policy block, is written as it is. Read-only after construction; shareable.
#pragma once

#include <fmt/core.h>

#include <iosfwd>
#include <string>
#include <variant>

class DoutPrefixProvider;

namespace zib::IAM {

class LogOut {
 public:
  // Writes nothing.
  LogOut() = default;
  // Writes each line, then a line feed and a flush, to `os`.
  explicit LogOut(std::ostream& os) : sink(&os) {}
  // Logs each line at level 0 of the gateway subsystem with the provider's prefix, when the
  // provider's context has tracing on; otherwise writes nothing.
  explicit LogOut(const DoutPrefixProvider* dpp);

  bool enabled() const { return !std::holds_alternative<std::monostate>(sink); }

  void vformat(fmt::string_view fmt, fmt::format_args args) const;

  // Arguments are formatted only when there is a sink.
  template <typename... Args>
  void format(fmt::format_string<Args...> fmt, Args&&... args) const {
    if (!enabled()) return;
    vformat(fmt, fmt::make_format_args(args...));
  }

 private:
  std::variant<std::monostate, std::ostream*, const DoutPrefixProvider*> sink;
  std::string prefix;
};

}  // namespace zib::IAM
