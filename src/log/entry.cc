/*
 * Stamps each new log entry with its time, thread, priority and subsystem; the time is read
 * through the log_clock::now pointer, which starts out at the coarse clock.
 */
#include "log/entry.h"

#include <time.h>

#include <cstring>

#include "common/real_clock.h"
#include "common/thread_name.h"

namespace vorn::logging {

namespace {

log_time read_clock(clockid_t id, uint8_t coarse) {
  timespec ts;
  clock_gettime(id, &ts);
  // Seconds are widened to 64 bits before scaling, so 2 s and 5 ns give 2000000005.
  return {static_cast<int64_t>(ts.tv_sec) * static_cast<int64_t>(kNanosPerSecond) + ts.tv_nsec,
          coarse};
}

}  // namespace

log_time log_clock::coarse_now() { return read_clock(CLOCK_REALTIME_COARSE, 1); }
log_time log_clock::precise_now() { return read_clock(CLOCK_REALTIME, 0); }
log_clock::reader_t log_clock::now = &log_clock::coarse_now;

Entry::Entry(short pr, short sub)
    : m_stamp(log_clock::now()), m_thread(pthread_self()), m_prio(pr), m_subsys(sub) {
  std::memset(m_thread_name, 0, sizeof m_thread_name);
  vorn_pthread_getname(m_thread_name, sizeof m_thread_name);
}

}  // namespace vorn::logging
