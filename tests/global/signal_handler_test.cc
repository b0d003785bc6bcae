/*
 * Covers what happens when a process crashes, from parsing os-release and naming signals and
 * processes up to the crash dump directory and the fatal-signal handler. Helpers and dump
 * generation are mostly called directly, while the handler is reached in forked children that
 * install it and then fault. The parent judges a child by its wait status, its redirected standard
 * error and the files in the crash directory. Forking also keeps process-wide state, such as the
 * assertion and I/O error records and the signal handlers, out of the other tests.
 */
#include "global/signal_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "breakpad/exception_handler.h"
#include "common/assert.h"
#include "common/backtrace.h"
#include "common/context.h"
#include "common/io_error.h"
#include "common/json_obj.h"
#include "common/test_context.h"
#include "common/thread_name.h"
#include "global/pidfile.h"
#include "support/files.h"

namespace {

using files::read_file;

namespace fs = std::filesystem;

// Uses lstat, so a symlink is judged by itself and not by its target. A missing file gives 0,
// which matches none of the modes the tests expect.
unsigned mode_of(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The search resumes one character after each match, so overlapping matches count as well: "aa"
// occurs twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
    ++n;
  }
  return n;
}

// Keeps the order of iteration, because the tests compare the whole list and so check the order of
// the members as well as their presence.
std::vector<std::string> member_names(const JSONObj& obj) {
  std::vector<std::string> names;
  for (auto it = obj.find_first(); !it.end(); ++it) names.push_back((*it)->get_name());
  return names;
}

// The marker keeps a missing member apart from one whose value is empty.
std::string member(const JSONObj& obj, std::string_view name) {
  JSONObj* m = obj.find_obj(name);
  return m ? m->get_data() : "<absent>";
}

// ---- os-release parsing ----

TEST(ParseOsReleaseValue, FindsKeysAtLineStartsOnly) {
  // A key includes its equals sign and counts only at the start of a line: "NAME=" also occurs
  // inside "PRETTY_NAME=", and that one must be passed over. The value runs to the line feed,
  // without which there is no result. Quotes are removed only as a pair, so "ID=" followed by one
  // lone quote yields that quote, while two quotes leave nothing and give -1.
  struct Case {
    const char* contents;
    const char* key;
    int result;
    const char* value;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nID=debian\n", "NAME=", 0, "Debian GNU/Linux"},
      {"NAME=\"Debian GNU/Linux\"\nID=debian\n", "ID=", 0, "debian"},
      {"PRETTY_NAME=\"Pretty\"\nNAME=plain\n", "NAME=", 0, "plain"},
      {"VERSION_ID=\"12\"\nID=debian\n", "ID=", 0, "debian"},
      {"VERSION_ID=\"12\"\n", "ID=", -1, ""},
      {"VERSION=\"12 (bookworm)\"\nVERSION_ID=\"12\"\n", "VERSION=", 0, "12 (bookworm)"},
      {"ID=debian", "ID=", -1, ""},  // no line feed after the value
      {"NAME=x\nID=debian", "ID=", -1, ""},
      {"ID=\n", "ID=", -1, ""},
      {"ID=\"\"\n", "ID=", -1, ""},             // nothing left between the quotes
      {"ID=\"\n", "ID=", 0, "\""},              // one byte: a lone quote is the value
      {"ID=\"debian\n", "ID=", 0, "\"debian"},  // only an opening quote is kept
      {"ID=debian\"\n", "ID=", 0, "debian\""},
      {"ID=a=b\n", "ID=", 0, "a=b"},
      {"", "ID=", -1, ""},
      {"NAME=x\n", "ID=", -1, ""},
  };
  for (const auto& c : cases) {
    char out[64];
    // The filler leaves no zero byte in the buffer, so the string comparison holds only if the
    // parser terminates the value itself.
    memset(out, 'X', sizeof out);
    EXPECT_EQ(parse_os_release_value(c.contents, c.key, out, sizeof out), c.result)
        << c.contents << " / " << c.key;
    // After a failure the content of `out` is not checked, so callers should rely on the result
    // alone.
    if (c.result == 0) {
      EXPECT_STREQ(out, c.value) << c.contents << " / " << c.key;
    }
  }
}

