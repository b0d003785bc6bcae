/*
 * Tests the helpers that pick options out of a vector of C strings. The matchers look at the word
 * under an iterator; on a match they remove what they took and leave the iterator on the next
 * word, and otherwise they change nothing. A caller therefore steps forward only after a failed
 * match, as take_all does here. Further tests cover the words taken from an environment variable
 * and the early options that settle the configuration file, cluster and entity name.
 */
#include "common/argparse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Copies the words into strings so that comparisons look at the text and not at the pointers.
std::vector<std::string> strs(const arg_vec_t& v) { return {v.begin(), v.end()}; }

// Runs `match` at every position, as an option loop would, and reports what was taken.
template <typename Match>
std::vector<std::string> take_all(arg_vec_t& args, Match match) {
  std::vector<std::string> taken;
  // The loop header has no increment: after a match the iterator already stands on the next word,
  // and another step would skip it.
  for (auto i = args.begin(); i != args.end();) {
    std::string val;
    if (match(args, i, &val)) {
      taken.push_back(val);
    } else {
      ++i;
    }
  }
  return taken;
}

TEST(ArgparseWitharg, MatchesLongShortAndEqualsForms) {
  // The values taken are listed in order, beside the words that must remain. A last "-t" without a
  // value counts as no match, so it remains too.
  struct Case {
    std::vector<const char*> in;
    std::vector<std::string> taken;
    std::vector<std::string> left;
  } cases[] = {
      {{"--tenant", "acme"}, {"acme"}, {}},
      {{"--tenant=acme"}, {"acme"}, {}},
      {{"-t", "acme"}, {"acme"}, {}},
      {{"--tenant="}, {""}, {}},
      {{"a", "-t", "x", "b", "--tenant=y", "c"}, {"x", "y"}, {"a", "b", "c"}},
      // The value is taken as it is, even when it looks like an option.
      {{"-t", "-e"}, {"-e"}, {}},
      // Only the text before the first '=' is the option.
      {{"--tenant=a=b"}, {"a=b"}, {}},
      // Prefixes and other words are no match.
      {{"--tenants", "x", "-tx", "--t", "t"}, {}, {"--tenants", "x", "-tx", "--t", "t"}},
      // An option without a value stays for the caller.
      {{"ACTION", "-t"}, {}, {"ACTION", "-t"}},
      {{"--tenant"}, {}, {"--tenant"}},
  };
  for (const auto& c : cases) {
    arg_vec_t args(c.in);
    auto taken = take_all(args, [](arg_vec_t& a, arg_vec_t::iterator& i, std::string* v) {
      // The accepted names end with a null pointer here; the next test shows that it may be left
      // out.
      return vorn_argparse_witharg(a, i, v, "--tenant", "-t", nullptr);
    });
    std::string in;
    for (auto* w : c.in) in += std::string(w) + " ";
    EXPECT_EQ(taken, c.taken) << in;
    EXPECT_EQ(strs(args), c.left) << in;
  }
}

