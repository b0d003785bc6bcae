/*
 * Checks the text, binary and JSON forms of a pool, which is a name with an optional namespace,
 * and then the placement types built on similar text. Text joins name and namespace with a colon
 * and escapes both parts. The binary tests cover the version 10 frame, older layouts without a
 * namespace, and damaged input. An existing namespace survives some reads and not others, so many
 * cases start from a pool that is already filled.
 */
#include "zib/ids/pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "buffer/list.h"
#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/json_codec.h"
#include "support/wire.h"
#include "zib/ids/placement.h"

using vorn::buffer::list;

namespace {

using wire::bytes;
using wire::frame;
using wire::le32;
using wire::str;

constexpr std::string_view kMalformed = ": Malformed input [buffer:3]";
constexpr std::string_view kSig =
    "void zib_pool::decode(vorn::buffer::v15_2_0::list::const_iterator&)";

// --- text form ---

TEST(PoolText, EscapesSeparatorAndBackslashAndReadsBack) {
  // A backslash goes before each colon or backslash inside either part, so the only bare colon is
  // the separator: name "a:b" with namespace "c\d" becomes a\:b:c\\d. An empty namespace leaves
  // the separator out.
  struct Case {
    zib_pool pool;
    std::string_view text;
  } cases[] = {
      {{"pool", ""}, "pool"},
      {{"pool", "ns"}, "pool:ns"},
      {{"a:b", "c\\d"}, "a\\:b:c\\\\d"},
      {{"", "n"}, ":n"},
      {{"", ""}, ""},
      {{"\\", ":"}, "\\\\:\\:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.pool.to_str(), c.text) << c.pool.name << " / " << c.pool.ns;
    zib_pool back;
    back.from_str(c.text);
    EXPECT_EQ(back, c.pool) << c.text;
  }
}

// The name is replaced on every read, but the namespace only if something follows the first bare
// colon: "x:" keeps "old" while "x:y" sets "y". Text from a second bare colon on is dropped. A
// lone backslash at the end is dropped as well, yet it still counts as something following, so
// "x:" plus a backslash clears the namespace.
TEST(PoolText, NamespaceChangesOnlyWhenTextFollowsTheFirstSeparator) {
  struct Case {
    std::string_view text;
    std::string_view name;
    std::string_view ns;
  } cases[] = {
      {"x", "x", "old"},   {"x:", "x", "old"},  {"x:y", "x", "y"}, {"x:y:z", "x", "y"},
      {"x\\", "x", "old"}, {"", "", "old"},     {":n", "", "n"},   {"a\\:b", "a:b", "old"},
      {"x:y\\", "x", "y"}, {"x:\\:", "x", ":"}, {"x:\\", "x", ""}, {"\\", "", "old"},
  };
  for (const auto& c : cases) {
    zib_pool pool{"stale", "old"};
    pool.from_str(c.text);
    EXPECT_EQ(pool.name, c.name) << c.text;
    EXPECT_EQ(pool.ns, c.ns) << c.text;
  }
}

// --- binary form ---

TEST(PoolBinary, WritesVersion10FrameWithNameThenNamespace) {
  list bl;
  zib_pool{"data", "ns"}.encode(bl);
  EXPECT_EQ(bl.to_str(), frame(10, 10, str("data") + str("ns")));

  zib_pool back;
  auto p = bl.cbegin();
  back.decode(p);
  EXPECT_EQ(back, (zib_pool{"data", "ns"}));
  EXPECT_TRUE(p.end());
}

// Versions below 10 store no namespace, so the decoder leaves the one already in the pool.
// Versions 1 and 2 are a bare version byte and the name; from version 3 on there is a frame.
// Callers that reuse a pool must clear it first if they don't want the old namespace.
TEST(PoolBinary, OlderFramesReadTheNameAndKeepTheNamespace) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"version 1, bare", std::string{1} + str("old-pool")},
      {"version 2, bare", std::string{2} + str("old-pool")},
      {"version 3, framed", frame(3, 3, str("old-pool"))},
      {"version 9, framed", frame(9, 3, str("old-pool"))},
  };
  for (const auto& c : cases) {
    zib_pool pool{"", "kept"};
    list bl = bytes(c.bytes + "TAIL");
    auto p = bl.cbegin();
    pool.decode(p);
    EXPECT_EQ(pool, (zib_pool{"old-pool", "kept"})) << c.what;
    EXPECT_EQ(p.rest(), "TAIL") << c.what;
  }
}

TEST(PoolBinary, NewerWriterFieldsAreSkipped) {
  // The version is above 10, but compat 10 says that a version 10 reader can cope. The third
  // string is skipped by means of the frame length.
  list bl = bytes(frame(12, 10, str("p") + str("n") + str("future")) + "X");
  zib_pool pool;
  auto p = bl.cbegin();
  pool.decode(p);
  EXPECT_EQ(pool, (zib_pool{"p", "n"}));
  EXPECT_EQ(p.rest(), "X");
}

