/*
 * Checks the byte list from both ends: bytes go in through appends, holes, streams and base64, and
 * come out through to_str or an iterator. Most tests build a small list, run one operation and
 * compare the flattened text. Two promises recur: a read past the end throws end_of_buffer and
 * leaves the iterator where it was, and a failed base64 decode leaves the target list as it was.
 * An iterator follows its list, so bytes appended later become readable through it.
 */
#include "buffer/list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

using vorn::buffer::end_of_buffer;
using vorn::buffer::list;
using vorn::buffer::malformed_input;

namespace {

// The view carries its length, so NUL bytes inside it reach the list; a bare char literal passed
// here still ends at its first NUL.
list make_list(std::string_view bytes) {
  list bl;
  bl.append(bytes);
  return bl;
}

}  // namespace

// Decoders name themselves by signature texts that spell the iterator type this way.
struct SignatureProbe {
  // The text shows the parameter's full type, including an inline namespace that the source
  // spelling leaves out.
  static const char* decode(vorn::buffer::list::const_iterator&) { return __PRETTY_FUNCTION__; }
};

TEST(BufferList, IteratorTypeSpellsInlineVersionNamespace) {
#if defined(__clang__) || !defined(__GNUC__)
  // clang defines __GNUC__ as well, which is why the condition names it separately.
  GTEST_SKIP() << "the expected spelling is g++'s";
#endif
  list bl;
  auto it = bl.begin();
  EXPECT_STREQ(
      SignatureProbe::decode(it),
      "static const char* SignatureProbe::decode(vorn::buffer::v15_2_0::list::const_iterator&)");
}

TEST(BufferList, AppendsBytesTextAndChars) {
  list bl;
  bl.append("ab", 2);
  // The explicit length keeps the NUL; a view made from the bare literal would hold only "c".
  bl.append(std::string_view("c\0d", 3));
  bl.append('e');
  bl.append(make_list("fg"));
  EXPECT_EQ(bl.length(), 8u);
  EXPECT_EQ(bl.to_str(), std::string("abc\0defg", 8));
  // The length goes with c_str() because the NUL at index 3 would cut a plain C string to "abc".
  EXPECT_EQ(std::string(bl.c_str(), bl.length()), bl.to_str());
}

// The argument's type sets the width, so the four calls write 1 + 2 + 4 + 8 = 15 bytes. The last
// one, -2 in two's complement, is fe followed by seven ff.
TEST(BufferList, AppendLeWritesLittleEndian) {
  list bl;
  bl.append_le(uint8_t{0xfe});
  bl.append_le(uint16_t{0x0102});
  bl.append_le(uint32_t{0x01020304});
  bl.append_le(int64_t{-2});
  EXPECT_EQ(bl.to_str(), std::string("\xfe\x02\x01\x04\x03\x02\x01"
                                     "\xfe\xff\xff\xff\xff\xff\xff\xff",
                                     15));
}

TEST(BufferList, HoleIsFilledAfterLaterAppends) {
  list bl;
  bl.append('x');
  list::hole h = bl.append_hole(4);
  // Enough growth to move the storage.
  bl.append(std::string(10000, 'y'));
  // The position is relative to the hole. The hole starts at byte 1 of the list, so A and B land
  // in bytes 2 and 3, while the unwritten hole bytes 1 and 4 read as zero.
  h.copy_in(1, "AB", 2);
  EXPECT_EQ(h.offset(), 1u);
  EXPECT_EQ(bl.to_str().substr(0, 6), std::string("x\0AB\0y", 6));
  EXPECT_EQ(bl.length(), 10005u);
}

TEST(BufferList, HoleRefusesWritesOutsideItsRange) {
  list bl;
  list::hole h = bl.append_hole(2);
  // Two bytes from position 1 would end at 3, past the hole's 2.
  EXPECT_THROW(h.copy_in(1, "AB", 2), std::out_of_range);
  // A start beyond the hole is refused even when nothing would be written.
  EXPECT_THROW(h.copy_in(3, "", 0), std::out_of_range);
  // Clearing takes away the bytes the hole stood for, so even a write within its old range has to
  // throw.
  bl.clear();
  EXPECT_THROW(h.copy_in(0, "A", 1), std::out_of_range);
}

TEST(BufferList, ClearAndDisposeEmptiesTheList) {
  list bl = make_list("some bytes");
  // Disposing goes through buffers(), yet length() and new iterators must agree that the list is
  // empty, and it must accept appends afterwards.
  bl.buffers().clear_and_dispose();
  EXPECT_TRUE(bl.buffers().empty());
  EXPECT_EQ(bl.length(), 0u);
  EXPECT_TRUE(bl.begin().end());
  bl.append("z");
  EXPECT_EQ(bl.to_str(), "z");
}

TEST(BufferList, ReadStreamTakesWholeStreamIncludingNulBytes) {
  std::string text(10000, 'p');
  text[5000] = '\0';
  std::istringstream in(text);
  list bl;
  bl.append("pre:");
  // The stream's bytes go behind what the list already holds, and success is 0, not a byte count.
  ASSERT_EQ(bl.read_stream(in), 0);
  EXPECT_EQ(bl.to_str(), "pre:" + text);

  std::istringstream empty;
  list none;
  EXPECT_EQ(none.read_stream(empty), 0);
  EXPECT_EQ(none.length(), 0u);
}

