/*
 * Pins down how a bucket is stored, printed, ordered and converted. The binary tests compare
 * against bytes put together by hand from the wire helpers, so a change made to encoder and
 * decoder alike still shows. Most other checks flatten a bucket with fields() and compare one
 * string. Many decode into full_bucket() rather than an empty bucket, which reveals the members a
 * reader keeps when the input does not carry them: binary decoding keeps them, JSON decoding
 * clears them.
 */
#include "zib/ids/bucket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "buffer/list.h"
#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/json_codec.h"
#include "support/json_forms.h"
#include "support/wire.h"
#include "zib/ids/cls_user_bucket.h"
#include "zib/ids/user.h"

using vorn::buffer::end_of_buffer;
using vorn::buffer::list;

namespace {

using json_forms::FilteringFormatter;
using wire::bytes;
using wire::frame;
using wire::le32;
using wire::le64;
using wire::str;

constexpr std::string_view kMalformed = ": Malformed input [buffer:3]";
// The expected error texts quote the decoder's whole signature, so these two constants must match
// it character for character, the namespace in the parameter type included.
constexpr std::string_view kBucketSig =
    "void zib_bucket::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
constexpr std::string_view kPoolSig =
    "void zib_pool::decode(vorn::buffer::v15_2_0::list::const_iterator&)";

// Every field, so that a failure shows what differed.
std::string fields(const zib_bucket& b) {
  // Pools are written as name|ns instead of in their own text form, so colons and escapes in a
  // pool name show up raw, as in "a:b|n".
  const auto& ep = b.explicit_placement;
  return "tenant=" + b.tenant + " name=" + b.name + " marker=" + b.marker + " id=" + b.bucket_id +
         " data=" + ep.data_pool.name + "|" + ep.data_pool.ns +
         " extra=" + ep.data_extra_pool.name + "|" + ep.data_extra_pool.ns +
         " index=" + ep.index_pool.name + "|" + ep.index_pool.ns;
}

// The values are non-empty and differ from each other, so a skipped or swapped field changes the
// result of fields().
zib_bucket full_bucket() {
  zib_bucket b;
  b.tenant = "t";
  b.name = "b";
  b.marker = "m";
  b.bucket_id = "id";
  b.explicit_placement = {{"data", "dns"}, {"extra", "ens"}, {"index", "ins"}};
  return b;
}

// --- binary form ---

TEST(BucketBinary, RoundTripsEveryFieldThroughTheVersion10Frame) {
  const zib_bucket b = full_bucket();
  list bl;
  b.encode(bl);
  // Each pool has a frame of its own inside the bucket's frame, in the order data, extra, index.
  // The single byte 1 before them says that a placement follows.
  const std::string pools = frame(10, 10, str("data") + str("dns")) +
                            frame(10, 10, str("extra") + str("ens")) +
                            frame(10, 10, str("index") + str("ins"));
  EXPECT_EQ(bl.to_str(),
            frame(10, 10, str("b") + str("m") + str("id") + str("t") + std::string{1} + pools));

  zib_bucket back;
  auto p = bl.cbegin();
  back.decode(p);
  EXPECT_EQ(fields(back), fields(b));
  EXPECT_TRUE(p.end());
}

TEST(BucketBinary, EmptyDataPoolWritesNoPlacementWhateverTheOtherPoolsHold) {
  // The name of the data pool alone decides whether a placement is written. Here its namespace and
  // both other pools are set, yet the frame ends with a zero byte and they are lost.
  zib_bucket b = full_bucket();
  b.explicit_placement.data_pool = {"", "ns-only"};
  list bl;
  b.encode(bl);
  EXPECT_EQ(bl.to_str(),
            frame(10, 10, str("b") + str("m") + str("id") + str("t") + std::string(1, '\0')));

  // Reading a frame without placement keeps the pools the reader had.
  zib_bucket back = full_bucket();
  auto p = bl.cbegin();
  back.decode(p);
  EXPECT_EQ(back.explicit_placement, full_bucket().explicit_placement);
}

TEST(BucketBinary, EveryStoredVersionReadsItsFields) {
  // Versions 0 to 2 are a bare version byte and the fields; from 3 on there is a frame with a
  // length. The id is a 64-bit number up to version 3 and text from 4 on. Old forms carry pool
  // names only, so the reader's namespaces stay: "dp" becomes dp|dns. Before version 5 there is no
  // index pool, and the whole data pool is copied to it, namespace included, hence index=dp|dns
  // instead of dp|ins.
  const std::string id64 = le64(12345);
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;  // fields() of a reader that started as full_bucket()
  } cases[] = {
      {"v0", std::string(1, '\0') + str("n") + str("dp"),
       "tenant=t name=n marker=m id=id data=dp|dns extra=extra|ens index=dp|dns"},
      {"v1", std::string{1} + str("n") + str("dp"),
       "tenant=t name=n marker=m id=id data=dp|dns extra=extra|ens index=dp|dns"},
      {"v2", std::string{2} + str("n") + str("dp") + str("mk") + id64,
       "tenant=t name=n marker=mk id=12345 data=dp|dns extra=extra|ens index=dp|dns"},
      {"v3", frame(3, 3, str("n") + str("dp") + str("mk") + id64),
       "tenant=t name=n marker=mk id=12345 data=dp|dns extra=extra|ens index=dp|dns"},
      {"v4", frame(4, 3, str("n") + str("dp") + str("mk") + str("id4")),
       "tenant=t name=n marker=mk id=id4 data=dp|dns extra=extra|ens index=dp|dns"},
      {"v5", frame(5, 3, str("n") + str("dp") + str("mk") + str("id5") + str("ip")),
       "tenant=t name=n marker=mk id=id5 data=dp|dns extra=extra|ens index=ip|ins"},
      {"v6", frame(6, 3, str("n") + str("dp") + str("mk") + str("id6") + str("ip")),
       "tenant=t name=n marker=mk id=id6 data=dp|dns extra=extra|ens index=ip|ins"},
      {"v7", frame(7, 3, str("n") + str("dp") + str("mk") + str("id7") + str("ip") + str("xp")),
       "tenant=t name=n marker=mk id=id7 data=dp|dns extra=xp|ens index=ip|ins"},
      {"v8",
       frame(8, 3,
             str("n") + str("dp") + str("mk") + str("id8") + str("ip") + str("xp") + str("tn")),
       "tenant=tn name=n marker=mk id=id8 data=dp|dns extra=xp|ens index=ip|ins"},
      {"v9",
       frame(9, 3,
             str("n") + str("dp") + str("mk") + str("id9") + str("ip") + str("xp") + str("tn")),
       "tenant=tn name=n marker=mk id=id9 data=dp|dns extra=xp|ens index=ip|ins"},
      {"v11 from a newer writer",
       frame(11, 10, str("n") + str("mk") + str("id") + str("tn") + std::string(1, '\0') + "new"),
       "tenant=tn name=n marker=mk id=id data=data|dns extra=extra|ens index=index|ins"},
  };
  for (const auto& c : cases) {
    zib_bucket b = full_bucket();
    // The trailing "NEXT" shows that decoding stops exactly at the end of the record. For version
    // 11 this means that the unknown "new" inside the frame is skipped by its length.
    list bl = bytes(c.bytes + "NEXT");
    auto p = bl.cbegin();
    b.decode(p);
    EXPECT_EQ(fields(b), c.expected) << c.what;
    EXPECT_EQ(p.rest(), "NEXT") << c.what;
  }
}

