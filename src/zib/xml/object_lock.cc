/*
 * Turns object-lock settings into and out of their XML, JSON and binary forms, and computes a
 * default retain-until date. For the bucket configuration each form nests the same way:
 * ZIBObjectLock handles its flags and hands the rule to ObjectLockRule, which hands the period to
 * DefaultRetention. The XML readers validate values, while the JSON and binary readers take them
 * as stored. Readers fill the object field by field, so one that throws can leave it partly
 * changed. The binary readers of retention and legal hold feed verify_object_lock, which decides
 * on their fields.
 */
#include "zib/xml/object_lock.h"

#include <limits>
#include <optional>
#include <string_view>

#include "common/formatter.h"
#include "common/iso_8601.h"
#include "common/json_obj.h"
#include "common/real_clock.h"
#include "include/encoding.h"
#include "include/json_codec.h"
#include "zib/xml/xml.h"

namespace {

// Signed, so that a negative count gives a negative offset in add_period.
constexpr int64_t kNanosPerDay = 86400LL * static_cast<int64_t>(vorn::kNanosPerSecond);
// 365.2425 days.
constexpr int64_t kNanosPerYear = 31556952LL * static_cast<int64_t>(vorn::kNanosPerSecond);

// Shared by the XML readers of the default retention and of an object's retention. The match is
// exact: "Governance" is refused.
bool is_retention_mode(std::string_view mode) {
  return mode == "GOVERNANCE" || mode == "COMPLIANCE";
}

// start + count * unit, held within the clock's range instead of wrapping around, so that a
// long period never turns into a date in the past (or a negative one into the far future).
vorn::real_clock::time_point add_period(vorn::real_clock::time_point start, int32_t count,
                                        int64_t unit) {
  using rep = vorn::real_clock::rep;
  constexpr rep kMax = std::numeric_limits<rep>::max();
  const rep base = start.time_since_epoch().count();
  int64_t offset;
  rep result;
  // The product is checked before it is used; on overflow the sign of the count picks the end of
  // the range. A count of 0 cannot overflow, so the other branch means a negative count.
  if (__builtin_mul_overflow(static_cast<int64_t>(count), unit, &offset)) {
    result = count > 0 ? kMax : 0;
  } else if (offset >= 0) {
    const rep forward = static_cast<rep>(offset);
    // Compares against the room left below kMax, because base + forward could itself wrap before a
    // check.
    result = base > kMax - forward ? kMax : base + forward;
  } else {
    // Magnitude of the negative offset. With count -1 and a day as unit it is 86400000000000; a
    // start one hour after the epoch is smaller than that, so the result is 0.
    const rep back = rep{0} - static_cast<rep>(offset);
    result = back > base ? 0 : base - back;
  }
  return vorn::real_clock::time_point(vorn::real_clock::duration(result));
}

}  // namespace

// ---- DefaultRetention ----

void DefaultRetention::dump_xml(vorn::Formatter* f) const {
  encode_xml("Mode", mode, f);
  if (days > 0) {
    encode_xml("Days", days, f);
  } else {
    encode_xml("Years", years, f);
  }
}

void DefaultRetention::decode_xml(XMLObj* obj) {
  ZIBXMLDecoder::decode_xml("Mode", mode, obj, true);
  if (!is_retention_mode(mode)) {
    throw ZIBXMLDecoder::err("bad Mode in lock rule");
  }
  const bool has_days = ZIBXMLDecoder::decode_xml("Days", days, obj);
  const bool has_years = ZIBXMLDecoder::decode_xml("Years", years, obj);
  // Equal flags mean that both elements came or neither did. Presence is tested, not value, so
  // Days 30 beside Years 0 is refused here too.
  if (has_days == has_years) {
    throw ZIBXMLDecoder::err("either Days or Years must be specified, but not both");
  }
  // A period of zero or less would lock nothing, or date the lock before the object.
  if (has_days && days <= 0) throw ZIBXMLDecoder::err("Days must be a positive integer");
  if (has_years && years <= 0) throw ZIBXMLDecoder::err("Years must be a positive integer");
}

