/*
 * Pins how sets of sync pipes expand into single pipes, how their filters match, and how a bucket
 * finds the buckets it may sync with. A side with several zones becomes one end per zone, each
 * source end is paired with each destination end, and the related-bucket queries add the named
 * bucket found opposite a matching side. The describe overloads turn results into strings, so a
 * failure prints whole buckets. An absent bucket or prefix is a different input from an empty one,
 * and several cases turn on that.
 */
#include "zib/records/sync_policy_expand.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

zib_bucket make_bucket(std::string tenant, std::string name, std::string id = "",
                       std::string marker = "") {
  zib_bucket b;
  b.tenant = std::move(tenant);
  b.name = std::move(name);
  b.bucket_id = std::move(id);
  b.marker = std::move(marker);
  return b;
}

// Every part that the expansion copies, so that a test sees a whole bucket survive.
std::string describe(const std::optional<zib_bucket>& b) {
  // Keeps an absent bucket apart from a present empty one, which prints as "/:#@".
  if (!b) {
    return "<none>";
  }
  return b->tenant + "/" + b->name + ":" + b->bucket_id + "#" + b->marker + "@" +
         b->explicit_placement.data_pool.name;
}

// An end reads like "z1 /:#@" for one zone or "<no zone> all /:#@" for all zones, so a zone and
// the flag set together would also show.
std::string describe(const zib_sync_bucket_entity& e) {
  return (e.zone ? std::string(*e.zone) : std::string("<no zone>")) +
         (e.all_zones ? " all " : " ") + describe(e.bucket);
}

std::vector<std::string> describe(const std::vector<zib_sync_bucket_entity>& ends) {
  std::vector<std::string> out;
  for (const auto& e : ends) {
    out.push_back(describe(e));
  }
  return out;
}

std::vector<std::string> describe(const std::set<zib_bucket>& buckets) {
  std::vector<std::string> out;
  for (const auto& b : buckets) {
    out.push_back(describe(b));
  }
  return out;
}

std::set<zib_zone_id> zones(std::initializer_list<const char*> names) {
  std::set<zib_zone_id> out;
  for (const char* n : names) {
    out.emplace(n);
  }
  return out;
}

zib_sync_bucket_entities side(std::optional<zib_bucket> b, std::optional<std::set<zib_zone_id>> z,
                              bool all = false) {
  zib_sync_bucket_entities s;
  s.bucket = std::move(b);
  s.zones = std::move(z);
  s.all_zones = all;
  return s;
}

TEST(SyncBucketEntitiesExpand, GivesOneEndPerZoneOrOneAllZonesEnd) {
  // Fills each part that describe prints, including the placement pool, so an end that lost some
  // of the bucket would print differently.
  zib_bucket full = make_bucket("t", "b", "id1", "m1");
  full.explicit_placement.data_pool.name = "data";
  struct Case {
    const char* what;
    zib_sync_bucket_entities side;
    std::vector<std::string> ends;
  };
  // The all flag decides first: with it set the result is one end without a zone, whether a zone
  // set is present or not. Otherwise there are as many ends as zones in the set, and an absent set
  // counts like an empty one.
  const Case cases[] = {
      {"all zones wins over a present zone set",
       side(full, zones({"a", "b"}), true),
       {"<no zone> all t/b:id1#m1@data"}},
      {"all zones without a zone set",
       side(std::nullopt, std::nullopt, true),
       {"<no zone> all /:#@"}},
      {"one end per zone in zone order, same whole bucket each",
       side(full, zones({"zc", "za", "zb"})),
       {"za t/b:id1#m1@data", "zb t/b:id1#m1@data", "zc t/b:id1#m1@data"}},
      {"no bucket gives a present empty bucket",
       side(std::nullopt, zones({"z1", "z2"})),
       {"z1 /:#@", "z2 /:#@"}},
      {"empty zone set gives nothing", side(full, zones({})), {}},
      {"neither zones nor all zones gives nothing", side(full, std::nullopt), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(c.side.expand()), c.ends) << c.what;
  }
}

TEST(SyncBucketEntitiesExpand, EveryEndHasABucket) {
  for (const auto& end : side(std::nullopt, zones({"a"})).expand()) {
    ASSERT_TRUE(end.bucket.has_value());
    EXPECT_TRUE(end.bucket->name.empty());
  }
}

