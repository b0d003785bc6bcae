/*
 * Builds index names from object keys, reads the stored forms of an object and derives the raw
 * store object from them. decode_from_zib_obj joins these steps: it decodes a local zib_obj, takes
 * get_oid of its key and puts the bucket marker in front. For forms below version 6, decode undoes
 * what get_oid does, so both must agree on the leading "_" and on where the name starts.
 */
#include "zib/ids/obj.h"

#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/encoding.h"
#include "include/json_codec.h"

namespace {

// Keys with instance "" and "null" get the same index name, although operator== tells them apart.
bool has_instance(const std::string& instance) { return !instance.empty() && instance != "null"; }

}  // namespace

std::string zib_obj_key::get_oid() const {
  if (ns.empty() && !has_instance(instance)) {
    // The extra "_" keeps a plain name apart from the namespaced form: "_a" becomes "__a", while
    // name "a" in namespace "n" becomes "_n_a".
    if (!name.empty() && name[0] == '_') return "_" + name;
    return name;
  }
  std::string oid;
  oid.reserve(ns.size() + instance.size() + name.size() + 3);
  oid.push_back('_');
  oid.append(ns);
  if (has_instance(instance)) {
    oid.push_back(':');
    oid.append(instance);
  }
  oid.push_back('_');
  oid.append(name);
  return oid;
}

void zib_obj_key::dump(vorn::Formatter* f) const {
  encode_json("name", name, f);
  encode_json("instance", instance, f);
  encode_json("ns", ns, f);
}

void zib_obj_key::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("name", name, obj);
  JSONDecoder::decode_json("instance", instance, obj);
  JSONDecoder::decode_json("ns", ns, obj);
}

void zib_obj::dump(vorn::Formatter* f) const {
  encode_json("bucket", bucket, f);
  encode_json("key", key, f);
}

void zib_obj::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START_LEGACY_COMPAT_LEN(6, 3, 3, p, kZibObjDecodeSignature);
  if (struct_v >= 6) {
    bucket.decode(p);
    vorn::decode(key.ns, p);
    vorn::decode(key.name, p);
    vorn::decode(key.instance, p);
    DECODE_FINISH(p);
    return;
  }

  vorn::decode(bucket.name, p);
  std::string dropped_locator;
  vorn::decode(dropped_locator, p);
  vorn::decode(key.ns, p);
  vorn::decode(key.name, p);
  if (struct_v >= 2) bucket.decode(p);
  // Below version 4 the instance keeps its earlier value, and the test below reads it, so decode
  // into a fresh object.
  if (struct_v >= 4) vorn::decode(key.instance, p);

  // These versions stored the key's index name where the plain name belongs.
  if (key.ns.empty() && key.instance.empty()) {
    if (!key.name.empty() && key.name[0] == '_') key.name.erase(0, 1);
  } else if (struct_v >= 5) {
    // Version 5 stores the plain name once more at the end, so nothing has to be cut out of the
    // index name.
    vorn::decode(key.name, p);
  } else {
    // "_ns_name" or "_ns:instance_name": the plain name follows the second "_".
    const std::size_t pos = key.name.size() > 1 ? key.name.find('_', 1) : std::string::npos;
    // The search starts at 1 to pass the leading "_": in "_ns:v1_a_b" it finds position 6, and
    // erasing 7 characters leaves "a_b".
    if (pos == std::string::npos) throw vorn::buffer::malformed_input();
    key.name.erase(0, pos + 1);
  }
  DECODE_FINISH(p);
}

void zib_raw_obj::dump(vorn::Formatter* f) const {
  encode_json("pool", pool, f);
  encode_json("oid", oid, f);
  encode_json("loc", loc, f);
}

void zib_raw_obj::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("pool", pool, obj);
  JSONDecoder::decode_json("oid", oid, obj);
  JSONDecoder::decode_json("loc", loc, obj);
}

void zib_raw_obj::decode_from_zib_obj(vorn::buffer::list::const_iterator& p) {
  zib_obj obj;
  obj.decode(p);

  const std::string& marker = obj.bucket.marker;
  std::string index_name = obj.key.get_oid();
  // With marker "m" and plain key "_a" the index name is "__a", so oid becomes "m___a" and loc,
  // built from the plain name, "m__a".
  if (!marker.empty() && !index_name.empty()) {
    oid = marker + "_" + index_name;
  } else {
    oid = std::move(index_name);
  }

  const std::string& name = obj.key.name;
  if (!name.empty() && name[0] == '_' && obj.key.ns.empty()) {
    loc = marker.empty() ? name : marker + "_" + name;
  } else {
    // Cleared because this object may hold a locator from earlier use.
    loc.clear();
  }

  const zib_data_placement_target& ep = obj.bucket.explicit_placement;
  pool =
      (obj.in_extra_data && !ep.data_extra_pool.name.empty()) ? ep.data_extra_pool : ep.data_pool;
}

std::list<zib_obj> zib_obj::generate_test_instances() {
  std::list<zib_obj> out;
  zib_obj o;
  init_bucket(o.bucket, "tenant", "bucket", "pool", ".index_pool", "marker", "10");
  o.key.name = "object";
  out.push_back(std::move(o));
  out.emplace_back();
  return out;
}

std::list<zib_raw_obj> zib_raw_obj::generate_test_instances() {
  return {zib_raw_obj{.pool = {.name = "baz", .ns = "ns"}, .oid = "foo", .loc = "bar"}};
}
