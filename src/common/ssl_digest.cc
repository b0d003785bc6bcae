/*
 * Runs a message through one OpenSSL context owned by the object: construction starts the digest,
 * Update adds input, Final writes the result, and Restart initialises the same context again for
 * the next message.
 */
#include "common/ssl_digest.h"

#include <openssl/evp.h>

namespace vorn::crypto::ssl {

OpenSSLDigest::OpenSSLDigest(const EVP_MD* type) : ctx_(EVP_MD_CTX_new()), md_(type) {
  if (ctx_ == nullptr) {
    throw DigestException("EVP_MD_CTX_new() failed");
  }
  try {
    Restart();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the context has to be freed here.
    EVP_MD_CTX_free(ctx_);
    throw;
  }
}

OpenSSLDigest::~OpenSSLDigest() { EVP_MD_CTX_free(ctx_); }

void OpenSSLDigest::Restart() {
  if (EVP_DigestInit_ex(ctx_, md_, nullptr) != 1) {
    throw DigestException("EVP_DigestInit_ex() failed");
  }
}

void OpenSSLDigest::Update(const unsigned char* input, size_t length) {
  if (length == 0) {
    return;
  }
  if (EVP_DigestUpdate(ctx_, input, length) != 1) {
    throw DigestException("EVP_DigestUpdate() failed");
  }
}

void OpenSSLDigest::Final(unsigned char* digest) {
  if (EVP_DigestFinal_ex(ctx_, digest, nullptr) != 1) {
    throw DigestException("EVP_DigestFinal_ex() failed");
  }
}

SHA256::SHA256() : OpenSSLDigest(EVP_sha256()) {}

}  // namespace vorn::crypto::ssl
