// vorn::async::io_context_pool: one Boost.Asio io_context run by a set of threads named
// "io_context_pool". Start-up runs one while it fetches configuration from the monitors.
// start() and stop() may be called from any thread; handlers run concurrently on the pool.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vorn::async {

class io_context_pool {
 public:
  io_context_pool() = default;
  explicit io_context_pool(std::int16_t threadcnt) { start(threadcnt); }
  io_context_pool(const io_context_pool&) = delete;
  io_context_pool& operator=(const io_context_pool&) = delete;
  ~io_context_pool() { stop(); }

  // Runs the io context on `threadcnt` threads (none for 0 or less). The context keeps running
  // without work until stop(). Does nothing while threads are running.
  void start(std::int16_t threadcnt);
  // Stops the io context and joins every thread; handlers not yet run stay queued for the
  // next start(). Does nothing on a stopped pool; a stopped pool can be started again.
  void stop();

  boost::asio::io_context& get_io_context() { return ioctx; }
  operator boost::asio::io_context&() { return ioctx; }
  boost::asio::io_context::executor_type get_executor() { return ioctx.get_executor(); }

 private:
  using work_guard_t = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  std::mutex m;
  std::vector<std::thread> threadvec;
  boost::asio::io_context ioctx;
  std::optional<work_guard_t> guard;
};

}  // namespace vorn::async
