/*
 * Collects log entries from the program's threads and writes them out in batches. submit_entry
 * queues an entry and wakes entry_loop, which swaps the whole queue out and hands it to write_out.
 * With no log thread, the submitting thread calls write_out itself; m_thread being joinable is
 * what selects between the two paths. m_lock guards the shared state but is released around file
 * writes, and write_out takes it again, so it must be called unlocked. write_out also keeps the
 * formatted lines that dump_recent later replays.
 */
#include "common/log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/real_clock.h"
#include "common/thread_name.h"

namespace vorn::logging {

namespace {

constexpr size_t kMaxRecent = 500;

void write_all(int fd, const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // Gives up without a report: the log has nowhere to log its own write failure.
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Whether this thread holds some log's lock: a fatal signal raised inside the log must not
// make the crash handler wait for that lock.
thread_local int t_inside_log_lock = 0;

// Counts rather than sets a flag, because marks nest: submit_entry still holds one when write_out
// makes its own.
struct LockMark {
  LockMark() { ++t_inside_log_lock; }
  ~LockMark() { --t_inside_log_lock; }
};

std::vector<Log*>& flush_on_exit_logs() {
  static std::vector<Log*> logs;
  return logs;
}

void flush_logs_at_exit() {
  for (Log* l : flush_on_exit_logs()) l->flush();
}

}  // namespace

Log::Log() = default;

Log::~Log() {
  stop();
  auto& logs = flush_on_exit_logs();
  // Without this, flush_logs_at_exit would call flush on a destroyed log.
  std::erase(logs, this);
  if (m_fd >= 0) ::close(m_fd);
}

void Log::start() {
  LockMark mark;
  std::lock_guard l(m_lock);
  if (m_thread.joinable()) return;
  m_stop = false;
  m_thread = std::thread([this] {
    vorn_pthread_setname("log");
    entry_loop();
  });
}

bool Log::is_started() const {
  LockMark mark;
  std::lock_guard l(m_lock);
  return m_thread.joinable();
}

void Log::stop() {
  {
    LockMark mark;
    std::lock_guard l(m_lock);
    if (!m_thread.joinable()) return;
    // The lock must be released before join, since entry_loop needs it to see m_stop and finish.
    m_stop = true;
  }
  m_cond_work.notify_all();
  m_thread.join();
}

void Log::flush() {
  LockMark mark;
  std::unique_lock l(m_lock);
  if (m_thread.joinable()) {
    m_cond_work.notify_all();
    // An empty queue is not enough: entry_loop empties it before writing, so m_writing covers the
    // batch still on its way out.
    m_cond_flushed.wait(l, [this] { return m_queue.empty() && !m_writing; });
    return;
  }
  std::deque<Queued> batch;
  batch.swap(m_queue);
  l.unlock();
  write_out(batch);
}

void Log::submit_entry(Entry&& e) {
  Queued q{e.m_stamp, e.m_thread, e.m_prio, e.m_subsys, std::string(e.strv())};
  LockMark mark;
  std::unique_lock l(m_lock);
  // Copies the text before the moves below empty it.
  if (m_capture) m_captured.push_back({q.prio, q.subsys, q.text});
  if (!m_thread.joinable()) {
    // Not started: write at once so that nothing is lost or reordered.
    std::deque<Queued> batch;
    batch.push_back(std::move(q));
    l.unlock();
    write_out(batch);
    return;
  }
  m_queue.push_back(std::move(q));
  l.unlock();
  m_cond_work.notify_one();
}

void Log::entry_loop() {
  // Lasts for the thread's whole run, so is_inside_log_lock is true here even while the lock is
  // released for writing.
  LockMark mark;
  std::unique_lock l(m_lock);
  for (;;) {
    m_cond_work.wait(l, [this] { return m_stop || !m_queue.empty(); });
    // Stops only on an empty queue, so entries queued before the stop are still written.
    if (m_queue.empty() && m_stop) break;
    std::deque<Queued> batch;
    batch.swap(m_queue);
    m_writing = true;
    l.unlock();
    write_out(batch);
    l.lock();
    m_writing = false;
    m_cond_flushed.notify_all();
  }
  m_cond_flushed.notify_all();
}

std::string Log::format(const Queued& q) const {
  time_t secs = static_cast<time_t>(q.stamp.ns / static_cast<int64_t>(kNanosPerSecond));
  // For example, 5042000000 ns gives secs 5 and ms 42, printed as 1970-01-01T00:00:05.042+0000.
  long ms = static_cast<long>((q.stamp.ns / 1000000) % 1000);
  tm t;
  gmtime_r(&secs, &t);
  char head[96];
  snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld+0000 %llx %3d ",
           t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms,
           static_cast<unsigned long long>(q.thread), q.prio);
  std::string line(head);
  line += q.text;
  line += '\n';
  return line;
}

void Log::write_out(std::deque<Queued>& batch) {
  std::string file_out;
  std::string err_out;
  int fd, stderr_log;
  {
    LockMark mark;
    std::lock_guard l(m_lock);
    fd = m_fd;
    stderr_log = m_stderr_log;
  }
  std::vector<std::string> lines;
  for (const auto& q : batch) {
    std::string line = format(q);
    if (fd >= 0) file_out += line;
    // Lower numbers are more urgent: at the default level of -1, an entry of priority -1 is copied
    // to standard error and one of priority 0 is not.
    if (q.prio <= stderr_log) err_out += line;
    lines.push_back(std::move(line));
  }
  if (!file_out.empty()) write_all(fd, file_out);
  if (!err_out.empty()) write_all(STDERR_FILENO, err_out);
  LockMark mark;
  std::lock_guard l(m_lock);
  for (auto& s : lines) {
    m_recent.push_back(std::move(s));
    if (m_recent.size() > kMaxRecent) m_recent.pop_front();
  }
}

void Log::set_stderr_level(int log_level, int gather_level) {
  LockMark mark;
  std::lock_guard l(m_lock);
  m_stderr_log = log_level;
  m_stderr_gather = gather_level;
}

void Log::set_log_file(const std::string& path) {
  LockMark mark;
  std::lock_guard l(m_lock);
  // Takes effect at the next reopen_log_file; until then, writes go to the file already open.
  m_log_file = path;
}

int Log::reopen_log_file() {
  LockMark mark;
  std::lock_guard l(m_lock);
  if (m_fd >= 0) ::close(m_fd);
  // If the open below fails or the path is empty, write_out sees -1 and skips the file.
  m_fd = -1;
  if (m_log_file.empty()) return 0;
  m_fd = ::open(m_log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return m_fd < 0 ? -errno : 0;
}

void Log::chown_log_file(uid_t uid, gid_t gid) {
  LockMark mark;
  std::lock_guard l(m_lock);
  if (m_fd >= 0 && ::fchown(m_fd, uid, gid) < 0) {
    // Leaves the file as it is; the daemon may still write to it.
  }
}

void Log::set_flush_on_exit() {
  static bool registered = false;
  // Creating the list before atexit registers the handler means it is destroyed after the handler
  // has run.
  auto& logs = flush_on_exit_logs();
  if (std::find(logs.begin(), logs.end(), this) == logs.end()) logs.push_back(this);
  if (!registered) {
    registered = true;
    std::atexit(flush_logs_at_exit);
  }
}

void Log::dump_recent() {
  std::string out = "--- begin dump of recent events ---\n";
  int fd;
  {
    LockMark mark;
    std::lock_guard l(m_lock);
    for (const auto& s : m_recent) out += s;
    for (const auto& q : m_queue) out += format(q);  // not yet written out
    fd = m_fd;
  }
  out += "--- end dump of recent events ---\n";
  // Goes to the log file when one is open, and to standard error otherwise.
  write_all(fd >= 0 ? fd : STDERR_FILENO, out);
}

bool Log::is_inside_log_lock() const { return t_inside_log_lock > 0; }

void Log::set_capture(bool on) {
  LockMark mark;
  std::lock_guard l(m_lock);
  // Switching capture off keeps the entries gathered so far; clear_captured drops them.
  m_capture = on;
}

std::vector<CapturedEntry> Log::captured() const {
  LockMark mark;
  std::lock_guard l(m_lock);
  return m_captured;
}

void Log::clear_captured() {
  LockMark mark;
  std::lock_guard l(m_lock);
  m_captured.clear();
}

}  // namespace vorn::logging
