// The owner statistics sync threads of ZIBOwnerStatsCache (declared in zib/quota/stats_cache.h):
// the pauses between passes; this unit also defines the cache's sync members, its thread
// classes, and its constructor and destructor, which start and stop the threads.
// The pauses are pure functions; any thread may call them.
#pragma once

#include <cstdint>

// The pause of the bucket sync thread in whole seconds: `interval` times the factor that
// "zib_reshard_debug_interval" gives (its value / 86400 when above 0, else 1), truncated, and
// at least 1.
uint64_t zib_bucket_sync_pause(uint64_t interval, double factor);

// The pause of the owner sync threads in whole seconds: "zib_owner_quota_sync_interval", and
// at least 1, so that an interval of 0 or less does not re-sync every owner in a busy loop.
uint64_t zib_owner_sync_pause(int64_t interval);