TEST(BufferList, ReadStreamReportsReadError) {
  // A stream buffer that fails after its first bytes.
  struct FailingBuf : std::streambuf {
    int calls = 0;
    // The first call offers three bytes and the second throws, so the failure comes after some
    // data was read. It must come back as -EIO instead of leaving read_stream as an exception.
    int_type underflow() override {
      if (calls++ > 0) throw std::runtime_error("device error");
      setg(data, data, data + 3);
      return traits_type::to_int_type(data[0]);
    }
    char data[3] = {'a', 'b', 'c'};
  } buf;
  std::istream in(&buf);
  list bl;
  EXPECT_EQ(bl.read_stream(in), -EIO);
}

TEST(BufferIterator, ReadsCopiesAndTracksPosition) {
  list bl = make_list("0123456789");
  auto it = bl.begin();
  char two[2];
  it.copy(2, two);
  EXPECT_EQ(std::string(two, 2), "01");
  std::string s = ">";
  // Copying to a string appends to it, unlike the char form, which fills the caller's array.
  it.copy(3, s);
  EXPECT_EQ(s, ">234");
  EXPECT_EQ(it.get_off(), 5u);
  EXPECT_EQ(it.get_remaining(), 5u);
  EXPECT_EQ(it.rest(), "56789");

  auto shallow = it;
  shallow.skip(4);
  EXPECT_EQ(shallow.get_off(), 9u);
  EXPECT_EQ(it.get_off(), 5u) << "a copy advances on its own";

  // From 5 this moves to 6, which leaves exactly the four bytes read next, so the iterator ends at
  // 10.
  it += 1;
  list out;
  it.copy(4, out);
  EXPECT_EQ(out.to_str(), "6789");
  EXPECT_TRUE(it.end());
  EXPECT_EQ(it.rest(), "");
}

TEST(BufferIterator, SeesBytesAppendedAfterItWasMade) {
  list bl = make_list("ab");
  auto it = bl.begin();
  it.skip(2);
  EXPECT_TRUE(it.end());
  // Being at the end is not remembered: the same iterator has two bytes to read once the list
  // grows.
  bl.append("cd");
  EXPECT_EQ(it.get_remaining(), 2u);
  std::string s;
  it.copy(2, s);
  EXPECT_EQ(s, "cd");
}

TEST(BufferIterator, FrameRemainingIsTheNearerOfFrameEndAndListEnd) {
  const list bl = make_list("abcdefgh");
  auto it = bl.begin();
  it.skip(2);
  EXPECT_EQ(it.get_frame_remaining(), 6u) << "no frame: the list's end";
  // The position is 2 and the list ends at 8. A frame end counts from the start of the list, so 5
  // leaves 3, while 20 is held to the list's 6. A frame end behind the position, such as 1, gives
  // 0 and must not wrap around to a huge unsigned value.
  struct Case {
    std::size_t frame_end;
    std::size_t remaining;
  } cases[] = {{5, 3}, {8, 6}, {20, 6}, {2, 0}, {1, 0}};
  for (const Case& c : cases) {
    it.set_frame_end(c.frame_end);
    EXPECT_EQ(it.get_frame_remaining(), c.remaining) << c.frame_end;
    EXPECT_EQ(it.get_remaining(), 6u) << "reads are not held to the frame";
  }
  // Reads past the frame's end still go on to the list's end.
  it.set_frame_end(3);
  std::string s;
  it.copy(4, s);
  EXPECT_EQ(s, "cdef");
  // The read went on to position 6, beyond the frame end of 3.
  EXPECT_EQ(it.get_frame_remaining(), 0u);
  EXPECT_EQ(list::const_iterator().get_frame_remaining(), 0u);
}

TEST(BufferIterator, EveryReadPastEndThrowsAndKeepsPosition) {
  list bl = make_list("abc");
  struct Case {
    const char* what;
    void (*read)(list::const_iterator&);
  };
  // Each entry asks for 4 bytes of a 3-byte list. The lambdas capture nothing, which lets them
  // convert to plain function pointers.
  const Case cases[] = {
      {"copy to chars",
       [](list::const_iterator& it) {
         char buf[4];
         it.copy(4, buf);
       }},
      {"copy to string",
       [](list::const_iterator& it) {
         std::string s;
         it.copy(4, s);
       }},
      {"copy to list",
       [](list::const_iterator& it) {
         list l;
         it.copy(4, l);
       }},
      {"skip", [](list::const_iterator& it) { it.skip(4); }},
      {"advance", [](list::const_iterator& it) { it.advance(4); }},
      {"operator+=", [](list::const_iterator& it) { it += 4; }},
  };
  for (const Case& c : cases) {
    auto it = bl.begin();
    EXPECT_THROW(c.read(it), end_of_buffer) << c.what;
    EXPECT_EQ(it.get_off(), 0u) << c.what;
  }
  // A huge length is refused before anything is allocated for it.
  auto it = bl.begin();
  std::string s;
  // Sizing the string before checking the length would raise a standard library exception instead
  // of end_of_buffer.
  EXPECT_THROW(it.copy(size_t{1} << 62, s), end_of_buffer);
  EXPECT_TRUE(s.empty());
  // Zero-byte reads at the end are fine, even on an empty or default iterator.
  list::const_iterator none;
  EXPECT_NO_THROW(none.copy(0, s));
  EXPECT_TRUE(none.end());
  char c;
  EXPECT_THROW(none.copy(1, &c), end_of_buffer);
}

