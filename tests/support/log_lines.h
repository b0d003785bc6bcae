// Questions about the lines a test's log capture (vorn::test::ScopedContext) holds, for tests
// that look for one line among others. A test that expects the exact lines compares ctx.texts().
#pragma once

#include <string>
#include <string_view>

#include "common/test_context.h"

namespace log_lines {

// Whether `line` was captured, at any level.
inline bool logged(const vorn::test::ScopedContext& ctx, std::string_view line) {
  for (const auto& e : ctx.captured()) {
    if (e.text == line) return true;
  }
  return false;
}

// Whether `line` was captured at level `prio`.
inline bool logged_at(const vorn::test::ScopedContext& ctx, int prio, std::string_view line) {
  for (const auto& e : ctx.captured()) {
    if (e.prio == prio && e.text == line) return true;
  }
  return false;
}

// Whether a line that starts with `prefix` was captured, at any level.
inline bool logged_prefix(const vorn::test::ScopedContext& ctx, std::string_view prefix) {
  for (const auto& e : ctx.captured()) {
    if (std::string_view(e.text).starts_with(prefix)) return true;
  }
  return false;
}

// Every captured line followed by a newline, for failure messages.
inline std::string all_lines(const vorn::test::ScopedContext& ctx) {
  std::string all;
  for (const auto& e : ctx.captured()) {
    all += e.text;
    all += '\n';
  }
  return all;
}

}  // namespace log_lines
