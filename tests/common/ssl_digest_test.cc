/*
 * Checks the SHA-256 wrapper against known digests. Messages go in through feed(), and hex_final()
 * finishes the hash and renders it as lower-case hex for comparison with the constants. A hash
 * object is reused only after Restart(), which also discards input that was never finalized.
 */
#include "common/ssl_digest.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>

namespace {

using vorn::crypto::ssl::SHA256;

// Finalizes h, so the caller must call Restart() before feeding it another message.
std::string hex_final(SHA256& h) {
  unsigned char out[SHA256::digest_size];
  h.Final(out);
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : out) {
    // High half first: byte 0xba gives index 11, 'b', then index 10, 'a'.
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

void feed(SHA256& h, const std::string& s) {
  h.Update(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// FIPS 180-2 two-block message.
const std::string kTwoBlock = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string kTwoBlockDigest =
    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";

TEST(OpenSSLDigestSha256, DigestsKnownMessages) {
  SHA256 h;
  EXPECT_EQ(hex_final(h), kEmpty);
  h.Restart();
  feed(h, "abc");
  EXPECT_EQ(hex_final(h), kAbc);
  h.Restart();
  feed(h, kTwoBlock);
  EXPECT_EQ(hex_final(h), kTwoBlockDigest);
}

TEST(OpenSSLDigestSha256, UpdatesAccumulateAcrossCalls) {
  SHA256 h;
  // Feeds the 56 bytes one at a time. Padding needs at least 9 more bytes, which exceeds one
  // 64-byte block, so the digest spans two.
  for (char c : kTwoBlock) feed(h, std::string(1, c));
  // A null pointer with length 0 is accepted and leaves the digest unchanged.
  h.Update(nullptr, 0);
  EXPECT_EQ(hex_final(h), kTwoBlockDigest);
}

TEST(OpenSSLDigestSha256, RestartForgetsWhatWasFed) {
  SHA256 h;
  feed(h, "garbage");
  h.Restart();
  feed(h, "abc");
  EXPECT_EQ(hex_final(h), kAbc);
}

TEST(DigestException, IsARuntimeErrorCarryingItsText) {
  static_assert(std::is_base_of_v<std::runtime_error, vorn::crypto::DigestException>);
  // Checked at compile time: a hash object cannot be copied, so hex_final() and feed() take it by
  // reference.
  static_assert(!std::is_copy_constructible_v<SHA256>);
  const vorn::crypto::DigestException e("HMAC_Final() failed");
  EXPECT_STREQ(e.what(), "HMAC_Final() failed");
}

}  // namespace