// The first 15 digits are kept, so UINT64_MAX, with 20 digits, becomes "184467440737095".
// Different numbers can end up as the same text: 1234567890123456 and 123456789012345 both read as
// the latter.
TEST(BucketBinary, NumericIdOfOldFramesIsCutTo15Characters) {
  struct Case {
    uint64_t id;
    std::string_view text;
  } cases[] = {
      {0, "0"},
      {123456789012345ULL, "123456789012345"},
      {1234567890123456ULL, "123456789012345"},
      {UINT64_MAX, "184467440737095"},
  };
  for (const auto& c : cases) {
    list bl = bytes(std::string{2} + str("n") + str("p") + str("m") + le64(c.id));
    zib_bucket b;
    auto p = bl.cbegin();
    b.decode(p);
    EXPECT_EQ(b.bucket_id, c.text) << c.id;
  }
}

TEST(BucketBinary, BadFramesFailWithTheDecoderNamed) {
  const std::string past_end = " decode past end of struct encoding" + std::string(kMalformed);
  // These are the four texts that come before the placement flag in a version 10 frame.
  const std::string head = str("n") + str("m") + str("i") + str("t");
  // Framed records report a decoder by name, because the declared length is checked against the
  // input and the fields against that length. In "body past frame" the flag byte exists in the
  // buffer but lies outside the frame, so it does not count. Versions below 3 have no length to
  // check, and running out of input there surfaces as end_of_buffer, as does a header that lacks
  // its length.
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // empty: end_of_buffer
  } cases[] = {
      {"compat above 10", frame(11, 11, head + std::string(1, '\0')),
       "Decoder at '" + std::string(kBucketSig) + "' v=10 cannot decode v=11 minimal_decoder=11" +
           std::string(kMalformed)},
      {"length past input", frame(10, 10, head + std::string(1, '\0')).substr(0, 12),
       std::string(kBucketSig) + past_end},
      {"body past frame", frame(10, 10, head) + std::string(1, '\0'),
       std::string(kBucketSig) + past_end},
      {"pool with newer compat",
       frame(10, 10, head + std::string{1} + frame(11, 11, str("p") + str("n"))),
       "Decoder at '" + std::string(kPoolSig) + "' v=10 cannot decode v=11 minimal_decoder=11" +
           std::string(kMalformed)},
      {"pool length past its input",
       frame(10, 10, head + std::string{1} + std::string{10, 10} + le32(1000)),
       std::string(kPoolSig) + past_end},
      {"v2 text past input", std::string{2} + str("n") + le32(50), ""},
      {"v2 id cut short", std::string{2} + str("n") + str("p") + str("m") + "1234", ""},
      {"huge text length", std::string{1} + le32(0xfffffff0), ""},
      {"header cut short", std::string{5, 3}, ""},
  };
  for (const auto& c : cases) wire::expect_decode_fails<zib_bucket>(c.bytes, c.error, c.what);
}

