// Runs the real zib-policy-check binary as a user would and checks its output and status.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/checker_run.h"

namespace {

using checker::kPolicies;
using checker::last_line;
using checker::Result;
using checker::run;

// `run` passes this same path as the program name, so the hint can be compared as an exact string.
const std::string kHint = std::string(ZIB_POLICY_CHECK_BIN) + " -h for usage\n";

// The help option stands after an action and no policy is given. That would otherwise be a usage
// error, so status 0 shows that help takes precedence.
TEST(PolicyCheck, HelpPrintsUsageAndSucceeds) {
  // The text is compared in full, tabs included, so a change to an option's wording has to be
  // repeated here.
  const std::string usage =
      std::string("usage: ") + ZIB_POLICY_CHECK_BIN +
      " [options...] ACTION POLICY\n"
      "options:\n"
      "  -t | --tenant=TENANT\ttenant owning the resource the policy governs\n"
      "  -e | --environment=KEY=VALUE\tPair to set in the environment\n"
      "  -I | --identity=IDENTITY\tIdentity against which to test\n"
      "  -R | --resource=ARN\tResource to test access to\n"
      "\n"
      "  ACTION\tAction to test against, e.g. s3:GetObject\n"
      "  POLICY\tFilename of the policy or - for standard input\n";
  for (const char* h : {"-h", "--help"}) {
    // Nothing is started before the help test, so not even the configuration notice shows.
    Result r = run({"s3:GetObject", h}, "", true);
    EXPECT_EQ(r.status, 0) << h;
    EXPECT_EQ(r.out, usage) << h;
    EXPECT_EQ(r.err, "") << h;
  }
}

// The result depends on the host: a configuration file in one of the probed places could keep the
// notice from appearing, so the test skips itself in that case.
TEST(PolicyCheck, StartWithoutConfigFileSaysSoOnStandardError) {
  // `run` hands the child this process's environment apart from VORN_ARGS, so the child sees the
  // same HOME.
  const char* home = getenv("HOME");
  // The bare `vorn.conf` is looked up in the working directory, which the spawned checker inherits
  // from the test.
  for (std::string conf : {std::string("/etc/vorn/vorn.conf"), std::string("vorn.conf"),
                           std::string(home ? home : "/nonexistent") + "/.vorn/vorn.conf"}) {
    if (access(conf.c_str(), F_OK) == 0) GTEST_SKIP() << conf << " exists on this host";
  }
  // The final `true` keeps the notice, which `run` would otherwise cut out of standard error.
  Result r =
      run({"-R", "arn:aws:s3:::b/k", "s3:GetObject", kPolicies + "allow-get.json"}, "", true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, checker::kNoConfigNotice);
  EXPECT_EQ(last_line(r.out), "Allow");
}

// Each row must stop before any evaluation: status 1, nothing on standard output, and the hint as
// the end of standard error.
TEST(PolicyCheck, UsageErrorsEndWithTheHint) {
  const std::string p = kPolicies + "allow-get.json";
  // `err` is the whole of standard error, so a row with `kHint` alone also states that no specific
  // message precedes it. In the `--` row, `-t` is no longer read as an option and becomes the
  // action, hence the complaint about `-t`. The `aws:*` row shows that schema names are
  // case-sensitive, as `AWS:` is accepted in other tests.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"s3:GetObject"}, kHint},
      {{"s3:GetObject", p, "extra"}, kHint},
      {{"-e", "", "s3:GetObject", p}, kHint},
      {{"-e", "novalue", "s3:GetObject", p}, kHint},
      {{"-e", "=v", "s3:GetObject", p}, kHint},
      {{"-R", "arn:*:s3:::b/k", "s3:GetObject", p}, kHint},
      {{"-R", "not-an-arn", "s3:GetObject", p}, kHint},
      {{"-I", "nocolon", "s3:GetObject", p}, "Identities are of the form SCHEMA:STRING\n" + kHint},
      {{"-I", "aws:*", "s3:GetObject", p}, "`aws` is not a valid identity schema\n" + kHint},
      {{"-I", "CanonicalUser:abc", "s3:GetObject", p},
       "ZIB does not support canonical users.\n" + kHint},
      {{"s3:Bogus", p}, "s3:Bogus is not a valid action.\n" + kHint},
      {{"--", "-t", p}, "-t is not a valid action.\n" + kHint},
      {{"--bogus", "s3:GetObject", p}, kHint},
  };
  // The quoted arguments are collected as a label, since many rows expect the same text and a
  // failure could not be placed otherwise.
  for (const auto& c : cases) {
    Result r = run(c.args);
    std::string shown;
    for (auto& a : c.args) shown += "'" + a + "' ";
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err, c.err) << shown;
  }
}