// Holds one pipe set that expands to 2 x 3 = 6 pipes. gtest builds a new fixture for each test, so
// a test may change pipes without affecting the next.
class SyncBucketPipesExpand : public ::testing::Test {
 protected:
  SyncBucketPipesExpand() {
    pipes.id = "pipe-1";
    // Listed as s2, s1 here but expected as s1, s2 in the pairs, since the zones are kept in a
    // sorted set.
    pipes.source = side(make_bucket("", "src"), zones({"s2", "s1"}));
    pipes.dest = side(make_bucket("", "dst"), zones({"d1", "d3", "d2"}));
    pipes.params.source.filter.prefix = "logs/";
    pipes.params.source.filter.tags.insert({"k", "v"});
    pipes.params.dest.storage_class = "COLD";
    pipes.params.priority = -7;
    pipes.params.mode = zib_sync_pipe_params::MODE_USER;
    pipes.params.user = zib_user("t", "u");
  }

  static void expect_params_copied(const zib_sync_pipe_params& p) {
    EXPECT_EQ(p.source.filter.prefix, std::optional<std::string>("logs/"));
    EXPECT_EQ(p.source.filter.tags, (std::set<zib_sync_pipe_filter_tag>{{"k", "v"}}));
    EXPECT_EQ(p.dest.storage_class, std::optional<std::string>("COLD"));
    EXPECT_FALSE(p.dest.acl_translation.has_value());
    EXPECT_EQ(p.priority, -7);
    EXPECT_EQ(p.mode, zib_sync_pipe_params::MODE_USER);
    EXPECT_EQ(p.user, std::optional<zib_user>(zib_user("t", "u")));
  }

  zib_sync_bucket_pipes pipes;
};

// The destination varies fastest: s1 goes with d1, d2 and d3 before s2 appears. Comparing vectors
// makes that order part of what is checked.
TEST_F(SyncBucketPipesExpand, PairsEveryEndSourceMajorWithTheSetsIdAndParams) {
  const auto expanded = pipes.expand();
  std::vector<std::string> pairs;
  for (const auto& p : expanded) {
    EXPECT_EQ(p.id, "pipe-1");
    expect_params_copied(p.params);
    pairs.push_back(describe(p.source) + " -> " + describe(p.dest));
  }
  const std::vector<std::string> expected = {
      "s1 /src:#@ -> d1 /dst:#@", "s1 /src:#@ -> d2 /dst:#@", "s1 /src:#@ -> d3 /dst:#@",
      "s2 /src:#@ -> d1 /dst:#@", "s2 /src:#@ -> d2 /dst:#@", "s2 /src:#@ -> d3 /dst:#@",
  };
  EXPECT_EQ(pairs, expected);
}

// Source and destination are the same zone and bucket, yet the pipe stays: expansion does not
// filter out self-sync, so a caller that does not want such pairs has to drop them itself.
TEST_F(SyncBucketPipesExpand, KeepsPairsWithTheSameZoneAndBucket) {
  pipes.source = side(make_bucket("", "b"), zones({"z"}));
  pipes.dest = side(make_bucket("", "b"), zones({"z"}), false);
  const auto expanded = pipes.expand();
  ASSERT_EQ(expanded.size(), 1u);
  EXPECT_EQ(describe(expanded[0].source), describe(expanded[0].dest));
}

TEST_F(SyncBucketPipesExpand, AllZonesSidesGiveOnePipe) {
  // The zone sets from the constructor stay in place and the flags override them: one end per side
  // gives 1 x 1 = 1 pipe instead of 6.
  pipes.source.all_zones = true;
  pipes.dest.all_zones = true;
  const auto expanded = pipes.expand();
  ASSERT_EQ(expanded.size(), 1u);
  EXPECT_EQ(describe(expanded[0].source), "<no zone> all /src:#@");
  EXPECT_EQ(describe(expanded[0].dest), "<no zone> all /dst:#@");
}

