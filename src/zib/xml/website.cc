/*
 * Holds a bucket's website configuration, converts it between XML, JSON and binary forms, and
 * works out redirects and index keys from it. For a redirect, should_redirect picks a rule, either
 * one made from the redirect-all host or the first in the list matching key and error code, and
 * apply_rule on that rule then builds the location. Selection must come first, because apply_rule
 * relies on the key prefix having been matched. Each conversion is nested like the types: the
 * configuration calls its rules, and a rule calls its condition and redirect. XML input is
 * range-checked, while JSON and binary input is not.
 */
#include "zib/xml/website.h"

#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/encoding.h"
#include "include/json_codec.h"
#include "zib/ids/url.h"
#include "zib/xml/xml.h"

namespace {

// JSON codes are read as an int; only the low 16 bits are kept.
void decode_json_code(std::string_view name, uint16_t& code, JSONObj* obj) {
  // A number above 65535 wraps when narrowed: 65837 is 65536 + 301 and is stored as 301.
  int value = 0;
  JSONDecoder::decode_json(name, value, obj);
  code = static_cast<uint16_t>(value);
}

// Narrows the request's code to the width of the stored one, so 65940 equals a rule code of 404. A
// rule code of 0 is no wildcard: it equals only a request code whose low 16 bits are 0.
bool same_code(int error_code, uint16_t rule_code) {
  return static_cast<uint16_t>(error_code) == rule_code;
}

// Appends `text` with its control bytes percent-encoded, so that no text of a redirect (a
// configured host as much as a key) can end the Location header and start another; every
// other byte is kept as it is.
void append_without_controls(std::string& location, std::string_view text) {
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test below
    // 0x20; the cast keeps it at 195, so it is copied unescaped.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      // Carriage return and line feed end up here: the key "a\r\nb" becomes "a%0D%0Ab".
      zib_uri_escape_char(c, location);
    } else {
      location.push_back(c);
    }
  }
}

}  // namespace

// ---- ZIBRedirectInfo ----

void ZIBRedirectInfo::dump(vorn::Formatter* f) const {
  encode_json("protocol", protocol, f);
  encode_json("hostname", hostname, f);
  encode_json("http_redirect_code", static_cast<int>(http_redirect_code), f);
}

void ZIBRedirectInfo::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("protocol", protocol, obj);
  JSONDecoder::decode_json("hostname", hostname, obj);
  decode_json_code("http_redirect_code", http_redirect_code, obj);
}

// ---- ZIBBWRoutingRuleCondition ----

bool ZIBBWRoutingRuleCondition::check_key_condition(std::string_view key) const {
  return key.starts_with(key_prefix_equals);
}

void ZIBBWRoutingRuleCondition::dump_xml(vorn::Formatter* f) const {
  if (!key_prefix_equals.empty()) encode_xml("KeyPrefixEquals", key_prefix_equals, f);
  // Zero means no code was set. It has to be left out, because decode_xml refuses a 0 that is
  // present as outside 400..599.
  if (http_error_code_returned_equals != 0) {
    encode_xml("HttpErrorCodeReturnedEquals", static_cast<int>(http_error_code_returned_equals), f);
  }
}

void ZIBBWRoutingRuleCondition::decode_xml(XMLObj* obj) {
  ZIBXMLDecoder::decode_xml("KeyPrefixEquals", key_prefix_equals, obj);
  // The range test applies only when the element was found, so an absent one stores 0. It also
  // runs on the full int, before the cast: 65940 is refused here, whereas narrowing first would
  // turn it into a valid-looking 404.
  int code = 0;
  if (ZIBXMLDecoder::decode_xml("HttpErrorCodeReturnedEquals", code, obj) &&
      (code < 400 || code > 599)) {
    throw ZIBXMLDecoder::err(
        "The provided HTTP redirect code is not valid. Valid codes are 4XX or 5XX.");
  }
  http_error_code_returned_equals = static_cast<uint16_t>(code);
}

void ZIBBWRoutingRuleCondition::dump(vorn::Formatter* f) const {
  encode_json("key_prefix_equals", key_prefix_equals, f);
  encode_json("http_error_code_returned_equals", static_cast<int>(http_error_code_returned_equals),
              f);
}

