/*
 * Covers JSON in both directions: JSONObj parses text into a tree of named children,
 * decode_json_obj turns a node into a C++ value, and encode_json writes C++ values through a
 * Formatter. Scalars keep their source text in the tree, so syntax and range are checked only when
 * a node is decoded into a specific type. Parse failures return false and leave a message with a
 * byte offset, whereas decode failures throw JSONDecoder::err. Much of the file guards the parser
 * against repeated names, deep nesting and costly inputs.
 */
#include "common/json_obj.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/formatter.h"
#include "include/json_codec.h"
#include "support/alloc_counter.h"

namespace {

// Takes the iterator by value, so the caller's copy does not move. Array elements have no name and
// appear as "=5".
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

TEST(JSONObj, FindGivesAllChildrenInOrderOrTheOneNamed) {
  JSONObj root;
  // An object names each child once; the elements of an array all have the empty name.
  ASSERT_TRUE(root.parse(R"({"a":1,"b":2,"c":4,"l":[5,6]})"));
  EXPECT_EQ(names_of(root.find_first("a")), (std::vector<std::string>{"a=1"}));
  EXPECT_EQ(names_of(root.find("a")), names_of(root.find_first("a")));
  EXPECT_EQ(names_of(root.find_first()),
            (std::vector<std::string>{"a=1", "b=2", "c=4", "l=[5,6]"}));
  // Asking for the empty name on an array matches all its elements, since they share that name.
  EXPECT_EQ(names_of(root.find_obj("l")->find_first("")), (std::vector<std::string>{"=5", "=6"}));
  EXPECT_TRUE(root.find_first("missing").end());
  EXPECT_EQ(root.find_obj("missing"), nullptr);
  EXPECT_EQ(root.find_obj("a")->get_data(), "1");

  // The iterator is confined to the children that match: "l" follows "c" in the object, yet one
  // step reaches the end.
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
  // String elements lose their quotes while nested containers keep theirs, so the text alone does
  // not tell a string "2" from the number 2.
  EXPECT_EQ(root.get_array_elements(), (std::vector<std::string>{"x", "2", "[3]", R"({"k":"v"})"}));
  EXPECT_EQ(names_of(root.find_first()),
            (std::vector<std::string>{"=x", "=2", "=[3]", R"(={"k":"v"})"}));
}

TEST(JSONObj, ScalarRootAndReparseReplaceTheTree) {
  JSONObj root;
  ASSERT_TRUE(root.parse(R"({"a":1})"));
  // A second parse on the same object must discard the old children even when the new root is a
  // scalar that has none.
  ASSERT_TRUE(root.parse(R"("just text")"));
  EXPECT_EQ(root.get_data(), "just text");
  EXPECT_TRUE(root.find_first().end());
}

TEST(JSONObj, MalformedTextFailsWithOffsetAndReasonAndLeavesNull) {
  // The text is a std::string since one case carries a zero byte and is built with length 5; the
  // parser must see that byte rather than stop at it.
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
    // A good document is parsed first, so the checks below prove that the failed parse removed the
    // old tree and not merely that nothing was ever stored.
    ASSERT_TRUE(root.parse(R"({"old":1})"));
    EXPECT_FALSE(root.parse(c.text)) << c.text;
    EXPECT_EQ(root.parse_error(), c.error) << c.text;
    EXPECT_EQ(root.get_data(), "null");
    EXPECT_TRUE(root.find_first().end());
  }
}

