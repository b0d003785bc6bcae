// Error texts for errno values, as "(N) Description" so logs show both.
#pragma once

#include <cstddef>
#include <string>

// "(N) Description" for `err` or its negation; a number without a description reads
// "(N) Unknown error N".
std::string cpp_strerror(int err);

// The same text, into a caller's buffer (cut to fit, always terminated when `len` is not 0):
// allocates nothing and is async-signal-safe, for fatal-signal and exit paths.
void cpp_strerror(int err, char* buf, std::size_t len) noexcept;
