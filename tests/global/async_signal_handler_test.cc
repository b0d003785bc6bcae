/*
 * Registers functions for signals, delivers or queues those signals, and checks which thread ran
 * the function, what was logged and which descriptors stayed open. The test handlers append to one
 * mutex-guarded record, so a typical test registers, triggers a signal, waits until the expected
 * number of runs is recorded, and only then reads the record and the captured reports. The fixture
 * clears the record before it starts the handler instance and stops that instance after the test.
 * Steps that end the process or use up its descriptors run in death-test children, whose exit
 * status or assertion text is the result.
 */
#include "global/async_signal_handler.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_context.h"
#include "common/thread_name.h"

namespace {

namespace fs = std::filesystem;

// Limit for one wait without progress. It is generous because a passing test returns as soon as
// its condition holds, so only a failing test spends the whole time.
constexpr auto kPatience = std::chrono::seconds(20);

// Handler runs, recorded on whatever thread runs the handler.
struct HandlerRun {
  // Not always a real signal number: second_handler stores the signal plus 1000 here.
  int signum;
  std::string thread;
};

// Shared by the signal thread, which runs the handlers, and the test thread, which waits for them.
// Every field is read and written with `m` held.
struct Runs {
  std::mutex m;
  std::condition_variable cv;
  std::vector<HandlerRun> runs;
  // For blocking_handler: the first run waits here until the test lets it go.
  bool entered = false;
  // Set by the test under `m`, followed by a notify. The waiting handler checks the flag itself,
  // so a release that comes before its wait is not lost.
  bool released = false;
};

// Handlers are plain function pointers and can carry no state of their own, so they reach the
// record through this function. The static is built once, even if two threads make the first call
// together.
Runs& runs() {
  static Runs r;
  return r;
}

// Locks a mutex and grows a vector, neither of which is allowed inside a real signal handler. The
// handlers can use it because they are meant to run on an ordinary thread.
void record(int signum) {
  // Linux limits a thread name to 16 bytes with its terminator; "signal_handler" needs 15.
  char name[16];
  vorn_pthread_getname(name, sizeof name);
  std::lock_guard l(runs().m);
  runs().runs.push_back({signum, name});
  runs().cv.notify_all();
}

void recording_handler(int signum) { record(signum); }
// Records its runs 1000 above the signal number, to tell them from recording_handler's.
void second_handler(int signum) { record(signum + 1000); }
// Leaves no record. It serves as a second function address, to replace a registered function or to
// unregister with the wrong one.
void other_handler(int) {}

// Calls record() before it takes the lock, because record() locks the same mutex and a second lock
// on one thread would hang. Only the first run waits; later ones find `entered` set and return at
// once.
void blocking_handler(int signum) {
  record(signum);
  std::unique_lock l(runs().m);
  if (runs().entered) return;
  runs().entered = true;
  runs().cv.notify_all();
  // The wait gives up `m` while it sleeps, so the test can still inspect the record and set
  // `released`.
  runs().cv.wait(l, [] { return runs().released; });
}

// Call this only while no handler is waiting for its release: clearing `released` under a waiting
// handler could keep it asleep. SetUp runs it before the signal thread exists.
void reset_runs() {
  std::lock_guard l(runs().m);
  runs().runs.clear();
  runs().entered = runs().released = false;
}

// Waits until `n` runs were recorded; false when they stop coming short of it. Patience runs
// from the last run seen, not from the start: tens of thousands of runs on a loaded machine
// under a sanitizer take longer than any fixed wait one would pick.
bool wait_for_runs(size_t n) {
  // The lock is held except inside the wait, so no run slips in between reading the size and
  // starting to wait. For n = 3 with one run seen, a second run ends the wait because 2 > 1, and
  // the loop waits again with a fresh time limit. More than `n` runs also count as success.
  std::unique_lock l(runs().m);
  size_t seen = runs().runs.size();
  while (seen < n) {
    const bool moved = runs().cv.wait_for(
        l, kPatience, [n, seen] { return runs().runs.size() >= n || runs().runs.size() > seen; });
    if (!moved) return false;
    seen = runs().runs.size();
  }
  return true;
}

// Returns a copy made under the lock, so the caller can walk through it while the signal thread
// goes on appending.
std::vector<HandlerRun> recorded() {
  std::lock_guard l(runs().m);
  return runs().runs;
}

// Our own command line as the report names it: arguments separated by blanks.
std::string own_cmdline() {
  // The kernel ends each argument with a NUL, the last one too, so "prog\0-x\0" becomes "prog -x "
  // with a trailing blank.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : s) {
    if (c == '\0') c = ' ';
  }
  return s;
}

