/*
 * Checks the HMAC-SHA1, HMAC-SHA256 and SHA-256 functions against known digests. The HMAC calls
 * and the one-call hash yield raw bytes, which the hex helpers turn into lower-case text for
 * comparison, while closing or restarting a stream already returns such text. Stream tests follow
 * one handle from open through updates to close, which takes the handle's address and leaves it
 * null. Negative lengths are expected to throw DigestException.
 */
#include "zib/ids/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

const std::string kSha256Empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kSha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string hex(const unsigned char* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // The high half of the byte goes first, so 0xba becomes "ba". Unsigned input keeps both
    // indexes within 0 to 15.
    s.push_back(kHex[p[i] >> 4]);
    s.push_back(kHex[p[i] & 15]);
  }
  return s;
}

std::string hex(const char* p, size_t n) {
  // Plain char may be signed, and shifting a negative value would give a negative index into the
  // digit table, so the bytes are reread as unsigned.
  return hex(reinterpret_cast<const unsigned char*>(p), n);
}

// Parentheses matter here: with braces the string would hold two characters, n and c, instead of n
// copies of c.
std::string bytes(size_t n, char c) { return std::string(n, c); }

// Yields the 25 bytes 0x01 to 0x19 in rising order.
std::string counting_key() {
  std::string k;
  for (char c = 1; c <= 25; ++c) k.push_back(c);
  return k;
}

// Key and message are raw bytes whose lengths come from size(); mac is lower-case hex, as hex()
// writes it.
struct HmacCase {
  std::string key;
  std::string msg;
  std::string mac;
};

