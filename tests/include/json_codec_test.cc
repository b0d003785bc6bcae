/*
 * Checks the JSON codec both ways: reading named fields of a parsed JSONObj into C++ values, and
 * writing values through a formatter. Inner and Outer each pair a dump with a decode_json over the
 * same field names, so the decoding, encoding and round-trip tests share them. Decoding tests
 * parse their text into the single root object of the JSONField fixture and compare error texts
 * taken from thrown exceptions. Encoding tests compare the flushed string exactly, so the order of
 * the dump calls is part of what they expect.
 */
#include "include/json_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "support/json_forms.h"

namespace {

using json_forms::FilteringFormatter;

struct Inner {
  std::string x;
  int64_t n = 0;

  void dump(vorn::Formatter* f) const {
    encode_json("x", x, f);
    encode_json("n", n, f);
  }
  void decode_json(JSONObj* obj) {
    // The final true makes x mandatory, while a missing n is simply set to 0: {"x":"m"} decodes to
    // {"m", 0}, but {"n":1} throws.
    JSONDecoder::decode_json("x", x, obj, true);
    JSONDecoder::decode_json("n", n, obj);
  }
  bool operator==(const Inner&) const = default;
};

// The first three defaults are deliberately distinct from "", false and 0, so a field that was
// reset can be told from one that was never touched.
struct Outer {
  std::string name = "unset";
  bool flag = true;
  uint32_t count = 9;
  Inner inner;
  std::vector<std::string> tags;
  std::list<Inner> items;
  std::set<std::string> ids;
  boost::container::flat_set<std::string> groups;
  std::map<int, std::string> keys;
  std::multimap<std::string, std::string> pairs;
  std::optional<Inner> maybe;

  void dump(vorn::Formatter* f) const {
    encode_json("name", name, f);
    encode_json("flag", flag, f);
    encode_json("count", count, f);
    encode_json("inner", inner, f);
    encode_json("tags", tags, f);
    encode_json("items", items, f);
    encode_json("ids", ids, f);
    encode_json("groups", groups, f);
    encode_json("keys", keys, f);
    encode_json("pairs", pairs, f);
    // An empty optional writes nothing, not even its name, whereas an empty container still writes
    // [].
    encode_json("maybe", maybe, f);
  }
  // No field is mandatory at this level, so {} decodes without error. A nested Inner that is
  // present must still carry its own x.
  void decode_json(JSONObj* obj) {
    JSONDecoder::decode_json("name", name, obj);
    JSONDecoder::decode_json("flag", flag, obj);
    JSONDecoder::decode_json("count", count, obj);
    JSONDecoder::decode_json("inner", inner, obj);
    JSONDecoder::decode_json("tags", tags, obj);
    JSONDecoder::decode_json("items", items, obj);
    JSONDecoder::decode_json("ids", ids, obj);
    JSONDecoder::decode_json("groups", groups, obj);
    JSONDecoder::decode_json("keys", keys, obj);
    JSONDecoder::decode_json("pairs", pairs, obj);
    JSONDecoder::decode_json("maybe", maybe, obj);
  }
  bool operator==(const Outer&) const = default;
};

// A value written as a plain string by its own encode_json_impl, like an identifier.
struct Tag {
  std::string text;
};
// Has to stay in the namespace of Tag: it is declared after the codec header, so a template there
// can find it only by argument-dependent lookup.
void encode_json_impl(std::string_view name, const Tag& t, vorn::Formatter* f) {
  f->dump_string(name, "tag:" + t.text);
}

class JSONField : public ::testing::Test {
 protected:
  // Each call parses into the same root_ and returns the same address, so finish with one document
  // before asking for the next. A text that does not parse records a test failure, but the pointer
  // is still returned.
  JSONObj* doc(const std::string& text) {
    EXPECT_TRUE(root_.parse(text)) << root_.parse_error();
    return &root_;
  }
  // Runs `fn` and returns the text of the JSONDecoder::err it throws, or "".
  template <class Fn>
  static std::string error_of(Fn fn) {
    // Only JSONDecoder::err is turned into text. An exception of another type passes through and
    // fails the test instead of looking like a decode error.
    try {
      fn();
    } catch (const JSONDecoder::err& e) {
      return e.what();
    }
    return "";
  }

