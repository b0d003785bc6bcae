/*
 * Recycles log streams through a per-thread cache, the last one returned being reused first.
 */
#include "log/stack_string_stream.h"

thread_local CachedStackStringStream::Cache CachedStackStringStream::cache;

CachedStackStringStream::CachedStackStringStream() {
  if (!cache.destructed && !cache.c.empty()) {
    osp = std::move(cache.c.back());
    cache.c.pop_back();
    osp->reset();
  } else {
    osp = std::make_unique<sss>();
  }
}

CachedStackStringStream::~CachedStackStringStream() {
  // A moved-from handle has nothing to return; a ninth stream is freed instead.
  if (osp && !cache.destructed && cache.c.size() < max_elems) {
    cache.c.emplace_back(std::move(osp));
  }
}
