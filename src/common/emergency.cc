/*
 * Sends text to standard error through one write(2) loop, which both overloads feed with a pointer
 * and a length.
 */
#include "common/emergency.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

void write_stderr(const char* p, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // After a short write of 4 bytes out of 10, the loop continues at byte 4 with 6 left.
    p += n;
    len -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void dout_emergency(const char* text) {
  std::size_t len = 0;
  while (text[len]) ++len;  // strlen is not on every async-signal-safe list
  write_stderr(text, len);
}

void dout_emergency(const std::string& text) { write_stderr(text.data(), text.size()); }
