// ZIBRateLimitInfo: the operation and byte rate limits of a user or bucket, with its JSON form.
// Plain value; may be read from several threads at once but not changed meanwhile.
#pragma once

#include <cstdint>

namespace vorn {
class Formatter;
}
class JSONObj;

struct ZIBRateLimitInfo {
  int64_t max_write_ops = 0;
  int64_t max_read_ops = 0;
  int64_t max_list_ops = 0;
  int64_t max_delete_ops = 0;
  int64_t max_write_bytes = 0;
  int64_t max_read_bytes = 0;
  bool enabled = false;

  // "max_read_ops", "max_write_ops", "max_list_ops", "max_delete_ops", "max_read_bytes",
  // "max_write_bytes", "enabled", in this order.
  void dump(vorn::Formatter* f) const;
  // Reads the six limits in the order written (signed 64-bit, absent: 0) and "enabled"
  // (absent: false). Throws JSONDecoder::err naming the member.
  void decode_json(JSONObj* obj);

  friend bool operator==(const ZIBRateLimitInfo&, const ZIBRateLimitInfo&) = default;
};
