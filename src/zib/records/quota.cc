/*
 * Turns quotas into JSON and a versioned binary frame, reads both back, fills in configured
 * defaults and prints storage statistics. Sizes are held in bytes but also travel as KiB, and the
 * helpers at the top do that conversion with different roundings for JSON and binary. Readers
 * prefer the exact byte figure and fall back to the KiB one, saturating it, only when the bytes
 * are absent.
 */
#include "zib/records/quota.h"

#include <limits>
#include <string_view>

#include "common/config_proxy.h"
#include "common/formatter.h"
#include "include/encoding.h"
#include "include/json_codec.h"

namespace {

// (v + 1023) / 1024, truncated toward zero, without overflowing near the int64 limits.
int64_t kb_rounded_up(int64_t v) {
  // The 128-bit sum leaves room for the added 1023. 1025 gives 2, and -1 (no limit) gives 1022 /
  // 1024 = 0.
  return static_cast<int64_t>((static_cast<__int128>(v) + 1023) / 1024);
}

// kb * 1024, saturated: a limit beyond the range of bytes is still a limit that large, not a
// wrapped (possibly zero or negative) one.
int64_t kb_to_bytes(int64_t kb) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1024;
  // The minimum divides exactly, so kMin * 1024 is still representable; kMax is rounded down, so
  // kMax + 1 would already overflow.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min() / 1024;
  if (kb > kMax) return std::numeric_limits<int64_t>::max();
  if (kb < kMin) return std::numeric_limits<int64_t>::min();
  return kb * 1024;
}

uint64_t kb_shifted(uint64_t v) { return (v + 1023) >> 10; }

// The binary form's size in whole KiB, rounded away from zero; computed on the magnitude in
// unsigned arithmetic so that the extreme limits do not overflow.
int64_t kb_away_from_zero(int64_t max_size) {
  if (max_size >= 0) return static_cast<int64_t>(kb_shifted(static_cast<uint64_t>(max_size)));
  // Keeps a negative limit negative: -1 has magnitude 1, which rounds up to 1 KiB and is written
  // as -1, where kb_rounded_up would give 0. Negating in unsigned arithmetic also works for the
  // int64 minimum, whose magnitude has no int64 form.
  return -static_cast<int64_t>(kb_shifted(0 - static_cast<uint64_t>(max_size)));
}

void apply_defaults(ZIBQuotaInfo& quota, const vorn::common::ConfigProxy& conf,
                    std::string_view objects_option, std::string_view size_option) {
  const int64_t max_objects = conf.get_val<int64_t>(objects_option);
  // Zero counts as a configured limit. The two settings are independent, but they share one
  // enabled flag: setting just one also puts into force whatever limit the quota already held for
  // the other.
  if (max_objects >= 0) {
    quota.max_objects = max_objects;
    quota.enabled = true;
  }
  const int64_t max_size = conf.get_val<int64_t>(size_option);
  if (max_size >= 0) {
    quota.max_size = max_size;
    quota.enabled = true;
  }
}

}  // namespace

void ZIBQuotaInfo::dump(vorn::Formatter* f) const {
  f->dump_bool("enabled", enabled);
  f->dump_bool("check_on_raw", check_on_raw);
  f->dump_int("max_size", max_size);
  f->dump_int("max_size_kb", kb_rounded_up(max_size));
  f->dump_int("max_objects", max_objects);
}

void ZIBQuotaInfo::decode_json(JSONObj* obj) {
  // The byte figure wins because the KiB one is lossy: 1500 bytes are dumped as 2 KiB, which would
  // read back as 2048, and no limit is dumped as 0 KiB, which would read back as a limit of zero.
  if (!JSONDecoder::decode_json("max_size", max_size, obj)) {
    int64_t max_size_kb = 0;
    JSONDecoder::decode_json("max_size_kb", max_size_kb, obj);
    max_size = kb_to_bytes(max_size_kb);
  }
  JSONDecoder::decode_json("max_objects", max_objects, obj);
  JSONDecoder::decode_json("check_on_raw", check_on_raw, obj);
  JSONDecoder::decode_json("enabled", enabled, obj);
}

std::list<ZIBQuotaInfo> ZIBQuotaInfo::generate_test_instances() {
  std::list<ZIBQuotaInfo> o;
  o.emplace_back();
  ZIBQuotaInfo q;
  q.max_size = 1024;
  q.max_objects = 1;
  q.enabled = true;
  q.check_on_raw = true;
  o.push_back(q);
  return o;
}

void zib_apply_default_bucket_quota(ZIBQuotaInfo& quota, const vorn::common::ConfigProxy& conf) {
  apply_defaults(quota, conf, "zib_bucket_default_quota_max_objects",
                 "zib_bucket_default_quota_max_size");
}

void zib_apply_default_user_quota(ZIBQuotaInfo& quota, const vorn::common::ConfigProxy& conf) {
  apply_defaults(quota, conf, "zib_user_default_quota_max_objects",
                 "zib_user_default_quota_max_size");
}

void zib_apply_default_account_quota(ZIBQuotaInfo& quota, const vorn::common::ConfigProxy& conf) {
  apply_defaults(quota, conf, "zib_account_default_quota_max_objects",
                 "zib_account_default_quota_max_size");
}

void ZIBStorageStats::dump(vorn::Formatter* f) const {
  f->dump_unsigned("size", size);
  f->dump_unsigned("size_actual", size_rounded);
  if (has_utilized) f->dump_unsigned("size_utilized", size_utilized);
  f->dump_unsigned("size_kb", kb_shifted(size));
  f->dump_unsigned("size_kb_actual", kb_shifted(size_rounded));
  if (has_utilized) f->dump_unsigned("size_kb_utilized", kb_shifted(size_utilized));
  f->dump_unsigned("num_objects", num_objects);
}

void ZIBQuotaInfo::encode(vorn::buffer::list& bl) const {
  vorn::EnvelopeWriter frame(3, 1, bl);
  // Field order is the format: the KiB figure comes first for version 1 readers, and later
  // versions append their fields at the end.
  vorn::encode(kb_away_from_zero(max_size), bl);
  vorn::encode(max_objects, bl);
  vorn::encode(enabled, bl);
  vorn::encode(max_size, bl);
  vorn::encode(check_on_raw, bl);
  frame.finish();
}

void ZIBQuotaInfo::decode(vorn::buffer::list::const_iterator& p) {
  // Version 0 frames predate the envelope: no compatible version, no length.
  DECODE_START_LEGACY_COMPAT_LEN(3, 1, 1, p, kZibQuotaInfoDecodeSignature);
  int64_t size_kb = 0;
  // Read in every version, even when max_size follows, to move the iterator on to max_objects.
  vorn::decode(size_kb, p);
  vorn::decode(max_objects, p);
  vorn::decode(enabled, p);
  if (struct_v >= 2) {
    vorn::decode(max_size, p);
  } else {
    max_size = kb_to_bytes(size_kb);
  }
  if (struct_v >= 3) vorn::decode(check_on_raw, p);
  DECODE_FINISH(p);
}
