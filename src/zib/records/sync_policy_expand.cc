// Expansion of sync pipe sets, filter matching and the search for related buckets.

#include "zib/records/sync_policy_expand.h"

#include <algorithm>
#include <utility>

namespace {

// An empty part on either side stands for any value of that part.
bool part_matches(const std::string& side_part, const std::string& bucket_part) {
  // A side naming "acme/photos" without an id matches bucket "acme/photos:42", while a side naming
  // "acme/photos:7" does not.
  return side_part.empty() || bucket_part.empty() || side_part == bucket_part;
}

bool side_matches(const zib_sync_bucket_entities& side, const zib_bucket& b) {
  if (!side.bucket) {
    return true;
  }
  const zib_bucket& s = *side.bucket;
  return part_matches(s.tenant, b.tenant) && part_matches(s.name, b.name) &&
         part_matches(s.bucket_id, b.bucket_id);
}

// Adds the bucket of every end of the side that names a bucket; an unnamed bucket stands for
// many and cannot be reported as one.
void add_named_buckets(const zib_sync_bucket_entities& side, std::set<zib_bucket>& out) {
  // Going through expand() means a side with neither all_zones nor any zone adds nothing, even if
  // it names a bucket. A side with three zones inserts the same bucket three times and the set
  // keeps one.
  for (const zib_sync_bucket_entity& end : side.expand()) {
    if (end.bucket && !end.bucket->name.empty()) {
      out.insert(*end.bucket);
    }
  }
}

}  // namespace

std::vector<zib_sync_bucket_entity> zib_sync_bucket_entities::expand() const {
  std::vector<zib_sync_bucket_entity> ends;
  // Every end gets a present bucket, possibly an empty one, so code using the ends must test the
  // name and not just presence.
  const zib_bucket end_bucket = bucket.value_or(zib_bucket{});
  if (all_zones) {
    zib_sync_bucket_entity end;
    end.bucket = end_bucket;
    end.all_zones = true;
    ends.push_back(std::move(end));
    return ends;
  }
  // A missing zone set and an empty one give the same result, no ends, and a pipe set with such a
  // side expands to no pipes.
  if (!zones) {
    return ends;
  }
  ends.reserve(zones->size());
  for (const zib_zone_id& zone : *zones) {
    zib_sync_bucket_entity end;
    end.zone = zone;
    end.bucket = end_bucket;
    ends.push_back(std::move(end));
  }
  return ends;
}

std::vector<zib_sync_bucket_pipe> zib_sync_bucket_pipes::expand() const {
  const std::vector<zib_sync_bucket_entity> sources = source.expand();
  const std::vector<zib_sync_bucket_entity> dests = dest.expand();
  std::vector<zib_sync_bucket_pipe> pipes;
  // Two source ends and three destination ends give six pipes: the first source with each
  // destination, then the second source with each.
  pipes.reserve(sources.size() * dests.size());
  for (const zib_sync_bucket_entity& s : sources) {
    for (const zib_sync_bucket_entity& d : dests) {
      zib_sync_bucket_pipe pipe;
      pipe.id = id;
      pipe.source = s;
      pipe.dest = d;
      pipe.params = params;
      pipes.push_back(std::move(pipe));
    }
  }
  return pipes;
}

void zib_sync_bucket_entity::apply_bucket(std::optional<zib_bucket> b) {
  if (!b) {
    return;
  }
  // A bucket with only a tenant or an id still counts as unnamed and is replaced whole, so those
  // parts are lost rather than merged.
  if (!bucket || bucket->name.empty()) {
    bucket = std::move(b);
  }
}

bool zib_sync_pipe_filter::has_prefix() const { return prefix.has_value(); }

bool zib_sync_pipe_filter::has_tags() const { return !tags.empty(); }

bool zib_sync_pipe_filter::check_prefix(std::string_view obj_name) const {
  // An empty prefix is present but passes every name, just as an absent one does.
  return !prefix || obj_name.starts_with(*prefix);
}

bool zib_sync_pipe_filter::check_tag(std::string_view s) const {
  if (tags.empty()) {
    return true;
  }
  // The empty text leaves the tag empty, which then looks for a tag with empty key and value.
  zib_sync_pipe_filter_tag tag;
  // The tag starts out empty, so "color" and "color=" both look for key "color" with an empty
  // value; neither finds a filter tag color=red.
  tag.from_str(s);
  return tags.find(tag) != tags.end();
}

bool zib_sync_pipe_filter::check_tag(const std::string& k, const std::string& v) const {
  if (tags.empty()) {
    return true;
  }
  // No text is split here, so a key that itself contains "=" can be found, which the one-text
  // overload cannot do.
  return tags.find(zib_sync_pipe_filter_tag{k, v}) != tags.end();
}

bool zib_sync_pipe_filter::check_tags(const std::vector<std::string>& obj_tags) const {
  if (tags.empty()) {
    return true;
  }
  // With no object tags this yields false, so an untagged object fails a filter that has tags.
  return std::any_of(obj_tags.begin(), obj_tags.end(),
                     [this](const std::string& t) { return check_tag(std::string_view(t)); });
}

bool zib_sync_pipe_filter::check_tags(
    const std::multimap<std::string, std::string>& obj_tags) const {
  if (tags.empty()) {
    return true;
  }
  return std::any_of(obj_tags.begin(), obj_tags.end(),
                     [this](const auto& kv) { return check_tag(kv.first, kv.second); });
}

bool zib_sync_pipe_filter::is_subset_of(const zib_sync_pipe_filter& f) const {
  // Prefix "a/b/" lies within "a/", but not the other way round. Without a prefix this filter
  // passes every name, so it cannot lie within one that has a prefix.
  if (f.prefix && (!prefix || !prefix->starts_with(*f.prefix))) {
    return false;
  }
  // Both sets are sorted by the tag order.
  return std::includes(f.tags.begin(), f.tags.end(), tags.begin(), tags.end());
}

void zib_sync_bucket_pipes::get_potential_related_buckets(const zib_bucket& bucket,
                                                          std::set<zib_bucket>& sources,
                                                          std::set<zib_bucket>& dests) const {
  // The sides cross over: matching the destination yields sources. For a pipe set from "logs" to
  // "archive", asking about "archive" adds "logs" to sources, and asking about "logs" adds
  // "archive" to dests. A bucket matching both sides fills both sets.
  if (side_matches(dest, bucket)) {
    add_named_buckets(source, sources);
  }
  if (side_matches(source, bucket)) {
    add_named_buckets(dest, dests);
  }
}

void zib_sync_policy_group::get_potential_related_buckets(const zib_bucket& bucket,
                                                          std::set<zib_bucket>& sources,
                                                          std::set<zib_bucket>& dests) const {
  // Neither status nor data flow is consulted, so pipe sets of a FORBIDDEN group contribute just
  // like those of an ENABLED one.
  for (const zib_sync_bucket_pipes& pipe : pipes) {
    pipe.get_potential_related_buckets(bucket, sources, dests);
  }
}

void zib_sync_policy_info::get_potential_related_buckets(const zib_bucket& bucket,
                                                         std::set<zib_bucket>& sources,
                                                         std::set<zib_bucket>& dests) const {
  // Results accumulate in the same two sets, so a bucket named by several groups appears once in
  // each.
  for (const auto& [id, group] : groups) {
    group.get_potential_related_buckets(bucket, sources, dests);
  }
}
