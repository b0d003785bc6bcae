/*
 * Checks small text helpers: comparing without regard to case, trimming, removing quotes, and
 * splitting a key from its value. Each test runs a table of inputs through one helper, with most
 * of the weight on what must stay unchanged. The two quote helpers and the two kinds of splitter
 * differ mainly in how they treat white space, so they can't be swapped for one another.
 */
#include "zib/ids/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Needs the comparison to be usable in constant expressions; if it stops being constexpr, the
// build fails here.
static_assert(zib_iequals("AbC", "aBc") && !zib_iequals("AbC", "aBd"));

TEST(ZibIequals, FoldsAsciiLettersOnly) {
  using namespace std::string_literals;
  // Upper and lower case ASCII letters differ by 0x20, but so do '@' and '`' or '[' and '{', so
  // ignoring that bit for every byte would wrongly match them. The s suffix keeps the NUL inside
  // the literal, which shows that the comparison goes on past it.
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"FULL_CONTROL", "full_control", true},
      {"emailAddress", "EMAILADDRESS", true},
      {"read", "reads", false},  // lengths differ
      {"reads", "read", false},
      {"a\0B"s, "A\0b"s, true},  // the whole text, past a NUL
      {"a\0B"s, "A\0c"s, false},
      {"@[`{", "`{@[", false},  // bytes 0x20 apart that are not letters
      {"\xc4", "\xe4", false},  // Latin-1 letters are not folded
      {"\xff", "\xff", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zib_iequals(c.a, c.b), c.equal) << "'" << c.a << "' '" << c.b << "'";
  }
}

TEST(ZibTrimWhitespace, DropsCLocaleSpaceAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},       {" \t\n\v\f\r", ""},        {" \t\n\v\f\rab c\r\n ", "ab c"},
      {"abc", "abc"}, {"\xa0x\xa0", "\xa0x\xa0"},  // a no-break space byte is not C white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zib_trim_whitespace(c.in), c.out) << "input '" << c.in << "'";
    EXPECT_EQ(zib_trim_whitespace(std::string_view(c.in)), c.out) << "input '" << c.in << "'";
  }
}

// The view form copies nothing: the result starts two bytes into the input. It is valid only as
// long as the input string lives.
TEST(ZibTrimWhitespace, ViewFormPointsIntoInput) {
  const std::string in = "  key ";
  const std::string_view out = zib_trim_whitespace(std::string_view(in));
  EXPECT_EQ(out.data(), in.data() + 2);
  EXPECT_EQ(out.size(), 3u);
}

TEST(ZibTrimQuotes, TrimsThenStripsOnePairOfQuotes) {
  // Outer white space goes first, then one quote from each end, so ""x"" keeps its inner pair. A
  // single quote character can't serve as both ends and stays.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {" \"x\" ", "x"},  {"\"\"", ""},           {"\"", "\""},         {"\"abc", "\"abc"},
      {"  abc ", "abc"}, {"\"\"x\"\"", "\"x\""}, {"\"a\"b\"", "a\"b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zib_trim_quotes(c.in), c.out) << "input '" << c.in << "'";
  }
}

TEST(ZibStringUnquote, StripsQuotesAndBlanksAfterTheClosingQuoteOnly) {
  // Here the text must begin with the quote, and only blanks after the closing quote are skipped.
  // Input that doesn't fit comes back whole, with its trailing blanks.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"\"abc\"  ", "abc"},
      {"\"a b\"", "a b"},
      {"\"", "\""},
      {"\"abc", "\"abc"},
      {"\"\"", ""},
      {"\" \"", " "},
      {"\"  ", "\"  "},            // only blanks after the opening quote: no closing quote
      {"\"abc\"\t", "\"abc\"\t"},  // only blanks are skipped, not other white space
      {"abc\"", "abc\""},
      {" \"abc\"", " \"abc\""},  // must begin with the quote
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zib_string_unquote(c.in), c.out) << "input '" << c.in << "'";
  }
}

TEST(ParseKeyValue, ViewFormSplitsAtFirstDelimiterAndTrims) {
  // The split is at the first match, so "a=b=c" keeps "b=c" as the value. The delimiter must match
  // in full: "::" is not found in "a : b".
  struct Case {
    std::string_view in;
    std::string_view delim;
    bool found;
    std::string_view key;
    std::string_view val;
  } cases[] = {
      {" key = value ", "=", true, "key", "value"},
      {"a=b=c", "=", true, "a", "b=c"},
      {"=v", "=", true, "", "v"},
      {"k=", "=", true, "k", ""},
      {"a :: b", "::", true, "a", "b"},
      {"a : b", "::", false, "", ""},
      {"  x ", "", true, "", "x"},  // an empty delimiter is found at 0
      {"novalue", "=", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto kv = parse_key_value(c.in, c.delim);
    ASSERT_EQ(kv.has_value(), c.found) << "input '" << c.in << "'";
    if (kv) {
      EXPECT_EQ(kv->first, c.key) << "input '" << c.in << "'";
      EXPECT_EQ(kv->second, c.val) << "input '" << c.in << "'";
    }
  }
  // Without a delimiter argument the split is at "=".
  const auto kv = parse_key_value(std::string_view(" a = b "));
  ASSERT_TRUE(kv);
  EXPECT_EQ(kv->first, "a");
  EXPECT_EQ(kv->second, "b");
}

// -22 is returned for a missing or null delimiter, and the outputs are written only on success, so
// callers can preset defaults.
TEST(ParseKeyValue, StringFormReportsEinvalAndLeavesOutputsAlone) {
  std::string key = "old-key";
  std::string val = "old-val";
  EXPECT_EQ(parse_key_value("novalue", key, val), -22);
  EXPECT_EQ(parse_key_value("a=b", nullptr, key, val), -22);
  EXPECT_EQ(parse_key_value("a=b", ":", key, val), -22);
  EXPECT_EQ(key, "old-key");
  EXPECT_EQ(val, "old-val");

  EXPECT_EQ(parse_key_value(" key = value ", key, val), 0);
  EXPECT_EQ(key, "key");
  EXPECT_EQ(val, "value");
  EXPECT_EQ(parse_key_value("x: y", ":", key, val), 0);
  EXPECT_EQ(key, "x");
  EXPECT_EQ(val, "y");
}

TEST(NameVal, SplitsAtFirstEqualsWithoutTrimming) {
  // Text without an equals sign is not a failure: the result is 1, the whole text becomes the name
  // and the value is empty. Blanks are kept, unlike with parse_key_value.
  struct Case {
    std::string in;
    int result;
    std::string name;
    std::string val;
  } cases[] = {
      {"a=b", 0, "a", "b"}, {" a = b=c", 0, " a ", " b=c"},
      {"=", 0, "", ""},     {"noeq", 1, "noeq", ""},
      {"", 1, "", ""},
  };
  for (const auto& c : cases) {
    NameVal nv(c.in);
    EXPECT_EQ(nv.parse(), c.result) << "input '" << c.in << "'";
    EXPECT_EQ(nv.get_name(), c.name) << "input '" << c.in << "'";
    EXPECT_EQ(nv.get_val(), c.val) << "input '" << c.in << "'";
    EXPECT_EQ(nv.get_str(), c.in);
  }
}

}  // namespace