// Only one period is written, so a stored value with days 30 and years 1 comes back with days
// alone. That keeps its meaning, since days above 0 take precedence.
void DefaultRetention::dump(vorn::Formatter* f) const {
  encode_json("mode", mode, f);
  if (days > 0) {
    encode_json("days", days, f);
  } else {
    encode_json("years", years, f);
  }
}

void DefaultRetention::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("mode", mode, obj);
  JSONDecoder::decode_json("days", days, obj);
  JSONDecoder::decode_json("years", years, obj);
}

// ---- ObjectLockRule ----

void ObjectLockRule::dump_xml(vorn::Formatter* f) const {
  // The element is opened here because DefaultRetention::dump_xml writes only the fields inside
  // it.
  f->open_object_section("DefaultRetention");
  defaultRetention.dump_xml(f);
  f->close_section();
}

void ObjectLockRule::decode_xml(XMLObj* obj) {
  ZIBXMLDecoder::decode_xml("DefaultRetention", defaultRetention, obj, true);
}

void ObjectLockRule::dump(vorn::Formatter* f) const {
  encode_json("defaultRetention", defaultRetention, f);
}

void ObjectLockRule::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("defaultRetention", defaultRetention, obj);
}

// The rule has an empty mode and zero periods, which the XML reader would refuse.
std::list<ObjectLockRule> ObjectLockRule::generate_test_instances() { return {ObjectLockRule()}; }

// ---- ZIBObjectLock ----

vorn::real_clock::time_point ZIBObjectLock::get_lock_until_date(
    vorn::real_clock::time_point start) const {
  // Tested first because a rule left over from earlier may still hold a period. The epoch returned
  // here is never later than the present, so it locks nothing.
  if (!rule_exist) {
    return vorn::real_clock::time_point();
  }
  const DefaultRetention& r = rule.defaultRetention;
  if (r.days > 0) {
    return add_period(start, r.days, kNanosPerDay);
  }
  // Also reached when both periods are 0, which gives back start itself. One year adds 31556952
  // seconds: 365 days, 5 hours, 49 minutes and 12 seconds.
  return add_period(start, r.years, kNanosPerYear);
}

void ZIBObjectLock::dump_xml(vorn::Formatter* f) const {
  if (enabled) {
    encode_xml("ObjectLockEnabled", "Enabled", f);
  }
  if (rule_exist) {
    f->open_object_section("Rule");
    rule.dump_xml(f);
    f->close_section();
  }
}

void ZIBObjectLock::decode_xml(XMLObj* obj) {
  std::string enabled_text;
  ZIBXMLDecoder::decode_xml("ObjectLockEnabled", enabled_text, obj, true);
  if (enabled_text != "Enabled") {
    throw ZIBXMLDecoder::err("invalid ObjectLockEnabled value");
  }
  // Set before the rule is read, so it stays true if the rule then throws.
  enabled = true;
  rule_exist = ZIBXMLDecoder::decode_xml("Rule", rule, obj);
}

void ZIBObjectLock::dump(vorn::Formatter* f) const {
  if (enabled) {
    encode_json("enabled", true, f);
  }
  encode_json("rule_exist", rule_exist, f);
  if (rule_exist) {
    encode_json("rule", rule, f);
  }
}

void ZIBObjectLock::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("enabled", enabled, obj);
  JSONDecoder::decode_json("rule_exist", rule_exist, obj);
  // Depends on rule_exist having been decoded just above; a "rule" beside a false flag is ignored.
  if (rule_exist) {
    JSONDecoder::decode_json("rule", rule, obj);
  }
}

std::list<ZIBObjectLock> ZIBObjectLock::generate_test_instances() {
  std::list<ZIBObjectLock> o;
  ZIBObjectLock with_rule;
  with_rule.enabled = true;
  with_rule.rule_exist = true;
  o.push_back(with_rule);
  ZIBObjectLock without_rule;
  without_rule.enabled = false;
  without_rule.rule_exist = false;
  o.push_back(without_rule);
  return o;
}

// ---- ZIBObjectRetention ----

void ZIBObjectRetention::dump_xml(vorn::Formatter* f) const {
  encode_xml("Mode", mode, f);
  encode_xml("RetainUntilDate",
             vorn::to_iso_8601(retain_until_date, vorn::iso_8601_format::YMDhmsn, "-", ":"), f);
}

