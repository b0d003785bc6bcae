// Placement: the three storage pools a bucket may name explicitly (data, extra data, index)
// and the placement rule (a placement target name and a storage class) that bucket and user
// records carry. Plain value types.
#pragma once

#include <string>
#include <string_view>

#include "zib/ids/pool.h"

namespace vorn {
class Formatter;
}
class JSONObj;

// The pools of a bucket's explicit placement. It counts as set when the data pool has a name.
struct zib_data_placement_target {
  zib_pool data_pool;
  zib_pool data_extra_pool;
  zib_pool index_pool;

  // "data_pool", "data_extra_pool", "index_pool", each the pool's text form.
  void dump(vorn::Formatter* f) const;
  // The same three members, each optional; an absent one empties its pool.
  void decode_json(JSONObj* obj);

  friend bool operator==(const zib_data_placement_target&,
                         const zib_data_placement_target&) = default;
};

// The storage class every placement has; written like no class at all.
inline constexpr std::string_view ZIB_STORAGE_CLASS_STANDARD = "STANDARD";

// A placement target name and a storage class, both possibly empty.
//
// Text form: the name alone when the storage class is empty or exactly "STANDARD", otherwise
// the name, "/" and the storage class.
struct zib_placement_rule {
  std::string name;
  std::string storage_class;

  std::string to_str() const;
  // Splits at the first "/" (the class may be empty and may hold further "/"); a text
  // without "/" is the name, with the class emptied. Never fails.
  void from_str(std::string_view text);

  friend bool operator==(const zib_placement_rule&, const zib_placement_rule&) = default;
};

// The text form as a string member.
void encode_json(std::string_view name, const zib_placement_rule& rule, vorn::Formatter* f);
