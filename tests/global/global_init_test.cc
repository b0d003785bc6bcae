// Process start-up, each case in a forked child: start-up changes the whole process (signal
// handlers, privileges, the global context) and may run only once per process.
#include "global/global_init.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/process_name.h"
#include "log/dout.h"
#include "support/files.h"
#include "support/global_init_fixture.h"

#define dout_subsys vorn_subsys_

namespace {

using files::read_file;
using global_init_fixture::ChildResult;
using global_init_fixture::GlobalInit;

// The context owns this object through a unique_ptr, so its destructor running shows that the
// context let go of it.
struct DestroyFlag : vorn::CrashHandlerHolder {
  explicit DestroyFlag(bool* f) : flag(f) {}
  ~DestroyFlag() override { *flag = true; }
  // Not owned; the bool must outlive this object, because the destructor writes to it.
  bool* flag;
};

TEST_F(GlobalInit, CheckerStartWithoutConfigFileGivesAUsableContext) {
  auto r = run_child(
      [&] {
        // Mixes options that start-up knows with words it must leave for the caller, some of them
        // after "--".
        std::vector<const char*> args{
            "--debug_zib",    "20", "-t",        "ten", "s3:GetObject", "--log-file",
            log_path.c_str(), "--", "--setuser", "x"};
        auto owner =
            global_init(nullptr, args, VORN_ENTITY_TYPE_CLIENT, CODE_ENVIRONMENT_UTILITY, 0x28);
        VornContext* cct = owner.get();
        CHILD_CHECK(cct && cct == g_vorn_context);
        common_init_finish(cct);
        // Known options disappear together with their values. Unknown words keep their order, and
        // from "--" on nothing is touched, the "--" included.
        std::vector<std::string> left(args.begin(), args.end());
        CHILD_CHECK((
            left == std::vector<std::string>{"-t", "ten", "s3:GetObject", "--", "--setuser", "x"}));
        CHILD_CHECK(cct->_conf.subsys().get_gather_level(vorn_subsys_zib) == 20);
        // This level comes from the extra options handed to run_child, while the 20 above comes
        // from the command line.
        CHILD_CHECK(cct->_conf.subsys().get_gather_level(vorn_subsys_) == 3);
        CHILD_CHECK(cct->_conf.get_val<bool>("no_mon_config"));
        // "--setuser x" stands after "--", so it must not take effect as an option.
        CHILD_CHECK(cct->_conf.get_val<std::string>("setuser").empty());
        CHILD_CHECK(cct->get_init_flags() == 0x28);
        CHILD_CHECK(cct->cluster == "vorn");
        CHILD_CHECK(cct->entity_name == "client.admin");
        CHILD_CHECK(cct->_log->is_started());
        CHILD_CHECK(get_process_name_cpp() == g_process_name);
        CHILD_CHECK(!cct->trelm_location.get_location().empty());
        // Without root no user change takes place and the recorded uid stays 0.
        CHILD_CHECK(getuid() == 0 || cct->uid == 0);
        ldout(cct, 0) << "hello from the checker" << dendl;
        // The line may still be waiting inside the log, so it is flushed before the file is read.
        cct->_log->flush();
        CHILD_CHECK(read_file(log_path).find("hello from the checker") != std::string::npos);

        // The owner is the only owner: releasing it destroys the context.
        bool destroyed = false;
        cct->set_crash_handler(std::make_unique<DestroyFlag>(&destroyed));
        owner.reset();
        CHILD_CHECK(destroyed);
        // Only compares the pointer value, which stays set after the owner is gone; it must not be
        // dereferenced here.
        CHILD_CHECK(g_vorn_context == cct);
      },
      "--debug_none 3");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "did not load config file, using default settings.\n");
}