// The earliest repeat is reported, at the offset just after it, whatever follows it in the text
// and however many members its object has.
TEST(JSONObj, AnObjectThatRepeatsAMemberNameIsRefused) {
  std::string many;  // "m0":0, to "m39":0, (310 bytes): more than an object scans one by one
  for (int i = 0; i < 40; ++i) many += "\"m" + std::to_string(i) + "\":0,";
  // The expected offsets build on this length. A repeated "m5" directly after it ends at 311 + 4 =
  // 315. An inner object opened by "in":{ adds 6 bytes and another 310 of members, so its "m4"
  // ends at 627 + 4 = 631.
  const std::string open = "{" + many;  // 311 bytes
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
      // Names alike in length and in all but one byte.
      {R"({"":1,"\u0000":2,"\u0000\u0000":3})", ""},
      {R"({"a\u0000":1,"a":2,"\u0000a":3})", ""},
      {R"({"aXc":1,"aYc":2,"abcdXefgh":3,"abcdYefgh":4})", ""},
      {R"({"a-long-common-suffix":1,"b-long-common-suffix":2})", ""},
      {R"({"x-long-common-suffix":1,"y":2,"x-long-common-suffix":3})",
       "offset 54: repeated member name 'x-long-common-suffix'"},
      // The name is shown with its control characters escaped.
      {R"({"a\nb":1,"a\nb":2})", R"(offset 16: repeated member name 'a\nb')"},
      {R"({"\u001b[2J":1,"\u001b[2J":2})", R"(offset 26: repeated member name '\u001b[2J')"},
      // Many members.
      {open + R"("m5":1})", "offset 315: repeated member name 'm5'"},
      {open + R"("m9":1,"m1":1})", "offset 315: repeated member name 'm9'"},
      {open + R"("m1":1,"m9":1})", "offset 315: repeated member name 'm1'"},
      {open + R"("m7":1,"m7":2,"m7":3})", "offset 315: repeated member name 'm7'"},
      {open + R"("":0,"":1})", "offset 318: repeated member name ''"},
      // The text breaks off, or goes wrong, after the repeat.
      {open + R"("m3":)", "offset 315: repeated member name 'm3'"},
      {open + R"("m3":1,]})", "offset 315: repeated member name 'm3'"},
      {open + R"("m3":)" + std::string(600, '['), "offset 315: repeated member name 'm3'"},
      // An inner object repeats a name later than the outer one.
      {open + R"("m2":0,"in":{"x":1,"x":2}})", "offset 315: repeated member name 'm2'"},
      {open + R"("m2":0,"in":{)" + many + R"("m4":0}})", "offset 315: repeated member name 'm2'"},
      {open + R"("in":{)" + many + R"("m4":0}})", "offset 631: repeated member name 'm4'"},
      {open + R"("in":{)" + many + R"("m4":0},"m6":0})", "offset 631: repeated member name 'm4'"},
      {open + R"("in":{)" + many + R"("z":0},"m6":0})", "offset 638: repeated member name 'm6'"},
      {open + R"("in":{)" + many + R"("z":0},"z":0})", ""},
      {open + R"("a-long-common-suffix":1,"b-long-common-suffix":2})", ""},
      {open + R"("x-long-common-suffix":1,"x-long-common-suffix":2})",
       "offset 358: repeated member name 'x-long-common-suffix'"},
  };
  for (const auto& c : cases) {
    JSONObj root;
    // An empty expected error doubles as the expected success, so a case needs only the one field.
    EXPECT_EQ(root.parse(c.text), c.error.empty()) << c.text;
    EXPECT_EQ(root.parse_error(), c.error) << c.text;
  }
}

// 64 names of 96 bytes that share one std::hash<std::string_view> value: that hash folds a name
// into its state 8 bytes at a time, and the two 16-byte pieces of each row take the state to the
// same next state, so a name may take either piece of each row. A check that kept the names in
// a hash set with that hash compared each name with every other.
TEST(JSONObj, NamesSharingOneHashValueAreToldApart) {
  static constexpr const char* kPieces[6][2] = {
      {"8G000000GW000000", "F6Jf3000nMjaOd90"}, {"9G000000HW000000", "C8kGy000JAEVNGqG"},
      {"AG000000IW000000", "vHLcE100lWtp2XwS"}, {"BG000000JW000000", "qstMI100iDKUMLW0"},
      {"CG000000KW000000", "sitin100eVr4lZXE"}, {"DG000000LW000000", "fysp7200HSoH6Eee"},
  };
  std::vector<std::string> names;
  std::set<size_t> hashes;
  // Six rows with two choices each give 2^6 = 64 names; bit number row of choice selects the
  // piece. Choice 37 is binary 100101, so rows 0, 2 and 5 take their second piece.
  for (unsigned choice = 0; choice < 64; ++choice) {
    std::string name;
    for (unsigned row = 0; row < 6; ++row) name += kPieces[row][(choice >> row) & 1];
    hashes.insert(std::hash<std::string_view>()(name));
    names.push_back(std::move(name));
  }
  // The pieces suit one particular hash function. Under a standard library that hashes differently
  // the names would spread out and the test would prove nothing, so it stops here instead of
  // passing idly.
  ASSERT_EQ(hashes.size(), 1u) << "the names no longer share a hash value";
  auto object = [](const std::vector<std::string>& members) {
    std::string text = "{";
    // The text starts as a lone brace, so a size above 1 means that a member is already there and
    // a comma is due.
    for (const auto& n : members) text += (text.size() > 1 ? ",\"" : "\"") + n + "\":0";
    return text + "}";
  };

  JSONObj root;
  ASSERT_TRUE(root.parse(object(names))) << root.parse_error();
  EXPECT_EQ(names_of(root.find_first()).size(), 64u);
  EXPECT_EQ(root.find_obj(names[37])->get_name(), names[37]);

  std::vector<std::string> repeated = names;
  // A name takes 96 bytes, or 98 with quotes, and each member with its value and comma takes 101.
  // The repeat therefore ends at 1 + 64 * 101 + 98 = 6563. The message shows the first 64 bytes of
  // the name, which are its first four pieces, and then three dots.
  repeated.push_back(names[37]);
  EXPECT_FALSE(root.parse(object(repeated)));
  EXPECT_EQ(root.parse_error(),
            "offset 6563: repeated member name "
            "'F6Jf3000nMjaOd909G000000HW000000vHLcE100lWtp2XwSBG000000JW000000...'");

  // Eight members probe the same property on a small object, where a different way of comparing
  // names may apply. The offset follows as before: 1 + 8 * 101 + 98 = 907.
  std::vector<std::string> few(names.begin(), names.begin() + 8);
  ASSERT_TRUE(root.parse(object(few))) << root.parse_error();
  few.push_back(names[3]);
  EXPECT_FALSE(root.parse(object(few)));
  EXPECT_EQ(root.parse_error(),
            "offset 907: repeated member name "
            "'F6Jf3000nMjaOd90C8kGy000JAEVNGqGAG000000IW000000BG000000JW000000...'");
}

TEST(JSONObj, TheRepeatCheckAllocatesNothingPerMember) {
  std::string text = "{";
  for (int i = 0; i < 1000; ++i) text += "\"m" + std::to_string(i) + "\":0,";
  // Overwrites the comma after the last member, which would otherwise be a syntax error.
  text.back() = '}';
  JSONObj root;
  // Only the parse is inside the counted lambda; building the text is not. With 1000 members the
  // limit leaves 30 allocations beyond one per member, so a check that allocated even once for
  // each name would come near 2000 and fail.
  const long allocations = alloc_counter::count([&] { ASSERT_TRUE(root.parse(text)); });
  // One node per member, and a few arrays that grow as the object does.
  EXPECT_LE(allocations, 1030);
}

TEST(JSONObj, NestingIsLimitedSoDeepInputCannotExhaustTheStack) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  JSONObj root;
  EXPECT_TRUE(root.parse(nested(512)));
  // One level too many fails at offset 512, the zero-based position of the 513th bracket. The run
  // with 200000 levels must return false as well, not overflow the call stack.
  EXPECT_FALSE(root.parse(nested(513)));
  EXPECT_EQ(root.parse_error(), "offset 512: nesting deeper than 512 levels");
  EXPECT_FALSE(root.parse(nested(200000)));
}

