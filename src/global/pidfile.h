// The daemon's pid file: written once at start-up, held open under a write lock so that a
// second instance with the same path fails, and removed at exit or on a fatal signal.
// A pid file that another process owns (other file at the path, other pid in it) is never
// removed. Not thread-safe: start-up, exit handlers and the fatal-signal handler use it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// One pid file opened and locked by this process. Every operation returns 0 or a negative
// error number; failures are reported with the operation's name first.
struct pidfh {
  int pf_fd = -1;
  std::string pf_path;
  dev_t pf_dev = 0;
  ino_t pf_ino = 0;

  pidfh() = default;
  pidfh(const pidfh&) = delete;
  pidfh& operator=(const pidfh&) = delete;
  ~pidfh() { reset(); }

  // Opens (creating with mode 0644) and write-locks the file without waiting. A symbolic link
  // or a file that is not regular is refused before it is locked or changed; a file locked by
  // another process fails with -EAGAIN or -EACCES and is left as it is.
  int open(std::string_view path);
  // Replaces the content with "<pid>\n". Nothing to do without an open file.
  int write();
  // 0 while the path still names the file that was opened; -ESTALE when it names another.
  int verify() const;
  // Deletes the file when it is still ours, then closes it. With compare_pid, the file must
  // also still hold this process's pid (-EDOM otherwise). Messages go to standard error,
  // since this runs at exit or inside a fatal-signal handler. Always leaves the handle reset.
  int remove(bool compare_pid = true);
  // Closes the descriptor (dropping the lock) and forgets path, device and inode.
  void reset();
};

// Writes this process's pid file and registers its removal at exit. An empty path writes
// nothing and returns 0. A second call while a pid file is held stops the process.
int pidfile_write(std::string_view path);
// Removes this process's pid file, if there is one, and frees its handle. Safe to call more
// than once.
void pidfile_remove();
// Hands the open pid file to uid:gid (fchown on the held descriptor, so the path cannot be
// swapped underneath). On failure writes "warning: unable to chown() <path> as
// <user_name>:<group_name>: <error>" to standard error and returns the negative error number.
int pidfile_chown(uid_t uid, gid_t gid, const std::string& user_name,
                  const std::string& group_name);
