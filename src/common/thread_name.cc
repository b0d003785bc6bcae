/*
 * Works on the calling thread through a 16-byte buffer or a 15-character copy, the sizes the
 * kernel accepts.
 */
#include "common/thread_name.h"

#include <pthread.h>

#include <cstring>
#include <string>

int vorn_pthread_getname(char* buf, std::size_t len) {
  if (len == 0) return 0;
  char name[16] = {};
  int r = pthread_getname_np(pthread_self(), name, sizeof name);
  if (r != 0) {
    buf[0] = '\0';
    return r;
  }
  std::size_t n = strnlen(name, sizeof name);
  // With len 4, "worker" becomes "wor" and a terminator.
  if (n >= len) n = len - 1;
  std::memcpy(buf, name, n);
  buf[n] = '\0';
  return 0;
}

int vorn_pthread_setname(const char* name) {
  std::string cut(name, strnlen(name, 15));
  return pthread_setname_np(pthread_self(), cut.c_str());
}
