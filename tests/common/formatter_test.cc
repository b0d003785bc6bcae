/*
 * Pins the exact bytes that the JSON and XML formatters produce, and what the Formatter base class
 * does by itself. A test drives a formatter through open, dump and close calls, then compares the
 * text that flush_to_string hands over; nesting state outlives a flush, while reset discards it.
 * RecordingFormatter replaces the output with a list of calls, which shows where base-class
 * methods forward to. JSONEncodeFilter is tested as a lookup from C++ type to a handler that
 * writes through a Formatter.
 */
#include "common/formatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Takes a plain function pointer, so the lambdas passed in must not capture anything; whatever
// they need has to be built inside them. The fill function sees only the Formatter interface,
// which keeps these calls virtual.
std::string compact(void (*fill)(vorn::Formatter*)) {
  vorn::JSONFormatter f(false);
  fill(&f);
  return f.flush_to_string();
}

TEST(JSONFormatter, CompactNestedSectionsDropNamesInsideArraysAndAtTop) {
  const std::string out = compact([](vorn::Formatter* f) {
    f->open_object_section("ignored_top");
    f->dump_string("name", "bob");
    f->dump_int("neg", -5);
    // This value does not fit in a signed 64-bit integer: routed through int64_t it would come out
    // as -1 instead of 18446744073709551615.
    f->dump_unsigned("big", std::numeric_limits<uint64_t>::max());
    f->open_array_section("list");
    f->dump_string("ignored", "a");
    f->open_object_section("entry");
    f->dump_int("key", 1);
    f->close_section();
    f->open_array_section("inner");
    f->close_section();
    f->close_section();
    f->open_object_section("empty");
    f->close_section();
    f->dump_bool("flag", false);
    f->dump_null("nothing");
    f->close_section();
  });
  EXPECT_EQ(out, R"({"name":"bob","neg":-5,"big":18446744073709551615,"list":["a",{"key":1},[]],)"
                 R"("empty":{},"flag":false,"nothing":null})");
}

TEST(JSONFormatter, PrettyIndentsByFourAndEndsWithLineFeed) {
  vorn::JSONFormatter f(true);
  f.open_object_section("crash");
  f.dump_string("a", "b");
  f.open_array_section("arr");
  f.dump_int("x", 1);
  f.dump_int("x", 2);
  f.close_section();
  f.open_object_section("empty");
  f.close_section();
  f.dump_bool("io_error", true);
  f.close_section();
  // An empty section stays on one line as {}, and the final line feed comes only after the
  // outermost section closes.
  EXPECT_EQ(f.flush_to_string(),
            "{\n"
            "    \"a\": \"b\",\n"
            "    \"arr\": [\n"
            "        1,\n"
            "        2\n"
            "    ],\n"
            "    \"empty\": {},\n"
            "    \"io_error\": true\n"
            "}\n");
}

TEST(JSONFormatter, EscapesValuesAndKeys) {
  // Both fields are std::string because one input holds a zero byte. That input is built with an
  // explicit length of 4; a const char* would end at the zero and lose the "z" behind it.
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\x00z", 4), R"("\u0001\u001f\u0000z")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // UTF-8 kept as bytes
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    vorn::JSONFormatter f;
    f.open_object_section("");
    // The same text serves as key and as value, so one comparison proves that both go through the
    // same escaping.
    f.dump_string(c.in, c.in);
    f.close_section();
    EXPECT_EQ(f.flush_to_string(), "{" + c.out + ":" + c.out + "}") << "input: " << c.in;
  }
}

