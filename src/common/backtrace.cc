/*
 * Records stack addresses on construction and turns them into text only on request. print() and
 * dump() share frame_texts(), which asks the C library for symbols, demangles C++ names and falls
 * back to the bare address.
 */
#include "common/backtrace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "common/formatter.h"

namespace vorn {

namespace {

// backtrace_symbols() gives "object(mangled+0xoff) [0xaddr]"; show the demangled name
// instead of the mangled one where there is one.
std::string demangle_symbol(const char* raw) {
  std::string text(raw);
  size_t open = text.find('(');
  // Searching from the parenthesis skips a '+' in the object's own name, as in "libstdc++.so(".
  size_t plus = text.find('+', open == std::string::npos ? 0 : open);
  // "app(_Z3foov+0x1a)" becomes "app(foo()+0x1a)"; "app(+0x1a)" has no name and is returned as it
  // is.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return text;
  std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || name == nullptr) {
    free(name);
    return text;
  }
  std::string out = text.substr(0, open + 1) + name + text.substr(plus);
  free(name);
  return out;
}

}  // namespace

// Inlining would remove the constructor's own frame, and skipping one frame would then drop the
// caller.
__attribute__((noinline)) ClibBackTrace::ClibBackTrace(int skip_frames, int max) {
  max = std::clamp(max, 0, kMaxFrames);
  nframes = ::backtrace(frames, max);
  // Limiting the skip to the captured count keeps size() from going negative.
  skip = std::clamp(skip_frames, 0, nframes);
}

std::vector<std::string> ClibBackTrace::frame_texts() const {
  std::vector<std::string> out;
  if (size() <= 0) return out;
  char** symbols = ::backtrace_symbols(frames + skip, size());
  for (int i = 0; i < size(); ++i) {
    if (symbols != nullptr && symbols[i] != nullptr) {
      out.push_back(demangle_symbol(symbols[i]));
    } else {
      char addr[32];
      snprintf(addr, sizeof addr, "[%p]", frames[skip + i]);
      out.emplace_back(addr);
    }
  }
  // The strings live in the same block as the pointer array, so this one call releases them all.
  free(symbols);
  return out;
}

void ClibBackTrace::print(std::ostream& out) const {
  auto texts = frame_texts();
  for (size_t i = 0; i < texts.size(); ++i) out << ' ' << i + 1 << ": " << texts[i] << '\n';
}

void ClibBackTrace::dump(Formatter* f) const {
  f->open_array_section("backtrace");
  for (const auto& t : frame_texts()) f->dump_string("frame", t);
  f->close_section();
}

}  // namespace vorn
