/*
 * Both functions go through pthread_sigmask, so the calling thread's mask changes and threads it
 * creates later inherit the result.
 */
#include "common/signal.h"

#include <pthread.h>

void block_signals(const int* siglist, sigset_t* old_sigset) {
  sigset_t sigset;
  if (!siglist) {
    sigfillset(&sigset);
  } else {
    sigemptyset(&sigset);
    for (const int* s = siglist; *s; ++s) sigaddset(&sigset, *s);
  }
  pthread_sigmask(SIG_BLOCK, &sigset, old_sigset);
}

void restore_sigset(const sigset_t* old_sigset) {
  pthread_sigmask(SIG_SETMASK, old_sigset, nullptr);
}