TEST(JSONFormatter, FloatsAreShortestRoundTripAndNonFiniteIsNull) {
  struct Case {
    double in;
    const char* out;
  };
  // A whole number drops its fraction, so 3.0 gives 3, and 0.1 gives the shortest digits that read
  // back as the same double. JSON has no notation for NaN or infinity, hence null for those.
  const Case cases[] = {
      {0.1, "0.1"},      {-2.5, "-2.5"},         {3.0, "3"},
      {1e300, "1e+300"}, {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    vorn::JSONFormatter f;
    f.open_array_section("a");
    f.dump_float("v", c.in);
    f.close_section();
    EXPECT_EQ(f.flush_to_string(), std::string("[") + c.out + "]") << c.in;
  }
}

TEST(JSONFormatter, DumpStreamTextBecomesEscapedStringValue) {
  vorn::JSONFormatter f;
  f.open_object_section("o");
  // The text arrives through << after dump_stream has returned, so the formatter cannot finish the
  // value inside that call. The following dump_int completes "s", and close_section completes
  // "last". Escaping has to cover the whole collected text, including the line feed and the
  // quotes.
  f.dump_stream("s") << "line " << 42 << "\n\"q\"";
  f.dump_int("after", 1);
  f.dump_stream("last") << "end";
  f.close_section();
  EXPECT_EQ(f.flush_to_string(), R"({"s":"line 42\n\"q\"","after":1,"last":"end"})");
}

TEST(JSONFormatter, DumpStreamIsWrittenByFlush) {
  vorn::JSONFormatter f;
  f.open_array_section("a");
  f.dump_stream("x") << "v";
  // The flush completes the pending value but does not close the array, so the bracket is still
  // missing here and arrives alone in the second flush.
  EXPECT_EQ(f.flush_to_string(), R"(["v")");
  f.close_section();
  EXPECT_EQ(f.flush_to_string(), "]");
}

TEST(JSONFormatter, DumpFormatQuotesUnlessUnquotedAndHandlesLongText) {
  // A thousand characters is long enough to show up a formatter that cuts its printf output at a
  // small fixed buffer.
  const std::string long_text(1000, 'x');
  vorn::JSONFormatter f;
  f.open_object_section("o");
  // Formatting comes first and escaping second: 7 and a"b give 7-a"b, whose quote is then escaped.
  // The unquoted variant below writes 12 bare, so it reads as a JSON number.
  f.dump_format("q", "%d-%s", 7, "a\"b");
  f.dump_format_unquoted("u", "%d", 12);
  f.dump_format("long", "%s", long_text.c_str());
  f.close_section();
  EXPECT_EQ(f.flush_to_string(), R"({"q":"7-a\"b","u":12,"long":")" + long_text + "\"}");
}

TEST(JSONFormatter, FlushEmptiesBufferAndResetDropsOpenSections) {
  vorn::JSONFormatter f;
  f.open_object_section("o");
  f.dump_int("a", 1);
  // Six bytes are buffered at this point: the brace, the three bytes of the quoted key, the colon
  // and the digit.
  EXPECT_EQ(f.get_len(), std::string(R"({"a":1)").size());
  EXPECT_EQ(f.flush_to_string(), R"({"a":1)");
  EXPECT_EQ(f.get_len(), 0u);
  f.dump_int("b", 2);  // still inside the object: a separator is due
  f.close_section();
  // The leading comma shows that flushing hands over the text but keeps the nesting state.
  // Concatenating the two flushed pieces gives one valid document.
  EXPECT_EQ(f.flush_to_string(), R"(,"b":2})");

  f.open_object_section("o");
  f.open_array_section("a");
  // Two sections are open here and their text is still buffered. Reset must drop both the text and
  // the nesting; otherwise "fresh" would be written as an element of the array "a".
  f.reset();
  f.open_array_section("fresh");
  f.close_section();
  EXPECT_EQ(f.flush_to_string(), "[]");
}

TEST(JSONFormatter, WriteRawDataIsCopiedAsIs) {
  vorn::JSONFormatter f;
  f.write_raw_data("{\"pre\":");
  // With no section open, the value is written without its name and without a separator, so it
  // fits right after the raw text.
  f.dump_int("ignored", 5);
  f.write_raw_data("}");
  EXPECT_EQ(f.flush_to_string(), R"({"pre":5})");
}

// Records every call, to see what the base class routes where.
class RecordingFormatter : public vorn::Formatter {
 public:
  // One entry per recorded call in the form "what name=value", in call order. Tests compare the
  // whole vector, so an extra or a missing call fails them too.
  std::vector<std::string> calls;

