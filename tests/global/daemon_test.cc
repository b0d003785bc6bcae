// The daemon steps of process start-up; cases that change the whole process (its streams, the
// global context, a fork) run in a forked child.
#include "global/daemon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/common_init.h"
#include "common/context.h"
#include "common/erasure_code_plugin.h"
#include "common/test_context.h"
#include "support/files.h"
#include "support/global_init_fixture.h"

namespace {

using files::read_file;
using global_init_fixture::GlobalInit;

// Daemon steps that act without forking.
class DaemonSteps : public GlobalInit {};

TEST_F(DaemonSteps, UtilityNeverForksOrWritesAPidFile) {
  vorn::test::ScopedContext ctx;
  // A path is configured, so the missing file at the end is due to the utility's behaviour and not
  // to an unset option.
  ctx.cct()->_conf.set_val("pid_file", (dir + "/pid").c_str());
  EXPECT_EQ(global_init_prefork(ctx.cct()), -1);
  global_init_daemonize(ctx.cct());
  EXPECT_NE(access((dir + "/pid").c_str(), F_OK), 0);
}

// Compares device numbers, not paths, so it recognises /dev/null however the descriptor was
// opened. If either stat fails, the answer is false.
bool is_dev_null(int fd) {
  struct stat st, null_st;
  return fstat(fd, &st) == 0 && stat("/dev/null", &null_st) == 0 && S_ISCHR(st.st_mode) &&
         st.st_rdev == null_st.st_rdev;
}

TEST_F(DaemonSteps, ForegroundDaemonWritesItsPidFileWithoutForking) {
  const std::string pid_path = dir + "/fg.pid";
  auto r = run_child([&] {
    auto* cct = new VornContext(VORN_ENTITY_TYPE_OSD, CODE_ENVIRONMENT_DAEMON, 0);
    g_vorn_context = cct;
    cct->_conf.set_val("pid_file", pid_path);
    const pid_t me = getpid();
    global_init_daemonize(cct);
    // An unchanged pid shows that daemonizing without the `daemonize` option did not fork.
    CHILD_CHECK(getpid() == me);
    CHILD_CHECK(read_file(pid_path) == std::to_string(me) + "\n");
    CHILD_CHECK(!is_dev_null(STDERR_FILENO));
    exit(0);  // the exit handlers remove the pid file
  });
  // Checked here because the exit handlers run only while the child ends, after its own checks are
  // done.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(access(pid_path.c_str(), F_OK), 0) << "pid file left behind at exit";
}

TEST_F(DaemonSteps, BackgroundDaemonRepointsItsStreamsAndWritesItsOwnPid) {
  // The second round differs only in the flag that keeps standard error, which changes one digit
  // of the report.
  for (int flags : {0, int{CINIT_FLAG_NO_CLOSE_STDERR}}) {
    const std::string pid_path = dir + "/bg.pid";
    const std::string report_path = dir + "/report";
    const std::string daemon_log = dir + "/daemon.log";
    auto r = run_child([&] {
      auto* cct = new VornContext(VORN_ENTITY_TYPE_OSD, CODE_ENVIRONMENT_DAEMON, flags);
      g_vorn_context = cct;
      cct->_conf.set_val("pid_file", pid_path);
      cct->_conf.set_val("daemonize", "true");
      cct->_conf.set_val("debug_none", "1");
      cct->_log->set_log_file(daemon_log);
      cct->_log->reopen_log_file();
      // Started before the fork on purpose: a fork copies only the calling thread, so the detached
      // process has logging only if it is started again.
      cct->_log->start();
      const pid_t before = getpid();
      global_init_daemonize(cct);
      // Only the detached child gets here.
      cct->_log->flush();
      std::ostringstream report;
      report << (getpid() != before) << " "
             << (read_file(pid_path) == std::to_string(getpid()) + "\n") << " "
             << is_dev_null(STDIN_FILENO) << is_dev_null(STDOUT_FILENO)
             << is_dev_null(STDERR_FILENO) << " " << cct->_log->is_started() << " "
             << (read_file(daemon_log).find("finished global_init_daemonize") != std::string::npos);
      // Written under another name and then renamed, so that the polling parent sees either no
      // report or a complete one.
      std::ofstream(report_path + ".tmp") << report.str();
      rename((report_path + ".tmp").c_str(), report_path.c_str());
      exit(0);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // The process that run_child waited for is not the detached one, so its end says nothing about
    // the daemon. This polls up to 500 times 10 ms, about 5 seconds, until the report is there and
    // the pid file is gone.
    for (int i = 0;
         i < 500 && (access(report_path.c_str(), F_OK) != 0 || access(pid_path.c_str(), F_OK) == 0);
         ++i) {
      usleep(10000);
    }
    // Detached, holding its own pid, standard input and output (and, unless kept, standard
    // error) on /dev/null, logging again after the fork.
    EXPECT_EQ(read_file(report_path),
              flags & CINIT_FLAG_NO_CLOSE_STDERR ? "1 1 110 1 1" : "1 1 111 1 1")
        << "flags " << flags;
    EXPECT_NE(access(pid_path.c_str(), F_OK), 0) << "pid file left behind at exit";
    // A report left over would end the next round's wait at once with the old result.
    unlink(report_path.c_str());
    unlink(daemon_log.c_str());
  }
}

TEST_F(DaemonSteps, ReopenAsNullAlsoWorksOnAClosedDescriptor) {
  // Runs in a child because it replaces the standard streams of its process.
  auto r = run_child([&] {
    vorn::test::ScopedContext ctx;
    close(STDIN_FILENO);
    // With 0 closed, the next file opened gets number 0, so the newly opened /dev/null can already
    // be the target descriptor itself. Standard output below covers the case of a target that is
    // still open.
    CHILD_CHECK(reopen_as_null(ctx.cct(), STDIN_FILENO) == 0);
    struct stat st, null_st;
    CHILD_CHECK(fstat(STDIN_FILENO, &st) == 0 && stat("/dev/null", &null_st) == 0);
    CHILD_CHECK(st.st_rdev == null_st.st_rdev);
    // A standard stream has to survive exec, so close-on-exec must not stay set on it.
    CHILD_CHECK(!(fcntl(STDIN_FILENO, F_GETFD) & FD_CLOEXEC));
    CHILD_CHECK(reopen_as_null(ctx.cct(), STDOUT_FILENO) == 0);
    CHILD_CHECK(fstat(STDOUT_FILENO, &st) == 0 && st.st_rdev == null_st.st_rdev);
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(DaemonSteps, DeprecatedPluginsAreWarnedAboutButKept) {
  vorn::test::ScopedContext ctx;
  // Two names separated by a blank; only the second is deprecated and may cause a warning.
  ctx.cct()->_conf.set_val("osd_erasure_code_plugins", "jerasure shec_neon");
  ctx.cct()->_conf.set_val("erasure_code_dir", "/lib/ec");
  EXPECT_EQ(global_init_preload_erasure_code(ctx.cct()), 0);
  auto texts = ctx.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0],
            "WARNING: osd_erasure_code_plugins contains plugin shec_neon that is now deprecated. "
            "Please modify the value for osd_erasure_code_plugins to use shec instead.");
  // The warning recommends shec, yet the plugin named in the option is the one loaded.
  EXPECT_TRUE(vorn::ErasureCodePluginRegistry::instance().is_loaded("shec_neon"));

  ctx.clear();
  ctx.cct()->_conf.set_val("osd_erasure_code_plugins", "nosuch");
  // Unlike a deprecated name, a missing plugin is an error: a negative result and one entry at
  // error level.
  EXPECT_LT(global_init_preload_erasure_code(ctx.cct()), 0);
  ASSERT_EQ(ctx.captured().size(), 1u);
  EXPECT_EQ(ctx.captured()[0].prio, -1);
  EXPECT_EQ(ctx.captured()[0].text, "load: plug-in nosuch not found in /lib/ec");
}

TEST_F(DaemonSteps, ChdirFailureIsLoggedAndIgnored) {
  vorn::test::ScopedContext ctx;
  ctx.cct()->_conf.set_val("chdir", "/no/such/dir");
  // Returns nothing, so the logged line with error 2 (ENOENT) is the only sign of the failure.
  global_init_chdir(ctx.cct());
  EXPECT_EQ(ctx.texts(), (std::vector<std::string>{
                             "global_init_chdir: failed to chdir to directory: '/no/such/dir': "
                             "(2) No such file or directory"}));
}

}  // namespace
