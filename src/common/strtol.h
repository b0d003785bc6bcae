// Strict decimal parsing: the whole text must be one number in range.
#pragma once

#include <string>
#include <string_view>

// The number in `str` (base 2..36 as strtol); on failure *err says why and the result is 0.
// Every byte of `str` counts: a zero byte after the digits makes it no number.
long long strict_strtoll(std::string_view str, int base, std::string* err);
int strict_strtol(std::string_view str, int base, std::string* err);