TEST(ParseOsReleaseValue, CopyIsBoundedByTheOutputSize) {
  char out[8];
  memset(out, 'X', sizeof out);
  // A size of 5 leaves room for four characters and the zero, filling out[0] to out[4]; out[5]
  // must keep its filler.
  EXPECT_EQ(parse_os_release_value("ID=0123456789\n", "ID=", out, 5), 0);
  EXPECT_STREQ(out, "0123");
  EXPECT_EQ(out[5], 'X') << "wrote past the given size";
  // With no room even for the zero the call fails and writes nothing, so out[0] still holds the
  // '0' of the previous call.
  EXPECT_EQ(parse_os_release_value("ID=0123456789\n", "ID=", out, 0), -1);
  EXPECT_EQ(out[0], '0');
}

// ---- signal descriptions ----

TEST(SigStr, DescribesKnownSignalsAndFallsBackForOthers) {
  // The last three numbers lie outside the signal range, 65 being just above the highest Linux
  // signal on common platforms. They must produce the fallback text and not an out-of-range
  // lookup.
  struct Case {
    int signum;
    const char* text;
  } cases[] = {
      {SIGHUP, "Hangup"},
      {SIGABRT, "Aborted"},
      {SIGSEGV, "Segmentation fault"},
      {SIGUSR1, "User defined signal 1"},
      {SIGSYS, "Bad system call"},
      {SIGRTMIN + 1, "unknown signal"},  // real-time signals have no description of their own
      {0, "unknown signal"},
      {-1, "unknown signal"},
      {65, "unknown signal"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(sig_str(c.signum), c.text) << "signal " << c.signum;
  }
}

// ---- process names ----

TEST(GetNameByPid, NamesKernelOwnProcessAndVanishedOnes) {
  EXPECT_EQ(get_name_by_pid(0), "Kernel");

  const std::string self = get_name_by_pid(getpid());
  // The name comes from the command line, so renaming the test executable breaks this check.
  EXPECT_NE(self.find("global_signal_handler_test"), std::string::npos) << self;
  EXPECT_EQ(self.find('\0'), std::string::npos);
  // /proc ends each argument with a zero byte, and each becomes a blank: "prog", zero, "-x", zero
  // reads as "prog -x " with the last blank kept.
  EXPECT_EQ(self.back(), ' ') << "arguments end with a blank where the zero was";

  pid_t child = fork();
  if (child == 0) _exit(0);
  // Reaping the child makes its /proc entry vanish. Until then it would be a zombie whose entry
  // can still be opened, and the expected error would not occur.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  vorn::test::ScopedContext ctx;
  EXPECT_EQ(get_name_by_pid(child), "<unknown>");
  const std::string want = "Fail to open '/proc/" + std::to_string(child) +
                           "/cmdline' error = (2) No such file or directory";
  auto texts = ctx.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], want);
  EXPECT_EQ(ctx.captured()[0].prio, -1);
}

// ---- crash dump directory ----

class CrashDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/signal_handler_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    crash = root + "/crash";
    fs::create_directory(crash);
  }
  void TearDown() override {
    // Deleting the tree requires listing and writing the directory, so the owner's permissions are
    // put back first.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root);
  }

  // Directory iteration has no defined order, so tests check that there is exactly one entry
  // before they use the first.
  std::vector<std::string> dumps() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(crash)) out.push_back(e.path().string());
    return out;
  }

  // The parsed "meta" of dump directory `dir`.
  void read_meta(const std::string& dir, JSONObj* doc) {
    // The ASSERT macros return without a value, so this function has to be void and hands the
    // document back through a pointer. A failure here ends only this helper and not the test that
    // called it.
    const std::string text = read_file(dir + "/meta");
    ASSERT_TRUE(doc->parse(text)) << doc->parse_error() << "\n" << text;
    ASSERT_TRUE(doc->is_object());
  }

  // What "meta" holds in every dump, in order, before the optional members.
  static std::vector<std::string> leading_members() {
    return {"crash_id",        "timestamp",        "process_name",    "entity_name",
            "vorn_version",    "utsname_hostname", "utsname_sysname", "utsname_release",
            "utsname_version", "utsname_machine"};
  }
  // The os members this machine's /etc/os-release gives.
  static std::vector<std::string> os_members() {
    std::vector<std::string> out;
    // The expected members are worked out from the machine's own file with the parser tested
    // above, so the comparison does not depend on the distribution. A key that is absent or has an
    // empty value drops out, as does one beyond the first 4095 bytes.
    const std::string text = read_file("/etc/os-release").substr(0, 4095);
    char v[1024];
    // The order of these pairs is the order in which the members must appear in "meta".
    for (auto [key, name] : {std::pair{"NAME=", "os_name"},
                             {"ID=", "os_id"},
                             {"VERSION_ID=", "os_version_id"},
                             {"VERSION=", "os_version"}}) {
      if (parse_os_release_value(text.c_str(), key, v, sizeof v) == 0) out.push_back(name);
    }
    return out;
  }

  std::string root;
  std::string crash;
};

