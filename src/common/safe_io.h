// Whole-buffer reads and writes on a descriptor, retried across EINTR and short transfers.
// Async-signal-safe: they call only read(2) and write(2), so the fatal-signal handler and the
// pid file may use them.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Reads until `count` bytes are in or the end of the file is reached. Returns the number of
// bytes read (less than `count` only at the end of the file) or a negative errno value.
ssize_t safe_read(int fd, void* buf, std::size_t count);
// Writes all `count` bytes. Returns 0 or a negative errno value (-EIO when write(2) makes no
// progress).
ssize_t safe_write(int fd, const void* buf, std::size_t count);
