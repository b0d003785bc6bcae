// Pipes whose both ends are closed on exec, so that no child program inherits them.
#pragma once

// Creates a pipe with O_CLOEXEC plus `flags` (such as O_NONBLOCK) on both ends; pipefd[0] is
// the read end. Returns 0 or a negative errno value.
int pipe_cloexec(int pipefd[2], int flags);
