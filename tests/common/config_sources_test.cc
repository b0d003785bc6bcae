// The configuration's sources: configuration files, VORN_ARGS and the command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/argparse.h"
#include "common/common_init.h"
#include "common/config_file.h"
#include "common/config_proxy.h"
#include "common/test_context.h"

namespace {

// A directory of its own for each instance, removed with its contents on destruction.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/config_sources_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string write(const std::string& name, const std::string& text) const {
    std::string p = path + "/" + name;
    // The stream is a temporary, so the file is closed at the end of this statement and complete
    // when its path is returned.
    std::ofstream(p) << text;
    return p;
  }
  std::string path;
};

// Compares words by text instead of by pointer.
std::vector<std::string> strs(const std::vector<const char*>& v) { return {v.begin(), v.end()}; }

TEST(ConfFile, ReadsSectionsKeysAndValues) {
  ConfFile cf;
  std::string err;
  // Spaces and dashes inside a key become underscores, so "log file" is found as "log_file". A
  // comment sign starts a comment after white space, but not inside "/run/a#b" or within quotes.
  // Section names are trimmed, and the last of two equal keys wins.
  ASSERT_EQ(cf.parse_buffer("# comment\n"
                            "; comment\n"
                            "\n"
                            "[global]\n"
                            "  log file =  /var/log/x.log   # trailing comment\n"
                            "setuser=vorn ; another\n"
                            "pid-file = /run/a#b\n"
                            "setgroup = \"a # b ; c\"  # after quotes\n"
                            "[ client.admin ]\n"
                            "log_file = first\n"
                            "log_file = second\n",
                            "test.conf", &err),
            0)
      << err;
  const auto* g = cf.find_section("global");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->at("log_file"), "/var/log/x.log");
  EXPECT_EQ(g->at("setuser"), "vorn");
  EXPECT_EQ(g->at("pid_file"), "/run/a#b");
  EXPECT_EQ(g->at("setgroup"), "a # b ; c");
  const auto* c = cf.find_section("client.admin");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->at("log_file"), "second");
  // A section is found by its full name: "client.admin" does not make "client" exist.
  EXPECT_EQ(cf.find_section("client"), nullptr);
}

TEST(ConfFile, ReportsTheLineAndReasonOfASyntaxError) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"a = b\n", "f.conf:1: 'a' is outside of any section"},
      {"[global\n", "f.conf:1: expected ']' at the end of the section header"},
      {"[global]\n\nno equals sign\n", "f.conf:3: expected '[section]' or 'key = value'"},
      {"[global]\n = v\n", "f.conf:2: missing key before '='"},
      {"[ ]\n", "f.conf:1: empty section name"},
      {"[global]\na = \"open\n", "f.conf:2: unterminated quoted value"},
      {"[global]\na = \"x\" y\n", "f.conf:2: unexpected text after quoted value"},
  };
  for (const auto& c : cases) {
    ConfFile cf;
    // A good parse comes first, so that the failing one has something to discard. This also shows
    // that the error pointer may be null.
    ASSERT_EQ(cf.parse_buffer("[kept]\nk = v\n", "f.conf", nullptr), 0);
    std::string err;
    EXPECT_EQ(cf.parse_buffer(c.text, "f.conf", &err), -EDOM) << c.text;
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(cf.find_section("kept"), nullptr) << "a failed parse holds nothing";
  }
}

// Each test gets a fresh configuration and an empty directory, so neither values nor files carry
// over.
class ConfigFiles : public testing::Test {
 protected:
  md_config_t conf;
  TempDir dir;
};

TEST_F(ConfigFiles, LaterSectionsWinGlobalThenTypeThenName) {
  std::string f = dir.write("vorn.conf",
                            "[global]\nlog_file = /g\nsetuser = g\nunknown_key = 1\n"
                            "[client]\nsetuser = c\nsetgroup = c\n"
                            "[client.admin]\nsetgroup = a\n"
                            "[osd]\npid_file = /o\n");
  // The default name is client.admin, so three sections apply in turn: setuser goes from "g" to
  // "c", and setgroup from "c" to "a". The osd section belongs to another type, which leaves
  // pid_file empty.
  ASSERT_EQ(conf.parse_config_files(f.c_str(), nullptr, 0), 0);
  EXPECT_EQ(conf.get_val<std::string>("log_file"), "/g");
  EXPECT_EQ(conf.get_val<std::string>("setuser"), "c");
  EXPECT_EQ(conf.get_val<std::string>("setgroup"), "a");
  EXPECT_EQ(conf.get_val<std::string>("pid_file"), "");
  EXPECT_TRUE(conf.get_deferred_errors().empty()) << "unknown keys are left alone";
}

