// Signal masks of the calling thread. Start-up blocks SIGPIPE with block_signals so that a
// closed pipe or socket is seen as EPIPE; threads restore their mask with restore_sigset.
#pragma once

#include <signal.h>

// Blocks the signals of the zero-terminated list `siglist` (every signal when it is null) in
// the calling thread. The previous mask goes to `old_sigset` when it is not null.
void block_signals(const int* siglist, sigset_t* old_sigset);
// Makes `old_sigset` the calling thread's mask again.
void restore_sigset(const sigset_t* old_sigset);