TEST_F(CrashDir, DumpHoldsMetaAndDoneUnderANewCrashId) {
  vorn::test::ScopedContext ctx;
  ctx.cct()->_conf.set_val("crash_dir", crash);
  char base[kCrashDumpBaseSize] = {};
  vorn::ClibBackTrace bt(1);
  // The map sorts by key, so aa_first is written before zz_last although it is listed second here.
  const std::map<std::string, std::string> extra = {{"zz_last", "2"}, {"aa_first", "1"}};
  // `base` is an output: it receives the full path of the new dump directory.
  generate_crash_dump(base, bt, &extra);

  const std::string dir = base;
  auto all = dumps();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], dir);
  // The directory name is also the crash id: a UTC timestamp with microseconds, an underscore and
  // a UUID. The timestamp member checked further down is the part before the underscore.
  const std::string id = fs::path(dir).filename();
  EXPECT_TRUE(std::regex_match(
      id,
      std::regex(
          R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+0000_[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12})")))
      << id;
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir + "/meta"), 0600u);
  EXPECT_EQ(mode_of(dir + "/done"), 0444u);
  EXPECT_EQ(fs::file_size(dir + "/done"), 0u);
  EXPECT_FALSE(fs::exists(dir + "/log")) << "the log is moved by the signal handler only";

  JSONObj doc;
  read_meta(dir, &doc);
  auto want = leading_members();
  for (auto& m : os_members()) want.push_back(m);
  // Extra members come after the backtrace, at the very end.
  want.insert(want.end(), {"backtrace", "aa_first", "zz_last"});
  EXPECT_EQ(member_names(doc), want);
  EXPECT_EQ(member(doc, "crash_id"), id);
  EXPECT_EQ(member(doc, "timestamp"), id.substr(0, id.find('_')));
  EXPECT_EQ(member(doc, "entity_name"), ctx.cct()->entity_name);
  EXPECT_EQ(member(doc, "aa_first"), "1");
  EXPECT_EQ(doc.find_obj("backtrace")->get_array_elements().size(), static_cast<size_t>(bt.size()));
}

TEST_F(CrashDir, AssertionAndIoErrorDetailsAreRecordedWhenSet) {
  vorn::test::ScopedContext ctx;
  ctx.cct()->_conf.set_val("crash_dir", crash);
  // Process-wide records: set them in a child only.
  pid_t pid = fork();
  if (pid == 0) {
    vorn::g_assert_condition = "x == 1";
    vorn::g_assert_func = "void f()";
    vorn::g_assert_file = "src/f.cc";
    vorn::g_assert_line = 42;
    strcpy(vorn::g_assert_thread_name, "worker");
    strcpy(vorn::g_assert_msg, "the message");
    g_eio = true;
    strcpy(g_eio_devname, "sdz");
    strcpy(g_eio_path, "/var/x");
    g_eio_error = -5;
    g_eio_iotype = 2;
    g_eio_offset = 4096;
    g_eio_length = 512;
    char base[kCrashDumpBaseSize] = {};
    generate_crash_dump(base, vorn::ClibBackTrace(1));
    // _exit skips the exit handlers and stream flushing of the copied test process, which belong
    // to the parent. The parent does not look at the status and judges by the dump alone.
    _exit(0);
  }
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  auto all = dumps();
  ASSERT_EQ(all.size(), 1u);
  JSONObj doc;
  read_meta(all[0], &doc);

  auto want = leading_members();
  for (auto& m : os_members()) want.push_back(m);
  // The assertion group precedes the I/O error group, and both sit between the os members and the
  // backtrace.
  want.insert(want.end(), {"assert_condition", "assert_func", "assert_file", "assert_line",
                           "assert_thread_name", "assert_msg", "io_error", "io_error_devname",
                           "io_error_path", "io_error_code", "io_error_optype", "io_error_offset",
                           "io_error_length", "backtrace"});
  EXPECT_EQ(member_names(doc), want);
  const std::string text = read_file(all[0] + "/meta");
  // Searches the raw text because member() returns every value as a string; only the unquoted form
  // shows that a boolean or a number was written.
  EXPECT_NE(text.find("\"io_error\": true"), std::string::npos) << text;
  EXPECT_NE(text.find("\"io_error_code\": -5"), std::string::npos) << text;
  EXPECT_NE(text.find("\"assert_line\": 42"), std::string::npos) << text;
  EXPECT_EQ(member(doc, "assert_condition"), "x == 1");
  EXPECT_EQ(member(doc, "assert_thread_name"), "worker");
  EXPECT_EQ(member(doc, "io_error_devname"), "sdz");
  EXPECT_EQ(member(doc, "io_error_length"), "512");
}