  void open_object_section(std::string_view name) override { add("object", name); }
  void open_array_section(std::string_view name) override { add("array", name); }
  void close_section() override { calls.push_back("close"); }
  void dump_null(std::string_view name) override { add("null", name); }
  void dump_unsigned(std::string_view name, uint64_t v) override {
    add("unsigned", name, std::to_string(v));
  }
  void dump_int(std::string_view name, int64_t v) override { add("int", name, std::to_string(v)); }
  void dump_float(std::string_view name, double) override { add("float", name); }
  void dump_string(std::string_view name, std::string_view s) override { add("string", name, s); }
  // Records only that a stream was asked for. What the caller writes into the shared stream is not
  // added to the calls.
  std::ostream& dump_stream(std::string_view name) override {
    add("stream", name);
    return stream;
  }
  void dump_format_va(std::string_view name, const char* ns, bool quoted, const char* fmt,
                      va_list ap) override {
    // vsnprintf cuts at 63 characters plus the terminator, which is ample for the words recorded
    // by these tests.
    char buf[64];
    vsnprintf(buf, sizeof(buf), fmt, ap);
    // The entry keeps the raw format string and the quoted flag next to the result, so a test can
    // tell how a value was passed on and not just what it became. A dump_bool of true gives
    // "format quoted %s yes=true".
    add(std::string("format ") + (quoted ? "quoted " : "unquoted ") + fmt + (ns ? " ns" : ""), name,
        buf);
  }
  void write_raw_data(std::string_view) override {}
  void flush(std::ostream&) override {}
  void reset() override { calls.clear(); }
  size_t get_len() const override { return 0; }

 private:
  void add(std::string_view what, std::string_view name, std::string_view value = {}) {
    std::string call(what);
    call.append(" ").append(name);
    // An empty value is left out together with its equals sign, so a call with an empty string
    // looks the same as one that has no value.
    if (!value.empty()) call.append("=").append(value);
    calls.push_back(std::move(call));
  }
  std::ostringstream stream;
};

TEST(Formatter, BaseDumpBoolGoesThroughDumpFormatWithPercentS) {
  RecordingFormatter f;
  // RecordingFormatter does not override dump_bool, so this runs the base version, which reaches
  // the recorder through the virtual dump_format_va.
  f.dump_bool("yes", true);
  f.dump_bool("no", false);
  EXPECT_EQ(f.calls,
            (std::vector<std::string>{"format quoted %s yes=true", "format quoted %s no=false"}));
}

TEST(Formatter, BaseOffersNoFeatureAndNamespacedSectionsFallBack) {
  RecordingFormatter f;
  EXPECT_EQ(f.get_external_feature_handler("JSONEncodeFilter"), nullptr);
  vorn::JSONFormatter j;
  EXPECT_EQ(j.get_external_feature_handler("JSONEncodeFilter"), nullptr);

  f.open_object_section_in_ns("ErrorResponse", "urn:x");
  f.open_array_section_in_ns("List", "urn:x");
  // The base versions forward to the plain open calls and the namespace is gone: the entries hold
  // names only.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"object ErrorResponse", "array List"}));
}

struct Point {
  int x;
  int y;
};

TEST(JSONEncodeFilter, RegisteredHandlerIsFoundByTypeAndReplaceable) {
  JSONEncodeFilter filter;
  // Lookup goes by typeid, so an unregistered type yields null rather than a default handler.
  EXPECT_EQ(filter.find(typeid(Point)), nullptr);
  filter.register_type<Point>([](std::string_view name, const Point& p, vorn::Formatter* f) {
    f->dump_string(name, std::to_string(p.x) + "," + std::to_string(p.y));
  });
  EXPECT_NE(filter.find(typeid(Point)), nullptr);
  EXPECT_EQ(filter.find(typeid(int)), nullptr);

  vorn::JSONFormatter f;
  f.open_array_section("a");
  EXPECT_TRUE(filter.encode_json("p", Point{1, 2}, &f));
  // No handler exists for int, so encode_json reports false and writes nothing. The caller can
  // then choose another encoding, and the final output indeed has no element for the 5.
  EXPECT_FALSE(filter.encode_json("i", 5, &f));
  // Registering the same type again replaces the first handler. The output shows both in turn: the
  // string "1,2" from the first, then the bare x value 3 from the second.
  filter.register_type<Point>(
      [](std::string_view name, const Point& p, vorn::Formatter* f) { f->dump_int(name, p.x); });
  EXPECT_TRUE(filter.encode_json("p", Point{3, 4}, &f));
  f.close_section();
  EXPECT_EQ(f.flush_to_string(), R"(["1,2",3])");
}

