/*
 * Posts handlers to the context of an io_context pool and observes, through futures or a shared
 * counter, whether they run and on how many threads. The 10 s waits only bound something expected
 * to happen, while the 100 ms waits have to expire to show that no thread serves the context.
 * Handlers capture locals by reference, so a test waits for the ones it expects to run.
 */
#include "global/io_context_pool.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "common/thread_name.h"

namespace {

using namespace std::chrono_literals;

// Counts handlers running at the same time. Each handler waits until `wanted` of them run at
// once (or a deadline passes), so the peak shows how many threads serve the pool.
struct Concurrency {
  std::mutex m;
  std::condition_variable cv;
  int running = 0;
  int peak = 0;
  int done = 0;

  // Waits on `peak`, which never falls, so a handler that wakes late still sees the goal met after
  // others have left. With 3 wanted on two threads, two handlers wait out their patience at peak 2
  // before the third gets a thread.
  void handler(int wanted, std::chrono::milliseconds patience) {
    std::unique_lock l(m);
    ++running;
    peak = std::max(peak, running);
    cv.notify_all();
    cv.wait_for(l, patience, [&] { return peak >= wanted; });
    --running;
    ++done;
    cv.notify_all();
  }
  void wait_done(int n) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return done >= n; });
  }
};

TEST(IoContextPool, RunsHandlersOnNamedThreads) {
  vorn::async::io_context_pool pool(1);
  std::promise<std::string> name;
  boost::asio::post(pool.get_io_context(), [&] {
    // Linux limits a thread name to 16 bytes with its zero; "io_context_pool" has 15 characters
    // and just fits.
    char buf[16];
    vorn_pthread_getname(buf, sizeof buf);
    name.set_value(buf);
  });
  auto f = name.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), "io_context_pool");
}

TEST(IoContextPool, StartingARunningPoolAddsNoThreads) {
  vorn::async::io_context_pool pool;
  pool.start(2);
  pool.start(5);
  Concurrency c;
  // Had the second start added threads, all three handlers would meet and the peak would be 3.
  for (int i = 0; i < 3; ++i) {
    boost::asio::post(pool.get_io_context(), [&] { c.handler(3, 300ms); });
  }
  c.wait_done(3);
  EXPECT_EQ(c.peak, 2);
}

TEST(IoContextPool, ThreadsRunHandlersConcurrently) {
  vorn::async::io_context_pool pool(3);
  Concurrency c;
  for (int i = 0; i < 3; ++i) {
    boost::asio::post(pool.get_io_context(), [&] { c.handler(3, 10s); });
  }
  c.wait_done(3);
  EXPECT_EQ(c.peak, 3);
}

TEST(IoContextPool, StopJoinsAndAStoppedPoolStartsAgain) {
  vorn::async::io_context_pool pool(2);
  pool.stop();
  pool.stop();  // harmless on a stopped pool

  std::promise<void> ran;
  auto f = ran.get_future();
  // The handler stays queued in the context, so the same future becomes ready once start(1)
  // supplies a thread.
  boost::asio::post(pool.get_io_context(), [&] { ran.set_value(); });
  EXPECT_EQ(f.wait_for(100ms), std::future_status::timeout) << "ran without threads";

  pool.start(1);
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
}

TEST(IoContextPool, IdlePoolKeepsRunningUntilStopped) {
  vorn::async::io_context_pool pool(1);
  std::this_thread::sleep_for(50ms);  // no work: the threads must not have returned
  std::promise<void> ran;
  auto f = ran.get_future();
  boost::asio::post(pool.get_io_context(), [&] { ran.set_value(); });
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
}

TEST(IoContextPool, NoThreadsForACountOfZeroOrLess) {
  for (std::int16_t count : {std::int16_t{0}, std::int16_t{-1}}) {
    vorn::async::io_context_pool pool(count);
    std::promise<void> ran;
    auto f = ran.get_future();
    boost::asio::post(pool.get_io_context(), [&] { ran.set_value(); });
    EXPECT_EQ(f.wait_for(100ms), std::future_status::timeout) << count;
  }
}

}  // namespace
