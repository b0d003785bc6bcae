#include "common/json_obj.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/formatter.h"
#include "include/json_codec.h"

namespace {

std::vector<std::string> names_of(JSONObjIter it) {
  std::vector<std::string> out;
  for (; !it.end(); ++it) out.push_back((*it)->get_name() + "=" + (*it)->get_data());
  return out;
}

TEST(JSONObj, GetDataGivesScalarsAsWrittenAndContainersAsCompactJSON) {
  JSONObj root;
  ASSERT_TRUE(root.parse(R"( {
      "s": "a\"b\\c\n\u00e9",
      "n": 1.50, "e": -1e3, "big": 123456789012345678901234567890,
      "t": true, "f": false, "z": null,
      "o": { "k" : [1, "x", {}], "k2": 2 },
      "a": []
  } )"));
  EXPECT_TRUE(root.is_object());
  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {
      {"s", "a\"b\\c\n\xc3\xa9"},
      {"n", "1.50"},
      {"e", "-1e3"},
      {"big", "123456789012345678901234567890"},
      {"t", "true"},
      {"f", "false"},
      {"z", "null"},
      {"o", R"({"k":[1,"x",{}],"k2":2})"},
      {"a", "[]"},
  };
  for (const auto& c : cases) {
    JSONObj* o = root.find_obj(c.name);
    ASSERT_NE(o, nullptr) << c.name;
    EXPECT_EQ(o->get_data(), c.data) << c.name;
    EXPECT_EQ(o->get_name(), c.name);
  }
  EXPECT_TRUE(root.find_obj("a")->is_array());
  EXPECT_FALSE(root.find_obj("o")->is_array());
  EXPECT_EQ(root.find_obj("s")->type(), JSONObj::Type::String);
  EXPECT_EQ(root.find_obj("n")->type(), JSONObj::Type::Number);
}

TEST(JSONObj, FindFirstWalksSameNamedChildrenInDocumentOrder) {
  JSONObj root;
  // An object names each child once; the elements of an array all have the empty name.
  ASSERT_TRUE(root.parse(R"({"a":1,"b":2,"c":4,"l":[5,6]})"));
  EXPECT_EQ(names_of(root.find_first("a")), (std::vector<std::string>{"a=1"}));
  EXPECT_EQ(names_of(root.find("a")), names_of(root.find_first("a")));
  EXPECT_EQ(names_of(root.find_first()),
            (std::vector<std::string>{"a=1", "b=2", "c=4", "l=[5,6]"}));
  EXPECT_EQ(names_of(root.find_obj("l")->find_first("")), (std::vector<std::string>{"=5", "=6"}));
  EXPECT_TRUE(root.find_first("missing").end());
  EXPECT_EQ(root.find_obj("missing"), nullptr);
  EXPECT_EQ(root.find_obj("a")->get_data(), "1");

  JSONObjIter it = root.find_first("c");
  ASSERT_FALSE(it.end());
  ++it;
  EXPECT_TRUE(it.end());
  ++it;  // stays at the end
  EXPECT_TRUE(it.end());
  EXPECT_TRUE(JSONObjIter().end());
}

TEST(JSONObj, ArrayElementsAreUnnamedChildren) {
  JSONObj root;
  ASSERT_TRUE(root.parse(R"(["x", 2, [3], {"k":"v"}])"));
  EXPECT_TRUE(root.is_array());
  EXPECT_EQ(root.get_array_elements(), (std::vector<std::string>{"x", "2", "[3]", R"({"k":"v"})"}));
  EXPECT_EQ(names_of(root.find_first()),
            (std::vector<std::string>{"=x", "=2", "=[3]", R"(={"k":"v"})"}));
}

TEST(JSONObj, ScalarRootAndReparseReplaceTheTree) {
  JSONObj root;
  ASSERT_TRUE(root.parse(R"({"a":1})"));
  ASSERT_TRUE(root.parse(R"("just text")"));
  EXPECT_EQ(root.get_data(), "just text");
  EXPECT_TRUE(root.find_first().end());
}

TEST(JSONObj, MalformedTextFailsWithOffsetAndReasonAndLeavesNull) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "offset 0: The document is empty."},
      {"{\"a\":1,}", "offset 7: Missing a name for object member."},
      {"{} x", "offset 3: The document root must not be followed by other values."},
      {"[1 2]", "offset 3: Missing a comma or ']' after an array element."},
      {"\"open", "offset 5: Missing a closing quotation mark in string."},
      {"// c\n{}", "offset 0: Invalid value."},
      {std::string("{}\0{}", 5), "NUL byte in JSON text at offset 2"},
  };
  for (const auto& c : cases) {
    JSONObj root;
    ASSERT_TRUE(root.parse(R"({"old":1})"));
    EXPECT_FALSE(root.parse(c.text)) << c.text;
    EXPECT_EQ(root.parse_error(), c.error) << c.text;
    EXPECT_EQ(root.get_data(), "null");
    EXPECT_TRUE(root.find_first().end());
  }
}

