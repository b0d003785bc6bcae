/*
 * Checks percent-encoding, decoding, the hex digit table and prefix removal against expectations
 * worked out in the tests. The table and the encoder are tried on all 256 byte values, so a wrong
 * entry shows up by its number. Decoding is checked case by case and then as the inverse of
 * encoding.
 */
#include "zib/ids/url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(HexDigitValue, MapsExactlyTheHexDigits) {
  struct Digit {
    char byte;
    int value;
  } digits[] = {
      {'0', 0},  {'1', 1},  {'2', 2},  {'3', 3},  {'4', 4},  {'5', 5},  {'6', 6},  {'7', 7},
      {'8', 8},  {'9', 9},  {'A', 10}, {'B', 11}, {'C', 12}, {'D', 13}, {'E', 14}, {'F', 15},
      {'a', 10}, {'b', 11}, {'c', 12}, {'d', 13}, {'e', 14}, {'f', 15},
  };
  bool is_digit[256] = {};
  for (const auto& d : digits) {
    // The table is indexed by byte value, so the char goes through unsigned char first; a plain
    // char may be signed.
    const auto b = static_cast<unsigned char>(d.byte);
    EXPECT_EQ(hex_digit_value[b], d.value) << "digit " << d.byte;
    is_digit[b] = true;
  }
  // Everything else, the neighbours of the digit ranges ('/', ':', '@', 'G', '`', 'g') included.
  for (int b = 0; b < 256; ++b) {
    if (!is_digit[b]) {
      EXPECT_EQ(hex_digit_value[b], -1) << "byte " << b;
    }
  }
}

TEST(UrlEncode, KeepsExactlyLettersDigitsAndTheUnreservedSet) {
  const char* kept_punct = "!$'()*-._|~";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // strchr also finds the terminating NUL of its string, so without the test for 0 byte 0 would
    // count as kept.
    const bool kept = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      (b != 0 && std::strchr(kept_punct, b) != nullptr);
    // Room for "%", two hex digits and the NUL; b never exceeds 255, so two digits are enough.
    char escaped[4];
    snprintf(escaped, sizeof(escaped), "%%%02X", b);
    const std::string expected = kept ? std::string(1, c) : std::string(escaped);
    EXPECT_EQ(url_encode(std::string(1, c)), expected) << "byte " << b;
  }
}

TEST(UrlEncode, SlashFollowsTheFlagAndOutputIsAppended) {
  EXPECT_EQ(url_encode("a b/c?d=e", false), "a%20b/c%3Fd%3De");
  EXPECT_EQ(url_encode("a b/c?d=e", true), "a%20b%2Fc%3Fd%3De");
  EXPECT_EQ(url_encode("\xc3\xa9~"), "%C3%A9~");

  std::string dst = "prefix:";
  // This overload appends: "prefix:" has to survive in front of the encoded text.
  url_encode("x y", dst, true);
  EXPECT_EQ(dst, "prefix:x%20y");

  std::string esc;
  zib_uri_escape_char('\x0a', esc);
  zib_uri_escape_char('\xff', esc);
  EXPECT_EQ(esc, "%0A%FF");
}

TEST(UrlDecode, DecodesEscapesAndPlusAfterQuery) {
  struct Case {
    std::string in;
    bool in_query;
    std::string out;
  } cases[] = {
      {"a+b%20c?x=1+2", false, "a+b c?x=1 2"},
      {"a+b%20c?x=1+2", true, "a b c?x=1 2"},
      {"abc%4", false, "abc"},  // an incomplete escape ends the text
      {"abc%", false, "abc"},
      {"abc%zz1", false, ""},  // a bad escape empties the whole result
      {"%C3%a9", false, "\xc3\xa9"},
      {"%\xc3\xa9", false, ""},
      {"%00x", false, std::string("\0x", 2)},
      {"%2B", true, "+"},         // an escaped plus stays a plus
      {"a%3F+b", false, "a?+b"},  // only a literal "?" starts the query
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_decode(c.in, c.in_query), c.out)
        << "input '" << c.in << "' in_query " << c.in_query;
  }
}

TEST(UrlDecode, RoundTripsUrlEncode) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // Holds for "+" and "?" too, because the encoder writes them as %2B and %3F: the decoder sees no
  // literal plus to turn into a space.
  EXPECT_EQ(url_decode(url_encode(all)), all);
}

TEST(UrlRemovePrefix, RemovesOnlyTheFirstMatchingPrefix) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"https://www.example.com", "www.example.com"},
      {"http://www.example.com", "www.example.com"},
      {"www.example.com", "example.com"},
      {"x.http://y", "x.y"},
      {"a.www.b", "a.b"},
      {"example.com", "example.com"},
      {"https://a/http://b", "https://a/b"},  // "http://" is looked for first
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_remove_prefix(c.in), c.out) << "input '" << c.in << "'";
  }
}

}  // namespace
