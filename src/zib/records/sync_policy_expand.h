// Expansion and matching over the sync policy model: pipe sets turned into concrete pipes,
// object names and tags tested against a pipe's filter, filters compared, and the named buckets
// related to a bucket collected. The operations are members of the sync policy types and are
// declared with them in zib/records/sync_policy.h; this unit defines them. They hold no state and
// only read the policy, except zib_sync_bucket_entity::apply_bucket, which fills in one end.
//
// What callers may rely on:
// - A side expands to one all-zones end when `all_zones` is set (the zone set is then ignored),
//   otherwise to one end per zone in zone order, otherwise to nothing. Every end carries the
//   side's bucket, or an empty bucket when the side has none.
// - A pipe set expands source-major to every (source end, destination end) pair, same-zone and
//   same-bucket pairs included, each pipe with the set's id and a copy of its parameters.
// - Filters without tags pass every object; with tags, an object passes when any one of its
//   tags is one of the filter's (same key and same value).
// - A side matches a bucket when it has no bucket, or when each of tenant, name and bucket id
//   is empty on either side or equal. Related buckets are only ever added to the caller's
//   sets, and only buckets with a name are added.
#pragma once

#include "zib/records/sync_policy.h"
