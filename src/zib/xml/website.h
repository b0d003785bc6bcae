// A bucket's static-website configuration: redirect-all target, index and error documents, and
// routing rules that redirect requests by key prefix and HTTP error code. Request handling asks
// it for the effective key and for the redirect of a request; the bucket record carries it in
// its JSON and versioned binary forms, and the website API reads and writes its S3 XML form.
//
// All types are plain values. The decision operations only read, so an unchanging
// configuration may be consulted from several threads at once.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include "buffer/list.h"

namespace vorn {
class Formatter;
}
class JSONObj;
class XMLObj;

// Where a redirect goes. Empty texts and a zero code mean "the caller's default".
struct ZIBRedirectInfo {
  std::string protocol;  // scheme, the text before "://"
  std::string hostname;
  uint16_t http_redirect_code = 0;

  // "protocol", "hostname", "http_redirect_code" (signed integer), always all three.
  void dump(vorn::Formatter* f) const;
  // All optional; the code is read as an int and keeps its low 16 bits. Throws
  // JSONDecoder::err.
  void decode_json(JSONObj* obj);

  // Binary frame, version 1 (oldest compatible 1): protocol, hostname, http_redirect_code
  // (2 bytes).
  void encode(vorn::buffer::list& bl) const;
  // Reads one frame into this value and leaves `p` just after it. Throws
  // vorn::buffer::malformed_input naming kZIBRedirectInfoDecodeSignature, or
  // vorn::buffer::end_of_buffer.
  void decode(vorn::buffer::list::const_iterator& p);

  friend bool operator==(const ZIBRedirectInfo&, const ZIBRedirectInfo&) = default;
};

// When a routing rule applies: keys beginning with `key_prefix_equals` (empty: every key) and
// requests answered with `http_error_code_returned_equals` (0: requests without an error).
struct ZIBBWRoutingRuleCondition {
  std::string key_prefix_equals;
  uint16_t http_error_code_returned_equals = 0;

  // Byte-wise prefix test; no wildcards, no case folding.
  bool check_key_condition(std::string_view key) const;

  // "KeyPrefixEquals" and "HttpErrorCodeReturnedEquals", each only when set.
  void dump_xml(vorn::Formatter* f) const;
  // Both optional. A code outside 400..599 throws ZIBXMLDecoder::err and is not stored.
  void decode_xml(XMLObj* obj);
  // "key_prefix_equals", "http_error_code_returned_equals" (signed integer).
  void dump(vorn::Formatter* f) const;
  // Both optional, no range check; the code keeps its low 16 bits. Throws JSONDecoder::err.
  void decode_json(JSONObj* obj);

  // Binary frame, version 1 (oldest compatible 1): key_prefix_equals,
  // http_error_code_returned_equals (2 bytes).
  void encode(vorn::buffer::list& bl) const;
  // Reads one frame into this value and leaves `p` just after it. Throws
  // vorn::buffer::malformed_input naming kZIBBWRoutingRuleConditionDecodeSignature, or
  // vorn::buffer::end_of_buffer.
  void decode(vorn::buffer::list::const_iterator& p);

  friend bool operator==(const ZIBBWRoutingRuleCondition&,
                         const ZIBBWRoutingRuleCondition&) = default;
};

// What a routing rule does: the target, and either a replacement for the matched key prefix
// or (when no prefix replacement is set) for the whole key.
struct ZIBBWRedirectInfo {
  ZIBRedirectInfo redirect;
  std::string replace_key_prefix_with;
  std::string replace_key_with;

  // "Protocol", "HostName", "HttpRedirectCode", "ReplaceKeyPrefixWith", "ReplaceKeyWith",
  // each only when set.
  void dump_xml(vorn::Formatter* f) const;
  // All optional. Throws ZIBXMLDecoder::err for a code outside 301..399 and when both
  // replacement elements are present (even empty).
  void decode_xml(XMLObj* obj);
  // "redirect" (object), "replace_key_prefix_with", "replace_key_with".
  void dump(vorn::Formatter* f) const;
  // All optional. Throws JSONDecoder::err.
  void decode_json(JSONObj* obj);

