// vorn::ClibBackTrace: the calling thread's stack, taken with the C library's backtrace() and
// named with backtrace_symbols(). The fatal-signal handler prints one and adds it to the crash
// report. Capturing only records addresses; naming them happens when it is printed or dumped.
// An object belongs to the thread that uses it.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vorn {

class Formatter;

class ClibBackTrace {
 public:
  static constexpr int kMaxFrames = 128;

  // Records at most `max` frames (up to kMaxFrames), leaving out the `skip` innermost ones;
  // skip 1 leaves out this constructor, so the trace starts at its caller.
  explicit ClibBackTrace(int skip = 1, int max = 32);

  // The recorded frames, innermost first.
  int size() const { return nframes - skip; }
  // One line per frame: " N: symbol [address]" with C++ names demangled where possible.
  void print(std::ostream& out) const;
  // An array "backtrace" holding one string per frame, as print() names them.
  void dump(Formatter* f) const;

 private:
  std::vector<std::string> frame_texts() const;

  void* frames[kMaxFrames];
  int nframes = 0;
  int skip = 0;
};

}  // namespace vorn