 private:
  JSONObj root_;
};

TEST_F(JSONField, MandatoryAbsentFieldThrowsWithItsName) {
  JSONObj* o = doc(R"({"other":1})");
  std::string s;
  EXPECT_EQ(error_of([&] { JSONDecoder::decode_json("user_id", s, o, true); }),
            "missing mandatory field user_id");
  // Lets callers handle decode errors with a catch of std::runtime_error.
  static_assert(std::is_base_of_v<std::runtime_error, JSONDecoder::err>);
}

TEST_F(JSONField, OptionalAbsentFieldResetsDestinationAndReturnsFalse) {
  JSONObj* o = doc("{}");
  Outer v;
  // Each field decoded below first gets a value other than the one expected afterwards, so a call
  // that left its destination alone would be noticed.
  v.name = "x";
  v.flag = true;
  v.count = 5;
  v.inner = {"a", 1};
  v.tags = {"t"};
  v.keys = {{1, "k"}};
  v.maybe = Inner{"m", 2};
  EXPECT_FALSE(JSONDecoder::decode_json("name", v.name, o));
  EXPECT_FALSE(JSONDecoder::decode_json("flag", v.flag, o));
  EXPECT_FALSE(JSONDecoder::decode_json("count", v.count, o));
  EXPECT_FALSE(JSONDecoder::decode_json("inner", v.inner, o));
  EXPECT_FALSE(JSONDecoder::decode_json("tags", v.tags, o));
  EXPECT_FALSE(JSONDecoder::decode_json("keys", v.keys, o));
  EXPECT_FALSE(JSONDecoder::decode_json("maybe", v.maybe, o));
  EXPECT_EQ(v.name, "");
  // Absent fields get the empty value of their type, not the default written in Outer: flag ends
  // as false and count as 0, not true and 9.
  EXPECT_FALSE(v.flag);
  EXPECT_EQ(v.count, 0u);
  EXPECT_EQ(v.inner, Inner{});
  EXPECT_TRUE(v.tags.empty());
  EXPECT_TRUE(v.keys.empty());
  EXPECT_FALSE(v.maybe.has_value());
}

TEST_F(JSONField, PresentFieldIsDecodedAndReturnsTrue) {
  // The number in quotes and the bare 1 are intended: "-4" is accepted for an integer and 1 for a
  // boolean.
  JSONObj* o = doc(R"({"name":"bob","n":"-4","flag":1,"maybe":{"x":"m"}})");
  std::string name;
  int64_t n = 0;
  bool flag = false;
  std::optional<Inner> maybe;
  EXPECT_TRUE(JSONDecoder::decode_json("name", name, o, true));
  EXPECT_TRUE(JSONDecoder::decode_json("n", n, o));
  EXPECT_TRUE(JSONDecoder::decode_json("flag", flag, o));
  EXPECT_TRUE(JSONDecoder::decode_json("maybe", maybe, o));
  EXPECT_EQ(name, "bob");
  EXPECT_EQ(n, -4);
  EXPECT_TRUE(flag);
  EXPECT_EQ(maybe, (Inner{"m", 0}));
}

TEST_F(JSONField, ErrorsInsideFieldsNameThePathOutermostFirst) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Each enclosing field puts its name and a colon before the message from inside. For
  // {"inner":{}} the lookup of x throws "missing mandatory field x" and the decode of inner makes
  // it "inner: missing mandatory field x". List positions are not part of the path: the second
  // item fails, yet only "items" is named.
  const Case cases[] = {
      {R"({"inner":{}})", "inner: missing mandatory field x"},
      {R"({"inner":{"x":"a","n":"abc"}})", "inner: n: invalid integer: 'abc'"},
      {R"({"count":-1})", "count: invalid unsigned integer: '-1'"},
      {R"({"flag":"maybe"})", "flag: invalid boolean: 'maybe'"},
      {R"({"items":[{"x":"a"},{"n":1}]})", "items: missing mandatory field x"},
      {R"({"keys":[{"key":"one","val":"v"}]})", "keys: key: invalid integer: 'one'"},
      {R"({"maybe":{"x":"a","n":1.5}})", "maybe: n: invalid integer: '1.5'"},
  };
  for (const auto& c : cases) {
    JSONObj* o = doc(c.json);
    // A new Outer for each case, because a throw leaves the fields before the failing one already
    // decoded.
    Outer v;
    EXPECT_EQ(error_of([&] { v.decode_json(o); }), c.error) << c.json;
  }

