/*
 * Alternately skips delimiters and takes a word off the front of the view.
 */
#include "common/str_list.h"

void get_str_list(std::string_view str, std::list<std::string>& str_list, std::string_view delims) {
  str_list.clear();
  while (!str.empty()) {
    auto start = str.find_first_not_of(delims);
    if (start == std::string_view::npos) break;
    str.remove_prefix(start);
    auto end = str.find_first_of(delims);
    str_list.emplace_back(str.substr(0, end));
    // Removing the word's own length also works for the last word, where end is npos.
    str.remove_prefix(str_list.back().size());
  }
}
