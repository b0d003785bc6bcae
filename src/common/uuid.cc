/*
 * Keeps the identifier as 16 raw bytes and turns them into text only on request.
 */
#include "common/uuid.h"

#include "common/hex.h"
#include "common/random.h"

void uuid_d::generate_random() {
  vorn::get_random_bytes(bytes.data(), bytes.size());
  // Only the high bits are fixed: 0xff becomes 0x4f here and 0xbf below.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
}

bool uuid_d::is_zero() const {
  for (uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

std::string uuid_d::to_string() const {
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    vorn::append_hex(out, bytes[i]);
  }
  return out;
}