TEST_F(SyncBucketPipesExpand, ASideWithoutEndsGivesNoPipe) {
  // Each half changes its own copy, so the opposite side still has its ends and the empty result
  // comes from one side alone: 2 x 0 pipes here, 0 x 3 below.
  zib_sync_bucket_pipes no_dest = pipes;
  no_dest.dest = side(make_bucket("", "dst"), std::nullopt);
  EXPECT_TRUE(no_dest.expand().empty());

  zib_sync_bucket_pipes no_source = pipes;
  no_source.source = side(make_bucket("", "src"), zones({}));
  EXPECT_TRUE(no_source.expand().empty());
}

// The end's bucket is replaced when it is absent or its name is empty. A tenant or an id does not
// protect it, and the given bucket replaces the whole value: tenant "t" and id "id" leave no
// trace. With nothing given, the end stays as it was.
TEST(SyncBucketEntityApplyBucket, FillsOnlyAnEndWithoutANamedBucket) {
  const zib_bucket given = make_bucket("gt", "given", "gid", "gm");
  struct Case {
    const char* what;
    std::optional<zib_bucket> end_bucket;
    std::optional<zib_bucket> arg;
    std::string after;
  };
  const Case cases[] = {
      {"nothing given, no bucket", std::nullopt, std::nullopt, "<none>"},
      {"nothing given, unnamed bucket", make_bucket("t", ""), std::nullopt, "t/:#@"},
      {"no bucket takes the given one", std::nullopt, given, "gt/given:gid#gm@"},
      {"tenant-only bucket is replaced whole", make_bucket("t", "", "id"), given,
       "gt/given:gid#gm@"},
      {"named bucket is kept", make_bucket("t", "mine"), given, "t/mine:#@"},
  };
  for (const Case& c : cases) {
    zib_sync_bucket_entity end;
    end.bucket = c.end_bucket;
    end.apply_bucket(c.arg);
    EXPECT_EQ(describe(end.bucket), c.after) << c.what;
  }
}

zib_sync_pipe_filter filter(std::optional<std::string> prefix,
                            std::set<zib_sync_pipe_filter_tag> tags = {}) {
  zib_sync_pipe_filter f;
  f.prefix = std::move(prefix);
  f.tags = std::move(tags);
  return f;
}

// A prefix counts as present even when empty, while tags count once the set has an element, even
// one with empty key and value.
TEST(SyncPipeFilter, ReportsPrefixAndTagsPresence) {
  EXPECT_FALSE(filter(std::nullopt).has_prefix());
  EXPECT_TRUE(filter("").has_prefix());
  EXPECT_FALSE(filter(std::nullopt).has_tags());
  EXPECT_TRUE(filter(std::nullopt, {{"", ""}}).has_tags());
}

TEST(SyncPipeFilter, CheckPrefixComparesTheStartOfTheName) {
  struct Case {
    std::optional<std::string> prefix;
    std::string name;
    bool passes;
  };
  // Matching is case-sensitive and anchored at the first character: "x/logs/a" contains "logs/"
  // but fails. An absent or empty prefix lets the empty name through too.
  const Case cases[] = {
      {std::nullopt, "", true},   {std::nullopt, "any", true}, {"", "", true},
      {"", "any", true},          {"logs/", "logs/a", true},   {"logs/", "logs/", true},
      {"logs/", "logs", false},   {"logs/", "Logs/a", false},  {"logs/", "x/logs/a", false},
      {"\xff", "\xff\x01", true}, {"\xff", "\x7f", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filter(c.prefix).check_prefix(c.name), c.passes)
        << "prefix=" << c.prefix.value_or("<none>") << " name=" << c.name;
  }
}

TEST(SyncPipeFilter, CheckTagTextNeedsTheSameKeyAndValue) {
  // A text is split at its first '=': "a=b=c" is key "a" with value "b=c". Text without '=' stands
  // for an empty value, so "flag" and "flag=" find the same tag, while "color" looks for an empty
  // value and misses "red".
  const auto f = filter(std::nullopt, {{"color", "red"}, {"flag", ""}, {"a", "b=c"}});
  struct Case {
    std::string text;
    bool passes;
  };
  const Case cases[] = {
      {"color=red", true}, {"color", false}, {"color=", false}, {"color=blue", false},
      {"flag", true},      {"flag=", true},  {"flag=x", false}, {"a=b=c", true},
      {"a=b", false},      {"", false},      {"red", false},    {"=red", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.check_tag(std::string_view(c.text)), c.passes) << c.text;
  }
  // A tag with empty key and value is what the empty text looks for.
  EXPECT_TRUE(filter(std::nullopt, {{"", ""}}).check_tag(std::string_view("")));
  // Without tags every text passes, the empty one included.
  EXPECT_TRUE(filter(std::nullopt).check_tag(std::string_view("")));
  EXPECT_TRUE(filter(std::nullopt).check_tag(std::string_view("x=y")));
}

