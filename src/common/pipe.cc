/*
 * pipe2 sets close-on-exec as it creates the pipe, leaving no gap for a concurrent fork and exec.
 */
#include "common/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int pipe_cloexec(int pipefd[2], int flags) {
  if (::pipe2(pipefd, O_CLOEXEC | flags) < 0) return -errno;
  return 0;
}