TEST(BufferErrors, TextsAreComposedFromMessageAndDescription) {
  const end_of_buffer eob;
  EXPECT_STREQ(eob.what(), "End of buffer [buffer:2]");
  EXPECT_EQ(eob.code().value(), 2);
  EXPECT_STREQ(eob.code().category().name(), "buffer");

  const malformed_input bare;
  EXPECT_STREQ(bare.what(), "Malformed input [buffer:3]");
  EXPECT_EQ(bare.code().value(), 3);
  // Error categories are compared by address, so both error types have to share one category
  // object.
  EXPECT_EQ(&bare.code().category(), &eob.code().category());

  const malformed_input named("Decoder at 'f' v=1 cannot decode v=2 minimal_decoder=2");
  EXPECT_STREQ(
      named.what(),
      "Decoder at 'f' v=1 cannot decode v=2 minimal_decoder=2: Malformed input [buffer:3]");

  // Catchable through the common base and as a standard exception.
  try {
    throw malformed_input("x");
  } catch (const vorn::buffer::error& e) {
    EXPECT_STREQ(e.what(), "x: Malformed input [buffer:3]");
  }
  try {
    throw end_of_buffer();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "End of buffer [buffer:2]");
  }
}

TEST(BufferBase64, RoundTripsEveryRemainderLength) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  // Lengths 0 to 7 meet each remainder modulo 3 at least twice, and so each padding form. The two
  // slices bring in both the lowest and the highest byte values; for 0 both are empty.
  for (size_t n = 0; n <= 7; ++n) {
    for (const std::string& src : {bytes.substr(0, n), bytes.substr(256 - n)}) {
      list encoded;
      make_list(src).encode_base64(encoded);
      EXPECT_EQ(encoded.length() % 4, 0u);
      list decoded;
      decoded.decode_base64(encoded);
      EXPECT_EQ(decoded.to_str(), src) << "length " << n;
    }
  }
  // 256 bytes leave a remainder of 1, so the whole alphabet of byte values also passes through a
  // padded final group.
  list all_encoded;
  make_list(bytes).encode_base64(all_encoded);
  list all_decoded;
  all_decoded.decode_base64(all_encoded);
  EXPECT_EQ(all_decoded.to_str(), bytes);
}

TEST(BufferBase64, KnownTexts) {
  struct Case {
    std::string_view text;
    std::string_view bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"aGVsbG8=", "hello"},
      {"+/8=", "\xfb\xff"},
      {"AAAA", std::string_view("\0\0\0", 3)},
  };
  for (const Case& c : cases) {
    list decoded;
    decoded.decode_base64(make_list(c.text));
    EXPECT_EQ(decoded.to_str(), c.bytes) << c.text;
    list encoded;
    make_list(c.bytes).encode_base64(encoded);
    EXPECT_EQ(encoded.to_str(), c.text);
  }
}

TEST(BufferBase64, MalformedTextThrowsAndAppendsNothing) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The length is checked first: the 9-character text with a newline reports its length, while the
  // 8-character one reports the newline as an invalid character. Padding is accepted only at the
  // end of the last group.
  const Case cases[] = {
      {"aGVsbG8", "base64 decode: length is not a multiple of 4"},
      {"a", "base64 decode: length is not a multiple of 4"},
      {"aGVs\nbG8=", "base64 decode: length is not a multiple of 4"},
      {"aGVsbG8*", "base64 decode: invalid character"},
      {"aGV sbG8", "base64 decode: invalid character"},
      {"aGVs\nbG8", "base64 decode: invalid character"},
      {"aGVs-G8_", "base64 decode: invalid character"},
      {"aG\xc3\xa9", "base64 decode: invalid character"},
      {"aG=sbG8=", "base64 decode: bad padding"},
      {"aGV=bG8=", "base64 decode: bad padding"},
      {"Zg==Zg==", "base64 decode: bad padding"},
      {"Z===", "base64 decode: bad padding"},
      {"====", "base64 decode: bad padding"},
      {"Zg=A", "base64 decode: bad padding"},
  };
  for (const Case& c : cases) {
    list out = make_list("kept");
    try {
      out.decode_base64(make_list(c.text));
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const malformed_input& e) {
      EXPECT_EQ(std::string(e.what()), std::string(c.message) + ": Malformed input [buffer:3]")
          << c.text;
    }
    // Texts such as "aGVsbG8*" fail in their second group, so bytes from a good first group must
    // not have been added.
    EXPECT_EQ(out.to_str(), "kept") << c.text;
  }
}