TEST(PoolBinary, BadFramesFailWithTheDecoderNamed) {
  // Ten bytes of the full frame are its 6-byte header and 4 bytes of body, while the header
  // promises 10 bytes of body. In "body read past frame" the second string is present but lies
  // behind the frame, so the read works and the frame check has to refuse it. Bare version 1 input
  // has no such check and ends with end_of_buffer.
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // empty: end_of_buffer
  } cases[] = {
      {"compat above 10", frame(11, 11, str("p") + str("n")),
       "Decoder at '" + std::string(kSig) + "' v=10 cannot decode v=11 minimal_decoder=11" +
           std::string(kMalformed)},
      {"length past input", frame(10, 10, str("p") + str("n")).substr(0, 10),
       std::string(kSig) + " decode past end of struct encoding" + std::string(kMalformed)},
      {"body read past frame", frame(10, 10, str("p")) + str("n"),
       std::string(kSig) + " decode past end of struct encoding" + std::string(kMalformed)},
      {"text past input", std::string{1} + le32(100) + "abc", ""},
      {"huge text length", std::string{1} + le32(0xffffffff), ""},
      {"empty input", "", ""},
  };
  for (const auto& c : cases) wire::expect_decode_fails<zib_pool>(c.bytes, c.error, c.what);
}

// --- JSON forms ---

TEST(PoolJson, WritesTheTextFormAsAString) {
  vorn::JSONFormatter f;
  f.open_object_section("");
  encode_json("pool", zib_pool{"a:b", "n"}, &f);
  f.close_section();
  // Two layers of escaping meet here: the pool text is a\:b:n, and JSON then doubles its
  // backslash.
  EXPECT_EQ(f.flush_to_string(), R"({"pool":"a\\:b:n"})");
}

// Unlike from_str on a filled pool, reading from JSON drops the old namespace, and an absent field
// resets the whole pool.
TEST(PoolJson, ReadsIntoAFreshPool) {
  JSONObj root;
  ASSERT_TRUE(root.parse(R"({"with":"p:n","without":"q"})"));
  zib_pool pool{"stale", "old"};
  JSONDecoder::decode_json("with", pool, &root);
  EXPECT_EQ(pool, (zib_pool{"p", "n"}));
  JSONDecoder::decode_json("without", pool, &root);
  EXPECT_EQ(pool, (zib_pool{"q", ""}));  // no namespace in the text: none kept
  EXPECT_FALSE(JSONDecoder::decode_json("absent", pool, &root));
  EXPECT_EQ(pool, zib_pool{});
}

TEST(PlacementTargetJson, DumpsAndReadsTheThreePools) {
  // The index pool has a namespace but no name, so its text starts with the separator: ":idx".
  const zib_data_placement_target target{{"data", "ns"}, {"extra", ""}, {"", "idx"}};
  vorn::JSONFormatter f;
  encode_json("explicit_placement", target, &f);
  const std::string text = f.flush_to_string();
  EXPECT_EQ(text, R"({"data_pool":"data:ns","data_extra_pool":"extra","index_pool":":idx"})");

  JSONObj root;
  ASSERT_TRUE(root.parse(text));
  zib_data_placement_target back;
  back.decode_json(&root);
  EXPECT_EQ(back, target);

  // Only one pool is given, and the two that were set by the first read must become empty.
  ASSERT_TRUE(root.parse(R"({"index_pool":"i"})"));
  back.decode_json(&root);
  EXPECT_EQ(back, (zib_data_placement_target{{}, {}, {"i", ""}}));
}

// --- placement rule ---

TEST(PlacementRule, StandardOrEmptyClassPrintsTheNameAlone) {
  struct Case {
    zib_placement_rule rule;
    std::string_view text;
  } cases[] = {
      {{"default", ""}, "default"},
      {{"default", "STANDARD"}, "default"},
      {{"default", "standard"}, "default/standard"},
      {{"default", "cold"}, "default/cold"},
      {{"", "cold"}, "/cold"},
      {{"", ""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rule.to_str(), c.text) << c.rule.storage_class;
}

// Only the first slash separates, so a class may itself contain slashes. Both parts are replaced
// on each read, and without a slash the old class is cleared, unlike the namespace of a pool.
TEST(PlacementRule, ReadsSplitAtTheFirstSlash) {
  struct Case {
    std::string_view text;
    zib_placement_rule rule;
  } cases[] = {
      {"a/b/c", {"a", "b/c"}}, {"a", {"a", ""}}, {"a/", {"a", ""}},
      {"/b", {"", "b"}},       {"", {"", ""}},
  };
  for (const auto& c : cases) {
    zib_placement_rule rule{"stale", "stale"};
    rule.from_str(c.text);
    EXPECT_EQ(rule, c.rule) << c.text;
  }
}

TEST(PlacementRule, JsonIsTheTextForm) {
  vorn::JSONFormatter f;
  f.open_object_section("");
  encode_json("placement_rule", zib_placement_rule{"default", "cold"}, &f);
  encode_json("standard", zib_placement_rule{"default", "STANDARD"}, &f);
  f.close_section();
  EXPECT_EQ(f.flush_to_string(), R"({"placement_rule":"default/cold","standard":"default"})");
}

}  // namespace
