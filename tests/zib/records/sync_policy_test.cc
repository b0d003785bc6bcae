/*
 * Pins the observable behavior of the sync policy records: editing calls, tag parsing and
 * ordering, the framed binary form, and the JSON form. The helpers at the top turn a record into a
 * byte string or JSON text and back, so most checks compare whole encodings instead of walking
 * members. A richly filled sample policy feeds the round-trip, truncation and reset tests.
 * Decoding is done into fresh values and into values that already hold content, because what
 * survives a decode differs by member and by format. Several tests reuse one object through a
 * chain of steps, so their expected values depend on the order of the calls.
 */
#include "zib/records/sync_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <typeinfo>

#include "buffer/error.h"
#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/encoding.h"
#include "include/json_codec.h"
#include "support/alloc_counter.h"
#include "support/json_forms.h"
#include "support/wire.h"

using vorn::buffer::end_of_buffer;
using vorn::buffer::list;
using vorn::buffer::malformed_input;
using namespace std::string_literals;

namespace {

using json_forms::FilteringFormatter;
using wire::bytes;
using wire::frame;
using wire::le32;
using wire::str;

// Tail of the error text for a refused decode. Tests append it to the message they build, so the
// comparison covers the full text of the exception.
constexpr char kMalformed[] = ": Malformed input [buffer:3]";

// Sets just the three parts that bucket keys are built from. Marker and placement keep their
// defaults, and tests that need them assign them afterwards.
zib_bucket make_bucket(std::string tenant, std::string name, std::string id) {
  zib_bucket b;
  b.tenant = std::move(tenant);
  b.name = std::move(name);
  b.bucket_id = std::move(id);
  return b;
}

// tenant/name/bucket_id, or "none" for no bucket.
std::string parts(const std::optional<zib_bucket>& b) {
  // Separates an absent bucket from one that is present with empty parts: the first prints "none",
  // the second "||". Several JSON cases differ in nothing else.
  if (!b) return "none";
  return b->tenant + "|" + b->name + "|" + b->bucket_id;
}

// Prints an absent set as "none" and a present empty set as "{}". Items come in set order, each
// followed by a comma, so zones a and c give "{a,c,}".
std::string zone_list(const std::optional<std::set<zib_zone_id>>& zones) {
  if (!zones) return "none";
  std::string out = "{";
  for (const auto& z : zones.value()) out += z + ",";
  return out + "}";
}

// Encodes into a new list and returns its whole content. Tests use the result as an equality check
// between records, which also catches differences that the JSON text hides.
template <class T>
std::string to_bin(const T& v) {
  list bl;
  v.encode(bl);
  return std::string(bl.cbegin().rest());
}

// Decodes into the caller's object without clearing it first, so a test can see which old members
// survive. The end check makes a decode that stops early fail even when the members it did read
// look right. The list stays alive in a local because the iterator walks it.
template <class T>
void from_bin(T& v, const std::string& b) {
  const list bl = bytes(b);
  auto p = bl.cbegin();
  v.decode(p);
  EXPECT_TRUE(p.end()) << "bytes left after the frame";
}

// Decodes all of `b` into a fresh T.
template <class T>
void decode_bin(const std::string& b) {
  T v;
  from_bin(v, b);
}

// A record's dump writes its members but no braces around them, so the object section is opened
// and closed here.
template <class T>
std::string to_json(const T& v) {
  vorn::JSONFormatter f;
  f.open_object_section("");
  v.dump(&f);
  f.close_section();
  return f.flush_to_string();
}

// Reads into the caller's object, which may already hold content. A failed ASSERT leaves this
// helper but not the calling test, so later checks still run on the unread value. Decoder
// exceptions pass through to the caller.
template <class T>
void from_json(T& v, std::string_view text) {
  JSONObj root;
  ASSERT_TRUE(root.parse(text)) << text;
  v.decode_json(&root);
}

// Reads `text` into `v`: the JSONDecoder::err text, or "" when it reads.
template <class T>
std::string decode_error(T& v, std::string_view text) {
  // Bad test input gives a text that no case expects, so a typo in a JSON literal can't pass for a
  // successful read or a decoder error.
  JSONObj root;
  if (!root.parse(text)) return "bad test JSON";
  try {
    v.decode_json(&root);
  } catch (const JSONDecoder::err& e) {
    return e.what();
  }
  return "";
}

// A policy that sets every member somewhere.
zib_sync_policy_info full_policy() {
  // The values are picked to reach edge cases: a tag with an empty value, a negative priority, a
  // user with a namespace, a source with listed zones beside a destination with all zones, and a
  // second group that has nothing but an id and a status.
  zib_sync_policy_info info;
  auto& g = info.groups["g1"];
  g.id = "g1";
  g.status = zib_sync_policy_group::ENABLED;
  g.data_flow.symmetrical.push_back({"s1", {zib_zone_id("z1"), zib_zone_id("z2")}});
  g.data_flow.directional.push_back({zib_zone_id("z1"), zib_zone_id("z3")});
  zib_sync_bucket_pipes pipe;
  pipe.id = "p1";
  pipe.source.bucket = make_bucket("t", "b1", "id1");
  pipe.source.zones = std::set<zib_zone_id>{zib_zone_id("z1")};
  pipe.dest.all_zones = true;
  pipe.params.source.filter.prefix = "pre/";
  pipe.params.source.filter.tags = {{"k", "v"}, {"k2", ""}};
  pipe.params.dest.acl_translation = zib_sync_pipe_acl_translation{zib_user("t", "own")};
  pipe.params.dest.storage_class = "COLD";
  pipe.params.mode = zib_sync_pipe_params::MODE_USER;
  pipe.params.priority = -5;
  pipe.params.user = zib_user("t", "u", "ns");
  g.pipes.push_back(pipe);
  auto& g2 = info.groups["g2"];
  g2.id = "g2";
  g2.status = zib_sync_policy_group::FORBIDDEN;
  return info;
}

// --- Tag texts ---

TEST(SyncFilterTag, FromStrSplitsAtTheFirstEquals) {
  // A text without a value part, "k" or "k=", sets the key and leaves the old value "keep" in
  // place. "=v" does the opposite of keeping: it empties the key. Empty text is the one refused
  // input here, and it changes neither member.
  struct Case {
    std::string text;
    bool ok;
    std::string key, value;  // starting from key "old", value "keep"
  } cases[] = {
      {"", false, "old", "keep"}, {"k", true, "k", "keep"},    {"k=", true, "k", "keep"},
      {"=v", true, "", "v"},      {"k=v=w", true, "k", "v=w"}, {"k=v", true, "k", "v"},
      {"=", true, "", "keep"},
  };
  for (const auto& c : cases) {
    // The tag starts non-empty in each case, so a member that from_str leaves alone can be told
    // from one it clears.
    zib_sync_pipe_filter_tag t{"old", "keep"};
    EXPECT_EQ(t.from_str(c.text), c.ok) << c.text;
    EXPECT_EQ(t.key, c.key) << c.text;
    EXPECT_EQ(t.value, c.value) << c.text;
  }
}

TEST(SyncFilterTag, EqualsTheTextThatNamesIt) {
  // A tag with an empty value equals both "k" and "k=". Empty text equals no tag in the table, not
  // even one whose key and value are both empty, which matches from_str refusing that text.
  struct Case {
    zib_sync_pipe_filter_tag tag;
    std::string text;
    bool equal;
  } cases[] = {
      {{"k", ""}, "k", true},   {{"k", ""}, "k=", true},    {{"k", "v"}, "k=v", true},
      {{"k", "v"}, "k", false}, {{"k", "v"}, "k=w", false}, {{"k", "v"}, "", false},
      {{"", ""}, "", false},    {{"", "v"}, "=v", true},    {{"k", "v=w"}, "k=v=w", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.tag == std::string_view(c.text), c.equal)
        << c.tag.key << "=" << c.tag.value << " vs " << c.text;
  }
}

TEST(SyncFilterTag, OrdersByKeyThenValueAsUnsignedBytes) {
  struct Case {
    zib_sync_pipe_filter_tag a, b;
  } less[] = {
      {{"a", "z"}, {"b", "a"}},      // key decides
      {{"k", "a"}, {"k", "b"}},      // equal keys: value decides
      {{"ab", "z"}, {"abc", ""}},    // a key that is a prefix orders first
      {{"k", ""}, {"k", "\x01"}},    // empty value first
      {{"\x7f", ""}, {"\x80", ""}},  // bytes compare unsigned
  };
  // Both directions are checked, since an ordering that returned true for a pair either way round
  // would pass the first check alone. The last pair would flip if bytes were compared as signed
  // char, where 0x80 is negative.
  for (const auto& c : less) {
    EXPECT_TRUE(c.a < c.b) << c.a.key << "=" << c.a.value;
    EXPECT_FALSE(c.b < c.a) << c.b.key << "=" << c.b.value;
  }
  zib_sync_pipe_filter_tag t{"k", "v"};
  // A tag must not order before itself. The filter keeps its tags in a std::set, which relies on a
  // strict ordering to recognize duplicates.
  EXPECT_FALSE(t < t);
}

// --- Bucket keys and editing of a side ---

TEST(SyncBucketEntities, BucketKeyPutsStarForAnEmptyName) {
  // The tenant is followed by a slash and the id is preceded by a colon, each written when that
  // part is non-empty. No bucket and a bucket with three empty parts both give "*", so a key can't
  // tell those two apart.
  struct Case {
    std::optional<zib_bucket> bucket;
    std::string key;
  } cases[] = {
      {std::nullopt, "*"},
      {make_bucket("t", "", ""), "t/*"},
      {make_bucket("", "b", ""), "b"},
      {make_bucket("t", "b", "id"), "t/b:id"},
      {make_bucket("", "", "id"), "*:id"},
      {make_bucket("t", "", "id"), "t/*:id"},
      {make_bucket("", "", ""), "*"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zib_sync_bucket_entities::bucket_key(c.bucket), c.key) << parts(c.bucket);
    zib_sync_bucket_entity e;
    e.bucket = c.bucket;
    EXPECT_EQ(e.bucket_key(), c.key);
  }
  // Marker and placement have no place in the key: two buckets that differ in these alone share
  // one key.
  zib_bucket with_marker = make_bucket("t", "b", "id");
  with_marker.marker = "m";
  with_marker.explicit_placement.data_pool.name = "pool";
  EXPECT_EQ(zib_sync_bucket_entities::bucket_key(with_marker), "t/b:id");
}

TEST(SyncBucketEntities, SetBucketStarClearsAndEmptyBucketIsRemoved) {
  using O = std::optional<std::string>;
  // In set_bucket an absent argument leaves its part alone, while "*" or "" clears it. The steps
  // below build on each other, and after each call a bucket with no tenant, name or id left is
  // dropped from the side.
  zib_sync_bucket_entities side;
  side.set_bucket(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(parts(side.bucket), "none");
  side.set_bucket(O("*"), std::nullopt, std::nullopt);  // created, cleared, removed
  EXPECT_EQ(parts(side.bucket), "none");
  side.set_bucket(std::nullopt, O("b"), std::nullopt);
  EXPECT_EQ(parts(side.bucket), "|b|");
  side.set_bucket(O("t"), std::nullopt, O("id"));
  EXPECT_EQ(parts(side.bucket), "t|b|id");
  // The star clears the name alone; tenant and id were not given and stay.
  side.set_bucket(std::nullopt, O("*"), std::nullopt);
  EXPECT_EQ(parts(side.bucket), "t||id");
  // Clears the tenant with "" and the id with "*". The name was emptied a step earlier, so nothing
  // is left and the bucket becomes absent.
  side.set_bucket(O(""), std::nullopt, O("*"));
  EXPECT_EQ(parts(side.bucket), "none");

  side.set_bucket(std::nullopt, O("b"), std::nullopt);
  side.set_bucket(std::nullopt, O("*"), std::nullopt);
  EXPECT_EQ(parts(side.bucket), "none");
  side.set_bucket(std::nullopt, O(""), std::nullopt);
  EXPECT_EQ(parts(side.bucket), "none");
}

TEST(SyncBucketEntities, RemoveBucketClearsGivenPartsWhateverTheirText) {
  using O = std::optional<std::string>;
  // For remove_bucket the arguments say which parts to clear, not which bucket to match. Calling
  // it on a side without a bucket doesn't create one.
  zib_sync_bucket_entities side;
  side.remove_bucket(O("t"), O("b"), O("i"));
  EXPECT_EQ(parts(side.bucket), "none");

  side.bucket = make_bucket("t", "b", "id");
  side.bucket->marker = "m";
  // "other" differs from the held tenant "t", yet the tenant is cleared. A caller who wants to
  // remove a bucket only on a match has to compare first.
  side.remove_bucket(O("other"), std::nullopt, std::nullopt);
  EXPECT_EQ(parts(side.bucket), "|b|id");
  side.remove_bucket(std::nullopt, std::nullopt, O(""));
  EXPECT_EQ(parts(side.bucket), "|b|");
  side.remove_bucket(std::nullopt, O("x"), std::nullopt);  // marker does not keep it
  EXPECT_EQ(parts(side.bucket), "none");

  // An empty string counts as a given part here, so three of them clear everything.
  side.bucket = make_bucket("t", "b", "id");
  side.remove_bucket(O(""), O(""), O(""));
  EXPECT_EQ(parts(side.bucket), "none");
}

TEST(SyncBucketEntities, StarZoneMakesTheSideAllZones) {
  zib_sync_bucket_entities side;
  // One star anywhere in the list is enough: the flag goes up and the set is dropped, including
  // the "a" read before the star and the "b" after it.
  side.add_zones({zib_zone_id("a"), zib_zone_id("*"), zib_zone_id("b")});
  EXPECT_TRUE(side.all_zones);
  EXPECT_EQ(zone_list(side.zones), "none");

  // Adding a named zone narrows an all-zones side to that zone alone. The earlier a and b do not
  // come back.
  side.add_zones({zib_zone_id("c")});
  EXPECT_FALSE(side.all_zones);
  EXPECT_EQ(zone_list(side.zones), "{c,}");
  side.add_zones({zib_zone_id("a"), zib_zone_id("c")});
  EXPECT_EQ(zone_list(side.zones), "{a,c,}");

  // The flag and a set can be held together when assigned directly. Removing zones lowers the flag
  // even with an empty list and then leaves the set as it was.
  side.all_zones = true;
  side.remove_zones({});
  EXPECT_FALSE(side.all_zones);
  EXPECT_EQ(zone_list(side.zones), "{a,c,}");
  // "x" isn't in the set and is skipped. Once a and c are gone the set is empty but still present,
  // and the JSON form writes that differently from no set at all.
  side.remove_zones({zib_zone_id("a"), zib_zone_id("c"), zib_zone_id("x")});
  EXPECT_EQ(zone_list(side.zones), "{}");  // stays present when empty

  // With no set held, the removal lowers the flag and does not create an empty set.
  zib_sync_bucket_entities no_set;
  no_set.all_zones = true;
  no_set.remove_zones({zib_zone_id("a")});
  EXPECT_FALSE(no_set.all_zones);
  EXPECT_EQ(zone_list(no_set.zones), "none");
}

// --- Data flow and pipe sets ---

TEST(SyncDataFlow, SymmetricalGroupsFindCreateAndRemoveTheFirstMatch) {
  zib_sync_data_flow_group flow;
  zib_sync_symmetric_group* g = nullptr;
  // The out pointer refers to the element inside the vector, so edits through it change the flow
  // itself. It must not be kept across calls that add or remove groups, which can move the
  // elements.
  ASSERT_TRUE(flow.find_or_create_symmetrical("f", &g));
  ASSERT_EQ(flow.symmetrical.size(), 1u);
  EXPECT_EQ(g, &flow.symmetrical[0]);
  EXPECT_EQ(g->id, "f");
  EXPECT_TRUE(g->zones.empty());
  g->zones = {zib_zone_id("a"), zib_zone_id("b"), zib_zone_id("c")};

  zib_sync_symmetric_group* again = nullptr;
  ASSERT_TRUE(flow.find_or_create_symmetrical("f", &again));
  EXPECT_EQ(again, &flow.symmetrical[0]);
  EXPECT_EQ(flow.symmetrical.size(), 1u);

  flow.remove_symmetrical("nope", std::nullopt);
  EXPECT_EQ(flow.symmetrical.size(), 1u);
  // Passing zones takes those out and keeps the group while some remain: {a,b,c} minus a and b
  // leaves {c}. The next removal takes the last zone, and the emptied group goes with it.
  flow.remove_symmetrical("f", std::vector<zib_zone_id>{zib_zone_id("a"), zib_zone_id("b")});
  ASSERT_EQ(flow.symmetrical.size(), 1u);
  EXPECT_EQ(flow.symmetrical[0].zones, std::set<zib_zone_id>{zib_zone_id("c")});
  flow.remove_symmetrical("f", std::vector<zib_zone_id>{zib_zone_id("c")});
  EXPECT_TRUE(flow.symmetrical.empty());

  // Repeated ids: the first is found and removed, the second moves up.
  flow.symmetrical = {{"d", {zib_zone_id("1")}}, {"d", {zib_zone_id("2")}}, {"e", {}}};
  ASSERT_TRUE(flow.find_or_create_symmetrical("d", &g));
  EXPECT_EQ(g, &flow.symmetrical[0]);
  // Without a zone list the whole group is removed, whatever zones it still has.
  flow.remove_symmetrical("d", std::nullopt);
  ASSERT_EQ(flow.symmetrical.size(), 2u);
  EXPECT_EQ(flow.symmetrical[0].zones, std::set<zib_zone_id>{zib_zone_id("2")});
  EXPECT_EQ(flow.symmetrical[1].id, "e");
}

TEST(SyncDataFlow, InitDefaultReplacesSymmetricalOnly) {
  zib_sync_data_flow_group flow;
  flow.symmetrical = {{"x", {}}, {"y", {}}};
  flow.directional = {{zib_zone_id("a"), zib_zone_id("b")}};
  // Each call replaces the full symmetrical list with a single group named "default". The second
  // call therefore leaves zone 3 alone, not a union with 1 and 2, and directional rules are not
  // touched.
  flow.init_default({zib_zone_id("1"), zib_zone_id("2")});
  flow.init_default({zib_zone_id("3")});
  ASSERT_EQ(flow.symmetrical.size(), 1u);
  EXPECT_EQ(flow.symmetrical[0].id, "default");
  EXPECT_EQ(flow.symmetrical[0].zones, std::set<zib_zone_id>{zib_zone_id("3")});
  EXPECT_EQ(flow.directional.size(), 1u);
}

TEST(SyncDataFlow, DirectionalRulesMatchBothZones) {
  zib_sync_data_flow_group flow;
  zib_sync_directional_rule* r = nullptr;
  // Direction is part of a rule's identity: a to b and b to a are two entries. The pointer is
  // taken anew from every call because adding the second rule may move the first.
  ASSERT_TRUE(flow.find_or_create_directional(zib_zone_id("a"), zib_zone_id("b"), &r));
  EXPECT_EQ(r, &flow.directional[0]);
  ASSERT_TRUE(flow.find_or_create_directional(zib_zone_id("b"), zib_zone_id("a"), &r));
  EXPECT_EQ(r, &flow.directional[1]);
  ASSERT_TRUE(flow.find_or_create_directional(zib_zone_id("a"), zib_zone_id("b"), &r));
  EXPECT_EQ(r, &flow.directional[0]);
  EXPECT_EQ(flow.directional.size(), 2u);

  // Sharing the source zone is not enough; a removal with no full match changes nothing.
  flow.remove_directional(zib_zone_id("a"), zib_zone_id("c"));
  EXPECT_EQ(flow.directional.size(), 2u);
  flow.remove_directional(zib_zone_id("a"), zib_zone_id("b"));
  ASSERT_EQ(flow.directional.size(), 1u);
  EXPECT_EQ(flow.directional[0].source_zone, "b");
}

TEST(SyncPolicyGroup, FindPipeCreatesOnlyWhenAsked) {
  zib_sync_policy_group g;
  zib_sync_bucket_pipes* p = nullptr;
  // Without the create flag a miss returns false, adds nothing and leaves the out pointer at its
  // earlier value, null here.
  EXPECT_FALSE(g.find_pipe("p", false, &p));
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(g.pipes.empty());

  ASSERT_TRUE(g.find_pipe("p", true, &p));
  ASSERT_EQ(g.pipes.size(), 1u);
  EXPECT_EQ(p, &g.pipes[0]);
  EXPECT_EQ(p->id, "p");
  // A created pipe has its id set and otherwise default content. Comparing encodings checks all
  // stored members at once.
  EXPECT_EQ(to_bin(p->params), to_bin(zib_sync_pipe_params()));
  EXPECT_EQ(to_bin(p->source), to_bin(zib_sync_bucket_entities()));

  zib_sync_bucket_pipes* found = nullptr;
  // The create flag has no effect when the id exists, so repeated calls don't pile up duplicates.
  ASSERT_TRUE(g.find_pipe("p", true, &found));
  EXPECT_EQ(found, &g.pipes[0]);
  EXPECT_EQ(g.pipes.size(), 1u);
}

TEST(SyncPolicyGroup, RemovePipeRemovesTheFirstOfAnId) {
  zib_sync_policy_group g;
  // Ids may repeat in the vector. The two "p" entries carry priorities 1 and 2 so that the test
  // can tell which one was removed.
  g.pipes.resize(3);
  g.pipes[0].id = "p";
  g.pipes[0].params.priority = 1;
  g.pipes[1].id = "q";
  g.pipes[2].id = "p";
  g.pipes[2].params.priority = 2;
  g.remove_pipe("none");
  EXPECT_EQ(g.pipes.size(), 3u);
  g.remove_pipe("p");
  ASSERT_EQ(g.pipes.size(), 2u);
  EXPECT_EQ(g.pipes[0].id, "q");
  zib_sync_bucket_pipes* p = nullptr;
  // Priority 2 shows that the earlier of the two went and that the later one is now what a search
  // finds.
  ASSERT_TRUE(g.find_pipe("p", false, &p));
  EXPECT_EQ(p->params.priority, 2);
  g.remove_pipe("p");
  g.remove_pipe("q");
  EXPECT_TRUE(g.pipes.empty());
}

// --- Filter editing ---

TEST(SyncPipeFilter, SetPrefixReplacesOrRemovesOnRequest) {
  // The flag matters only when no prefix is given: absent with false keeps the held prefix, absent
  // with true removes it.
  zib_sync_pipe_filter f;
  f.set_prefix("a/", false);
  EXPECT_EQ(f.prefix, "a/");
  f.set_prefix("b/", true);  // a given prefix wins over the flag
  EXPECT_EQ(f.prefix, "b/");
  f.set_prefix(std::nullopt, false);
  EXPECT_EQ(f.prefix, "b/");
  f.set_prefix(std::nullopt, true);
  EXPECT_FALSE(f.prefix);
  // An empty prefix is stored as a present value, not treated as a removal. The two states are
  // also encoded differently.
  f.set_prefix("", false);
  EXPECT_EQ(f.prefix, "");
}

TEST(SyncPipeFilter, SetTagsRemovesThenAdds) {
  zib_sync_pipe_filter f;
  f.tags = {{"a", "1"}, {"b", ""}, {"c", "3"}};
  // Removal runs first: a=1 and b go, c=other doesn't match the held c=3, and empty texts are
  // skipped. Then x=9 is added once despite being listed twice, and a=1 comes back. With the steps
  // swapped, a=1 would be missing at the end.
  f.set_tags({"x=9", "a=1", "", "x=9"}, {"a=1", "b", "c=other", ""});
  const std::set<zib_sync_pipe_filter_tag> expected{{"a", "1"}, {"c", "3"}, {"x", "9"}};
  EXPECT_EQ(f.tags, expected);

  f.set_tags({""}, {""});
  EXPECT_EQ(f.tags, expected);
  f.set_tags({}, {"c="});  // names c with an empty value only
  EXPECT_EQ(f.tags, expected);
  // The new tag splits at its first equals sign, giving key k and value v=w. This time c goes,
  // because "c=3" names its value too.
  f.set_tags({"k=v=w"}, {"c=3"});
  const std::set<zib_sync_pipe_filter_tag> after{{"a", "1"}, {"k", "v=w"}, {"x", "9"}};
  EXPECT_EQ(f.tags, after);
}

TEST(SyncPolicyInfo, TestInstancesHoldOneEmptyPolicy) {
  const auto instances = zib_sync_policy_info::generate_test_instances();
  ASSERT_EQ(instances.size(), 1u);
  EXPECT_TRUE(instances.front().empty());
}

// --- Binary form ---

TEST(SyncPolicyBinary, FixedLayoutsOfSmallRecords) {
  // Smallest frame: version 1, oldest decoder version 1, a little-endian body length of 4, then a
  // group count of 0. The s suffix keeps the zero bytes, which a plain C string would end at.
  EXPECT_EQ(to_bin(zib_sync_policy_info()), "\x01\x01\x04\x00\x00\x00\x00\x00\x00\x00"s);

  // The lengths add up from inside out. The filter body is 5 (prefix flag plus tag count), so the
  // source is 6+6+5 = 17 bytes. The destination takes 6+2 = 8, priority 4, mode 1, and the user
  // 6+12 = 18. That makes 48, or 0x30, and the outer header brings it to 54.
  const std::string default_params =
      "\x01\x01\x30\x00\x00\x00"s  // params frame
      "\x01\x01\x0b\x00\x00\x00"s
      "\x01\x01\x05\x00\x00\x00"s
      "\x00"s              // source, filter, prefix
      "\x00\x00\x00\x00"s  // tags
      "\x01\x01\x02\x00\x00\x00"s
      "\x00\x00"s  // dest
      "\x00\x00\x00\x00"s
      "\x00"s  // priority, mode
      "\x02\x01\x0c\x00\x00\x00"s +
      std::string(12, '\0');  // empty user
  // The size check exposes a miscounted literal before the byte comparison, whose output is harder
  // to read.
  EXPECT_EQ(default_params.size(), 54u);
  EXPECT_EQ(to_bin(zib_sync_pipe_params()), default_params);

  zib_sync_policy_info one;
  one.groups["g"].id = "g";
  one.groups["g"].status = zib_sync_policy_group::ALLOWED;
  // The group body is id 5, data flow 14, pipe count 4 and status 4, which is 27 or 0x1b. With its
  // header that is 33, and the map count 4 and key 5 bring the policy body to 42 or 0x2a. The
  // group's name is stored twice, as map key and as id, and status takes four bytes where mode
  // takes one.
  const std::string one_group =
      "\x01\x01\x2a\x00\x00\x00"s
      "\x01\x00\x00\x00"s
      "\x01\x00\x00\x00g"s  // policy, count, key
      "\x01\x01\x1b\x00\x00\x00"s
      "\x01\x00\x00\x00g"s  // group, id
      "\x01\x01\x08\x00\x00\x00"s +
      std::string(8, '\0') +  // data flow
      "\x00\x00\x00\x00"s
      "\x02\x00\x00\x00"s;  // pipes, status
  EXPECT_EQ(one_group.size(), 48u);
  EXPECT_EQ(to_bin(one), one_group);
}

TEST(SyncPolicyBinary, FieldOrderOfPipeParamsAndEntities) {
  zib_sync_pipe_params params;
  // Stored as a 32-bit two's complement number, so -2 must appear as 0xfffffffe in the expected
  // bytes.
  params.priority = -2;
  params.mode = zib_sync_pipe_params::MODE_USER;
  params.user = zib_user("t", "u", "n");
  params.source.filter.prefix = "p";
  params.source.filter.tags = {{"k2", "b"}, {"k1", "a"}};
  params.dest.acl_translation = zib_sync_pipe_acl_translation{zib_user("o", "w")};
  params.dest.storage_class = "S";
  // The tags were given as k2, k1 but are written in set order, k1 first, which makes the encoding
  // independent of insertion order.
  const std::string tags =
      le32(2) + frame(1, 1, str("k1") + str("a")) + frame(1, 1, str("k2") + str("b"));
  // Frames nest as the records do: source holds the filter frame, dest holds the translation and
  // its user frame. A 1 byte goes before each present optional. The user is written without such a
  // flag, and its strings go out as tenant, id, namespace.
  const std::string expected =
      frame(1, 1,
            frame(1, 1, frame(1, 1, "\x01"s + str("p") + tags)) +
                frame(1, 1,
                      "\x01"s + frame(1, 1, frame(2, 1, str("o") + str("w") + str(""))) + "\x01"s +
                          str("S")) +
                le32(0xfffffffe) + "\x01"s + frame(2, 1, str("t") + str("u") + str("n")));
  EXPECT_EQ(to_bin(params), expected);

  zib_sync_bucket_entities side;
  side.bucket = make_bucket("t", "b", "i");
  side.zones = std::set<zib_zone_id>{zib_zone_id("z2"), zib_zone_id("z1")};
  side.all_zones = true;
  // The bucket's bytes come from its own encoder, so this test fixes where the bucket sits in the
  // side and not how a bucket itself is laid out.
  list bucket_bl;
  side.bucket->encode(bucket_bl);
  EXPECT_EQ(to_bin(side), frame(1, 1,
                                "\x01"s + std::string(bucket_bl.cbegin().rest()) + "\x01"s +
                                    le32(2) + str("z1") + str("z2") + "\x01"s));
}

TEST(SyncPolicyBinary, FullPolicyRoundTrips) {
  const zib_sync_policy_info info = full_policy();
  const std::string bin = to_bin(info);
  zib_sync_policy_info back;
  from_bin(back, bin);
  // Re-encoding must give the same bytes, and the JSON is compared as a second view of the same
  // content.
  EXPECT_EQ(to_bin(back), bin);
  EXPECT_EQ(to_json(back), to_json(info));

  // These direct checks cover what the comparisons above can't: a member that the encoder leaves
  // out would be missing from both sides and still compare equal.
  const auto& p = back.groups.at("g1").pipes.at(0);
  EXPECT_EQ(parts(p.source.bucket), "t|b1|id1");
  EXPECT_TRUE(p.dest.all_zones);
  EXPECT_EQ(p.params.priority, -5);
  EXPECT_EQ(p.params.mode, zib_sync_pipe_params::MODE_USER);
  EXPECT_EQ(p.params.user, zib_user("t", "u", "ns"));
  EXPECT_EQ(back.groups.at("g2").status, zib_sync_policy_group::FORBIDDEN);
}

TEST(SyncPolicyBinary, DecodeReplacesOldContent) {
  // A value that held more than the stored one: groups, list entries and sets are replaced.
  zib_sync_policy_info target = full_policy();
  target.groups["zz"].id = "zz";
  zib_sync_policy_info stored;
  // The stored g1 has an id and nothing else, while the target's g1 holds pipes and flows. Merging
  // by key would leave those behind; the bytes at the end must match the stored policy exactly.
  stored.groups["g1"].id = "g1";
  from_bin(target, to_bin(stored));
  ASSERT_EQ(target.groups.size(), 1u);
  EXPECT_TRUE(target.groups.at("g1").pipes.empty());
  EXPECT_TRUE(target.groups.at("g1").data_flow.symmetrical.empty());
  EXPECT_EQ(to_bin(target), to_bin(stored));
}

TEST(SyncPolicyBinary, UserWithoutIdReadsAsNoUser) {
  zib_sync_pipe_params tenant_only;
  // The tenant is written to the bytes, but reading decides presence by the id. A user with a
  // tenant alone therefore doesn't survive a binary round trip.
  tenant_only.user = zib_user("t", "");
  const std::string bin = to_bin(tenant_only);

  zib_sync_pipe_params fresh;
  from_bin(fresh, bin);
  EXPECT_FALSE(fresh.user);

  // An id-less stored user does not replace the one a value already holds.
  zib_sync_pipe_params held;
  held.user = zib_user("x", "kept");
  from_bin(held, bin);
  EXPECT_EQ(held.user, zib_user("x", "kept"));

  // A stored user with an id does replace the held one. Since a stored user without an id leaves
  // the old one in place, the result of decoding into a used object depends on what it held
  // before.
  zib_sync_pipe_params other;
  other.user = zib_user("", "new");
  from_bin(held, to_bin(other));
  EXPECT_EQ(held.user, zib_user("", "new"));
}

TEST(SyncPolicyBinary, RepeatedSetItemsAndGroupKeys) {
  const std::string tag = frame(1, 1, str("k") + str("v"));
  zib_sync_pipe_filter f;
  // The count in the bytes is the number of stored items, not of distinct ones. Both equal tags
  // are read and the set keeps one.
  from_bin(f, frame(1, 1, "\x00"s + le32(2) + tag + tag));
  EXPECT_EQ(f.tags.size(), 1u);

  zib_sync_symmetric_group g;
  from_bin(g, frame(1, 1, str("s") + le32(3) + str("a") + str("b") + str("a")));
  EXPECT_EQ(g.zones, (std::set<zib_zone_id>{zib_zone_id("a"), zib_zone_id("b")}));

  // The map key places a group; a repeated key reads its second frame over the first.
  auto group = [](std::string id, uint32_t status) {
    // Group body in stored order: id, a data flow with two empty lists, no pipes, status.
    return frame(1, 1, str(id) + frame(1, 1, le32(0) + le32(0)) + le32(0) + le32(status));
  };
  zib_sync_policy_info info;
  // Key k is read first as "other" with status 1, then again as "second" with status 3, and the
  // last frame stands. The id inside a frame is not held to the map key. JSON differs here: there
  // the first group of an id wins.
  from_bin(info, frame(1, 1,
                       le32(3) + str("k") + group("other", 1) + str("m") + group("m", 2) +
                           str("k") + group("second", 3)));
  ASSERT_EQ(info.groups.size(), 2u);
  EXPECT_EQ(info.groups.at("k").id, "second");
  EXPECT_EQ(info.groups.at("k").status, zib_sync_policy_group::ENABLED);
  EXPECT_EQ(info.groups.at("m").status, zib_sync_policy_group::ALLOWED);
}

TEST(SyncPolicyBinary, NonZeroBytesReadAsPresentAndTrue) {
  zib_sync_bucket_entities side;
  // Bucket absent, then flag byte 2 before one zone, then 2 for all_zones. Any value but zero
  // counts as set, and 1 is what the encoder writes.
  from_bin(side, frame(1, 1, "\x00"s + "\x02"s + le32(1) + str("z") + "\x02"s));
  EXPECT_EQ(zone_list(side.zones), "{z,}");
  EXPECT_TRUE(side.all_zones);

  zib_sync_pipe_filter f;
  from_bin(f, frame(1, 1, "\x07"s + str("pre") + le32(0)));
  EXPECT_EQ(f.prefix, "pre");

  // Out-of-range mode and status are carried as they are.
  zib_sync_pipe_params params;
  std::string bin = to_bin(zib_sync_pipe_params());
  // Index of the mode byte: outer header 6, source 17, destination 8, priority 4, so 35. A change
  // to the layout before mode moves this offset.
  bin[6 + 17 + 8 + 4] = '\x09';
  from_bin(params, bin);
  EXPECT_EQ(static_cast<int>(params.mode), 9);
  EXPECT_EQ(to_bin(params), bin);
}

TEST(SyncPolicyBinary, NewerCompatibleVersionFailsNamingTheRecord) {
  // The first v is the version this decoder handles, the second is the one stored in the frame.
  // The quoted signature is the full function name with its namespace, so renaming a record or its
  // decode changes the expected text.
  auto refused = [](const std::string& sig, uint8_t v) {
    return "Decoder at '" + sig + "' v=1 cannot decode v=" + std::to_string(v) +
           " minimal_decoder=2" + kMalformed;
  };
  // The content is irrelevant, because the header is refused before any of the body is read. One
  // zero-filled body can therefore serve all the record types.
  const std::string body(64, '\0');
  struct Case {
    const char* sig;
    void (*decode)(const std::string&);
  } cases[] = {
      {"void zib_sync_pipe_filter_tag::decode(vorn::buffer::v15_2_0::list::const_iterator&)",
       decode_bin<zib_sync_pipe_filter_tag>},
      {"void zib_sync_pipe_filter::decode(vorn::buffer::v15_2_0::list::const_iterator&)",
       decode_bin<zib_sync_pipe_filter>},
      {"void zib_sync_pipe_source_params::decode(vorn::buffer::v15_2_0::list::const_iterator&)",
       decode_bin<zib_sync_pipe_source_params>},
      {"void zib_sync_pipe_acl_translation::decode(vorn::buffer::v15_2_0::list::const_iterator&)",
       decode_bin<zib_sync_pipe_acl_translation>},
      {"void zib_sync_pipe_dest_params::decode(vorn::buffer::v15_2_0::list::const_iterator&)",
       decode_bin<zib_sync_pipe_dest_params>},
      {"void zib_sync_pipe_params::decode(vorn::buffer::v15_2_0::list::const_iterator&)",
       decode_bin<zib_sync_pipe_params>},
      {"void zib_sync_bucket_entities::decode(vorn::buffer::v15_2_0::list::const_iterator&)",
       decode_bin<zib_sync_bucket_entities>},
      {"void zib_sync_bucket_pipes::decode(vorn::buffer::v15_2_0::list::const_iterator&)",
       decode_bin<zib_sync_bucket_pipes>},
      {"void zib_sync_symmetric_group::decode(vorn::buffer::v15_2_0::list::const_iterator&)",
       decode_bin<zib_sync_symmetric_group>},
      {"void zib_sync_directional_rule::decode(vorn::buffer::v15_2_0::list::const_iterator&)",
       decode_bin<zib_sync_directional_rule>},
      {"void zib_sync_data_flow_group::decode(vorn::buffer::v15_2_0::list::const_iterator&)",
       decode_bin<zib_sync_data_flow_group>},
      {"void zib_sync_policy_group::decode(vorn::buffer::v15_2_0::list::const_iterator&)",
       decode_bin<zib_sync_policy_group>},
      {"void zib_sync_policy_info::decode(vorn::buffer::v15_2_0::list::const_iterator&)",
       decode_bin<zib_sync_policy_info>},
  };
  for (const auto& c : cases) {
    // The oldest-decoder byte is 2 in both rounds and is what causes the refusal, since this
    // decoder is at version 1. The version itself shows up just in the message.
    for (uint8_t v : {2, 5}) {
      try {
        c.decode(frame(v, 2, body));
        ADD_FAILURE() << c.sig << ": decoded";
      } catch (const malformed_input& e) {
        EXPECT_EQ(e.what(), refused(c.sig, v));
      }
    }
  }
}

TEST(SyncPolicyBinary, NestedErrorsStopTheWholeDecode) {
  // A tag frame inside a policy refuses compat 2; the error names the tag decoder.
  const std::string bad_tag = frame(1, 2, str("k") + str("v"));
  const std::string sig =
      "void zib_sync_pipe_filter_tag::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
  // The outer frame is acceptable, so decoding gets as far as the tag. The inner failure ends the
  // outer decode too, and its text stays that of the tag decoder. The stored version is 1 here:
  // the second header byte alone is enough for a refusal.
  wire::expect_decode_fails<zib_sync_pipe_filter>(
      frame(1, 1, "\x00"s + le32(1) + bad_tag),
      "Decoder at '" + sig + "' v=1 cannot decode v=1 minimal_decoder=2" + kMalformed,
      "nested tag");

  // A body read past its frame, and a length past the input.
  const std::string rule_sig =
      "void zib_sync_directional_rule::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
  // The frame length covers "a" only. The bytes of "b" do exist in the input, so reading them
  // succeeds, and it is the position check at the end of the frame that fails.
  wire::expect_decode_fails<zib_sync_directional_rule>(
      frame(1, 1, str("a")) + str("b"),
      rule_sig + " decode past end of struct encoding" + kMalformed, "read past frame");
  // The header announces 0x40, or 64, body bytes while 5 follow: a four-byte length and one
  // letter.
  wire::expect_decode_fails<zib_sync_directional_rule>(
      "\x01\x01\x40\x00\x00\x00"s + str("a"),
      rule_sig + " decode past end of struct encoding" + kMalformed, "length past input");
}

TEST(SyncPolicyBinary, TruncatedOrHugeCountsEndWithEndOfBuffer) {
  // Every cut of a full policy is refused by a buffer error, never read as a policy.
  const std::string full = to_bin(full_policy());
  // Runs over all lengths short of the full one, from empty input up. The base error type is
  // expected because a cut can fall in a header, a length or a text, and these don't all raise the
  // same exception.
  for (std::size_t n = 0; n < full.size(); ++n) {
    const list bl = bytes(full.substr(0, n));
    auto p = bl.cbegin();
    zib_sync_policy_info info;
    EXPECT_THROW(info.decode(p), vorn::buffer::error) << n;
  }
  // Cut inside a body whose frame length still fits: end of buffer.
  wire::expect_decode_fails<zib_sync_directional_rule>(frame(1, 1, le32(9) + "ab"), "",
                                                       "text past frame input");
  // A count near the top of the signed 32-bit range with no entries behind it. Decoding must fail
  // on the missing data instead of first making room for the count.
  const std::string huge = le32(0x7fffffff);
  wire::expect_decode_fails<zib_sync_policy_info>(frame(1, 1, huge), "", "group count");
  wire::expect_decode_fails<zib_sync_data_flow_group>(frame(1, 1, huge + le32(0)), "",
                                                      "symmetrical count");
  // The id and the data flow have to be well formed here, or decoding would stop before it reached
  // the pipe count.
  wire::expect_decode_fails<zib_sync_policy_group>(
      frame(1, 1, str("g") + frame(1, 1, le32(0) + le32(0)) + huge + le32(0)), "", "pipe count");
  wire::expect_decode_fails<zib_sync_symmetric_group>(frame(1, 1, str("s") + huge), "",
                                                      "zone count");
}

TEST(SyncPolicyBinary, ListsAreResizedAndReadInPlace) {
  // A group of `n` default pipe sets, the last with id `last_id`, as stored.
  auto stored = [](std::size_t n, const char* last_id) {
    // Needs n of at least 1, since the last element is accessed.
    zib_sync_policy_group g;
    g.pipes.resize(n);
    g.pipes.back().id = last_id;
    return to_bin(g);
  };
  zib_sync_policy_group held;
  held.pipes.resize(3);
  held.pipes[0].params.user = zib_user("", "keep");
  // The list shrinks from three entries to one, and entry 0 is read over the existing object
  // instead of being replaced by a new one.
  from_bin(held, stored(1, "new"));
  ASSERT_EQ(held.pipes.size(), 1u);
  EXPECT_EQ(held.pipes[0].id, "new");
  // The stored pipe carries no user, so the entry read in place keeps its own.
  EXPECT_EQ(held.pipes[0].params.user, zib_user("", "keep"));

  // More stored entries than held: the held one is read over, the others are new.
  from_bin(held, stored(3, "third"));
  // Entry 0 shows both effects of reading in place: its id "new" is overwritten by the stored
  // empty id, while its user stays because the stored one has no id. Entries 1 and 2 are newly
  // made and start without a user.
  ASSERT_EQ(held.pipes.size(), 3u);
  EXPECT_EQ(held.pipes[0].id, "");
  EXPECT_EQ(held.pipes[0].params.user, zib_user("", "keep"));
  EXPECT_FALSE(held.pipes[1].params.user);
  EXPECT_EQ(held.pipes[2].id, "third");
}

TEST(SyncPolicyBinary, HugeCountWithShortDataFailsWithoutMemoryForTheCount) {
  // 20000 entries of at least six bytes fit in the input of each case, but not in the frame
  // that holds the count, or they are not there.
  constexpr uint32_t kCount = 20000;
  // Six bytes is the size of a frame header, the least an entry can take. A check of the count
  // against the whole input, 120000 bytes and more, would accept 20000 entries; it takes the
  // frame's own limit to refuse them.
  const std::string padding(6 * kCount, '\0');
  const std::string group_head = str("g") + frame(1, 1, le32(0) + le32(0));
  struct Case {
    const char* what;
    std::string input;
    bool pipes;           // a group's pipe sets, else a data flow's symmetrical groups
    std::size_t entries;  // held after the failure
  };
  // In the first and third case the frame ends at or just after the count, so no entry may be
  // made. In the second the frame does have the bytes, and decoding fails inside the first pipe on
  // an id claiming 0x7ffffff0 bytes, which leaves one entry behind.
  const Case cases[] = {
      {"pipe count past its frame, other bytes after it",
       frame(1, 1, group_head + le32(kCount)) + padding, true, 0},
      {"pipe count within its frame, first pipe's id past the input",
       frame(1, 1, group_head + le32(kCount) + frame(1, 1, le32(0x7ffffff0) + padding)), true, 1},
      {"symmetrical count past its frame, other bytes after it",
       frame(1, 1, le32(kCount) + le32(0)) + padding, false, 0},
  };
  for (const Case& c : cases) {
    const list in = bytes(c.input);
    zib_sync_policy_group group;
    zib_sync_data_flow_group flow;
    // Keeps this text if nothing is thrown, so a decode that wrongly succeeds fails the comparison
    // below.
    std::string error = "(decoded)";
    // Input, group and flow are built outside the measured call, so the figure covers the decode
    // and its error handling alone.
    const long allocated = alloc_counter::bytes_of([&] {
      auto p = in.cbegin();
      try {
        if (c.pipes) {
          group.decode(p);
        } else {
          flow.decode(p);
        }
      } catch (const end_of_buffer&) {
        error = "end of buffer";
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    EXPECT_EQ(error, "end of buffer") << c.what;
    // The allowance is the input size, roughly 120 KB. Each list element holds at least a string
    // and a set or more, so room for 20000 of them would go far over it.
    EXPECT_LE(allocated, static_cast<long>(c.input.size())) << c.what;
    // A failed decode doesn't roll back: entries made before the error stay in the object.
    EXPECT_EQ(c.pipes ? group.pipes.size() : flow.symmetrical.size(), c.entries) << c.what;
  }
}

// --- JSON form ---

TEST(SyncPolicyJson, FullPolicyDumpsInFixedOrder) {
  // An absent bucket is written as "*" and an all-zones side as ["*"]. Empty flow lists are left
  // out, giving "data_flow":{}, while an empty pipe list is written as []. User texts join tenant,
  // namespace and id with dollar signs and skip the namespace when it is empty.
  EXPECT_EQ(to_json(full_policy()),
            R"({"groups":[{"id":"g1","data_flow":{"symmetrical":[{"id":"s1","zones":["z1","z2"]}],)"
            R"("directional":[{"source_zone":"z1","dest_zone":"z3"}]},"pipes":[{"id":"p1",)"
            R"("source":{"bucket":"t/b1:id1","zones":["z1"]},"dest":{"bucket":"*","zones":["*"]},)"
            R"("params":{"source":{"filter":{"prefix":"pre/","tags":[{"key":"k","value":"v"},)"
            R"({"key":"k2","value":""}]}},"dest":{"acl_translation":{"owner":"t$own"},)"
            R"("storage_class":"COLD"},"priority":-5,"mode":"user","user":"t$ns$u"}}],)"
            R"("status":"enabled"},)"
            R"({"id":"g2","data_flow":{},"pipes":[],"status":"forbidden"}]})");
}

TEST(SyncPolicyJson, FullPolicyRoundTrips) {
  const zib_sync_policy_info info = full_policy();
  zib_sync_policy_info back;
  from_json(back, to_json(info));
  EXPECT_EQ(to_json(back), to_json(info));
  // The bytes are compared too, because JSON writes an absent bucket and an all-empty one alike;
  // only the binary form would show that mix-up.
  EXPECT_EQ(to_bin(back), to_bin(info));
}

TEST(SyncPolicyJson, EmptyPolicyAndAbsentGroups) {
  EXPECT_EQ(to_json(zib_sync_policy_info()), R"({"groups":[]})");
  zib_sync_policy_info info = full_policy();
  // A missing "groups" member leaves the held map alone. Members inside a group behave differently
  // and fall back to their defaults when absent.
  from_json(info, "{}");
  EXPECT_EQ(info.groups.size(), 2u);
}

TEST(SyncPolicyJson, FirstGroupOfAnIdWinsAndHeldGroupsStay) {
  zib_sync_policy_info info;
  // Group a keeps "enabled" from its first entry; the second is read but not stored.
  from_json(info, R"({"groups":[{"id":"a","status":"enabled"},{"id":"a","status":"forbidden"},)"
                  R"({"id":"b","status":"allowed"}]})");
  ASSERT_EQ(info.groups.size(), 2u);
  EXPECT_EQ(info.groups.at("a").status, zib_sync_policy_group::ENABLED);
  EXPECT_EQ(info.groups.at("b").status, zib_sync_policy_group::ALLOWED);

  // Reading merges into the held map: b stays "allowed" although the text says "forbidden", and c
  // is added with the default status. To replace a group through JSON, a caller has to start from
  // a map without it.
  from_json(info, R"({"groups":[{"id":"b","status":"forbidden"},{"id":"c"}]})");
  ASSERT_EQ(info.groups.size(), 3u);
  EXPECT_EQ(info.groups.at("b").status, zib_sync_policy_group::ALLOWED);
  EXPECT_EQ(info.groups.at("c").status, zib_sync_policy_group::UNKNOWN);
}

TEST(SyncPolicyJson, StatusTexts) {
  struct Case {
    uint32_t value;
    const char* text;
  } writes[] = {{0, "unknown"}, {1, "forbidden"}, {2, "allowed"},
                {3, "enabled"}, {4, "unknown"},   {0xffffffff, "unknown"}};
  for (const auto& c : writes) {
    zib_sync_policy_group g;
    // The cast lets values outside the named ones through, such as 4 and 0xffffffff. They are
    // written as "unknown", so JSON loses a number that the binary form would carry.
    g.status = static_cast<zib_sync_policy_group::Status>(c.value);
    EXPECT_EQ(to_json(g), R"({"id":"","data_flow":{},"pipes":[],"status":")"s + c.text + "\"}")
        << c.value;
  }
  struct Read {
    const char* json;
    uint32_t value;
  } reads[] = {{R"({"status":"forbidden"})", 1}, {R"({"status":"allowed"})", 2},
               {R"({"status":"enabled"})", 3},   {R"({"status":"unknown"})", 0},
               {R"({"status":"Enabled"})", 0},   {"{}", 0}};
  for (const auto& c : reads) {
    zib_sync_policy_group g;
    // Starting from ENABLED shows that a missing or unrecognized text resets the status. Matching
    // is case-sensitive: "Enabled" reads as 0.
    g.status = zib_sync_policy_group::ENABLED;
    from_json(g, c.json);
    EXPECT_EQ(static_cast<uint32_t>(g.status), c.value) << c.json;
  }
}

TEST(SyncPolicyJson, SidesRoundTrip) {
  // The JSON is both the expected output and the input for reading back, and some states don't
  // survive. When the flag and a set are both held, the set is written and the flag is lost. A set
  // holding just a star comes back as the flag with no set.
  struct Case {
    const char* what;
    std::optional<zib_bucket> bucket;
    std::optional<std::set<zib_zone_id>> zones;
    bool all_zones;
    std::string json;
    std::string bucket_back, zones_back;
    bool all_back;
  } cases[] = {
      {"no bucket, no zones", std::nullopt, std::nullopt, false, R"({"bucket":"*"})", "none",
       "none", false},
      {"tenant only", make_bucket("t", "", ""), std::nullopt, false, R"({"bucket":"t/*"})", "t||",
       "none", false},
      {"full bucket", make_bucket("t", "b", "i"), std::nullopt, false, R"({"bucket":"t/b:i"})",
       "t|b|i", "none", false},
      {"id only", make_bucket("", "", "i"), std::nullopt, false, R"({"bucket":"*:i"})", "||i",
       "none", false},
      {"empty bucket comes back absent", make_bucket("", "", ""), std::nullopt, false,
       R"({"bucket":"*"})", "none", "none", false},
      {"all zones", std::nullopt, std::nullopt, true, R"({"bucket":"*","zones":["*"]})", "none",
       "none", true},
      {"all zones and a zone set", std::nullopt, std::set<zib_zone_id>{zib_zone_id("a")}, true,
       R"({"bucket":"*","zones":["a"]})", "none", "{a,}", false},
      {"empty zone set", std::nullopt, std::set<zib_zone_id>{}, false,
       R"({"bucket":"*","zones":[]})", "none", "{}", false},
      {"star zone set", std::nullopt, std::set<zib_zone_id>{zib_zone_id("*")}, false,
       R"({"bucket":"*","zones":["*"]})", "none", "none", true},
  };
  for (const auto& c : cases) {
    zib_sync_bucket_entities side;
    side.bucket = c.bucket;
    side.zones = c.zones;
    side.all_zones = c.all_zones;
    EXPECT_EQ(to_json(side), c.json) << c.what;
    zib_sync_bucket_entities back;
    // Reads the table's text and not the output of to_json, so a fault in writing doesn't also
    // upset the reading checks.
    from_json(back, c.json);
    EXPECT_EQ(parts(back.bucket), c.bucket_back) << c.what;
    EXPECT_EQ(zone_list(back.zones), c.zones_back) << c.what;
    EXPECT_EQ(back.all_zones, c.all_back) << c.what;
  }
}

TEST(SyncPolicyJson, SideReadsBucketKeysAndZoneArrays) {
  // An absent "zones" drops the held set but leaves the flag alone. A lone star becomes the flag;
  // beside other zones it is stored as an ordinary item. In "t/b:i:7" the last part is read as a
  // shard number and does not show in the three printed parts.
  struct Case {
    const char* json;
    std::string bucket, zones;
    bool all_zones;  // starting from all_zones set
    std::string error = "";
  } cases[] = {
      {"{}", "||", "none", true},  // no "bucket": present but empty
      {R"({"bucket":"t/b:i:7"})", "t|b|i", "none", true},
      // A shard part that is not a number: refused, not read as any bucket.
      {R"({"bucket":"t/b:i:x"})", "old|old|old", "{old,}", true, "bucket: invalid bucket key"},
      {R"({"bucket":"*/*:*"})", "||", "none", true},
      {R"({"bucket":"b","zones":["*","a"]})", "|b|", "{*,a,}", true},
      {R"({"bucket":"b","zones":["a","a"]})", "|b|", "{a,}", true},
      {R"({"bucket":"b","zones":["*"]})", "|b|", "none", true},
  };
  for (const auto& c : cases) {
    // The side starts with old content and the flag up, so each case shows whether a member was
    // replaced, cleared or left.
    zib_sync_bucket_entities side;
    side.bucket = make_bucket("old", "old", "old");
    side.zones = std::set<zib_zone_id>{zib_zone_id("old")};
    side.all_zones = true;
    EXPECT_EQ(decode_error(side, c.json), c.error) << c.json;
    EXPECT_EQ(parts(side.bucket), c.bucket) << c.json;
    EXPECT_EQ(zone_list(side.zones), c.zones) << c.json;
    EXPECT_EQ(side.all_zones, c.all_zones) << c.json;
  }
  // The same zone array as in the table, but starting with the flag down. It stays down here and
  // stayed up there, so this input leaves the flag as it finds it.
  zib_sync_bucket_entities cleared;
  from_json(cleared, R"({"zones":["*","a"]})");
  EXPECT_FALSE(cleared.all_zones);  // a star among others does not make the side all-zones
}

TEST(SyncPolicyJson, UnparsableBucketKeyIsAnErrorNotAnyBucket) {
  // A side is refused before anything changes, since no bucket would mean every bucket.
  for (const char* json : {R"({"bucket":"t/b:id:x","zones":["a"]})", R"({"bucket":"b:i:"})",
                           R"({"bucket":"*/*:*:7x"})", R"({"bucket":"b:i:-"})"}) {
    // Refused shard texts include an empty one, a number with a letter after it and a bare minus
    // sign. The first case also lists zones, and the held set must survive: the bucket key is
    // parsed before the zones are assigned.
    zib_sync_bucket_entities side;
    side.bucket = make_bucket("old", "old", "old");
    side.zones = std::set<zib_zone_id>{zib_zone_id("old")};
    EXPECT_EQ(decode_error(side, json), "bucket: invalid bucket key") << json;
    EXPECT_EQ(parts(side.bucket), "old|old|old") << json;
    EXPECT_EQ(zone_list(side.zones), "{old,}") << json;
  }
  // Each level of a whole policy or pipe puts its member name in front.
  zib_sync_policy_info policy;
  EXPECT_EQ(decode_error(policy, R"({"groups":[{"id":"g","pipes":[{"id":"p",)"
                                 R"("source":{"bucket":"t/b:id:x"}}]}]})"),
            "groups: pipes: source: bucket: invalid bucket key");
  // The failure lies three levels below the map, and the group being read is not added.
  EXPECT_TRUE(policy.groups.empty());
  zib_sync_bucket_pipe pipe;
  EXPECT_EQ(decode_error(pipe, R"({"id":"p","dest":{"bucket":"b:i:x"}})"),
            "dest: bucket: invalid bucket key");
}

TEST(SyncPolicyJson, EndsKeepTheStarOfTheirBucketKey) {
  zib_sync_bucket_pipe pipe;
  pipe.id = "p";
  pipe.source.zone = zib_zone_id("z");
  // The flag of an end is not written to JSON, which is why it comes back false below. That
  // differs from a side, where the zones array carries it.
  pipe.source.all_zones = true;
  pipe.dest.bucket = make_bucket("t", "", "i");
  const std::string json = to_json(pipe);
  // The 53 characters reach exactly to the opening brace of "dest". The rest of the text is
  // checked by reading it back.
  EXPECT_EQ(json.substr(0, 53), R"({"id":"p","source":{"zone":"z","bucket":"*"},"dest":{)");
  zib_sync_bucket_pipe back;
  from_json(back, json);
  EXPECT_EQ(back.id, "p");
  EXPECT_EQ(back.source.zone, zib_zone_id("z"));
  // An end reads the star as a literal name, where a side turns it into an empty one. An end with
  // no bucket thus comes back as a bucket named "*".
  EXPECT_EQ(parts(back.source.bucket), "|*|");
  EXPECT_FALSE(back.source.all_zones);
  EXPECT_FALSE(back.dest.zone);
  EXPECT_EQ(parts(back.dest.bucket), "t|*|i");

  struct Case {
    const char* json;
    std::string bucket;
    std::string error = "";
  } cases[] = {
      {"{}", "old|old|old"},  // absent: unchanged
      {R"({"bucket":"b:i:bad"})", "old|old|old", "bucket: invalid bucket key"},
      {R"({"bucket":"*"})", "|*|"},
  };
  for (const auto& c : cases) {
    zib_sync_bucket_entity e;
    // None of the cases has a "zone" member, so the zone is cleared each time. It is cleared in
    // the error case too, so an end can be partly changed when its bucket key is refused, unlike a
    // side.
    e.zone = zib_zone_id("gone");
    e.bucket = make_bucket("old", "old", "old");
    EXPECT_EQ(decode_error(e, c.json), c.error) << c.json;
    EXPECT_EQ(parts(e.bucket), c.bucket) << c.json;
    EXPECT_FALSE(e.zone) << c.json;
  }
}

TEST(SyncPolicyJson, ParamsDefaultsDependOnWhatIsAbsent) {
  zib_sync_pipe_params params;
  params.priority = 4;
  params.user = zib_user("x", "y");
  // An object without "mode" reads as user mode. The pipe set below gives the other default: when
  // "params" itself is missing, the params are reset to a new value, whose mode is system.
  from_json(params, "{}");
  EXPECT_EQ(params.mode, zib_sync_pipe_params::MODE_USER);
  EXPECT_EQ(params.priority, 0);
  EXPECT_FALSE(params.user);

  from_json(params, R"({"mode":"system"})");
  EXPECT_EQ(params.mode, zib_sync_pipe_params::MODE_SYSTEM);
  // Mode texts are case-sensitive, and one that isn't recognized reads as user mode without an
  // error.
  from_json(params, R"({"mode":"System"})");
  EXPECT_EQ(params.mode, zib_sync_pipe_params::MODE_USER);

  zib_sync_bucket_pipes pipes;
  pipes.params.mode = zib_sync_pipe_params::MODE_USER;
  pipes.params.priority = 3;
  from_json(pipes, "{}");
  EXPECT_EQ(pipes.params.mode, zib_sync_pipe_params::MODE_SYSTEM);
  EXPECT_EQ(pipes.params.priority, 0);

  zib_sync_pipe_params odd;
  // An out-of-range mode is written as "user", so it changes meaning on a JSON round trip while
  // the binary form keeps the number.
  odd.mode = static_cast<zib_sync_pipe_params::Mode>(7);
  EXPECT_NE(to_json(odd).find(R"("mode":"user")"), std::string::npos);
}

TEST(SyncPolicyJson, FilterAndDestParamsWriteOptionalMembersOnlyWhenPresent) {
  zib_sync_pipe_filter f;
  EXPECT_EQ(to_json(f), R"({"tags":[]})");
  // A present but empty prefix is written as "", an absent one not at all. Both read back as what
  // they were.
  f.prefix = "";
  EXPECT_EQ(to_json(f), R"({"prefix":"","tags":[]})");
  zib_sync_pipe_filter back;
  from_json(back, to_json(f));
  EXPECT_EQ(back.prefix, "");
  from_json(back, "{}");
  EXPECT_FALSE(back.prefix);
  // A tag without "value" gets an empty one, so the first and third entries are the same tag and
  // the set holds two items, not three.
  from_json(back, R"({"tags":[{"key":"b"},{"key":"a","value":"1"},{"key":"b","value":""}]})");
  EXPECT_EQ(back.tags, (std::set<zib_sync_pipe_filter_tag>{{"a", "1"}, {"b", ""}}));

  zib_sync_pipe_dest_params d;
  EXPECT_EQ(to_json(d), "{}");
  // The translation is present with an empty owner, and presence alone decides that it is written.
  d.acl_translation.emplace();
  d.storage_class = "";
  EXPECT_EQ(to_json(d), R"({"acl_translation":{"owner":""},"storage_class":""})");
  d.acl_translation->owner = zib_user("t", "o", "n");
  zib_sync_pipe_dest_params dback;
  from_json(dback, to_json(d));
  ASSERT_TRUE(dback.acl_translation);
  EXPECT_EQ(dback.acl_translation->owner, zib_user("t", "o", "n"));
  EXPECT_EQ(dback.storage_class, "");
  // Absent members clear the held optionals, so nothing of the earlier read stays.
  from_json(dback, "{}");
  EXPECT_FALSE(dback.acl_translation);
  EXPECT_FALSE(dback.storage_class);
}

TEST(SyncPolicyJson, AbsentMembersResetTheirFields) {
  zib_sync_policy_group g = full_policy().groups.at("g1");
  from_json(g, "{}");
  EXPECT_EQ(g.id, "");
  EXPECT_TRUE(g.data_flow.symmetrical.empty());
  EXPECT_TRUE(g.data_flow.directional.empty());
  EXPECT_TRUE(g.pipes.empty());
  EXPECT_EQ(g.status, zib_sync_policy_group::UNKNOWN);

  zib_sync_bucket_pipes p = full_policy().groups.at("g1").pipes.at(0);
  // Comparing with a new pipe set by encoding shows that all stored members were reset, the nested
  // params included.
  from_json(p, "{}");
  EXPECT_EQ(to_bin(p), to_bin(zib_sync_bucket_pipes()));
}

TEST(SyncPolicyJson, ErrorsNameTheMemberPath) {
  zib_sync_pipe_params probe;
  std::string inner;
  try {
    from_json(probe, R"({"priority":"high"})");
    FAIL() << "bad priority accepted";
  } catch (const JSONDecoder::err& e) {
    const std::string what = e.what();
    // A search from position 0 that must match at 0 is a starts-with test.
    ASSERT_EQ(what.rfind("priority: ", 0), 0u) << what;
    // Skips "priority: ", which is 10 characters. The remaining text comes from the number parser
    // and is captured instead of spelled out, so its wording can change without breaking this
    // test.
    inner = what.substr(10);
  }
  zib_sync_policy_info info = full_policy();
  try {
    // The same bad value three levels down must give the same inner text with one member name in
    // front for each level.
    from_json(info, R"({"groups":[{"id":"n","pipes":[{"params":{"priority":"high"}}]}]})");
    FAIL() << "bad priority accepted";
  } catch (const JSONDecoder::err& e) {
    EXPECT_EQ(e.what(), "groups: pipes: params: priority: " + inner);
  }
  EXPECT_EQ(info.groups.size(), 2u);  // the map is left as it was
  EXPECT_FALSE(info.groups.count("n"));
}

TEST(SyncPolicyJson, EncodeFilterTakesOverZonesAndRecords) {
  FilteringFormatter f;
  // The handler replaces how values of this type are written by encode_json. A zone is a string
  // here, and the prefix makes it visible where the handler was used.
  f.filter.register_type<zib_zone_id>(
      [](std::string_view name, const zib_zone_id& z, vorn::Formatter* out) {
        out->dump_string(name, "zone:" + z);
      });
  zib_sync_bucket_entities side;
  side.zones = std::set<zib_zone_id>{zib_zone_id("a")};
  zib_sync_bucket_entities all;
  all.all_zones = true;
  zib_sync_directional_rule rule{zib_zone_id("s"), zib_zone_id("d")};
  f.open_object_section("");
  // The zone in the set passes through the handler and becomes "zone:a". The star of the all-zones
  // side stays plain "*", because it is written as text and not as a zone value.
  encode_json("side", side, &f);
  encode_json("all", all, &f);
  encode_json("rule", rule, &f);
  f.close_section();
  EXPECT_EQ(f.flush_to_string(),
            R"({"side":{"bucket":"*","zones":["zone:a"]},"all":{"bucket":"*","zones":["*"]},)"
            R"("rule":{"source_zone":"zone:s","dest_zone":"zone:d"}})");

  FilteringFormatter g;
  // Registering the group type lets the handler take over whole records: each group shrinks to its
  // id inside the array.
  g.filter.register_type<zib_sync_policy_group>(
      [](std::string_view name, const zib_sync_policy_group& grp, vorn::Formatter* out) {
        out->dump_string(name, grp.id);
      });
  g.open_object_section("");
  // The policy's own dump is called directly, so the filter can only come in through the elements
  // that dump writes.
  full_policy().dump(&g);
  g.close_section();
  EXPECT_EQ(g.flush_to_string(), R"({"groups":["g1","g2"]})");
}

}  // namespace