// The arguments are well formed here and only the file is absent, so the usage hint would not help
// the user.
TEST(PolicyCheck, UnreadableFileIsReportedWithoutTheHint) {
  Result r = run({"s3:GetObject", kPolicies + "missing.json"});
  EXPECT_EQ(r.status, 1);
  // Exact equality is what proves that the hint is missing; a prefix check would let it through.
  EXPECT_EQ(r.err, "Can't read " + kPolicies + "missing.json\n");
  EXPECT_EQ(r.out, "");
}

TEST(PolicyCheck, ParseErrorsNameTheInput) {
  // The comma before the closing brace makes the JSON invalid. With `-` as the policy, messages
  // say `(stdin)` where a file name would stand.
  Result r = run({"s3:GetObject", "-"}, "{\"Version\": \"2012-10-17\",}");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // `rfind` with position 0 can match only at the start, so this is a prefix test. The offset and
  // the wording after it are left open.
  EXPECT_EQ(r.err.rfind("(stdin): At character offset ", 0), 0u) << r.err;

  // With empty input the feeder thread writes nothing and closes the pipe, so the checker meets
  // end of file at once.
  Result empty = run({"s3:GetObject", "-"}, "");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "(stdin): At character offset 0, The document is empty.\n");
}

// A policy text holding "\u0000" is refused like any other parse error, whichever of its texts
// holds it and even where a principal that does not parse would be ignored.
TEST(PolicyCheck, PolicyWithANulCharacterIsRefused) {
  // `file` is kept apart from `args` because it is needed twice, as the last argument and in the
  // expected message. `offset` is a position in that file, so editing a fixture ahead of the NUL
  // moves it. The last two rows share a file and an offset: turning off the rejection of invalid
  // principals must not change the outcome.
  struct Case {
    std::vector<std::string> args;
    std::string file;
    int offset;
  } const cases[] = {
      {{"-R", "arn:aws:s3:::pub", "s3:GetObject"}, "nul-resource.json", 119},
      {{"-R", "arn:aws:s3:::x", "s3:GetObject"}, "nul-action.json", 91},
      {{"-R", "arn:aws:s3:::pub/k", "s3:GetObject"}, "nul-not-action.json", 93},
      {{"-R", "arn:aws:s3:::pub/k", "s3:GetObject"}, "nul-not-resource.json", 121},
      {{"-R", "arn:aws:s3:::home", "-e", "s3:prefix=home/", "s3:ListBucket"},
       "nul-prefix.json",
       170},
      {{"-R", "arn:aws:s3:::x/k", "-e", "aws:SourceArn=arn:aws:s3:::b", "s3:GetObject"},
       "nul-source-arn.json",
       179},
      {{"-R", "arn:aws:s3:::x/k", "-e", "aws:SecureTransport=false", "s3:GetObject"},
       "nul-secure-transport.json",
       237},
      {{"-R", "arn:aws:s3:::x/k", "-I", "AWS:arn:aws:iam::acme:user/bob", "s3:GetObject"},
       "nul-principal.json",
       135},
      {{"--zib_policy_reject_invalid_principals=false", "-R", "arn:aws:s3:::x/k", "-I",
        "AWS:arn:aws:iam::acme:user/bob", "s3:GetObject"},
       "nul-principal.json",
       135},
  };
  for (const auto& c : cases) {
    // The table is const, so the policy path is added to a copy of the row.
    std::vector<std::string> args = c.args;
    args.push_back(kPolicies + c.file);
    const Result r = run(args);
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.out, "") << c.file;
    EXPECT_EQ(r.err, kPolicies + c.file + ": At character offset " + std::to_string(c.offset) +
                         ", A text holds a NUL character.\n")
        << c.file;
  }
}

