// Incremental message digests over OpenSSL's EVP interface, and the digest error type.
// Used by the gateway's SHA-256 payload hashing and HMAC helpers (zib/ids/digest.h).
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <stdexcept>

namespace vorn::crypto {

// A failure inside the crypto library; the text names the failing call.
class DigestException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace ssl {

// One running digest of a fixed algorithm. Not copyable; one thread at a time.
// Every failure of the library throws DigestException.
class OpenSSLDigest {
 public:
  explicit OpenSSLDigest(const EVP_MD* type);
  ~OpenSSLDigest();
  OpenSSLDigest(const OpenSSLDigest&) = delete;
  OpenSSLDigest& operator=(const OpenSSLDigest&) = delete;

  // Forgets what was fed and starts over; needed before reuse after Final().
  void Restart();
  void Update(const unsigned char* input, size_t length);
  // Writes the digest (the algorithm's size in bytes) to `digest`.
  void Final(unsigned char* digest);

 private:
  EVP_MD_CTX* ctx_;
  const EVP_MD* md_;
};

class SHA256 : public OpenSSLDigest {
 public:
  static constexpr size_t digest_size = 32;
  SHA256();
};

}  // namespace ssl
}  // namespace vorn::crypto
