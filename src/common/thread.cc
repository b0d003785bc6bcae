#include "common/thread.h"

#include <signal.h>

#include <cstring>
#include <string>

#include "common/assert.h"
#include "common/signal.h"
#include "common/thread_name.h"

Thread::~Thread() {
  // A thread still running here would call entry() on a destroyed object.
  vorn_assert(!started);
}

void* Thread::entry_wrapper(void* arg) {
  auto* t = static_cast<Thread*>(arg);
  if (t->thread_name[0]) vorn_pthread_setname(t->thread_name);
  return t->entry();
}

int Thread::try_create(const char* name, std::size_t stacksize) {
  vorn_assert(!started);
  std::strncpy(thread_name, name ? name : "", sizeof thread_name - 1);
  thread_name[sizeof thread_name - 1] = '\0';

  pthread_attr_t attr;
  pthread_attr_t* attrp = nullptr;
  if (stacksize) {
    // Round up to whole pages, as pthread_attr_setstacksize may refuse other sizes.
    const std::size_t page = 4096;
    stacksize = (stacksize + page - 1) & ~(page - 1);
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stacksize);
    attrp = &attr;
  }

  // The thread inherits this mask: SIGPIPE must never end the process from a helper thread.
  const int to_block[] = {SIGPIPE, 0};
  sigset_t old_sigset;
  block_signals(to_block, &old_sigset);
  int r = pthread_create(&thread_id, attrp, entry_wrapper, this);
  restore_sigset(&old_sigset);
  if (attrp) pthread_attr_destroy(attrp);
  if (r == 0) started = true;
  return r;
}

void Thread::create(const char* name, std::size_t stacksize) {
  int r = try_create(name, stacksize);
  if (r != 0) {
    vorn_abort_msg("Thread::create: pthread_create failed with error " + std::to_string(r));
  }
}

int Thread::join(void** prval) {
  if (!started) return EINVAL;
  int r = pthread_join(thread_id, prval);
  if (r == 0) started = false;
  return r;
}

bool Thread::am_self() const { return pthread_equal(pthread_self(), thread_id); }
