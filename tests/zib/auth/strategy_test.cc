/*
 * Drives a stack of scripted engines to pin down which answers end a run, which refusal survives,
 * and how the outcome becomes a return code and changes in the request state. The doubles write to
 * one shared trace, which shows the order of calls and how many appliers are still alive. Calling
 * authenticate() tests the combining of answers alone, while apply() goes on to load the user,
 * fill in the request and translate errors. The last cases run the anonymous engine itself against
 * a factory that records its arguments.
 */
#include "zib/auth/strategy.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/test_context.h"
#include "log/dout_prefix.h"
#include "sal/memory_store.h"
#include "zib/acl/acl.h"
#include "zib/auth/local.h"
#include "zib/ids/env.h"
#include "zib/request/req_state.h"

namespace {

using zib::auth::AnonymousEngine;
using zib::auth::Completer;
using zib::auth::Engine;
using zib::auth::IdentityApplier;
using zib::auth::Strategy;
using Control = Strategy::Control;
using Status = Engine::AuthResult::Status;

constexpr unsigned kSubsysZib = 41;

// Shared record of what the doubles saw, in order.
struct Trace {
  // Entries have the form "A.authenticate": the double's name, a dot, then the step. One test cuts
  // them at the dot to get the names back.
  std::vector<std::string> events;
  // Raised in the applier's constructor and lowered in its destructor, so 0 after a run means that
  // each applier made was also destroyed.
  int appliers_alive = 0;
  zib::sal::MemoryStore store;  // where the appliers' user handles come from
};

// An applier that names itself in the trace and can be told to throw from one step; the
// integer steps throw `err`.
class TraceApplier : public IdentityApplier {
 public:
  // Each value except none picks one step and the type it throws. A step compares against its own
  // values only, so an applier fails in at most one place.
  enum class Throw { none, load_int, load_std, modify_int, aclowner_std };

  TraceApplier(Trace& trace, std::string name, Throw what = Throw::none, int err = 0)
      : trace(trace), name(std::move(name)), what(what), err(err) {
    ++trace.appliers_alive;
  }
  ~TraceApplier() override { --trace.appliers_alive; }

  ACLOwner get_aclowner() const override {
    // This step leaves no event in the trace, which is why the expected event lists never mention
    // it.
    if (what == Throw::aclowner_std) throw std::runtime_error("no owner");
    ACLOwner o;
    o.id = zib_user{"", name};
    o.display_name = "Display " + name;
    return o;
  }
  uint32_t get_perms_from_aclspec(const DoutPrefixProvider*, const aclspec_t&) const override {
    return 0;
  }
  bool is_admin() const override { return false; }
  bool is_owner_of(const zib_owner&) const override { return false; }
  bool is_root() const override { return false; }
  // The apply test looks for this 3 in the request's permission_mask, which shows that the mask
  // came from the applier.
  uint32_t get_perm_mask() const override { return 3; }
  void to_str(std::ostream& out) const override { out << name; }
  bool is_identity(const zib::auth::Principal&) const override { return false; }
  uint32_t get_identity_type() const override { return 1; }
  std::optional<zib::ARN> get_caller_identity() const override { return std::nullopt; }
  std::string get_acct_name() const override { return {}; }
  std::string get_subuser() const override { return {}; }
  const std::string& get_tenant() const override { return tenant; }
  const std::optional<ZIBAccountInfo>& get_account() const override { return account; }

  std::unique_ptr<zib::sal::User> load_acct_info(const DoutPrefixProvider*) override {
    // Recorded before any throw, so a failing step still shows up in the trace.
    trace.events.push_back(name + ".load_acct_info");
    if (what == Throw::load_int) throw err;
    if (what == Throw::load_std) throw std::runtime_error("store down");
    // No such user was put into the store. The tests need only a handle that carries the applier's
    // name as its id.
    return trace.store.get_user(zib_user{"", name});
  }
  void modify_request_state(const DoutPrefixProvider*, req_state* s) const override {
    trace.events.push_back(name + ".modify_request_state");
    // Throws before the environment is touched, so a failed step leaves no "applier" key behind.
    if (what == Throw::modify_int) throw err;
    s->iam_environment.emplace("applier", name);
  }

