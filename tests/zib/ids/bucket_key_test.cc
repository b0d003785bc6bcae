/*
 * Checks the texts that name buckets and shards: keys built and parsed back, instance texts, entry
 * names and the bucket part of a request URL. The tests walk tables of inputs and expected parts.
 * The table-driven parse tests load their outputs with stale values first, so a row shows whether
 * a parser overwrote, cleared or kept them, which differs between success and failure and from
 * parser to parser.
 */
#include "zib/ids/bucket_key.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/strtol.h"
#include "common/test_context.h"
#include "zib/ids/bucket.h"

namespace {

using namespace std::string_view_literals;

// Marker and data pool are fixed non-empty values, so the parse tests can tell that parsing a key
// leaves them alone.
zib_bucket make_bucket(std::string tenant, std::string name, std::string id) {
  zib_bucket b;
  b.tenant = std::move(tenant);
  b.name = std::move(name);
  b.bucket_id = std::move(id);
  b.marker = "marker";
  b.explicit_placement.data_pool = {"data", "ns"};
  return b;
}

// The strict parser's own error text for a shard text.
std::string strtol_error(std::string_view text) {
  std::string err;
  // Only the message matters here; the expected log lines are built from it and so follow the
  // parser's wording.
  strict_strtol(text, 10, &err);
  return err;
}

// --- building keys ---

TEST(BucketKeyBuild, LeavesOutEmptyPartsAndZeroDelimiters) {
  // A zero delimiter drops its part as well as the separator: a zero tenant_delim turns t, b, i
  // into "b:i". An empty tenant or id is dropped too, but an empty name keeps the separators
  // around it, giving "t/:i".
  struct Case {
    zib_bucket bucket;
    char tenant_delim;
    char id_delim;
    std::string_view key;
  } cases[] = {
      {make_bucket("t", "b", "i"), '/', ':', "t/b:i"},
      {make_bucket("", "b", "i"), '/', ':', "b:i"},
      {make_bucket("t", "b", ""), '/', ':', "t/b"},
      {make_bucket("t", "b", "i"), '\0', ':', "b:i"},
      {make_bucket("t", "b", "i"), '/', '\0', "t/b"},
      {make_bucket("t", "", "i"), '/', ':', "t/:i"},
      {make_bucket("", "", ""), '/', ':', ""},
      {make_bucket("t", "b", "i"), ':', '.', "t:b.i"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.bucket.get_key(c.tenant_delim, c.id_delim), c.key) << c.key;
  }
}

// The sign decides: -1 means no shard, while 0 is a real shard and gives "t/b:i:0". A zero
// shard_delim leaves out even shard 7.
TEST(BucketKeyBuild, ShardKeyAddsNonNegativeShards) {
  struct Case {
    int shard;
    char shard_delim;
    std::string_view key;
  } cases[] = {
      {-1, ':', "t/b:i"},
      {7, ':', "t/b:i:7"},
      {0, ':', "t/b:i:0"},
      {7, '\0', "t/b:i"},
      {2147483647, '.', "t/b:i.2147483647"},
  };
  for (const auto& c : cases) {
    const zib_bucket_shard shard(make_bucket("t", "b", "i"), c.shard);
    EXPECT_EQ(shard.get_key('/', ':', c.shard_delim), c.key) << c.shard;
  }
}

TEST(BucketKeyBuild, KeyReadsBackThroughTheParser) {
  const zib_bucket_shard shard(make_bucket("t", "b", "i"), 12);
  zib_bucket back;
  int shard_id = 0;
  // get_key() runs with its default delimiters here, so they have to be the ones the parser splits
  // at.
  ASSERT_EQ(zib_bucket_parse_bucket_key(nullptr, shard.get_key(), back, &shard_id), 0);
  EXPECT_EQ(back.get_key(), "t/b:i");
  EXPECT_EQ(shard_id, 12);
}

// --- parsing keys ---

TEST(BucketKeyParse, SplitsTenantNameIdAndShard) {
  // The first slash is split off before the colons count, so "b:i/j" has tenant "b:i" and name
  // "j". "b::7" has an empty id and shard 7. Without a shard text the shard becomes -1, and a
  // written -3 is read as it stands.
  struct Case {
    std::string_view key;
    std::string_view tenant, name, id;
    int shard;
  } cases[] = {
      {"t/b:i:5", "t", "b", "i", 5},    {"t/b:i", "t", "b", "i", -1},
      {"b", "", "b", "", -1},           {"t/", "t", "", "", -1},
      {"b:i/j", "b:i", "j", "", -1},    {"/b", "", "b", "", -1},
      {"b::7", "", "b", "", 7},         {"t/b:i:-3", "t", "b", "i", -3},
      {"t/b/c:i", "t", "b/c", "i", -1}, {"", "", "", "", -1},
  };
  for (const auto& c : cases) {
    zib_bucket b = make_bucket("stale", "stale", "stale");
    int shard = 99;
    ASSERT_EQ(zib_bucket_parse_bucket_key(nullptr, c.key, b, &shard), 0) << c.key;
    EXPECT_EQ(b.tenant, c.tenant) << c.key;
    EXPECT_EQ(b.name, c.name) << c.key;
    EXPECT_EQ(b.bucket_id, c.id) << c.key;
    EXPECT_EQ(shard, c.shard) << c.key;
    // Marker and placement are not part of a key.
    EXPECT_EQ(b.marker, "marker") << c.key;
    EXPECT_EQ(b.explicit_placement.data_pool, (zib_pool{"data", "ns"})) << c.key;

    // A null shard pointer is allowed, and the shard text is still cut off the id.
    zib_bucket no_shard;
    EXPECT_EQ(zib_bucket_parse_bucket_key(nullptr, c.key, no_shard, nullptr), 0) << c.key;
    EXPECT_EQ(no_shard.bucket_id, c.id) << c.key;
  }
}

// Tenant and name are already replaced when the shard fails, while id and shard number keep their
// old values. The shard text runs from the colon that ends the id to the end of the key, so
// "t/b:i:5:6" hands "5:6" to the number parser.
TEST(BucketKeyParse, BadShardFailsKeepsIdAndShardAndLogs) {
  struct Case {
    std::string_view key;
    std::string_view tenant, name;
    // As logged: outside text, its control characters escaped.
    std::string_view instance;
    std::string_view shard_text;
  } cases[] = {
      {"b:i:x", "", "b", "i:x", "x"},
      {"t/b:i:", "t", "b", "i:", ""},
      {"t/b:i:5:6", "t", "b", "i:5:6", "5:6"},
      {"t/b:i:99999999999", "t", "b", "i:99999999999", "99999999999"},
      {"t/b::1.5", "t", "b", ":1.5", "1.5"},
      // The shard is the whole text after the separator, a zero byte and what follows included.
      {"t/b:i:5\0"sv, "t", "b", "i:5\\u0000", "5\\u0000"},
      {"t/b:i:5\0x9"sv, "t", "b", "i:5\\u0000x9", "5\\u0000x9"},
      {"t/b:i:5\nERROR: forged", "t", "b", "i:5\\nERROR: forged", "5\\nERROR: forged"},
  };
  for (const auto& c : cases) {
    // A new context for each row ties the count of one log line below to that row's call.
    vorn::test::ScopedContext ctx;
    zib_bucket b = make_bucket("stale", "stale", "kept");
    int shard = 99;
    EXPECT_EQ(zib_bucket_parse_bucket_key(ctx.cct(), c.key, b, &shard), -22) << c.key;
    EXPECT_EQ(b.tenant, c.tenant) << c.key;
    EXPECT_EQ(b.name, c.name) << c.key;
    EXPECT_EQ(b.bucket_id, "kept") << c.key;
    EXPECT_EQ(shard, 99) << c.key;

    const auto logged = ctx.captured();
    ASSERT_EQ(logged.size(), 1u) << c.key;
    EXPECT_EQ(logged[0].text, "ERROR: failed to parse bucket shard '" + std::string(c.instance) +
                                  "': " + strtol_error(c.shard_text));
    EXPECT_EQ(logged[0].prio, 0);
    EXPECT_EQ(logged[0].subsys, 41);

    // Without a context the failure is only returned.
    ctx.clear();
    EXPECT_EQ(zib_bucket_parse_bucket_key(nullptr, c.key, b, &shard), -22) << c.key;
    EXPECT_TRUE(ctx.captured().empty()) << c.key;
  }
}

// --- parsing instance texts ---

TEST(BucketInstanceParse, SplitsAtTheLastSeparatorForTheShard) {
  // The name ends at the first colon and the shard begins after the last, so "a:b:c:d" gives id
  // "b:c" and the bad shard text "d". With a single colon there is no shard and the result is -1.
  struct Case {
    std::string_view text;
    int result;
    std::string_view name, id;
    int shard;
  } cases[] = {
      {"b:i:3", 0, "b", "i", 3},
      {"b:i", 0, "b", "i", -1},
      {":", 0, "", "", -1},
      {"b::3", 0, "b", "", 3},
      {"b:i:-2", 0, "b", "i", -2},
      // A bad shard still sets name and id, and the shard takes the parser's result.
      {"a:b:c:d", -22, "a", "b:c", 0},
      {"b:i:x", -22, "b", "i", 0},
      {"b:i:", -22, "b", "i", 0},
      {"b:i:3\0"sv, -22, "b", "i", 0},
      // Nothing to split: nothing changes.
      {"", -22, "stale", "stale", 99},
      {"abc", -22, "stale", "stale", 99},
  };
  for (const auto& c : cases) {
    std::string name = "stale", id = "stale";
    int shard = 99;
    EXPECT_EQ(zib_bucket_parse_bucket_instance(c.text, name, id, shard), c.result) << c.text;
    EXPECT_EQ(name, c.name) << c.text;
    EXPECT_EQ(id, c.id) << c.text;
    EXPECT_EQ(shard, c.shard) << c.text;
  }
}

// --- entry names and request buckets ---

TEST(BucketEntryName, JoinsTenantAndBucket) {
  // An empty bucket gives an empty name even when there is a tenant, not a bare "t/".
  EXPECT_EQ(zib_make_bucket_entry_name("t", "b"), "t/b");
  EXPECT_EQ(zib_make_bucket_entry_name("", "b"), "b");
  EXPECT_EQ(zib_make_bucket_entry_name("t", ""), "");
  EXPECT_EQ(zib_make_bucket_entry_name("", ""), "");
}

TEST(UrlBucket, SplitsTenantOrUsesTheAuthenticatedOne) {
  // Without a colon the authenticated tenant is used, while a leading colon asks for the empty
  // tenant. An empty bucket is an error only after a colon, and both outputs are written even
  // then.
  struct Case {
    std::string_view text;
    int result;
    std::string_view tenant, bucket;
  } cases[] = {
      {"b", 0, "auth", "b"},  {":b", 0, "", "b"},   {"t:b", 0, "t", "b"}, {"t:b:c", 0, "t", "b:c"},
      {"t:", -2000, "t", ""}, {":", -2000, "", ""}, {"", 0, "auth", ""},
  };
  for (const auto& c : cases) {
    std::string tenant = "stale", bucket = "stale";
    EXPECT_EQ(zib_parse_url_bucket(c.text, "auth", tenant, bucket), c.result) << c.text;
    EXPECT_EQ(tenant, c.tenant) << c.text;
    EXPECT_EQ(bucket, c.bucket) << c.text;
  }
}

}  // namespace
