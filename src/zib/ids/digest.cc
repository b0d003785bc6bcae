/*
 * Computes HMACs through OpenSSL's EVP_MAC interface and SHA-256 digests through the SHA256
 * wrapper. Both public HMAC functions run one template that sets up, feeds and finishes a context
 * of its own per call, sharing only the fetched method. A stream is a heap-allocated SHA256 handed
 * back as a raw pointer: open allocates it, update feeds it, and close or restart destroys it
 * after producing the hex text.
 */
#include "zib/ids/digest.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <memory>

#include "common/hex.h"

using vorn::crypto::DigestException;
using vorn::crypto::ssl::SHA256;

namespace {

// Fetched once: fetching is costly, and the method object may be shared between threads.
EVP_MAC* hmac_method() {
  // A failed fetch leaves null here for good, so calc_hmac tests the result on each call.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// N must be the output size of the digest named: any other length from EVP_MAC_final ends in an
// exception.
template <size_t N>
void calc_hmac(const char* digest_name, const char* key, int key_len, const char* msg, int msg_len,
               char* dest) {
  EVP_MAC* mac = hmac_method();
  if (mac == nullptr || key_len < 0) {
    throw DigestException("HMAC_Init_ex() failed");
  }
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac));
  if (!ctx) {
    throw DigestException("HMAC_Init_ex() failed");
  }
  // Length 0 makes OpenSSL measure the name itself; the end entry terminates the array.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest_name), 0),
      OSSL_PARAM_construct_end()};
  // A null key would mean "keep the previous key"; an empty key must be a real empty key.
  static const unsigned char kNoKey = 0;
  const auto* k = key_len > 0 ? reinterpret_cast<const unsigned char*>(key) : &kNoKey;
  if (EVP_MAC_init(ctx.get(), k, static_cast<size_t>(key_len), params) != 1) {
    throw DigestException("HMAC_Init_ex() failed");
  }
  // Tested before the cast to size_t, which would turn -1 into the largest size.
  if (msg_len < 0) {
    throw DigestException("HMAC_Update() failed");
  }
  // An empty message skips the update, so `msg` may then be null.
  if (msg_len != 0 && EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(msg),
                                     static_cast<size_t>(msg_len)) != 1) {
    throw DigestException("HMAC_Update() failed");
  }
  unsigned char out[N];
  size_t out_len = 0;
  if (EVP_MAC_final(ctx.get(), out, &out_len, sizeof(out)) != 1 || out_len != N) {
    throw DigestException("HMAC_Final() failed");
  }
  std::memcpy(dest, out, N);
}

std::string to_hex(const unsigned char* p, size_t n) {
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    vorn::append_hex(s, p[i]);
  }
  return s;
}

}  // namespace

void calc_hmac_sha1(const char* key, int key_len, const char* msg, int msg_len, char* dest) {
  calc_hmac<ZIB_HMAC_SHA1_SIZE>("SHA1", key, key_len, msg, msg_len, dest);
}

void calc_hmac_sha256(const char* key, int key_len, const char* msg, int msg_len, char* dest) {
  calc_hmac<ZIB_HMAC_SHA256_SIZE>("SHA256", key, key_len, msg, msg_len, dest);
}

sha256_digest_t calc_hash_sha256(std::string_view msg) {
  sha256_digest_t digest{};
  SHA256 hash;
  hash.Update(reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
  hash.Final(digest.data());
  return digest;
}

SHA256* calc_hash_sha256_open_stream() { return new SHA256; }

void calc_hash_sha256_update_stream(SHA256* hash, const char* msg, int len) {
  if (len < 0) {
    throw DigestException("calc_hash_sha256_update_stream: negative length");
  }
  hash->Update(reinterpret_cast<const unsigned char*>(msg), static_cast<size_t>(len));
}

std::string calc_hash_sha256_close_stream(SHA256** phash) {
  // Ownership moves here before any step that can throw, so the digest is freed and the caller's
  // pointer cleared even if Final fails.
  std::unique_ptr<SHA256> hash(phash != nullptr ? *phash : nullptr);
  if (phash != nullptr) {
    *phash = nullptr;
  }
  if (!hash) {
    hash.reset(calc_hash_sha256_open_stream());
  }
  sha256_digest_t digest;
  hash->Final(digest.data());
  return to_hex(digest.data(), digest.size());
}

std::string calc_hash_sha256_restart_stream(SHA256** phash) {
  // Close has already cleared `*phash`, so a failed allocation below leaves null, not a dangling
  // pointer.
  std::string hex = calc_hash_sha256_close_stream(phash);
  if (phash != nullptr) {
    *phash = calc_hash_sha256_open_stream();
  }
  return hex;
}