 private:
  // The destructor writes through this reference, so the Trace has to outlive each applier made
  // with it, including one that has been handed over to a request state.
  Trace& trace;
  std::string name;
  Throw what;
  int err;
  // The getters return references to this string and to the account below, so both must be members
  // and not temporaries.
  std::string tenant;
  std::optional<ZIBAccountInfo> account;
};

class TraceCompleter : public Completer {
 public:
  explicit TraceCompleter(Trace& trace) : trace(trace) {}
  bool complete() override { return true; }
  void modify_request_state(const DoutPrefixProvider*, req_state* s) override {
    trace.events.push_back("completer.modify_request_state");
    // Leaves a key of its own next to the applier's "applier" key, so a test can tell that both
    // have worked on the same request.
    s->iam_environment.emplace("completer", "yes");
  }

 private:
  Trace& trace;
};

// What a scripted engine answers. `reason` is the denial's or rejection's reason, the number
// the engine throws, or for a grant the number its applier throws.
struct Answer {
  // The tables fill this struct by position: {Answer::grant, -5, T::load_int} is a grant whose
  // applier throws -5 while loading the user. Reordering the fields would change the meaning of
  // those rows.
  enum Kind { grant, deny, reject, throw_int, throw_std, grant_with_completer } kind;
  int reason = 0;
  TraceApplier::Throw applier_throws = TraceApplier::Throw::none;
};

// Gives the same answer at each call and holds no state that changes, so one engine can be run
// several times in a row.
class ScriptedEngine : public Engine {
 public:
  ScriptedEngine(Trace& trace, std::string name, Answer answer)
      : trace(trace), name(std::move(name)), answer(answer) {}

  const char* get_name() const noexcept override { return name.c_str(); }
  AuthResult authenticate(const DoutPrefixProvider*, const req_state*,
                          optional_yield) const override {
    trace.events.push_back(name + ".authenticate");
    switch (answer.kind) {
      case Answer::grant:
        // A new applier is made for each call and bears the engine's name, which lets a test read
        // from the granted applier which engine won. The answer's reason travels along as the
        // number that applier may throw.
        return AuthResult::grant(
            std::make_unique<TraceApplier>(trace, name, answer.applier_throws, answer.reason));
      case Answer::grant_with_completer:
        return AuthResult::grant(
            std::make_unique<TraceApplier>(trace, name, answer.applier_throws, answer.reason),
            std::make_shared<TraceCompleter>(trace));
      case Answer::deny:
        return AuthResult::deny(answer.reason);
      case Answer::reject:
        return AuthResult::reject(answer.reason);
      case Answer::throw_int:
        // Throws a plain int, which the strategy takes as a denial with that number, unlike the
        // std exception below, which it does not turn into an answer of this engine.
        throw answer.reason;
      case Answer::throw_std:
        throw std::runtime_error("engine broke");
    }
    // Reached only for a value outside the enum, since each listed kind returns or throws above.
    return {};
  }

 private:
  Trace& trace;
  std::string name;
  Answer answer;
};

// Supplies only the name, which begins the "trying" log lines; the combining under test is all in
// the base class.
class TestStrategy : public Strategy {
 public:
  const char* get_name() const noexcept override { return "test::Strategy"; }
};

class StrategyTest : public ::testing::Test {
 protected:
  // The prefix "p: " starts each captured log line, so the expected texts below must carry it too.
  StrategyTest() : dpp(ctx.cct(), kSubsysZib, "p: "), state(ctx.cct(), penv, &env, 1) {
    // The lines about trying engines and their answers are logged at level 20 and would be missing
    // from the captured texts at a lower setting.
    ctx.cct()->_conf.set_val("debug_zib", "20");
  }