TEST(SyncPipeFilter, CheckTagKeyValueNeedsAnExactPair) {
  const auto f = filter(std::nullopt, {{"color", "red"}, {"flag", ""}});
  EXPECT_TRUE(f.check_tag("color", "red"));
  EXPECT_FALSE(f.check_tag("color", ""));
  EXPECT_FALSE(f.check_tag("color", "Red"));
  EXPECT_TRUE(f.check_tag("flag", ""));
  EXPECT_FALSE(f.check_tag("red", "color"));
  EXPECT_TRUE(filter(std::nullopt).check_tag("any", "thing"));
}

TEST(SyncPipeFilter, CheckTagsPassesWhenAnyOneTagMatches) {
  const auto tagged = filter(std::nullopt, {{"color", "red"}, {"size", "xl"}});
  // Has a prefix but no tags, which shows that the prefix plays no part in the tag check.
  const auto untagged = filter("p");
  // Each case gives the same tags as texts and as pairs, and both overloads must agree. The pairs
  // are a multimap because a key may repeat: "blue" comes first for "color", and the later "red"
  // still matches.
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    std::multimap<std::string, std::string> pairs;
    bool tagged_passes;
  };
  const Case cases[] = {
      {"no object tags", {}, {}, false},
      {"one of several matches",
       {"shape=round", "size=xl"},
       {{"shape", "round"}, {"size", "xl"}},
       true},
      {"repeated key, second value matches",
       {"color=blue", "color=red"},
       {{"color", "blue"}, {"color", "red"}},
       true},
      {"none matches", {"color=blue", "size"}, {{"color", "blue"}, {"size", ""}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tagged.check_tags(c.texts), c.tagged_passes) << c.what << " (texts)";
    EXPECT_EQ(tagged.check_tags(c.pairs), c.tagged_passes) << c.what << " (pairs)";
    EXPECT_TRUE(untagged.check_tags(c.texts)) << c.what << " (texts, untagged)";
    EXPECT_TRUE(untagged.check_tags(c.pairs)) << c.what << " (pairs, untagged)";
  }
}

// Prefix and tags must both fit. A prefix fits when it starts with the other's, so "logs/2024"
// fits "logs/" but not the reverse; an absent prefix fits only an absent one, not even the empty
// one. Tags fit as plain sets: {b=2} lies within {a=1, b=2}, and having no tags fits a tagged
// filter while the reverse fails.
TEST(SyncPipeFilter, IsSubsetOfNeedsANarrowerPrefixAndContainedTags) {
  using Tags = std::set<zib_sync_pipe_filter_tag>;
  struct Case {
    const char* what;
    zib_sync_pipe_filter mine;
    zib_sync_pipe_filter other;
    bool subset;
  };
  const Case cases[] = {
      {"both empty", filter(std::nullopt), filter(std::nullopt), true},
      {"other without prefix passes any prefix", filter("a/b"), filter(std::nullopt), true},
      {"extended prefix is a subset", filter("logs/2024"), filter("logs/"), true},
      {"shorter prefix is not", filter("logs/"), filter("logs/2024"), false},
      {"equal prefixes", filter("x"), filter("x"), true},
      {"no prefix against a prefix", filter(std::nullopt), filter("x"), false},
      {"any prefix extends the empty one", filter("x"), filter(""), true},
      {"no prefix against the empty one", filter(std::nullopt), filter(""), false},
      {"tags never fit a tagless filter", filter(std::nullopt, Tags{{"k", "v"}}),
       filter(std::nullopt), false},
      {"tagless fits a tagged filter", filter(std::nullopt), filter(std::nullopt, Tags{{"k", "v"}}),
       true},
      {"contained tags", filter(std::nullopt, Tags{{"b", "2"}}),
       filter(std::nullopt, Tags{{"a", "1"}, {"b", "2"}}), true},
      {"one tag missing", filter(std::nullopt, Tags{{"a", "1"}, {"c", "3"}}),
       filter(std::nullopt, Tags{{"a", "1"}, {"b", "2"}}), false},
      {"same key, other value", filter(std::nullopt, Tags{{"a", "2"}}),
       filter(std::nullopt, Tags{{"a", "1"}}), false},
      {"prefix fails though tags fit", filter("b", Tags{{"a", "1"}}), filter("a", Tags{{"a", "1"}}),
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.mine.is_subset_of(c.other), c.subset) << c.what;
  }
}

