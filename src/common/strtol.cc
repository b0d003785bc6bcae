/*
 * Parses through strtoll and then checks that the whole text was used; the int version narrows
 * that result and relies on *err being empty on success.
 */
#include "common/strtol.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

long long strict_strtoll(std::string_view str, int base, std::string* err) {
  err->clear();
  std::string s(str);
  if (s.empty()) {
    *err = "strict_strtoll: empty string";
    return 0;
  }
  // strtoll sets errno on overflow but does not reset it, so an old ERANGE would look like a
  // failure.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, base);
  if (errno == ERANGE) {
    *err = "strict_strtoll: '" + s + "': out of range";
    return 0;
  }
  // The number must end where the text does, not at a zero byte inside it.
  if (errno != 0 || end == s.c_str() || end != s.c_str() + s.size()) {
    *err = "strict_strtoll: expected integer, got: '" + s + "'";
    return 0;
  }
  return v;
}

int strict_strtol(std::string_view str, int base, std::string* err) {
  long long v = strict_strtoll(str, base, err);
  if (!err->empty()) return 0;
  // 2147483648 passes the wider parser and is refused here.
  if (v < INT_MIN || v > INT_MAX) {
    *err = "strict_strtol: '" + std::string(str) + "': out of range";
    return 0;
  }
  return static_cast<int>(v);
}
