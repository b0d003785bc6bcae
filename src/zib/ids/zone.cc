/*
 * Carries zone ids through JSON as plain strings, without validating them.
 */
#include "zib/ids/zone.h"

#include "common/json_obj.h"

void encode_json_impl(std::string_view name, const zib_zone_id& id, vorn::Formatter* f) {
  // The cast keeps encode_json from leading back here.
  encode_json(name, static_cast<const std::string&>(id), f);
}

void decode_json_obj(zib_zone_id& id, JSONObj* obj) { id.assign(obj->get_data()); }
