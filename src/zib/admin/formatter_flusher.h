// ZIBFormatterFlusher: the administrative front end's output flusher. Account administration
// writes its results through the flusher's formatter, calls start(0) before its first output
// and flush() after writing. How the output leaves (do_flush) belongs to the front end;
// ZIBStreamFlusher is the plain form that writes to a stream. Not safe to share between threads.
#pragma once

#include <ostream>

#include "common/formatter.h"

class ZIBFormatterFlusher {
 public:
  explicit ZIBFormatterFlusher(vorn::Formatter* f) : formatter(f) {}
  ZIBFormatterFlusher(const ZIBFormatterFlusher&) = delete;
  ZIBFormatterFlusher& operator=(const ZIBFormatterFlusher&) = delete;
  virtual ~ZIBFormatterFlusher() = default;

  // Writes out what the formatter holds and marks the flusher flushed.
  void flush() {
    do_flush();
    flushed = true;
  }
  // Runs do_start(client_ret) the first time only.
  virtual void start(int client_ret) {
    if (!started) do_start(client_ret);
    started = true;
  }

  vorn::Formatter* get_formatter() const { return formatter; }
  bool did_start() const { return started; }
  bool did_flush() const { return flushed; }

 protected:
  virtual void do_flush() = 0;
  virtual void do_start(int /*client_ret*/) {}

  vorn::Formatter* formatter;  // not owned
  bool flushed = false;
  bool started = false;
};

// Flushes the formatter's output to a stream.
class ZIBStreamFlusher : public ZIBFormatterFlusher {
 public:
  ZIBStreamFlusher(vorn::Formatter* f, std::ostream& os) : ZIBFormatterFlusher(f), os(os) {}

 protected:
  void do_flush() override { formatter->flush(os); }

 private:
  std::ostream& os;
};