// The text expected for a kill() from this very process. The two blanks after "received" are part
// of the format, and own_cmdline() usually ends in a blank, so two blanks stand before "(PID" as
// well.
std::string sent_by_us(const std::string& description) {
  return "received  signal: " + description + " from " + own_cmdline() +
         " (PID: " + std::to_string(getpid()) + ") UID: " + std::to_string(getuid());
}

// How many one-byte writes a fresh non-blocking pipe takes.
size_t pipe_capacity() {
  int fds[2];
  // Without O_NONBLOCK the write that finds the pipe full would block forever instead of ending
  // the count. A failure here returns 0, which the caller has to check for.
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return 0;
  size_t n = 0;
  char v = ' ';
  while (write(fds[1], &v, 1) == 1) ++n;
  close(fds[0]);
  close(fds[1]);
  return n;
}

// The process's open descriptors, without the one that lists them.
std::set<int> open_fds() {
  std::set<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  // The listing shows the descriptor that opendir() itself opened. It is gone after closedir(), so
  // keeping it would put a number in the snapshot that no longer refers to anything.
  const int own = dirfd(dir);
  while (const dirent* e = readdir(dir)) {
    // Skips "." and "..", on which std::stoi would throw.
    if (e->d_name[0] == '.') continue;
    const int fd = std::stoi(e->d_name);
    if (fd != own) fds.insert(fd);
  }
  closedir(dir);
  return fds;
}

// The descriptors of `after` that `before` does not hold.
std::vector<int> opened_since(const std::set<int>& before, const std::set<int>& after) {
  // The result is in ascending order, as the set is. A descriptor closed and opened again under
  // the same number between the snapshots does not show up.
  std::vector<int> out;
  for (int fd : after) {
    if (before.count(fd) == 0) out.push_back(fd);
  }
  return out;
}

// Gives each test a context that captures the log and a running handler instance. The context is a
// member and so outlives TearDown, which stops the signal thread before the place its reports go
// to is destroyed.
class AsyncSignalHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Thousands of reports: keep them in the capture only.
    ctx.cct()->_log->set_stderr_level(-2, -2);
    reset_runs();
    init_async_signal_handler();
  }
  void TearDown() override {
    // Restores the default action of anything a failed test left registered.
    if (g_signal_handler) shutdown_async_signal_handler();
  }

  // The reports logged by the signal thread: error level, default subsystem.
  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    for (auto& e : ctx.captured()) {
      // With position 0, rfind can match only at the start of the text, so this is a prefix test
      // that passes over unrelated log entries.
      if (e.text.rfind("received  signal: ", 0) != 0) continue;
      EXPECT_EQ(-1, e.prio) << e.text;
      EXPECT_EQ(0, e.subsys) << e.text;
      out.push_back(e.text);
    }
    return out;
  }

  vorn::test::ScopedContext ctx;
};