TEST_F(ConfigFiles, ReadsTheFirstFileOfTheListThatExists) {
  std::string a = dir.write("a.conf", "[global]\nsetuser = a\n");
  std::string b = dir.write("b.conf", "[global]\nsetuser = b\n");
  // Commas, spaces and semicolons all separate paths. The missing file is passed over and b is
  // read; a exists too, but files are not merged, so its value never shows.
  std::string list = dir.path + "/missing.conf, " + b + ";" + a;
  ASSERT_EQ(conf.parse_config_files(list.c_str(), nullptr, 0), 0);
  EXPECT_EQ(conf.get_val<std::string>("setuser"), "b");
}

TEST_F(ConfigFiles, ReportsMissingUnparsableAndUnreadableFiles) {
  std::string missing = dir.path + "/nope.conf";
  EXPECT_EQ(conf.parse_config_files(missing.c_str(), nullptr, 0), -ENOENT);
  // A null list would mean the default files; with this flag there are none to try, and the result
  // is the same as for a missing file.
  EXPECT_EQ(conf.parse_config_files(nullptr, nullptr, CINIT_FLAG_NO_DEFAULT_CONFIG_FILE), -ENOENT);

  std::string bad = dir.write("bad.conf", "[global]\nsetuser\n");
  std::ostringstream warnings;
  EXPECT_EQ(conf.parse_config_files(bad.c_str(), &warnings, 0), -EDOM);
  // The stream gets the message with a line end, while the stored parse error has none.
  EXPECT_EQ(warnings.str(), bad + ":2: expected '[section]' or 'key = value'\n");
  EXPECT_EQ(conf.get_parse_error(), bad + ":2: expected '[section]' or 'key = value'");

  // A directory exists, so it is not skipped as missing; the failure comes from reading it and is
  // reported as such.
  EXPECT_EQ(conf.parse_config_files(dir.path.c_str(), nullptr, 0), -EISDIR);
  EXPECT_EQ(conf.get_parse_error(), "cannot read '" + dir.path + "': (21) Is a directory");
}

TEST_F(ConfigFiles, ClusterNameComesFromTheFileName) {
  // The name is the part before ".conf". Another extension or an empty stem gives the fallback
  // "vorn".
  struct Case {
    const char* file;
    const char* cluster;
  } cases[] = {{"east.conf", "east"}, {"settings.ini", "vorn"}, {".conf", "vorn"}};
  for (const auto& c : cases) {
    md_config_t fresh;
    // Starting empty means that the name found afterwards can only have come from the parse.
    fresh.cluster.clear();
    std::string f = dir.write(c.file, "[global]\n");
    ASSERT_EQ(fresh.parse_config_files(f.c_str(), nullptr, 0), 0);
    EXPECT_EQ(fresh.cluster, c.cluster) << c.file;
  }
  md_config_t fresh;
  fresh.cluster.clear();
  std::string missing = dir.path + "/none.conf";
  // The fallback name is set even when no file could be read, so the cluster does not stay empty.
  EXPECT_EQ(fresh.parse_config_files(missing.c_str(), nullptr, 0), -ENOENT);
  EXPECT_EQ(fresh.cluster, "vorn");
}

TEST_F(ConfigFiles, BadValuesAreKeptAndReportedOnce) {
  std::string f = dir.write("v.conf", "[global]\nthp = maybe\nsetuser = fine\n");
  // A bad value does not fail the parse: the good key beside it takes effect, and the error is
  // held back until there is a log to write it to.
  ASSERT_EQ(conf.parse_config_files(f.c_str(), nullptr, 0), 0);
  EXPECT_EQ(conf.get_val<std::string>("setuser"), "fine");
  vorn::test::ScopedContext ctx;
  conf.complain_about_parse_error(ctx.cct());
  auto entries = ctx.captured();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].prio, -1);
  EXPECT_EQ(entries[0].text,
            f + ": parse error setting 'thp' to 'maybe': 'maybe' is not a boolean");
  // Reporting uses up the stored errors, so a second call adds no entry.
  conf.complain_about_parse_error(ctx.cct());
  EXPECT_EQ(ctx.captured().size(), 1u);
}