TEST(CalcHmacSha1, MatchesRfc2202) {
  // The 80-byte keys exceed SHA-1's 64-byte block, so HMAC hashes them before use. The last row
  // covers an empty key with an empty message.
  const HmacCase cases[] = {
      {bytes(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {bytes(20, '\xaa'), bytes(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {counting_key(), bytes(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {bytes(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {bytes(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {bytes(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
      {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
  };
  for (const auto& c : cases) {
    char out[ZIB_HMAC_SHA1_SIZE + 1];
    // One extra byte behind the digest holds a marker that must survive the call, which reveals a
    // write beyond the digest's size.
    out[ZIB_HMAC_SHA1_SIZE] = '\x5a';
    calc_hmac_sha1(c.key.data(), static_cast<int>(c.key.size()), c.msg.data(),
                   static_cast<int>(c.msg.size()), out);
    EXPECT_EQ(hex(out, ZIB_HMAC_SHA1_SIZE), c.mac) << "message '" << c.msg << "'";
    EXPECT_EQ(out[ZIB_HMAC_SHA1_SIZE], '\x5a') << "wrote past 20 bytes";
  }
}

TEST(CalcHmacSha256, MatchesRfc4231) {
  const std::string long_key = bytes(131, '\xaa');
  const HmacCase cases[] = {
      {bytes(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {bytes(20, '\xaa'), bytes(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {counting_key(), bytes(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {long_key, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {long_key,
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {"key", "", "5d5d139563c95b5967b9bd9a8c9b233a9dedb45072794cd232dc1b74832607d0"},
  };
  for (const auto& c : cases) {
    char out[ZIB_HMAC_SHA256_SIZE + 1];
    out[ZIB_HMAC_SHA256_SIZE] = '\x5a';
    calc_hmac_sha256(c.key.data(), static_cast<int>(c.key.size()), c.msg.data(),
                     static_cast<int>(c.msg.size()), out);
    EXPECT_EQ(hex(out, ZIB_HMAC_SHA256_SIZE), c.mac) << "message '" << c.msg << "'";
    EXPECT_EQ(out[ZIB_HMAC_SHA256_SIZE], '\x5a') << "wrote past 32 bytes";
  }
  // RFC 4231 case 5 gives the first 128 bits only.
  char out[ZIB_HMAC_SHA256_SIZE];
  const std::string key = bytes(20, '\x0c');
  // The message is 20 characters long. The buffer still has room for all 32 bytes, though only the
  // first 16 are compared.
  calc_hmac_sha256(key.data(), 20, "Test With Truncation", 20, out);
  EXPECT_EQ(hex(out, 16), "a3b6167473100ee06e0c796c2955552b");
}

TEST(CalcHmac, NegativeLengthsThrowWithTheFailingStep) {
  char out[ZIB_HMAC_SHA256_SIZE];
  const struct {
    void (*fn)(const char*, int, const char*, int, char*);
    const char* name;
  } fns[] = {{calc_hmac_sha1, "sha1"}, {calc_hmac_sha256, "sha256"}};
  for (const auto& f : fns) {
    // The message text is compared too, so the exception is caught by hand. ADD_FAILURE records a
    // failure without throwing, so the handler below runs only for the digest call's own
    // exception.
    try {
      f.fn("k", -1, "m", 1, out);
      ADD_FAILURE() << f.name << ": negative key length accepted";
    } catch (const vorn::crypto::DigestException& e) {
      EXPECT_STREQ(e.what(), "HMAC_Init_ex() failed") << f.name;
    }
    try {
      // With a valid key length the key step must pass, so the error has to name the update step
      // instead.
      f.fn("k", 1, "m", -1, out);
      ADD_FAILURE() << f.name << ": negative message length accepted";
    } catch (const vorn::crypto::DigestException& e) {
      EXPECT_STREQ(e.what(), "HMAC_Update() failed") << f.name;
    }
  }
}

TEST(CalcHashSha256, OneCallDigestOfEmptyAndAbc) {
  const auto empty = calc_hash_sha256("");
  EXPECT_EQ(hex(empty.data(), empty.size()), kSha256Empty);
  const auto abc = calc_hash_sha256("abc");
  EXPECT_EQ(hex(abc.data(), abc.size()), kSha256Abc);
}

TEST(CalcHashSha256Stream, FedInPiecesEqualsOneCall) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  vorn::crypto::ssl::SHA256* h = calc_hash_sha256_open_stream();
  for (size_t i = 0; i < text.size(); i += 7) {
    // The 43 characters go in as six pieces of 7 and a last one of 1, where min yields 43 - 42.
    const int n = static_cast<int>(std::min<size_t>(7, text.size() - i));
    calc_hash_sha256_update_stream(h, text.data() + i, n);
  }
  // A null pointer with length zero is accepted and must leave the digest unchanged.
  calc_hash_sha256_update_stream(h, nullptr, 0);
  const auto one = calc_hash_sha256(text);
  EXPECT_EQ(calc_hash_sha256_close_stream(&h), hex(one.data(), one.size()));
  EXPECT_EQ(h, nullptr);
}

TEST(CalcHashSha256Stream, CloseOfNoStreamIsDigestOfNoData) {
  vorn::crypto::ssl::SHA256* h = nullptr;
  EXPECT_EQ(calc_hash_sha256_close_stream(&h), kSha256Empty);
  EXPECT_EQ(h, nullptr);
  // Both a null handle and a null pointer to the handle count as a stream without data.
  EXPECT_EQ(calc_hash_sha256_close_stream(nullptr), kSha256Empty);
}

TEST(CalcHashSha256Stream, RestartReturnsDigestSoFarAndLeavesFreshStream) {
  vorn::crypto::ssl::SHA256* h = calc_hash_sha256_open_stream();
  calc_hash_sha256_update_stream(h, "abc", 3);
  EXPECT_EQ(calc_hash_sha256_restart_stream(&h), kSha256Abc);
  // Closing a null handle also returns the empty digest, so without this check the next one could
  // not tell a fresh stream from none.
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(calc_hash_sha256_close_stream(&h), kSha256Empty);
  EXPECT_EQ(h, nullptr);
}

TEST(CalcHashSha256Stream, NegativeLengthThrows) {
  vorn::crypto::ssl::SHA256* h = calc_hash_sha256_open_stream();
  EXPECT_THROW(calc_hash_sha256_update_stream(h, "abc", -1), vorn::crypto::DigestException);
  // The refused update adds nothing and leaves the stream usable: closing it still gives the
  // digest of no data.
  EXPECT_EQ(calc_hash_sha256_close_stream(&h), kSha256Empty);
}

}  // namespace
