/*
 * Formats errno values by appending pieces to a caller's buffer. Each helper takes the write
 * position and returns the new one, stopping one byte short of the end so that the terminator
 * still fits.
 */
#include "common/errno.h"

#include <climits>
#include <cstring>

namespace {

// Appends `text` to buf[at, len - 1); returns the new end.
std::size_t put(char* buf, std::size_t len, std::size_t at, const char* text) noexcept {
  while (*text != '\0' && at + 1 < len) buf[at++] = *text++;
  return at;
}

std::size_t put_number(char* buf, std::size_t len, std::size_t at, unsigned long long n) noexcept {
  char digits[24];
  std::size_t i = sizeof digits;
  digits[--i] = '\0';
  // Digits fill from the back because the remainder yields the lowest first: 13 stores '3', then
  // '1' before it. Testing after the body lets 0 produce one digit.
  do {
    digits[--i] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return put(buf, len, at, digits + i);
}

}  // namespace

void cpp_strerror(int err, char* buf, std::size_t len) noexcept {
  if (len == 0) return;
  // Widened before negating: -INT_MIN does not fit an int.
  long long wide = err;
  if (wide < 0) wide = -wide;
  const auto number = static_cast<unsigned long long>(wide);
  // The magnitude of INT_MIN, 2147483648, does not fit an int, so it skips the lookup and reads as
  // unknown.
  const char* desc = wide <= INT_MAX ? strerrordesc_np(static_cast<int>(wide)) : nullptr;
  std::size_t at = put(buf, len, 0, "(");
  at = put_number(buf, len, at, number);
  at = put(buf, len, at, ") ");
  if (desc != nullptr) {
    at = put(buf, len, at, desc);
  } else {
    at = put(buf, len, at, "Unknown error ");
    at = put_number(buf, len, at, number);
  }
  buf[at] = '\0';
}

std::string cpp_strerror(int err) {
  char buf[128];
  cpp_strerror(err, buf, sizeof buf);
  return buf;
}