  // Binary frame, version 1 (oldest compatible 1): the redirect (its own frame),
  // replace_key_prefix_with, replace_key_with.
  void encode(vorn::buffer::list& bl) const;
  // Reads one frame into this value and leaves `p` just after it. Throws
  // vorn::buffer::malformed_input naming kZIBBWRedirectInfoDecodeSignature, or
  // vorn::buffer::end_of_buffer.
  void decode(vorn::buffer::list::const_iterator& p);

  friend bool operator==(const ZIBBWRedirectInfo&, const ZIBBWRedirectInfo&) = default;
};

struct ZIBBWRoutingRule {
  ZIBBWRoutingRuleCondition condition;
  ZIBBWRedirectInfo redirect_info;

  // Builds the redirect location for `key`: scheme and host from the rule, else the defaults,
  // then the key with the rule's replacement applied. In every one of these texts (scheme,
  // host, key and replacements) each control byte (0x00-0x1f, 0x7f) is written as "%XX" with
  // upper-case digits, so no location splits a header; nothing else is escaped. A
  // redirect-all target goes through here too, as the rule should_redirect makes of it.
  // `redirect_code` is set to the rule's code when it has one and otherwise keeps the caller's
  // value. The key is not checked against the rule's condition; selection does that.
  void apply_rule(const std::string& default_protocol, const std::string& default_hostname,
                  std::string_view key, std::string* redirect, int* redirect_code) const;

  // "Condition" then "Redirect" sections, both always written, even when empty.
  void dump_xml(vorn::Formatter* f) const;
  // "Condition" (absent: empty condition) and "Redirect" (absent: empty redirect), both
  // optional; inner failures are prefixed with the element name. Throws ZIBXMLDecoder::err.
  void decode_xml(XMLObj* obj);
  // "condition" and "redirect_info" objects.
  void dump(vorn::Formatter* f) const;
  // Both optional. Throws JSONDecoder::err.
  void decode_json(JSONObj* obj);

  // Binary frame, version 1 (oldest compatible 1): the condition and the redirect
  // info, each in its own frame.
  void encode(vorn::buffer::list& bl) const;
  // Reads one frame into this value and leaves `p` just after it. Throws
  // vorn::buffer::malformed_input naming kZIBBWRoutingRuleDecodeSignature, or
  // vorn::buffer::end_of_buffer.
  void decode(vorn::buffer::list::const_iterator& p);

  friend bool operator==(const ZIBBWRoutingRule&, const ZIBBWRoutingRule&) = default;
};

// The routing rules in the order read; the first matching rule wins. The lookups hand out a
// pointer into `rules`, valid while the rules are neither changed nor destroyed; when nothing
// matches they return false and leave the out pointer as it was. An error code is compared
// with a rule's code on its low 16 bits.
struct ZIBBWRoutingRules {
  std::list<ZIBBWRoutingRule> rules;

  bool check_key_condition(std::string_view key, const ZIBBWRoutingRule** rule) const;
  bool check_error_code_condition(int error_code, const ZIBBWRoutingRule** rule) const;
  bool check_key_and_error_code_condition(std::string_view key, int error_code,
                                          const ZIBBWRoutingRule** rule) const;

  // An array "rules" of the rules, each written as "obj".
  void dump(vorn::Formatter* f) const;
  // "rules", optional: absent empties the list. Throws JSONDecoder::err.
  void decode_json(JSONObj* obj);

  // Binary frame, version 1 (oldest compatible 1): the number of rules (4 bytes), then each
  // rule's frame in list order.
  void encode(vorn::buffer::list& bl) const;
  // Empties `rules`, then appends and decodes one rule per count, so that on a failure the
  // rules read so far (the last one partly) remain. A count larger than the rules this
  // frame's body can hold (each takes at least its 6-byte frame header) throws
  // vorn::buffer::end_of_buffer before any rule is read. Throws vorn::buffer::malformed_input
  // naming kZIBBWRoutingRulesDecodeSignature (or a rule's signature), or
  // vorn::buffer::end_of_buffer.
  void decode(vorn::buffer::list::const_iterator& p);

  friend bool operator==(const ZIBBWRoutingRules&, const ZIBBWRoutingRules&) = default;
};