TEST(JSONObj, AnObjectThatRepeatsAMemberNameIsRefused) {
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"a":2})", "offset 10: repeated member name 'a'"},
      {R"({"a":1,"b":{"c":[],"c":{}}})", "offset 22: repeated member name 'c'"},
      {R"([{"x":true,"y":0,"x":false}])", "offset 20: repeated member name 'x'"},
      {R"({"ab":1,"a\u0062":2})", "offset 17: repeated member name 'ab'"},
      {R"({"":1,"":1})", "offset 8: repeated member name ''"},
      {R"({"a":{"a":1}})", ""},
      {R"([{"a":1},{"a":1}])", ""},
      {R"({"A":1,"a":2})", ""},
      {R"({"a":1,"b":{"a":2}})", ""},
  };
  for (const auto& c : cases) {
    JSONObj root;
    EXPECT_EQ(root.parse(c.text), c.error.empty()) << c.text;
    EXPECT_EQ(root.parse_error(), c.error) << c.text;
  }
}

TEST(JSONObj, NestingIsLimitedSoDeepInputCannotExhaustTheStack) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  JSONObj root;
  EXPECT_TRUE(root.parse(nested(512)));
  EXPECT_FALSE(root.parse(nested(513)));
  EXPECT_EQ(root.parse_error(), "offset 512: nesting deeper than 512 levels");
  EXPECT_FALSE(root.parse(nested(200000)));
}

// decode_json_obj of one scalar from the value `json`; returns the error text or "".
template <class T>
std::string decode(const std::string& json, T& out) {
  JSONObj root;
  if (!root.parse("[" + json + "]")) return "parse: " + root.parse_error();
  try {
    decode_json_obj(out, *root.find_first());
  } catch (const JSONDecoder::err& e) {
    return e.what();
  }
  return "";
}

TEST(DecodeJsonObj, StringTakesDataUnchanged) {
  std::string s = "old";
  EXPECT_EQ(decode(R"("a\tb")", s), "");
  EXPECT_EQ(s, "a\tb");
  EXPECT_EQ(decode("12.0", s), "");
  EXPECT_EQ(s, "12.0");
  EXPECT_EQ(decode(R"({"x":[1]})", s), "");
  EXPECT_EQ(s, R"({"x":[1]})");
}

TEST(DecodeJsonObj, BoolAcceptsTrueFalseOneAndZeroOnly) {
  struct Case {
    const char* json;
    bool value;
    const char* error;
  };
  const Case cases[] = {
      {"true", true, ""},
      {"false", false, ""},
      {"1", true, ""},
      {"0", false, ""},
      {R"("true")", true, ""},
      {"2", false, "invalid boolean: '2'"},
      {R"("yes")", false, "invalid boolean: 'yes'"},
      {"null", false, "invalid boolean: 'null'"},
  };
  for (const auto& c : cases) {
    bool b = !c.value;
    EXPECT_EQ(decode(c.json, b), c.error) << c.json;
    if (*c.error == '\0') {
      EXPECT_EQ(b, c.value) << c.json;
    }
  }
}