TEST_F(CrashDir, NoDumpWithoutContextOrCrashDirectory) {
  char base[kCrashDumpBaseSize] = {};
  {
    // The global pointer is put back right after the call, because code that runs later in this
    // process may use it.
    VornContext* saved = g_vorn_context;
    g_vorn_context = nullptr;
    generate_crash_dump(base, vorn::ClibBackTrace(1));
    g_vorn_context = saved;
  }
  EXPECT_STREQ(base, "");

  vorn::test::ScopedContext ctx;
  ctx.cct()->_conf.set_val("crash_dir", "");
  generate_crash_dump(base, vorn::ClibBackTrace(1));
  EXPECT_STREQ(base, "");
  EXPECT_TRUE(dumps().empty());
}

TEST_F(CrashDir, UnwritableCrashDirectoryLeavesOnlyTheName) {
  vorn::test::ScopedContext ctx;
  ctx.cct()->_conf.set_val("crash_dir", crash + "/missing");
  char base[kCrashDumpBaseSize] = {};
  generate_crash_dump(base, vorn::ClibBackTrace(1));
  // The path is composed before the directory is created, so `base` is filled in even though
  // nothing exists there. A non-empty `base` therefore does not prove that a dump was written.
  // Calling rfind with position 0 tests for a prefix.
  EXPECT_EQ(std::string(base).rfind(crash + "/missing/", 0), 0u) << base;
  EXPECT_FALSE(fs::exists(base));
  EXPECT_TRUE(dumps().empty());
}

// ---- the fatal-signal handler, in forked children ----