TEST_F(ConfigFiles, FileValuesYieldToTheCommandLineAndOverrideDefaults) {
  std::vector<const char*> args{"--setuser", "cmd"};
  // The command line is parsed before the file and still wins, so what counts is the source of a
  // value and not the order of the calls.
  conf.parse_argv(args);
  std::string f = dir.write("p.conf", "[global]\nsetuser = file\nsetgroup = file\n");
  ASSERT_EQ(conf.parse_config_files(f.c_str(), nullptr, 0), 0);
  // Setting a default succeeds even when a stronger source hides it.
  EXPECT_EQ(conf.set_val_default("setgroup", "default"), 0);
  EXPECT_EQ(conf.get_val<std::string>("setuser"), "cmd");
  EXPECT_EQ(conf.get_val<std::string>("setgroup"), "file");
}

TEST(ConfigMeta, ExpandsMetavariablesAndOptionValues) {
  md_config_t conf;
  conf.cluster = "east";
  conf.name.id = "zib1";
  // This value holds a variable itself, so expanding $run_dir takes two steps: first
  // "/run/$cluster", then "/run/east". Its leading slash follows the one in the text, hence the
  // double slash in the result.
  ASSERT_EQ(conf.set_val("run_dir", "/run/$cluster"), 0);
  // Unknown names such as $nope and an unclosed brace are left as they were written.
  std::string s = "$cluster/${name}/$type.$id/$run_dir/x$pid/$nope/${open";
  conf.early_expand_meta(s, nullptr);
  EXPECT_EQ(
      s, "east/client.zib1/client.zib1//run/east/x" + std::to_string(getpid()) + "/$nope/${open");

  // The two options refer to each other, so expansion could never finish. The loop is reported on
  // the stream and the text keeps its variable.
  ASSERT_EQ(conf.set_val("setuser", "$setgroup"), 0);
  ASSERT_EQ(conf.set_val("setgroup", "$setuser"), 0);
  std::string loop = "a/$setuser";
  std::ostringstream oss;
  conf.early_expand_meta(loop, &oss);
  EXPECT_EQ(loop, "a/$setuser");
  EXPECT_NE(oss.str().find("variable expansion loop at "), std::string::npos) << oss.str();
}

TEST(ConfigArgv, TakesOnlyItsOwnOptionsAndStopsAtDoubleDash) {
  md_config_t conf;
  std::vector<const char*> args{"-t",
                                "ten",
                                "--log-file",
                                "/l",
                                "--tenant",
                                "t2",
                                "-e",
                                "k=v",
                                "--environment=a=b",
                                "-I",
                                "arn:x",
                                "--identity",
                                "id",
                                "-R",
                                "arn:r",
                                "--resource=arn:s",
                                "-c",
                                "ACTION",
                                "POLICY",
                                "--unknown",
                                "-x",
                                "--",
                                "--log-file",
                                "/after",
                                "-t"};
  // Just "--log-file /l" is taken. Options meant for the calling tool stay in their order, without
  // an error for unknown ones, and the second "--log-file" is ignored because it follows "--".
  conf.parse_argv(args);
  EXPECT_EQ(conf.get_val<std::string>("log_file"), "/l");
  EXPECT_EQ(strs(args),
            (std::vector<std::string>{
                "-t",     "ten",    "--tenant",   "t2",        "-e", "k=v",   "--environment=a=b",
                "-I",     "arn:x",  "--identity", "id",        "-R", "arn:r", "--resource=arn:s",
                "-c",     "ACTION", "POLICY",     "--unknown", "-x", "--",    "--log-file",
                "/after", "-t"}));
  EXPECT_TRUE(conf.get_deferred_errors().empty());
}

