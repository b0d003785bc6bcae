/*
 * Checks how a pid file is written, locked, verified, removed and handed to another owner, both
 * through pidfh handles and through the process-wide pidfile_ functions. Tests that take a file
 * through the process-wide functions do so in a forked child, because that state and the removal
 * at exit belong to a process. Such a child returns a different nonzero code for each failed
 * check, and the parent expects 0. Every test works in a temporary directory of its own, which is
 * deleted afterwards.
 */
#include "global/pidfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "common/test_context.h"
#include "support/files.h"

namespace {

using files::read_file;

namespace fs = std::filesystem;

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

bool has_text(const std::vector<std::string>& texts, const std::string& want) {
  for (const auto& t : texts) {
    if (t == want) return true;
  }
  return false;
}

// Runs `fn` in a forked child that ends through exit() with fn's result, so that exit
// handlers run as in a daemon. Returns the child's exit status, or -1 when it did not exit.
int run_in_child(const std::function<int()>& fn) {
  // The child is a copy of the test process: `fn` sees the caller's variables through its
  // references, but what it changes stays in the child and only the exit status comes back. A
  // child killed by a signal gives -1, which no exit status can equal.
  pid_t pid = fork();
  if (pid == 0) exit(fn());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class PidFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array
    // rather than a pointer to a literal.
    char tmpl[] = "/tmp/pidfile_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/test.pid";
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string dir;
  std::string path;
};

TEST_F(PidFile, WritesPidWithMode0644AndRemovesItAtExit) {
  int status = run_in_child([&] {
    if (pidfile_write(path) != 0) return 10;
    if (read_file(path) != std::to_string(getpid()) + "\n") return 11;
    struct stat st;
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray one of
    // those fails the check too.
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & 07777) != 0644) return 12;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(path)) << "left behind at exit";
}

