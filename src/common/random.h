// Random texts for keys, ids and tags. All draw from the kernel's CSPRNG (getrandom) and pick
// characters without modulo bias. Each writes size-1 characters and a terminating zero.
#pragma once

#include <cstddef>
#include <cstdint>

class VornContext;

// [0-9A-Za-z]
void gen_rand_alphanumeric(VornContext* cct, char* dest, std::size_t size);
// [0-9A-Za-z], for secrets.
void gen_rand_alphanumeric_plain(VornContext* cct, char* dest, std::size_t size);
// [0-9A-Z]
void gen_rand_alphanumeric_upper(VornContext* cct, char* dest, std::size_t size);
// [0-9]
void gen_rand_numeric(VornContext* cct, char* dest, std::size_t size);

namespace vorn {
// Fills buf with random bytes from the kernel; throws std::system_error if it cannot.
void get_random_bytes(void* buf, std::size_t len);
// A uniformly drawn number below bound (bound > 0).
uint64_t random_below(uint64_t bound);
}  // namespace vorn
