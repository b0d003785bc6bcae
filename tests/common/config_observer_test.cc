// Configuration observers: the registry, change gathering and the calls outside the lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/config_proxy.h"
#include "common/test_context.h"
#include "log/dout.h"

#define dout_subsys vorn_subsys_

namespace {

using vorn::common::ConfigProxy;

// Stores one key set per call, so a test can check both how often the observer was called and what
// each call carried.
class RecordingObs : public md_config_obs_t {
 public:
  explicit RecordingObs(std::vector<std::string> keys) : keys(std::move(keys)) {}
  std::vector<std::string> get_tracked_keys() const noexcept override { return keys; }
  void handle_conf_change(const ConfigProxy& conf, const std::set<std::string>& changed) override {
    calls.push_back(changed);
    // Called outside the lock: reading the configuration must not deadlock.
    last_log_file = conf.get_val<std::string>("log_file");
  }
  std::vector<std::string> keys;
  std::vector<std::set<std::string>> calls;
  std::string last_log_file;
};

TEST(ConfigObservers, AnObserverGetsOneCallWithAllItsChangedKeys) {
  ConfigProxy conf;
  // "setgroup" is tracked but never set below, so it must be missing from the reported keys.
  RecordingObs obs({"log_file", "setuser", "setgroup", "debug_zib"});
  RecordingObs other({"pid_file"});
  conf.add_observer(&obs);
  conf.add_observer(&other);
  conf.set_val("log_file", "/tmp/x");
  conf.set_val("setuser", "u");
  conf.set_val("debug_zib", "9");
  conf.set_val("thp", "true");
  // set_val only notes a change; observers hear of it here. Three changed keys tracked by one
  // observer arrive as one set, and "thp", which neither observer tracks, causes no call.
  conf.apply_changes(nullptr);
  ASSERT_EQ(obs.calls.size(), 1u);
  EXPECT_EQ(obs.calls[0], (std::set<std::string>{"debug_zib", "log_file", "setuser"}));
  EXPECT_EQ(obs.last_log_file, "/tmp/x");
  EXPECT_TRUE(other.calls.empty());

  conf.apply_changes(nullptr);
  EXPECT_EQ(obs.calls.size(), 1u) << "each gathering consumes the pending changes";
  conf.set_val("setuser", "u");
  conf.apply_changes(nullptr);
  EXPECT_EQ(obs.calls.size(), 1u) << "setting the same value again is no change";
  // The observers are destroyed before conf, being declared after it, so they are removed while
  // their pointers are still valid.
  conf.remove_observer(&obs);
  conf.remove_observer(&other);
}

TEST(ConfigObservers, TheStreamShowsEachKnownChangedKey) {
  ConfigProxy conf;
  RecordingObs obs({"setuser"});
  conf.add_observer(&obs);
  conf.set_val("setuser", "u");
  conf.set_val("thp", "true");
  std::ostringstream oss;
  conf.apply_changes(&oss);
  // Both keys are written, but the one nobody tracks gets the note about a restart.
  EXPECT_EQ(oss.str(), "setuser = 'u' thp = 'true' (not observed, change may require restart) ");
  EXPECT_EQ(obs.calls.size(), 1u);
  conf.remove_observer(&obs);
}

TEST(ConfigObservers, ChangesWaitUntilTheClusterIsKnown) {
  ConfigProxy conf;
  RecordingObs obs({"setuser"});
  conf.add_observer(&obs);
  conf.get_config().cluster.clear();
  conf.set_val("setuser", "u");
  // With an empty cluster name nothing is delivered, but the change is not dropped: the later pass
  // hands it over without another set_val.
  conf.apply_changes(nullptr);
  EXPECT_TRUE(obs.calls.empty());
  conf.get_config().cluster = "east";
  conf.apply_changes(nullptr);
  ASSERT_EQ(obs.calls.size(), 1u);
  EXPECT_EQ(obs.calls[0], (std::set<std::string>{"setuser"}));
  conf.remove_observer(&obs);
}

TEST(ConfigObservers, CallAllObserversHandsEveryTrackedKey) {
  ConfigProxy conf;
  RecordingObs a({"setuser", "setgroup"});
  RecordingObs b({"setgroup"});
  conf.add_observer(&a);
  conf.add_observer(&b);
  // No value was set, so this hands out tracked keys regardless of changes, as one call per
  // observer.
  conf.call_all_observers();
  ASSERT_EQ(a.calls.size(), 1u);
  EXPECT_EQ(a.calls[0], (std::set<std::string>{"setgroup", "setuser"}));
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0], (std::set<std::string>{"setgroup"}));
  conf.remove_observer(&a);
  conf.call_all_observers();
  EXPECT_EQ(a.calls.size(), 1u) << "a removed observer is not called";
  EXPECT_EQ(b.calls.size(), 2u);
  conf.remove_observer(&b);
}

