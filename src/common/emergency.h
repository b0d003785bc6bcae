// Emergency output: a text written straight to standard error with write(2) alone. It is the
// only output that signal handlers and failing-process paths use, since it takes no lock and
// allocates nothing (the std::string overload reads an existing string only).
#pragma once

#include <string>

// Writes `text` to standard error, retrying across EINTR; gives up silently when the
// descriptor refuses it.
void dout_emergency(const char* text);
void dout_emergency(const std::string& text);
