// optional_yield: the coroutine context a store operation may suspend on. This process runs
// every store operation synchronously, so the only value is null_yield.
#pragma once

class optional_yield {
 public:
  constexpr optional_yield() = default;
  constexpr explicit operator bool() const { return false; }
};

inline constexpr optional_yield null_yield{};
