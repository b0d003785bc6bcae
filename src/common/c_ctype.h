// Character classes of the "C" locale, for parsers whose grammar must not follow the process
// locale. Usable in constant expressions.
#pragma once

// White space of the "C" locale (blank, \t, \n, \v, \f, \r), independent of the process locale.
constexpr bool is_c_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
