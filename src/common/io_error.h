// The record of the last unrecoverable I/O error of the process. Code that gives up on a
// device sets it before stopping; the fatal-signal handler copies it into the crash report
// and then ends the process with status 5 instead of re-raising the signal.
#pragma once

#include <climits>

// Set once an I/O error made the process stop; the other fields are meaningful only then.
extern bool g_eio;
extern char g_eio_devname[1024];
extern char g_eio_path[PATH_MAX];
extern int g_eio_error;   // negative errno value
extern int g_eio_iotype;  // kind of operation, as the caller numbers them
extern unsigned long long g_eio_offset;
extern unsigned long long g_eio_length;