// Same idea as compact() for XML, with the layout selectable; the fill function again must be a
// lambda without captures.
std::string xml(void (*fill)(vorn::Formatter*), bool pretty = false) {
  vorn::XMLFormatter f(pretty);
  fill(&f);
  return f.flush_to_string();
}

TEST(XMLFormatter, SectionsAndValuesAreElementsOfTheirNames) {
  const std::string out = xml([](vorn::Formatter* f) {
    f->open_object_section("WebsiteConfiguration");
    f->open_object_section("IndexDocument");
    f->dump_string("Suffix", "index.html");
    f->close_section();
    f->open_array_section("RoutingRules");
    f->open_object_section("RoutingRule");
    f->open_object_section("Condition");
    f->close_section();
    f->open_object_section("Redirect");
    f->dump_int("HttpRedirectCode", 301);
    f->close_section();
    f->close_section();
    f->close_section();
    f->dump_int("neg", -5);
    f->dump_unsigned("big", std::numeric_limits<uint64_t>::max());
    f->dump_bool("flag", false);
    f->dump_bool("on", true);
    f->dump_null("nothing");
    f->dump_float("half", 0.5);
    f->close_section();
  });
  // Unlike in JSON, an array section is an element itself, and the names of its children are kept.
  // Empty sections and null are written as a start and an end tag, never as a self-closing tag.
  EXPECT_EQ(out,
            "<WebsiteConfiguration><IndexDocument><Suffix>index.html</Suffix></IndexDocument>"
            "<RoutingRules><RoutingRule><Condition></Condition><Redirect>"
            "<HttpRedirectCode>301</HttpRedirectCode></Redirect></RoutingRule></RoutingRules>"
            "<neg>-5</neg><big>18446744073709551615</big><flag>false</flag><on>true</on>"
            "<nothing></nothing><half>0.5</half></WebsiteConfiguration>");
}

TEST(XMLFormatter, ValuesOutsideAnySectionAreStillElements) {
  // No root element is demanded: two values at top level simply follow each other.
  EXPECT_EQ(xml([](vorn::Formatter* f) {
              f->dump_string("a", "1");
              f->dump_int("b", 2);
            }),
            "<a>1</a><b>2</b>");
}

TEST(XMLFormatter, PrettyIndentsByFourAndEndsWithLineFeed) {
  const std::string out = xml(
      [](vorn::Formatter* f) {
        f->open_object_section("Doc");
        f->dump_string("a", "b");
        f->open_array_section("List");
        f->dump_int("x", 1);
        f->open_object_section("Item");
        f->dump_int("y", 2);
        f->close_section();
        f->close_section();
        f->open_object_section("Empty");
        f->close_section();
        f->close_section();
      },
      true);
  // A section with children puts its end tag on a line of its own at the indent of its start tag,
  // while scalars and empty sections stay on one line.
  EXPECT_EQ(out,
            "<Doc>\n"
            "    <a>b</a>\n"
            "    <List>\n"
            "        <x>1</x>\n"
            "        <Item>\n"
            "            <y>2</y>\n"
            "        </Item>\n"
            "    </List>\n"
            "    <Empty></Empty>\n"
            "</Doc>\n");
}

// The input "&amp;" becomes "&amp;amp;": existing entities are not recognised, so a reader that
// unescapes once gets the original text back.
TEST(XMLFormatter, EscapesMarkupCharactersInValues) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"a&b", "a&amp;b"},
      {"<tag>", "&lt;tag&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it&apos;s"},
      {"&amp;", "&amp;amp;"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 kept as bytes
      {"", ""},
  };
  for (const auto& c : cases) {
    vorn::XMLFormatter f;
    // The three calls take different ways into the output (direct string, collected stream, printf
    // formatting), and the one expected text requires them to escape alike.
    f.dump_string("v", c.in);
    f.dump_stream("s") << c.in;
    f.dump_format("p", "%s", c.in.c_str());
    EXPECT_EQ(f.flush_to_string(), "<v>" + c.out + "</v><s>" + c.out + "</s><p>" + c.out + "</p>")
        << "input: " << c.in;
  }
}

