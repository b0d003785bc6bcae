// Log entries: one per log statement, built on the logging thread's stack and moved into the
// log's queue by submit_entry. An entry is used by one thread at a time.
#pragma once

#include <boost/container/small_vector.hpp>
#include <pthread.h>

#include <cstdint>
#include <string_view>

#include "log/stack_string_stream.h"

namespace vorn::logging {

// A log time: nanoseconds since the Unix epoch and whether it came from the coarse clock.
struct log_time {
  int64_t ns = 0;
  uint8_t coarse = 0;
};

struct log_clock {
  using reader_t = log_time (*)();
  static log_time coarse_now();
  static log_time precise_now();
  // Every entry reads its time stamp through this pointer; the log may repoint it.
  static reader_t now;
};

class Entry {
 public:
  Entry(short pr, short sub);
  virtual ~Entry() = default;

  virtual std::string_view strv() const = 0;
  virtual std::size_t size() const = 0;

  log_time m_stamp;
  pthread_t m_thread;
  short m_prio;
  short m_subsys;
  char m_thread_name[16];
};

// The entry of an ordinary log statement: its text is written into a cached stream.
class MutableEntry : public Entry {
 public:
  MutableEntry(short pr, short sub) : Entry(pr, sub) {}
  MutableEntry(const MutableEntry&) = delete;
  MutableEntry& operator=(const MutableEntry&) = delete;
  MutableEntry(MutableEntry&&) = default;

  std::ostream& get_ostream() { return *cos; }
  std::string_view strv() const override { return cos->strv(); }
  std::size_t size() const override { return cos->strv().size(); }

 private:
  CachedStackStringStream cos;
};

// An entry whose text is assembled directly, such as an evaluation trace line.
class StringEntry : public Entry {
 public:
  StringEntry(short pr, short sub) : Entry(pr, sub) {}

  void append(std::string_view s) { str.insert(str.end(), s.begin(), s.end()); }
  std::string_view strv() const override { return {str.data(), str.size()}; }
  std::size_t size() const override { return str.size(); }

 private:
  boost::container::small_vector<char, 1024> str;
};

}  // namespace vorn::logging