// Sends the signals one by one and waits after each, so the last recorded run and the last report
// belong to the signal just sent.
TEST_F(AsyncSignalHandlerTest, DeliveredSignalsRunHandlersOnSignalThreadWithSenderReport) {
  struct Case {
    int signum;
    const char* description;
  } cases[] = {
      {SIGUSR1, "User defined signal 1"},
      {SIGUSR2, "User defined signal 2"},
      {SIGHUP, "Hangup"},
  };
  // Each registration happens while the thread already waits on the earlier pipes, so a
  // missing wake-up leaves the new signal unseen.
  size_t n = 0;
  for (const auto& c : cases) {
    register_async_signal_handler(c.signum, recording_handler);
    ASSERT_EQ(0, kill(getpid(), c.signum));
    ASSERT_TRUE(wait_for_runs(++n)) << c.description;
    const HandlerRun run = recorded().back();
    EXPECT_EQ(c.signum, run.signum);
    EXPECT_EQ("signal_handler", run.thread);
    // There is no separate wait for the log, so this holds only if the report is written before
    // the function is called.
    ASSERT_EQ(n, reports().size());
    EXPECT_EQ(sent_by_us(c.description), reports().back());
  }
  for (const auto& c : cases) unregister_async_signal_handler(c.signum, recording_handler);
  // Still 3 after unregistering: no delivery was handled twice.
  EXPECT_EQ(n, recorded().size());
}

// Queuing a signal brings no sender information, so its report shows what the slot last kept:
// zeros for the first run, our own pid for the kill(), and the same pid again for the last queued
// one.
TEST_F(AsyncSignalHandlerTest, QueuedSignalReusesLastSignalInformation) {
  register_async_signal_handler(SIGUSR1, recording_handler);

  // Nothing received yet: the slot's information is all zero, as if sent by pid 0.
  queue_async_signal(SIGUSR1);
  ASSERT_TRUE(wait_for_runs(1));
  ASSERT_EQ(0, kill(getpid(), SIGUSR1));
  ASSERT_TRUE(wait_for_runs(2));
  // The delivery has been handled by now, so the third report can take its sender only from what
  // the slot kept.
  queue_async_signal(SIGUSR1);
  ASSERT_TRUE(wait_for_runs(3));

  const std::vector<std::string> expected = {
      "received  signal: User defined signal 1 from Kernel ( Could be generated by "
      "pthread_kill(), raise(), abort(), alarm() ) UID: 0",
      sent_by_us("User defined signal 1"),
      sent_by_us("User defined signal 1"),
  };
  EXPECT_EQ(expected, reports());
  for (const HandlerRun& r : recorded()) {
    EXPECT_EQ(SIGUSR1, r.signum);
    EXPECT_EQ("signal_handler", r.thread);
  }
  unregister_async_signal_handler(SIGUSR1, recording_handler);
}

TEST_F(AsyncSignalHandlerTest, SignalNotSentByKillReportsRawFields) {
  // sigqueue() sets si_code to SI_QUEUE, which is -1, not the SI_USER of kill(). The report then
  // lists the raw fields instead of naming a sender.
  register_async_signal_handler(SIGUSR2, recording_handler);
  union sigval value;
  // The union's int shares the low bytes of the pointer on this platform, so the one value is
  // reported both as 7 and as 0x7.
  value.sival_ptr = reinterpret_cast<void*>(7);
  ASSERT_EQ(0, sigqueue(getpid(), SIGUSR2, value));
  ASSERT_TRUE(wait_for_runs(1));
  EXPECT_EQ("signal_handler", recorded().back().thread);

  // On x86-64 Linux the address shares its bytes with pid and uid, the status with the value.
  const uint64_t pid = static_cast<uint32_t>(getpid());
  const uint64_t uid = getuid();
  std::ostringstream addr;
  // The pid fills the low four bytes and the uid the high four: pid 0x1234 with uid 0x3e8 prints
  // as 0x3e800001234.
  addr << reinterpret_cast<void*>(uid << 32 | pid);
  EXPECT_EQ(
      "received  signal: User defined signal 2, si_code : -1, si_value (int): 7, "
      "si_value (ptr): 0x7, si_errno: 0, si_pid : " +
          std::to_string(pid) + ", si_uid : " + std::to_string(uid) + ", si_addr" + addr.str() +
          ", si_status7",
      reports().at(0));
  unregister_async_signal_handler(SIGUSR2, recording_handler);
}

