// Runtime pieces of the support library: threads, whole-buffer I/O, pipes, signal masks,
// emergency output and the small start-up services.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>

#include "common/emergency.h"
#include "common/entity_name.h"
#include "common/erasure_code_plugin.h"
#include "common/mon_client.h"
#include "common/pipe.h"
#include "common/process_name.h"
#include "common/safe_io.h"
#include "common/signal.h"
#include "common/str_list.h"
#include "common/test_context.h"
#include "common/thread.h"
#include "common/thread_name.h"
#include "common/trelm_location.h"
#include "common/version.h"

namespace {

// Records what the new thread sees of itself. The fields are plain because the test reads them
// only after join(), which orders the thread's writes before those reads.
class NamedThread : public Thread {
 public:
  // Linux limits a thread name to 15 characters plus the terminator.
  char name[16] = {};
  bool sigpipe_blocked = false;
  bool self = false;

 protected:
  void* entry() override {
    vorn_pthread_getname(name, sizeof name);
    sigset_t mask;
    // With a null new set the call changes nothing and only reports the current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    sigpipe_blocked = sigismember(&mask, SIGPIPE);
    self = am_self();
    // Gives join() a distinctive pointer, which the test compares with the thread object's own
    // address.
    return this;
  }
};

TEST(Thread, RunsEntryUnderItsNameAndJoinsWithItsResult) {
  NamedThread t;
  EXPECT_FALSE(t.is_started());
  // Joining a thread that was never created reports EINVAL instead of blocking.
  EXPECT_EQ(t.join(), EINVAL);
  t.create("a_long_thread_name_here");
  EXPECT_TRUE(t.is_started());
  EXPECT_FALSE(t.am_self());
  void* result = nullptr;
  EXPECT_EQ(t.join(&result), 0);
  EXPECT_EQ(result, &t);
  // The 23-character name is cut to its first 15 characters, and creation still succeeds.
  EXPECT_STREQ(t.name, "a_long_thread_n");
  EXPECT_TRUE(t.sigpipe_blocked);
  EXPECT_TRUE(t.self);
  EXPECT_FALSE(t.is_started());

  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGPIPE)) << "the creator's own mask is restored";

  NamedThread big;
  ASSERT_EQ(big.try_create("big", 1 << 20), 0);
  EXPECT_EQ(big.join(), 0);
}

// Gives each test a fresh pipe, with fds[0] to read and fds[1] to write. A test that closes an end
// itself must set its slot to -1, or TearDown() would close that number a second time, when it
// might already belong to another descriptor.
class PipeIo : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe_cloexec(fds, 0), 0); }
  void TearDown() override {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  int fds[2] = {-1, -1};
};

TEST_F(PipeIo, BothEndsCloseOnExec) {
  EXPECT_TRUE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(fds[1], F_GETFD) & FD_CLOEXEC);
  int nb[2];
  ASSERT_EQ(pipe_cloexec(nb, O_NONBLOCK), 0);
  EXPECT_TRUE(fcntl(nb[0], F_GETFL) & O_NONBLOCK);
  close(nb[0]);
  close(nb[1]);
}

TEST_F(PipeIo, SafeReadCollectsShortReadsAndStopsAtEnd) {
  ASSERT_EQ(safe_write(fds[1], "hello ", 6), 0);
  ASSERT_EQ(safe_write(fds[1], "world", 5), 0);
  // The buffer holds 64 bytes but only 6 + 5 = 11 are written. Without end of file, safe_read()
  // would block waiting for the rest.
  close(fds[1]);
  fds[1] = -1;
  char buf[64];
  EXPECT_EQ(safe_read(fds[0], buf, sizeof buf), 11);
  EXPECT_EQ(std::string(buf, 11), "hello world");
  // At end of file the result is 0, not an error.
  EXPECT_EQ(safe_read(fds[0], buf, sizeof buf), 0);
}

TEST_F(PipeIo, ErrorsComeBackNegative) {
  char c = 'x';
  EXPECT_EQ(safe_read(-1, &c, 1), -EBADF);
  EXPECT_EQ(safe_write(-1, &c, 1), -EBADF);
  // With SIGPIPE blocked, a write to a closed pipe is EPIPE rather than the end of the process.
  const int sigs[] = {SIGPIPE, 0};
  sigset_t old;
  block_signals(sigs, &old);
  // With no reader left, the write below fails and raises SIGPIPE, so the signal has to be blocked
  // by this point.
  close(fds[0]);
  fds[0] = -1;
  EXPECT_EQ(safe_write(fds[1], &c, 1), -EPIPE);
  // Take the pending SIGPIPE so that restoring the mask does not deliver it.
  timespec zero{};
  sigset_t pending;
  sigemptyset(&pending);
  sigaddset(&pending, SIGPIPE);
  // The zero timeout makes this a poll: it removes a pending SIGPIPE and returns at once if there
  // is none.
  sigtimedwait(&pending, nullptr, &zero);
  restore_sigset(&old);
}