TEST(DecodeJsonObj, IntegersCheckSyntaxAndRangeOfTheirType) {
  struct Case {
    const char* json;
    const char* error;  // "" when it decodes
  };
  // int32
  const Case ints[] = {
      {"2147483647", ""},
      {"-2147483648", ""},
      {R"("17")", ""},
      {"2147483648", "integer out of range: '2147483648'"},
      {"1.5", "invalid integer: '1.5'"},
      {"1e3", "invalid integer: '1e3'"},
      {R"(" 5")", "invalid integer: ' 5'"},
      {R"("")", "invalid integer: ''"},
      {"true", "invalid integer: 'true'"},
  };
  for (const auto& c : ints) {
    int v = 0;
    EXPECT_EQ(decode(c.json, v), c.error) << c.json;
  }
  // uint32
  const Case uints[] = {
      {"4294967295", ""},
      {"4294967296", "integer out of range: '4294967296'"},
      {"-1", "invalid unsigned integer: '-1'"},
  };
  for (const auto& c : uints) {
    unsigned v = 0;
    EXPECT_EQ(decode(c.json, v), c.error) << c.json;
  }
  // 64-bit
  int64_t i64 = 0;
  EXPECT_EQ(decode("-9223372036854775808", i64), "");
  EXPECT_EQ(i64, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(decode("9223372036854775808", i64), "integer out of range: '9223372036854775808'");
  uint64_t u64 = 0;
  EXPECT_EQ(decode("18446744073709551615", u64), "");
  EXPECT_EQ(u64, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(decode("18446744073709551616", u64), "integer out of range: '18446744073709551616'");
  long long ll = 0;
  EXPECT_EQ(decode("-3", ll), "");
  EXPECT_EQ(ll, -3);
  unsigned long long ull = 0;
  EXPECT_EQ(decode("-0", ull), "invalid unsigned integer: '-0'");
}

TEST(DecodeJsonObj, FailedDecodeLeavesValueAndCutsLongTextsInErrors) {
  int v = 7;
  EXPECT_EQ(decode("\"" + std::string(100, '9') + "\"", v),
            "integer out of range: '" + std::string(64, '9') + "...'");
  EXPECT_EQ(v, 7);
}

TEST(DecodeJsonObj, DoubleAcceptsJSONNumbersWithinRange) {
  double d = 0;
  EXPECT_EQ(decode("-1.25e2", d), "");
  EXPECT_EQ(d, -125.0);
  EXPECT_EQ(decode("7", d), "");
  EXPECT_EQ(d, 7.0);
  EXPECT_EQ(decode(R"("1e400")", d), "number out of range: '1e400'");  // JSON itself refuses 1e400
  EXPECT_EQ(decode(R"("inf")", d), "invalid number: 'inf'");
  EXPECT_EQ(decode(R"("1.5x")", d), "invalid number: '1.5x'");
}

TEST(DecodeJsonObj, TimesReadWhatTheyWrite) {
  const uint64_t ns = 4102444800ull * 1000000000u + 123456000;  // 2100-01-01
  vorn::real_time t{vorn::real_clock::duration(ns)};
  vorn::JSONFormatter f;
  f.open_object_section("");
  encode_json("t", t, &f);
  encode_json("u", utime_t(1700000000, 5000), &f);
  f.close_section();
  EXPECT_EQ(f.flush_to_string(),
            R"({"t":"2100-01-01T00:00:00.123456+0000","u":"2023-11-14T22:13:20.000005+0000"})");

  vorn::real_time back;
  EXPECT_EQ(decode(R"("2100-01-01T00:00:00.123456+0000")", back), "");
  EXPECT_EQ(back, t);
  vorn::real_time late;  // past 2106: the seconds do not fit 32 bits
  EXPECT_EQ(decode(R"("2200-01-01T00:00:00Z")", late), "");
  EXPECT_EQ(late.time_since_epoch().count(), 7258118400ull * 1000000000u);
  utime_t u;
  EXPECT_EQ(decode(R"("2023-11-14T22:13:20.000005+0000")", u), "");
  EXPECT_EQ(u, utime_t(1700000000, 5000));
  EXPECT_EQ(decode(R"("yesterday")", u), "failed to decode utime_t");
  EXPECT_EQ(decode(R"("yesterday")", back), "failed to decode real_time");
  // A zero byte ends no time: what follows it counts like any other byte.
  EXPECT_EQ(decode(R"("2023-11-14T22:13:20Z\u0000junk")", u), "failed to decode utime_t");
  EXPECT_EQ(decode(R"("1700000000\u0000")", back), "failed to decode real_time");
}

TEST(EncodeJsonScalar, EachTypeUsesItsJSONForm) {
  vorn::JSONFormatter f;
  f.open_object_section("o");
  encode_json("s", std::string("a\"b"), &f);
  encode_json("sv", std::string_view("v"), &f);
  encode_json("c", "lit", &f);
  encode_json("nullc", static_cast<const char*>(nullptr), &f);
  encode_json("b", true, &f);
  encode_json("i", -1, &f);
  encode_json("u", 4294967295u, &f);
  encode_json("l", std::numeric_limits<int64_t>::min(), &f);
  encode_json("ul", std::numeric_limits<uint64_t>::max(), &f);
  encode_json("ll", -2LL, &f);
  encode_json("ull", 3ULL, &f);
  encode_json("small", static_cast<uint8_t>(200), &f);
  encode_json("d", 0.5, &f);
  f.close_section();
  EXPECT_EQ(f.flush_to_string(),
            R"({"s":"a\"b","sv":"v","c":"lit","nullc":null,"b":true,"i":-1,"u":4294967295,)"
            R"("l":-9223372036854775808,"ul":18446744073709551615,"ll":-2,"ull":3,)"
            R"("small":200,"d":0.5})");
}

TEST(EncodeJsonScalar, WrittenJSONParsesBackToTheSameValues) {
  const std::string tricky = std::string("q\"\\\n\x01 \xc3\xa9", 9);
  vorn::JSONFormatter f(true);
  f.open_object_section("o");
  encode_json("s", tricky, &f);
  encode_json("n", std::numeric_limits<int64_t>::min(), &f);
  encode_json("d", 0.1, &f);
  f.close_section();
  JSONObj root;
  ASSERT_TRUE(root.parse(f.flush_to_string())) << root.parse_error();
  std::string s;
  int64_t n = 0;
  double d = 0;
  decode_json_obj(s, root.find_obj("s"));
  decode_json_obj(n, root.find_obj("n"));
  decode_json_obj(d, root.find_obj("d"));
  EXPECT_EQ(s, tricky);
  EXPECT_EQ(n, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(d, 0.1);
}

}  // namespace
