/*
 * Checks the binary encoding of versioned records and of basic types against literal bytes, exact
 * error texts and cursor offsets. The small record types stand for readers and writers of
 * different versions, and the helpers encode a value, read it back, or turn a failed decode into
 * its message. The first group of tests covers the frame around a record: header, skipping, length
 * checks and nested frame ends. The second covers the values inside, including counts that claim
 * more than the input holds. Decoding moves the iterator passed in, so the records in a list must
 * be read in the order they were written.
 */
#include "include/encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/wire.h"

using vorn::buffer::end_of_buffer;
using vorn::buffer::list;
using vorn::buffer::malformed_input;

namespace {

using wire::bytes;

// Ending shared by the malformed-input texts. Running out of bytes gives a different text, ending
// in [buffer:2], so a comparison of the whole message also tells which of the two errors was
// thrown.
constexpr char kMalformed[] = ": Malformed input [buffer:3]";

// A version-2 record of one string, compatible back to version 1.
struct Named {
  // Passed to the frame reader, which puts it at the front of its error texts. Tests that build an
  // EnvelopeReader by hand borrow it where the text does not matter.
  static constexpr char kSignature[] =
      "void Named::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
  std::string name;

  void encode(list& bl) const {
    // Writes version 2 and oldest compatible reader 1, then a 4-byte length. Fields must go
    // between the start and finish macros to be counted in that length.
    ENCODE_START(2, 1, bl);
    vorn::encode(name, bl);
    ENCODE_FINISH(bl);
  }
  void decode(list::const_iterator& p) {
    // The 2 is the highest version this reader knows. A frame is refused on its compatible byte,
    // not its version, so version 3 with compatible 1 still reads.
    DECODE_START(2, p, kSignature);
    vorn::decode(name, p);
    DECODE_FINISH(p);
  }
};

// What a newer writer of Named adds: two fields after the name.
struct NamedV3 {
  std::string name;
  uint64_t size = 0;
  std::string tag;

  void encode(list& bl) const {
    // The compatible byte stays at 1 because the new fields come after the name, where an older
    // reader can stop early and skip them.
    ENCODE_START(3, 1, bl);
    vorn::encode(name, bl);
    vorn::encode(size, bl);
    vorn::encode(tag, bl);
    ENCODE_FINISH(bl);
  }
};

// A reader that expects one more field than the frame holds.
struct Greedy {
  static constexpr char kSignature[] =
      "void Greedy::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
  std::string name;
  uint32_t extra = 0;

  void decode(list::const_iterator& p) {
    DECODE_START(2, p, kSignature);
    vorn::decode(name, p);
    // An integer read is not held to the frame's end, so this can take bytes of the next record
    // and succeed. DECODE_FINISH is what notices that the cursor has passed the end.
    vorn::decode(extra, p);
    DECODE_FINISH(p);
  }
};

// A record read in the legacy envelope: compatible byte from version 2, length from 3.
struct Legacy {
  static constexpr char kSignature[] =
      "void Legacy::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
  uint16_t id = 0;
  uint8_t seen_v = 0;
  uint8_t seen_compat = 0;

  void decode(list::const_iterator& p) {
    // The arguments are the reader's version 4, the first version with a compatible byte (2) and
    // the first with a length (3). The macro also brings struct_v and envelope_reader_ into scope,
    // which the next two lines use.
    DECODE_START_LEGACY_COMPAT_LEN(4, 2, 3, p, kSignature);
    seen_v = struct_v;
    // Stays 0 for a version-1 record, which has no such byte.
    seen_compat = envelope_reader_.struct_compat();
    vorn::decode(id, p);
    DECODE_FINISH(p);
  }
};

// A record that holds others: a nested frame and a list of frames inside its body.
struct Outer {
  static constexpr char kSignature[] =
      "void Outer::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
  // Each Named carries its own header, so a reader of Outer can step over fields added to Named
  // without knowing them.
  Named head;
  std::vector<Named> items;
  uint8_t tail = 0;