  // Builds a strategy from (control, answer) pairs; engines are named A, B, C...
  TestStrategy& build(const std::vector<std::pair<Control, Answer>>& stack) {
    // Engines are named by position, so the second pair of a stack is always B, whatever it
    // answers.
    char name = 'A';
    for (const auto& [control, answer] : stack) {
      // Held by pointer because the strategy is given a reference to the engine: growing the
      // vector moves the pointers but leaves the engines where they are.
      engines.push_back(std::make_unique<ScriptedEngine>(trace, std::string(1, name++), answer));
      strategy.add_engine(control, *engines.back());
    }
    return strategy;
  }

  std::vector<std::string> texts() const { return ctx.texts(); }

  // Declaration order matters from here on. The context comes first because dpp and state are
  // built from it, and members are destroyed in reverse order.
  vorn::test::ScopedContext ctx;
  DoutPrefix dpp;
  ZIBProcessEnv penv;
  ZIBEnv env;
  // Must stay above state: after a successful apply the request owns an applier, whose destructor
  // still counts down in this trace.
  Trace trace;
  req_state state;
  // Declared before the strategy, so that the engines are still there when the strategy that
  // refers to them is destroyed.
  std::vector<std::unique_ptr<ScriptedEngine>> engines;
  TestStrategy strategy;
};

// A result that nobody has filled in counts as a denial with -13, so an engine that returns an
// empty result cannot let a request in by accident.
TEST(AuthResult, DefaultIsDeniedWithEaccesAndFactoriesSetStatus) {
  Engine::AuthResult r;
  EXPECT_EQ(r.get_status(), Status::DENIED);
  EXPECT_EQ(r.reason, -13);
  EXPECT_FALSE(r.rejected);
  EXPECT_EQ(r.applier, nullptr);
  EXPECT_EQ(r.completer, nullptr);

  EXPECT_EQ(Engine::AuthResult::reject(-22).get_status(), Status::REJECTED);
  EXPECT_EQ(Engine::AuthResult::reject(-22).reason, -22);
  EXPECT_EQ(Engine::AuthResult::deny(-1).get_status(), Status::DENIED);
  EXPECT_EQ(Engine::AuthResult::deny(-1).reason, -1);
}

// Pins the rules of the three controls. Under MUST_SUCCEED a grant goes on to the next engine, and
// any refusal ends the run and is the result. Under STOP_ON_GRANT a grant or a rejection ends the
// run, while a denial is stored and the next engine is asked. Under IGNORE_DENIAL a grant ends the
// run, a denial is dropped, and a rejection ends the run without being stored. The result starts
// as a denial with -13 and a later stored answer replaces an earlier one.
TEST_F(StrategyTest, CombinesEngineAnswersByControl) {
  const Answer grant{Answer::grant};
  const Answer deny1{Answer::deny, -1};
  const Answer deny13{Answer::deny, -13};
  const Answer deny22{Answer::deny, -22};
  const Answer reject1{Answer::reject, -1};
  const Answer reject5{Answer::reject, -5};
  struct Case {
    const char* name;
    std::vector<std::pair<Control, Answer>> stack;
    Status status;
    int reason;
    std::string granted_by;  // applier's name when granted
    // Engines asked, in order. An engine that is in the stack but not in this list shows where the
    // run stopped.
    std::vector<std::string> called;
  };
  // Take "ignored rejection stops without being taken": A's denial is stored with -13, B's
  // rejection with -1 ends the run unstored, C is not asked although it would grant, and the
  // result is DENIED with -13, not REJECTED with -1.
  const Case cases[] = {
      {"no engines", {}, Status::DENIED, -13, "", {}},
      {"must-succeed grant is replaced by a later denial",
       {{Control::MUST_SUCCEED, grant}, {Control::MUST_SUCCEED, deny1}},
       Status::DENIED,
       -1,
       "",
       {"A", "B"}},
      {"must-succeed grant goes on to the next grant",
       {{Control::MUST_SUCCEED, grant}, {Control::STOP_ON_GRANT, grant}},
       Status::GRANTED,
       0,
       "B",
       {"A", "B"}},
      {"must-succeed denial stops",
       {{Control::MUST_SUCCEED, deny22}, {Control::STOP_ON_GRANT, grant}},
       Status::DENIED,
       -22,
       "",
       {"A"}},
      {"rejection under must-succeed keeps its flag",
       {{Control::MUST_SUCCEED, reject5}, {Control::STOP_ON_GRANT, grant}},
       Status::REJECTED,
       -5,
       "",
       {"A"}},
      {"stop-on-grant denial is kept when an ignored denial follows",
       {{Control::STOP_ON_GRANT, deny13}, {Control::IGNORE_DENIAL, deny1}},
       Status::DENIED,
       -13,
       "",
       {"A", "B"}},
      {"ignored rejection stops without being taken",
       {{Control::STOP_ON_GRANT, deny13},
        {Control::IGNORE_DENIAL, reject1},
        {Control::STOP_ON_GRANT, grant}},
       Status::DENIED,
       -13,
       "",
       {"A", "B"}},
      {"stop-on-grant rejection stops",
       {{Control::STOP_ON_GRANT, reject1}, {Control::STOP_ON_GRANT, grant}},
       Status::REJECTED,
       -1,
       "",
       {"A"}},
      {"ignored denial then a grant",
       {{Control::IGNORE_DENIAL, deny1}, {Control::STOP_ON_GRANT, grant}},
       Status::GRANTED,
       0,
       "B",
       {"A", "B"}},
      {"ignore-denial grant stops",
       {{Control::IGNORE_DENIAL, grant}, {Control::STOP_ON_GRANT, grant}},
       Status::GRANTED,
       0,
       "A",
       {"A"}},
      {"all denials ignored leave the initial result",
       {{Control::IGNORE_DENIAL, deny1}, {Control::IGNORE_DENIAL, deny22}},
       Status::DENIED,
       -13,
       "",
       {"A", "B"}},
      {"a denial after a stop-on-grant denial replaces it",
       {{Control::STOP_ON_GRANT, deny13}, {Control::STOP_ON_GRANT, deny22}},
       Status::DENIED,
       -22,
       "",
       {"A", "B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Trace, engines and strategy are made anew for each row, because the fixture's build() adds
    // to what is already there and would carry one row's engines into the next.
    Trace local_trace;
    std::vector<std::unique_ptr<ScriptedEngine>> local_engines;
    TestStrategy s;
    char name = 'A';
    for (const auto& [control, answer] : c.stack) {
      local_engines.push_back(
          std::make_unique<ScriptedEngine>(local_trace, std::string(1, name++), answer));
      s.add_engine(control, *local_engines.back());
    }
    {
      // The result lives only in this block. Inside it a grant keeps one applier alive; once it
      // has closed, the count must be back at 0.
      auto r = s.authenticate(&dpp, &state, null_yield);
      EXPECT_EQ(r.get_status(), c.status);
      EXPECT_EQ(r.reason, c.reason);
      // The reason alone cannot tell the two refusals apart, as deny1 and reject1 both carry -1,
      // so the flag is checked on its own.
      EXPECT_EQ(r.rejected, c.status == Status::REJECTED);
      if (c.status == Status::GRANTED) {
        std::ostringstream os;
        r.applier->to_str(os);
        EXPECT_EQ(os.str(), c.granted_by);
      }
      // Every applier dropped on the way has been released already.
      EXPECT_EQ(local_trace.appliers_alive, c.status == Status::GRANTED ? 1 : 0);
    }
    EXPECT_EQ(local_trace.appliers_alive, 0);
    std::vector<std::string> called;
    // "A.authenticate" becomes "A". An applier step run at this stage would add its engine's name
    // a second time and break the match, so this also shows that authenticate() leaves the
    // appliers unused.
    for (const auto& e : local_trace.events) called.push_back(e.substr(0, e.find('.')));
    EXPECT_EQ(called, c.called);
  }
}

TEST_F(StrategyTest, EngineThrowingAnIntegerCountsAsDenialWithThatReason) {
  // A's thrown -2223 is stored like a returned denial under STOP_ON_GRANT. B then refuses with -1,
  // which is ignored, so -2223 must survive.
  build({{Control::STOP_ON_GRANT, {Answer::throw_int, -2223}},
         {Control::IGNORE_DENIAL, {Answer::deny, -1}}});
  auto r = strategy.authenticate(&dpp, &state, null_yield);
  EXPECT_EQ(r.get_status(), Status::DENIED);
  EXPECT_EQ(r.reason, -2223);
}

TEST_F(StrategyTest, LogsEachTryAndAnswerAtLevel20) {
  build({{Control::IGNORE_DENIAL, {Answer::deny, -1}},
         {Control::IGNORE_DENIAL, {Answer::reject, -22}},
         {Control::STOP_ON_GRANT, {Answer::grant}}});
  strategy.authenticate(&dpp, &state, null_yield);
  // There are no lines for C: B's rejection ends the run even under IGNORE_DENIAL.
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "p: test::Strategy: trying A",
                         "p: A denied with reason=-1",
                         "p: test::Strategy: trying B",
                         "p: B rejected with reason=-22",
                     }));
  ctx.clear();
  // The first run never gets as far as a grant, so a second strategy is needed to see the line for
  // it.
  TestStrategy granting;
  ScriptedEngine g(trace, "G", {Answer::grant});
  granting.add_engine(Control::STOP_ON_GRANT, g);
  granting.authenticate(&dpp, &state, null_yield);
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"p: test::Strategy: trying G", "p: G granted access"}));
}