// The website configuration of a bucket. A non-empty redirect_all.hostname overrides
// everything else.
struct ZIBBucketWebsiteConf {
  ZIBRedirectInfo redirect_all;
  std::string index_doc_suffix;  // empty: no index document
  std::string error_doc;         // empty: no error document
  // Carried only by the bucket record's binary form; nothing here reads them.
  std::string aux_text_1;
  std::string aux_text_2;
  bool aux_flag = false;
  // Set only by decode_xml, when the document has the element.
  bool has_redirect_all = false;
  bool has_index_document = false;
  ZIBBWRoutingRules routing_rules;

  // With a redirect-all host: a rule to that host (status 301, no replacements), whatever
  // the key and error code. Otherwise a copy of the first rule matching both the key and
  // the error code (0 for a request without error). False, `redirect` untouched, when none.
  bool should_redirect(std::string_view key, int http_error_code, ZIBBWRoutingRule* redirect) const;

  // The key to serve for `key` with the index document: the suffix for an empty key, key +
  // suffix for a key ending in "/", the key itself when `is_file`, else key + "/" + suffix.
  // False, `effective_key` untouched, when there is no index document.
  bool get_effective_key(std::string_view key, std::string* effective_key, bool is_file) const;

  // The parts of the S3 document, each only when set: "RedirectAllRequestsTo",
  // "IndexDocument", "ErrorDocument", "RoutingRules". The caller opens the document element.
  void dump_xml(vorn::Formatter* f) const;
  // Reads the children of the document element (the caller checks its name). A
  // "RedirectAllRequestsTo" element is read alone and ends the read; otherwise the index and
  // error documents (absent: kept as they were) and the routing rules (absent: emptied).
  // Throws ZIBXMLDecoder::err; parts read before a failure keep their new values.
  void decode_xml(XMLObj* obj);
  // Only "redirect_all" when its host is set; otherwise "index_doc_suffix", "error_doc" and
  // "routing_rules", even when empty.
  void dump(vorn::Formatter* f) const;
  // All four members optional, no XML range checks, flags untouched. Throws JSONDecoder::err.
  void decode_json(JSONObj* obj);

  // Binary frame, version 2 (oldest compatible 1), the bucket record's "website_conf":
  // index_doc_suffix, error_doc, routing_rules (frame), redirect_all (frame), then from
  // version 2 aux_text_1, aux_text_2, aux_flag (1 byte). The has_* flags are not carried.
  void encode(vorn::buffer::list& bl) const;
  // Reads a frame of version 1 or later (a version-1 frame leaves the aux members as they
  // were; bytes of a newer writer are skipped). Throws vorn::buffer::malformed_input naming
  // kZIBBucketWebsiteConfDecodeSignature (or a nested decoder's), or
  // vorn::buffer::end_of_buffer; members read before a failure keep their new values.
  void decode(vorn::buffer::list::const_iterator& p);

  friend bool operator==(const ZIBBucketWebsiteConf&, const ZIBBucketWebsiteConf&) = default;
};

// The "RoutingRule" children of a "RoutingRules" element, in document order; an inner failure
// passes unchanged.
void decode_xml_obj(std::list<ZIBBWRoutingRule>& rules, XMLObj* obj);
// The entries of a JSON array, in order.
void decode_json_obj(std::list<ZIBBWRoutingRule>& rules, JSONObj* obj);

// Signature texts naming the binary decoders in their malformed-input errors.
inline constexpr std::string_view kZIBRedirectInfoDecodeSignature =
    "void ZIBRedirectInfo::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZIBBWRoutingRuleConditionDecodeSignature =
    "void ZIBBWRoutingRuleCondition::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZIBBWRedirectInfoDecodeSignature =
    "void ZIBBWRedirectInfo::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZIBBWRoutingRuleDecodeSignature =
    "void ZIBBWRoutingRule::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZIBBWRoutingRulesDecodeSignature =
    "void ZIBBWRoutingRules::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
inline constexpr std::string_view kZIBBucketWebsiteConfDecodeSignature =
    "void ZIBBucketWebsiteConf::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