TEST(ObserverMgr, ForEachChangeWithoutStreamStillCallsObservers) {
  ObserverMgr<md_config_obs_t> mgr;
  RecordingObs obs({"a", "b"});
  mgr.add_observer(&obs);
  // Each entry holds whether the configuration knows the key, then its value. "b" is unknown but
  // tracked, so it still reaches the callback; "c" is known but untracked, so it reaches only the
  // stream.
  ObserverMgr<md_config_obs_t>::change_report_t report{
      {"a", {true, "1"}}, {"b", {false, ""}}, {"c", {true, "3"}}};
  std::vector<std::string> seen;
  auto cb = [&](ObserverMgr<md_config_obs_t>::config_obs_ptr p, const std::string& key) {
    EXPECT_EQ(*p, &obs);
    seen.push_back(key);
  };
  mgr.for_each_change(report, cb, nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  std::ostringstream oss;
  mgr.for_each_change(report, cb, &oss);
  // A key the configuration does not know is not written.
  EXPECT_EQ(oss.str(), "a = '1' c = '3' (not observed, change may require restart) ");
  auto w = mgr.remove_observer(&obs);
  // The returned handle is weak. It has expired already because no running pass holds the
  // observer's entry; the removal test further down covers the case where one does.
  EXPECT_TRUE(w.expired());
  EXPECT_TRUE(mgr.empty());
}

// An observer that blocks inside handle_conf_change until released.
class BlockingObs : public md_config_obs_t {
 public:
  std::vector<std::string> get_tracked_keys() const noexcept override { return {"setuser"}; }
  void handle_conf_change(const ConfigProxy&, const std::set<std::string>&) override {
    // The mutex guards entered and released. The flag finished is atomic because the removing
    // thread reads it without this mutex.
    std::unique_lock l(m);
    entered = true;
    cv.notify_all();
    cv.wait(l, [this] { return released; });
    finished = true;
  }
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
  std::atomic<bool> finished{false};
};

TEST(ConfigObservers, RemovalWaitsForARunningPass) {
  ConfigProxy conf;
  BlockingObs obs;
  conf.add_observer(&obs);
  conf.set_val("setuser", "u");
  std::thread pass([&] { conf.apply_changes(nullptr); });
  {
    std::unique_lock l(obs.m);
    // Waits until the pass is really inside the callback; otherwise the removal could come first
    // and find nothing to wait for.
    obs.cv.wait(l, [&] { return obs.entered; });
  }
  // The async policy forces a separate thread; a deferred task would not start until get() is
  // called. The task reads the flag right after removal returns, which shows whether the callback
  // had ended by then.
  auto removed = std::async(std::launch::async, [&] {
    conf.remove_observer(&obs);
    return obs.finished.load();
  });
  // The lock is free while the observer runs: others may read and write meanwhile.
  EXPECT_EQ(conf.set_val("setgroup", "g"), 0);
  // The timeout shows that removal has not returned yet. A slow thread start would look the same,
  // so the deciding check is the flag returned by get() below.
  EXPECT_EQ(removed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  {
    std::lock_guard l(obs.m);
    obs.released = true;
  }
  obs.cv.notify_all();
  EXPECT_TRUE(removed.get()) << "remove_observer returned before the call had finished";
  // The thread uses conf and obs by reference, so it has to end before they go out of scope.
  pass.join();
}

TEST(ContextLogObserver, LogFileOptionOpensTheFile) {
  // A writable array, because mkstemp replaces the X characters in place. It also creates the
  // file, so the descriptor can be closed at once.
  char tmpl[] = "/tmp/logobs_XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    vorn::test::ScopedContext ctx;
    ctx.cct()->_conf.set_val("log_file", tmpl);
    // Setting the option alone does not redirect the log; applying the change lets the log's
    // observer open the file.
    ctx.cct()->_conf.apply_changes(nullptr);
    lderr(ctx.cct()) << "into the file" << dendl;
    // The entry has to be written out before the file is read back below.
    ctx.cct()->_log->flush();
  }
  std::ifstream in(tmpl);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("into the file"), std::string::npos) << text;
  unlink(tmpl);
}

}  // namespace
