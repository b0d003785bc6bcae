#include "zib/quota/lru_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "common/refcounted.h"

namespace {

using Map = lru_map<std::string, int>;

// Adds `n` to the value and answers `answer`.
class AddUpdate : public Map::UpdateContext {
 public:
  AddUpdate(int n, bool answer) : n(n), answer(answer) {}
  bool update(int* value) override {
    *value += n;
    return answer;
  }

 private:
  int n;
  bool answer;
};

bool has(Map& m, const std::string& key) { return m._find(key, nullptr, nullptr); }

TEST(LruMap, CapacityZeroKeepsNothing) {
  Map m(0);
  m._add("a", 1);
  int v = -1;
  EXPECT_FALSE(m._find("a", &v, nullptr));
  EXPECT_EQ(v, -1);  // an absent key leaves the output alone
}

TEST(LruMap, FullMapEvictsLeastRecentlyUsedCountingFinds) {
  Map m(2);
  m._add("a", 1);
  m._add("b", 2);
  ASSERT_TRUE(has(m, "a"));  // "b" is now the least recently used
  m._add("c", 3);
  EXPECT_FALSE(has(m, "b"));
  int v = 0;
  EXPECT_TRUE(m._find("a", &v, nullptr));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(m._find("c", &v, nullptr));
  EXPECT_EQ(v, 3);
}

TEST(LruMap, AddOfPresentKeyReplacesAndRefreshesWithoutEviction) {
  Map m(2);
  m._add("a", 1);
  m._add("b", 2);
  m._add("a", 10);  // "a" most recently used, nothing evicted
  int v = 0;
  ASSERT_TRUE(m._find("b", &v, nullptr));
  ASSERT_TRUE(m._find("a", &v, nullptr));
  EXPECT_EQ(v, 10);
  m._add("c", 3);  // evicts "b", used before "a"
  EXPECT_FALSE(has(m, "b"));
  EXPECT_TRUE(has(m, "a"));
  EXPECT_TRUE(has(m, "c"));
}

TEST(LruMap, UpdateContextAnswerIsTheResultAndTheChangedValueIsCopied) {
  struct Case {
    bool answer;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.answer);
    Map m(2);
    m._add("a", 1);
    m._add("b", 2);
    AddUpdate add5(5, c.answer);
    int v = 0;
    EXPECT_EQ(m._find("a", &v, &add5), c.answer);
    EXPECT_EQ(v, 6);
    m._add("c", 3);  // the update counted as a use of "a": "b" goes
    EXPECT_FALSE(has(m, "b"));
    ASSERT_TRUE(m._find("a", &v, nullptr));
    EXPECT_EQ(v, 6);
  }
}

TEST(LruMap, UpdateOfAbsentKeyDoesNotRunTheContext) {
  Map m(2);
  AddUpdate add5(5, true);
  int v = 7;
  EXPECT_FALSE(m._find("x", &v, &add5));
  EXPECT_EQ(v, 7);
  EXPECT_FALSE(has(m, "x"));
}

// Records its destruction.
class Probe : public vorn::common::RefCountedObject {
 public:
  explicit Probe(bool* gone) : gone(gone) {}
  ~Probe() override { *gone = true; }

 private:
  bool* gone;
};

TEST(RefCountedObject, LastPutDeletes) {
  bool gone = false;
  auto* p = new Probe(&gone);
  EXPECT_EQ(p->get_nref(), 1u);
  {
    boost::intrusive_ptr<Probe> ref(p);  // adds a reference
    EXPECT_EQ(p->get_nref(), 2u);
  }
  EXPECT_FALSE(gone);
  p->put();
  EXPECT_TRUE(gone);
}

class Waiter : public vorn::common::RefCountedWaitObject {
 public:
  explicit Waiter(std::atomic<bool>* gone) : gone(gone) {}
  ~Waiter() override { *gone = true; }

 private:
  std::atomic<bool>* gone;
};

TEST(RefCountedWaitObject, PutWaitOfTheOnlyHolderDeletesAndReturnsAtOnce) {
  std::atomic<bool> gone{false};
  auto* w = new Waiter(&gone);
  w->put_wait();
  EXPECT_TRUE(gone);
}

TEST(RefCountedWaitObject, PutWaitReturnsOnlyAfterTheLastOtherHolderPuts) {
  std::atomic<bool> gone{false};
  auto* w = new Waiter(&gone);
  boost::intrusive_ptr<vorn::common::RefCountedWaitObject> first(w);        // refs 2
  boost::intrusive_ptr<vorn::common::RefCountedWaitObject> second = first;  // refs 3
  auto moved = std::move(second);                                           // moving does not count

  auto waiting = std::async(std::launch::async, [w] { w->put_wait(); });  // refs 2
  first.reset();                                                          // refs 1
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_FALSE(gone);
  moved.reset();  // the last reference completes the wait
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(gone);
}

TEST(RefCountedWaitObject, LastPutFromAnotherThreadWakesTheWaiter) {
  for (int i = 0; i < 200; ++i) {
    std::atomic<bool> gone{false};
    auto* w = new Waiter(&gone);
    w->get();
    std::thread other([w] { w->put(); });
    w->put_wait();
    other.join();
    EXPECT_TRUE(gone);
  }
}

}  // namespace