TEST_F(PidFile, ReplacesOlderContentOfAStaleFile) {
  // The old text is longer than any pid line, so writing over it without truncating would leave
  // its tail behind the new pid.
  write_file(path, "99999999999 stale and much longer than a pid\n");
  int status = run_in_child([&] {
    if (pidfile_write(path) != 0) return 10;
    return read_file(path) == std::to_string(getpid()) + "\n" ? 0 : 11;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(PidFile, EmptyPathWritesNothing) {
  vorn::test::ScopedContext ctx;
  EXPECT_EQ(pidfile_write(""), 0);
  EXPECT_TRUE(has_text(ctx.texts(), "pidfile_write: ignore empty --pid-file"));
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(PidFile, SecondProcessIsLockedOutAndLeavesTheFileAlone) {
  pidfh holder;  // this process holds the file, as a running daemon would
  ASSERT_EQ(holder.open(path), 0);
  ASSERT_EQ(holder.write(), 0);
  const std::string mine = std::to_string(getpid()) + "\n";

  // The child inherits the holder's descriptor through fork, but pidfile_write opens the path
  // again from another process and has to be refused. The child then leaves through exit(), so its
  // exit handlers must not delete a file it never got hold of.
  int status = run_in_child([&] {
    vorn::test::ScopedContext ctx;
    int r = pidfile_write(path);
    // Either error stands for a lock held elsewhere; the expected message is built from the one
    // that was returned.
    if (r != -EAGAIN && r != -EACCES) return 10;
    const std::string want =
        "open: failed to lock pidfile " + path + " because another process locked it': " +
        (r == -EAGAIN ? "(11) Resource temporarily unavailable" : "(13) Permission denied");
    if (!has_text(ctx.texts(), want)) return 11;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(path), mine) << "the locked-out process changed the file";
  EXPECT_EQ(holder.remove(), 0);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(PidFile, RefusesWhatIsNotARegularFileBeforeTouchingIt) {
  const std::string target = dir + "/target";
  write_file(target, "precious\n");
  // Each `make` puts one kind of object at the path it is given, and `err` is what open() must
  // return for it. Both symlinks give -ELOOP whether or not their target exists, so the link
  // itself is refused instead of being followed.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    int err;
  } cases[] = {
      {"symlink", [&](const std::string& p) { fs::create_symlink(target, p); }, -ELOOP},
      {"dangling symlink", [&](const std::string& p) { fs::create_symlink(dir + "/nowhere", p); },
       -ELOOP},
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, -EINVAL},
      {"directory", [](const std::string& p) { fs::create_directory(p); }, -EISDIR},
  };
  for (const auto& c : cases) {
    vorn::test::ScopedContext ctx;
    const std::string p = dir + "/" + c.name;
    c.make(p);
    pidfh h;
    EXPECT_EQ(h.open(p), c.err) << c.name;
    // A refused open leaves the handle empty, with neither a descriptor nor a path that a later
    // remove could act on.
    EXPECT_EQ(h.pf_fd, -1) << c.name;
    EXPECT_TRUE(h.pf_path.empty()) << c.name;
    // symlink_status looks at the link itself; a plain exists() would follow the dangling one and
    // report it missing.
    EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << c.name;
  }
  EXPECT_EQ(read_file(target), "precious\n");
  EXPECT_FALSE(fs::exists(dir + "/nowhere")) << "created through a dangling link";

  vorn::test::ScopedContext ctx;
  pidfh h;
  // Reuses the fifo that the loop left in the directory, this time to check the message.
  h.open(dir + "/fifo");
  EXPECT_TRUE(has_text(ctx.texts(), "open: pid file '" + dir + "/fifo' is not a regular file"));
}

TEST_F(PidFile, OpenFailureIsReportedWithThePath) {
  vorn::test::ScopedContext ctx;
  pidfh h;
  const std::string missing = dir + "/no/such/dir.pid";
  EXPECT_EQ(h.open(missing), -ENOENT);
  EXPECT_TRUE(has_text(ctx.texts(), "open: failed to open pid file '" + missing +
                                        "': (2) No such file or directory"));
}

TEST_F(PidFile, RemoveDeletesOnlyThisProcesssOwnFile) {
  // Replaced by another file: verification fails and the newcomer stays.
  {
    pidfh h;
    ASSERT_EQ(h.open(path), 0);
    ASSERT_EQ(h.write(), 0);
    const std::string other = dir + "/other";
    write_file(other, "4242\n");
    // The rename puts a new inode at the path while the handle still has the old one open, which
    // is the mismatch that -ESTALE reports.
    fs::rename(other, path);
    EXPECT_EQ(h.verify(), -ESTALE);
    EXPECT_EQ(h.remove(), -ESTALE);
    EXPECT_EQ(read_file(path), "4242\n");
    EXPECT_EQ(h.pf_fd, -1);
    // The failed remove kept the file, so it is deleted here to give the next block an unused
    // path.
    fs::remove(path);
  }
  // Same file, another pid written into it: reported and left alone.
  {
    pidfh h;
    ASSERT_EQ(h.open(path), 0);
    ASSERT_EQ(h.write(), 0);
    // Truncating and rewriting keeps the inode, so the file still passes as the one opened and
    // only the pid inside tells the difference.
    write_file(path, "1\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(h.remove(), -EDOM);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "remove the pid found in the file is 1 which is different from getpid() " +
                  std::to_string(getpid()) + "\n");
    EXPECT_EQ(read_file(path), "1\n");
    fs::remove(path);
  }
  // Already gone.
  {
    pidfh h;
    ASSERT_EQ(h.open(path), 0);
    fs::remove(path);
    EXPECT_EQ(h.remove(), -ENOENT);
  }
  // Ours: removed and the handle reset.
  {
    pidfh h;
    ASSERT_EQ(h.open(path), 0);
    ASSERT_EQ(h.write(), 0);
    EXPECT_EQ(h.verify(), 0);
    EXPECT_EQ(h.remove(), 0);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(h.pf_fd, -1);
    // After the reset the two calls differ: verify() calls an empty handle an error, whereas
    // remove() counts it as success.
    EXPECT_EQ(h.verify(), -EINVAL);
    EXPECT_EQ(h.remove(), 0) << "a second remove has nothing to do";
  }
}

// A failing step is reported on standard error as "(N) Description" and leaves the file; the
// descriptor is swapped for one the step fails on (a pipe cannot seek, a directory cannot be
// read).
TEST_F(PidFile, RemoveReportsAFailingStepWithItsErrorAndKeepsTheFile) {
  struct Case {
    const char* what;
    std::function<int()> make_fd;
    int err;
    const char* report;
  } cases[] = {
      {"pipe",
       [] {
         int fds[2];
         if (pipe(fds) != 0) return -1;
         close(fds[1]);
         return fds[0];
       },
       -ESPIPE, "remove lseek failed (29) Illegal seek\n"},
      {"directory", [this] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY); }, -EISDIR,
       "remove safe_read failed (21) Is a directory\n"},
  };
  for (const auto& c : cases) {
    pidfh h;
    ASSERT_EQ(h.open(path), 0) << c.what;
    ASSERT_EQ(h.write(), 0) << c.what;
    const int fd = c.make_fd();
    ASSERT_GE(fd, 0) << c.what;
    // dup2 puts the other object under the descriptor number the handle already holds, so `pf_fd`
    // needs no change. The expected result is the failing step's own error and not -ESTALE, so the
    // swap alone does not make the file count as replaced.
    ASSERT_EQ(dup2(fd, h.pf_fd), h.pf_fd) << c.what;
    close(fd);
    testing::internal::CaptureStderr();
    EXPECT_EQ(h.remove(), c.err) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report) << c.what;
    EXPECT_EQ(h.pf_fd, -1) << c.what;
    EXPECT_TRUE(fs::exists(path)) << c.what;
    fs::remove(path);
  }
}

TEST_F(PidFile, RemoveWithoutPidComparisonStillChecksTheInode) {
  pidfh h;
  // Passing false to remove() below skips the pid comparison, so an empty file is no obstacle.
  ASSERT_EQ(h.open(path), 0);  // never written: holds no pid
  EXPECT_EQ(h.remove(false), 0);
  EXPECT_FALSE(fs::exists(path));

  ASSERT_EQ(h.open(path), 0);
  fs::remove(path);
  // The handle keeps the deleted file open, so its inode stays in use and the new file cannot
  // receive the same number. That makes the -ESTALE below dependable.
  write_file(path, "");
  EXPECT_EQ(h.remove(false), -ESTALE);
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(PidFile, FailedWriteLeavesNoFileBehind) {
  int status = run_in_child([&] {
    // A file-size limit of one byte makes the pid write fail part-way.
    signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, writing past the limit fails with EFBIG instead of killing the child.
    // One byte still fits, so part of the pid may already be in the file that has to disappear.
    // The limit is set in the child only, since a lowered hard limit cannot be raised again
    // without privilege.
    struct rlimit rl = {1, 1};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 20;
    int r = pidfile_write(path);
    if (r != -EFBIG) return 10;
    return fs::exists(path) ? 11 : 0;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(PidFile, RemovingTwiceIsHarmless) {
  int status = run_in_child([&] {
    if (pidfile_write(path) != 0) return 10;
    pidfile_remove();
    if (fs::exists(path)) return 11;
    pidfile_remove();
    // A later write is allowed once the first file is gone.
    if (pidfile_write(path) != 0) return 12;
    return 0;
  });
  EXPECT_EQ(status, 0);
  // This is the file of the second write, so removal at exit still works after an explicit remove.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(PidFile, ChownHandsTheOpenFileOver) {
  int status = run_in_child([&] {
    if (pidfile_write(path) != 0) return 10;
    // Giving a file to another user takes privilege. As root the new ids are read back with stat;
    // otherwise the call must return -EPERM and print a warning naming the path and both names.
    if (geteuid() == 0) {
      if (pidfile_chown(4321, 8765, "u", "g") != 0) return 11;
      struct stat st;
      if (stat(path.c_str(), &st) != 0 || st.st_uid != 4321 || st.st_gid != 8765) return 12;
    } else {
      testing::internal::CaptureStderr();
      int r = pidfile_chown(0, 0, "root", "root");
      std::string err = testing::internal::GetCapturedStderr();
      if (r != -EPERM) return 13;
      if (err !=
          "warning: unable to chown() " + path + " as root:root: (1) Operation not permitted\n")
        return 14;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// The result is 0 even for an ordinary user, who could not chown a file to these ids, because no
// file is held.
TEST_F(PidFile, ChownWithoutAPidFileDoesNothing) { EXPECT_EQ(pidfile_chown(1, 1, "a", "b"), 0); }

using PidFileDeathTest = PidFile;

// EXPECT_DEATH runs the block in a child process, so the first pid file is never held by the test
// process itself. The last argument is a pattern searched for in the child's standard error, here
// the text of the failed condition.
TEST_F(PidFileDeathTest, SecondWriteWhileHoldingOneStops) {
  EXPECT_DEATH(
      {
        pidfile_write(path);
        pidfile_write(dir + "/second.pid");
      },
      "pfh == nullptr");
}

}  // namespace