class FatalSignalChild : public CrashDir {
 protected:
  // Forks a child with a context whose crash directory is `crash_dir` and the fatal-signal
  // handlers installed, standard error going to a file; the child runs `trigger`. Returns the
  // child's wait status.
  int run_child(const std::string& crash_dir, const std::function<void(VornContext*)>& trigger) {
    // The child redirects standard error and sets up its context before installing the handlers,
    // so that a crash in `trigger` finds everything the handler uses. O_TRUNC gives each run an
    // empty error file, which matters to tests that call this in a loop. Status 99 means that
    // `trigger` returned and nothing ended the process.
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open((root + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDERR_FILENO);
      // Not freed, since the child never returns from this block.
      auto* cct = new VornContext();
      g_vorn_context = cct;
      cct->_conf.set_val("crash_dir", crash_dir);
      install_standard_sighandlers();
      trigger(cct);
      _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
  std::string child_stderr() const { return read_file(root + "/stderr"); }

  // Builds the expected report in the parent, although the child prints it. This works because
  // fork copies the calling thread: the child's only thread has the same pthread_self() value and
  // the same name.
  static std::string caught_line(const char* desc) {
    char name[16];
    vorn_pthread_getname(name, sizeof name);
    char buf[256];
    snprintf(buf, sizeof buf, "*** Caught signal (%s) **\n in thread %llx thread_name:%s\n", desc,
             static_cast<unsigned long long>(pthread_self()), name);
    return buf;
  }
};

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
// Clang answers through __has_feature, while GCC defines the macro tested above. The name is
// checked with defined() first because not every compiler knows it.
constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kThreadSanitizer = false;
#endif

// Children that reach the handler. It takes a backtrace and writes the crash report with calls
// that may allocate, by design since the process is ending; ThreadSanitizer reports those as
// signal-unsafe calls and ends the child first, so these run in the other builds only.
class FatalSignal : public FatalSignalChild {
 protected:
  void SetUp() override {
    // The base SetUp has to run before the skip, because TearDown still runs for a skipped test
    // and works on `root`.
    FatalSignalChild::SetUp();
    if (kThreadSanitizer) GTEST_SKIP() << "the fatal-signal handler may allocate";
  }
};

TEST_F(FatalSignal, SegfaultWritesTheDumpRemovesThePidFileAndDiesBySignal) {
  const std::string pid_path = root + "/daemon.pid";
  int status = run_child(crash, [&](VornContext*) {
    // Death by signal runs no exit handlers, so the pid file can disappear only if the signal
    // handler removes it.
    if (pidfile_write(pid_path) != 0) _exit(20);
    // A real fault at a low address (not null, which the sanitizers intercept first). The address
    // is read at run time so that g++ does not take the constant for an empty array and warn.
    volatile uintptr_t addr = 16;
    volatile int* p = reinterpret_cast<volatile int*>(addr);
    *p = 1;
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << child_stderr();
  // The wait status must show the original signal, so the handler may not turn the crash into an
  // ordinary exit.
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_FALSE(fs::exists(pid_path)) << "pid file left behind";

  const std::string err = child_stderr();
  // Position 0 requires the report to be the very first output of the child.
  EXPECT_EQ(err.rfind(caught_line("Segmentation fault"), 0), 0u) << err;
  EXPECT_NE(err.find(" NOTE: a copy of the executable, or `objdump -rdS <executable>` "
                     "is needed to interpret this.\n"),
            std::string::npos)
      << err;

  auto all = dumps();
  ASSERT_EQ(all.size(), 1u);
  const std::string dir = all[0];
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir + "/done"), 0444u);
  EXPECT_TRUE(fs::exists(dir + "/log")) << "the log was not pointed into the dump";
  JSONObj doc;
  read_meta(dir, &doc);
  EXPECT_EQ(member(doc, "crash_id"), fs::path(dir).filename().string());
  EXPECT_FALSE(doc.find_obj("backtrace")->get_array_elements().empty());
  // Without a failed assertion or an I/O error these members are left out altogether and not
  // written as empty values.
  EXPECT_EQ(doc.find_obj("assert_condition"), nullptr);
  EXPECT_EQ(doc.find_obj("io_error"), nullptr);
}

TEST_F(FatalSignal, FailedAssertionIsRecordedInTheDump) {
  int status = run_child(crash, [](VornContext*) { vorn_assert(1 + 1 == 3); });
  ASSERT_TRUE(WIFSIGNALED(status)) << child_stderr();
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  // Unlike in the segfault test, the line may appear anywhere, so output that precedes it is
  // accepted.
  EXPECT_NE(child_stderr().find(caught_line("Aborted")), std::string::npos);
  auto all = dumps();
  ASSERT_EQ(all.size(), 1u);
  JSONObj doc;
  read_meta(all[0], &doc);
  EXPECT_EQ(member(doc, "assert_condition"), "1 + 1 == 3");
  EXPECT_NE(member(doc, "assert_file").find("tests/global/signal_handler_test"), std::string::npos);
  EXPECT_NE(member(doc, "assert_msg").find("FAILED vorn_assert(1 + 1 == 3)"), std::string::npos);
}

TEST_F(FatalSignal, EachFatalSignalIsHandled) {
  struct Case {
    int signum;
    const char* desc;
  } cases[] = {
      {SIGBUS, "Bus error"},
      {SIGILL, "Illegal instruction"},
      {SIGFPE, "Floating point exception"},
      {SIGXCPU, "CPU time limit exceeded"},
      {SIGXFSZ, "File size limit exceeded"},
      {SIGSYS, "Bad system call"},
  };
  for (const auto& c : cases) {
    // Each case starts with an empty crash directory; otherwise the dumps would add up and the
    // count of one would fail from the second case on.
    fs::remove_all(crash);
    fs::create_directory(crash);
    int status = run_child(crash, [&](VornContext*) { raise(c.signum); });
    ASSERT_TRUE(WIFSIGNALED(status)) << c.desc;
    EXPECT_EQ(WTERMSIG(status), c.signum) << c.desc;
    EXPECT_EQ(child_stderr().rfind(caught_line(c.desc), 0), 0u) << child_stderr();
    auto all = dumps();
    ASSERT_EQ(all.size(), 1u) << c.desc;
    EXPECT_TRUE(fs::exists(all[0] + "/done")) << c.desc;
  }
}

TEST_F(FatalSignal, FaultInsideTheHandlerFallsBackToTheDefaultAction) {
  int status = run_child(crash, [](VornContext*) {
    // The dump reads this text: the handler itself faults while writing "meta".
    vorn::g_assert_condition = reinterpret_cast<const char*>(static_cast<uintptr_t>(16));
    raise(SIGABRT);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << child_stderr();
  // The process dies of the second fault and not of the SIGABRT that started it. The nested signal
  // must neither print the report again nor start another dump, hence one report line and one
  // directory.
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const std::string err = child_stderr();
  EXPECT_EQ(count_of(err, "*** Caught signal"), 1u) << "the dump ran twice:\n" << err;
  auto all = dumps();
  ASSERT_EQ(all.size(), 1u);
  // A missing "done" marks a dump that was cut short, so a reader can tell it from a complete one.
  EXPECT_FALSE(fs::exists(all[0] + "/done")) << "the dump went on after the fault";
}

TEST_F(FatalSignal, IoErrorEndsWithStatus5WithoutReraising) {
  int status = run_child(crash, [](VornContext*) {
    // With this flag set the handler still writes its dump but then exits with status 5, so the
    // parent sees a normal exit where it would otherwise see SIGSEGV.
    g_eio = true;
    raise(SIGSEGV);
  });
  ASSERT_TRUE(WIFEXITED(status)) << child_stderr();
  EXPECT_EQ(WEXITSTATUS(status), 5);
  ASSERT_EQ(dumps().size(), 1u);
}

TEST_F(FatalSignal, WithoutCrashDirectoryNoDumpAndTheLogStays) {
  const std::string log_path = root + "/main.log";
  int status = run_child("", [&](VornContext* cct) {
    // The log is directed to a known file and opened before the crash, so that the parent can look
    // for the report at the path where the log began.
    cct->_log->set_log_file(log_path);
    cct->_log->reopen_log_file();
    raise(SIGSEGV);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << child_stderr();
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_TRUE(dumps().empty());
  EXPECT_NE(read_file(log_path).find("*** Caught signal (Segmentation fault) **"),
            std::string::npos)
      << "the log moved or missed the report";
}

using FatalSignalInstall = FatalSignalChild;

TEST_F(FatalSignalInstall, StandardHandlersAreInstalledWithoutDeferral) {
  // The check runs in a child so that the handlers of the test process stay as they are. No signal
  // is raised, which is why this suite uses the fixture without the sanitizer skip.
  int status = run_child(crash, [](VornContext*) {
    for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGXCPU, SIGXFSZ, SIGSYS}) {
      struct sigaction act;
      sigaction(s, nullptr, &act);
      if (act.sa_handler != fatal_signal_handler) _exit(10);
      // Without SA_NODEFER a signal is blocked while its own handler runs, so a second one of the
      // same kind could not enter the handler again.
      if (!(act.sa_flags & SA_NODEFER)) _exit(11);
    }
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

void ignore_signal(int) {}

TEST(InstallSighandlerDeathTest, RefusalEndsTheProcess) {
  // The kernel lets no process catch SIGKILL, which makes sigaction fail reliably. EXPECT_EXIT
  // runs the call in a child and checks both its exit status and its message.
  EXPECT_EXIT(install_sighandler(SIGKILL, ignore_signal, 0), testing::ExitedWithCode(1),
              "install_sighandler: sigaction returned -1 when trying to install a signal "
              "handler for Killed\n");
}

// ---- crash handler ----

TEST(CrashHandler, RecordsTheDirectoryAndInstallsNothing) {
  struct sigaction before, after;
  // The action for SIGSEGV is read before and after the handler object is created; the two must be
  // equal even though true is passed as the fifth argument.
  sigaction(SIGSEGV, nullptr, &before);
  vorn::test::ScopedContext ctx;
  ctx.cct()->set_crash_handler(std::make_unique<google_breakpad::ExceptionHandler>(
      google_breakpad::MinidumpDescriptor("/var/crash"), nullptr, on_minidump_written, nullptr,
      true, -1));
  sigaction(SIGSEGV, nullptr, &after);
  EXPECT_EQ(before.sa_handler, after.sa_handler);
  // The context hands the handler back as a more general type, and the cast gives null if the
  // stored object is of another class.
  auto* h = dynamic_cast<google_breakpad::ExceptionHandler*>(ctx.cct()->get_crash_handler());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->minidump_descriptor().directory(), "/var/crash");
}

TEST(CrashHandler, MinidumpCallbackReportsAndPassesSuccessOn) {
  google_breakpad::MinidumpDescriptor d("/var/crash");
  for (bool ok : {true, false}) {
    testing::internal::CaptureStderr();
    // The flag comes back unchanged, and the message is the same for success and failure.
    EXPECT_EQ(on_minidump_written(d, nullptr, ok), ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "minidump created in path ");
  }
}

}  // namespace
