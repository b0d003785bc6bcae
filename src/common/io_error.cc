/*
 * Defines the process-wide I/O error record, zeroed until something fills it.
 */
#include "common/io_error.h"

bool g_eio = false;
char g_eio_devname[1024] = {};
char g_eio_path[PATH_MAX] = {};
int g_eio_error = 0;
int g_eio_iotype = 0;
unsigned long long g_eio_offset = 0;
unsigned long long g_eio_length = 0;
