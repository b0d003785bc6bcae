// lru_map: an ordered map bounded by a capacity that keeps its keys in order of use and evicts
// the least recently used ones. Its operations take no lock: callers hold the public `lock`
// around each call.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <mutex>

template <class K, class V>
class lru_map {
 public:
  // Reads and changes an entry's value within one _find, under the caller's hold of `lock`.
  class UpdateContext {
   public:
    virtual ~UpdateContext() = default;
    // Changes `value` in place; the answer becomes _find's result.
    virtual bool update(V* value) = 0;
  };

  explicit lru_map(uint64_t capacity) : capacity(capacity) {}
  virtual ~lru_map() = default;
  lru_map(const lru_map&) = delete;
  lru_map& operator=(const lru_map&) = delete;

  // Looks `key` up. When present the key becomes the most recently used (also when `ctx`
  // answers false), `ctx` (when given) updates the value in place and `value` (when given)
  // receives a copy of it afterwards. Returns false when the key is absent (nothing changes),
  // else ctx's answer, or true without a context.
  bool _find(const K& key, V* value, UpdateContext* ctx) {
    auto it = entries.find(key);
    if (it == entries.end()) return false;
    entry& e = it->second;
    recency.erase(e.position);
    const bool r = ctx != nullptr ? ctx->update(&e.value) : true;
    if (value != nullptr) *value = e.value;
    recency.push_front(key);
    e.position = recency.begin();
    return r;
  }

  // Inserts or replaces the value of `key`, makes the key the most recently used and evicts
  // least recently used keys while there are more than `capacity` entries (so a capacity of 0
  // keeps nothing).
  void _add(const K& key, const V& value) {
    auto it = entries.find(key);
    if (it != entries.end()) recency.erase(it->second.position);
    recency.push_front(key);
    entry& e = entries[key];
    e.value = value;
    e.position = recency.begin();
    while (entries.size() > capacity) {
      entries.erase(recency.back());
      recency.pop_back();
    }
  }

  // Held by callers around _find and _add.
  std::mutex lock;

 private:
  struct entry {
    V value;
    typename std::list<K>::iterator position;  // the key's node in `recency`
  };

  std::map<K, entry> entries;
  std::list<K> recency;  // most recently used first; every key of `entries` exactly once
  const uint64_t capacity;
};
