/*
 * Asks prctl for the name, which Linux keeps per thread, so the calling thread's name is what
 * comes back.
 */
#include "common/process_name.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>

int get_process_name(char* buf, std::size_t len) {
  if (len == 0) return -EINVAL;
  // PR_GET_NAME writes at most 16 bytes, terminator included.
  char name[17] = {};
  if (prctl(PR_GET_NAME, name) < 0) {
    buf[0] = '\0';
    return -errno;
  }
  std::size_t n = strnlen(name, 16);
  // Cuts the name to leave room for the terminator: with len 4, "vornd" becomes "vor".
  if (n >= len) n = len - 1;
  std::memcpy(buf, name, n);
  buf[n] = '\0';
  return 0;
}

std::string get_process_name_cpp() {
  char buf[32];
  if (get_process_name(buf, sizeof buf) < 0) return {};
  return buf;
}