// Queries add to sources and dests without clearing them, so a test that queries twice has to
// empty both in between unless it checks the accumulation.
class SyncRelatedBuckets : public ::testing::Test {
 protected:
  static zib_sync_bucket_pipes pipe_set(std::string id, zib_sync_bucket_entities src,
                                        zib_sync_bucket_entities dst) {
    zib_sync_bucket_pipes p;
    p.id = std::move(id);
    p.source = std::move(src);
    p.dest = std::move(dst);
    return p;
  }

  void query(const zib_sync_bucket_pipes& p, const zib_bucket& b) {
    p.get_potential_related_buckets(b, sources, dests);
  }

  std::set<zib_bucket> sources;
  std::set<zib_bucket> dests;
};

TEST_F(SyncRelatedBuckets, TenantOnlySourceFeedsANamedDestination) {
  // An empty name on a side matches any bucket of the same tenant. "photos" therefore matches the
  // source side, and the named destination opposite it is reported whole, marker included.
  const auto p = pipe_set("p", side(make_bucket("t", ""), zones({"z1"})),
                          side(make_bucket("t", "backup", "", "mk"), zones({"z2"})));

  query(p, make_bucket("t", "photos"));
  EXPECT_TRUE(sources.empty());
  EXPECT_EQ(describe(dests), std::vector<std::string>{"t/backup:#mk@"});

  sources.clear();
  dests.clear();
  query(p, make_bucket("t", "backup"));
  // The destination matches, but the source side names no bucket to report.
  EXPECT_TRUE(sources.empty());
  // The source side matches too (its name is empty), so the destination is its own target.
  EXPECT_EQ(describe(dests), std::vector<std::string>{"t/backup:#mk@"});

  sources.clear();
  dests.clear();
  query(p, make_bucket("other", "photos"));
  EXPECT_TRUE(sources.empty());
  EXPECT_TRUE(dests.empty());
}

TEST_F(SyncRelatedBuckets, NamedSourceIsReportedForAMatchingDestination) {
  // The source has the all flag and no zone set, which still gives the one end that a pipe needs.
  // The queried id "any-id" matches because the destination side holds no id.
  const auto p = pipe_set("p", side(make_bucket("t", "src", "sid"), std::nullopt, true),
                          side(make_bucket("t", "dst"), zones({"a", "b"})));
  query(p, make_bucket("t", "dst", "any-id"));
  EXPECT_EQ(describe(sources), std::vector<std::string>{"t/src:sid#@"});
  EXPECT_TRUE(dests.empty());
}

TEST_F(SyncRelatedBuckets, BucketIdMatchesEmptyOrEqualIds) {
  const auto p = pipe_set("p", side(make_bucket("", "src", "id-1"), zones({"z"})),
                          side(make_bucket("", "dst"), zones({"z"})));
  struct Case {
    std::string queried_id;
    bool matches;
  };
  // Ids conflict only when both are non-empty and differ: the side holds "id-1", so "" and "id-1"
  // match and "id-2" does not.
  const Case cases[] = {{"", true}, {"id-1", true}, {"id-2", false}};
  for (const Case& c : cases) {
    sources.clear();
    dests.clear();
    query(p, make_bucket("", "src", c.queried_id));
    EXPECT_EQ(dests.size(), c.matches ? 1u : 0u) << "queried id '" << c.queried_id << "'";
    EXPECT_TRUE(sources.empty());
  }
}