void ZIBBWRoutingRuleCondition::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("key_prefix_equals", key_prefix_equals, obj);
  decode_json_code("http_error_code_returned_equals", http_error_code_returned_equals, obj);
}

// ---- ZIBBWRedirectInfo ----

void ZIBBWRedirectInfo::dump_xml(vorn::Formatter* f) const {
  if (!redirect.protocol.empty()) encode_xml("Protocol", redirect.protocol, f);
  if (!redirect.hostname.empty()) encode_xml("HostName", redirect.hostname, f);
  // As with the condition's code, a written 0 would be refused on reading; leaving it out lets
  // apply_rule keep the caller's code.
  if (redirect.http_redirect_code != 0) {
    encode_xml("HttpRedirectCode", static_cast<int>(redirect.http_redirect_code), f);
  }
  if (!replace_key_prefix_with.empty()) {
    encode_xml("ReplaceKeyPrefixWith", replace_key_prefix_with, f);
  }
  if (!replace_key_with.empty()) encode_xml("ReplaceKeyWith", replace_key_with, f);
}

void ZIBBWRedirectInfo::decode_xml(XMLObj* obj) {
  ZIBXMLDecoder::decode_xml("Protocol", redirect.protocol, obj);
  ZIBXMLDecoder::decode_xml("HostName", redirect.hostname, obj);
  int code = 0;
  // 301 and 399 pass, 300 and 400 throw. An absent element skips the test and stores 0.
  if (ZIBXMLDecoder::decode_xml("HttpRedirectCode", code, obj) && (code < 301 || code > 399)) {
    throw ZIBXMLDecoder::err(
        "The provided HTTP redirect code is not valid. Valid codes are 3XX except 300.");
  }
  redirect.http_redirect_code = static_cast<uint16_t>(code);
  // The two results are kept as flags because the strings alone cannot tell an empty element from
  // an absent one. Both strings have already been assigned when the check below throws.
  const bool has_prefix_replacement =
      ZIBXMLDecoder::decode_xml("ReplaceKeyPrefixWith", replace_key_prefix_with, obj);
  const bool has_key_replacement =
      ZIBXMLDecoder::decode_xml("ReplaceKeyWith", replace_key_with, obj);
  if (has_prefix_replacement && has_key_replacement) {
    throw ZIBXMLDecoder::err("You can only define ReplaceKeyPrefix or ReplaceKey but not both.");
  }
}

void ZIBBWRedirectInfo::dump(vorn::Formatter* f) const {
  encode_json("redirect", redirect, f);
  encode_json("replace_key_prefix_with", replace_key_prefix_with, f);
  encode_json("replace_key_with", replace_key_with, f);
}

void ZIBBWRedirectInfo::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("redirect", redirect, obj);
  JSONDecoder::decode_json("replace_key_prefix_with", replace_key_prefix_with, obj);
  JSONDecoder::decode_json("replace_key_with", replace_key_with, obj);
}

// ---- ZIBBWRoutingRule ----

void ZIBBWRoutingRule::apply_rule(const std::string& default_protocol,
                                  const std::string& default_hostname, std::string_view key,
                                  std::string* redirect, int* redirect_code) const {
  const ZIBRedirectInfo& target = redirect_info.redirect;
  const std::string& protocol = target.protocol.empty() ? default_protocol : target.protocol;
  const std::string& hostname = target.hostname.empty() ? default_hostname : target.hostname;

  std::string location;
  append_without_controls(location, protocol);
  location += "://";
  append_without_controls(location, hostname);
  location += '/';
  // The prefix replacement is tested first and so wins when both are set. XML input cannot set
  // both, but JSON and binary input can.
  if (!redirect_info.replace_key_prefix_with.empty()) {
    append_without_controls(location, redirect_info.replace_key_prefix_with);
    // Selection has already matched the prefix; only its length matters here.
    if (key.size() > condition.key_prefix_equals.size()) {
      // The size test keeps substr from throwing std::out_of_range on a key shorter than the
      // prefix. A key equal to the prefix has no rest, so the replacement stands alone.
      append_without_controls(location, key.substr(condition.key_prefix_equals.size()));
    }
  } else if (!redirect_info.replace_key_with.empty()) {
    append_without_controls(location, redirect_info.replace_key_with);
  } else {
    append_without_controls(location, key);
  }
  *redirect = std::move(location);

  if (target.http_redirect_code != 0) *redirect_code = target.http_redirect_code;
}