  void encode(list& bl) const {
    ENCODE_START(1, 1, bl);
    vorn::encode(head, bl);
    vorn::encode(items, bl);
    vorn::encode(tail, bl);
    ENCODE_FINISH(bl);
  }
  void decode(list::const_iterator& p) {
    DECODE_START(1, p, kSignature);
    vorn::decode(head, p);
    vorn::decode(items, p);
    vorn::decode(tail, p);
    DECODE_FINISH(p);
  }
};

template <typename T>
list encoded(const T& v) {
  list bl;
  vorn::encode(v, bl);
  return bl;
}

// Besides returning the value, fails the calling test if decoding leaves bytes over, so a wrong
// length is caught even when the value compares equal.
template <typename T>
T round_trip(const T& v) {
  const list bl = encoded(v);
  auto p = bl.begin();
  T out{};
  vorn::decode(out, p);
  EXPECT_TRUE(p.end()) << "bytes left after decode: " << p.get_remaining();
  return out;
}

// Turns the outcome of a decode into a string, which lets tests compare errors as text and keep
// instantiations of this function as plain function pointers in their case tables.
template <typename T>
std::string what_of_decode(const list& bl) {
  auto p = bl.begin();
  T out{};
  try {
    vorn::decode(out, p);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(Envelope, WritesVersionCompatLengthThenBody) {
  const list bl = encoded(Named{"abc"});
  // The length 13 is given because the bytes contain zeros that would end a C string. The literal
  // is split before abc because those letters are hex digits and would be taken into the preceding
  // escape. The frame length is 7: 4 bytes of string length and 3 of text.
  EXPECT_EQ(bl.to_str(), std::string("\x02\x01\x07\x00\x00\x00\x03\x00\x00\x00"
                                     "abc",
                                     13));
  EXPECT_EQ(round_trip(Named{"abc"}).name, "abc");
}

TEST(Envelope, NestedFramesAndListsOfFramesRoundTrip) {
  // The body is 50 bytes, 0x32 in the header: head takes 6 + 4 + 1 = 11, the items 4 for the count
  // plus 11 + 10 + 13, and tail 1.
  const Outer in{{"h"}, {{"a"}, {""}, {"ccc"}}, 9};
  const list bl = encoded(in);
  // Outer header, then head's complete frame at the start of the body.
  EXPECT_EQ(bl.to_str().substr(0, 8), std::string("\x01\x01\x32\x00\x00\x00\x02\x01", 8));
  const Outer out = round_trip(in);
  EXPECT_EQ(out.head.name, "h");
  ASSERT_EQ(out.items.size(), 3u);
  EXPECT_EQ(out.items[2].name, "ccc");
  EXPECT_EQ(out.tail, 9);
}

TEST(Envelope, NewerCompatibleVersionIsRefusedWithExactText) {
  // Struct version 4, oldest compatible reader 3, against a version-2 reader.
  const list bl =
      bytes(std::string("\x04\x03\x07\x00\x00\x00\x03\x00\x00\x00"
                        "abc",
                        13));
  EXPECT_EQ(what_of_decode<Named>(bl),
            std::string("Decoder at 'void Named::decode(vorn::buffer::v15_2_0::list::"
                        "const_iterator&)' v=2 cannot decode v=4 minimal_decoder=3") +
                kMalformed);
}

TEST(Envelope, NewerWriterExtraFieldsAreSkippedSoNextRecordReads) {
  list bl;
  // This body has 7 bytes for the name, 8 for size and 9 for tag, 24 in all. The version-2 reader
  // takes 7 and its finish skips the other 17, which puts the cursor on the next header.
  vorn::encode(NamedV3{"abc", 1234, "extra"}, bl);
  vorn::encode(Named{"next"}, bl);
  vorn::encode(uint32_t{77}, bl);

  auto p = bl.begin();
  Named first, second;
  vorn::decode(first, p);
  vorn::decode(second, p);
  uint32_t trailer = 0;
  vorn::decode(trailer, p);
  EXPECT_EQ(first.name, "abc");
  EXPECT_EQ(second.name, "next");
  EXPECT_EQ(trailer, 77u);
  EXPECT_TRUE(p.end());
}

TEST(Envelope, LengthBeyondInputFailsBeforeAnyFieldIsRead) {
  // Length 8 with only 7 body bytes present.
  const list bl =
      bytes(std::string("\x02\x01\x08\x00\x00\x00\x03\x00\x00\x00"
                        "abc",
                        13));
  auto p = bl.begin();
  // The preset name shows whether the decoder reached its first field, since decoding a string
  // replaces what it held.
  Named out{"untouched"};
  try {
    out.decode(p);
    ADD_FAILURE() << "decoded a frame longer than its input";
  } catch (const malformed_input& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string(Named::kSignature) + " decode past end of struct encoding" + kMalformed);
  }
  EXPECT_EQ(out.name, "untouched");
  // The cursor stays behind the 6 header bytes after the failure. It is not moved back to the
  // start of the record.
  EXPECT_EQ(p.get_off(), 6u) << "only the header was read";
}

TEST(Envelope, ReadingPastFrameEndFailsAtFinish) {
  // The frame holds only the name; the following bytes belong to the next record.
  list bl = encoded(Named{"abc"});
  // Gives the extra field 4 real bytes to read. The name ends at offset 13, the frame's end, and
  // extra then moves the cursor to 17, so the error comes from the finish check and not from
  // running out of input.
  vorn::encode(uint32_t{5}, bl);
  EXPECT_EQ(what_of_decode<Greedy>(bl),
            std::string(Greedy::kSignature) + " decode past end of struct encoding" + kMalformed);
}

TEST(Envelope, TruncatedInputThrowsEndOfBuffer) {
  const std::string whole(
      "\x02\x01\x07\x00\x00\x00\x03\x00\x00\x00"
      "abc",
      13);
  // Cut inside the header: end of buffer. Cut inside the body: the length check refuses it.
  for (size_t n = 0; n < 6; ++n) {
    EXPECT_EQ(what_of_decode<Named>(bytes(whole.substr(0, n))), "End of buffer [buffer:2]")
        << "cut at " << n;
  }
  // From 6 bytes on the header is complete and its length of 7 can be compared with what follows.
  // Even 12 bytes leave 6 for the body, one too few.
  for (size_t n = 6; n < whole.size(); ++n) {
    EXPECT_EQ(what_of_decode<Named>(bytes(whole.substr(0, n))),
              std::string(Named::kSignature) + " decode past end of struct encoding" + kMalformed)
        << "cut at " << n;
  }
  // A frame whose body claims a longer string than the body holds.
  const list lying = bytes(std::string("\x02\x01\x04\x00\x00\x00\x09\x00\x00\x00", 10));
  EXPECT_EQ(what_of_decode<Named>(lying), "End of buffer [buffer:2]");
}

TEST(Envelope, LegacyFormReadsOldRecordsWithoutCompatOrLength) {
  struct Case {
    const char* what;
    std::string input;
    uint8_t v;
    uint8_t compat;
    uint16_t id;
    size_t consumed;
  };
  // Each input ends in a 0xff that must stay unread. Version 1 uses 1 + 2 bytes and version 2 uses
  // 2 + 2. Version 3 uses a 6-byte header and a 3-byte body, whose last byte 0xee is skipped by
  // length, so 9 are consumed.
  const Case cases[] = {
      {"version 1: version byte then body", std::string("\x01\x34\x12\xff", 4), 1, 0, 0x1234, 3},
      {"version 2: compatible byte, no length", std::string("\x02\x01\x34\x12\xff", 5), 2, 1,
       0x1234, 4},
      {"version 3: full header, extra body skipped",
       std::string("\x03\x02\x03\x00\x00\x00\x34\x12\xee\xff", 10), 3, 2, 0x1234, 9},
  };
  for (const Case& c : cases) {
    const list bl = bytes(c.input);
    auto p = bl.begin();
    Legacy out;
    out.decode(p);
    EXPECT_EQ(out.seen_v, c.v) << c.what;
    EXPECT_EQ(out.seen_compat, c.compat) << c.what;
    EXPECT_EQ(out.id, c.id) << c.what;
    EXPECT_EQ(p.get_off(), c.consumed) << c.what;
  }
  // The compatible version is only tested where it exists: a version-1 record's first body
  // byte is not mistaken for it, but a version-2 record asking for reader 5 is refused.
  EXPECT_EQ(what_of_decode<Legacy>(bytes(std::string("\x01\x09\x00", 3))), "(no error)");
  EXPECT_EQ(what_of_decode<Legacy>(bytes(std::string("\x02\x05\x00\x00", 4))),
            std::string("Decoder at '") + Legacy::kSignature +
                "' v=4 cannot decode v=2 minimal_decoder=5" + kMalformed);
  // At version 3 the length is present and tested: it claims 9 body bytes where 2 follow.
  EXPECT_EQ(what_of_decode<Legacy>(bytes(std::string("\x03\x01\x09\x00\x00\x00\x00\x00", 8))),
            std::string(Legacy::kSignature) + " decode past end of struct encoding" + kMalformed);
}

// The helpers a decoder body throws with itself give the reader's own texts.
TEST(Envelope, DecodeErrorHelpersThrowTheReadersTexts) {
  // The lambdas capture nothing, so they convert to plain function pointers. The row with 255 and
  // 0 shows that versions appear in the text as decimal numbers.
  struct Case {
    void (*fail)();
    std::string what;
  } cases[] = {
      {[] { vorn::throw_cannot_decode("void V::decode(it&)", 1, 7, 2); },
       std::string("Decoder at 'void V::decode(it&)' v=1 cannot decode v=7 minimal_decoder=2") +
           kMalformed},
      {[] { vorn::throw_cannot_decode("s", 255, 0, 0); },
       std::string("Decoder at 's' v=255 cannot decode v=0 minimal_decoder=0") + kMalformed},
      {[] { vorn::throw_past_end("void V::decode(it&)"); },
       std::string("void V::decode(it&) decode past end of struct encoding") + kMalformed},
  };
  for (const auto& c : cases) {
    try {
      c.fail();
      // Reached only if the helper returns, which a decoder relying on it to leave the function
      // must never see.
      ADD_FAILURE() << "returned: " << c.what;
    } catch (const malformed_input& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
    }
  }
}

TEST(Envelope, ReaderReportsBodyRemaining) {
  const list bl = encoded(NamedV3{"ab", 1, "t"});
  auto p = bl.begin();
  // Opens the frame directly, without the macros. The cursor now stands at the first body byte,
  // and version 3 is accepted by this version-2 reader because the compatible byte is 1.
  vorn::EnvelopeReader frame(2, p, Named::kSignature);
  EXPECT_TRUE(frame.has_end());
  EXPECT_EQ(frame.struct_v(), 3);
  EXPECT_EQ(frame.struct_compat(), 1);
  // The body holds a 2-letter name (4 + 2), a 64-bit size (8) and a 1-letter tag (4 + 1).
  EXPECT_EQ(frame.body_remaining(), 6u + 8u + 5u);
  std::string name;
  vorn::decode(name, p);
  // The count follows the shared cursor: reading the name through p took 6 of the 19 bytes.
  EXPECT_EQ(frame.body_remaining(), 13u);
  // Skips the 13 unread bytes, which is why the cursor is at the end of the list afterwards.
  frame.finish();
  EXPECT_TRUE(p.end());
}

TEST(Envelope, FrameEndFollowsTheInnermostOpenFrame) {
  // The value frame_end() has while no frame is open. The bytes remaining are then counted to the
  // end of the input.
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  // Offsets: outer header 0-5, inner header 6-11, inner body 12-13, "cd" 14-15, "ef" 16-17.
  const list bl =
      bytes(std::string("\x01\x01\x0a\x00\x00\x00"
                        "\x01\x01\x02\x00\x00\x00"
                        "abcdef",
                        18));
  auto p = bl.begin();
  EXPECT_EQ(p.frame_end(), kNone);
  EXPECT_EQ(p.get_frame_remaining(), 18u);
  {
    vorn::EnvelopeReader outer(1, p, Named::kSignature);
    // The outer body starts at offset 6 and is 10 long, so it ends at 16.
    EXPECT_EQ(p.frame_end(), 16u);
    EXPECT_EQ(p.get_frame_remaining(), 10u);
    {
      vorn::EnvelopeReader inner(1, p, Named::kSignature);
      // The inner body starts at 12 and is 2 long. While this reader is open its end, 14, replaces
      // the outer one.
      EXPECT_EQ(p.frame_end(), 14u);
      EXPECT_EQ(p.get_frame_remaining(), 2u);
      auto copy = p;
      EXPECT_EQ(copy.get_frame_remaining(), 2u) << "a copy reads the same frame";
      // Moves the cursor over the unread "ab" to 14, so 2 bytes of the outer frame remain once its
      // end of 16 is back in force.
      inner.finish();
    }
    EXPECT_EQ(p.frame_end(), 16u);
    EXPECT_EQ(p.get_frame_remaining(), 2u);
    outer.finish();
  }
  EXPECT_EQ(p.frame_end(), kNone);
  EXPECT_EQ(p.get_off(), 16u);
  EXPECT_EQ(p.get_frame_remaining(), 2u);

  // A reader left without finish(), as an error leaves it, puts the enclosing end back too.
  auto q = bl.begin();
  {
    vorn::EnvelopeReader left(1, q, Named::kSignature);
    EXPECT_EQ(q.frame_end(), 16u);
  }
  EXPECT_EQ(q.frame_end(), kNone);

  // An error thrown inside nested readers puts back each end it crosses: a decoder that catches
  // it reads on in its own frame, and one that lets it pass leaves the caller's end (17 here).
  // Greedy takes "abcd" for the length of its name and throws inside the inner frame.
  auto x = bl.begin();
  // A limit that is neither the outer frame's 16 nor the value for no frame, so the checks below
  // can tell a restored end from a cleared one.
  x.set_frame_end(17);
  {
    vorn::EnvelopeReader outer(1, x, Named::kSignature);
    Greedy inner;
    EXPECT_THROW(inner.decode(x), end_of_buffer);
    EXPECT_EQ(x.frame_end(), 16u) << "caught inside the outer frame";
    // The caught error leaves the outer reader usable: it can still be finished, and the limit of
    // 17 returns when it goes out of scope.
    outer.finish();
  }
  EXPECT_EQ(x.frame_end(), 17u);
  auto y = bl.begin();
  y.set_frame_end(17);
  try {
    vorn::EnvelopeReader outer(1, y, Named::kSignature);
    Greedy inner;
    inner.decode(y);
    ADD_FAILURE() << "no error";
  } catch (const end_of_buffer&) {
    EXPECT_EQ(y.frame_end(), 17u) << "passed through the outer frame";
  }

  // An inner frame claiming more than the outer body holds is held to the outer body's end.
  const list wide =
      bytes(std::string("\x01\x01\x08\x00\x00\x00"
                        "\x01\x01\x04\x00\x00\x00"
                        "ab"
                        "cd",
                        16));
  auto w = wide.begin();
  // Both readers stay open to the end of the test. The inner one is declared last and so is
  // destroyed first, which keeps the ends being restored in nesting order.
  vorn::EnvelopeReader outer(1, w, Named::kSignature);
  vorn::EnvelopeReader inner(1, w, Named::kSignature);
  // The inner body starts at 12 and claims 4 bytes, which would end at 16, but the outer frame
  // ends at 6 + 8 = 14, so the smaller offset holds.
  EXPECT_EQ(w.frame_end(), 14u);
  // The remaining body is measured by the length the frame claims, not by the narrowed end, so it
  // gives 4 where the limit would give 2.
  EXPECT_EQ(inner.body_remaining(), 4u);

  // A legacy frame without a length leaves the enclosing frame's end as it is.
  const list legacy = bytes(std::string("\x01\x34\x12", 3));
  auto l = legacy.begin();
  // Lower than the 3 bytes the record takes. The decode still succeeds, since integer reads do not
  // look at this limit.
  l.set_frame_end(2);
  Legacy old;
  old.decode(l);
  EXPECT_EQ(l.frame_end(), 2u);
}

TEST(Codec, IntegersAreLittleEndian) {
  EXPECT_EQ(encoded(uint8_t{0xab}).to_str(), "\xab");
  // In two's complement -2 is 0xfffe, written low byte first. Plain literals do as expected values
  // here because none of these encodings contains a zero byte.
  EXPECT_EQ(encoded(int16_t{-2}).to_str(), "\xfe\xff");
  EXPECT_EQ(encoded(uint32_t{0x01020304}).to_str(), "\x04\x03\x02\x01");
  EXPECT_EQ(encoded(uint64_t{0x0102030405060708}).to_str(), "\x08\x07\x06\x05\x04\x03\x02\x01");
  EXPECT_EQ(round_trip(std::numeric_limits<int64_t>::min()), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(round_trip(int32_t{-123456}), -123456);
  EXPECT_EQ(round_trip(uint16_t{0xbeef}), 0xbeef);
  EXPECT_EQ(round_trip(int8_t{-1}), -1);
}

TEST(Codec, FlagIsOneByteAndAnyNonZeroReadsTrue) {
  EXPECT_EQ(encoded(true).to_str(), "\x01");
  EXPECT_EQ(encoded(false).to_str(), std::string(1, '\0'));
  for (char c : {'\x01', '\x02', '\xff'}) {
    const list bl = bytes(std::string(1, c));
    auto p = bl.begin();
    bool v = false;
    vorn::decode(v, p);
    EXPECT_TRUE(v) << int(c);
  }
}

TEST(Codec, StringsAreLengthThenBytesAndDecodeReplaces) {
  EXPECT_EQ(encoded(std::string()).to_str(), std::string(4, '\0'));
  // A string literal is written without its terminating zero: the length is 2, not 3.
  EXPECT_EQ(encoded("ab").to_str(), std::string("\x02\x00\x00\x00"
                                                "ab",
                                                6));
  EXPECT_EQ(encoded(std::string_view("ab")), encoded(std::string("ab")));
  const list bl = encoded(std::string("new"));
  auto p = bl.begin();
  std::string s = "old content";
  vorn::decode(s, p);
  EXPECT_EQ(s, "new");
}

TEST(Codec, OptionalIsPresenceByteThenValue) {
  EXPECT_EQ(encoded(std::optional<uint16_t>()).to_str(), std::string(1, '\0'));
  EXPECT_EQ(encoded(std::optional<uint16_t>(0x0102)).to_str(), "\x01\x02\x01");
  EXPECT_EQ(round_trip(std::optional<std::string>("x")), std::optional<std::string>("x"));

  const list absent = bytes(std::string(1, '\0'));
  auto p = absent.begin();
  // A stale value shows that reading an absent marker clears the destination instead of leaving it
  // alone.
  std::optional<std::string> v = "stale";
  vorn::decode(v, p);
  EXPECT_FALSE(v.has_value());

  // The presence byte is 7, which shows that a non-zero value other than 1 also means present.
  const list present = bytes(std::string("\x07\x05", 2));
  auto q = present.begin();
  std::optional<uint8_t> b;
  vorn::decode(b, q);
  EXPECT_EQ(b, std::optional<uint8_t>(5));
}

TEST(Codec, ContainersAreCountThenItems) {
  EXPECT_EQ(encoded(std::vector<uint16_t>{1, 2}).to_str(),
            std::string("\x02\x00\x00\x00\x01\x00\x02\x00", 8));
  // The initializer names b first, but a std::map iterates in key order, so a is written first.
  // Each entry takes 4 + 1 bytes of key and 1 of value, and with the count the total is 16.
  EXPECT_EQ(encoded(std::map<std::string, uint8_t>{{"b", 2}, {"a", 1}}).to_str(),
            std::string("\x02\x00\x00\x00"
                        "\x01\x00\x00\x00"
                        "a\x01"
                        "\x01\x00\x00\x00"
                        "b\x02",
                        16));
  // A pair has no count: its two members follow each other directly.
  EXPECT_EQ(encoded(std::pair<uint8_t, std::string>(3, "z")).to_str(),
            std::string("\x03\x01\x00\x00\x00z", 6));

  const std::vector<std::string> vec{"a", "", "ccc"};
  EXPECT_EQ(round_trip(vec), vec);
  const std::list<int32_t> lst{-1, 0, 1};
  EXPECT_EQ(round_trip(lst), lst);
  const std::set<std::string> set{"x", "y"};
  EXPECT_EQ(round_trip(set), set);
  const std::map<std::string, uint32_t> map{{"k1", 1}, {"k2", 2}};
  EXPECT_EQ(round_trip(map), map);
  const std::map<std::string, std::vector<std::optional<std::string>>> nested{
      {"a", {std::nullopt, "v"}}, {"b", {}}};
  EXPECT_EQ(round_trip(nested), nested);
  EXPECT_EQ(round_trip(std::pair<std::string, int64_t>("p", -9)),
            (std::pair<std::string, int64_t>("p", -9)));
}

TEST(Codec, DecodeReplacesContainerContents) {
  const list bl = encoded(std::vector<uint8_t>{7});
  auto p = bl.begin();
  std::vector<uint8_t> v{1, 2, 3};
  vorn::decode(v, p);
  EXPECT_EQ(v, std::vector<uint8_t>{7});

  const list empty_map = encoded(std::map<std::string, std::string>{});
  auto q = empty_map.begin();
  std::map<std::string, std::string> m{{"old", "x"}};
  vorn::decode(m, q);
  EXPECT_TRUE(m.empty());
}

TEST(Codec, MapWithRepeatedKeyKeepsFirstValue) {
  list bl;
  // The map is built by hand because a std::map could not hold the repeated key. The count is 3
  // pairs, so six strings follow, alternating key and value.
  vorn::encode(uint32_t{3}, bl);
  for (const char* s : {"k", "first", "j", "other", "k", "second"}) vorn::encode(s, bl);
  auto p = bl.begin();
  std::map<std::string, std::string> m;
  vorn::decode(m, p);
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"j", "other"}, {"k", "first"}}));
  EXPECT_TRUE(p.end()) << "the dropped pair is still consumed";

  list sbl;
  vorn::encode(uint32_t{2}, sbl);
  vorn::encode("s", sbl);
  vorn::encode("s", sbl);
  auto q = sbl.begin();
  std::set<std::string> s;
  vorn::decode(s, q);
  EXPECT_EQ(s, std::set<std::string>{"s"});
}