TEST(ArgparseWitharg, DashesAndUnderscoresAreTheSameAfterTheLeadingDashes) {
  // Only "--log_file" and "--log-file" are the same option. In "-_x" the underscore directly
  // follows a single dash, so it does not count as a second leading dash and the word is not
  // "--x".
  arg_vec_t args{"--log_file", "a", "--log-file=b", "-_x", "c"};
  auto taken = take_all(args, [](arg_vec_t& a, arg_vec_t::iterator& i, std::string* v) {
    return vorn_argparse_witharg(a, i, v, "--log-file", "--x");
  });
  EXPECT_EQ(taken, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(strs(args), (std::vector<std::string>{"-_x", "c"}));
}

TEST(ArgparseWitharg, LeavesTheIteratorOnTheFollowingWord) {
  arg_vec_t args{"-e", "k=v", "NEXT"};
  auto i = args.begin();
  std::string v;
  ASSERT_TRUE(vorn_argparse_witharg(args, i, &v, "--environment", "-e"));
  EXPECT_EQ(v, "k=v");
  // Two words were removed under the iterator, so it has to be valid for the shortened vector
  // before it is dereferenced.
  ASSERT_NE(i, args.end());
  EXPECT_STREQ(*i, "NEXT");
}

TEST(ArgparseWitharg, NeverMatchesDoubleDash) {
  arg_vec_t args{"--", "x"};
  auto i = args.begin();
  std::string v;
  // Even a caller that names "--" as an option gets no match, which keeps it free to end the
  // options.
  EXPECT_FALSE(vorn_argparse_witharg(args, i, &v, "--"));
  EXPECT_EQ(args.size(), 2u);
}

TEST(ArgparseFlag, RemovesOnlyExactFlags) {
  arg_vec_t args{"--fore-ground", "--fore_ground=1", "-f", "x"};
  auto taken = take_all(args, [](arg_vec_t& a, arg_vec_t::iterator& i, std::string*) {
    return vorn_argparse_flag(a, i, "--fore_ground", "-f", nullptr);
  });
  // A flag sets no value, so take_all collects empty strings and just their count says something.
  // "--fore_ground=1" stays because a flag takes no value.
  EXPECT_EQ(taken.size(), 2u);
  EXPECT_EQ(strs(args), (std::vector<std::string>{"--fore_ground=1", "x"}));
}

TEST(ArgparseDoubleDash, RemovesOnlyDoubleDash) {
  arg_vec_t args{"-", "--", "--"};
  auto i = args.begin();
  EXPECT_FALSE(vorn_argparse_double_dash(args, i));
  ++i;
  // One call removes one "--"; the second one moves up under the iterator and stays.
  EXPECT_TRUE(vorn_argparse_double_dash(args, i));
  EXPECT_EQ(strs(args), (std::vector<std::string>{"-", "--"}));
  EXPECT_STREQ(*i, "--");
}

TEST(ArgparseNeedUsage, HelpWordsBeforeDoubleDashOrNothingAtAll) {
  // An empty command line asks for usage as well. Help words must match whole, and after "--" they
  // are ordinary arguments.
  struct Case {
    std::vector<const char*> args;
    bool usage;
  } cases[] = {
      {{}, true},         {{"-h"}, true},        {{"a", "--help"}, true},      {{"a", "b"}, false},
      {{"-help"}, false}, {{"--", "-h"}, false}, {{"-hx", "--helpme"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vorn_argparse_need_usage(c.args), c.usage)
        << (c.args.empty() ? "(empty)" : c.args[0]);
  }
}

TEST(ArgvToVec, SkipsTheCommandName) {
  const char* argv[] = {"prog", "a", "-t", "b"};
  // The count includes the command name, so 4 yields three words and 1 yields none.
  EXPECT_EQ(strs(argv_to_vec(4, argv)), (std::vector<std::string>{"a", "-t", "b"}));
  EXPECT_TRUE(argv_to_vec(1, argv).empty());
}

TEST(EnvToVec, PutsEnvironmentOptionsFirstAndItsPositionalsLast) {
  // Words from the variable are split at spaces, tabs and newlines. Its options go ahead of the
  // command line's, and its positionals go behind them. With "--x -- e" and "a -- p" the result
  // holds one "--"; with "-- e" and just "a", a "--" is put in before "e".
  struct Case {
    const char* env;  // null: unset
    std::vector<const char*> args;
    std::vector<std::string> out;
  } cases[] = {
      {nullptr, {"a", "b"}, {"a", "b"}},
      {"--x 1", {"a"}, {"--x", "1", "a"}},
      {"  --x\t1 \n", {"a", "--", "p"}, {"--x", "1", "a", "--", "p"}},
      {"--x -- e", {"a", "--", "p"}, {"--x", "a", "--", "p", "e"}},
      {"-- e", {"a"}, {"a", "--", "e"}},
  };
  for (const auto& c : cases) {
    if (c.env) {
      setenv("ARGPARSE_TEST_ARGS", c.env, 1);
    } else {
      unsetenv("ARGPARSE_TEST_ARGS");
    }
    arg_vec_t args(c.args);
    env_to_vec(args, "ARGPARSE_TEST_ARGS");
    // The vector holds pointers, so the words split from the variable must outlive the call that
    // added them.
    EXPECT_EQ(strs(args), c.out) << (c.env ? c.env : "(unset)");
  }
  unsetenv("ARGPARSE_TEST_ARGS");
  // The record is kept by variable name and does not depend on the variable still being set.
  EXPECT_TRUE(env_to_vec_added("ARGPARSE_TEST_ARGS"));
  EXPECT_FALSE(env_to_vec_added("ARGPARSE_TEST_OTHER"));
}

TEST(EarlyArgs, TakesConfClusterAndNameUpToDoubleDash) {
  arg_vec_t args{"-c", "/etc/a.conf", "x",  "--cluster=east", "--id", "zib1",
                 "-t", "ten",         "--", "--cluster",      "west"};
  std::string cluster, conf;
  // "--id" supplies just the id, and the type passed in completes it to "client.zib1". Words of
  // other options stay, as does everything from "--" on, so "west" never replaces "east".
  VornInitParameters ip = vorn_argparse_early_args(args, VORN_ENTITY_TYPE_CLIENT, &cluster, &conf);
  EXPECT_EQ(conf, "/etc/a.conf");
  EXPECT_EQ(cluster, "east");
  EXPECT_EQ(ip.module_type, VORN_ENTITY_TYPE_CLIENT);
  EXPECT_EQ(ip.name.to_str(), "client.zib1");
  EXPECT_EQ(strs(args), (std::vector<std::string>{"x", "-t", "ten", "--", "--cluster", "west"}));

  arg_vec_t named{"--name", "osd.3"};
  // "--name" carries its own type, which wins over the client type passed in.
  ip = vorn_argparse_early_args(named, VORN_ENTITY_TYPE_CLIENT, &cluster, &conf);
  EXPECT_EQ(ip.name.to_str(), "osd.3");
  EXPECT_TRUE(named.empty());
}

TEST(EarlyArgsDeathTest, RejectsNameWithoutType) {
  arg_vec_t args{"-n", "admin"};
  std::string cluster, conf;
  // The call ends the process, so the death test runs it in a child and checks the exit code and
  // the error text there.
  EXPECT_EXIT(vorn_argparse_early_args(args, VORN_ENTITY_TYPE_CLIENT, &cluster, &conf),
              testing::ExitedWithCode(1),
              "error parsing 'admin': expected string of the form TYPE.ID, valid types are: "
              "auth, mon, osd, mds, mgr, client");
}

}  // namespace
