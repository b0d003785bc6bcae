// Thread names as the kernel holds them (at most 15 characters and a terminator).
#pragma once

#include <cstddef>

// Writes the calling thread's name into buf (always terminated); returns 0 or an errno value.
int vorn_pthread_getname(char* buf, std::size_t len);
// Names the calling thread, cutting the name to what the kernel keeps.
int vorn_pthread_setname(const char* name);