TEST(Codec, TimeSpansAndPointsAreSecondsThenNanoseconds) {
  using namespace std::chrono;
  // 500,000,000 is 0x1dcd6500, so its bytes in order are 00 65 cd 1d, after the 4 bytes of second
  // 1.
  const std::string one_and_half("\x01\x00\x00\x00\x00\x65\xcd\x1d", 8);
  EXPECT_EQ(encoded(milliseconds(1500)).to_str(), one_and_half);
  EXPECT_EQ(encoded(nanoseconds(1'500'000'000)).to_str(), one_and_half);
  EXPECT_EQ(round_trip(nanoseconds(4'000'000'123)), nanoseconds(4'000'000'123));

  using ns_point = time_point<system_clock, nanoseconds>;
  const ns_point t{nanoseconds(1'700'000'000'000'000'042)};
  EXPECT_EQ(round_trip(t), t);
  // The first 4 bytes are the whole seconds, 1,700,000,000. The 42 left over goes into the
  // nanosecond half.
  EXPECT_EQ(encoded(t).to_str().substr(0, 4), encoded(uint32_t{1'700'000'000}).to_str());

  EXPECT_EQ(encoded(utime_t(1, 500'000'000)).to_str(), one_and_half);
  EXPECT_EQ(round_trip(utime_t(0xffffffff, 999'999'999)), utime_t(0xffffffff, 999'999'999));
}

TEST(Codec, TimePointReadCarriesNanosecondsAndHoldsAtTheLastInstantAPairWrites) {
  using namespace std::chrono;
  using ns_point = time_point<system_clock, nanoseconds>;
  // Nanoseconds of a second or more carry over: 1 s and 1,500,000,000 ns read as 2.5 s. The last
  // two rows would carry past second 4,294,967,295, the largest a 32-bit field can write, so they
  // are held at its final nanosecond.
  struct Case {
    uint32_t sec;
    uint32_t nsec;
    int64_t nanos;  // what is read
  } cases[] = {
      {1, 5, 1'000'000'005},
      {1, 1'500'000'000, 2'500'000'000},
      {4'294'967'290, 4'294'967'295, 4'294'967'294'294'967'295},
      {4'294'967'295, 999'999'999, 4'294'967'295'999'999'999},
      {4'294'967'295, 1'000'000'000, 4'294'967'295'999'999'999},
      {4'294'967'295, 4'294'967'295, 4'294'967'295'999'999'999},
  };
  for (const auto& c : cases) {
    list bl;
    vorn::encode(c.sec, bl);
    vorn::encode(c.nsec, bl);
    auto p = bl.begin();
    ns_point t;
    vorn::decode(t, p);
    EXPECT_EQ(t.time_since_epoch().count(), c.nanos) << c.sec << " s " << c.nsec << " ns";
    // What was read writes a pair that reads back as the same time.
    EXPECT_EQ(round_trip(t), t) << c.sec << " s " << c.nsec << " ns";
  }
}

namespace {

// Records the largest single allocation made through it.
struct AllocStats {
  // Kept outside the allocator template so that rebinding it to other element types updates the
  // same number. It is global to the tests, so it must be set to 0 before each measurement.
  static inline size_t largest = 0;
};
template <typename T>
struct RecordingAlloc {
  using value_type = T;
  RecordingAlloc() = default;
  // Containers such as std::map convert the allocator to one for their internal node type, which
  // needs this constructor.
  template <typename U>
  RecordingAlloc(const RecordingAlloc<U>&) {}
  T* allocate(size_t n) {
    AllocStats::largest = std::max(AllocStats::largest, n * sizeof(T));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
  // The allocator holds no state, so memory obtained through one copy can be released through
  // another.
  friend bool operator==(const RecordingAlloc&, const RecordingAlloc&) { return true; }
};

// Builds a length or count followed by whatever bytes the caller gives, with no check that the two
// agree.
list corrupt_count(uint32_t count, std::string_view tail) {
  list bl;
  vorn::encode(count, bl);
  bl.append(tail);
  return bl;
}

}  // namespace

TEST(Codec, CorruptCountsFailWithoutLargeAllocations) {
  const std::string some(64, 'x');
  using RecVec = std::vector<uint64_t, RecordingAlloc<uint64_t>>;
  using RecStrVec = std::vector<std::string, RecordingAlloc<std::string>>;
  using RecMap = std::map<std::string, std::string, std::less<>,
                          RecordingAlloc<std::pair<const std::string, std::string>>>;
  struct Case {
    const char* what;
    list input;
    std::string (*decode)(const list&);
  };
  // The 64 bytes hold at most eight u64 values, so 9 is just too many. The count 0x20000000 times
  // 8 is exactly 2^32, which a 32-bit product would turn into 0. A map entry needs two 4-byte
  // lengths, so 40 entries would need 320 bytes.
  const Case cases[] = {
      {"string length", corrupt_count(0xffffffff, some), what_of_decode<std::string>},
      {"vector of u64, huge count", corrupt_count(0x20000000, some), what_of_decode<RecVec>},
      {"vector of u64, count above bytes / 8", corrupt_count(9, some), what_of_decode<RecVec>},
      {"vector of strings", corrupt_count(0xfffffff0, some), what_of_decode<RecStrVec>},
      {"list", corrupt_count(0x7fffffff, some), what_of_decode<std::list<std::string>>},
      {"set", corrupt_count(0x7fffffff, some), what_of_decode<std::set<std::string>>},
      {"map", corrupt_count(0xffffffff, some), what_of_decode<RecMap>},
      {"map count 40 with 64 bytes (each entry needs 8)", corrupt_count(40, some),
       what_of_decode<RecMap>},
      {"empty input for a map", list(), what_of_decode<RecMap>},
  };
  for (const Case& c : cases) {
    AllocStats::largest = 0;
    EXPECT_EQ(c.decode(c.input), "End of buffer [buffer:2]") << c.what;
    // Limits the largest single request in bytes, not the total. Only containers built with
    // RecordingAlloc contribute to it.
    EXPECT_LE(AllocStats::largest, 1024u) << c.what;
  }
}

TEST(Codec, FailedDecodeHasAlreadyEmptiedTheDestination) {
  // The length or count is read, the destination emptied, then the items are read.
  const list short_string = corrupt_count(10, "abc");
  auto p = short_string.begin();
  std::string s = "old";
  EXPECT_THROW(vorn::decode(s, p), end_of_buffer);
  EXPECT_EQ(s, "");

  const list short_map = corrupt_count(5, "");
  auto q = short_map.begin();
  std::map<std::string, std::string> m{{"old", "x"}};
  EXPECT_THROW(vorn::decode(m, q), end_of_buffer);
  EXPECT_TRUE(m.empty());
}

namespace {

// A record of one container, to read a count inside a frame.
template <typename C>
struct Holder {
  static constexpr char kSignature[] =
      "void Holder::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
  // The frame's only field, so after the count the bytes left in the frame are exactly those
  // available for items.
  C items;

  void decode(list::const_iterator& p) {
    DECODE_START(1, p, kSignature);
    vorn::decode(items, p);
    DECODE_FINISH(p);
  }
};

}  // namespace

TEST(Codec, CountIsCheckedAgainstTheBytesLeftInItsOwnFrame) {
  // The frame holds a count of 100 items and nothing more; 4096 bytes of the next record follow,
  // enough for 100 items of any of these kinds.
  const std::string input = std::string(
                                "\x01\x01\x04\x00\x00\x00"
                                "\x64\x00\x00\x00",
                                10) +
                            std::string(4096, '\0');
  struct Case {
    const char* what;
    std::string (*decode)(const list&);
  };
  // The expected text tells the two limits apart. If the count were tested against the whole
  // input, 100 u64 values would read 800 zero bytes of the next record and fail at the finish
  // check with the malformed text instead.
  const Case cases[] = {
      {"vector of u64", what_of_decode<Holder<std::vector<uint64_t>>>},
      {"vector of strings", what_of_decode<Holder<std::vector<std::string>>>},
      {"vector of records", what_of_decode<Holder<std::vector<Named>>>},
      {"list", what_of_decode<Holder<std::list<std::string>>>},
      {"set", what_of_decode<Holder<std::set<uint8_t>>>},
      {"map", what_of_decode<Holder<std::map<std::string, std::string>>>},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.decode(bytes(input)), "End of buffer [buffer:2]") << c.what;
  }

  // Inside the frame the same count reads.
  const std::string fits = std::string(
                               "\x01\x01\x0c\x00\x00\x00"
                               "\x02\x00\x00\x00"
                               "\x07\x00\x00\x00\x09\x00\x00\x00",
                               18) +
                           std::string(4096, '\0');
  const list bl = bytes(fits);
  auto p = bl.begin();
  Holder<std::vector<uint32_t>> h;
  h.decode(p);
  EXPECT_EQ(h.items, (std::vector<uint32_t>{7, 9}));
  EXPECT_EQ(p.get_off(), 18u);
}

namespace {

// A record whose frame holds only its name; `mark` is not stored, so it shows an item that was
// read in place.
struct Marked {
  std::string name;
  // Decoding leaves this field alone, so an old mark beside a new name means the same object was
  // reused, while 0 means a newly added one.
  int mark = 0;

  void decode(list::const_iterator& p) {
    DECODE_START(1, p, Named::kSignature);
    vorn::decode(name, p);
    DECODE_FINISH(p);
  }
  // Compares the mark as well as the name, so the expected vectors check both content and reuse.
  friend bool operator==(const Marked&, const Marked&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Marked& m) {
    return os << m.name << "/" << m.mark;
  }
};

// Marked as stored: its frame and name.
std::string marked(std::string_view name) { return wire::frame(1, 1, wire::str(name)); }

}  // namespace

TEST(Codec, DecodeInPlaceReadsHeldItemsOverAndAddsTheRest) {
  const std::vector<Marked> held{{"a", 1}, {"b", 2}, {"c", 3}};
  struct Case {
    const char* what;
    std::string input;
    std::vector<Marked> expected;
    std::string error;
  };
  // Four items at 6 bytes each need 24, so 18 bytes are refused before the vector changes. In the
  // last row the second name claims 5 bytes with 2 present: it is emptied before the error, keeps
  // mark 2, and the third item is never reached.
  const Case cases[] = {
      {"fewer stored: the rest dropped",
       wire::le32(2) + marked("x") + marked("y"),
       {{"x", 1}, {"y", 2}},
       "(none)"},
      {"more stored: the rest added",
       wire::le32(4) + marked("w") + marked("x") + marked("y") + marked("z"),
       {{"w", 1}, {"x", 2}, {"y", 3}, {"z", 0}},
       "(none)"},
      {"none stored", wire::le32(0), {}, "(none)"},
      // 18 bytes hold three items of 6 bytes at most.
      {"count refused: nothing read", wire::le32(4) + std::string(18, '\x01'), held,
       "End of buffer [buffer:2]"},
      {"second item cut: the first read, the others as held",
       wire::le32(3) + marked("x") + wire::frame(1, 1, wire::le32(5) + "ab"),
       {{"x", 1}, {"", 2}, {"c", 3}},
       "End of buffer [buffer:2]"},
  };
  for (const Case& c : cases) {
    const list bl = bytes(c.input);
    auto p = bl.begin();
    std::vector<Marked> v = held;
    std::string error = "(none)";
    try {
      // The 6 is the least number of bytes an item can take, here the size of a frame header, and
      // the count is checked against it before the vector is resized.
      vorn::decode_in_place(v, 6, p);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // The vector is compared after failures too, since an error part way leaves the items already
    // read in place.
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(v, c.expected) << c.what;
  }
}

TEST(Codec, CorruptLengthInsideFrameFailsCleanly) {
  // A frame of Outer whose item count is huge: refused before reading items.
  list bl;
  {
    // Writes the frame by hand because Outer's own encode could not produce a count that disagrees
    // with its items. The length depends on the body, so finish() comes after the last field.
    vorn::EnvelopeWriter frame(1, 1, bl);
    vorn::encode(Named{"h"}, bl);
    // After the 11-byte head and this count, 1 byte is left in the frame, far too little for that
    // many items. The frame length itself is right, so the error comes from the count and not from
    // the header check.
    vorn::encode(uint32_t{0x40000000}, bl);
    vorn::encode(uint8_t{0}, bl);
    frame.finish();
  }
  EXPECT_EQ(what_of_decode<Outer>(bl), "End of buffer [buffer:2]");
}