// Calls the formatting function directly with hand-made information, so it needs no instance and
// no real signal. The rows cover SI_USER with and without a sender pid, and two codes that lead to
// the raw listing.
TEST(AsyncSignalReport, BranchesOnSignalCode) {
  struct Case {
    const char* what;
    int signum;
    int code;
    pid_t pid;
    uid_t uid;
    void* addr;  // written after pid and uid: it shares their bytes
    std::string expected;
  } cases[] = {
      {"sent by pid 0", SIGTERM, SI_USER, 0, 1000, nullptr,
       "received  signal: Terminated from Kernel ( Could be generated by pthread_kill(), "
       "raise(), abort(), alarm() ) UID: 1000"},
      {"sent by a process", SIGHUP, SI_USER, getpid(), 42, nullptr,
       "received  signal: Hangup from " + own_cmdline() + " (PID: " + std::to_string(getpid()) +
           ") UID: 42"},
      {"fault", SIGSEGV, SEGV_MAPERR, 0, 0, reinterpret_cast<void*>(0x1000),
       "received  signal: Segmentation fault, si_code : 1, si_value (int): 0, si_value (ptr): 0, "
       "si_errno: 0, si_pid : 4096, si_uid : 0, si_addr0x1000, si_status0"},
      {"kernel code", SIGIO, SI_KERNEL, 0, 0, nullptr,
       "received  signal: I/O possible, si_code : 128, si_value (int): 0, si_value (ptr): 0, "
       "si_errno: 0, si_pid : 0, si_uid : 0, si_addr0, si_status0"},
  };
  for (const auto& c : cases) {
    // Starts from all zero, because the expected texts show 0 for every field a row does not set.
    siginfo_t info{};
    info.si_signo = c.signum;
    info.si_code = c.code;
    info.si_pid = c.pid;
    info.si_uid = c.uid;
    // Address 0x1000 overwrites the pid and uid, which then read back as 4096 and 0, as the fault
    // row expects. Null is skipped because writing it would wipe the pid and uid that the other
    // rows have just set.
    if (c.addr) info.si_addr = c.addr;
    EXPECT_EQ(c.expected, async_signal_report(c.signum, info)) << c.what;
  }
}

TEST_F(AsyncSignalHandlerTest, UnregisterRestoresDefaultAction) {
  register_async_signal_handler(SIGUSR1, recording_handler);
  struct sigaction during;
  // A null new action only reads the current one and changes nothing.
  ASSERT_EQ(0, sigaction(SIGUSR1, nullptr, &during));
  EXPECT_TRUE(during.sa_flags & SA_SIGINFO);
  // With SA_RESETHAND the registration would last for a single delivery; only the one-shot variant
  // sets it.
  EXPECT_FALSE(during.sa_flags & SA_RESETHAND);

  unregister_async_signal_handler(SIGUSR1, recording_handler);
  struct sigaction after;
  ASSERT_EQ(0, sigaction(SIGUSR1, nullptr, &after));
  EXPECT_EQ(SIG_DFL, after.sa_handler);
  EXPECT_FALSE(after.sa_flags & SA_SIGINFO);

  // The default action of SIGUSR1 ends the process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // If the signal fails to kill the child, it sleeps and then exits with 0, which is not
  // KilledBySignal and fails the test.
  EXPECT_EXIT(
      {
        register_async_signal_handler(SIGUSR1, recording_handler);
        unregister_async_signal_handler(SIGUSR1, recording_handler);
        kill(getpid(), SIGUSR1);
        sleep(5);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGUSR1), "");
  // The child recorded into its own memory. In this process no signal was sent, so nothing may
  // have run.
  EXPECT_TRUE(recorded().empty());
}

TEST_F(AsyncSignalHandlerTest, OneShotHandlerRunsOnceThenDefaultActionApplies) {
  // This style starts the test program anew for the child instead of only forking. A plain fork
  // copies just the calling thread, so the child would have no signal thread to run the handler.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first signal must reach the handler and the second must kill. The wait between them
  // matters, since the second signal could otherwise end the child before the thread ran the
  // function. Exit code 2 means the one-shot flag was missing, 3 that the first run did not come
  // or came on the wrong thread, and 0 that the second signal did not kill.
  EXPECT_EXIT(
      {
        register_async_signal_handler_oneshot(SIGUSR2, recording_handler);
        struct sigaction act;
        sigaction(SIGUSR2, nullptr, &act);
        if (!(act.sa_flags & SA_RESETHAND)) _exit(2);
        kill(getpid(), SIGUSR2);
        if (!wait_for_runs(1) || recorded().back().thread != "signal_handler") _exit(3);
        kill(getpid(), SIGUSR2);
        sleep(5);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGUSR2), "");
}

