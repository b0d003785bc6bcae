/*
 * Pins how XML elements become typed values and how typed values become XML or JSON text. Input is
 * parsed into a tree, ZIBXMLDecoder::decode_xml reads a named child into an output variable, and
 * decode_xml_obj reads an element's own text. Failures arrive as ZIBXMLDecoder::err, whose message
 * is turned into a plain string so that tables can list it next to good results. Each tree belongs
 * to its parser, so the fixture holds the parsers until the test ends. The writers go the other
 * way through a formatter, and the last test joins both directions.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "buffer/list.h"
#include "common/formatter.h"
#include "common/real_clock.h"
#include "common/utime.h"
#include "zib/ids/user.h"
#include "zib/xml/xml.h"

namespace {

// Parses documents and keeps their parsers (and so their trees) alive for the test.
class XMLCodec : public testing::Test {
 protected:
  // The document element of `text`.
  XMLObj* doc(const std::string& text) {
    // Held through unique_ptr so that growth of the vector moves only pointers; elements returned
    // by earlier doc() calls in the same test stay valid.
    auto& p = parsers_.emplace_back(std::make_unique<ZIBXMLParser>());
    // init() has to come before parse(), which asserts on it. The 1 marks the text as the final
    // chunk.
    EXPECT_TRUE(p->init());
    EXPECT_TRUE(p->parse(text.data(), static_cast<int>(text.size()), 1)) << text;
    XMLObjIter it = p->find_first();
    XMLObj* root = it.get_next();
    // ASSERT_NE needs a void function, so a failed parse is only recorded here and the test goes
    // on with the root it got, which may be null.
    EXPECT_NE(root, nullptr) << text;
    return root;
  }
  // An element whose character data is `data` (escaped as needed by the caller).
  XMLObj* elem(const std::string& data) { return doc("<v>" + data + "</v>"); }

 private:
  std::vector<std::unique_ptr<ZIBXMLParser>> parsers_;
};

// The message of the ZIBXMLDecoder::err that `fn` throws, or "no error".
std::string error_of(const std::function<void()>& fn) {
  // Only err is caught. Another exception type leaves this function and fails the test, and a
  // missing throw shows up as a mismatch against "no error".
  try {
    fn();
  } catch (const ZIBXMLDecoder::err& e) {
    return e.what();
  }
  return "no error";
}

// Record with a mandatory and an optional field, also used as a list entry. Code is read first, so
// when it is missing or bad the exception leaves before Note is touched.
struct Code {
  int code = 0;
  std::string note;
  void decode_xml(XMLObj* obj) {
    ZIBXMLDecoder::decode_xml("Code", code, obj, true);
    ZIBXMLDecoder::decode_xml("Note", note, obj);
  }
};

// Adds one level of nesting. An err raised while Inner is read leaves with "Inner: " in front of
// its message.
struct Middle {
  Code inner;
  void decode_xml(XMLObj* obj) { ZIBXMLDecoder::decode_xml("Inner", inner, obj, true); }
};

// Top of the three-level path. decode_xml is given the element that contains Middle, not Middle
// itself, because fields are looked up as children of the argument.
struct Outer {
  Middle middle;
  void decode_xml(XMLObj* obj) { ZIBXMLDecoder::decode_xml("Middle", middle, obj, true); }
};

// An optional miss is told by the return value alone, yet the output is still overwritten with a
// default value: 7 becomes 0, "old" becomes "", and the record {5, "x"} becomes {0, ""}. Callers
// cannot keep a preset default in the variable across such a call.
TEST_F(XMLCodec, AbsentOptionalFieldResetsValueAndMandatoryOneThrows) {
  XMLObj* root = doc("<r><Other>1</Other></r>");
  int i = 7;
  EXPECT_FALSE(ZIBXMLDecoder::decode_xml("Days", i, root));
  EXPECT_EQ(i, 0);
  std::string s = "old";
  EXPECT_FALSE(ZIBXMLDecoder::decode_xml("Mode", s, root, false));
  EXPECT_EQ(s, "");
  Code c{5, "x"};
  EXPECT_FALSE(ZIBXMLDecoder::decode_xml("Code", c, root));
  EXPECT_EQ(c.code, 0);
  EXPECT_EQ(c.note, "");

  EXPECT_EQ(error_of([&] { ZIBXMLDecoder::decode_xml("Days", i, root, true); }),
            "missing mandatory field Days");
  EXPECT_EQ(error_of([&] { ZIBXMLDecoder::decode_xml("other", s, root, true); }),
            "missing mandatory field other");  // names match case-sensitively
}

TEST_F(XMLCodec, TextFieldTakesCharacterDataUnchangedAndFirstOfSeveral) {
  // String fields keep blanks and line ends, and only the entity is resolved. The integer reader
  // accepts the blanks in " 12 ". Of two children with one name, the earlier in the document wins.
  XMLObj* root = doc("<r><Key>  a &amp; b\n</Key><Key>second</Key><Empty/><N> 12 </N><N>x</N></r>");
  std::string s;
  EXPECT_TRUE(ZIBXMLDecoder::decode_xml("Key", s, root, true));
  EXPECT_EQ(s, "  a & b\n");
  // The old value proves that an empty element counts as present: the call returns true and still
  // overwrites the string.
  s = "old";
  EXPECT_TRUE(ZIBXMLDecoder::decode_xml("Empty", s, root));
  EXPECT_EQ(s, "");
  int n = 0;
  EXPECT_TRUE(ZIBXMLDecoder::decode_xml("N", n, root));  // the bad second "N" is not read
  EXPECT_EQ(n, 12);
}

// Each enclosing field read puts its own name in front of the message as the exception passes, so
// the path grows from the inside out and ends with the outermost name first.
TEST_F(XMLCodec, ErrorsNameTheFieldPathOutermostFirst) {
  struct Case {
    const char* doc;
    const char* error;
  };
  // A missing field is named inside the message and not as a prefix, so the path before it stops
  // at its parent. An empty Middle is present, so the complaint is about Inner. 2147483648 is
  // INT_MAX + 1: a readable number, hence the range message and not the parse one.
  const Case cases[] = {
      {"<r><Middle><Inner><Code>4x</Code></Inner></Middle></r>",
       "Middle: Inner: Code: failed to parse number"},
      {"<r><Middle><Inner><Note/></Inner></Middle></r>",
       "Middle: Inner: missing mandatory field Code"},
      {"<r><Middle></Middle></r>", "Middle: missing mandatory field Inner"},
      {"<r><Middle><Inner><Code>2147483648</Code></Inner></Middle></r>",
       "Middle: Inner: Code: integer out of range"},
  };
  for (const auto& c : cases) {
    XMLObj* root = doc(c.doc);
    Outer o;
    EXPECT_EQ(error_of([&] { o.decode_xml(root); }), c.error) << c.doc;
  }

  XMLObj* root = doc("<r><HostName>h</HostName></r>");
  int i = 0;
  // Leaving out the mandatory flag excuses absence only. A child that is present with unreadable
  // text still throws.
  EXPECT_EQ(error_of([&] { ZIBXMLDecoder::decode_xml("HostName", i, root); }),
            "HostName: failed to parse number");
  utime_t t;
  EXPECT_EQ(error_of([&] { ZIBXMLDecoder::decode_xml("HostName", t, root); }),
            "HostName: failed to decode utime_t");
}

TEST_F(XMLCodec, NestedRecordDecodesAndKeepsWhatWasReadBeforeAFailure) {
  XMLObj* root = doc("<r><Middle><Inner><Code>404</Code><Note>n</Note></Inner></Middle></r>");
  Outer o;
  o.decode_xml(root);
  EXPECT_EQ(o.middle.inner.code, 404);
  EXPECT_EQ(o.middle.inner.note, "n");

  XMLObj* bad = doc("<r><Code>1</Code><Note>kept</Note></r>");
  // Reads a good field and then an absent one. Nothing is rolled back when the second throws, so
  // code keeps the 1 it was given, and a caller that catches the error holds a partly filled
  // record.
  struct Two {
    int code = 0;
    int missing = 0;
    void decode_xml(XMLObj* obj) {
      ZIBXMLDecoder::decode_xml("Code", code, obj, true);
      ZIBXMLDecoder::decode_xml("Missing", missing, obj, true);
    }
  } two;
  EXPECT_EQ(error_of([&] { two.decode_xml(bad); }), "missing mandatory field Missing");
  EXPECT_EQ(two.code, 1);
}

// The name prefix is added to ZIBXMLDecoder::err alone, so the text here must be "inner" and not
// "T: inner". The document needs a T element, since an absent optional field would never reach the
// throwing method.
TEST_F(XMLCodec, OtherExceptionsPassThroughTheFieldReaderUnchanged) {
  struct Throws {
    void decode_xml(XMLObj*) { throw std::logic_error("inner"); }
  } t;
  XMLObj* root = doc("<r><T/></r>");
  try {
    ZIBXMLDecoder::decode_xml("T", t, root);
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "inner");
  }
}

// The old entry is dropped before reading, children with another name are skipped, and a name with
// no matches leaves an empty container without an error. The same reader fills a vector and a
// list.
TEST_F(XMLCodec, ListReaderTakesNamedChildrenInDocumentOrder) {
  XMLObj* root =
      doc("<Rules><Rule><Code>1</Code></Rule><Other><Code>9</Code></Other>"
          "<Rule><Code>2</Code><Note>b</Note></Rule></Rules>");
  std::vector<Code> v{Code{7, "old"}};
  do_decode_xml_obj(v, "Rule", root);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].code, 1);
  EXPECT_EQ(v[1].code, 2);
  EXPECT_EQ(v[1].note, "b");

  std::list<Code> l{Code{7, "old"}};
  do_decode_xml_obj(l, "Rule", root);
  EXPECT_EQ(l.size(), 2u);
  do_decode_xml_obj(l, "Missing", root);
  EXPECT_TRUE(l.empty());
}

// Unlike a field read, the list reader adds no "Rule: " in front. The second entry fails, so the
// third is never read and the half-read second is not left in the vector: one entry remains.
TEST_F(XMLCodec, ListReaderPassesChildErrorsUnprefixedKeepingEarlierEntries) {
  XMLObj* root =
      doc("<Rules><Rule><Code>1</Code></Rule><Rule><Code>x</Code></Rule>"
          "<Rule><Code>3</Code></Rule></Rules>");
  std::vector<Code> v;
  EXPECT_EQ(error_of([&] { do_decode_xml_obj(v, "Rule", root); }), "Code: failed to parse number");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].code, 1);
}

// Decodes `obj` as a T starting from `start`; returns the value text, or the error with the
// value the output held afterwards.
template <class T>
std::string decode_as(XMLObj* obj, T start) {
  // Begins with a value the caller picked, so the text returned after a failure shows whether the
  // reader wrote to its output before throwing.
  T v = start;
  try {
    decode_xml_obj(v, obj);
  } catch (const ZIBXMLDecoder::err& e) {
    return std::string("err: ") + e.what() + " (value " + std::to_string(v) + ")";
  }
  return std::to_string(v);
}

TEST_F(XMLCodec, IntegerReadersAcceptSpacesAndSignsAndReportTheirFailures) {
  // A table row cannot carry a type, so it names one of these and the switch below picks the
  // matching decode_as instance.
  enum Kind { Int, UInt, Long, ULong, LLong, ULLong, Bool };
  struct Case {
    Kind kind;
    const char* text;
    const char* expected;
  };
  // The start value 99 survives a failed int or unsigned int read. 2147483648 fits 64 bits but not
  // int, giving the range message, while 9223372036854775808 fits neither and counts as
  // unparsable. "-1" is out of range for unsigned int but wraps to 18446744073709551615 for the
  // 64-bit unsigned types. The words true and false match in any letter case but without blanks
  // around them; other text is read as a number, where nonzero means true. The long rows need a
  // 64-bit long.
  const Case cases[] = {
      {Int, " 42 ", "42"},
      {Int, "\n-7\t", "-7"},
      {Int, "+5", "5"},
      {Int, "2147483647", "2147483647"},
      {Int, "-2147483648", "-2147483648"},
      {Int, "12a", "err: failed to parse number (value 99)"},
      {Int, "", "err: failed to parse number (value 99)"},
      {Int, "   ", "err: failed to parse number (value 99)"},
      {Int, "1 2", "err: failed to parse number (value 99)"},
      {Int, "0x10", "err: failed to parse number (value 99)"},
      {Int, "2147483648", "err: integer out of range (value 99)"},
      {Int, "-2147483649", "err: integer out of range (value 99)"},
      {Int, "9223372036854775808", "err: failed to parse number (value 99)"},
      {UInt, "4294967295", "4294967295"},
      {UInt, "4294967296", "err: unsigned integer out of range (value 99)"},
      {UInt, "-1", "err: unsigned integer out of range (value 99)"},
      {UInt, "x", "err: failed to parse number (value 99)"},
      {UInt, "18446744073709551616", "err: failed to number (value 99)"},
      // Long readers store the converted value before they check it.
      {Long, "9223372036854775807", "9223372036854775807"},
      {Long, "-9223372036854775808", "-9223372036854775808"},
      {Long, "9223372036854775808", "err: failed to parse number (value 9223372036854775807)"},
      {Long, "-9223372036854775809", "err: failed to parse number (value -9223372036854775808)"},
      {Long, "12a", "err: failed to parse number (value 12)"},
      {ULong, "18446744073709551615", "18446744073709551615"},
      {ULong, "-1", "18446744073709551615"},
      {ULong, " 7 ", "7"},
      {ULong, "18446744073709551616", "err: failed to number (value 18446744073709551615)"},
      {ULong, "abc", "err: failed to parse number (value 0)"},
      {LLong, "-9223372036854775808", "-9223372036854775808"},
      {LLong, "9223372036854775808", "err: failed to parse number (value 9223372036854775807)"},
      {LLong, "1.5", "err: failed to parse number (value 1)"},
      {ULLong, "18446744073709551615", "18446744073709551615"},
      {ULLong, "-1", "18446744073709551615"},
      {ULLong, "18446744073709551616", "err: failed to parse number (value 18446744073709551615)"},
      {ULLong, "", "err: failed to parse number (value 0)"},
      {Bool, "true", "1"},
      {Bool, "TRUE", "1"},
      {Bool, "True", "1"},
      {Bool, "tRuE", "1"},
      {Bool, "false", "0"},
      {Bool, "FALSE", "0"},
      {Bool, "0", "0"},
      {Bool, "2", "1"},
      {Bool, " -1 ", "1"},
      {Bool, "yes", "err: failed to parse number (value 1)"},
      {Bool, "true ", "err: failed to parse number (value 1)"},
      {Bool, " false", "err: failed to parse number (value 1)"},
      {Bool, "", "err: failed to parse number (value 1)"},
      {Bool, "2147483648", "err: integer out of range (value 1)"},
  };
  for (const auto& c : cases) {
    XMLObj* obj = elem(c.text);
    std::string got;
    switch (c.kind) {
      case Int:
        got = decode_as<int>(obj, 99);
        break;
      case UInt:
        got = decode_as<unsigned int>(obj, 99);
        break;
      case Long:
        got = decode_as<long>(obj, 99);
        break;
      case ULong:
        got = decode_as<unsigned long>(obj, 99);
        break;
      case LLong:
        got = decode_as<long long>(obj, 99);
        break;
      case ULLong:
        got = decode_as<unsigned long long>(obj, 99);
        break;
      case Bool:
        // Starts from true, so the rows that expect 0 show that the reader wrote its output, and
        // failed rows report value 1.
        got = decode_as<bool>(obj, true);
        break;
    }
    EXPECT_EQ(got, c.expected) << "kind " << c.kind << " text '" << c.text << "'";
  }
}

// A successful read replaces the content instead of appending to it, and empty text is valid and
// gives an empty list.
TEST_F(XMLCodec, Base64ReaderReplacesTheListOrFails) {
  vorn::buffer::list bl;
  bl.append("old");
  decode_xml_obj(bl, elem("aGVsbG8="));
  EXPECT_EQ(bl.to_str(), "hello");
  decode_xml_obj(bl, elem(""));
  EXPECT_EQ(bl.to_str(), "");

  // The decoder is strict: characters outside the alphabet, missing padding (7 characters are no
  // multiple of 4), a line break, a leading blank and misplaced padding all fail. The preset
  // "keep" shows that a failed read leaves the list as it was.
  for (const char* bad : {"!!!!", "aGVsbG8", "aGVs\nbG8=", " aGVsbG8=", "a===", "=AAA"}) {
    vorn::buffer::list out;
    out.append("keep");
    EXPECT_EQ(error_of([&] { decode_xml_obj(out, elem(bad)); }), "failed to decode base64") << bad;
    EXPECT_EQ(out.to_str(), "keep") << bad;
  }
}

// A date alone means midnight UTC, 1709596800; adding 6 h 7 min 8 s, or 22028 seconds, gives
// 1709618828. A bare number is taken as seconds since the epoch. 4294967297 is 2^32 + 1, so
// utime_t is left with 1.
TEST_F(XMLCodec, DateReadersTakeSecondsAndNanoseconds) {
  utime_t t;
  decode_xml_obj(t, elem("2024-03-05T06:07:08.123456789Z"));
  EXPECT_EQ(t, utime_t(1709618828, 123456789));
  decode_xml_obj(t, elem("2024-03-05"));
  EXPECT_EQ(t, utime_t(1709596800, 0));
  decode_xml_obj(t, elem("1700000000"));
  EXPECT_EQ(t, utime_t(1700000000, 0));
  decode_xml_obj(t, elem("4294967297"));  // only the low 32 bits of the seconds are kept
  EXPECT_EQ(t, utime_t(1, 0));

  // The count is in nanoseconds, so the fraction .5 adds 500000000 to the whole seconds.
  vorn::real_time rt;
  decode_xml_obj(rt, elem("2024-03-05T06:07:08.5Z"));
  EXPECT_EQ(rt.time_since_epoch().count(), 1709618828500000000ull);
  decode_xml_obj(rt, elem("4294967297"));  // no 32-bit limit here
  EXPECT_EQ(rt.time_since_epoch().count(), 4294967297000000000ull);

  // Both readers refuse the same texts, including a valid date followed by extra characters, but
  // each names its own type in the message.
  for (const char* bad : {"tomorrow", "", "2024-13-45", "2024-03-05T06:07:08.5Zjunk"}) {
    EXPECT_EQ(error_of([&] { decode_xml_obj(t, elem(bad)); }), "failed to decode utime_t") << bad;
    EXPECT_EQ(error_of([&] { decode_xml_obj(rt, elem(bad)); }), "failed to decode real_time")
        << bad;
  }
}

// Reads `obj` as a T, for tables of readers of several types.
template <class T>
void read_as(XMLObj* obj) {
  // The value is thrown away, as only the error matters. Because the type appears only inside the
  // function, every instance has the same signature and fits one function pointer field.
  T value{};
  decode_xml_obj(value, obj);
}

// Only an element filled through xml_handle_data can hold a zero byte; the readers take the
// text to its end instead of stopping there.
TEST(XMLValueReaders, ZeroByteInTheTextFailsTheReader) {
  using namespace std::string_literals;
  // The text is a std::string built with the s suffix, which keeps the literal's full length; a
  // char pointer would end at the zero byte. In each row the character after \0 is no octal digit,
  // so the escape stops after one digit.
  struct Case {
    void (*read)(XMLObj*);
    std::string text;
    const char* error;
  } cases[] = {
      {read_as<int>, "12\0x"s, "failed to parse number"},
      {read_as<int>, "7\0"s, "failed to parse number"},
      {read_as<int>, " 7 \0 "s, "failed to parse number"},
      {read_as<int>, "\0 5"s, "failed to parse number"},
      {read_as<unsigned int>, "1\0 2"s, "failed to parse number"},
      {read_as<long>, "-3\0x"s, "failed to parse number"},
      {read_as<unsigned long>, "9\0"s, "failed to parse number"},
      {read_as<long long>, "4\0-4"s, "failed to parse number"},
      {read_as<unsigned long long>, "8\0x"s, "failed to parse number"},
      {read_as<bool>, "1\0junk"s, "failed to parse number"},
      {read_as<bool>, "0\0+1"s, "failed to parse number"},
      {read_as<bool>, "true\0"s, "failed to parse number"},
      {read_as<utime_t>, "2024-03-05\0junk"s, "failed to decode utime_t"},
      {read_as<utime_t>, "1700000000\0 1"s, "failed to decode utime_t"},
      {read_as<vorn::real_time>, "2024-03-05T06:07:08Z\0x"s, "failed to decode real_time"},
      {read_as<vorn::real_time>, "1700000000\0"s, "failed to decode real_time"},
  };
  for (const auto& c : cases) {
    XMLObj obj;
    obj.xml_handle_data(c.text.data(), static_cast<int>(c.text.size()));
    // Checks the setup first. If "12\0x" were stored as 2 bytes instead of 4, the reader would see
    // a good number and the row would test something else.
    ASSERT_EQ(obj.get_data().size(), c.text.size());
    EXPECT_EQ(error_of([&] { c.read(&obj); }), c.error)
        << "case " << (&c - cases) << ": text of " << c.text.size() << " bytes";
  }
}

// ---- writers ----

struct WriterCase {
  // The writer takes the base Formatter, so one closure serves both output formats. The xml text
  // is the whole output, while json is only the member, without the braces the loop adds.
  const char* what;
  std::function<void(vorn::Formatter*)> write;
  std::string xml;
  std::string json;
};

TEST(XMLEncode, EveryWriterThroughXMLAndJSONFormatters) {
  vorn::buffer::list hello;
  hello.append("hello");
  vorn::buffer::list binary;
  // The length is given because the literal begins with a zero byte and would otherwise make an
  // empty string. The bytes 00 ff 10 encode to AP8Q.
  binary.append(std::string("\x00\xff\x10", 3));
  const std::string text = "a<b&\"c\"";
  // Some closures capture text, hello and binary by reference, so those must outlive the table.
  // The "c string" row guards the overload choice: a char pointer also converts to bool, which
  // would print True. Booleans are written as the words True and False, in quotes in JSON.
  const std::vector<WriterCase> cases = {
      {"string", [&](vorn::Formatter* f) { encode_xml("S", text, f); },
       "<S>a&lt;b&amp;&quot;c&quot;</S>", R"("S":"a<b&\"c\"")"},
      {"string_view", [](vorn::Formatter* f) { encode_xml("S", std::string_view("v"), f); },
       "<S>v</S>", R"("S":"v")"},
      {"c string", [](vorn::Formatter* f) { encode_xml("S", "", f); }, "<S></S>", R"("S":"")"},
      {"int", [](vorn::Formatter* f) { encode_xml("N", -5, f); }, "<N>-5</N>", R"("N":-5)"},
      {"long", [](vorn::Formatter* f) { encode_xml("N", LONG_MIN, f); },
       "<N>-9223372036854775808</N>", R"("N":-9223372036854775808)"},
      {"long long", [](vorn::Formatter* f) { encode_xml("N", LLONG_MAX, f); },
       "<N>9223372036854775807</N>", R"("N":9223372036854775807)"},
      {"unsigned", [](vorn::Formatter* f) { encode_xml("U", UINT_MAX, f); }, "<U>4294967295</U>",
       R"("U":4294967295)"},
      {"unsigned long", [](vorn::Formatter* f) { encode_xml("U", ULONG_MAX, f); },
       "<U>18446744073709551615</U>", R"("U":18446744073709551615)"},
      {"unsigned long long", [](vorn::Formatter* f) { encode_xml("U", 0ull, f); }, "<U>0</U>",
       R"("U":0)"},
      {"true", [](vorn::Formatter* f) { encode_xml("B", true, f); }, "<B>True</B>",
       R"("B":"True")"},
      {"false", [](vorn::Formatter* f) { encode_xml("B", false, f); }, "<B>False</B>",
       R"("B":"False")"},
      {"buffer", [&](vorn::Formatter* f) { encode_xml("D", hello, f); }, "<D>aGVsbG8=</D>",
       R"("D":"aGVsbG8=")"},
      {"binary buffer", [&](vorn::Formatter* f) { encode_xml("D", binary, f); }, "<D>AP8Q</D>",
       R"("D":"AP8Q")"},
      {"empty buffer", [](vorn::Formatter* f) { encode_xml("D", vorn::buffer::list(), f); },
       "<D></D>", R"("D":"")"},
      {"utime_t",
       [](vorn::Formatter* f) {
         // The writer keeps microseconds only, so 123456789 ns appears as .123456. The field after
         // it shows that the formatter is left ready for the next member.
         encode_xml("T", utime_t(1709618828, 123456789), f);
         encode_xml("After", 1, f);
       },
       "<T>2024-03-05T06:07:08.123456+0000</T><After>1</After>",
       R"("T":"2024-03-05T06:07:08.123456+0000","After":1)"},
      {"zib_user", [](vorn::Formatter* f) { encode_xml("User", zib_user("t", "id"), f); },
       "<User>t$id</User>", R"("User":"t$id")"},
      {"zib_user with ns",
       [](vorn::Formatter* f) { encode_xml("User", zib_user("", "id", "ns"), f); },
       "<User>$ns$id</User>", R"("User":"$ns$id")"},
  };
  for (const auto& c : cases) {
    vorn::XMLFormatter x;
    c.write(&x);
    EXPECT_EQ(x.flush_to_string(), c.xml) << c.what;
    vorn::JSONFormatter j;
    // A named member needs an enclosing JSON object, and the section must be closed before the
    // flush. The name "o" does not appear in the output.
    j.open_object_section("o");
    c.write(&j);
    j.close_section();
    EXPECT_EQ(j.flush_to_string(), "{" + c.json + "}") << c.what;
  }
}

TEST_F(XMLCodec, WrittenValuesReadBack) {
  for (bool b : {true, false}) {
    vorn::XMLFormatter f;
    encode_xml("B", b, &f);
    // Starts from the opposite value, so a reader that wrote nothing would be noticed.
    bool back = !b;
    decode_xml_obj(back, doc(f.flush_to_string()));
    EXPECT_EQ(back, b);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Lengths 0, 1, 2 and 256 leave remainders 0, 1, 2 and 1 when divided by 3, which covers each
  // padding form, and the longest holds every byte value once.
  for (const std::string& bytes : {std::string(), std::string("a"), std::string("ab"), all}) {
    vorn::buffer::list bl;
    bl.append(bytes);
    vorn::XMLFormatter f;
    encode_xml("D", bl, &f);
    vorn::buffer::list back;
    decode_xml_obj(back, doc(f.flush_to_string()));
    EXPECT_EQ(back.to_str(), bytes);
  }
  for (int n : {INT_MIN, -1, 0, INT_MAX}) {
    vorn::XMLFormatter f;
    encode_xml("N", n, &f);
    int back = 1;
    decode_xml_obj(back, doc(f.flush_to_string()));
    EXPECT_EQ(back, n);
  }
  vorn::XMLFormatter f;
  encode_xml("S", std::string("x<&>\"'y"), &f);
  std::string back;
  // A lookup by name searches the children of the element it is given, so the written S needs a
  // wrapper. The cases above hand the document element straight to decode_xml_obj and need none.
  ZIBXMLDecoder::decode_xml("S", back, doc("<r>" + f.flush_to_string() + "</r>"), true);
  EXPECT_EQ(back, "x<&>\"'y");
}

}  // namespace
