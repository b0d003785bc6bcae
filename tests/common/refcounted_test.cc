/*
 * Checks when reference-counted objects are destroyed. Small subclasses set a caller-owned flag in
 * their destructors, so a test can see whether an object is gone without touching freed memory.
 * The first test covers plain dropping of references; the others cover put_wait(), which gives up
 * the caller's reference and blocks until the remaining holders have dropped theirs.
 */
#include "common/refcounted.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <future>
#include <thread>

namespace {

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
  // Atomic because the test thread reads the flag while another thread may be running the
  // destructor.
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

  // The raw pointer adds no reference: put_wait() gives up the one that came with new, taking the
  // count from 3 to 2.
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
    // Taken before the thread starts, so put() and put_wait() each have a reference to drop,
    // whichever runs first.
    w->get();
    std::thread other([w] { w->put(); });
    w->put_wait();
    other.join();
    EXPECT_TRUE(gone);
  }
}

}  // namespace