void ZIBObjectRetention::decode_xml(XMLObj* obj) {
  ZIBXMLDecoder::decode_xml("Mode", mode, obj, true);
  if (!is_retention_mode(mode)) {
    throw ZIBXMLDecoder::err("bad Mode in retention");
  }
  std::string date_text;
  ZIBXMLDecoder::decode_xml("RetainUntilDate", date_text, obj, true);
  const std::optional<vorn::real_clock::time_point> date = vorn::from_iso_8601(date_text, true);
  if (!date) {
    throw ZIBXMLDecoder::err("invalid RetainUntilDate value");
  }
  // Assigned only once the text has parsed, so a bad date leaves the old one in place, though mode
  // is already replaced. The date is not compared with the present here.
  retain_until_date = *date;
}

// ---- ZIBObjectLegalHold ----

bool ZIBObjectLegalHold::is_enabled() const { return status == "ON"; }

void ZIBObjectLegalHold::dump_xml(vorn::Formatter* f) const { encode_xml("Status", status, f); }

void ZIBObjectLegalHold::decode_xml(XMLObj* obj) {
  ZIBXMLDecoder::decode_xml("Status", status, obj, true);
  if (status != "ON" && status != "OFF") {
    throw ZIBXMLDecoder::err("bad status in legal hold");
  }
}

// ---- Binary forms ----

void DefaultRetention::encode(vorn::buffer::list& bl) const {
  // Unlike the text forms, this writes both periods, even a zero one. Fields carry no names, so
  // decode must read them in this same order.
  ENCODE_START(1, 1, bl);
  vorn::encode(mode, bl);
  vorn::encode(days, bl);
  vorn::encode(years, bl);
  ENCODE_FINISH(bl);
}

void DefaultRetention::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kDefaultRetentionDecodeSignature);
  vorn::decode(mode, p);
  vorn::decode(days, p);
  vorn::decode(years, p);
  DECODE_FINISH(p);
}

void ObjectLockRule::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  defaultRetention.encode(bl);
  ENCODE_FINISH(bl);
}

void ObjectLockRule::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kObjectLockRuleDecodeSignature);
  defaultRetention.decode(p);
  DECODE_FINISH(p);
}

void ZIBObjectLock::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  vorn::encode(enabled, bl);
  vorn::encode(rule_exist, bl);
  // The flag precedes the rule so that the decoder knows whether a rule frame follows.
  if (rule_exist) rule.encode(bl);
  ENCODE_FINISH(bl);
}

void ZIBObjectLock::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZIBObjectLockDecodeSignature);
  vorn::decode(enabled, p);
  vorn::decode(rule_exist, p);
  if (rule_exist) rule.decode(p);
  DECODE_FINISH(p);
}

// The mode is not checked here. verify_object_lock lifts a retention only for "GOVERNANCE", so any
// other stored text cannot be bypassed.
void ZIBObjectRetention::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(2, p, kZIBObjectRetentionDecodeSignature);
  vorn::decode(mode, p);
  uint32_t sec;
  uint32_t nsec;
  vorn::decode(sec, p);
  vorn::decode(nsec, p);
  // Seconds are widened to 64 bits before multiplying: 1700000000 s and 500000000 ns give
  // 1700000000500000000. For a version 1 frame this is the final date.
  retain_until_date = vorn::real_clock::time_point(
      vorn::real_clock::duration(static_cast<uint64_t>(sec) * vorn::kNanosPerSecond + nsec));
  if (struct_v >= 2) {
    // The full-range form; it supersedes the 32-bit seconds above.
    uint64_t ns;
    // Lies after the two 32-bit fields, so those must be read even when their value is replaced.
    vorn::decode(ns, p);
    retain_until_date = vorn::real_clock::time_point(vorn::real_clock::duration(ns));
  }
  DECODE_FINISH(p);
}

void ZIBObjectLegalHold::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZIBObjectLegalHoldDecodeSignature);
  // The text is taken as stored; is_enabled later compares it exactly with "ON".
  vorn::decode(status, p);
  DECODE_FINISH(p);
}
