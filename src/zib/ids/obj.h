// Object identifiers: the object key (name, version instance, namespace) with its index name,
// the object identifier (bucket and key) with the decoder of its stored binary forms, and the
// raw stored object (pool, object id, locator). ARNs of objects are built from zib_obj.
// Plain value types.
#pragma once

#include <list>
#include <string>
#include <string_view>
#include <utility>

#include "buffer/list.h"
#include "zib/ids/bucket.h"
#include "zib/ids/pool.h"

namespace vorn {
class Formatter;
}
class JSONObj;

// An object's key within its bucket. An instance of "" or "null" means no version instance;
// `ns` is empty for ordinary objects.
struct zib_obj_key {
  std::string name;
  std::string instance;
  std::string ns;

  // The index name: the name itself (with one more "_" in front when it begins with "_") for
  // a plain key; otherwise "_", the namespace, ":" and the instance (when there is one), "_"
  // and the name.
  std::string get_oid() const;

  // "name", "instance", "ns".
  void dump(vorn::Formatter* f) const;
  // The same three members, each optional.
  void decode_json(JSONObj* obj);

  friend bool operator==(const zib_obj_key&, const zib_obj_key&) = default;
};

// An object of the gateway: its bucket and its key. Only bucket and key are encoded.
struct zib_obj {
  zib_bucket bucket;
  zib_obj_key key;
  // The object's data lives in the bucket's extra-data pool.
  bool in_extra_data = false;
  std::string index_hash_source;

  zib_obj() = default;
  zib_obj(zib_bucket bucket, zib_obj_key key) : bucket(std::move(bucket)), key(std::move(key)) {}

  // "bucket" and "key" as nested objects. There is no JSON reader.
  void dump(vorn::Formatter* f) const;

  // Reads the stored forms, versions 0 to 6 and later (there is no encoder). From version 6:
  // the bucket frame, then namespace, name and instance. Older forms carry a bucket name, a
  // dropped locator, namespace and name, the bucket frame from version 2 and the instance
  // from version 4, and store a namespaced or versioned key by its index name, which is
  // turned back into the plain name. Throws vorn::buffer::malformed_input (also without a
  // message, for an index name that cannot be turned back) or vorn::buffer::end_of_buffer;
  // the fields read so far stay changed.
  void decode(vorn::buffer::list::const_iterator& p);

  // Samples: an object "object" in the sample bucket, then a default object.
  static std::list<zib_obj> generate_test_instances();
};

// Signature text naming zib_obj::decode in its malformed-input errors.
inline constexpr std::string_view kZibObjDecodeSignature =
    "void zib_obj::decode(vorn::buffer::v15_2_0::list::const_iterator&)";

// An object as the store holds it: a pool, an object id and a locator.
struct zib_raw_obj {
  zib_pool pool;
  std::string oid;
  std::string loc;

  // "pool" (its text form), "oid", "loc".
  void dump(vorn::Formatter* f) const;
  // The same three members, each optional; an absent "pool" empties name and namespace.
  void decode_json(JSONObj* obj);

  // Decodes a stored zib_obj and becomes the raw object it names: object id and locator carry
  // the bucket's marker, the pool is the bucket's explicit data pool (or its extra-data pool
  // for data kept there). Throws as zib_obj::decode, leaving this object unchanged.
  void decode_from_zib_obj(vorn::buffer::list::const_iterator& p);

  // The one sample: pool "baz" in namespace "ns", object id "foo", locator "bar".
  static std::list<zib_raw_obj> generate_test_instances();

  friend bool operator==(const zib_raw_obj&, const zib_raw_obj&) = default;
};