// The shard id has no version or length of its own: it is four little-endian bytes straight after
// the bucket's frame, so -1 is four 0xff bytes. A reader must therefore decode the bucket first.
TEST(BucketShardBinary, IsTheBucketFrameFollowedByTheBareShardId) {
  const zib_bucket_shard shard(full_bucket(), -1);
  list bl;
  encode(shard, bl);
  list bucket_only;
  shard.bucket.encode(bucket_only);
  EXPECT_EQ(bl.to_str(), bucket_only.to_str() + "\xff\xff\xff\xff");

  zib_bucket_shard back({}, 0);
  auto p = bl.cbegin();
  decode(back, p);
  EXPECT_EQ(fields(back.bucket), fields(shard.bucket));
  EXPECT_EQ(back.shard_id, -1);

  list seven;
  encode(zib_bucket_shard(full_bucket(), 7), seven, 0xffff);
  p = seven.cbegin();
  decode(back, p);
  EXPECT_EQ(back.shard_id, 7);

  // Two of the four shard bytes are present, so the bucket itself decodes and only the id runs out
  // of input.
  list cut = bytes(bucket_only.to_str() + "\x07\x00");
  p = cut.cbegin();
  EXPECT_THROW(decode(back, p), end_of_buffer);
}

// --- JSON form ---

TEST(BucketJson, DumpsMembersInOrderWithNestedPlacement) {
  // Member order is part of the expected text. Each pool becomes one string, name and namespace
  // joined by a colon.
  vorn::JSONFormatter f;
  encode_json("bucket", full_bucket(), &f);
  EXPECT_EQ(f.flush_to_string(),
            R"({"name":"b","marker":"m","bucket_id":"id","tenant":"t",)"
            R"("explicit_placement":{"data_pool":"data:dns","data_extra_pool":"extra:ens",)"
            R"("index_pool":"index:ins"}})");
}

TEST(BucketJson, EncodeFilterTakesOverTheBucket) {
  FilteringFormatter f;
  // Once a handler is registered for the type, encode_json calls it in place of the normal member
  // dump. The handler writes a single named member, which is why the test opens and closes the
  // surrounding object itself.
  f.filter.register_type<zib_bucket>(
      [](std::string_view name, const zib_bucket& b, vorn::Formatter* out) {
        out->dump_string(name, b.get_key());
      });
  f.open_object_section("");
  encode_json("bucket", full_bucket(), &f);
  f.close_section();
  EXPECT_EQ(f.flush_to_string(), R"({"bucket":"t/b:id"})");
}

TEST(BucketJson, RoundTripsThroughItsDump) {
  vorn::JSONFormatter f;
  encode_json("bucket", full_bucket(), &f);
  JSONObj root;
  ASSERT_TRUE(root.parse(f.flush_to_string()));
  zib_bucket back;
  // The dump has no wrapper named "bucket", so the root object holds the members directly and can
  // be decoded as it is.
  back.decode_json(&root);
  EXPECT_EQ(fields(back), fields(full_bucket()));
}