TEST_F(AsyncSignalHandlerTest, FullPipeDropsNotificationsWithoutBlocking) {
  // Measured rather than assumed, because the limit depends on the system. The run counts below
  // are exact only if the slot's pipe has the same capacity as this one.
  const size_t capacity = pipe_capacity();
  ASSERT_GT(capacity, 0u);
  register_async_signal_handler(SIGUSR1, blocking_handler);

  // Hold the thread inside the handler so that nothing drains the slot's pipe.
  queue_async_signal(SIGUSR1);
  {
    std::unique_lock l(runs().m);
    // Once the handler has been entered, its byte has left the pipe, so the whole capacity is free
    // for the loop that follows.
    ASSERT_TRUE(runs().cv.wait_for(l, kPatience, [] { return runs().entered; }));
  }
  // More than twice what fits. With a capacity of 65536 this makes 131082 attempts, of which 65536
  // leave a byte and the rest are dropped without blocking.
  for (size_t i = 0; i < 2 * capacity + 10; ++i) queue_async_signal(SIGUSR1);
  // The delivery finds the pipe full: its byte is dropped, its information still kept.
  ASSERT_EQ(0, kill(getpid(), SIGUSR1));

  {
    std::lock_guard l(runs().m);
    runs().released = true;
    runs().cv.notify_all();
  }
  // One run for the byte that led into the blocking handler, plus one for each byte that fitted.
  ASSERT_TRUE(wait_for_runs(1 + capacity));

  // Drained, the slot works as before.
  ASSERT_EQ(0, kill(getpid(), SIGUSR1));
  ASSERT_TRUE(wait_for_runs(2 + capacity));
  unregister_async_signal_handler(SIGUSR1, blocking_handler);
  // Counted again after unregistering, to show that no dropped notification turned up late.
  EXPECT_EQ(2 + capacity, recorded().size());
  const auto logged = reports();
  ASSERT_EQ(2 + capacity, logged.size());
  EXPECT_EQ(sent_by_us("User defined signal 1"), logged.back());
  // Entry 0 was logged before the kill() and had no sender yet. Entry 1 comes from a queued byte
  // but names us, which shows that the information was kept although the delivery's own byte was
  // lost.
  EXPECT_EQ(sent_by_us("User defined signal 1"), logged[1]);
}

