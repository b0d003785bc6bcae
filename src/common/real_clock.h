// vorn::real_clock: wall-clock time points as an unsigned 64-bit count of nanoseconds since the
// Unix epoch, the resolution stored records and policy dates use.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace vorn {

// Nanoseconds in a second, the resolution of real_clock.
inline constexpr uint64_t kNanosPerSecond = 1'000'000'000;

struct real_clock {
  using rep = uint64_t;
  using period = std::nano;
  using duration = std::chrono::duration<rep, period>;
  using time_point = std::chrono::time_point<real_clock, duration>;
  static constexpr bool is_steady = false;

  static time_point now() noexcept {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return time_point(
        duration(static_cast<rep>(ts.tv_sec) * kNanosPerSecond + static_cast<rep>(ts.tv_nsec)));
  }
  static time_t to_time_t(time_point t) noexcept {
    return static_cast<time_t>(t.time_since_epoch().count() / kNanosPerSecond);
  }
  static time_point from_time_t(time_t t) noexcept {
    return time_point(duration(static_cast<rep>(t) * kNanosPerSecond));
  }
};

using real_time = real_clock::time_point;

}  // namespace vorn
