/*
 * Runs one io_context on a set of threads; start() and stop() share a mutex and take a non-empty
 * thread vector to mean running.
 */
#include "global/io_context_pool.h"

#include <boost/system/system_error.hpp>

#include "common/thread_name.h"

namespace vorn::async {

void io_context_pool::start(std::int16_t threadcnt) {
  std::lock_guard l(m);
  if (!threadvec.empty()) return;
  guard.emplace(boost::asio::make_work_guard(ioctx));
  // After a stop(), run() would return at once without this.
  ioctx.restart();
  for (std::int16_t i = 0; i < threadcnt; ++i) {
    threadvec.emplace_back([this] {
      vorn_pthread_setname("io_context_pool");
      boost::system::error_code ec;
      ioctx.run(ec);
      if (ec) throw boost::system::system_error(ec);
    });
  }
}

void io_context_pool::stop() {
  std::lock_guard l(m);
  if (threadvec.empty()) return;
  ioctx.stop();
  guard.reset();
  for (auto& th : threadvec) th.join();
  threadvec.clear();
}

}  // namespace vorn::async
