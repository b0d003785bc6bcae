// Counts global allocations and the bytes they ask for, for tests that show a path allocates
// nothing or little.
// This header replaces the global operator new and delete. The replacements cannot be inline, so
// include it from one translation unit only: each test executable is built from one .cc file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace alloc_counter {

inline std::atomic<bool> counting{false};
inline std::atomic<long> allocations{0};
inline std::atomic<long> bytes{0};

// Runs `fn` with both counters reset and counting on.
template <typename Fn>
void counted(Fn&& fn) {
  allocations = 0;
  bytes = 0;
  counting = true;
  fn();
  counting = false;
}

// Runs `fn` with counting on and returns how many global allocations it made.
template <typename Fn>
long count(Fn&& fn) {
  counted(fn);
  return allocations.load();
}

// Runs `fn` with counting on and returns the bytes its global allocations asked for in all,
// freed or not (so at least the most it held at once).
template <typename Fn>
long bytes_of(Fn&& fn) {
  counted(fn);
  return bytes.load();
}

}  // namespace alloc_counter

// Kept out of line: inlined into a caller, g++ would pair the free() below with that caller's
// operator new and report a mismatch that is not there (malloc and free pair up here).
[[gnu::noinline]] void* operator new(std::size_t n) {
  if (alloc_counter::counting.load(std::memory_order_relaxed)) {
    alloc_counter::allocations.fetch_add(1);
    alloc_counter::bytes.fetch_add(static_cast<long>(n));
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