  JSONObj* o = doc(R"({"outer":{"inner":{"n":1}}})");
  // Adds a third level, to show that the prefixes pile up with the outermost name first.
  struct Wrapper {
    Outer outer;
    void decode_json(JSONObj* obj) { JSONDecoder::decode_json("outer", outer, obj, true); }
  } w;
  EXPECT_EQ(error_of([&] { w.decode_json(o); }), "outer: inner: missing mandatory field x");
}

TEST_F(JSONField, ContainersAreEmptiedThenFilledInOrder) {
  // Repeated values bring out the rule of each container: tags keeps both "b", ids and groups keep
  // one of each value, and pairs keeps both entries under "k".
  JSONObj* o = doc(R"({
      "tags": ["b", "a", "b"],
      "items": [{"x": "1"}, {"x": "2", "n": 2}],
      "ids": ["b", "a", "b"],
      "groups": ["z", "y", "z"],
      "keys": [{"key": 2, "val": "first"}, {"key": 1, "val": "one"}, {"key": 2, "val": "second"},
               {"val": "nokey"}],
      "pairs": [{"key": "k", "val": "1"}, {"key": "k", "val": "2"}]
  })");
  Outer v;
  // These old entries must be gone after the decode; any that survived would break the comparisons
  // below.
  v.tags = {"old"};
  v.ids = {"old"};
  v.keys = {{7, "old"}};
  v.pairs = {{"old", "old"}};
  v.decode_json(o);
  EXPECT_EQ(v.tags, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(v.items, (std::list<Inner>{{"1", 0}, {"2", 2}}));
  EXPECT_EQ(v.ids, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(v.groups, (boost::container::flat_set<std::string>{"y", "z"}));
  // The entry without a key lands under 0, and of the two entries with key 2 the later one wins,
  // so "second" replaces "first".
  EXPECT_EQ(v.keys, (std::map<int, std::string>{{0, "nokey"}, {1, "one"}, {2, "second"}}));
  // Multimap equality compares entries in sequence, so this also checks that equal keys keep the
  // order of the document.
  EXPECT_EQ(v.pairs, (std::multimap<std::string, std::string>{{"k", "1"}, {"k", "2"}}));
}

TEST_F(JSONField, MapWithElementReaderEmptiesMapEvenWhenAbsent) {
  using Map = std::map<std::string, Inner>;
  // Called with one array item at a time. It takes the map key from the item itself, so the array
  // needs no key and val wrappers, and it throws when the item has no x.
  auto by_x = [](Map& m, JSONObj* item) {
    Inner in;
    decode_json_obj(in, item);
    m[in.x] = in;
  };
  Map m = {{"old", {}}};
  EXPECT_FALSE(JSONDecoder::decode_json("keys", m, by_x, doc("{}")));
  EXPECT_TRUE(m.empty());

  m = {{"old", {}}};
  EXPECT_TRUE(JSONDecoder::decode_json("keys", m, by_x, doc(R"({"keys":[{"x":"a","n":1}]})")));
  EXPECT_EQ(m, (Map{{"a", {"a", 1}}}));

  // With a reader, the mandatory flag follows it as the last argument.
  EXPECT_EQ(error_of([&] { JSONDecoder::decode_json("keys", m, by_x, doc("{}"), true); }),
            "missing mandatory field keys");
  // Here the reader itself throws, and the field name is put before its message just as for the
  // built-in containers.
  EXPECT_EQ(error_of([&] { JSONDecoder::decode_json("keys", m, by_x, doc(R"({"keys":[{}]})")); }),
            "keys: missing mandatory field x");
}

TEST(EncodeJson, RecordWithoutFilterIsNamedObjectHoldingItsDump) {
  vorn::JSONFormatter f;
  // The enclosing object is what makes the name appear as a key. A record written at the top
  // level, as in the next test, comes out without its name.
  f.open_object_section("top");
  encode_json("inner", Inner{"a", 3}, &f);
  f.close_section();
  EXPECT_EQ(f.flush_to_string(), R"({"inner":{"x":"a","n":3}})");
}

TEST(EncodeJson, ContainersAreArraysAndMapsAreKeyValEntries) {
  Outer v;
  v.name = "n";
  v.inner = {"i", 1};
  v.tags = {"b", "a"};
  v.items = {{"p", 2}};
  v.ids = {"z", "y"};
  v.keys = {{2, "two"}, {1, "one"}};
  v.pairs = {{"k", "1"}, {"k", "2"}};
  vorn::JSONFormatter f;
  encode_json("outer", v, &f);
  // The set and the map come out sorted, although filled as z, y and 2, 1, while tags keeps b, a.
  // Flag and count show their defaults, the untouched groups gives [], and the empty maybe leaves
  // no trace.
  EXPECT_EQ(f.flush_to_string(),
            R"({"name":"n","flag":true,"count":9,"inner":{"x":"i","n":1},"tags":["b","a"],)"
            R"("items":[{"x":"p","n":2}],"ids":["y","z"],"groups":[],)"
            R"("keys":[{"key":1,"val":"one"},{"key":2,"val":"two"}],)"
            R"("pairs":[{"key":"k","val":"1"},{"key":"k","val":"2"}]})");
}

TEST(EncodeJson, RecordRoundTripsThroughJSON) {
  Outer v;
  v.name = "round\ttrip";
  v.flag = false;
  // Above 2147483647, so a detour through a signed 32-bit integer would not bring it back
  // unchanged.
  v.count = 4000000000u;
  v.inner = {"i", -9};
  v.tags = {"b", "a", "b"};
  v.items = {{"p", 2}, {"q", 3}};
  v.ids = {"z", "y"};
  v.groups = {"g"};
  v.keys = {{-2, "minus"}, {1, "one"}};
  v.pairs = {{"k", "1"}, {"k", "2"}};
  v.maybe = Inner{"m", 5};
  vorn::JSONFormatter f(true);
  encode_json("outer", v, &f);
  JSONObj root;
  ASSERT_TRUE(root.parse(f.flush_to_string())) << root.parse_error();
  // Starts from defaults that differ from v in every field, so equality needs each one to be
  // carried across.
  Outer back;
  back.decode_json(&root);
  EXPECT_EQ(back, v);
}

TEST(EncodeJson, FilterHandlerForTheTypeTakesOverTheRecord) {
  FilteringFormatter f;
  f.filter.register_type<Inner>([](std::string_view name, const Inner& in, vorn::Formatter* f) {
    f->dump_string(name, "filtered " + in.x);
  });
  f.open_object_section("top");
  encode_json("inner", Inner{"a", 3}, &f);
  // Tag has no handler in this filter, so the filter is asked and then its encode_json_impl writes
  // the usual "tag:t".
  encode_json("tag", Tag{"t"}, &f);
  encode_json("plain", std::string("s"), &f);  // scalars do not ask
  f.close_section();
  EXPECT_EQ(f.flush_to_string(), R"({"inner":"filtered a","tag":"tag:t","plain":"s"})");
  EXPECT_EQ(f.asked, (std::vector<std::string>{"JSONEncodeFilter", "JSONEncodeFilter"}));
}

TEST(EncodeJson, FilterWithoutHandlerForTheTypeFallsBackToDefaultForm) {
  FilteringFormatter f;
  f.filter.register_type<Tag>(
      [](std::string_view name, const Tag&, vorn::Formatter* f) { f->dump_null(name); });
  // Inside an array the names are dropped, so the result shows only the values.
  f.open_array_section("top");
  encode_json("inner", Inner{"a", 3}, &f);
  encode_json("tag", Tag{"t"}, &f);
  encode_json("maybe", std::optional<Tag>{}, &f);  // empty: nothing written
  encode_json("maybe", std::optional<Tag>{Tag{"u"}}, &f);
  f.close_section();
  // Four calls leave three values: Inner falls back to its record, Tag becomes null through the
  // handler, the empty optional adds nothing, and the filled optional passes its Tag to the same
  // handler.
  EXPECT_EQ(f.flush_to_string(), R"([{"x":"a","n":3},null,null])");
}

}  // namespace