TEST(ConfigArgv, AcceptsEveryFormOfATableOption) {
  md_config_t conf;
  // Names may use dashes or underscores, and values may follow "=" or stand in the next word. A
  // boolean takes the next word only if it reads as one: "--thp" consumes "false", but
  // "--set_keepcaps" leaves "POLICY" and becomes true. A string option takes whatever follows,
  // even "-x".
  std::vector<const char*> args{"--log_file=/a",   "--debug_zib", "20",    "--debug-none=1/7",
                                "--no-mon-config", "--thp",       "false", "--set_keepcaps",
                                "POLICY",          "--setuser",   "-x"};
  conf.parse_argv(args);
  EXPECT_EQ(conf.get_val<std::string>("log_file"), "/a");
  EXPECT_EQ(conf.subsys.get_gather_level(vorn_subsys_zib), 20);
  // In "1/7" the second number is the gather level; a single number such as 20 above sets it
  // directly.
  EXPECT_EQ(conf.subsys.get_gather_level(vorn_subsys_), 7);
  EXPECT_TRUE(conf.get_val<bool>("no_mon_config"));
  EXPECT_FALSE(conf.get_val<bool>("thp"));
  EXPECT_TRUE(conf.get_val<bool>("set_keepcaps"));
  EXPECT_EQ(conf.get_val<std::string>("setuser"), "-x");
  EXPECT_EQ(strs(args), (std::vector<std::string>{"POLICY"}));
}

TEST(ConfigArgv, KeepsErrorsForBadOrMissingValues) {
  md_config_t conf;
  std::vector<const char*> args{"--debug_zib", "abc", "--thp=maybe", "ACTION", "--log-file"};
  conf.parse_argv(args);
  // Options with bad values are removed along with them, while one that lacks its value stays in
  // place. All three leave an error to be reported later.
  EXPECT_EQ(strs(args), (std::vector<std::string>{"ACTION", "--log-file"}));
  EXPECT_EQ(conf.get_deferred_errors(),
            (std::vector<std::string>{
                "parse error setting 'debug_zib' to 'abc': 'abc' is not a log level",
                "parse error setting 'thp' to 'maybe': 'maybe' is not a boolean",
                "Option --log-file requires an argument."}));
}

TEST(ConfigArgvDeathTest, ShowConfigValuePrintsAndEnds) {
  md_config_t conf;
  std::vector<const char*> args{"--show-config-value", "thp"};
  // Parsing only notes the request; printing and ending the process wait for do_argv_commands.
  conf.parse_argv(args);
  EXPECT_TRUE(args.empty());
  // The child process exits, so conf lives on here and can take the second request. The empty
  // pattern accepts any error output, which leaves the exit code as the check.
  EXPECT_EXIT(conf.do_argv_commands(), testing::ExitedWithCode(0), "");
  std::vector<const char*> bad{"--show_config_value", "nope"};
  conf.parse_argv(bad);
  EXPECT_EXIT(conf.do_argv_commands(), testing::ExitedWithCode(1),
              "failed to get config option 'nope': option not found");
}

// Last in this file: it leaves VORN_ARGS marked as taken by env_to_vec.
TEST(ConfigEnv, VornArgsSitsBetweenFilesAndTheCommandLine) {
  setenv("VORN_ARGS", " --debug_zib 7 -t ten --log-file=/env  --setuser env ", 1);
  md_config_t conf;
  std::vector<const char*> cmd{"--setuser", "cmd"};
  conf.parse_argv(cmd);
  // The environment is read after the command line but ranks below it, so setuser stays "cmd".
  // Words it has no option for, such as "-t ten", are passed over.
  conf.parse_env(VORN_ENTITY_TYPE_CLIENT);
  EXPECT_EQ(conf.subsys.get_gather_level(vorn_subsys_zib), 7);
  EXPECT_EQ(conf.get_val<std::string>("log_file"), "/env");
  EXPECT_EQ(conf.get_val<std::string>("setuser"), "cmd");

  // Once env_to_vec put VORN_ARGS on the command line, parse_env leaves it alone.
  std::vector<const char*> args;
  // From here on the variable counts as taken for the whole process, not just for this vector;
  // otherwise its options would be applied twice.
  env_to_vec(args);
  md_config_t again;
  again.parse_env(VORN_ENTITY_TYPE_CLIENT, "VORN_ARGS");
  EXPECT_EQ(again.get_val<std::string>("log_file"), "");
  unsetenv("VORN_ARGS");
}

}  // namespace