// The two runs differ only in the tenant, so the refusal is due to ownership and not to some other
// defect in the policy file.
TEST(PolicyCheck, ForeignTenantResourcesAreRefused) {
  const std::string p = kPolicies + "foreign-tenant.json";
  Result r = run({"-t", "acme", "s3:GetObject", p});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(p + ": At character offset ", 0), 0u) << r.err;
  Result same = run({"-t", "other", "s3:GetObject", p});
  // Only acceptance is checked here. The request names no resource, and its verdict is of no
  // interest to this test.
  EXPECT_EQ(same.status, 0) << same.err;
}

// Covers the three verdicts, with options placed both before and after the action and the policy.
TEST(PolicyCheck, VerdictIsTheLastLine) {
  const std::string get = kPolicies + "allow-get.json";
  const std::string net = kPolicies + "deny-outside-net.json";
  struct Case {
    std::vector<std::string> args;
    std::string verdict;
  } cases[] = {
      {{"s3:GetObject", get}, "Pass"},  // the statement names resources, the request none
      {{"s3:PutObject", get, "-R", "arn:aws:s3:::b/k"}, "Pass"},
      {{"s3:GetObject", get, "-R", "arn:aws:s3:::b/k"}, "Allow"},
      {{"-R", "arn:aws:s3:::other/k", "s3:GetObject", get}, "Pass"},
      {{"-e", "aws:SourceIp=10.1.2.3", "-R", "arn:aws:s3:::b", "s3:GetObject", net}, "Allow"},
      {{"-e", "aws:SourceIp=192.0.2.1", "-R", "arn:aws:s3:::b", "s3:GetObject", net}, "Deny"},
      {{"-e", "aws:SourceIp=::1", "-R", "arn:aws:s3:::b", "s3:GetObject", net}, "Deny"},
      // Without a source address the request is not from inside the network: the
      // NotIpAddress Deny holds.
      {{"-R", "arn:aws:s3:::b", "s3:GetObject", net}, "Deny"},
  };
  for (const auto& c : cases) {
    Result r = run(c.args);
    std::string shown;
    for (auto& a : c.args) shown += "'" + a + "' ";
    // A Deny also exits with 0, so a script must read the last line to learn the verdict and
    // cannot rely on the status.
    EXPECT_EQ(r.status, 0) << shown << r.err;
    EXPECT_EQ(last_line(r.out), c.verdict) << shown;
  }
}

// Texts of the policy and the arguments are shown escaped on both streams: a condition value
// or key holding a line break cannot put a line that reads as a verdict before the real one, and
// nothing the policy says can move the terminal's cursor.
TEST(PolicyCheck, OutsideTextsCannotForgeAVerdictLine) {
  const std::string p = kPolicies + "forged-verdict.json";
  // These literals hold real line feeds. The text up to `=` is the key, so the first argument
  // gives the key `aws:UserAgent`, line feed, `Allow`, with the value `x`, line feed, `Allow`.
  // Printed raw, that value would leave a line starting with the word Allow. The second argument
  // keeps the odd key but has a value outside the policy's list.
  for (const char* agent : {"aws:UserAgent\nAllow=x\nAllow", "aws:UserAgent\nAllow=y"}) {
    const Result r = run({"-R", "arn:aws:s3:::b/k", "-e", agent, "s3:GetObject", p});
    EXPECT_EQ(r.status, 0) << r.err;
    // Gathers each line that reads exactly as a verdict; the comparison below then demands a
    // single one, which must be the last line.
    std::vector<std::string> verdicts;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (line == "Allow" || line == "Deny" || line == "Pass") verdicts.push_back(line);
      // A carriage return could overwrite a line on a terminal, and an escape byte could start a
      // cursor command, so neither may appear raw. `getline` has already removed the line feeds.
      EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << line;
    }
    EXPECT_EQ(verdicts, std::vector<std::string>{last_line(r.out)}) << r.out;
    EXPECT_NE(r.out.find(R"(Condition: { StringEquals: { aws:UserAgent\nAllow[ x\nAllow, )"
                         R"(\nAllow\n, \u001b[1A\u001b[2KAllow ] } })"),
              std::string::npos)
        << r.out;
  }
  // The first argument's value is in the policy's list, so the condition holds and the real
  // verdict is Deny, although the surrounding texts say Allow.
  EXPECT_EQ(last_line(run({"-R", "arn:aws:s3:::b/k", "-e", "aws:UserAgent\nAllow=x\nAllow",
                           "s3:GetObject", p})
                          .out),
            "Deny");
}

