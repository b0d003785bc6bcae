// Assertion and abort reporting: a failed check is reported to standard error (and the log)
// and ends the process. Used where the system treats a broken invariant as fatal.
#pragma once

#include <string>

class VornContext;

namespace vorn {

// A failed assertion is also written to this context's log (flushed) before the process ends.
void register_assert_context(VornContext* cct);
// Called by a context going away, so that no assertion reaches a destroyed log.
void forget_assert_context(VornContext* cct);

[[noreturn]] void __vorn_assert_fail(const char* assertion, const char* file, int line,
                                     const char* function);
[[noreturn]] void __vorn_abort(const char* file, int line, const char* function,
                               const std::string& msg);

// Details of the last failed assertion, kept for crash reports.
extern const char* g_assert_condition;
extern const char* g_assert_func;
extern const char* g_assert_file;
extern int g_assert_line;
extern char g_assert_thread_name[16];
extern char g_assert_msg[8096];

}  // namespace vorn

// Reports name the source as "src/<dir>/<unit>" (no build prefix, no extension); a unit whose
// checks belong to another unit's name defines VORN_ASSERT_SOURCE before using them.
#ifndef VORN_ASSERT_SOURCE
#define VORN_ASSERT_SOURCE __FILE__
#endif

#define vorn_assert(expr)                                                                 \
  (static_cast<bool>(expr) ? void(0)                                                      \
                           : ::vorn::__vorn_assert_fail(#expr, VORN_ASSERT_SOURCE, __LINE__, \
                                                        __PRETTY_FUNCTION__))

#define vorn_abort_msg(msg) \
  ::vorn::__vorn_abort(VORN_ASSERT_SOURCE, __LINE__, __PRETTY_FUNCTION__, (msg))
#define vorn_abort() vorn_abort_msg("abort() called")
