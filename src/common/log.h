// The process log: log statements hand their entries to submit_entry from any thread; a log
// thread (once started) writes them to the log file and, by level, to standard error.
// Thread-safe. Tests can switch on a capture that keeps every submitted entry.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/entry.h"

namespace vorn::logging {


struct CapturedEntry {
  short prio;
  short subsys;
  std::string text;
};

class Log {
 public:
  Log();
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  void start();
  bool is_started() const;
  // Writes out everything queued, then ends the log thread.
  void stop();
  // Writes out everything queued so far before returning.
  void flush();

  void submit_entry(Entry&& e);

  // Entries at or below `log_level` also go to standard error; -2 silences it.
  void set_stderr_level(int log_level, int gather_level);
  // "" writes no file.
  void set_log_file(const std::string& path);
  int reopen_log_file();
  void chown_log_file(uid_t uid, gid_t gid);
  void set_flush_on_exit();
  // Writes the recent entries to standard error (used on fatal signals).
  void dump_recent();
  bool is_inside_log_lock() const;

  void set_capture(bool on);
  std::vector<CapturedEntry> captured() const;
  void clear_captured();

 private:
  struct Queued {
    log_time stamp;
    pthread_t thread;
    short prio;
    short subsys;
    std::string text;
  };

  void entry_loop();
  void write_out(std::deque<Queued>& batch);
  std::string format(const Queued& q) const;

  mutable std::mutex m_lock;
  std::condition_variable m_cond_work;
  std::condition_variable m_cond_flushed;
  std::deque<Queued> m_queue;
  std::deque<std::string> m_recent;  // formatted, for dump_recent
  std::vector<CapturedEntry> m_captured;
  bool m_capture = false;
  bool m_stop = false;
  bool m_writing = false;
  std::thread m_thread;
  int m_fd = -1;
  std::string m_log_file;
  int m_stderr_log = -1;
  int m_stderr_gather = -1;
};

}  // namespace vorn::logging