TEST(BucketJson, ReadsTopLevelPoolsOnlyWithoutAnExplicitDataPool) {
  // The top-level pools are read when explicit_placement gives no data pool, and then they replace
  // all three. In the third row the nested "x" and "i" are dropped and only "old" remains.
  struct Case {
    const char* what;
    const char* json;
    std::string expected;
  } cases[] = {
      {"explicit placement wins",
       R"({"name":"b","explicit_placement":{"data_pool":"d","index_pool":"i"},)"
       R"("pool":"old","data_extra_pool":"oldx","index_pool":"oldi"})",
       "tenant= name=b marker= id= data=d| extra=| index=i|"},
      {"older top-level members",
       R"({"name":"b","pool":"old:ns","data_extra_pool":"oldx","index_pool":"oldi"})",
       "tenant= name=b marker= id= data=old|ns extra=oldx| index=oldi|"},
      {"placement without data pool",
       R"({"explicit_placement":{"data_extra_pool":"x","index_pool":"i"},"pool":"old"})",
       "tenant= name= marker= id= data=old| extra=| index=|"},
      {"nothing", "{}", "tenant= name= marker= id= data=| extra=| index=|"},
  };
  for (const auto& c : cases) {
    JSONObj root;
    ASSERT_TRUE(root.parse(c.json)) << c.what;
    // Starting from a filled bucket shows that absent members are reset to empty, so "{}" clears
    // everything.
    zib_bucket b = full_bucket();
    b.decode_json(&root);
    EXPECT_EQ(fields(b), c.expected) << c.what;
  }
}

// --- ordering, printing, conversions ---

TEST(BucketOrder, ComparesTenantThenNameThenIdOnly) {
  // Buckets that differ only in marker and placement are equivalent in this order, so an ordered
  // set or map would hold just one of them.
  zib_bucket a = full_bucket();
  zib_bucket b = full_bucket();
  b.marker = "other";
  b.explicit_placement = {};
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);

  // Every row sorts before t, b, id. An earlier part outweighs the later ones: tenant "s" wins
  // although its name and id are both "z". An empty id comes before any other.
  struct Case {
    std::string tenant, name, id;
  } smaller[] = {{"s", "z", "z"}, {"t", "a", "z"}, {"t", "b", "ic"}, {"t", "b", ""}};
  for (const auto& c : smaller) {
    zib_bucket x = full_bucket();
    x.tenant = c.tenant;
    x.name = c.name;
    x.bucket_id = c.id;
    EXPECT_TRUE(x < a) << fields(x);
    EXPECT_FALSE(a < x) << fields(x);
  }
}

TEST(BucketPrint, ShowsTenantNameAndId) {
  std::ostringstream out;
  // Unlike a key, the printed form keeps its punctuation around empty parts, so an empty bucket
  // prints as ":[]".
  out << full_bucket() << ' ' << zib_bucket{};
  EXPECT_EQ(out.str(), "t:b[id] :[]");
}

TEST(BucketStoreEntry, ConvertsBothWaysThroughPoolTexts) {
  cls_user_bucket entry;
  entry.explicit_placement.data_pool = "untouched";
  zib_bucket b = full_bucket();
  // A colon inside the pool name has to be escaped in the text form. Otherwise "a:b:n" could not
  // be split back into name "a:b" and namespace "n".
  b.explicit_placement.data_pool = {"a:b", "n"};
  b.convert(&entry);
  EXPECT_EQ(entry.name, "b");
  EXPECT_EQ(entry.marker, "m");
  EXPECT_EQ(entry.bucket_id, "id");
  EXPECT_EQ(entry.explicit_placement.data_pool, "a\\:b:n");
  EXPECT_EQ(entry.explicit_placement.data_extra_pool, "extra:ens");
  EXPECT_EQ(entry.explicit_placement.index_pool, "index:ins");

  // The tenant comes from the user, not from the entry, so "t" turns into "owner-tenant". The
  // user's id and namespace do not reach the bucket.
  const zib_bucket back(zib_user("owner-tenant", "owner-id", "owner-ns"), entry);
  EXPECT_EQ(fields(back),
            "tenant=owner-tenant name=b marker=m id=id data=a:b|n extra=extra|ens index=index|ins");
}

TEST(BucketInit, SetsTextsAndTwoPoolsAndKeepsTheExtraPool) {
  zib_bucket b = full_bucket();
  // Pool arguments are parsed as pool texts: "dp:dn" sets name and namespace, while "ip" without a
  // colon empties the old namespace "ins".
  init_bucket(b, "tn", "nm", "dp:dn", "ip", "mk", "bid");
  EXPECT_EQ(fields(b), "tenant=tn name=nm marker=mk id=bid data=dp|dn extra=extra|ens index=ip|");
}

TEST(BucketSamples, AreTheFilledBucketThenTheEmptyOne) {
  const auto samples = zib_bucket::generate_test_instances();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(fields(samples.front()),
            "tenant=tenant name=name marker=marker id=123 data=pool| extra=| index=.index_pool|");
  EXPECT_EQ(fields(samples.back()), fields(zib_bucket{}));
  for (const auto& s : samples) {
    list bl;
    s.encode(bl);
    // The reader starts empty, so the placement that the empty sample leaves out still compares
    // equal.
    zib_bucket back;
    auto p = bl.cbegin();
    back.decode(p);
    EXPECT_EQ(fields(back), fields(s));
  }
}

}  // namespace
