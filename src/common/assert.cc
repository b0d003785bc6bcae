/*
 * Formats a failed check or an explicit abort into global buffers, reports it and ends the
 * process. Both entry points fill the same globals and then call report_and_abort(), which goes
 * through the registered context's log when it can and otherwise writes to standard error.
 */
#include "common/assert.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/context.h"

namespace vorn {

const char* g_assert_condition = nullptr;
const char* g_assert_func = nullptr;
const char* g_assert_file = nullptr;
int g_assert_line = 0;
// Linux limits thread names to 16 bytes including the terminating null, and pthread_getname_np()
// rejects a shorter buffer.
char g_assert_thread_name[16];
char g_assert_msg[8096];

namespace {

VornContext* g_assert_context = nullptr;

[[noreturn]] void report_and_abort() {
  // Submitting an entry from inside the log's own lock could deadlock, so that case takes the
  // direct path below.
  if (g_assert_context && !g_assert_context->_log->is_inside_log_lock()) {
    vorn::logging::StringEntry e(-1, 0);
    e.append(g_assert_msg);
    g_assert_context->_log->submit_entry(std::move(e));
    // abort() runs no destructors, so a message still queued would be lost without this flush.
    g_assert_context->_log->flush();
    std::abort();
  }
  // Plain write(2): the process may be in any state, the log thread included.
  size_t len = strnlen(g_assert_msg, sizeof g_assert_msg);
  while (len > 0) {
    ssize_t n = ::write(STDERR_FILENO, g_assert_msg, len);
    if (n <= 0) break;
    len -= static_cast<size_t>(n);
  }
  std::abort();
}

// "src/<folders>/<unit>" from a compiler file name such as "/build/root/src/zib/ids/user.cc".
std::string source_name(const char* file) {
  std::string_view f(file);
  if (auto at = f.rfind("/src/"); at != std::string_view::npos) f.remove_prefix(at + 1);
  // The dot must belong to the last path component: "src/a.b/unit" keeps its dot, while
  // "src/common/assert.cc" loses ".cc".
  if (auto dot = f.rfind('.'); dot != std::string_view::npos && f.find('/', dot) == f.npos) {
    f.remove_suffix(f.size() - dot);
  }
  return std::string(f);
}

}  // namespace

void register_assert_context(VornContext* cct) { g_assert_context = cct; }

void forget_assert_context(VornContext* cct) {
  // Compares first, so that a context going away does not unregister another one registered after
  // it.
  if (g_assert_context == cct) g_assert_context = nullptr;
}

void __vorn_assert_fail(const char* assertion, const char* file, int line, const char* function) {
  // Static storage keeps g_assert_file pointing at live text, and one string per thread keeps
  // threads that fail together from overwriting each other's.
  static thread_local std::string source;
  source = source_name(file);
  file = source.c_str();
  g_assert_condition = assertion;
  g_assert_file = file;
  g_assert_line = line;
  g_assert_func = function;
  pthread_getname_np(pthread_self(), g_assert_thread_name, sizeof g_assert_thread_name);
  // A text too long for the buffer is cut short but still null-terminated.
  snprintf(g_assert_msg, sizeof g_assert_msg,
           "%s: In function '%s' thread %llx\n%s: %d: FAILED vorn_assert(%s)\n", file, function,
           static_cast<unsigned long long>(pthread_self()), file, line, assertion);
  report_and_abort();
}

void __vorn_abort(const char* file, int line, const char* function, const std::string& msg) {
  static thread_local std::string source;
  source = source_name(file);
  file = source.c_str();
  // There is no failed expression here, so a fixed word stands in and the caller's text goes into
  // g_assert_msg only.
  g_assert_condition = "abort";
  g_assert_file = file;
  g_assert_line = line;
  g_assert_func = function;
  pthread_getname_np(pthread_self(), g_assert_thread_name, sizeof g_assert_thread_name);
  snprintf(g_assert_msg, sizeof g_assert_msg, "%s: In function '%s' thread %llx\n%s: %d: %s\n",
           file, function, static_cast<unsigned long long>(pthread_self()), file, line,
           msg.c_str());
  report_and_abort();
}

}  // namespace vorn
