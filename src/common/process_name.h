// The name the kernel keeps for this process (its command name, at most 15 characters).
#pragma once

#include <cstddef>
#include <string>

// Writes the process name into buf, always terminated (empty when it cannot be read).
// Returns 0 or a negative errno value.
int get_process_name(char* buf, std::size_t len);
// The process name as a string; empty when it cannot be read.
std::string get_process_name_cpp();