// Takes outside text by three routes, a policy key, an action argument and a file name, and
// expects the same escaping in each message.
TEST(PolicyCheck, ErrorsShowOutsideTextsEscaped) {
  // In this raw string the escapes belong to the JSON: the parser decodes them and the message has
  // to escape them again. Offset 42 lies just past the key: 16 characters come before it, and the
  // key as written, quotes included, takes 26.
  const Result key =
      run({"s3:GetObject", "-"}, R"({"Statement": [{"Effect\r\nAllow\u001b[2J": "Allow"}]})");
  EXPECT_EQ(key.status, 1);
  EXPECT_EQ(key.out, "");
  EXPECT_EQ(key.err,
            "(stdin): At character offset 42, Unknown key `Effect\\r\\nAllow\\u001b[2J`.\n");

  const Result action = run({"s3:Get\x1b[2JObject", kPolicies + "allow-get.json"});
  EXPECT_EQ(action.status, 1);
  EXPECT_EQ(action.err, "s3:Get\\u001b[2JObject is not a valid action.\n" + kHint);

  // The name has a real line feed, which would otherwise split the message in two.
  const Result file = run({"s3:GetObject", kPolicies + "missing\nAllow.json"});
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err, "Can't read " + kPolicies + "missing\\nAllow.json\n");
}

// The two runs differ only in the second value. If just the first were kept, both would be
// evaluated with `k=a` alone and could not give different verdicts.
TEST(PolicyCheck, RepeatedEnvironmentKeysKeepEveryValue) {
  const std::string p = kPolicies + "tags.json";
  const std::string r = "arn:aws:s3:::b/k";
  EXPECT_EQ(last_line(run({"-e", "k=a", "-e", "k=b", "-R", r, "s3:GetObject", p}).out), "Allow");
  EXPECT_EQ(last_line(run({"-e", "k=a", "-e", "k=c", "-R", r, "s3:GetObject", p}).out), "Pass");
}

// A repeated `-I` replaces the earlier identity, whereas a repeated `-e` adds a value: bob
// followed by eve gives Pass, the same as eve alone.
TEST(PolicyCheck, IdentitiesAndLaterOptionsWin) {
  const std::string p = kPolicies + "principal.json";
  const std::string logs = "--resource=arn:aws:s3:::logs";
  // The rows with `-t acme` show how the tenant affects resources. Bob is allowed on
  // `arn:aws:s3:::logs` without a tenant. Once the policy belongs to acme, that resource gives
  // Pass and `arn:aws:s3::acme:logs` gives Allow. Some rows also mix options between and after the
  // positional arguments, and use the `--name=value` form.
  struct Case {
    std::vector<std::string> args;
    std::string verdict;
  } cases[] = {
      {{"-I", "AWS:arn:aws:iam::acme:user/bob", logs, "s3:ListBucket", p}, "Allow"},
      {{"-I", "AWS:arn:aws:iam::acme:role/ops", logs, "s3:ListBucket", p}, "Allow"},
      {{"-I", "AWS:arn:aws:iam::acme:user/eve", logs, "s3:ListBucket", p}, "Pass"},
      {{"-I", "AWS:arn:aws:iam::acme:user/bob", "-I", "AWS:arn:aws:iam::acme:user/eve", logs,
        "s3:ListBucket", p},
       "Pass"},
      {{"s3:ListBucket", p, "--identity=AWS:arn:aws:iam::acme:user/bob", logs}, "Allow"},
      {{"-t", "acme", "-I", "AWS:arn:aws:iam::acme:user/bob", logs, "s3:ListBucket", p}, "Pass"},
      {{"s3:ListBucket", "-t", "acme", p, "-I", "AWS:arn:aws:iam::acme:user/bob", "-R",
        "arn:aws:s3::acme:logs"},
       "Allow"},
  };
  for (const auto& c : cases) {
    Result r = run(c.args);
    std::string shown;
    for (auto& a : c.args) shown += "'" + a + "' ";
    EXPECT_EQ(r.status, 0) << shown << r.err;
    EXPECT_EQ(last_line(r.out), c.verdict) << shown;
  }
}

