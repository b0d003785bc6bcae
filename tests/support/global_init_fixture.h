// A fixture for tests of process start-up: a scratch directory per test, and a forked child for
// each case that changes the whole process, with CHILD_CHECK to fail inside the child. Used by
// the start-up and daemon-step tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "common/safe_io.h"

// Inside a child: a failed check is written to standard error and ends the child with 99.
#define CHILD_CHECK(cond)                                                       \
  do {                                                                          \
    if (!(cond)) {                                                              \
      dprintf(STDERR_FILENO, "CHECK failed at line %d: %s\n", __LINE__, #cond); \
      _exit(99);                                                                \
    }                                                                           \
  } while (0)

namespace global_init_fixture {

struct ChildResult {
  int status = -1;  // exit status, or 128 + signal
  std::string err;  // what the child wrote to standard error
};

// Each test gets a fresh directory `dir` (removed afterwards) with `log_path` inside it. Skips
// on a host with /etc/vorn/vorn.conf, which start-up would read.
class GlobalInit : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/global_init_XXXXXX";
    dir = mkdtemp(tmpl);
    chmod(dir.c_str(), 0755);
    log_path = dir + "/log";
    if (access("/etc/vorn/vorn.conf", F_OK) == 0) {
      GTEST_SKIP() << "/etc/vorn/vorn.conf exists on this host";
    }
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // Writes `text` to the file `name` in `dir` and returns its path.
  std::string write(const std::string& name, const std::string& text) const {
    std::string p = dir + "/" + name;
    std::ofstream(p) << text;
    return p;
  }

  // Runs `body` in a child whose working directory and HOME are the test directory (so no
  // configuration file is found unless a test writes one) and whose VORN_ARGS is `env_args`.
  ChildResult run_child(const std::function<void()>& body, const char* env_args = nullptr) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      dup2(fds[1], STDERR_FILENO);
      close(fds[1]);
      if (chdir(dir.c_str()) != 0) _exit(98);
      setenv("HOME", dir.c_str(), 1);
      if (env_args) {
        setenv("VORN_ARGS", env_args, 1);
      } else {
        unsetenv("VORN_ARGS");
      }
      body();
      _exit(0);
    }
    close(fds[1]);
    ChildResult r;
    char buf[4096];
    ssize_t n;
    while ((n = safe_read(fds[0], buf, sizeof buf)) > 0) {
      r.err.append(buf, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buf) continue;
    }
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
  }

  std::string dir;
  std::string log_path;
};

}  // namespace global_init_fixture
