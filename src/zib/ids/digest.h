// Keyed hashes and payload digests for request signing and payload checks: HMAC-SHA1,
// HMAC-SHA256 and SHA-256, one-call or incremental. Re-entrant; a stream has one user at a time.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/ssl_digest.h"

inline constexpr size_t ZIB_HMAC_SHA1_SIZE = 20;
inline constexpr size_t ZIB_HMAC_SHA256_SIZE = 32;

using sha256_digest_t = std::array<unsigned char, vorn::crypto::ssl::SHA256::digest_size>;

// HMAC of `msg` under `key` into `dest`, which must hold ZIB_HMAC_SHA1_SIZE (resp.
// ZIB_HMAC_SHA256_SIZE) bytes. Throws vorn::crypto::DigestException with "HMAC_Init_ex() failed"
// (also for a negative key length), "HMAC_Update() failed" (also for a negative message length)
// or "HMAC_Final() failed"; `dest` is then unspecified.
void calc_hmac_sha1(const char* key, int key_len, const char* msg, int msg_len, char* dest);
void calc_hmac_sha256(const char* key, int key_len, const char* msg, int msg_len, char* dest);

sha256_digest_t calc_hash_sha256(std::string_view msg);

// Incremental SHA-256. The caller owns the digest through its pointer until it is closed.
vorn::crypto::ssl::SHA256* calc_hash_sha256_open_stream();
// Throws vorn::crypto::DigestException for a negative length.
void calc_hash_sha256_update_stream(vorn::crypto::ssl::SHA256* hash, const char* msg, int len);
// The 64 lower-case hex digits of what was fed (of no data when `*phash` is null); destroys the
// digest and sets `*phash` to null.
std::string calc_hash_sha256_close_stream(vorn::crypto::ssl::SHA256** phash);
// As close, then leaves a fresh digest in `*phash`.
std::string calc_hash_sha256_restart_stream(vorn::crypto::ssl::SHA256** phash);
