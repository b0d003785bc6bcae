// The zone identifier: names a zone of a multisite configuration in sync policies and bucket
// records. Plain value type; no shared state.
#pragma once

#include <string>
#include <string_view>
#include <utility>

class JSONObj;
namespace vorn {
class Formatter;
}

// A zone id: a text of its own type, compared and ordered as text, with no constraints of its
// own. Its binary form is that of a text.
struct zib_zone_id : std::string {
  zib_zone_id() = default;
  explicit zib_zone_id(std::string id) : std::string(std::move(id)) {}
  explicit zib_zone_id(std::string_view id) : std::string(id) {}
  explicit zib_zone_id(const char* id) : std::string(id) {}
  using std::string::operator=;
};

// The id as a string member. Reached through encode_json, which offers the value to the
// formatter's "JSONEncodeFilter" first.
void encode_json_impl(std::string_view name, const zib_zone_id& id, vorn::Formatter* f);
// The node's text; never fails.
void decode_json_obj(zib_zone_id& id, JSONObj* obj);
