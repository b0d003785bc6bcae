/*
 * Checks object ownership in three forms: text names, the framed binary record kept as a bucket
 * attribute, and the XML rule. Tests of parse and of XML decoding start from marker values, byte 9
 * and the text "untouched", so an output that should have been left alone shows any write to it.
 * Bad binary input makes decode throw, while get_object_ownership turns the same failures into
 * ObjectWriter; parse and decode_xml report through a bool and an error string.
 */
#include "zib/xml/ownership_controls.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "buffer/error.h"
#include "buffer/list.h"
#include "common/formatter.h"
#include "support/wire.h"
#include "zib/xml/xml.h"

namespace {

using namespace std::string_literals;
using zib::s3::ObjectOwnership;
using zib::s3::OwnershipControls;

constexpr char kParseError[] =
    "ObjectOwnership must be one of BucketOwnerEnforced | BucketOwnerPreferred | ObjectWriter";
// Error messages carry this signature text, parameter types and versioned buffer namespace
// included, so changing decode's signature or that namespace changes the messages expected here.
const std::string kSig =
    "void zib::s3::decode(OwnershipControls&, vorn::buffer::v15_2_0::list::const_iterator&)";
constexpr char kMalformed[] = ": Malformed input [buffer:3]";

// Casts without a range check, so tests can hold bytes such as 7, 9 or 255 that lie outside the
// named values 0 to 2.
ObjectOwnership byte_value(uint8_t b) { return static_cast<ObjectOwnership>(b); }

TEST(ObjectOwnershipText, NamesAndInvalid) {
  struct Case {
    uint8_t value;
    std::string_view name;
  } cases[] = {
      {0, "BucketOwnerEnforced"},
      {1, "BucketOwnerPreferred"},
      {2, "ObjectWriter"},
      {3, "invalid"},
      {7, "invalid"},
      {255, "invalid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zib::s3::to_string(byte_value(c.value)), c.name) << int(c.value);
  }
}

TEST(ObjectOwnershipText, ParseTakesOnlyTheExactNames) {
  // The row with the embedded NUL needs its s suffix: the string then keeps all 13 characters,
  // whereas a plain literal would be cut at the NUL and become the valid name ObjectWriter.
  struct Case {
    std::string text;
    bool ok;
    ObjectOwnership expected;
  } cases[] = {
      {"BucketOwnerEnforced", true, ObjectOwnership::BucketOwnerEnforced},
      {"BucketOwnerPreferred", true, ObjectOwnership::BucketOwnerPreferred},
      {"ObjectWriter", true, ObjectOwnership::ObjectWriter},
      {"objectwriter", false, {}},
      {" ObjectWriter", false, {}},
      {"ObjectWriter ", false, {}},
      {"", false, {}},
      {"invalid", false, {}},
      {"ObjectWriter\0"s, false, {}},
  };
  for (const auto& c : cases) {
    // Start from a value no successful parse gives, so "unchanged" is visible.
    ObjectOwnership value = byte_value(9);
    std::string error = "untouched";
    EXPECT_EQ(zib::s3::parse(c.text, value, error), c.ok) << c.text;
    // Success writes only the value and failure writes only the error.
    if (c.ok) {
      EXPECT_EQ(value, c.expected) << c.text;
      EXPECT_EQ(error, "untouched") << c.text;
    } else {
      EXPECT_EQ(value, byte_value(9)) << c.text;
      EXPECT_EQ(error, kParseError) << c.text;
    }
  }
}

vorn::buffer::list encoded(ObjectOwnership v) {
  vorn::buffer::list bl;
  zib::s3::encode(OwnershipControls{v}, bl, 0);
  return bl;
}

// Version 1 is at offset 0, compat 1 at offset 1, the little-endian body length at 2 to 5 and the
// value at 6.
TEST(OwnershipControlsBinary, EncodesSevenBytes) {
  EXPECT_EQ(encoded(ObjectOwnership::BucketOwnerPreferred).to_str(),
            "\x01\x01\x01\x00\x00\x00\x01"s);
  EXPECT_EQ(encoded(ObjectOwnership::BucketOwnerEnforced).to_str(),
            "\x01\x01\x01\x00\x00\x00\x00"s);
  // Appends to what the list already holds.
  vorn::buffer::list bl;
  bl.append("xy");
  zib::s3::encode(OwnershipControls{}, bl);
  EXPECT_EQ(bl.to_str(), "xy\x01\x01\x01\x00\x00\x00\x02"s);
}

TEST(OwnershipControlsBinary, RoundTripsEveryValueAndAdvancesPastIt) {
  // 7 names no ownership yet survives the trip, because decode does not check the range. The bytes
  // of "tail" would let an over-read succeed, so the offset check is what catches one.
  for (uint8_t b : {0, 1, 2, 7}) {
    vorn::buffer::list bl = encoded(byte_value(b));
    bl.append("tail");
    OwnershipControls out;
    auto p = bl.cbegin();
    zib::s3::decode(out, p);
    EXPECT_EQ(out.object_ownership, byte_value(b)) << int(b);
    EXPECT_EQ(p.get_off(), 7u) << int(b);
  }
}

TEST(OwnershipControlsBinary, NewerBodySkipsBytesAfterTheValue) {
  const vorn::buffer::list bl = wire::bytes(wire::frame(1, 1, "\x00\xAA\xBB"s) + "z");
  OwnershipControls out;
  auto p = bl.cbegin();
  zib::s3::decode(out, p);
  EXPECT_EQ(out.object_ownership, ObjectOwnership::BucketOwnerEnforced);
  EXPECT_EQ(p.get_off(), 9u);  // frame of 6 + 3; "z" left for the next reader
}

// malformed_input means the frame is unacceptable: compat above 1, a length beyond the input, or a
// read ending past the body. end_of_buffer means a read ran out of input. The two empty-body rows
// share one frame: with a byte behind it the value read succeeds and the closing check fails;
// without it the read itself fails.
TEST(OwnershipControlsBinary, RefusesWhatItCannotRead) {
  struct Case {
    const char* what;
    std::string input;
    std::string error;  // empty: end of buffer
  } cases[] = {
      {"compat 2", wire::frame(2, 2, "\x01"s),
       "Decoder at '" + kSig + "' v=1 cannot decode v=2 minimal_decoder=2" + kMalformed},
      {"length past input", "\x01\x01\x05\x00\x00\x00\x01"s,
       kSig + " decode past end of struct encoding" + kMalformed},
      {"empty body, byte after frame", wire::frame(1, 1, "") + "\x01"s,
       kSig + " decode past end of struct encoding" + kMalformed},
      {"empty body at end of input", wire::frame(1, 1, ""), ""},
      {"header cut short", "\x01\x01\x01"s, ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    const vorn::buffer::list bl = wire::bytes(c.input);
    OwnershipControls out;
    auto p = bl.cbegin();
    if (c.error.empty()) {
      EXPECT_THROW(zib::s3::decode(out, p), vorn::buffer::end_of_buffer) << c.what;
      continue;
    }
    try {
      zib::s3::decode(out, p);
      ADD_FAILURE() << c.what << ": decoded";
    } catch (const vorn::buffer::malformed_input& e) {
      EXPECT_EQ(e.what(), c.error) << c.what;
    }
  }
}

TEST(GetObjectOwnership, AbsentOrUndecodableAttributeMeansObjectWriter) {
  const std::string attr(zib::s3::kOwnershipControlsAttr);
  EXPECT_EQ(attr, "user.zib.ownership-controls");
  // In the rows "compat 2" and "length past input" the final byte is 0, which would give
  // BucketOwnerEnforced if it were used, so ObjectWriter there can only come from the fallback. An
  // out-of-range byte is no decoding error and comes back as stored.
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    ObjectOwnership expected;
  } cases[] = {
      {"absent", std::nullopt, ObjectOwnership::ObjectWriter},
      {"enforced", wire::frame(1, 1, "\x00"s), ObjectOwnership::BucketOwnerEnforced},
      {"preferred", wire::frame(1, 1, "\x01"s), ObjectOwnership::BucketOwnerPreferred},
      {"newer body", wire::frame(2, 1, "\x00\x05\x06"s), ObjectOwnership::BucketOwnerEnforced},
      {"out of range byte kept", wire::frame(1, 1, "\x07"s), byte_value(7)},
      {"compat 2", wire::frame(2, 2, "\x00"s), ObjectOwnership::ObjectWriter},
      {"empty body", wire::frame(1, 1, ""), ObjectOwnership::ObjectWriter},
      {"length past input", "\x01\x01\x09\x00\x00\x00\x00"s, ObjectOwnership::ObjectWriter},
      {"cut header", "\x01"s, ObjectOwnership::ObjectWriter},
      {"empty value", "", ObjectOwnership::ObjectWriter},
  };
  for (const auto& c : cases) {
    std::map<std::string, vorn::buffer::list> attrs;
    // A decoy: this frame would decode to BucketOwnerEnforced, so a lookup that took the wrong key
    // would fail the "absent" row.
    attrs["user.zib.acl"] = wire::bytes(wire::frame(1, 1, "\x00"s));
    // nullopt leaves the key out of the map, while an empty string stores an empty list under it.
    if (c.stored) attrs[attr] = wire::bytes(*c.stored);
    EXPECT_EQ(zib::s3::get_object_ownership(attrs), c.expected) << c.what;
  }
}

// Parses `xml` and reads ownership controls from its document element.
struct Decoded {
  bool ok;
  OwnershipControls value;
  std::string error;
};
Decoded decode_document(const std::string& xml) {
  ZIBXMLParser parser;
  EXPECT_TRUE(parser.init());
  EXPECT_TRUE(parser.parse(xml.data(), static_cast<int>(xml.size()), 1)) << xml;
  XMLObj* root = parser.find_first("OwnershipControls");
  EXPECT_NE(root, nullptr) << xml;
  Decoded d{false, OwnershipControls{byte_value(9)}, "untouched"};
  // EXPECT_NE does not end the function, so a missing root still gets here and must not be
  // dereferenced.
  if (root != nullptr) d.ok = d.value.decode_xml(root, d.error);
  return d;
}

TEST(OwnershipControlsXml, ReadsTheRuleOrNamesWhatIsMissing) {
  // Lookup goes level by level: an ObjectOwnership directly under the document element does not
  // stand in for one inside a Rule.
  struct Case {
    std::string body;
    bool ok;
    ObjectOwnership expected;
    std::string error;
  } cases[] = {
      {"<Rule><ObjectOwnership>BucketOwnerPreferred</ObjectOwnership></Rule>", true,
       ObjectOwnership::BucketOwnerPreferred, "untouched"},
      // The first Rule and the first ObjectOwnership of it count.
      {"<Rule><ObjectOwnership>ObjectWriter</ObjectOwnership>"
       "<ObjectOwnership>junk</ObjectOwnership></Rule><Rule/>",
       true, ObjectOwnership::ObjectWriter, "untouched"},
      {"", false, byte_value(9), "Missing required element Rule"},
      {"<ObjectOwnership>ObjectWriter</ObjectOwnership>", false, byte_value(9),
       "Missing required element Rule"},
      {"<Rule/>", false, byte_value(9), "Missing required element ObjectOwnership"},
      {"<Rule><ObjectOwnership> ObjectWriter</ObjectOwnership></Rule>", false, byte_value(9),
       kParseError},
      {"<Rule><ObjectOwnership>objectwriter</ObjectOwnership></Rule>", false, byte_value(9),
       kParseError},
  };
  for (const auto& c : cases) {
    const Decoded d = decode_document("<OwnershipControls>" + c.body + "</OwnershipControls>");
    EXPECT_EQ(d.ok, c.ok) << c.body;
    EXPECT_EQ(d.value.object_ownership, c.expected) << c.body;
    EXPECT_EQ(d.error, c.error) << c.body;
  }
}

TEST(OwnershipControlsXml, WritesTheRuleAndReadsItBack) {
  struct Case {
    uint8_t value;
    const char* name;
  } cases[] = {{0, "BucketOwnerEnforced"}, {1, "BucketOwnerPreferred"}, {2, "ObjectWriter"}};
  for (const auto& c : cases) {
    vorn::XMLFormatter f;
    f.open_object_section("OwnershipControls");
    // dump_xml writes only the Rule, so the caller opens and closes the enclosing section.
    OwnershipControls{byte_value(c.value)}.dump_xml(&f);
    f.close_section();
    const std::string xml = f.flush_to_string();
    EXPECT_EQ(xml, std::string("<OwnershipControls><Rule><ObjectOwnership>") + c.name +
                       "</ObjectOwnership></Rule></OwnershipControls>");
    const Decoded d = decode_document(xml);
    EXPECT_TRUE(d.ok) << xml;
    EXPECT_EQ(d.value.object_ownership, byte_value(c.value));
  }
}

// Writing such a value succeeds, but the result cannot be read back, since parse refuses the text
// "invalid".
TEST(OwnershipControlsXml, OutOfRangeValueWritesInvalid) {
  vorn::XMLFormatter f;
  OwnershipControls{byte_value(7)}.dump_xml(&f);
  EXPECT_EQ(f.flush_to_string(), "<Rule><ObjectOwnership>invalid</ObjectOwnership></Rule>");
}

}  // namespace
