// The asynchronous signal handler: a daemon registers a function for an ordinary signal (such
// as SIGHUP) and has it called in normal code. The real handler only records the signal and
// writes one byte into a pipe; the "signal_handler" thread logs each delivery with its sender
// and calls the function. Used by daemons after start-up; the policy checker does not start it.
#pragma once

#include <signal.h>

#include <atomic>
#include <mutex>
#include <string>

#include "common/thread.h"
#include "global/signal_handler.h"

// The process-wide handler thread and its 32 slots (signals 0 to 31). Registering, queueing
// and unregistering may happen from any thread while the thread runs; handlers run on the
// "signal_handler" thread with the slot lock held, so a handler must not register or
// unregister signals.
class SignalHandler final : public Thread {
 public:
  // Makes the wake pipe and starts the thread "signal_handler".
  SignalHandler();
  // Stops and joins the thread, restores the default action of every signal still registered
  // and closes all pipes.
  ~SignalHandler() override;

  // Calls `handler` on the thread for each delivery of `signum`; with `oneshot` the system
  // restores the default action after the first delivery (the slot stays until unregistered).
  // Registering a signal again replaces its function and keeps its slot.
  void register_handler(int signum, signal_handler_t handler, bool oneshot);
  // Restores the default action, then removes the slot. `handler` must be the registered one.
  // A delivery that arrives meanwhile or later is dropped.
  void unregister_handler(int signum, signal_handler_t handler);
  // Runs the handler of `signum` once more, with the signal information last received. The
  // signal must be registered; a run that does not fit into the slot's pipe is dropped.
  void queue_signal(int signum);
  // The system-level handler of registered signals: keeps `info` and notifies the thread.
  // Async-signal-safe. A delivery for a signal without a slot, or whose notification does not
  // fit into the slot's pipe, is dropped; so is its information while the thread reads the
  // slot's.
  void queue_signal_info(int signum, siginfo_t* info, void* context);

 protected:
  void* entry() override;

 private:
  struct safe_handler {
    siginfo_t info_t;
    // Held by a delivery writing info_t or by the thread reading it; a delivery that finds it
    // held skips its copy, so that nothing in a signal handler waits.
    std::atomic_flag info_busy;
    int pipefd[2];             // [0] read end; both ends non-blocking
    signal_handler_t handler;  // written and read under `lock`
  };

  // Sets the stop flag, wakes the thread and joins it.
  void shutdown();
  // Writes the wake byte so that the thread builds its poll list again; dropped when the wake
  // pipe is full, which already holds a wake-up.
  void wake();
  // Restores the default action of `signum`, clears its slot, then closes and frees the
  // record once no delivery still uses it.
  void remove_slot(int signum, safe_handler* h);

  std::atomic<bool> stop{false};
  int pipefd[2];  // wake pipe, both ends non-blocking
  // Read by the delivery path without the lock; written under it.
  std::atomic<safe_handler*> handlers[32] = {};
  // Deliveries of each signal currently inside queue_signal_info.
  std::atomic<int> in_delivery[32] = {};
  std::mutex lock;
};

// Null until init_async_signal_handler.
extern SignalHandler* g_signal_handler;

// Creates the instance and starts its thread; there must be none yet.
void init_async_signal_handler();
// Stops the thread, destroys the instance and clears g_signal_handler.
void shutdown_async_signal_handler();

// The instance's operations; an instance must exist.
void register_async_signal_handler(int signum, signal_handler_t handler);
void register_async_signal_handler_oneshot(int signum, signal_handler_t handler);
void unregister_async_signal_handler(int signum, signal_handler_t handler);
void queue_async_signal(int signum);

// A ready handler for SIGHUP: reopens the process context's log files.
void sighup_handler(int signum);

// The text logged for a delivery of `signum` with signal information `info`: "received  signal:
// " and the description, then the sender (name, pid, user id) for a signal sent by a process,
// or the raw fields for any other signal code.
std::string async_signal_report(int signum, const siginfo_t& info);
