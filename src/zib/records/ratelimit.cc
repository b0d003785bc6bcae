/*
 * Writes and reads a rate limit record as flat JSON, with matching member names in both
 * directions.
 */
#include "zib/records/ratelimit.h"

#include "common/formatter.h"
#include "include/json_codec.h"

// The output order differs from the declaration order, with reads before writes. Figures are
// written as signed integers, so a negative one keeps its sign.
void ZIBRateLimitInfo::dump(vorn::Formatter* f) const {
  f->dump_int("max_read_ops", max_read_ops);
  f->dump_int("max_write_ops", max_write_ops);
  f->dump_int("max_list_ops", max_list_ops);
  f->dump_int("max_delete_ops", max_delete_ops);
  f->dump_int("max_read_bytes", max_read_bytes);
  f->dump_int("max_write_bytes", max_write_bytes);
  f->dump_bool("enabled", enabled);
}

void ZIBRateLimitInfo::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("max_read_ops", max_read_ops, obj);
  JSONDecoder::decode_json("max_write_ops", max_write_ops, obj);
  JSONDecoder::decode_json("max_list_ops", max_list_ops, obj);
  JSONDecoder::decode_json("max_delete_ops", max_delete_ops, obj);
  JSONDecoder::decode_json("max_read_bytes", max_read_bytes, obj);
  JSONDecoder::decode_json("max_write_bytes", max_write_bytes, obj);
  // The switch is read independently of the limits, so a record can carry limits while switched
  // off.
  JSONDecoder::decode_json("enabled", enabled, obj);
}
