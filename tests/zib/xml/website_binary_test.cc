/*
 * Pins the byte layout of the bucket website configuration and its nested records, and checks how
 * decoding treats older, newer, damaged and truncated frames. Helpers build the expected bytes by
 * hand, from redirect_frame up through rule_frame and rules_frame to website_v1_body. full_conf
 * and full_conf_bytes describe one configuration as an object and as bytes, so they must change
 * together. Each record has its own 6-byte header of version, compat and body length, and a
 * successful decode leaves the cursor at the end of that body.
 */
#include <gtest/gtest.h>

#include <string>

#include "buffer/error.h"
#include "buffer/list.h"
#include "include/encoding.h"
#include "support/wire.h"
#include "zib/xml/website.h"

using vorn::buffer::list;
using namespace std::string_literals;

namespace {

using wire::bytes;
using wire::expect_decode_fails;
using wire::frame;
using wire::hex;
using wire::le32;
using wire::str;

constexpr char kMalformed[] = ": Malformed input [buffer:3]";

std::string encoded(const ZIBBucketWebsiteConf& conf) {
  list bl;
  conf.encode(bl);
  return bl.to_str();
}

// Low byte first: 404 is 0x0194 and gives 94 01. The braces build the string from two chars, so
// zero bytes are kept and u16(0) still has length 2.
std::string u16(uint16_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }

// Hand-built frames in the order the decoders read them.
std::string redirect_frame(const std::string& protocol, const std::string& host, uint16_t code) {
  return frame(1, 1, str(protocol) + str(host) + u16(code));
}
// redirect must already be a complete frame, as redirect_frame makes it. With empty fields the
// condition frame takes 12 bytes, the redirect part 30 and the outer header 6, which makes 48.
std::string rule_frame(const std::string& prefix, uint16_t error_code, const std::string& redirect,
                       const std::string& replace_prefix, const std::string& replace_key) {
  return frame(1, 1,
               frame(1, 1, str(prefix) + u16(error_code)) +
                   frame(1, 1, redirect + str(replace_prefix) + str(replace_key)));
}
// count is written as given, not derived from rules, so a test can claim more rules than follow.
std::string rules_frame(uint32_t count, const std::string& rules) {
  return frame(1, 1, le32(count) + rules);
}
// Returns a body without a header. Callers wrap it in frame, and for version 2 they first append
// the two auxiliary strings and the flag byte. rules and redirect_all must be complete frames.
std::string website_v1_body(const std::string& index, const std::string& error,
                            const std::string& rules, const std::string& redirect_all) {
  return str(index) + str(error) + rules + redirect_all;
}

// The first rule replaces a key prefix and the second a whole key, so swapping those two fields in
// the encoding would change the bytes. redirect_all stays at its default, which full_conf_bytes
// mirrors with an empty redirect frame.
ZIBBucketWebsiteConf full_conf() {
  ZIBBucketWebsiteConf conf;
  conf.index_doc_suffix = "index.html";
  conf.error_doc = "err.html";
  conf.aux_text_1 = "a1";
  conf.aux_text_2 = "a2";
  conf.aux_flag = true;
  ZIBBWRoutingRule r1;
  r1.condition.key_prefix_equals = "docs/";
  r1.condition.http_error_code_returned_equals = 404;
  r1.redirect_info.redirect = {"https", "example.com", 301};
  r1.redirect_info.replace_key_prefix_with = "documents/";
  ZIBBWRoutingRule r2;
  r2.redirect_info.replace_key_with = "error.html";
  conf.routing_rules.rules = {r1, r2};
  return conf;
}

// full_conf() as its version-2 frame, spelled out field by field.
std::string full_conf_bytes() {
  const std::string rules = rules_frame(
      2, rule_frame("docs/", 404, redirect_frame("https", "example.com", 301), "documents/", "") +
             rule_frame("", 0, redirect_frame("", "", 0), "", "error.html"));
  return frame(2, 1,
               website_v1_body("index.html", "err.html", rules, redirect_frame("", "", 0)) +
                   str("a1") + str("a2") + "\x01"s);
}

// The length 2b is 43: two empty strings of 4, a rules frame of 10, a redirect frame of 16, two
// auxiliary strings of 4 and the flag byte. The header brings it to 49.
TEST(WebsiteBinary, DefaultConfigurationEncodesToFortyNineBytes) {
  const std::string expected =
      "02 01 2b 00 00 00 "
      "00 00 00 00 "
      "00 00 00 00 "
      "01 01 04 00 00 00 00 00 00 00 "
      "01 01 0a 00 00 00 00 00 00 00 00 00 00 00 00 00 "
      "00 00 00 00 "
      "00 00 00 00 "
      "00";
  EXPECT_EQ(hex(encoded(ZIBBucketWebsiteConf{})), expected);
}

TEST(WebsiteBinary, WritesAndReadsFieldsInFrameOrder) {
  const ZIBBucketWebsiteConf conf = full_conf();
  EXPECT_EQ(hex(encoded(conf)), hex(full_conf_bytes()));

  // Decodes the hand-built bytes, not the output of encode, so matching mistakes in the two
  // directions cannot hide each other.
  const list bl = bytes(full_conf_bytes());
  auto p = bl.cbegin();
  ZIBBucketWebsiteConf out;
  out.decode(p);
  EXPECT_EQ(out, conf);
  EXPECT_TRUE(p.end());
}

TEST(WebsiteBinary, RedirectAllRoundTripsAndFlagsAreNotCarried) {
  ZIBBucketWebsiteConf conf;
  conf.redirect_all = {"http", "www.example.org", 302};
  conf.has_redirect_all = true;
  conf.has_index_document = true;
  list bl;
  conf.encode(bl);
  auto p = bl.cbegin();
  ZIBBucketWebsiteConf out;
  out.decode(p);
  EXPECT_EQ(out.redirect_all, conf.redirect_all);
  // Both flags were true in conf, so code that reads them cannot rely on a round trip to preserve
  // them.
  EXPECT_FALSE(out.has_redirect_all);
  EXPECT_FALSE(out.has_index_document);
}

TEST(WebsiteBinary, DecodeReplacesRulesAndOverwritesMembers) {
  ZIBBucketWebsiteConf out = full_conf();
  // full_conf leaves redirect_all at its default; without a value here, a decode that skipped this
  // member would go unnoticed.
  out.redirect_all.hostname = "old";
  list bl;
  ZIBBucketWebsiteConf{}.encode(bl);
  auto p = bl.cbegin();
  out.decode(p);
  EXPECT_EQ(out, ZIBBucketWebsiteConf{});
}

TEST(WebsiteBinary, VersionOneFrameKeepsTheAuxiliaryMembers) {
  const list bl = bytes(
      frame(1, 1,
            website_v1_body("i", "e", rules_frame(0, ""), redirect_frame("https", "h", 307))) +
      str("after"));
  ZIBBucketWebsiteConf out;
  // A version 1 body ends with redirect_all. A decoder that read on would take the string "after"
  // into aux_text_1; instead these members keep what they held, so decoding into a reused object
  // can leave old values in place.
  out.aux_text_1 = "keep1";
  out.aux_text_2 = "keep2";
  out.aux_flag = true;
  auto p = bl.cbegin();
  out.decode(p);
  EXPECT_EQ(out.index_doc_suffix, "i");
  EXPECT_EQ(out.error_doc, "e");
  EXPECT_EQ(out.redirect_all, (ZIBRedirectInfo{"https", "h", 307}));
  EXPECT_EQ(out.aux_text_1, "keep1");
  EXPECT_EQ(out.aux_text_2, "keep2");
  EXPECT_TRUE(out.aux_flag);
  std::string next;
  vorn::decode(next, p);
  EXPECT_EQ(next, "after");
}

TEST(WebsiteBinary, NewerFrameIsReadAndItsExtraBytesSkipped) {
  // The flag byte and the text behind it are separate literals because hex escapes are greedy:
  // joined, \x05f would be read as the single byte 0x5f.
  const std::string body =
      website_v1_body("i", "e", rules_frame(0, ""), redirect_frame("", "", 0)) + str("x") +
      str("y") + "\x05"s + "future bytes"s;
  const list bl = bytes(frame(3, 1, body) + str("after"));
  ZIBBucketWebsiteConf out;
  auto p = bl.cbegin();
  out.decode(p);
  EXPECT_EQ(out.aux_text_1, "x");
  EXPECT_EQ(out.aux_text_2, "y");
  EXPECT_TRUE(out.aux_flag);  // any non-zero byte
  std::string next;
  vorn::decode(next, p);
  EXPECT_EQ(next, "after");
}

TEST(WebsiteBinary, DecodersRefuseBadFramesNamingThemselves) {
  const std::string sig_conf =
      "void ZIBBucketWebsiteConf::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
  const std::string sig_rules =
      "void ZIBBWRoutingRules::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
  const std::string sig_rule =
      "void ZIBBWRoutingRule::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
  const std::string sig_cond =
      "void ZIBBWRoutingRuleCondition::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
  const std::string sig_bwredirect =
      "void ZIBBWRedirectInfo::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
  const std::string sig_redirect =
      "void ZIBRedirectInfo::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
  // The message gives the decoder's own version first, 2 for the configuration and 1 for the
  // others, then the frame's version and compat. The bodies used with it are empty, so the compat
  // check has to come before any field is read.
  const auto too_new = [](const std::string& sig, int code_v) {
    return "Decoder at '" + sig + "' v=" + std::to_string(code_v) +
           " cannot decode v=3 minimal_decoder=3" + kMalformed;
  };
  const auto past_end = [](const std::string& sig) {
    return sig + " decode past end of struct encoding" + kMalformed;
  };
  const std::string empty_redirect = redirect_frame("", "", 0);

  expect_decode_fails<ZIBBucketWebsiteConf>(frame(3, 3, ""), too_new(sig_conf, 2), "conf v3/3");
  expect_decode_fails<ZIBBWRoutingRules>(frame(3, 3, ""), too_new(sig_rules, 1), "rules v3/3");
  expect_decode_fails<ZIBBWRoutingRule>(frame(3, 3, ""), too_new(sig_rule, 1), "rule v3/3");
  expect_decode_fails<ZIBBWRoutingRuleCondition>(frame(3, 3, ""), too_new(sig_cond, 1),
                                                 "condition v3/3");
  expect_decode_fails<ZIBBWRedirectInfo>(frame(3, 3, ""), too_new(sig_bwredirect, 1),
                                         "bw redirect v3/3");
  expect_decode_fails<ZIBRedirectInfo>(frame(3, 3, ""), too_new(sig_redirect, 1), "redirect v3/3");

  // A body length beyond the input.
  expect_decode_fails<ZIBBucketWebsiteConf>("\x02\x01\x40\x00\x00\x00"s + str("i"),
                                            past_end(sig_conf), "conf length past input");
  // The fields run past the body the frame declares.
  expect_decode_fails<ZIBRedirectInfo>(frame(1, 1, str("https")) + str("h") + u16(0),
                                       past_end(sig_redirect), "redirect read past body");
  // The prefix fills the 5-byte body and the code comes from the 2 bytes behind it. Those reads
  // succeed, and the check at the end of the frame is what fails.
  expect_decode_fails<ZIBBWRoutingRuleCondition>(frame(1, 1, str("p")) + u16(404),
                                                 past_end(sig_cond), "condition read past body");

  // A nested decoder's error passes through the containing ones unchanged.
  expect_decode_fails<ZIBBucketWebsiteConf>(
      frame(2, 1, website_v1_body("", "", frame(1, 2, le32(0)), empty_redirect)),
      "Decoder at '" + sig_rules + "' v=1 cannot decode v=1 minimal_decoder=2" + kMalformed,
      "rules frame inside conf");
  // A rule reads its condition before its redirect part, so the bad condition header decides the
  // error although the frame after it is well formed.
  expect_decode_fails<ZIBBWRoutingRules>(
      rules_frame(1,
                  frame(1, 1, frame(2, 2, "") + frame(1, 1, empty_redirect + str("") + str("")))),
      "Decoder at '" + sig_cond + "' v=1 cannot decode v=2 minimal_decoder=2" + kMalformed,
      "condition frame inside rules");
  expect_decode_fails<ZIBBWRedirectInfo>(
      frame(1, 1, frame(4, 2, "") + str("") + str("")),
      "Decoder at '" + sig_redirect + "' v=1 cannot decode v=4 minimal_decoder=2" + kMalformed,
      "redirect frame inside bw redirect");
}

TEST(WebsiteBinary, RuleCountBeyondTheFramesFails) {
  const std::string one_rule = rule_frame("p", 0, redirect_frame("", "", 0), "", "");
  // Alone: the input ends where the second rule should start.
  expect_decode_fails<ZIBBWRoutingRules>(rules_frame(2, one_rule), "", "count 2, one rule");
  // A huge count ends at the input's end, without building a huge list first.
  {
    const list bl = bytes(rules_frame(0xffffffff, one_rule));
    auto p = bl.cbegin();
    ZIBBWRoutingRules rules;
    EXPECT_THROW(rules.decode(p), vorn::buffer::end_of_buffer);
    EXPECT_LE(rules.rules.size(), 2u);
  }
  // Inside a configuration the surplus count reaches into the following frames; either error
  // is acceptable, but never success.
  const list bl =
      bytes(frame(2, 1,
                  website_v1_body("", "", rules_frame(3, one_rule), redirect_frame("", "", 0)) +
                      str("") + str("") + "\x00"s));
  auto p = bl.cbegin();
  ZIBBucketWebsiteConf out;
  EXPECT_THROW(out.decode(p), vorn::buffer::error);
}

TEST(WebsiteBinary, RuleCountIsCheckedAgainstItsOwnFrameBeforeAnyRuleIsBuilt) {
  const std::string minimal_rule = rule_frame("", 0, redirect_frame("", "", 0), "", "");
  ASSERT_EQ(minimal_rule.size(), 48u);
  // With 48000 bytes behind the frame, a throw at count 9 cannot come from the input running out;
  // it has to come from the limit set by the frame.
  std::string many_rules;
  for (int i = 0; i < 1000; ++i) many_rules += minimal_rule;
  struct Case {
    const char* name;
    std::string input;
  } cases[] = {
      // Were the count read against the whole input, the rules after the frame would be built.
      {"huge count, rules after the frame", rules_frame(0xffffffff, minimal_rule) + many_rules},
      // At 6 bytes a rule (its frame header), 48 bytes hold no more than 8.
      {"count 9, one rule in the frame", rules_frame(9, minimal_rule) + many_rules},
      {"count 1, nothing in the frame", rules_frame(1, "") + many_rules},
      // The list is emptied before the count is read.
      {"count cut short", frame(1, 1, "\x01\x00"s)},
  };
  for (const auto& c : cases) {
    const list bl = bytes(c.input);
    auto p = bl.cbegin();
    ZIBBWRoutingRules rules;
    // Starts non-empty so that a size of 0 afterwards shows the list was cleared, even when the
    // count cannot be read in full.
    rules.rules.resize(3);
    EXPECT_THROW(rules.decode(p), vorn::buffer::end_of_buffer) << c.name;
    EXPECT_EQ(rules.rules.size(), 0u) << c.name;
  }

  // A frame of rules of the smallest size is read whole.
  const list bl = bytes(rules_frame(3, minimal_rule + minimal_rule + minimal_rule));
  auto p = bl.cbegin();
  ZIBBWRoutingRules rules;
  rules.decode(p);
  EXPECT_TRUE(p.end());
  EXPECT_EQ(rules.rules.size(), 3u);
}

TEST(WebsiteBinary, EveryTruncationFailsWithABufferError) {
  const std::string full = full_conf_bytes();
  // Prefixes under 6 bytes cut the outer header; from 6 on, the header declares more body than is
  // left. The loop stops before the full length, which decodes successfully.
  for (std::size_t n = 0; n < full.size(); ++n) {
    const list bl = bytes(full.substr(0, n));
    auto p = bl.cbegin();
    ZIBBucketWebsiteConf out;
    EXPECT_THROW(out.decode(p), vorn::buffer::error) << "prefix of " << n << " bytes";
  }
}

// Five frames sit back to back in one list, so each decoder must stop at the end of its own frame,
// and the decode calls must follow the order of the encode calls.
TEST(WebsiteBinary, NestedRecordsRoundTripAlone) {
  const ZIBBucketWebsiteConf conf = full_conf();
  const ZIBBWRoutingRule& rule = conf.routing_rules.rules.front();
  list bl;
  rule.condition.encode(bl);
  rule.redirect_info.redirect.encode(bl);
  rule.redirect_info.encode(bl);
  rule.encode(bl);
  conf.routing_rules.encode(bl);

  auto p = bl.cbegin();
  ZIBBWRoutingRuleCondition condition;
  ZIBRedirectInfo redirect;
  ZIBBWRedirectInfo redirect_info;
  ZIBBWRoutingRule rule_out;
  ZIBBWRoutingRules rules_out;
  // The five existing entries must give way to the two decoded rules, not have them appended.
  rules_out.rules.resize(5);
  condition.decode(p);
  redirect.decode(p);
  redirect_info.decode(p);
  rule_out.decode(p);
  rules_out.decode(p);
  EXPECT_TRUE(p.end());
  EXPECT_EQ(condition, rule.condition);
  EXPECT_EQ(redirect, rule.redirect_info.redirect);
  EXPECT_EQ(redirect_info, rule.redirect_info);
  EXPECT_EQ(rule_out, rule);
  EXPECT_EQ(rules_out, conf.routing_rules);
}

}  // namespace