TEST_F(AsyncSignalHandlerTest, SighupHandlerReopensLogFile) {
  // The pid in the name keeps test processes that run at the same time apart.
  const fs::path dir = fs::temp_directory_path() / ("asyncsig-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path log = dir / "daemon.log";
  ctx.cct()->_log->set_log_file(log.string());
  ASSERT_EQ(0, ctx.cct()->_log->reopen_log_file());
  ASSERT_TRUE(fs::exists(log));
  fs::rename(log, dir / "daemon.log.1");  // as a log rotation does

  register_async_signal_handler(SIGHUP, sighup_handler);
  ASSERT_EQ(0, kill(getpid(), SIGHUP));
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // sighup_handler does not write to the test's record, so the wait is for its effect: the rename
  // left the path free, and only a reopened log puts a file there again.
  while (!fs::exists(log) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(fs::exists(log));
  unregister_async_signal_handler(SIGHUP, sighup_handler);
  EXPECT_EQ(std::vector<std::string>{sent_by_us("Hangup")}, reports());

  ctx.cct()->_log->set_log_file("");
  ctx.cct()->_log->reopen_log_file();
  fs::remove_all(dir);
}

TEST_F(AsyncSignalHandlerTest, PipesAreNonBlockingAndCloseOnExecAtBothEnds) {
  // The fixture's start has already opened the wake pipe, so the instance is stopped and started
  // again between two snapshots to find out which descriptors belong to it.
  shutdown_async_signal_handler();
  const std::set<int> before = open_fds();
  init_async_signal_handler();
  const std::set<int> started = open_fds();
  register_async_signal_handler(SIGUSR1, recording_handler);
  const std::set<int> registered = open_fds();

  // Starting adds only the wake pipe and registering only the slot's pipe, so each difference must
  // hold exactly the two ends of one pipe.
  const std::vector<int> wake_pipe = opened_since(before, started);
  const std::vector<int> slot_pipe = opened_since(started, registered);
  ASSERT_EQ(2u, wake_pipe.size());
  ASSERT_EQ(2u, slot_pipe.size());
  for (const auto& [what, fds] : {std::pair{"wake pipe", wake_pipe}, {"slot pipe", slot_pipe}}) {
    for (int fd : fds) {
      // The two properties live in separate flag sets, read with F_GETFL and F_GETFD. A blocking
      // write end could hang the code a signal interrupted; without close-on-exec, a program
      // started by exec would inherit the pipe.
      EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK) << what << " descriptor " << fd;
      EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << what << " descriptor " << fd;
    }
  }
  unregister_async_signal_handler(SIGUSR1, recording_handler);
}

TEST_F(AsyncSignalHandlerTest, FullWakePipeDropsWakeUpsWithoutBlockingOrStopping) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit codes tell the failures apart: 2 no write end found, 3 the handler was never entered, 4
  // the filling ended for a reason other than a full pipe, 5 the instance is still set after the
  // stop. The stop runs on its own thread because it has to wait for a signal thread that this
  // thread still holds in the handler; the short sleep lets it meet the full pipe first.
  EXPECT_EXIT(
      {
        alarm(20);  // a write that blocks ends the child by SIGALRM
        reset_runs();
        shutdown_async_signal_handler();
        const std::set<int> before = open_fds();
        init_async_signal_handler();
        int wake_write = -1;
        for (int fd : opened_since(before, open_fds())) {
          // The access mode tells the two ends apart: the read end of a pipe is O_RDONLY, the
          // write end O_WRONLY.
          if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) wake_write = fd;
        }
        if (wake_write < 0) _exit(2);

        // Hold the thread inside a handler, so that nothing reads the wake pipe, and fill it.
        register_async_signal_handler(SIGUSR1, blocking_handler);
        queue_async_signal(SIGUSR1);
        {
          std::unique_lock l(runs().m);
          if (!runs().cv.wait_for(l, kPatience, [] { return runs().entered; })) _exit(3);
        }
        char v = 0;
        while (write(wake_write, &v, 1) == 1) {
        }
        if (errno != EAGAIN) _exit(4);

        // The stop's wake-up finds the pipe full; the thread stops once the handler returns.
        std::thread stopper([] { shutdown_async_signal_handler(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        {
          std::lock_guard l(runs().m);
          runs().released = true;
          runs().cv.notify_all();
        }
        stopper.join();
        _exit(g_signal_handler == nullptr ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(AsyncSignalHandlerTest, RegisteringAgainReusesTheSlotWithoutLeaks) {
  const std::set<int> before = open_fds();
  register_async_signal_handler(SIGUSR1, recording_handler);
  const std::set<int> registered = open_fds();
  ASSERT_EQ(2u, opened_since(before, registered).size());

  // Forty more registrations that change both the function and the one-shot mode of a slot in use.
  for (int i = 0; i < 20; ++i) {
    register_async_signal_handler(SIGUSR1, recording_handler);
    register_async_signal_handler_oneshot(SIGUSR1, other_handler);
  }
  register_async_signal_handler(SIGUSR1, second_handler);
  // Comparing the sets, not only their sizes, shows that the pipe was neither leaked nor replaced
  // by one with other numbers.
  EXPECT_EQ(registered, open_fds());

  // The last function registered is the one that runs, and the one to unregister with.
  ASSERT_EQ(0, kill(getpid(), SIGUSR1));
  ASSERT_TRUE(wait_for_runs(1));
  // The offset of 1000 proves that second_handler ran and not the function registered first.
  EXPECT_EQ(SIGUSR1 + 1000, recorded().back().signum);
  unregister_async_signal_handler(SIGUSR1, second_handler);
  EXPECT_EQ(before, open_fds());
}

TEST_F(AsyncSignalHandlerTest, DeliveryWithoutSlotIsDropped) {
  siginfo_t info{};
  info.si_code = SI_USER;
  // Calls the delivery entry point directly. A real SIGUSR1 would meet the default action here and
  // end the process.
  g_signal_handler->queue_signal_info(SIGUSR1, &info, nullptr);  // never registered

  register_async_signal_handler(SIGUSR2, recording_handler);
  unregister_async_signal_handler(SIGUSR2, recording_handler);
  g_signal_handler->queue_signal_info(SIGUSR2, &info, nullptr);  // no longer registered

  // The thread is still there and ran nothing for them.
  register_async_signal_handler(SIGHUP, recording_handler);
  ASSERT_EQ(0, kill(getpid(), SIGHUP));
  ASSERT_TRUE(wait_for_runs(1));
  unregister_async_signal_handler(SIGHUP, recording_handler);
  // Exactly one run, the SIGHUP: neither of the two deliveries without a slot was kept for later.
  ASSERT_EQ(1u, recorded().size());
  EXPECT_EQ(SIGHUP, recorded()[0].signum);
  EXPECT_EQ(std::vector<std::string>{sent_by_us("Hangup")}, reports());
}

std::atomic<int> g_stress_runs{0};
void counting_handler(int) { g_stress_runs.fetch_add(1); }
void counting_handler_too(int) { g_stress_runs.fetch_add(1); }

// SIGURG is ignored by default, so deliveries that find the default action restored are
// harmless; those that race the unregistering must be dropped, not assert or touch a freed slot.
TEST_F(AsyncSignalHandlerTest, DeliveriesRacingRegistrationAndUnregistrationAreDropped) {
  const std::set<int> before = open_fds();
  std::atomic<bool> done{false};
  // raise() delivers on this thread while the main thread changes the registration. The direct
  // calls go on even at moments when the default action is in place, so they also hit the gaps in
  // which no slot exists.
  std::thread deliverer([&] {
    siginfo_t info{};
    info.si_code = SI_USER;
    info.si_pid = getpid();
    for (unsigned i = 0; !done.load(); ++i) {
      if (i % 2 == 0) {
        raise(SIGURG);
      } else {
        g_signal_handler->queue_signal_info(SIGURG, &info, nullptr);
      }
    }
  });
  // Each round creates the slot, replaces the function in it while it is live, and removes it
  // again.
  for (int i = 0; i < 2000; ++i) {
    register_async_signal_handler(SIGURG, counting_handler);
    register_async_signal_handler(SIGURG, counting_handler_too);
    unregister_async_signal_handler(SIGURG, counting_handler_too);
  }
  // The flag must be set before the join, or the loop would never end. The join must come before
  // the fixture stops the instance, because the thread uses it through the global pointer.
  done = true;
  deliverer.join();
  EXPECT_EQ(before, open_fds());

  // The slot still works after the churn.
  register_async_signal_handler(SIGURG, recording_handler);
  ASSERT_EQ(0, kill(getpid(), SIGURG));
  ASSERT_TRUE(wait_for_runs(1));
  unregister_async_signal_handler(SIGURG, recording_handler);
  EXPECT_EQ(SIGURG, recorded().back().signum);
}

// Extended-regex form of an assertion text.
std::string assertion_pattern(const std::string& text) {
  // The number after the source name is matched loosely, so the pattern does not break when lines
  // move.
  std::string out = "src/global/signal_handler: [0-9]+: FAILED vorn_assert\\(";
  for (char c : text) {
    // Escapes characters with a special meaning: "handlers[signum]" becomes "handlers\[signum\]",
    // which would otherwise be read as a character class.
    if (std::string_view("()[].*+?|{}^$\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  // Both parentheses are part of the match, so "h" does not also match "h->handler == handler",
  // nor "g_signal_handler" the form with "!" in front.
  return out + "\\)";
}

// Lowers the limit to 256 first so that few opens are needed, then opens until one fails. Nothing
// is closed again, so it belongs only in a child that is about to end.
void exhaust_descriptors() {
  struct rlimit lim;
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = 256;
  setrlimit(RLIMIT_NOFILE, &lim);
  while (open("/dev/null", O_RDONLY) >= 0) {
  }
}

// Uses no fixture, so no instance exists when a row starts. The rows named "without instance"
// depend on that, and the others start one themselves to get past the instance check to the
// assertion they are about.
TEST(AsyncSignalHandlerDeathTest, ContractViolationsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    // A plain function pointer suffices because the lambdas capture nothing.
    void (*call)();
    const char* assertion;
  } cases[] = {
      {"second start",
       [] {
         init_async_signal_handler();
         init_async_signal_handler();
       },
       "!g_signal_handler"},
      {"stop without instance", [] { shutdown_async_signal_handler(); }, "g_signal_handler"},
      {"queue without instance", [] { queue_async_signal(SIGUSR1); }, "g_signal_handler"},
      {"register without instance",
       [] { register_async_signal_handler(SIGUSR1, recording_handler); }, "g_signal_handler"},
      {"one-shot register without instance",
       [] { register_async_signal_handler_oneshot(SIGUSR1, recording_handler); },
       "g_signal_handler"},
      {"unregister without instance",
       [] { unregister_async_signal_handler(SIGUSR1, recording_handler); }, "g_signal_handler"},
      {"register signal 32",
       [] {
         // Slots exist for signals 0 to 31, so 32 is the first number out of range.
         init_async_signal_handler();
         register_async_signal_handler(32, recording_handler);
       },
       "signum >= 0 && signum < 32"},
      {"register signal -1",
       [] {
         init_async_signal_handler();
         register_async_signal_handler(-1, recording_handler);
       },
       "signum >= 0 && signum < 32"},
      {"unregister signal 32",
       [] {
         init_async_signal_handler();
         unregister_async_signal_handler(32, recording_handler);
       },
       "signum >= 0 && signum < 32"},
      {"queue signal 32",
       [] {
         init_async_signal_handler();
         queue_async_signal(32);
       },
       "signum >= 0 && signum < 32"},
      {"unregister without slot",
       [] {
         init_async_signal_handler();
         unregister_async_signal_handler(SIGUSR1, recording_handler);
       },
       "h"},
      {"unregister with another function",
       [] {
         init_async_signal_handler();
         register_async_signal_handler(SIGUSR1, recording_handler);
         // The slot exists but holds recording_handler, so the check for a slot passes and the
         // comparison of functions fails.
         unregister_async_signal_handler(SIGUSR1, other_handler);
       },
       "h->handler == handler"},
      {"queue without slot",
       [] {
         init_async_signal_handler();
         queue_async_signal(SIGUSR1);
       },
       "handlers[signum]"},
      {"signal the system refuses",
       [] {
         init_async_signal_handler();
         // SIGKILL is 9 and passes the range check, but the system lets no process catch it, so
         // setting the action fails.
         register_async_signal_handler(SIGKILL, recording_handler);
       },
       "ret == 0"},
      {"no descriptor left for the slot's pipe",
       [] {
         init_async_signal_handler();
         // Comes after the start, so the wake pipe already exists and the slot's pipe is the first
         // that cannot be opened.
         exhaust_descriptors();
         register_async_signal_handler(SIGUSR1, recording_handler);
       },
       "r == 0"},
      {"no descriptor left for the wake pipe",
       [] {
         // A first instance lets the sanitizers do their descriptor-hungry set-up first.
         init_async_signal_handler();
         shutdown_async_signal_handler();
         exhaust_descriptors();
         init_async_signal_handler();
       },
       "r == 0"},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH(c.call(), assertion_pattern(c.assertion)) << c.what;
  }
}

}  // namespace
