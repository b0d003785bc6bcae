// Splitting option texts into lists of words.
#pragma once

#include <list>
#include <string>
#include <string_view>

// The non-empty words of `str` between any of the characters of `delims`
// (by default ";", ",", "=", blank and tab).
void get_str_list(std::string_view str, std::list<std::string>& str_list,
                  std::string_view delims = ";,= \t");
