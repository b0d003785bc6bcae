#include "log/escape.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

namespace {

using namespace std::string_literals;

struct Case {
  std::string text;
  std::string escaped;
};

template <typename Escaped>
std::string streamed(const Escaped& e) {
  std::ostringstream out;
  out << e;
  return out.str();
}

// Every way of writing the escape gives the same text.
template <typename Escaped>
void expect_escaped(const Escaped& e, const std::string& expected, const std::string& in) {
  EXPECT_EQ(e.str(), expected) << "input '" << in << "'";
  EXPECT_EQ(streamed(e), expected) << "input '" << in << "'";
  EXPECT_EQ(fmt::format("<{}>", e), "<" + expected + ">") << "input '" << in << "'";
}

TEST(ZibEscapeControlChars, ControlCharactersAloneGetTheVisibleForm) {
  const Case cases[] = {
      {"", ""},
      {"bucket/key-1.txt", "bucket/key-1.txt"},
      {"\0"s, "\\u0000"},
      {"a\0b"s, "a\\u0000b"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"a\r\nreq 2 name: forged", "a\\r\\nreq 2 name: forged"},
      {"\x1b[31m", "\\u001b[31m"},
      {"\x7f", "\\u007f"},
      {" ~", " ~"},  // the printable ASCII ends stay
      // C1 controls are the UTF-8 pairs 0xC2 0x80 to 0xC2 0x9F.
      {"\xc2\x80|\xc2\x9f", "\\u0080|\\u009f"},
      {"\xc2\xa0\xc2\x7f", "\xc2\xa0\xc2\\u007f"},
      {"\xc3\x80\x9b", "\xc3\x80\x9b"},  // not C1: another lead byte, a lone continuation
      {"end\xc2", "end\xc2"},
      {"caf\xc3\xa9 \xe2\x80\xa8", "caf\xc3\xa9 \xe2\x80\xa8"},
      // Quotes and the program's own punctuation are not the escape's business.
      {R"({"Effect": "Allow"})", R"({"Effect": "Allow"})"},
      {"`q' <a>", "`q' <a>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zib_escape_control_chars(c.text), c.escaped) << "input '" << c.text << "'";
    expect_escaped(zib::log_escaped(c.text), c.escaped, c.text);
  }
}

// A backslash is doubled only where a reader would take it for the start of an escape, so a
// text holding the two characters "\n" never reads as one holding a line feed.
TEST(ZibEscapeControlChars, BackslashIsDoubledWhereItWouldStartAnEscape) {
  const Case cases[] = {
      {R"(C:\dir\x)", R"(C:\dir\x)"},
      {R"(a\"b)", R"(a\"b)"},
      {"end\\", "end\\"},
      {R"(x\nAllow)", R"(x\\nAllow)"},
      {R"(\b\f\r\t\u001b)", R"(\\b\\f\\r\\t\\u001b)"},
      {R"(a\\b)", R"(a\\\\b)"},
      {"a\\\nb", "a\\\\\\nb"},          // backslash, line feed
      {"a\\\x1b", "a\\\\\\u001b"},      // backslash, ESC
      {"a\\\xc2\x85", "a\\\\\\u0085"},  // backslash, C1
      {"a\\\xc2\xa0", "a\\\xc2\xa0"},   // backslash, no-break space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zib_escape_control_chars(c.text), c.escaped) << "input '" << c.text << "'";
  }
}

TEST(ZibEscapeControlChars, TwoTextsThatDifferEscapeDifferently) {
  const std::string texts[] = {"x\nA",     R"(x\nA)", R"(x\\nA)", "x\\\nA",
                               "x\\\\\nA", "\x1b",    R"(\u001b)"};
  for (const auto& a : texts) {
    for (const auto& b : texts) {
      if (a != b) {
        EXPECT_NE(zib_escape_control_chars(a), zib_escape_control_chars(b)) << a << " " << b;
      }
    }
  }
}

struct Printable {
  std::string name;
};
std::ostream& operator<<(std::ostream& out, const Printable& p) {
  return out << "<" << p.name << ">";
}

TEST(LogEscaped, EscapesTextsAndPrintedValues) {
  expect_escaped(zib::log_escaped("a\nb"), "a\\nb", "char array");
  expect_escaped(zib::log_escaped(std::string_view("\r")), "\\r", "view");
  expect_escaped(zib::log_escaped(std::string("t\n1")), "t\\n1", "temporary string");
  expect_escaped(zib::log_escaped(Printable{"bob\x1b"}), "<bob\\u001b>", "printed value");
  expect_escaped(zib::log_escaped(42), "42", "number");
}

TEST(LogEscaped, DocumentKeepsItsLineBreaksAndTabs) {
  const Case cases[] = {
      {"{\n\t\"Sid\": \"a\\nb\"\n}", "{\n\t\"Sid\": \"a\\nb\"\n}"},
      {"{\r\n  \"Id\": 1\r\n}\r\n", "{\r\n  \"Id\": 1\r\n}\r\n"},
      // A carriage return of no line break could overwrite what a terminal showed before it.
      {"{ \"Id\": 1 }\r{ }", "{ \"Id\": 1 }\\r{ }"},
      {"a\x1b[2Jb\x0b", "a\\u001b[2Jb\\u000b"},
      {"a\\\rb", "a\\\\\\rb"},
      {"end\r", "end\\r"},
  };
  for (const auto& c : cases) expect_escaped(zib::log_escaped_lines(c.text), c.escaped, c.text);
}

}  // namespace