TEST_F(PipeIo, EmergencyOutputGoesStraightToStandardError) {
  // Keeps the real standard error reachable while descriptor 2 points into the pipe.
  int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  dup2(fds[1], STDERR_FILENO);
  dout_emergency("first ");
  dout_emergency(std::string("second\n"));
  // Restoring descriptor 2 also drops its copy of the pipe's write end. That copy and fds[1] must
  // both be closed before the read below can reach end of file.
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fds[1]);
  fds[1] = -1;
  char buf[64];
  ssize_t n = safe_read(fds[0], buf, sizeof buf);
  // A negative n becomes length 0, since casting it to size_t would ask for a huge string.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "first second\n");
}

TEST(StrList, SplitsOnAnyDelimiterAndDropsEmptyWords) {
  // The old element shows that get_str_list() replaces the list's contents rather than appending
  // to them.
  std::list<std::string> out{"stale"};
  get_str_list(" jerasure,lrc;; isa=clay\tshec ", out);
  EXPECT_EQ(out, (std::list<std::string>{"jerasure", "lrc", "isa", "clay", "shec"}));
  // An explicit delimiter set replaces the default one, so the space stays inside the word.
  get_str_list("a b", out, ",");
  EXPECT_EQ(out, (std::list<std::string>{"a b"}));
  get_str_list("", out);
  EXPECT_TRUE(out.empty());
}

TEST(EntityName, ParsesAndPrintsTypeDotId) {
  EntityName n;
  EXPECT_EQ(n.to_str(), "client.admin");
  EXPECT_TRUE(n.from_str("osd.12"));
  EXPECT_EQ(n.type, VORN_ENTITY_TYPE_OSD);
  EXPECT_EQ(n.to_str(), "osd.12");
  // Only the first dot separates type from id, so the id may contain dots itself.
  EXPECT_TRUE(n.from_str("mgr.a.b"));
  EXPECT_EQ(n.id, "a.b");
  for (const char* bad : {"admin", "bogus.1", ""}) {
    EXPECT_FALSE(n.from_str(bad)) << bad;
    // A failed parse leaves the previous name in place, here the one set before the loop.
    EXPECT_EQ(n.to_str(), "mgr.a.b");
  }
}

TEST(StartupServices, VersionProcessNameAndLocation) {
  EXPECT_EQ(pretty_version_to_str(), "vorn version " + vorn_version_to_str());
  char name[256];
  ASSERT_EQ(get_process_name(name, sizeof name), 0);
  EXPECT_EQ(get_process_name_cpp(), name);
  EXPECT_FALSE(get_process_name_cpp().empty());
  char tiny[4];
  ASSERT_EQ(get_process_name(tiny, sizeof tiny), 0);
  // A short buffer gets a cut name and still returns 0: three characters plus the terminator fill
  // the 4 bytes.
  EXPECT_EQ(std::strlen(tiny), 3u);

  vorn::TrelmLocation loc;
  // The location stays empty until init_on_startup() has run.
  EXPECT_EQ(loc.get_location(), "");
  ASSERT_EQ(loc.init_on_startup(), 0);
  EXPECT_TRUE(loc.get_location().starts_with("host=")) << loc.get_location();
  EXPECT_TRUE(loc.get_location().ends_with(" root=default")) << loc.get_location();
}

TEST(StartupServices, MonClientKnowsNoMonitors) {
  vorn::test::ScopedContext ctx;
  boost::asio::io_context ioc;
  MonClient mc(ctx.cct(), ioc);
  EXPECT_LT(mc.get_monmap_and_config(), 0);
  auto entries = ctx.captured();
  // The failed fetch must leave exactly one log entry, at priority -1.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].prio, -1);
}

TEST(StartupServices, PluginRegistryTakesKnownNamesOnly) {
  // The registry is shared by the whole process, so plug-ins loaded here stay loaded. The final
  // check on clay therefore needs that no earlier test in the same process loaded it.
  auto& reg = vorn::ErasureCodePluginRegistry::instance();
  std::ostringstream ss;
  EXPECT_EQ(reg.preload({"jerasure", "shec_neon"}, "/lib/ec", &ss), 0);
  // Success writes nothing to the stream, which lets the failing call below reuse it and compare
  // the whole text.
  EXPECT_EQ(ss.str(), "");
  EXPECT_TRUE(reg.is_loaded("shec_neon"));
  // Names are taken in order up to the first failure: isa is loaded and stays so, nosuch stops the
  // call, and clay is not reached.
  EXPECT_EQ(reg.preload({"isa", "nosuch", "clay"}, "/lib/ec", &ss), -ENOENT);
  EXPECT_EQ(ss.str(), "load: plug-in nosuch not found in /lib/ec");
  EXPECT_TRUE(reg.is_loaded("isa"));
  EXPECT_FALSE(reg.is_loaded("clay"));
}

}  // namespace