TEST_F(StrategyTest, ApplyWithoutEnginesReturnsEaccesAndLogsTheReason) {
  // With nothing to ask, authenticate() hands back its initial denial, and apply() returns that
  // -13 without filling in state.error.
  EXPECT_EQ(Strategy::apply(&dpp, strategy, &state, null_yield), -13);
  EXPECT_EQ(texts(), std::vector<std::string>{"p: Failed the auth strategy, reason=-13"});
  EXPECT_EQ(state.identity, nullptr);
  EXPECT_TRUE(state.error.is_clear());
}

TEST_F(StrategyTest, ApplyMapsPresignedUrlCodesToAccessDeniedWithTheirMessage) {
  struct Case {
    Answer answer;
    const char* message;
  };
  // Both codes end as -1 with a 403 error, and only the message tells them apart. One is thrown
  // and the other returned, so the translation has to come after the point where both kinds of
  // refusal meet.
  const Case cases[] = {
      {{Answer::throw_int, -2223}, "The pre-signed URL has expired"},
      {{Answer::deny, -2224}, "Presigned URLs are disabled by admin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ZIBEnv e;
    // Each row needs a request of its own, since apply() writes the error into it.
    req_state s(ctx.cct(), penv, &e, 2);
    TestStrategy st;
    ScriptedEngine engine(trace, "A", c.answer);
    st.add_engine(Control::MUST_SUCCEED, engine);
    EXPECT_EQ(Strategy::apply(&dpp, st, &s, null_yield), -1);
    EXPECT_EQ(s.error.err_code, "AccessDenied");
    EXPECT_EQ(s.error.http_ret, 403);
    EXPECT_EQ(s.error.message, c.message);
    EXPECT_EQ(s.identity, nullptr);
  }
}

TEST_F(StrategyTest, ApplyReturnsOtherDenialsAndRejectionsUnchanged) {
  // Unlike the pre-signed URL codes, -22 gets no error text of its own: the number comes back as
  // it is and state.error stays clear.
  build({{Control::MUST_SUCCEED, {Answer::reject, -22}}});
  EXPECT_EQ(Strategy::apply(&dpp, strategy, &state, null_yield), -22);
  EXPECT_TRUE(state.error.is_clear());
  EXPECT_EQ(state.identity, nullptr);
}

// A refusal never comes back as 0 or a positive number, which callers would read as success.
TEST_F(StrategyTest, ApplyNeverReportsARefusalAsSuccess) {
  using T = TraceApplier::Throw;
  struct Case {
    const char* name;
    Answer answer;
    int expected;
  };
  // A reason of 0 becomes -13 and a positive one is negated, whether it was returned or thrown, by
  // an engine or by an applier. The sign is put right before the pre-signed URL codes are looked
  // up: 2223 first becomes -2223, which is then reported as -1.
  const Case cases[] = {
      {"denial with reason 0", {Answer::deny, 0}, -13},
      {"rejection with reason 0", {Answer::reject, 0}, -13},
      {"denial with a positive reason", {Answer::deny, 22}, -22},
      {"rejection with a positive reason", {Answer::reject, 5}, -5},
      {"engine throws 0", {Answer::throw_int, 0}, -13},
      {"engine throws 13", {Answer::throw_int, 13}, -13},
      {"positive pre-signed URL code", {Answer::deny, 2223}, -1},
      {"load_acct_info throws 0", {Answer::grant, 0, T::load_int}, -13},
      {"load_acct_info throws 13", {Answer::grant, 13, T::load_int}, -13},
      {"modify_request_state throws 2", {Answer::grant, 2, T::modify_int}, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trace t;
    ZIBEnv e;
    req_state s(ctx.cct(), penv, &e, 4);
    TestStrategy st;
    ScriptedEngine engine(t, "A", c.answer);
    st.add_engine(Control::MUST_SUCCEED, engine);
    EXPECT_EQ(Strategy::apply(&dpp, st, &s, null_yield), c.expected);
    // The same engine is run again without a log provider, because the correction of the number
    // must not hang on whether anything is logged.
    EXPECT_EQ(Strategy::apply(nullptr, st, &s, null_yield), c.expected);
    EXPECT_EQ(s.identity, nullptr);
  }
}

TEST_F(StrategyTest, ApplyInstallsApplierThenCompleter) {
  // The engine and its applier share the name A, so only the part after the dot tells their events
  // apart.
  build({{Control::STOP_ON_GRANT, {Answer::grant_with_completer}}});
  ASSERT_EQ(Strategy::apply(&dpp, strategy, &state, null_yield), 0);
  // The completer comes last and so sees a request that the applier has already filled in.
  EXPECT_EQ(trace.events,
            (std::vector<std::string>{"A.authenticate", "A.load_acct_info",
                                      "A.modify_request_state", "completer.modify_request_state"}));
  // Fatal on failure, because the next line dereferences the handle.
  ASSERT_NE(state.store_user, nullptr);
  EXPECT_EQ(state.store_user->get_id().id, "A");
  // From here on each value is traced back to its source: the mask and the owner come from the
  // applier's getters, and the two environment keys from the two modify steps.
  EXPECT_EQ(state.permission_mask, 3u);
  ASSERT_NE(state.identity, nullptr);
  std::ostringstream os;
  state.identity->to_str(os);
  EXPECT_EQ(os.str(), "A");
  EXPECT_NE(state.auth_completer, nullptr);
  EXPECT_EQ(state.requester_owner.id, zib_owner(zib_user{"", "A"}));
  EXPECT_EQ(state.requester_owner.display_name, "Display A");
  EXPECT_EQ(state.iam_environment.count("applier"), 1u);
  EXPECT_EQ(state.iam_environment.count("completer"), 1u);
}

TEST_F(StrategyTest, ApplyReportsWhatEscapesEnginesAndAppliers) {
  using T = TraceApplier::Throw;
  struct Case {
    const char* name;
    Answer answer;
    int expected;
    std::string log;
    // True for the rows that fail after load_acct_info has returned: by then the user handle is
    // already in the request, and it is not taken back.
    bool store_user_written;
  };
  // A thrown int keeps its number in both the return value and the log, while a std exception
  // always becomes -1 and only its text is logged. The engine row differs from the applier rows in
  // its log wording, which tells a reader of the log where the failure arose.
  const Case cases[] = {
      {"engine std exception",
       {Answer::throw_std},
       -1,
       "p: auth engine threw unexpected err: engine broke",
       false},
      {"load_acct_info int",
       {Answer::grant, -5, T::load_int},
       -5,
       "p: applier threw err=-5",
       false},
      {"load_acct_info std",
       {Answer::grant, 0, T::load_std},
       -1,
       "p: applier threw unexpected err: store down",
       false},
      {"modify_request_state int",
       {Answer::grant_with_completer, -7, T::modify_int},
       -7,
       "p: applier threw err=-7",
       true},
      {"get_aclowner std",
       {Answer::grant_with_completer, 0, T::aclowner_std},
       -1,
       "p: applier threw unexpected err: no owner",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The captured lines are shared by all rows, so they are dropped before each one.
    ctx.clear();
    Trace t;
    {
      ZIBEnv e;
      req_state s(ctx.cct(), penv, &e, 3);
      // A marker that no double produces, so any overwriting of the owner would show.
      s.requester_owner.display_name = "before";
      TestStrategy st;
      ScriptedEngine engine(t, "A", c.answer);
      st.add_engine(Control::MUST_SUCCEED, engine);
      EXPECT_EQ(Strategy::apply(&dpp, st, &s, null_yield), c.expected);
      const auto logged = texts();
      ASSERT_FALSE(logged.empty());
      // Only the last line is compared, because the lines about trying the engine and its grant
      // come before it at this log level.
      EXPECT_EQ(logged.back(), c.log);
      // Steps before the failure stay; identity, completer and owner do not change.
      EXPECT_EQ(s.store_user != nullptr, c.store_user_written);
      EXPECT_EQ(s.identity, nullptr);
      // Two rows grant with a completer, which must not be installed once the applier has failed.
      EXPECT_EQ(s.auth_completer, nullptr);
      EXPECT_EQ(s.requester_owner.display_name, "before");
      // Checked while the request still exists: the failed applier has been destroyed and not left
      // behind in it.
      EXPECT_EQ(t.appliers_alive, 0);
    }
  }
}

TEST_F(StrategyTest, ApplyWithoutProviderLogsNothing) {
  build({{Control::MUST_SUCCEED, {Answer::deny, -1}}});
  // A null provider has to be accepted on both paths that would otherwise log: an ordinary denial
  // here, and an exception escaping from an engine below.
  EXPECT_EQ(Strategy::apply(nullptr, strategy, &state, null_yield), -1);
  TestStrategy broken;
  ScriptedEngine engine(trace, "X", {Answer::throw_std});
  broken.add_engine(Control::MUST_SUCCEED, engine);
  EXPECT_EQ(Strategy::apply(nullptr, broken, &state, null_yield), -1);
  EXPECT_TRUE(texts().empty());
}

// Builds local appliers as the gateway's factory would, remembering the last argument.
class TestFactory : public LocalApplierFactory {
 public:
  zib::auth::aplptr_t create_local_applier(
      VornContext* cct, const req_state*, std::unique_ptr<zib::sal::User> user,
      std::optional<ZIBAccountInfo> account, std::vector<zib::IAM::Policy> policies,
      const std::string& subuser, const std::optional<uint32_t>& perm_mask,
      const std::string& access_key_id, uint32_t extra) const override {
    // Only recorded; the applier built below does not receive it.
    last_extra = extra;
    last_perm_mask = perm_mask;
    return std::make_unique<zib::auth::LocalApplier>(cct, std::move(user), std::move(account),
                                                     std::move(policies), subuser, perm_mask,
                                                     access_key_id);
  }
  // The starting values 99 and 7 are ones the anonymous engine does not pass, so a factory that
  // was never called can be told from one called with 0 and no mask. Both fields are mutable
  // because the factory method is const.
  mutable uint32_t last_extra = 99;
  mutable std::optional<uint32_t> last_perm_mask = 7;
};

// Turns the engine's own applicability check off, which is the one way into the refusal with -1.
class NeverApplicable : public AnonymousEngine {
 public:
  using AnonymousEngine::AnonymousEngine;

 protected:
  bool is_applicable(const req_state*) const noexcept override { return false; }
};

TEST_F(StrategyTest, AnonymousEngineGrantsTheAnonymousUser) {
  zib::sal::MemoryStore store;
  ZIBUserInfo alice;
  alice.user_id = zib_user{"t", "alice"};
  alice.display_name = "Alice";
  store.put_user(alice);
  // The engine works from the user handle already in the request, so the test puts a real user's
  // handle there.
  state.store_user = store.get_user(alice.user_id);
  // Loading fills in the display name "Alice"; without it the later check for an empty name would
  // prove nothing about clearing.
  ASSERT_EQ(state.store_user->load_user(&dpp, null_yield), 0);

  TestFactory factory;
  AnonymousEngine anon(ctx.cct(), factory);
  EXPECT_STREQ(anon.get_name(), "zib::auth::AnonymousEngine");
  TestStrategy st;
  st.add_engine(Control::STOP_ON_GRANT, anon);
  ASSERT_EQ(Strategy::apply(&dpp, st, &state, null_yield), 0);

  // The engine passes no permission mask, and the mask that reaches the request below is
  // nevertheless the full 15.
  EXPECT_EQ(factory.last_extra, 0u);
  EXPECT_EQ(factory.last_perm_mask, std::nullopt);
  ASSERT_NE(state.identity, nullptr);
  EXPECT_TRUE(state.identity->is_anonymous());
  EXPECT_EQ(state.identity->get_subuser(), "");
  EXPECT_FALSE(state.identity->get_account().has_value());
  EXPECT_EQ(state.permission_mask, 15u);
  // The request's handle has been replaced: tenant, id and display name of the former user are all
  // gone.
  EXPECT_EQ(state.store_user->get_id(), (zib_user{"", "anonymous"}));
  EXPECT_EQ(state.store_user->get_info().display_name, "");
  EXPECT_EQ(state.requester_owner.id, zib_owner(zib_user{"", "anonymous"}));
  EXPECT_TRUE(state.identity_policies.empty());
  // The clone was changed, not the store.
  EXPECT_EQ(store.user_info(alice.user_id)->display_name, "Alice");
}

// The gateway normally gives each request a user handle first; a request without one is refused,
// not a reason to end the process.
TEST_F(StrategyTest, AnonymousEngineDeniesWithoutUserHandle) {
  // States the precondition: the fixture builds a request without a user handle.
  ASSERT_EQ(state.store_user, nullptr);
  TestFactory factory;
  AnonymousEngine anon(ctx.cct(), factory);
  // Asked directly first, to see the engine's own answer, and then through apply() to see that the
  // same -13 reaches the caller and the request stays untouched.
  auto r = anon.authenticate(&dpp, &state, null_yield);
  EXPECT_EQ(r.get_status(), Status::DENIED);
  EXPECT_EQ(r.reason, -13);
  EXPECT_EQ(factory.last_extra, 99u);  // no applier was asked for

  TestStrategy st;
  st.add_engine(Control::STOP_ON_GRANT, anon);
  EXPECT_EQ(Strategy::apply(&dpp, st, &state, null_yield), -13);
  EXPECT_EQ(state.identity, nullptr);
  EXPECT_EQ(state.store_user, nullptr);
}

TEST_F(StrategyTest, AnonymousEngineDeniesWhenNotApplicable) {
  TestFactory factory;
  NeverApplicable anon(ctx.cct(), factory);
  auto r = anon.authenticate(&dpp, &state, null_yield);
  EXPECT_EQ(r.get_status(), Status::DENIED);
  // The request has no user handle here either, yet the reason is -1 and not -13, so applicability
  // is checked before the handle.
  EXPECT_EQ(r.reason, -1);
  EXPECT_EQ(factory.last_extra, 99u);
}

}  // namespace
