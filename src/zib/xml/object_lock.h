// S3 object lock: a bucket's object-lock configuration with its default retention, and one
// object's retention and legal hold. Gives their S3 XML forms (read and written), the JSON and
// versioned binary forms of the bucket configuration (parts of the bucket record's forms), the
// binary readers of the retention and legal hold object attributes, and the retain-until date
// a new object gets under the bucket's default retention. Plain copyable values; not shared.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include "buffer/list.h"
#include "common/real_clock.h"

class JSONObj;
class XMLObj;
namespace vorn {
class Formatter;
}

// A rule's default retention: a mode and a period in days or in years.
// The XML reader takes "GOVERNANCE" or "COMPLIANCE" and exactly one of days and years, above
// 0; the JSON and binary readers of stored configurations check nothing. A period counts in
// days when `days` is above 0, otherwise in years.
struct DefaultRetention {
  std::string mode;
  int32_t days = 0;
  int32_t years = 0;

  // "Mode", then "Days" when days is above 0, otherwise "Years".
  void dump_xml(vorn::Formatter* f) const;
  // Throws ZIBXMLDecoder::err: "missing mandatory field Mode", "bad Mode in lock rule",
  // a "Days: "/"Years: " number error, "either Days or Years must be specified, but not both",
  // "Days must be a positive integer" or "Years must be a positive integer".
  void decode_xml(XMLObj* obj);
  // "mode", then "days" when days is above 0, otherwise "years".
  void dump(vorn::Formatter* f) const;
  // All fields optional; an absent one is reset. Errors throw JSONDecoder::err.
  void decode_json(JSONObj* obj);

  // Binary frame, version 1 (oldest compatible 1): mode, days, years (signed 4 bytes each).
  void encode(vorn::buffer::list& bl) const;
  // Throws vorn::buffer::malformed_input naming kDefaultRetentionDecodeSignature, or
  // vorn::buffer::end_of_buffer.
  void decode(vorn::buffer::list::const_iterator& p);
};

// An object-lock rule: its default retention.
struct ObjectLockRule {
  DefaultRetention defaultRetention;

  // A "DefaultRetention" element holding the retention.
  void dump_xml(vorn::Formatter* f) const;
  // "DefaultRetention" is mandatory; its errors are prefixed with "DefaultRetention: ".
  void decode_xml(XMLObj* obj);
  // "defaultRetention" as a nested record (a "JSONEncodeFilter" may take it over).
  void dump(vorn::Formatter* f) const;
  // "defaultRetention" is optional; absent resets it.
  void decode_json(JSONObj* obj);

  // Binary frame, version 1 (oldest compatible 1): the default retention's frame.
  void encode(vorn::buffer::list& bl) const;
  // Throws vorn::buffer::malformed_input naming kObjectLockRuleDecodeSignature (or the
  // retention's), or vorn::buffer::end_of_buffer.
  void decode(vorn::buffer::list::const_iterator& p);

  // One fresh rule.
  static std::list<ObjectLockRule> generate_test_instances();
};

// A bucket's object-lock configuration. `rule` has meaning only while `rule_exist` is true.
struct ZIBObjectLock {
  bool enabled = false;
  bool rule_exist = false;
  ObjectLockRule rule;

  // The retain-until date of an object created at `start` under the default retention: the
  // epoch when there is no rule, otherwise start plus the days (when above 0) or else the
  // years, a year being 365.2425 days. A negative period moves the date back. A date beyond
  // the clock's range is held at its last instant, one before the epoch at the epoch.
  vorn::real_clock::time_point get_lock_until_date(vorn::real_clock::time_point start) const;

  // "ObjectLockEnabled" "Enabled" when enabled, then a "Rule" element when a rule exists;
  // a disabled configuration without a rule writes nothing.
  void dump_xml(vorn::Formatter* f) const;
  // "ObjectLockEnabled" must be exactly "Enabled" (else "invalid ObjectLockEnabled value");
  // "Rule" is optional and sets rule_exist. Rule errors are prefixed with "Rule: ".
  void decode_xml(XMLObj* obj);
  // "enabled": true only when enabled, "rule_exist", then "rule" only when a rule exists.
  void dump(vorn::Formatter* f) const;
  // "enabled" and "rule_exist" optional; "rule" is read only when rule_exist is true, and is
  // then reset when absent. When rule_exist is false the rule is left as it was.
  void decode_json(JSONObj* obj);

  // Binary frame, version 1 (oldest compatible 1), the bucket record's "obj_lock": enabled
  // and rule_exist (1 byte each), then the rule's frame only when rule_exist is true.
  void encode(vorn::buffer::list& bl) const;
  // Any non-zero flag byte reads as true; without rule_exist the rule keeps its value and
  // the rest of the body is skipped. Throws vorn::buffer::malformed_input naming
  // kZIBObjectLockDecodeSignature (or a nested decoder's), or vorn::buffer::end_of_buffer.
  void decode(vorn::buffer::list::const_iterator& p);

  // Enabled with a fresh rule, then disabled without a rule.
  static std::list<ZIBObjectLock> generate_test_instances();
};

// One object's retention: its mode and the date until which it is retained.
struct ZIBObjectRetention {
  std::string mode;
  vorn::real_clock::time_point retain_until_date;

  // "Mode", then "RetainUntilDate" as ISO 8601 UTC with nanoseconds.
  void dump_xml(vorn::Formatter* f) const;
  // Throws ZIBXMLDecoder::err: "missing mandatory field Mode", "bad Mode in retention",
  // "missing mandatory field RetainUntilDate" or "invalid RetainUntilDate value".
  void decode_xml(XMLObj* obj);

  // Reads the "user.zib.object-retention" attribute's frame (versions 1 and 2; the writer is
  // outside this code): mode, then the date as 32-bit seconds and 32-bit nanoseconds, and from
  // version 2 the date again as 64-bit nanoseconds since the epoch, which then wins. Throws
  // vorn::buffer::malformed_input naming kZIBObjectRetentionDecodeSignature, or
  // vorn::buffer::end_of_buffer.
  void decode(vorn::buffer::list::const_iterator& p);
};

// One object's legal hold: "ON" or "OFF".
struct ZIBObjectLegalHold {
  std::string status;

  // True only when the status is exactly "ON".
  bool is_enabled() const;

  // "Status".
  void dump_xml(vorn::Formatter* f) const;
  // Throws ZIBXMLDecoder::err: "missing mandatory field Status" or "bad status in legal hold".
  void decode_xml(XMLObj* obj);

  // Reads the "user.zib.object-legal-hold" attribute's frame (version 1; the writer is outside
  // this code): status. Throws vorn::buffer::malformed_input naming
  // kZIBObjectLegalHoldDecodeSignature, or vorn::buffer::end_of_buffer.
  void decode(vorn::buffer::list::const_iterator& p);
};

// Signature texts naming the binary decoders in their malformed-input errors.
inline constexpr std::string_view kDefaultRetentionDecodeSignature =
    "void DefaultRetention::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kObjectLockRuleDecodeSignature =
    "void ObjectLockRule::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZIBObjectLockDecodeSignature =
    "void ZIBObjectLock::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZIBObjectRetentionDecodeSignature =
    "void ZIBObjectRetention::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZIBObjectLegalHoldDecodeSignature =
    "void ZIBObjectLegalHold::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