// The file's bytes are piped in unchanged, so only the route by which the policy arrives differs
// between the two runs.
TEST(PolicyCheck, StandardInputGivesTheSameTraceAsTheFile) {
  const std::string p = kPolicies + "allow-get.json";
  std::ifstream f(p);
  std::stringstream text;
  text << f.rdbuf();
  Result from_file = run({"-R", "arn:aws:s3:::b/k", "s3:GetObject", p});
  Result from_stdin = run({"-R", "arn:aws:s3:::b/k", "s3:GetObject", "-"}, text.str());
  EXPECT_EQ(from_file.status, 0);
  // The trace quotes the policy text but not its source, so the two outputs can be compared in
  // full.
  EXPECT_EQ(from_file.out, from_stdin.out);
}

// Pins the whole trace, so a change to its wording or the order of its steps fails here even when
// the verdict stays right.
TEST(PolicyCheck, FullTraceOfAnAllow) {
  Result r = run({"-R", "arn:aws:s3:::b/k", "s3:GetObject", kPolicies + "allow-get.json"});
  // Stops at a failed run and shows its error, which says more than a mismatch against the long
  // text below.
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream f(kPolicies + "allow-get.json");
  std::stringstream text;
  text << f.rdbuf();
  // The policy is shown twice: first as the file's own text between the fences, then as the parsed
  // statement in the checker's notation. `--` stands for the identity, as no `-I` was given. At
  // the end, `Returning Allow.` is the statement's result, `Allowing.` the policy's, and `Allow`
  // the verdict.
  const std::string expected =
      "Evaluating policy:\n```\n" + text.str() +
      "\n```\n"
      "Environment: {}\n"
      "Principal: --\n"
      "Action: s3:GetObject\n"
      "Resource: arn:aws:s3:::b/k\n"
      "Evaluating statement `{ Sid: Read, Effect: Allow, Action: [ s3:GetObject ], Resource: [ "
      "arn:aws:s3:::b/* ] }`:\n"
      "Evaluating identity `--`:\n"
      "Checking Resource for arn:aws:s3:::b/k:\n"
      "Matched `arn:aws:s3:::b/*`.\n"
      "Evaluating conditions:\n"
      "Returning Allow.\n"
      "Allowing.\n"
      "Allow\n";
  EXPECT_EQ(r.out, expected);
}

// The same identity and resource are used for all three runs, so the action and the source address
// alone decide between Deny, Allow and Pass.
TEST(PolicyCheck, FullTracesOfDenyAllowAndPass) {
  const std::string p = kPolicies + "office-deletes.json";
  std::ifstream f(p);
  std::stringstream text;
  text << f.rdbuf();
  // Builds the part of the trace that precedes the statements. The principal is printed with one
  // colon fewer than in the `-I` argument: `arn:aws:iam::acme:user/bob` appears as
  // `arn:aws:iam:acme:user/bob`.
  const auto head = [&](const std::string& env, const std::string& action) {
    return "Evaluating policy:\n```\n" + text.str() + "\n```\nEnvironment: " + env +
           "\nPrincipal: arn:aws:iam:acme:user/bob\nAction: " + action +
           "\nResource: arn:aws:s3:::b/k\n";
  };
  const std::string team =
      "Evaluating statement `{ Sid: Team, Principal: { arn:aws:iam:acme:user/bob }, Effect: "
      "Allow, Action: [ s3:GetObject, s3:DeleteObject ], Resource: [ arn:aws:s3:::b/* ] }`:\n";
  // This Deny names any principal, so for bob it is the action and the address condition that
  // limit it.
  const std::string office =
      "Evaluating statement `{ Sid: Office, Principal: { * }, Effect: Deny, Action: [ "
      "s3:DeleteObject ], Resource: [ arn:aws:s3:::b/* ], Condition: { NotIpAddress: { "
      "aws:SourceIp[ 10.0.0.0/8 ] } } }`:\n";
  // Both statements print these lines because the identity and the resource are checked before the
  // action. That is why the s3:PutObject run shows them too, ahead of `not found in Action`.
  const std::string matched =
      "Evaluating identity `arn:aws:iam:acme:user/bob`:\n"
      "Checking type of Principal match.\n"
      "Checking Resource for arn:aws:s3:::b/k:\n"
      "Matched `arn:aws:s3:::b/*`.\n";
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"-e", "aws:SourceIp=192.0.2.1", "s3:DeleteObject"},
       head("{\"aws:SourceIp\": \"192.0.2.1\"}", "s3:DeleteObject") + team + matched +
           "Evaluating conditions:\nReturning Allow.\n" + office + matched +
           "Evaluating conditions:\n"
           "Evaluating `NotIpAddress` for `[(\"aws:SourceIp\", \"192.0.2.1\")]` against "
           "`[10.0.0.0/8]`\n"
           "No predicate true for `192.0.2.1/32`. Returning true.\n"
           "Returning Deny.\nDenying.\nDeny\n"},
      {{"-e", "aws:SourceIp=10.0.0.1", "s3:DeleteObject"},
       head("{\"aws:SourceIp\": \"10.0.0.1\"}", "s3:DeleteObject") + team + matched +
           "Evaluating conditions:\nReturning Allow.\n" + office + matched +
           "Evaluating conditions:\n"
           "Evaluating `NotIpAddress` for `[(\"aws:SourceIp\", \"10.0.0.1\")]` against "
           "`[10.0.0.0/8]`\n"
           "Predicate true for (10.0.0.1/32, 10.0.0.0/8)\n"
           "Passing.\nAllowing.\nAllow\n"},
      {{"s3:PutObject"},
       head("{}", "s3:PutObject") + team + matched +
           "s3:PutObject not found in Action. Passing.\n" + office + matched +
           "s3:PutObject not found in Action. Passing.\nPassing.\nPass\n"},
  };
  for (auto& c : cases) {
    std::vector<std::string> args = {"-I", "AWS:arn:aws:iam::acme:user/bob", "-R",
                                     "arn:aws:s3:::b/k"};
    // The row's arguments go in ahead of the path because the action has to precede the policy on
    // the command line.
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(p);
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.expected) << c.args.back();
  }
}

