// Thread: a named thread around a virtual entry(). Derive, implement entry(), create() with a
// name (cut to the kernel's 15 characters) and join() before destruction. One Thread object
// is one thread; create() and join() are called by its owner, not concurrently.
#pragma once

#include <pthread.h>

#include <cstddef>

class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // The thread must have been joined (or never started).
  virtual ~Thread();

  // Starts the thread; `name` becomes its name before entry() runs, `stacksize` 0 keeps the
  // default stack size. The new thread starts with SIGPIPE blocked. Returns 0 or the
  // pthread_create error number.
  int try_create(const char* name, std::size_t stacksize = 0);
  // Like try_create(); a failure ends the process.
  void create(const char* name, std::size_t stacksize = 0);
  // Waits for entry() to return and passes on its result. Returns 0, or an error number
  // (EINVAL when the thread was never started).
  int join(void** prval = nullptr);

  bool is_started() const { return started; }
  // True on the thread that entry() runs on.
  bool am_self() const;

 protected:
  virtual void* entry() = 0;

 private:
  static void* entry_wrapper(void* arg);

  pthread_t thread_id{};
  bool started = false;
  char thread_name[16] = {};
};
