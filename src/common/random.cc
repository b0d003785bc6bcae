/*
 * Turns kernel random bytes into numbers and texts. get_random_bytes is the single source;
 * random_below and fill_from draw from it and discard values that would favour some results, and
 * the gen_rand functions differ in the alphabet they pass.
 */
#include "common/random.h"

#include <sys/random.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace vorn {

void get_random_bytes(void* buf, std::size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    ssize_t n = ::getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    // getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped.
    p += n;
    len -= static_cast<std::size_t>(n);
  }
}

uint64_t random_below(uint64_t bound) {
  // Reject draws from the incomplete last block so every value is equally likely.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  uint64_t v;
  do {
    get_random_bytes(&v, sizeof v);
  } while (v >= limit);
  // With bound 10, the limit ends in ...610, so the top six values, ...610 to ...615, were
  // redrawn.
  return v % bound;
}

}  // namespace vorn

namespace {

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kUpper = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kAlnum =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

void fill_from(std::string_view alphabet, char* dest, std::size_t size) {
  // With size 0, the terminator's index size - 1 would wrap around.
  if (size == 0) return;
  // One byte per character with rejection above the largest multiple of the alphabet size.
  const unsigned n = static_cast<unsigned>(alphabet.size());
  // For 62 characters, 256 % 62 is 8, so the limit is 248 and bytes 248 to 255 are skipped.
  const unsigned limit = 256 - 256 % n;
  unsigned char buf[64];
  std::size_t have = 0, used = 0;
  // Advances i only for an accepted byte and leaves the last place for the terminator.
  for (std::size_t i = 0; i + 1 < size;) {
    if (used == have) {
      vorn::get_random_bytes(buf, sizeof buf);
      have = sizeof buf;
      used = 0;
    }
    unsigned b = buf[used++];
    if (b >= limit) continue;
    dest[i++] = alphabet[b % n];
  }
  dest[size - 1] = '\0';
}

}  // namespace

void gen_rand_alphanumeric(VornContext*, char* dest, std::size_t size) {
  fill_from(kAlnum, dest, size);
}
void gen_rand_alphanumeric_plain(VornContext*, char* dest, std::size_t size) {
  fill_from(kAlnum, dest, size);
}
void gen_rand_alphanumeric_upper(VornContext*, char* dest, std::size_t size) {
  fill_from(kUpper, dest, size);
}
void gen_rand_numeric(VornContext*, char* dest, std::size_t size) {
  fill_from(kDigits, dest, size);
}