TEST_F(SyncRelatedBuckets, SidesWithoutNameOrEndsAddNothing) {
  struct Case {
    const char* what;
    zib_sync_bucket_entities other_side;
  };
  // The first two sides have ends but no name to report; the last two have a name but no zones, so
  // the set expands to no pipe and there is nothing to match.
  const Case cases[] = {
      {"no bucket", side(std::nullopt, zones({"z"}))},
      {"present empty bucket", side(zib_bucket{}, std::nullopt, true)},
      {"named bucket without zones", side(make_bucket("", "named"), std::nullopt)},
      {"named bucket with an empty zone set", side(make_bucket("", "named"), zones({}))},
  };
  const zib_bucket queried = make_bucket("", "q");
  for (const Case& c : cases) {
    sources.clear();
    dests.clear();
    // The queried bucket's side matches, so only the other side can report a bucket.
    query(pipe_set("p", c.other_side, side(queried, zones({"z"}))), queried);
    EXPECT_TRUE(sources.empty()) << c.what << " as source";
    // An unnamed source side matches the queried bucket too, which puts "q" itself into dests;
    // left there, it would fail the check after the next query.
    dests.clear();
    query(pipe_set("p", side(queried, zones({"z"})), c.other_side), queried);
    EXPECT_TRUE(dests.empty()) << c.what << " as destination";
  }
}

TEST_F(SyncRelatedBuckets, OnlyAddsAndKeepsTheFirstOfEqualBuckets) {
  // Buckets that differ only in marker count as equal here, and inserting into a std::set keeps
  // the element already present, so "old-marker" survives. Two source zones and two queries still
  // leave a single entry. The destination side has no bucket: it matches whatever is asked but
  // reports nothing.
  const auto p = pipe_set("p", side(make_bucket("", "src", "", "new-marker"), zones({"a", "b"})),
                          side(std::nullopt, zones({"z"})));
  sources.insert(make_bucket("", "src", "", "old-marker"));
  sources.insert(make_bucket("", "unrelated"));
  dests.insert(make_bucket("", "kept"));

  query(p, make_bucket("", "anything"));
  query(p, make_bucket("", "anything"));
  EXPECT_EQ(describe(sources), (std::vector<std::string>{"/src:#old-marker@", "/unrelated:#@"}));
  EXPECT_EQ(describe(dests), std::vector<std::string>{"/kept:#@"});
}

TEST_F(SyncRelatedBuckets, GroupsAndPoliciesVisitEveryPipeSetWhateverTheStatus) {
  zib_sync_policy_group g1;
  g1.id = "g1";
  // A forbidden group still reports its buckets, since the status plays no part in this lookup.
  g1.status = zib_sync_policy_group::FORBIDDEN;
  g1.pipes.push_back(pipe_set("p1", side(make_bucket("", "from-1"), zones({"z"})),
                              side(make_bucket("", "q"), zones({"z"}))));
  g1.pipes.push_back(pipe_set("p2", side(make_bucket("", "q"), zones({"z"})),
                              side(make_bucket("", "to-2"), std::nullopt, true)));
  zib_sync_policy_group g2;
  g2.id = "g2";
  // With no destination bucket this set matches "q" as well, so the policy-wide query adds
  // "from-3" to what g1 alone gave.
  g2.pipes.push_back(pipe_set("p3", side(make_bucket("", "from-3"), std::nullopt, true),
                              side(std::nullopt, zones({"z"}))));

  g1.get_potential_related_buckets(make_bucket("", "q"), sources, dests);
  EXPECT_EQ(describe(sources), std::vector<std::string>{"/from-1:#@"});
  EXPECT_EQ(describe(dests), std::vector<std::string>{"/to-2:#@"});

  zib_sync_policy_info policy;
  policy.groups["g1"] = g1;
  policy.groups["g2"] = g2;
  sources.clear();
  dests.clear();
  policy.get_potential_related_buckets(make_bucket("", "q"), sources, dests);
  EXPECT_EQ(describe(sources), (std::vector<std::string>{"/from-1:#@", "/from-3:#@"}));
  EXPECT_EQ(describe(dests), std::vector<std::string>{"/to-2:#@"});

  sources.clear();
  dests.clear();
  zib_sync_policy_info{}.get_potential_related_buckets(make_bucket("", "q"), sources, dests);
  EXPECT_TRUE(sources.empty());
  EXPECT_TRUE(dests.empty());
}

}  // namespace