TEST(XMLFormatter, NamespacedSectionCarriesXmlnsAttribute) {
  vorn::XMLFormatter f;
  f.open_object_section_in_ns("ErrorResponse", "https://iam.amazonaws.com/doc/2010-05-08/");
  // The namespace lands inside a double-quoted attribute, so a quote in it must be escaped or it
  // would end the attribute early.
  f.open_array_section_in_ns("Errors", "urn:a\"b&c");
  f.close_section();
  // A null namespace means no xmlns attribute at all, giving a plain start tag.
  f.open_object_section_in_ns("Error", nullptr);
  f.dump_string("Code", "NoSuchKey");
  f.close_section();
  f.close_section();
  EXPECT_EQ(f.flush_to_string(),
            "<ErrorResponse xmlns=\"https://iam.amazonaws.com/doc/2010-05-08/\">"
            "<Errors xmlns=\"urn:a&quot;b&amp;c\"></Errors>"
            "<Error><Code>NoSuchKey</Code></Error></ErrorResponse>");
}

TEST(XMLFormatter, DumpStreamIsWrittenAtNextCallOrFlush) {
  vorn::XMLFormatter f;
  f.open_object_section("o");
  f.dump_stream("when") << "2024-" << 1;
  f.dump_int("after", 1);
  f.dump_stream("last") << "end";
  // The dump_int call completed "when" and the flush completes "last", but "o" stays open until
  // close_section, whose end tag arrives in the next flush.
  EXPECT_EQ(f.flush_to_string(), "<o><when>2024-1</when><after>1</after><last>end</last>");
  f.close_section();
  EXPECT_EQ(f.flush_to_string(), "</o>");
}

TEST(XMLFormatter, UnquotedFormatIsWrittenUnescaped) {
  vorn::XMLFormatter f;
  const std::string long_text(1000, 'x');
  // Unquoted here means unescaped: the markup in the format string reaches the output as real
  // tags, so the caller answers for its being well formed.
  f.dump_format_unquoted("raw", "<b>%d</b>", 7);
  f.dump_format("long", "%s", long_text.c_str());
  EXPECT_EQ(f.flush_to_string(), "<raw><b>7</b></raw><long>" + long_text + "</long>");
}

TEST(XMLFormatter, EmptyNameWritesContentWithoutTag) {
  vorn::XMLFormatter f;
  f.open_object_section("");
  f.dump_string("", "a<b");
  f.dump_int("n", 1);
  // The section was opened without a name, so closing it must write no end tag either. It still
  // counts as an open section that needs its close.
  f.close_section();
  EXPECT_EQ(f.flush_to_string(), "a&lt;b<n>1</n>");
}

TEST(XMLFormatter, FlushEmptiesBufferAndResetDropsOpenSections) {
  vorn::XMLFormatter f;
  f.open_object_section("o");
  f.dump_int("a", 1);
  // The open section's start tag counts towards the length, as it is already in the buffer: 11
  // bytes in all.
  EXPECT_EQ(f.get_len(), std::string("<o><a>1</a>").size());
  EXPECT_EQ(f.flush_to_string(), "<o><a>1</a>");
  EXPECT_EQ(f.get_len(), 0u);
  f.close_section();
  EXPECT_EQ(f.flush_to_string(), "</o>");
  f.close_section();  // unbalanced: ignored
  EXPECT_EQ(f.flush_to_string(), "");

  f.open_object_section("o");
  f.open_array_section("a");
  // Leaves a stream value unfinished so that reset has to discard this too; if it survived, "x"
  // would turn up ahead of the "fresh" element.
  f.dump_stream("pending") << "x";
  f.reset();
  f.open_array_section("fresh");
  f.close_section();
  EXPECT_EQ(f.flush_to_string(), "<fresh></fresh>");
  f.write_raw_data("<?raw?>");
  EXPECT_EQ(f.flush_to_string(), "<?raw?>");
}

// The XML formatter, like the JSON one, answers null when asked for the filter, so callers must be
// ready for that.
TEST(XMLFormatter, OffersNoFeatureHandler) {
  vorn::XMLFormatter f;
  EXPECT_EQ(f.get_external_feature_handler("JSONEncodeFilter"), nullptr);
}

}  // namespace