// "Refuse everything that does not come through our endpoint": a request that names no endpoint
// is refused, although another statement allows everyone to read.
TEST(PolicyCheck, FullTracesOfADenyUnlessThroughTheEndpoint) {
  const std::string p = kPolicies + "deny-outside-vpce.json";
  std::ifstream f(p);
  std::stringstream text;
  text << f.rdbuf();
  // Only the environment varies in this test, so the principal, action and resource are fixed in
  // the text.
  const auto head = [&](const std::string& env) {
    return "Evaluating policy:\n```\n" + text.str() + "\n```\nEnvironment: " + env +
           "\nPrincipal: --\nAction: s3:GetObject\nResource: arn:aws:s3:::b/k\n";
  };
  // This statement grants the read in all three runs, so the verdict rests on whether the Deny
  // after it applies. The principal `*` matches even though the request has no identity.
  const std::string read =
      "Evaluating statement `{ Sid: PublicRead, Principal: { * }, Effect: Allow, Action: [ "
      "s3:GetObject ], Resource: [ arn:aws:s3:::b/* ] }`:\n"
      "Evaluating identity `--`:\n"
      "Checking Resource for arn:aws:s3:::b/k:\n"
      "Matched `arn:aws:s3:::b/*`.\n"
      "Evaluating conditions:\n"
      "Returning Allow.\n";
  // The action list is compared in full, so a renamed, added or reordered entry in the trace shows
  // up here.
  const std::string endpoint =
      "Evaluating statement `{ Sid: OnlyThroughOurEndpoint, Principal: { * }, Effect: Deny, "
      "Action: [ s3:GetObject, s3:GetObjectVersion, s3:PutObject, s3:GetObjectAcl, "
      "s3:GetObjectVersionAcl, s3:PutObjectAcl, s3:PutObjectVersionAcl, s3:DeleteObject, "
      "s3:DeleteObjectVersion, s3:ListMultipartUploadParts, s3:AbortMultipartUpload, "
      "s3:GetObjectTorrent, s3:GetObjectVersionTorrent, s3:RestoreObject, s3:CreateBucket, "
      "s3:DeleteBucket, s3:ListBucket, s3:ListBucketVersions, s3:ListAllMyBuckets, "
      "s3:ListBucketMultipartUploads, s3:GetAccelerateConfiguration, "
      "s3:PutAccelerateConfiguration, s3:GetBucketAcl, s3:PutBucketAcl, "
      "s3:GetBucketOwnershipControls, s3:PutBucketOwnershipControls, s3:GetBucketCORS, "
      "s3:PutBucketCORS, s3:GetBucketVersioning, s3:PutBucketVersioning, "
      "s3:GetBucketRequestPayment, s3:PutBucketRequestPayment, s3:GetBucketLocation, "
      "s3:GetBucketPolicy, s3:DeleteBucketPolicy, s3:PutBucketPolicy, "
      "s3:GetBucketNotification, s3:PutBucketNotification, s3:GetBucketLogging, "
      "s3:PutBucketLogging, s3:PostBucketLogging, s3:GetBucketTagging, s3:PutBucketTagging, "
      "s3:GetBucketWebsite, s3:PutBucketWebsite, s3:DeleteBucketWebsite, "
      "s3:GetLifecycleConfiguration, s3:PutLifecycleConfiguration, "
      "s3:PutReplicationConfiguration, s3:GetReplicationConfiguration, "
      "s3:DeleteReplicationConfiguration, s3:GetObjectTagging, s3:PutObjectTagging, "
      "s3:DeleteObjectTagging, s3:GetObjectVersionTagging, s3:PutObjectVersionTagging, "
      "s3:DeleteObjectVersionTagging, s3:PutBucketObjectLockConfiguration, "
      "s3:GetBucketObjectLockConfiguration, s3:PutObjectRetention, s3:GetObjectRetention, "
      "s3:PutObjectLegalHold, s3:GetObjectLegalHold, s3:BypassGovernanceRetention, "
      "s3:GetBucketPolicyStatus, s3:PutPublicAccessBlock, s3:GetPublicAccessBlock, "
      "s3:DeletePublicAccessBlock, s3:GetBucketPublicAccessBlock, "
      "s3:PutBucketPublicAccessBlock, s3:DeleteBucketPublicAccessBlock, "
      "s3:GetBucketEncryption, s3:PutBucketEncryption, s3:DescribeJob, "
      "s3:GetObjectAttributes, s3:GetObjectVersionAttributes, s3:ReplicateDelete, "
      "s3:ReplicateObject, s3:GetObjectVersionForReplication, s3:ReplicateTags, "
      "s3:PutAccountPublicAccessBlock, s3:GetAccountPublicAccessBlock, s3:* ], Resource: [ "
      "arn:aws:s3:::b, arn:aws:s3:::b/* ], Condition: { StringNotEquals: { aws:SourceVpce[ "
      "vpce-1a2b3c4d ] } } }`:\n"
      "Evaluating identity `--`:\n"
      "Checking Resource for arn:aws:s3:::b/k:\n"
      "Matched `arn:aws:s3:::b/*`.\n"
      "Evaluating conditions:\n";
  // `StringNotEquals` is a negated test and holds when the key is absent, so a request without an
  // endpoint gets Deny. With vpce-1a2b3c4d the inner comparison succeeds, the negation is false,
  // the statement passes and the earlier Allow stands. With vpce-99999999 nothing matches, so the
  // condition holds and the result is Deny.
  struct Case {
    std::vector<std::string> env;
    std::string expected;
  } const cases[] = {
      {{},
       head("{}") + read + endpoint +
           "Evaluating `StringNotEquals` when key `aws:SourceVpce` is not present. Returning "
           "true.\n"
           "Returning Deny.\nDenying.\nDeny\n"},
      {{"-e", "aws:SourceVpce=vpce-1a2b3c4d"},
       head("{\"aws:SourceVpce\": \"vpce-1a2b3c4d\"}") + read + endpoint +
           "Evaluating `StringNotEquals` for `[(\"aws:SourceVpce\", \"vpce-1a2b3c4d\")]` "
           "against `[vpce-1a2b3c4d]`\n"
           "Predicate true for (vpce-1a2b3c4d, vpce-1a2b3c4d)\n"
           "Passing.\nAllowing.\nAllow\n"},
      {{"-e", "aws:SourceVpce=vpce-99999999"},
       head("{\"aws:SourceVpce\": \"vpce-99999999\"}") + read + endpoint +
           "Evaluating `StringNotEquals` for `[(\"aws:SourceVpce\", \"vpce-99999999\")]` "
           "against `[vpce-1a2b3c4d]`\n"
           "No predicate true. Returning true.\n"
           "Returning Deny.\nDenying.\nDeny\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-R", "arn:aws:s3:::b/k"};
    args.insert(args.end(), c.env.begin(), c.env.end());
    args.insert(args.end(), {"s3:GetObject", p});
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The first row has no environment arguments, and `back()` on an empty vector is undefined,
    // hence the separate label.
    EXPECT_EQ(r.out, c.expected) << (c.env.empty() ? "no -e" : c.env.back());
  }
}

}  // namespace
