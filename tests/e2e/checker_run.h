// Runs the real zib-policy-check binary as a user would: arguments, standard input, and the
// captured standard output, standard error and exit status.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace checker {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

inline const std::string kPolicies = std::string(ZIB_SOURCE_DIR) + "/tests/e2e/policies/";
inline const std::string kNoConfigNotice = "did not load config file, using default settings.\n";

inline std::string read_all(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// Runs the checker with `args`, feeding `input` on standard input. Unless `keep_notice` is set,
// the start-up notice about a missing configuration file is dropped from standard error.
inline Result run(const std::vector<std::string>& args, const std::string& input = "",
                  bool keep_notice = false) {
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
    posix_spawn_file_actions_addclose(&fa, fd);
  }
  std::vector<char*> argv;
  std::string bin = ZIB_POLICY_CHECK_BIN;
  argv.push_back(bin.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    if (strncmp(*e, "VORN_ARGS=", 10) != 0) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  std::thread feeder([&] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(in[1]);
  });
  Result r;
  std::thread err_reader([&] { r.err = read_all(err[0]); });
  r.out = read_all(out[0]);
  err_reader.join();
  feeder.join();
  close(out[0]);
  close(err[0]);
  int wstatus;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (auto p = r.err.find(kNoConfigNotice); !keep_notice && p != std::string::npos) {
    r.err.erase(p, kNoConfigNotice.size());
  }
  return r;
}

// The output's last line, without its line feed: the verdict.
inline std::string last_line(const std::string& s) {
  auto end = s.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  auto start = s.rfind('\n', end);
  return s.substr(start == std::string::npos ? 0 : start + 1,
                  end - (start == std::string::npos ? 0 : start + 1) + 1);
}

}  // namespace checker
