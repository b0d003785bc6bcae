/*
 * Checks how stored objects and their keys turn into index names, JSON, bytes and raw object
 * names. The helpers at the top build the input: one makes a bucket, the next encodes it, and the
 * last joins that with a key into a version 6 record. The decoder tests feed such records, or
 * older layouts put together by hand, through a list iterator and compare the decoded fields and
 * the bytes left over. The raw object tests decode stored records straight into a pool, an oid and
 * a locator.
 */
#include "zib/ids/obj.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "buffer/list.h"
#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/json_codec.h"
#include "support/json_forms.h"
#include "support/wire.h"

using vorn::buffer::end_of_buffer;
using vorn::buffer::list;

namespace {

using json_forms::FilteringFormatter;
using wire::bytes;
using wire::frame;
using wire::le32;
using wire::str;

// The framing errors below end with this suffix. Errors about a bad stored name carry the same
// words without the leading colon, so those cases spell them out.
constexpr std::string_view kMalformed = ": Malformed input [buffer:3]";
constexpr std::string_view kObjSig =
    "void zib_obj::decode(vorn::buffer::v15_2_0::list::const_iterator&)";

// The values are chosen to show up in the expected texts: the bucket key reads "t/b:id", and only
// the data pool has a namespace, so it alone prints with a colon, as "data:dns".
zib_bucket sample_bucket(std::string marker = "m1") {
  zib_bucket b;
  b.tenant = "t";
  b.name = "b";
  b.marker = std::move(marker);
  b.bucket_id = "id";
  b.explicit_placement = {{"data", "dns"}, {"extra", ""}, {"index", ""}};
  return b;
}

// Goes through the bucket's own encoder, so the nested bytes follow whatever layout it writes and
// these tests pin only the object layout around them.
std::string bucket_frame(const zib_bucket& b) {
  list bl;
  b.encode(bl);
  return bl.to_str();
}

// A current (version 6) stored object.
std::string v6_record(const zib_bucket& b, const zib_obj_key& k) {
  // The record stores namespace, name, instance, while a zib_obj_key initializer takes name,
  // instance, namespace. Swapping two of them here would still compile.
  return frame(6, 6, bucket_frame(b) + str(k.ns) + str(k.name) + str(k.instance));
}

// --- index names ---

TEST(ObjKeyOid, PlainKeysUseTheNameAndOthersTheNamespaceAndInstance) {
  // Keys are written as name, instance, namespace. With a namespace or a real instance the form is
  // underscore, namespace, colon and instance if there is one, underscore, name: {"photo.jpg",
  // "v1", "multipart"} gives "_multipart:v1_photo.jpg". The instance "null" counts as none. A
  // plain name that starts with an underscore gets one more in front, so "_hidden" becomes
  // "__hidden" and can't be taken for such a prefix; behind a prefix the name is left as it is.
  struct Case {
    zib_obj_key key;
    std::string_view oid;
  } cases[] = {
      {{"photo.jpg", "", ""}, "photo.jpg"},
      {{"photo.jpg", "null", ""}, "photo.jpg"},
      {{"photo.jpg", "abc", ""}, "_:abc_photo.jpg"},
      {{"photo.jpg", "", "multipart"}, "_multipart_photo.jpg"},
      {{"photo.jpg", "null", "multipart"}, "_multipart_photo.jpg"},
      {{"photo.jpg", "v1", "multipart"}, "_multipart:v1_photo.jpg"},
      {{"_hidden", "", ""}, "__hidden"},
      {{"_hidden", "abc", ""}, "_:abc__hidden"},
      {{"", "", ""}, ""},
      {{"", "", "ns"}, "_ns_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.key.get_oid(), c.oid) << c.key.name << " / " << c.key.instance << " / " << c.key.ns;
  }
}

// --- JSON forms ---

TEST(ObjKeyJson, RoundTripsAndAbsentMembersAreEmptied) {
  vorn::JSONFormatter f;
  encode_json("key", zib_obj_key{"n", "i", "s"}, &f);
  const std::string text = f.flush_to_string();
  EXPECT_EQ(text, R"({"name":"n","instance":"i","ns":"s"})");

  JSONObj root;
  ASSERT_TRUE(root.parse(text));
  zib_obj_key key;
  key.decode_json(&root);
  EXPECT_EQ(key, (zib_obj_key{"n", "i", "s"}));

  // The key still holds "n", "i" and "s" from the first read, so this shows that a member missing
  // from the JSON clears the field instead of keeping the old value.
  ASSERT_TRUE(root.parse(R"({"instance":"only"})"));
  key.decode_json(&root);
  EXPECT_EQ(key, (zib_obj_key{"", "only", ""}));
}

TEST(ObjJson, DumpsBucketAndKeyThroughTheEncodeFilter) {
  const zib_obj obj(sample_bucket(), {"photo.jpg", "", "multipart"});
  vorn::JSONFormatter plain;
  encode_json("obj", obj, &plain);
  EXPECT_EQ(plain.flush_to_string(),
            R"({"bucket":{"name":"b","marker":"m1","bucket_id":"id","tenant":"t",)"
            R"("explicit_placement":{"data_pool":"data:dns","data_extra_pool":"extra",)"
            R"("index_pool":"index"}},"key":{"name":"photo.jpg","instance":"","ns":"multipart"}})");

  // Handlers are found by the type of the value. The object itself has none, so it is still
  // written member by member, but its bucket and key are each replaced by the single string their
  // handler dumps.
  FilteringFormatter filtered;
  filtered.filter.register_type<zib_obj_key>(
      [](std::string_view name, const zib_obj_key& k, vorn::Formatter* f) {
        f->dump_string(name, k.get_oid());
      });
  filtered.filter.register_type<zib_bucket>(
      [](std::string_view name, const zib_bucket& b, vorn::Formatter* f) {
        f->dump_string(name, b.get_key());
      });
  encode_json("obj", obj, &filtered);
  EXPECT_EQ(filtered.flush_to_string(), R"({"bucket":"t/b:id","key":"_multipart_photo.jpg"})");
}

TEST(RawObjJson, RoundTripsWithThePoolAsText) {
  const zib_raw_obj raw{{"baz", "ns"}, "foo", "bar"};
  vorn::JSONFormatter f;
  encode_json("raw", raw, &f);
  const std::string text = f.flush_to_string();
  EXPECT_EQ(text, R"({"pool":"baz:ns","oid":"foo","loc":"bar"})");

  JSONObj root;
  ASSERT_TRUE(root.parse(text));
  zib_raw_obj back;
  back.decode_json(&root);
  EXPECT_EQ(back, raw);

  // The raw object is reused on purpose: its pool and locator are set from the first read and must
  // come back empty when the text has only an oid.
  ASSERT_TRUE(root.parse(R"({"oid":"o"})"));
  back.decode_json(&root);
  EXPECT_EQ(back, (zib_raw_obj{{"", ""}, "o", ""}));
}

// --- binary decoder ---

TEST(ObjDecode, CurrentRecordReadsBucketAndKey) {
  const zib_obj_key key{"photo.jpg", "v1", "multipart"};
  // The trailing "NEXT" is outside the record. Finding it untouched in the iterator proves that
  // the decoder consumed exactly one record, which matters when records follow each other.
  list bl = bytes(v6_record(sample_bucket(), key) + "NEXT");
  zib_obj obj;
  // These two fields are not part of the stored record, so decoding into an object that already
  // has them set must leave them alone.
  obj.in_extra_data = true;
  obj.index_hash_source = "kept";
  auto p = bl.cbegin();
  obj.decode(p);
  EXPECT_EQ(obj.key, key);
  EXPECT_EQ(obj.bucket.get_key(), "t/b:id");
  EXPECT_EQ(obj.bucket.explicit_placement, sample_bucket().explicit_placement);
  EXPECT_TRUE(obj.in_extra_data);
  EXPECT_EQ(obj.index_hash_source, "kept");
  EXPECT_EQ(p.rest(), "NEXT");
}

TEST(ObjDecode, NewerRecordsSkipTheirExtraFields) {
  // Version 9 with compat 6 is still readable by a version 6 decoder. It reads the three known
  // strings, then uses the frame length to jump over the four bytes of "more".
  const std::string body = bucket_frame(sample_bucket()) + str("") + str("n") + str("") + "more";
  list bl = bytes(frame(9, 6, body) + "NEXT");
  zib_obj obj;
  auto p = bl.cbegin();
  obj.decode(p);
  EXPECT_EQ(obj.key, (zib_obj_key{"n", "", ""}));
  EXPECT_EQ(p.rest(), "NEXT");
}

// Older layouts hold bucket name, locator, namespace and the full index name, so the decoder has
// to cut the plain name out of it. Version 2 adds the bucket frame, whose name wins over the loose
// one, version 4 adds the instance, and version 5 adds the plain name when the instance is not
// empty. For "_:abc_my_photo.jpg" the cut falls after the second underscore, leaving
// "my_photo.jpg" with its own underscore intact.
TEST(ObjDecode, OlderRecordsRepairTheStoredIndexName) {
  const std::string bf = bucket_frame(sample_bucket());
  // Versions 1 and 2 have no frame, only a leading version byte: std::string{1} is a string of one
  // byte with the value 1, not a length.
  struct Case {
    const char* what;
    std::string bytes;
    std::string bucket_name;
    zib_obj_key key;
  } cases[] = {
      {"v1 plain",
       std::string{1} + str("old") + str("loc") + str("") + str("plain"),
       "old",
       {"plain", "", ""}},
      {"v1 leading underscore",
       std::string{1} + str("old") + str("loc") + str("") + str("_hidden"),
       "old",
       {"hidden", "", ""}},
      {"v2 namespaced, bucket frame replaces the name",
       std::string{2} + str("old") + str("loc") + str("multipart") + str("_multipart_photo.jpg") +
           bf,
       "b",
       {"photo.jpg", "", "multipart"}},
      {"v3 leading underscore",
       frame(3, 3, str("old") + str("loc") + str("") + str("_hidden") + bf),
       "b",
       {"hidden", "", ""}},
      {"v3 namespaced",
       frame(3, 3, str("old") + str("loc") + str("multipart") + str("_multipart_photo.jpg") + bf),
       "b",
       {"photo.jpg", "", "multipart"}},
      {"v4 versioned",
       frame(4, 3, str("old") + str("loc") + str("") + str("_:abc_my_photo.jpg") + bf + str("abc")),
       "b",
       {"my_photo.jpg", "abc", ""}},
      {"v5 versioned carries the plain name",
       frame(5, 3,
             str("old") + str("loc") + str("") + str("_:abc_photo.jpg") + bf + str("abc") +
                 str("photo.jpg")),
       "b",
       {"photo.jpg", "abc", ""}},
      {"v5 plain has no further name",
       frame(5, 3, str("old") + str("loc") + str("") + str("_hidden") + bf + str("")),
       "b",
       {"hidden", "", ""}},
  };
  for (const auto& c : cases) {
    list bl = bytes(c.bytes + "NEXT");
    zib_obj obj;
    auto p = bl.cbegin();
    obj.decode(p);
    EXPECT_EQ(obj.bucket.name, c.bucket_name) << c.what;
    EXPECT_EQ(obj.key, c.key) << c.what << ": " << obj.key.name << " / " << obj.key.instance
                              << " / " << obj.key.ns;
    EXPECT_EQ(p.rest(), "NEXT") << c.what;
  }
}

TEST(ObjDecode, BadRecordsFail) {
  const std::string bf = bucket_frame(sample_bucket());
  const std::string past_end = " decode past end of struct encoding" + std::string(kMalformed);
  // Two kinds of overrun are told apart. Where a frame exists, extra bytes are placed after it so
  // that the read itself succeeds and only the check against the frame end can catch it. Version 1
  // has no frame, so a short record simply runs out of input. The 0xffffffff length must also end
  // as end_of_buffer.
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // empty: end_of_buffer
  } cases[] = {
      {"namespaced name without a second underscore",
       frame(3, 3, str("b") + str("") + str("multipart") + str("photo.jpg") + bf),
       "Malformed input [buffer:3]"},
      {"namespaced name of one character",
       frame(3, 3, str("b") + str("") + str("multipart") + str("_") + bf),
       "Malformed input [buffer:3]"},
      {"namespaced empty name", std::string{1} + str("b") + str("") + str("ns") + str(""),
       "Malformed input [buffer:3]"},
      {"compat above 6", frame(7, 7, bf + str("") + str("n") + str("")),
       "Decoder at '" + std::string(kObjSig) + "' v=6 cannot decode v=7 minimal_decoder=7" +
           std::string(kMalformed)},
      {"length past input", frame(6, 6, bf + str("") + str("n") + str("")).substr(0, 20),
       std::string(kObjSig) + past_end},
      {"body past frame", frame(6, 6, bf + str("") + str("n")) + str(""),
       std::string(kObjSig) + past_end},
      {"v5 versioned without its plain name",
       frame(5, 3, str("b") + str("") + str("") + str("_:v_n") + bf + str("v")) + str("next"),
       std::string(kObjSig) + past_end},
      {"v1 cut short", std::string{1} + str("b") + str(""), ""},
      {"huge text", std::string{1} + le32(0xffffffff), ""},
  };
  for (const auto& c : cases) wire::expect_decode_fails<zib_obj>(c.bytes, c.error, c.what);
}

// --- raw objects from stored objects ---

TEST(RawObjFromObj, CarriesTheMarkerIntoOidAndLocator) {
  // The oid is the marker, an underscore and the index name; an empty marker adds neither. The
  // locator is set only for a name with a leading underscore and no namespace, and uses the plain
  // name: "_hidden" under "m1" gives oid "m1_" + "__hidden" and locator "m1_" + "_hidden". An
  // empty name gives an empty oid even with a marker.
  struct Case {
    std::string marker;
    zib_obj_key key;
    std::string_view oid;
    std::string_view loc;
  } cases[] = {
      {"m1", {"photo.jpg", "", ""}, "m1_photo.jpg", ""},
      {"m1", {"_hidden", "", ""}, "m1___hidden", "m1__hidden"},
      {"", {"_hidden", "", ""}, "__hidden", "_hidden"},
      {"", {"photo.jpg", "", ""}, "photo.jpg", ""},
      {"m1", {"_part", "", "multipart"}, "m1__multipart__part", ""},
      {"m1", {"photo.jpg", "abc", ""}, "m1__:abc_photo.jpg", ""},
      {"m1", {"", "", ""}, "", ""},
  };
  for (const auto& c : cases) {
    list bl = bytes(v6_record(sample_bucket(c.marker), c.key));
    // Starting from stale text shows that all three fields are overwritten, including a locator
    // that ends up empty.
    zib_raw_obj raw{{"stale", "stale"}, "stale", "stale"};
    auto p = bl.cbegin();
    raw.decode_from_zib_obj(p);
    EXPECT_EQ(raw.oid, c.oid) << c.marker << " " << c.key.name;
    EXPECT_EQ(raw.loc, c.loc) << c.marker << " " << c.key.name;
    EXPECT_EQ(raw.pool, (zib_pool{"data", "dns"})) << c.marker << " " << c.key.name;
  }
}

TEST(RawObjFromObj, FailedDecodeLeavesTheRawObjectUnchanged) {
  // The record stops after the stored name, so the bucket frame that version 3 needs is not there
  // and decoding throws partway. The raw object may change only once the whole record has been
  // read.
  list bl = bytes(frame(3, 3, str("b") + str("") + str("ns") + str("x")));
  const zib_raw_obj before{{"p", "n"}, "o", "l"};
  zib_raw_obj raw = before;
  auto p = bl.cbegin();
  EXPECT_THROW(raw.decode_from_zib_obj(p), end_of_buffer);
  EXPECT_EQ(raw, before);
}

}  // namespace

namespace {

TEST(ObjSamples, MatchTheDocumentedInstances) {
  // The first sample is filled in and the last is a default object, so both a full and an empty
  // value are covered.
  const auto objs = zib_obj::generate_test_instances();
  ASSERT_EQ(objs.size(), 2u);
  EXPECT_EQ(objs.front().bucket.tenant, "tenant");
  EXPECT_EQ(objs.front().bucket.name, "bucket");
  EXPECT_EQ(objs.front().bucket.marker, "marker");
  EXPECT_EQ(objs.front().bucket.bucket_id, "10");
  EXPECT_EQ(objs.front().key.name, "object");
  EXPECT_TRUE(objs.front().key.instance.empty());
  EXPECT_TRUE(objs.back().key.name.empty());
  EXPECT_TRUE(objs.back().bucket.name.empty());

  const auto raws = zib_raw_obj::generate_test_instances();
  ASSERT_EQ(raws.size(), 1u);
  EXPECT_EQ(raws.front().pool.name, "baz");
  EXPECT_EQ(raws.front().pool.ns, "ns");
  EXPECT_EQ(raws.front().oid, "foo");
  EXPECT_EQ(raws.front().loc, "bar");
}

}  // namespace