void ZIBBWRoutingRule::dump_xml(vorn::Formatter* f) const {
  f->open_object_section("Condition");
  condition.dump_xml(f);
  f->close_section();
  f->open_object_section("Redirect");
  redirect_info.dump_xml(f);
  f->close_section();
}

void ZIBBWRoutingRule::decode_xml(XMLObj* obj) {
  ZIBXMLDecoder::decode_xml("Condition", condition, obj);
  ZIBXMLDecoder::decode_xml("Redirect", redirect_info, obj);
}

void ZIBBWRoutingRule::dump(vorn::Formatter* f) const {
  encode_json("condition", condition, f);
  encode_json("redirect_info", redirect_info, f);
}

void ZIBBWRoutingRule::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("condition", condition, obj);
  JSONDecoder::decode_json("redirect_info", redirect_info, obj);
}

// ---- ZIBBWRoutingRules ----

bool ZIBBWRoutingRules::check_key_condition(std::string_view key,
                                            const ZIBBWRoutingRule** rule) const {
  // The loop variable must stay a reference, since its address is handed to the caller; a copy
  // would leave that pointer dangling.
  for (const auto& r : rules) {
    if (r.condition.check_key_condition(key)) {
      *rule = &r;
      return true;
    }
  }
  return false;
}

bool ZIBBWRoutingRules::check_error_code_condition(int error_code,
                                                   const ZIBBWRoutingRule** rule) const {
  for (const auto& r : rules) {
    if (same_code(error_code, r.condition.http_error_code_returned_equals)) {
      *rule = &r;
      return true;
    }
  }
  return false;
}

bool ZIBBWRoutingRules::check_key_and_error_code_condition(std::string_view key, int error_code,
                                                           const ZIBBWRoutingRule** rule) const {
  // Both tests must hold for one and the same rule. Calling the two lookups above in turn would
  // not do: the first rule matching the key and the first matching the code may be different
  // rules.
  for (const auto& r : rules) {
    if (r.condition.check_key_condition(key) &&
        same_code(error_code, r.condition.http_error_code_returned_equals)) {
      *rule = &r;
      return true;
    }
  }
  return false;
}

void ZIBBWRoutingRules::dump(vorn::Formatter* f) const { encode_json("rules", rules, f); }

void ZIBBWRoutingRules::decode_json(JSONObj* obj) { JSONDecoder::decode_json("rules", rules, obj); }

// ---- ZIBBucketWebsiteConf ----

bool ZIBBucketWebsiteConf::should_redirect(std::string_view key, int http_error_code,
                                           ZIBBWRoutingRule* redirect) const {
  // The host decides whether redirect-all is active; has_redirect_all is not consulted here.
  if (!redirect_all.hostname.empty()) {
    // Expressing redirect-all as a rule lets callers use apply_rule in both cases. The empty
    // replacements make it keep the whole key, and an empty protocol makes it fall back to the
    // caller's default.
    ZIBBWRoutingRule rule;
    rule.redirect_info.redirect.protocol = redirect_all.protocol;
    rule.redirect_info.redirect.hostname = redirect_all.hostname;
    // The status is fixed here; a code held in redirect_all itself is not used.
    rule.redirect_info.redirect.http_redirect_code = 301;
    *redirect = std::move(rule);
    return true;
  }
  const ZIBBWRoutingRule* rule = nullptr;
  // A rule without an error code fires only for code 0. For a 404 on "docs/x", a rule with prefix
  // "docs/" and code 0 is passed over, and one with prefix "docs/" and code 404 is taken.
  if (!routing_rules.check_key_and_error_code_condition(key, http_error_code, &rule)) {
    return false;
  }
  *redirect = *rule;
  return true;
}

bool ZIBBucketWebsiteConf::get_effective_key(std::string_view key, std::string* effective_key,
                                             bool is_file) const {
  if (index_doc_suffix.empty()) return false;
  // The empty key has to be handled first, as back() on an empty view is undefined. With suffix
  // "index.html", "" gives "index.html", "docs/" gives "docs/index.html", and "docs" gives "docs"
  // when is_file is set, otherwise "docs/index.html".
  if (key.empty()) {
    *effective_key = index_doc_suffix;
  } else if (key.back() == '/') {
    *effective_key = std::string(key) + index_doc_suffix;
  } else if (is_file) {
    *effective_key = key;
  } else {
    *effective_key = std::string(key) + "/" + index_doc_suffix;
  }
  return true;
}

