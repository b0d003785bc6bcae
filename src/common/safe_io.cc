/*
 * Loops over read and write, moving on by what each call transferred: if write takes 4 of 10
 * bytes, the next call offers the remaining 6.
 */
#include "common/safe_io.h"

#include <unistd.h>

#include <cerrno>

ssize_t safe_read(int fd, void* buf, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t r = ::read(fd, static_cast<char*>(buf) + done, count - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      // An error after a partial read returns just the error; the count already read is not
      // reported.
      return -errno;
    }
    if (r == 0) break;  // end of file
    done += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

ssize_t safe_write(int fd, const void* buf, std::size_t count) {
  const char* p = static_cast<const char*>(buf);
  while (count > 0) {
    ssize_t r = ::write(fd, p, count);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (r == 0) return -EIO;
    p += r;
    count -= static_cast<std::size_t>(r);
  }
  return 0;
}