// Each source overrides the one before. The file sets three options, the extra options two of them
// and the command line one, so every option shows the last source that set it: "file", "env" and
// "cmd".
TEST_F(GlobalInit, FilesThenVornArgsThenCommandLine) {
  std::string conf =
      write("east.conf", "[global]\nerasure_code_dir = file\nchdir = file\npid_file = file\n");
  auto r = run_child(
      [&] {
        // "--pid-file" and "pid_file" name the same option; dashes and underscores are
        // interchangeable.
        std::vector<const char*> args{"-c", conf.c_str(), "--pid-file", "cmd"};
        auto owner =
            global_init(nullptr, args, VORN_ENTITY_TYPE_CLIENT, CODE_ENVIRONMENT_UTILITY, 0x28);
        auto& c = owner->_conf;
        CHILD_CHECK(c.get_val<std::string>("erasure_code_dir") == "file");
        CHILD_CHECK(c.get_val<std::string>("chdir") == "env");
        CHILD_CHECK(c.get_val<std::string>("pid_file") == "cmd");
        // The cluster name is taken from the file name: east.conf gives "east", where a start
        // without a file gives "vorn".
        CHILD_CHECK(owner->cluster == "east");
        CHILD_CHECK(args.empty());
      },
      "--chdir env --pid_file env");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(GlobalInit, ConfigurationFileFailuresEndTheProcess) {
  // The second line is neither a section nor a pair with "=", hence the ":2:" in the expected
  // message.
  std::string bad = write("bad.conf", "[global]\nsetuser\n");
  std::string missing = dir + "/missing.conf";
  struct Case {
    std::string conf;
    int flags;
    // A pointer, so that rows can pass null for no defaults. The map it refers to must outlive the
    // table.
    const std::map<std::string, std::string>* defaults;
    int status;
    std::string err;
  };
  // Turns off the search for a file, so the last row succeeds silently without naming one.
  const std::map<std::string, std::string> no_file{{"no_config_file", "true"}};
  const Case cases[] = {
      {missing, 0x28, nullptr, 1,
       "global_init: unable to open config file from search list " + missing + "\n"},
      {bad, 0x28, nullptr, 1,
       bad +
           ":2: expected '[section]' or 'key = value'\nglobal_init: error parsing config file.\n"},
      {dir, 0x28, nullptr, 1,
       "global_init: error reading config file. cannot read '" + dir + "': (21) Is a directory\n"},
      // 0x2: a file that cannot be found is no error, and nothing is said.
      {missing, 0x2a, nullptr, 0, ""},
      {"", 0x28, &no_file, 0, ""},
  };
  for (const auto& c : cases) {
    auto r = run_child([&] {
      std::vector<const char*> args;
      // With an empty name the option is left out entirely instead of being passed with an empty
      // value.
      if (!c.conf.empty()) args = {"--conf", c.conf.c_str()};
      // release() leaves the context alive until the child ends, so its destruction plays no part
      // in the result. In the failing rows global_init ends the process and never returns.
      global_init(c.defaults, args, VORN_ENTITY_TYPE_CLIENT, CODE_ENVIRONMENT_UTILITY, c.flags)
          .release();
    });
    EXPECT_EQ(r.status, c.status) << c.conf << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.conf;
  }
}

TEST_F(GlobalInit, RunsOnlyOncePerProcess) {
  auto r = run_child([&] {
    std::vector<const char*> args{"--fatal-signal-handlers=false"};
    global_init(nullptr, args, VORN_ENTITY_TYPE_CLIENT, CODE_ENVIRONMENT_UTILITY, 0x2a).release();
    // The first call has set the global context, so the second one fails the check that none
    // exists yet.
    global_init(nullptr, args, VORN_ENTITY_TYPE_CLIENT, CODE_ENVIRONMENT_UTILITY, 0x2a).release();
  });
  // run_child reports an end by a signal as 128 plus its number, which for SIGABRT is 134.
  EXPECT_EQ(r.status, 128 + SIGABRT) << r.err;
  EXPECT_NE(r.err.find("FAILED vorn_assert(!g_vorn_context && first_run)"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("src/global/global_init"), std::string::npos) << r.err;

  r = run_child([&] {
    std::vector<const char*> args;
    // The last argument turns the check round: the call now expects a context to exist already,
    // which a fresh child does not have. The asserted text is the same but for the "!".
    global_init(nullptr, args, VORN_ENTITY_TYPE_CLIENT, CODE_ENVIRONMENT_UTILITY, 0x2a, false)
        .release();
  });
  EXPECT_EQ(r.status, 128 + SIGABRT) << r.err;
  EXPECT_NE(r.err.find("FAILED vorn_assert(g_vorn_context && first_run)"), std::string::npos)
      << r.err;
}

TEST_F(GlobalInit, MonitorConfigurationIsFetchedUnlessSwitchedOff) {
  auto r = run_child([&] {
    std::vector<const char*> args{"--no_config_file"};
    std::map<std::string, std::string> defaults{{"no_config_file", "true"}};
    // Nothing on the command line or in the defaults switches the fetch off, and none can succeed
    // here, so start-up ends with status 1.
    global_init(&defaults, args, VORN_ENTITY_TYPE_CLIENT, CODE_ENVIRONMENT_UTILITY, 0x8).release();
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("failed to fetch mon config (--no-mon-config to skip)\n"), std::string::npos)
      << r.err;

  // Two ways to avoid the fetch: the option itself, and a backend store setting for which
  // zib_global_init must switch it off.
  for (const char* extra : {"--no-mon-config", "--zib_backend_store=dbstore"}) {
    r = run_child([&] {
      std::vector<const char*> args{extra};
      std::map<std::string, std::string> defaults{{"no_config_file", "true"}};
      auto owner =
          zib_global_init(&defaults, args, VORN_ENTITY_TYPE_CLIENT, CODE_ENVIRONMENT_UTILITY, 0x8);
      CHILD_CHECK(owner->_conf.get_val<bool>("no_mon_config"));
      owner.release();
    });
    EXPECT_EQ(r.status, 0) << extra << ": " << r.err;
  }
}

TEST_F(GlobalInit, DaemonCreatesItsRunDirectoryAndPrintsTheBanner) {
  std::string run_dir = dir + "/run";
  auto r = run_child([&] {
    // With this mask a plain mkdir would give at most 0700. The 0755 checked below therefore shows
    // that the mode does not depend on the caller's mask.
    umask(077);
    std::vector<const char*> args{"--run-dir", run_dir.c_str(), "--log-file", log_path.c_str()};
    auto owner = global_init(nullptr, args, VORN_ENTITY_TYPE_OSD, CODE_ENVIRONMENT_DAEMON, 0x20);
    owner->_log->flush();
    owner.release();
  });
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat(run_dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask removes the file type and keeps the permission bits along with set-id and sticky, so
  // an unexpected special bit would fail too.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  std::string log = read_file(log_path);
  // Stops before the number, because the pid is the child's and is not known here. The leading 0
  // is the level of the log line.
  std::string banner = "  0 vorn version 1.0.0, process " + get_process_name_cpp() + ", pid ";
  EXPECT_NE(log.find(banner), std::string::npos) << log;
}

TEST_F(GlobalInit, UtilityMakesNoRunDirectoryAndNoBanner) {
  std::string run_dir = dir + "/run";
  auto r = run_child([&] {
    std::vector<const char*> args{"--run-dir", run_dir.c_str(), "--log-file", log_path.c_str()};
    // The same entity type and environment as in the daemon case; the flags are 0x28 instead of
    // 0x20, and that alone must suppress both the directory and the banner.
    auto owner = global_init(nullptr, args, VORN_ENTITY_TYPE_OSD, CODE_ENVIRONMENT_DAEMON, 0x28);
    owner->_log->flush();
    owner.release();
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(access(run_dir.c_str(), F_OK), 0);
  EXPECT_EQ(read_file(log_path).find("vorn version"), std::string::npos);
}

// Privileges: only root can change them; each case runs in its own child.
class GlobalInitPrivileges : public GlobalInit {
 protected:
  void SetUp() override {
    GlobalInit::SetUp();
    // A skip in the base class only returns from the base SetUp, so this one has to stop by
    // itself.
    if (IsSkipped()) return;
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (!getpwnam("nobody") || !getgrnam("nogroup")) GTEST_SKIP() << "needs nobody:nogroup";
    // The entry returned by getpwnam may be overwritten by the next lookup, so the needed values
    // are copied out at once.
    nobody_uid = getpwnam("nobody")->pw_uid;
    nobody_gid = getpwnam("nobody")->pw_gid;
    nogroup_gid = getgrnam("nogroup")->gr_gid;
    nobody_home = getpwnam("nobody")->pw_dir;
    // Lets a child that has given up root still create files in this directory.
    chmod(dir.c_str(), 0777);
  }

  // Starts with `extra` options and runs `check` on the result in the child.
  ChildResult start_with(std::vector<const char*> extra, int flags,
                         const std::function<void(VornContext*)>& check) {
    return run_child([&] {
      std::vector<const char*> args{"--log-file", log_path.c_str()};
      // Copies only pointers, so the strings behind `extra` must live until the child is done;
      // callers keep them in local variables or literals.
      args.insert(args.end(), extra.begin(), extra.end());
      auto owner =
          global_init(nullptr, args, VORN_ENTITY_TYPE_CLIENT, CODE_ENVIRONMENT_UTILITY, flags);
      // Runs inside the child. Changes to captured variables do not reach the parent; a failed
      // check shows only in the returned status and error text.
      check(owner.get());
      owner->_log->flush();
      owner.release();
    });
  }

  static std::vector<gid_t> groups() {
    // A size of 0 asks only for the number of supplementary groups, which then sets the size of
    // the buffer for the second call.
    std::vector<gid_t> g(static_cast<size_t>(getgroups(0, nullptr)));
    getgroups(static_cast<int>(g.size()), g.data());
    return g;
  }

  uid_t nobody_uid = 0;
  gid_t nobody_gid = 0, nogroup_gid = 0;
  std::string nobody_home;
};

TEST_F(GlobalInitPrivileges, NonRootOnlyWarns) {
  auto r = run_child([&] {
    // The group has to change first: once the user is no longer root, setgid would be refused.
    CHILD_CHECK(setgid(nobody_gid) == 0 && setuid(nobody_uid) == 0);
    std::vector<const char*> args{"--setuser", "nobody", "--setgroup", "nogroup"};
    auto owner =
        global_init(nullptr, args, VORN_ENTITY_TYPE_CLIENT, CODE_ENVIRONMENT_UTILITY, 0x28);
    CHILD_CHECK(getuid() == nobody_uid);
    // Nothing is recorded either, so later steps do not take the ignored options for a completed
    // change.
    CHILD_CHECK(owner->uid == 0 && owner->gid == 0 && owner->user_name.empty());
    owner.release();
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "did not load config file, using default settings.\n"
            "ignoring --setuser nobody since I am not root\n"
            "ignoring --setgroup nogroup since I am not root\n");
}

TEST_F(GlobalInitPrivileges, NumericUserTakesItsPrimaryGroupAndDropsEverything) {
  std::string uid_text = std::to_string(nobody_uid);
  auto r = start_with({"--setuser", uid_text.c_str()}, 0x2a, [&](VornContext* cct) {
    CHILD_CHECK(getuid() == nobody_uid && geteuid() == nobody_uid);
    CHILD_CHECK(getgid() == nobody_gid && getegid() == nobody_gid);
    // Supplementary groups of root must be gone as well, or the process would keep access through
    // them.
    CHILD_CHECK((groups() == std::vector<gid_t>{nobody_gid}));
    // Succeeds only if the saved user id is still root, so a failure proves that the change is
    // permanent.
    CHILD_CHECK(setuid(0) != 0);
    CHILD_CHECK(getenv("HOME") && getenv("HOME") == nobody_home);
    CHILD_CHECK(cct->uid == nobody_uid && cct->gid == nobody_gid);
    // Names are recorded only when the option gave a name. A number leaves them empty, which is
    // why the log note ends in "(:)".
    CHILD_CHECK(cct->user_name.empty() && cct->group_name.empty());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  std::ostringstream note;
  note << "  0 set uid:gid to " << nobody_uid << ":" << nobody_gid << " (:)\n";
  EXPECT_NE(read_file(log_path).find(note.str()), std::string::npos) << read_file(log_path);
}

TEST_F(GlobalInitPrivileges, NamedUserAndGroupAlone) {
  auto r = start_with({"--setuser", "nobody"}, 0x2a, [&](VornContext* cct) {
    CHILD_CHECK(getuid() == nobody_uid && getgid() == nobody_gid);
    CHILD_CHECK(setuid(0) != 0);
    CHILD_CHECK(cct->user_name == "nobody");
    // Only rules out group 0 instead of expecting one exact list, because a named user may belong
    // to further groups.
    for (gid_t g : groups()) CHILD_CHECK(g != 0);
  });
  EXPECT_EQ(r.status, 0) << r.err;

  // With only a group given the user stays root, yet the supplementary list is still reduced to
  // that one group.
  r = start_with({"--setgroup", "nogroup"}, 0x2a, [&](VornContext* cct) {
    CHILD_CHECK(getuid() == 0 && getgid() == nogroup_gid);
    CHILD_CHECK((groups() == std::vector<gid_t>{nogroup_gid}));
    CHILD_CHECK(cct->uid == 0 && cct->gid == nogroup_gid && cct->group_name == "nogroup");
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(GlobalInitPrivileges, UserIdWithoutPasswdEntry) {
  // No primary group to take: refuse rather than keep group 0.
  auto r = start_with({"--setuser", "54321"}, 0x2a, [](VornContext*) {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "unable to look up user id 54321 for its primary group (give --setgroup)\n");

  // With a group it works, and HOME stays as it was.
  r = start_with({"--setuser", "54321", "--setgroup", "54322"}, 0x2a, [&](VornContext*) {
    // Neither number needs an entry in the system's user or group files once both are given.
    CHILD_CHECK(getuid() == 54321 && getgid() == 54322);
    CHILD_CHECK((groups() == std::vector<gid_t>{54322}));
    // `dir` is the HOME the child was started with; without a passwd entry there is no home
    // directory to replace it.
    CHILD_CHECK(getenv("HOME") && getenv("HOME") == dir);
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(GlobalInitPrivileges, UnknownNamesEndTheProcess) {
  struct Case {
    std::vector<const char*> args;
    const char* err;
  } cases[] = {
      {{"--setuser", "no_such_user_x"}, "unable to look up user 'no_such_user_x'\n"},
      {{"--setgroup", "no_such_group_x"},
       "unable to look up group 'no_such_group_x': (2) No such file or directory\n"},
  };
  for (const auto& c : cases) {
    // The check is empty because start-up must end the process first. If it did return, the status
    // would be 0 and the test would fail.
    auto r = start_with(c.args, 0x2a, [](VornContext*) {});
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

// The change is made only if the path already belongs to the requested owner. A mismatch is a
// warning and start-up goes on as root, whereas a path that cannot be examined is fatal.
TEST_F(GlobalInitPrivileges, MatchPathOwnedBySomeoneElseCancelsTheChange) {
  std::string path = dir;  // owned by root
  auto r = start_with({"--setuser", "nobody", "--setuser_match_path", path.c_str()}, 0x2a,
                      [&](VornContext* cct) {
                        CHILD_CHECK(getuid() == 0 && getgid() == 0);
                        CHILD_CHECK(cct->uid == 0 && cct->user_name.empty());
                      });
  EXPECT_EQ(r.status, 0) << r.err;
  std::ostringstream warning;
  // Names the path's owner first and then the user asked for, with the primary group that came
  // with it.
  warning << "WARNING: will not setuid/gid: " << path << " owned by 0:0 and not requested "
          << nobody_uid << ":" << nobody_gid << "\n";
  EXPECT_EQ(r.err, warning.str());

  // The message repeats the path with "$cluster" in it unchanged, so the text has to match the
  // option as it was typed.
  r = start_with({"--setuser", "nobody", "--setuser_match_path", "/no/such/$cluster"}, 0x2a,
                 [](VornContext*) {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "unable to stat setuser_match_path /no/such/$cluster: (2) No such file or directory\n");
}

TEST_F(GlobalInitPrivileges, DeferredDropOnlyRecords) {
  // The extra flag puts off the change: the process stays root while the context already holds the
  // target ids, for whoever drops the privileges later.
  auto r = start_with({"--setuser", "nobody"}, 0x2a | CINIT_FLAG_DEFER_DROP_PRIVILEGES,
                      [&](VornContext* cct) {
                        CHILD_CHECK(getuid() == 0);
                        CHILD_CHECK(cct->uid == nobody_uid && cct->user_name == "nobody");
                      });
  EXPECT_EQ(r.status, 0) << r.err;
  std::ostringstream note;
  // The part after the colon is empty because only a user was named, even though its group id was
  // looked up.
  note << "deferred set uid:gid to " << nobody_uid << ":" << nobody_gid << " (nobody:)";
  EXPECT_NE(read_file(log_path).find(note.str()), std::string::npos);
  struct stat st;
  // Looked at from the parent after the child has ended, so this is the owner the file was left
  // with.
  ASSERT_EQ(stat(log_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody_uid) << "the log file is handed to the recorded user";
}

TEST(ChownPathOrWarn, EmptyPathIsNothingAndFailuresWarn) {
  EXPECT_EQ(chown_path_or_warn("", 1, 1, "u", "g"), 0);
  testing::internal::CaptureStderr();
  // The result is the negative error number, here -2. The message shows the given names "u:g", not
  // the ids 1 and 2.
  EXPECT_EQ(chown_path_or_warn("/no/such/file", 1, 2, "u", "g"), -ENOENT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: unable to chown() /no/such/file as u:g: (2) No such file or directory\n");
}

}  // namespace