void ZIBBucketWebsiteConf::dump_xml(vorn::Formatter* f) const {
  // Each part is tested on its own, so a redirect host does not suppress the others here, as it
  // does in dump.
  if (!redirect_all.hostname.empty()) {
    f->open_object_section("RedirectAllRequestsTo");
    encode_xml("HostName", redirect_all.hostname, f);
    if (!redirect_all.protocol.empty()) encode_xml("Protocol", redirect_all.protocol, f);
    f->close_section();
  }
  if (!index_doc_suffix.empty()) {
    f->open_object_section("IndexDocument");
    encode_xml("Suffix", index_doc_suffix, f);
    f->close_section();
  }
  if (!error_doc.empty()) {
    f->open_object_section("ErrorDocument");
    encode_xml("Key", error_doc, f);
    f->close_section();
  }
  if (!routing_rules.rules.empty()) {
    f->open_array_section("RoutingRules");
    for (const auto& rule : routing_rules.rules) {
      // The rule writes only its inner sections, so the element around it is opened here. Its name
      // must match the one decode_xml_obj looks for.
      f->open_object_section("RoutingRule");
      rule.dump_xml(f);
      f->close_section();
    }
    f->close_section();
  }
}

void ZIBBucketWebsiteConf::decode_xml(XMLObj* obj) {
  // The flag records that the element is present and is set before its children are read, so it
  // stays true even if one of those reads throws.
  if (XMLObj* all = obj->find_first("RedirectAllRequestsTo")) {
    has_redirect_all = true;
    // Read without a "RedirectAllRequestsTo" prefix on failures.
    ZIBXMLDecoder::decode_xml("HostName", redirect_all.hostname, all, true);
    ZIBXMLDecoder::decode_xml("Protocol", redirect_all.protocol, all);
    return;
  }
  if (XMLObj* index = obj->find_first("IndexDocument")) {
    // Distinguishes a document with an IndexDocument element from one without, which an empty
    // index_doc_suffix cannot do.
    has_index_document = true;
    ZIBXMLDecoder::decode_xml("Suffix", index_doc_suffix, index);
  }
  if (XMLObj* error = obj->find_first("ErrorDocument")) {
    ZIBXMLDecoder::decode_xml("Key", error_doc, error);
  }
  ZIBXMLDecoder::decode_xml("RoutingRules", routing_rules.rules, obj);
}

void ZIBBucketWebsiteConf::dump(vorn::Formatter* f) const {
  // Returning early keeps the index, error document and rules out of the JSON, so a reader of that
  // text does not get them back.
  if (!redirect_all.hostname.empty()) {
    encode_json("redirect_all", redirect_all, f);
    return;
  }
  encode_json("index_doc_suffix", index_doc_suffix, f);
  encode_json("error_doc", error_doc, f);
  encode_json("routing_rules", routing_rules, f);
}

void ZIBBucketWebsiteConf::decode_json(JSONObj* obj) {
  // There is no early return here: text with both a redirect host and rules loads both, and
  // should_redirect then gives the host precedence.
  JSONDecoder::decode_json("redirect_all", redirect_all, obj);
  JSONDecoder::decode_json("index_doc_suffix", index_doc_suffix, obj);
  JSONDecoder::decode_json("error_doc", error_doc, obj);
  JSONDecoder::decode_json("routing_rules", routing_rules, obj);
}

// ---- rule lists ----

void decode_xml_obj(std::list<ZIBBWRoutingRule>& rules, XMLObj* obj) {
  do_decode_xml_obj(rules, "RoutingRule", obj);
}

void decode_json_obj(std::list<ZIBBWRoutingRule>& rules, JSONObj* obj) {
  // The explicit template argument selects the generic list decoder. Without it, overload
  // resolution would prefer this non-template function and the call would recurse endlessly.
  decode_json_obj<ZIBBWRoutingRule>(rules, obj);
}

// ---- Binary forms ----