// decode_json_obj of one scalar from the value `json`; returns the error text or "".
template <class T>
std::string decode(const std::string& json, T& out) {
  JSONObj root;
  // The value is wrapped in an array so that it becomes a child node that find_first can reach.
  // The "parse: " prefix keeps malformed test input apart from a decoding error.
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
  // Strings accept a node of whatever kind: the number keeps its text "12.0", and an object
  // arrives as compact JSON.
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
    // Starts from the opposite of the expected value, so a decode that reports success without
    // assigning is noticed.
    bool b = !c.value;
    EXPECT_EQ(decode(c.json, b), c.error) << c.json;
    if (*c.error == '\0') {
      EXPECT_EQ(b, c.value) << c.json;
    }
  }
}

TEST(DecodeJsonObj, IntegersCheckSyntaxAndRangeOfTheirType) {
  // The quoted "17" decodes because decoding looks at the node's text and not at its JSON type.
  // Syntax is judged before range: 1.5 and 1e3 are invalid integers, even though 1e3 is a whole
  // number.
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
  // One past the largest int64_t, so it must be reported and not wrap to the minimum.
  EXPECT_EQ(decode("9223372036854775808", i64), "integer out of range: '9223372036854775808'");
  uint64_t u64 = 0;
  EXPECT_EQ(decode("18446744073709551615", u64), "");
  EXPECT_EQ(u64, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(decode("18446744073709551616", u64), "integer out of range: '18446744073709551616'");
  long long ll = 0;
  EXPECT_EQ(decode("-3", ll), "");
  EXPECT_EQ(ll, -3);
  unsigned long long ull = 0;
  // A minus sign is refused for unsigned types even in front of zero, by syntax rather than by
  // value.
  EXPECT_EQ(decode("-0", ull), "invalid unsigned integer: '-0'");
}

TEST(DecodeJsonObj, FailedDecodeLeavesValueAndShowsTheTextCutAndEscaped) {
  int v = 7;
  // The message quotes at most 64 characters of the text and marks the cut with three dots, which
  // bounds its length for huge input.
  EXPECT_EQ(decode("\"" + std::string(100, '9') + "\"", v),
            "integer out of range: '" + std::string(64, '9') + "...'");
  // The parser turns the escapes into a real carriage return and line feed; the message escapes
  // them again, so it stays on one line. The expected text is a raw string and holds literal
  // backslashes.
  EXPECT_EQ(decode(R"("1\r\n2")", v), R"(invalid integer: '1\r\n2')");
  // Both failures above leave the 7 untouched: the variable is assigned only on success.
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
  // The fraction is a whole number of microseconds, and it has to be: the written form has six
  // decimals, so finer digits could not survive the comparison after reading back.
  const uint64_t ns = 4102444800ull * 1000000000u + 123456000;  // 2100-01-01
  vorn::real_time t{vorn::real_clock::duration(ns)};
  vorn::JSONFormatter f;
  f.open_object_section("");
  encode_json("t", t, &f);
  // The second argument is in nanoseconds: 5000 of them print as .000005.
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
  // In C++ a string literal converts to bool in preference to std::string, so this guards against
  // it being written as true.
  encode_json("c", "lit", &f);
  encode_json("nullc", static_cast<const char*>(nullptr), &f);
  encode_json("b", true, &f);
  encode_json("i", -1, &f);
  encode_json("u", 4294967295u, &f);
  encode_json("l", std::numeric_limits<int64_t>::min(), &f);
  encode_json("ul", std::numeric_limits<uint64_t>::max(), &f);
  encode_json("ll", -2LL, &f);
  encode_json("ull", 3ULL, &f);
  // uint8_t is a character type to streams; it must come out as the number 200 and not as a raw
  // byte.
  encode_json("small", static_cast<uint8_t>(200), &f);
  encode_json("d", 0.5, &f);
  f.close_section();
  EXPECT_EQ(f.flush_to_string(),
            R"({"s":"a\"b","sv":"v","c":"lit","nullc":null,"b":true,"i":-1,"u":4294967295,)"
            R"("l":-9223372036854775808,"ul":18446744073709551615,"ll":-2,"ull":3,)"
            R"("small":200,"d":0.5})");
}

TEST(EncodeJsonScalar, WrittenJSONParsesBackToTheSameValues) {
  // The length of 9 takes in the literal's terminating zero after its 8 visible bytes, so the
  // round trip covers an embedded NUL besides quotes, a backslash, control characters and UTF-8.
  const std::string tricky = std::string("q\"\\\n\x01 \xc3\xa9", 9);
  // Pretty output is used on purpose here: the parser also has to cope with the added indents and
  // line feeds.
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
  // Exact comparison of doubles is right here, as the writer emits digits that read back as the
  // very same value.
  EXPECT_EQ(d, 0.1);
}

}  // namespace
