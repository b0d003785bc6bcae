/*
 * Writes and reads the explicit pools of a bucket as JSON, and turns a placement rule into a
 * single text and back. The rule's JSON form is that same text.
 */
#include "zib/ids/placement.h"

#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/json_codec.h"

void zib_data_placement_target::dump(vorn::Formatter* f) const {
  encode_json("data_pool", data_pool, f);
  encode_json("data_extra_pool", data_extra_pool, f);
  encode_json("index_pool", index_pool, f);
}

void zib_data_placement_target::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("data_pool", data_pool, obj);
  JSONDecoder::decode_json("data_extra_pool", data_extra_pool, obj);
  JSONDecoder::decode_json("index_pool", index_pool, obj);
}

std::string zib_placement_rule::to_str() const {
  // An empty class and "STANDARD" print alike, so "a/STANDARD" is read with its class but written
  // back as "a".
  if (storage_class.empty() || storage_class == ZIB_STORAGE_CLASS_STANDARD) return name;
  std::string out;
  out.reserve(name.size() + 1 + storage_class.size());
  out.append(name).append(1, '/').append(storage_class);
  return out;
}

void zib_placement_rule::from_str(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    name.assign(text);
    // Drops the class left from an earlier reading.
    storage_class.clear();
    return;
  }
  name.assign(text.substr(0, slash));
  // "a/b/c" gives name "a" and class "b/c".
  storage_class.assign(text.substr(slash + 1));
}

void encode_json(std::string_view name, const zib_placement_rule& rule, vorn::Formatter* f) {
  encode_json(name, rule.to_str(), f);
}