void ZIBRedirectInfo::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  // The fields carry no names in the frame, so decode has to read them in exactly this order. The
  // same holds for each encode and decode pair below.
  vorn::encode(protocol, bl);
  vorn::encode(hostname, bl);
  vorn::encode(http_redirect_code, bl);
  ENCODE_FINISH(bl);
}

void ZIBRedirectInfo::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZIBRedirectInfoDecodeSignature);
  vorn::decode(protocol, p);
  vorn::decode(hostname, p);
  vorn::decode(http_redirect_code, p);
  DECODE_FINISH(p);
}

void ZIBBWRoutingRuleCondition::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  vorn::encode(key_prefix_equals, bl);
  vorn::encode(http_error_code_returned_equals, bl);
  ENCODE_FINISH(bl);
}

void ZIBBWRoutingRuleCondition::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZIBBWRoutingRuleConditionDecodeSignature);
  vorn::decode(key_prefix_equals, p);
  vorn::decode(http_error_code_returned_equals, p);
  DECODE_FINISH(p);
}

void ZIBBWRedirectInfo::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  // The redirect writes a frame of its own, so it can gain trailing fields without shifting where
  // the two strings after it are read.
  redirect.encode(bl);
  vorn::encode(replace_key_prefix_with, bl);
  vorn::encode(replace_key_with, bl);
  ENCODE_FINISH(bl);
}

void ZIBBWRedirectInfo::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZIBBWRedirectInfoDecodeSignature);
  redirect.decode(p);
  vorn::decode(replace_key_prefix_with, p);
  vorn::decode(replace_key_with, p);
  DECODE_FINISH(p);
}

void ZIBBWRoutingRule::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  condition.encode(bl);
  redirect_info.encode(bl);
  ENCODE_FINISH(bl);
}

void ZIBBWRoutingRule::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZIBBWRoutingRuleDecodeSignature);
  condition.decode(p);
  redirect_info.decode(p);
  DECODE_FINISH(p);
}

void ZIBBWRoutingRules::encode(vorn::buffer::list& bl) const {
  ENCODE_START(1, 1, bl);
  // Writes the count and then the rule frames, which decode takes apart by hand.
  vorn::encode(rules, bl);
  ENCODE_FINISH(bl);
}

void ZIBBWRoutingRules::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(1, p, kZIBBWRoutingRulesDecodeSignature);
  // Without this, decoding into a value already in use would append to its old rules.
  rules.clear();
  // A count this frame cannot hold fails before any rule is built; below it, the list grows
  // one rule at a time as each consumes its frame or throws.
  const uint32_t count = vorn::decode_count(vorn::kEnvelopeHeaderSize, p);
  // With 6-byte frame headers, 60 bytes left in the body allow at most 10 rules, so a count of 11
  // has thrown before this loop.
  for (uint32_t i = 0; i < count; ++i) {
    rules.emplace_back().decode(p);
  }
  DECODE_FINISH(p);
}

void ZIBBucketWebsiteConf::encode(vorn::buffer::list& bl) const {
  // Version 2 added the three aux members at the end. Since everything before them kept its place,
  // the compatible version stays 1.
  ENCODE_START(2, 1, bl);
  vorn::encode(index_doc_suffix, bl);
  vorn::encode(error_doc, bl);
  routing_rules.encode(bl);
  // The frame's order is independent of the struct's: redirect_all is declared first but stored
  // after the rules.
  redirect_all.encode(bl);
  vorn::encode(aux_text_1, bl);
  vorn::encode(aux_text_2, bl);
  vorn::encode(aux_flag, bl);
  // The has_* flags are not written, yet operator== compares them, so a configuration read from
  // XML can differ from its own copy after a binary round trip.
  ENCODE_FINISH(bl);
}

void ZIBBucketWebsiteConf::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(2, p, kZIBBucketWebsiteConfDecodeSignature);
  vorn::decode(index_doc_suffix, p);
  vorn::decode(error_doc, p);
  routing_rules.decode(p);
  redirect_all.decode(p);
  // struct_v is the version read from the frame header. A version 1 frame ends after redirect_all,
  // so reading the aux members from it would run past its body.
  if (struct_v >= 2) {
    vorn::decode(aux_text_1, p);
    vorn::decode(aux_text_2, p);
    vorn::decode(aux_flag, p);
  }
  DECODE_FINISH(p);
}
