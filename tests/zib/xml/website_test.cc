/*
 * Exercises the website configuration of a bucket from four sides: choosing a routing rule for a
 * key and error code, building the redirect location, and converting the configuration to and from
 * XML and JSON. The helpers at the top wrap one conversion each and turn a decoder exception into
 * an optional error text, so a test can compare failures as plain values. Most tests walk a local
 * table of cases, many with out values pre-filled with marker text, so that a missing write or an
 * unwanted one shows up. A redirect usually takes two steps: should_redirect copies the winning
 * rule out, then apply_rule turns that rule and the key into a location and status. Rule order,
 * the 16-bit width of codes and the differences between the two readers are pinned here, so a
 * change to any of them should fail a test.
 */
#include "zib/xml/website.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/json_codec.h"
#include "support/json_forms.h"
#include "zib/xml/xml.h"

namespace {

constexpr char kDoc[] = "WebsiteConfiguration";

// Fields not named in the parameters keep their defaults. An empty prefix matches every key and
// code 0 stands for "no error", so make_rule("", 0) gives a rule that applies to every request
// without an error.
ZIBBWRoutingRule make_rule(std::string prefix, uint16_t error_code, std::string host = "") {
  ZIBBWRoutingRule r;
  r.condition.key_prefix_equals = std::move(prefix);
  r.condition.http_error_code_returned_equals = error_code;
  r.redirect_info.redirect.hostname = std::move(host);
  return r;
}

// Reads a whole website document into `conf`; the error text, or nullopt on success.
std::optional<std::string> read_xml(const std::string& body, ZIBBucketWebsiteConf& conf) {
  const std::string doc = std::string("<") + kDoc + ">" + body + "</" + kDoc + ">";
  // The parser stays in scope until decoding is over, because root is a pointer obtained from it.
  ZIBXMLParser parser;
  EXPECT_TRUE(parser.init());
  EXPECT_TRUE(parser.parse(doc.data(), static_cast<int>(doc.size()), 1)) << doc;
  XMLObj* root = parser.find_first(kDoc);
  EXPECT_NE(root, nullptr);
  // EXPECT_NE records the failure but lets the function go on, so this return is what prevents a
  // null root from being dereferenced below.
  if (!root) return "no document element";
  try {
    // Only the decoder's own error type is caught. Any other exception leaves the helper and fails
    // the calling test. After an error, conf may hold the parts that were read before the failing
    // one.
    conf.decode_xml(root);
  } catch (const ZIBXMLDecoder::err& e) {
    return e.what();
  }
  return std::nullopt;
}

ZIBBucketWebsiteConf from_xml(const std::string& body) {
  ZIBBucketWebsiteConf conf;
  auto error = read_xml(body, conf);
  // The streamed text is evaluated only when the expectation fails, which is exactly when error
  // holds a value, so the dereference is valid.
  EXPECT_FALSE(error) << *error;
  return conf;
}

// The document element is opened here because dump_xml writes only the parts inside it. This
// mirrors read_xml, which adds the same element around a body.
std::string to_xml(const ZIBBucketWebsiteConf& conf) {
  vorn::XMLFormatter f;
  f.open_object_section(kDoc);
  conf.dump_xml(&f);
  f.close_section();
  return f.flush_to_string();
}

// The formatter is an rvalue reference so that the default can be a temporary, which lives until
// the call's full expression ends, and so that a caller can pass a different formatter with
// std::move. The outer object is opened here because dump writes members only, without braces of
// their own.
std::string to_json(const auto& value, vorn::Formatter&& f = vorn::JSONFormatter()) {
  f.open_object_section("");
  value.dump(&f);
  f.close_section();
  return f.flush_to_string();
}

// Works for any type with a decode_json member, such as the whole configuration or just a rule
// list. The value is changed in place, so callers that pass a filled object can see which members
// the reader resets and which it leaves alone.
template <class T>
std::optional<std::string> read_json(const std::string& text, T& value) {
  JSONObj obj;
  EXPECT_TRUE(obj.parse(text)) << text;
  try {
    value.decode_json(&obj);
  } catch (const JSONDecoder::err& e) {
    return e.what();
  }
  return std::nullopt;
}

// ---- rule selection ----

TEST(WebsiteKeyCondition, PrefixMatchIsByteWiseWithoutWildcardsOrCaseFolding) {
  // The last two cases build strings with an explicit length, since a plain literal would stop at
  // the embedded zero byte. With prefix "a\0b", the key "a" must fail: a comparison that stopped
  // at the zero would see "a" on both sides and match.
  struct Case {
    std::string prefix;
    std::string key;
    bool expected;
  } cases[] = {
      {"", "", true},
      {"", "anything", true},
      {"docs/", "docs/x", true},
      {"docs/", "docs/", true},
      {"docs/", "docs", false},  // shorter than the prefix
      {"docs/", "Docs/x", false},
      {"docs/", "img/docs/x", false},
      {"a*", "abc", false},
      {"a*", "a*bc", true},
      {std::string("a\0b", 3), std::string("a\0bc", 4), true},
      {std::string("a\0b", 3), "a", false},
  };
  for (const auto& c : cases) {
    ZIBBWRoutingRuleCondition cond;
    cond.key_prefix_equals = c.prefix;
    EXPECT_EQ(cond.check_key_condition(c.key), c.expected)
        << "prefix '" << c.prefix << "' key '" << c.key << "'";
  }
}

// Rule 0: prefix docs/ without error code; rule 1: any key with 404; rule 2: img/ with 503.
class WebsiteRuleSelection : public ::testing::Test {
 protected:
  WebsiteRuleSelection() {
    // The order matters as much as the content. Rule 1 has an empty prefix and stands before rule
    // 2, so a lookup by key alone can never get as far as img/, while a lookup with code 503 can.
    conf.routing_rules.rules = {make_rule("docs/", 0, "a.example"), make_rule("", 404, "b.example"),
                                make_rule("img/", 503, "c.example")};
  }

  // Index of `rule` in the configuration's own list, or -1 when it points elsewhere.
  int index_of(const ZIBBWRoutingRule* rule) const {
    // Compares addresses, not values, so a pointer to an equal copy gives -1. This proves that the
    // lookup hands out an element of the list itself.
    int i = 0;
    for (const auto& r : conf.routing_rules.rules) {
      if (&r == rule) return i;
      ++i;
    }
    return -1;
  }

  ZIBBucketWebsiteConf conf;
  // Lies outside the rule list, so its address is a start value for out pointers that no
  // successful lookup can return.
  const ZIBBWRoutingRule sentinel;
};

// Both conditions must hold, and a rule without an error code holds only for code 0. For "docs/x"
// with 404, rule 0 fits the prefix but has code 0, so the search goes on to rule 1. For "docs/x"
// with 503, rule 2 has the code but the wrong prefix, so nothing matches. Codes are cut to 16
// bits: 65536 becomes 0 and selects rule 0, while -1 becomes 65535 and selects none.
TEST_F(WebsiteRuleSelection, KeyAndErrorCodeSelectFirstRuleWhereBothHold) {
  struct Case {
    std::string key;
    int code;
    int expected;  // rule index, -1 for none
  } cases[] = {
      {"docs/x", 0, 0},           {"docs/x", 404, 1},  {"img/y", 0, -1}, {"img/y", 404, 1},
      {"img/y", 503, 2},          {"docs/x", 503, -1}, {"", 0, -1},      {"", 404, 1},
      {"docs/x", 404 + 65536, 1},  // compared on the low 16 bits
      {"docs/x", 65536, 0},       {"docs/x", -1, -1},
  };
  for (const auto& c : cases) {
    // Adds the case to every failure message below, which would otherwise show only the line
    // inside the loop.
    SCOPED_TRACE("key '" + c.key + "' code " + std::to_string(c.code));
    const ZIBBWRoutingRule* found = &sentinel;
    const bool matched =
        conf.routing_rules.check_key_and_error_code_condition(c.key, c.code, &found);
    EXPECT_EQ(matched, c.expected >= 0);
    if (c.expected >= 0) {
      EXPECT_EQ(index_of(found), c.expected);
    } else {
      EXPECT_EQ(found, &sentinel) << "out pointer changed without a match";
    }

    // Asks the same question through the configuration, which copies the rule instead of pointing
    // at it. No redirect-all host is set in the fixture, so should_redirect has to give the same
    // answer as the rule list.
    ZIBBWRoutingRule out = make_rule("untouched", 1, "untouched");
    const ZIBBWRoutingRule before = out;
    EXPECT_EQ(conf.should_redirect(c.key, c.code, &out), c.expected >= 0);
    if (c.expected >= 0) {
      EXPECT_EQ(out, *std::next(conf.routing_rules.rules.begin(), c.expected));
    } else {
      EXPECT_EQ(out, before) << "out rule changed without a match";
    }
  }
}

// By key alone, "img/y" selects rule 1 and not rule 2, because the empty prefix comes first. By
// code alone, 0 is an ordinary value to compare and finds rule 0. The negative code 503 - 65536 =
// -65033 has 503 in its low 16 bits, so it finds rule 2.
TEST_F(WebsiteRuleSelection, SingleConditionLookupsIgnoreTheOtherCondition) {
  struct Case {
    bool by_key;
    std::string key;
    int code;
    int expected;
  } cases[] = {
      {true, "docs/x", 0, 0}, {true, "img/y", 0, 1},  // the empty prefix matches every key
      {true, "", 0, 1},       {false, "", 0, 0},      // rule 0 holds code 0
      {false, "", 404, 1},    {false, "", 503, 2},
      {false, "", 500, -1},   {false, "", 503 - 65536, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("key '" + c.key + "' code " + std::to_string(c.code));
    const ZIBBWRoutingRule* found = &sentinel;
    const bool matched = c.by_key ? conf.routing_rules.check_key_condition(c.key, &found)
                                  : conf.routing_rules.check_error_code_condition(c.code, &found);
    EXPECT_EQ(matched, c.expected >= 0);
    // Folds three outcomes into one number: the index on a match, -1 for no match with the pointer
    // untouched, and -2 for no match with the pointer changed. As -2 is never expected, the last
    // outcome always fails.
    EXPECT_EQ(c.expected >= 0 ? index_of(found) : (found == &sentinel ? -1 : -2), c.expected);
  }
}

// Both rules have the same condition, so only their position in the document can decide. This also
// shows that reading the XML keeps the order of the elements.
TEST(WebsiteRuleOrder, FirstRuleInDocumentOrderWins) {
  const ZIBBucketWebsiteConf conf = from_xml(
      "<RoutingRules>"
      "<RoutingRule><Condition><KeyPrefixEquals>docs/</KeyPrefixEquals></Condition>"
      "<Redirect><HostName>first.example</HostName></Redirect></RoutingRule>"
      "<RoutingRule><Condition><KeyPrefixEquals>docs/</KeyPrefixEquals></Condition>"
      "<Redirect><HostName>second.example</HostName></Redirect></RoutingRule>"
      "</RoutingRules>");
  ZIBBWRoutingRule out;
  ASSERT_TRUE(conf.should_redirect("docs/a", 0, &out));
  EXPECT_EQ(out.redirect_info.redirect.hostname, "first.example");
}

TEST(WebsiteRedirectAll, EveryRequestGoesToTheHostWith301AndConfigIsUnchanged) {
  ZIBBucketWebsiteConf conf;
  // The configured code 302 differs on purpose from the 301 that the redirect must carry, so the
  // test can tell a fixed status from a copied one.
  conf.redirect_all = {"https", "all.example", 302};
  conf.index_doc_suffix = "index.html";
  conf.routing_rules.rules = {make_rule("docs/", 0, "rule.example")};
  const ZIBBucketWebsiteConf before = conf;

  ZIBBWRoutingRule expected;
  // Everything else stays at its default: the resulting rule carries no condition and no key
  // replacement, even when the key would match the docs/ rule configured above.
  expected.redirect_info.redirect = {"https", "all.example", 301};

  for (const auto& [key, code] : std::vector<std::pair<std::string, int>>{
           {"", 0}, {"docs/a", 0}, {"x", 404}, {"img/", 503}, {"y", -7}}) {
    // The out rule starts with values in its condition, host and key replacement. Comparing it
    // whole with the expected rule shows that should_redirect resets all of them and does not just
    // fill in the redirect.
    ZIBBWRoutingRule out = make_rule("stale", 404, "stale.example");
    out.redirect_info.replace_key_with = "stale";
    EXPECT_TRUE(conf.should_redirect(key, code, &out)) << key << " " << code;
    EXPECT_EQ(out, expected) << key << " " << code;
  }
  EXPECT_EQ(conf, before);
  // A set redirect-all host makes the JSON writer leave out all other members, so the index suffix
  // and the rule set above are missing from the text. The code is still the stored 302, as 301 is
  // applied only to the rule handed out.
  EXPECT_EQ(to_json(conf), R"({"redirect_all":{"protocol":"https","hostname":"all.example",)"
                           R"("http_redirect_code":302}})");
}

// ---- redirect location ----

TEST(WebsiteApplyRule, BuildsLocationFromRuleDefaultsAndKey) {
  // The location is scheme, "://", host, "/" and the key after replacement. An empty protocol or
  // host in the rule falls back to the arguments of apply_rule, and a code of 0 leaves the
  // caller's status as it was. A prefix replacement drops as many bytes as the prefix has:
  // "docs/a.html" loses 5, leaving "a.html" behind "documents/". The prefix is not compared again,
  // so the caller has to select the rule first; the 3-byte key "doc" simply has nothing left.
  struct Case {
    const char* name;
    std::string prefix;
    std::string replace_prefix;
    std::string replace_key;
    ZIBRedirectInfo target;
    std::string key;
    int status_in;
    std::string location;
    int status_out;
  } cases[] = {
      {"prefix replaced",
       "docs/",
       "documents/",
       "",
       {},
       "docs/a.html",
       302,
       "http://www.example/documents/a.html",
       302},
      {"key equal to prefix",
       "docs/",
       "documents/",
       "",
       {},
       "docs/",
       302,
       "http://www.example/documents/",
       302},
      {"key shorter than prefix is not checked",
       "docs/",
       "documents/",
       "",
       {},
       "doc",
       302,
       "http://www.example/documents/",
       302},
      {"prefix replacement with empty prefix keeps the key",
       "",
       "new/",
       "",
       {},
       "a/b",
       0,
       "http://www.example/new/a/b",
       0},
      {"whole key replaced",
       "docs/",
       "",
       "error.html",
       {},
       "docs/a.html",
       302,
       "http://www.example/error.html",
       302},
      {"prefix replacement wins over key replacement",
       "docs/",
       "d/",
       "k",
       {},
       "docs/x",
       0,
       "http://www.example/d/x",
       0},
      {"no replacement keeps the key",
       "docs/",
       "",
       "",
       {},
       "docs/a.html",
       302,
       "http://www.example/docs/a.html",
       302},
      {"rule scheme, host and status",
       "",
       "",
       "",
       {"https", "other.example", 307},
       "k",
       302,
       "https://other.example/k",
       307},
      {"rule host only",
       "",
       "",
       "",
       {"", "other.example", 0},
       "k",
       301,
       "http://other.example/k",
       301},
      {"printable and non-ASCII bytes are not escaped",
       "",
       "",
       "",
       {},
       "a b/%?&<\xc3\xa9~",
       0,
       "http://www.example/a b/%?&<\xc3\xa9~",
       0},
      {"empty key", "", "", "", {}, "", 0, "http://www.example/", 0},
  };
  for (const auto& c : cases) {
    ZIBBWRoutingRule rule;
    rule.condition.key_prefix_equals = c.prefix;
    rule.redirect_info.redirect = c.target;
    rule.redirect_info.replace_key_prefix_with = c.replace_prefix;
    rule.redirect_info.replace_key_with = c.replace_key;
    // A non-empty start value shows that the location is assigned and not appended to.
    std::string location = "stale";
    int status = c.status_in;
    rule.apply_rule("http", "www.example", c.key, &location, &status);
    EXPECT_EQ(location, c.location) << c.name;
    EXPECT_EQ(status, c.status_out) << c.name;
  }
}

// Bytes 0x00 to 0x1F and 0x7F become a percent sign with two uppercase hex digits, whichever text
// they come from. A raw CR LF in an HTTP Location header would end that header line, and the rest
// would be read as a new one. All other bytes stay, including the neighbours 0x20, 0x7E and 0x80.
// In the last case the key "p/d\x01" loses "p/" and gains "c\x7f", which gives "c%7Fd%01".
TEST(WebsiteApplyRule, ControlBytesInEveryTextArePercentEncoded) {
  struct Case {
    const char* name;
    std::string protocol;
    std::string host;
    std::string prefix;
    std::string replace_prefix;
    std::string replace_key;
    std::string key;
    std::string location;
  } cases[] = {
      {"CR LF in the key", "", "", "", "", "", "a\r\nSet-Cookie: x=1",
       "http://www.example/a%0D%0ASet-Cookie: x=1"},
      {"every control byte of the key", "", "", "", "", "", std::string("\0\x01\t\x1b\x1f\x7f", 6),
       "http://www.example/%00%01%09%1B%1F%7F"},
      {"bytes around the control range are kept", "", "", "", "", "", "\x20\x7e\x80",
       "http://www.example/ ~\x80"},
      {"key after a replaced prefix", "", "", "docs/", "d/", "", "docs/a\r\nb",
       "http://www.example/d/a%0D%0Ab"},
      {"prefix replacement", "", "", "docs/", "d\r\n/", "", "docs/a",
       "http://www.example/d%0D%0A/a"},
      {"whole key replacement", "", "", "", "", "e\nrror.html", "k",
       "http://www.example/e%0Arror.html"},
      {"CR LF in the host", "", "h.example\r\nSet-Cookie: sid=evil", "", "", "", "k",
       "http://h.example%0D%0ASet-Cookie: sid=evil/k"},
      {"every control byte of the host", "", std::string("h\0\x01\t\x1b\x1f\x7f", 7), "", "", "",
       "k", "http://h%00%01%09%1B%1F%7F/k"},
      {"CR LF in the protocol", "https\r\nX-Evil: 1", "h.example", "", "", "", "k",
       "https%0D%0AX-Evil: 1://h.example/k"},
      {"tab and escape in the protocol", "ht\ttp\x1b", "h.example", "", "", "", "k",
       "ht%09tp%1B://h.example/k"},
      {"every text at once", "a\n", "b\r", "p/", "c\x7f", "", "p/d\x01", "a%0A://b%0D/c%7Fd%01"},
  };
  for (const auto& c : cases) {
    ZIBBWRoutingRule rule;
    // Both texts are empty in the cases about keys, and the defaults passed to apply_rule then
    // supply the scheme and host.
    rule.redirect_info.redirect.protocol = c.protocol;
    rule.redirect_info.redirect.hostname = c.host;
    rule.condition.key_prefix_equals = c.prefix;
    rule.redirect_info.replace_key_prefix_with = c.replace_prefix;
    rule.redirect_info.replace_key_with = c.replace_key;
    std::string location;
    int status = 0;
    rule.apply_rule("http", "www.example", c.key, &location, &status);
    EXPECT_EQ(location, c.location) << c.name;
    // Checks the property itself, apart from the expected text, so a wrongly written table entry
    // cannot let a line break through unnoticed.
    EXPECT_EQ(location.find_first_of("\r\n"), std::string::npos) << c.name;
  }
}

// Follows the whole path from document to location. The XML parser turns references such as
// &#13;&#10; into real control bytes, and the reader keeps line breaks and indentation from
// pretty-printed elements, so the stored host may contain both. The encoding therefore has to
// happen while the location is built: a host of "\nh.example\n" comes out as "%0Ah.example%0A".
TEST(WebsiteApplyRule, ControlBytesFromTheDocumentNeverReachTheLocation) {
  struct Case {
    const char* name;
    std::string body;
    std::string location;
  } cases[] = {
      {"escaped CR LF in the redirect-all host",
       "<RedirectAllRequestsTo><HostName>h.example&#13;&#10;Set-Cookie: sid=evil</HostName>"
       "</RedirectAllRequestsTo>",
       "http://h.example%0D%0ASet-Cookie: sid=evil/k"},
      {"pretty-printed redirect-all host",
       "<RedirectAllRequestsTo>\n  <HostName>\n    h.example\n  </HostName>\n"
       "  <Protocol>https</Protocol>\n</RedirectAllRequestsTo>",
       "https://%0A    h.example%0A  /k"},
      {"escaped CR LF in the redirect-all protocol",
       "<RedirectAllRequestsTo><HostName>h.example</HostName>"
       "<Protocol>https&#13;&#10;X-Evil: 1</Protocol></RedirectAllRequestsTo>",
       "https%0D%0AX-Evil: 1://h.example/k"},
      {"every text of a routing rule",
       "<RoutingRules><RoutingRule><Redirect><Protocol>&#9;https</Protocol>"
       "<HostName>h.example&#13;&#10;X: 1</HostName>"
       "<ReplaceKeyWith>a&#10;b</ReplaceKeyWith></Redirect></RoutingRule></RoutingRules>",
       "%09https://h.example%0D%0AX: 1/a%0Ab"},
      {"pretty-printed routing rule host and prefix replacement",
       "<RoutingRules><RoutingRule><Redirect>\n<HostName>\nh.example\n</HostName>\n"
       "<ReplaceKeyPrefixWith>\nd/</ReplaceKeyPrefixWith></Redirect></RoutingRule>"
       "</RoutingRules>",
       "http://%0Ah.example%0A/%0Ad/k"},
  };
  for (const auto& c : cases) {
    const ZIBBucketWebsiteConf conf = from_xml(c.body);
    ZIBBWRoutingRule rule;
    // Stops the test on a miss, since the rule would otherwise still be empty. The rules in these
    // documents have no Condition, so they hold an empty prefix and code 0 and match the key "k".
    ASSERT_TRUE(conf.should_redirect("k", 0, &rule)) << c.name;
    std::string location;
    int status = 0;
    rule.apply_rule("http", "www.example", "k", &location, &status);
    EXPECT_EQ(location, c.location) << c.name;
  }
}

// is_file makes a difference only for a non-empty key without a trailing slash: "a" stays "a" as a
// file, but becomes "a/index.html" otherwise, with the slash added. An empty key gets the suffix
// alone, without a leading slash. With an empty suffix, the cases here give false and leave the
// out text untouched.
TEST(WebsiteEffectiveKey, IndexDocumentIsAppendedToDirectoryKeys) {
  struct Case {
    std::string suffix;
    std::string key;
    bool is_file;
    std::optional<std::string> expected;  // nullopt: false, out text untouched
  } cases[] = {
      {"index.html", "", false, "index.html"},
      {"index.html", "", true, "index.html"},
      {"index.html", "a/", false, "a/index.html"},
      {"index.html", "a/", true, "a/index.html"},
      {"index.html", "a", true, "a"},
      {"index.html", "a", false, "a/index.html"},
      {"index.html", "a/b", false, "a/b/index.html"},
      {"", "a/", false, std::nullopt},
      {"", "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    ZIBBucketWebsiteConf conf;
    conf.index_doc_suffix = c.suffix;
    std::string out = "untouched";
    EXPECT_EQ(conf.get_effective_key(c.key, &out, c.is_file), c.expected.has_value())
        << "suffix '" << c.suffix << "' key '" << c.key << "'";
    EXPECT_EQ(out, c.expected.value_or("untouched"))
        << "suffix '" << c.suffix << "' key '" << c.key << "' file " << c.is_file;
  }
}

// ---- XML form ----

TEST(WebsiteXml, ReadsEveryPartWithTextsUntrimmed) {
  // Texts keep their surrounding blanks while numbers tolerate them: the suffix stays " index.html
  // ", yet " 404 " reads as 404. An unknown element between two rules is skipped, and an empty
  // RoutingRule still adds a rule with default values.
  const ZIBBucketWebsiteConf conf = from_xml(
      "<IndexDocument><Suffix> index.html </Suffix></IndexDocument>"
      "<ErrorDocument><Key>err&amp;.html</Key></ErrorDocument>"
      "<RoutingRules>"
      "<RoutingRule><Condition><KeyPrefixEquals>docs/</KeyPrefixEquals>"
      "<HttpErrorCodeReturnedEquals> 404 </HttpErrorCodeReturnedEquals></Condition>"
      "<Redirect><Protocol>https</Protocol><HostName>h.example</HostName>"
      "<HttpRedirectCode>307</HttpRedirectCode>"
      "<ReplaceKeyPrefixWith>documents/</ReplaceKeyPrefixWith></Redirect></RoutingRule>"
      "<Ignored/>"
      "<RoutingRule><Redirect><ReplaceKeyWith>k</ReplaceKeyWith></Redirect></RoutingRule>"
      "<RoutingRule></RoutingRule>"
      "</RoutingRules>");

  ZIBBucketWebsiteConf expected;
  expected.index_doc_suffix = " index.html ";
  expected.error_doc = "err&.html";
  // Has to be set by hand because the reader raises this flag when it meets an IndexDocument
  // element, and the flag takes part in the comparison.
  expected.has_index_document = true;
  ZIBBWRoutingRule first = make_rule("docs/", 404);
  first.redirect_info.redirect = {"https", "h.example", 307};
  first.redirect_info.replace_key_prefix_with = "documents/";
  ZIBBWRoutingRule second;
  second.redirect_info.replace_key_with = "k";
  expected.routing_rules.rules = {first, second, ZIBBWRoutingRule{}};
  EXPECT_EQ(conf, expected);
}

// Once RedirectAllRequestsTo has been read, the elements after it are not looked at. The proof is
// the HttpRedirectCode of 300 in the rules, which the reader would reject if it got there. For the
// same reason the old error document and the old rule survive.
TEST(WebsiteXml, RedirectAllIsReadAloneAndEndsTheRead) {
  ZIBBucketWebsiteConf conf;
  conf.error_doc = "kept.html";
  conf.routing_rules.rules = {make_rule("kept/", 0)};
  ASSERT_FALSE(
      read_xml("<RedirectAllRequestsTo><HostName>all.example</HostName><Protocol>https</Protocol>"
               "</RedirectAllRequestsTo>"
               "<IndexDocument><Suffix>index.html</Suffix></IndexDocument>"
               "<ErrorDocument><Key>err.html</Key></ErrorDocument>"
               "<RoutingRules><RoutingRule><Redirect><HttpRedirectCode>300</HttpRedirectCode>"
               "</Redirect></RoutingRule></RoutingRules>",
               conf));
  EXPECT_TRUE(conf.has_redirect_all);
  EXPECT_FALSE(conf.has_index_document);
  // The outer parentheses keep the preprocessor from splitting the braced list into several macro
  // arguments at its commas. The code is 0 because the document gives none; 301 first appears in
  // should_redirect.
  EXPECT_EQ(conf.redirect_all, (ZIBRedirectInfo{"https", "all.example", 0}));
  EXPECT_EQ(conf.index_doc_suffix, "");
  EXPECT_EQ(conf.error_doc, "kept.html");
  EXPECT_EQ(conf.routing_rules.rules.size(), 1u);
}

// Reading into a filled object is not a full reset. The index suffix and error document keep their
// old values when their elements are absent, but the rule list is emptied. Code that reuses an
// object has to allow for this difference.
TEST(WebsiteXml, AbsentPartsKeepValuesButAbsentRulesEmptyTheList) {
  ZIBBucketWebsiteConf conf;
  conf.index_doc_suffix = "old.html";
  conf.error_doc = "old-err.html";
  conf.routing_rules.rules = {make_rule("old/", 0)};
  ASSERT_FALSE(read_xml("", conf));
  EXPECT_EQ(conf.index_doc_suffix, "old.html");
  EXPECT_EQ(conf.error_doc, "old-err.html");
  EXPECT_FALSE(conf.has_index_document);
  EXPECT_TRUE(conf.routing_rules.rules.empty());

  // Present parts without their child read as empty.
  ASSERT_FALSE(read_xml("<IndexDocument/><ErrorDocument/>", conf));
  EXPECT_TRUE(conf.has_index_document);
  EXPECT_EQ(conf.index_doc_suffix, "");
  EXPECT_EQ(conf.error_doc, "");
}

// Each enclosing element puts its name and a colon in front of the message, except that single
// rules add nothing. A text that is no number also names its own field, while a number outside the
// allowed range stops at Redirect or Condition. A missing HostName is reported without any path.
TEST(WebsiteXml, ReaderErrorsCarryTheFieldPath) {
  const std::string k3xx =
      "The provided HTTP redirect code is not valid. Valid codes are 3XX except 300.";
  const std::string k4xx =
      "The provided HTTP redirect code is not valid. Valid codes are 4XX or 5XX.";
  const std::string kBoth = "You can only define ReplaceKeyPrefix or ReplaceKey but not both.";
  auto redirect = [](const std::string& inner) {
    return "<RoutingRules><RoutingRule><Redirect>" + inner +
           "</Redirect></RoutingRule></RoutingRules>";
  };
  auto condition = [](const std::string& inner) {
    return "<RoutingRules><RoutingRule><Condition>" + inner +
           "</Condition></RoutingRule></RoutingRules>";
  };
  // Range checks use the full integer, before it is cut to 16 bits. 65536 + 301 = 65837 would be
  // stored as 301, yet it has to be rejected. 4294967297 is 2^32 + 1 and already fails as a
  // number, so it gives a different message.
  auto code = [&](int c) {
    return redirect("<HttpRedirectCode>" + std::to_string(c) + "</HttpRedirectCode>");
  };
  auto error_code = [&](int c) {
    return condition("<HttpErrorCodeReturnedEquals>" + std::to_string(c) +
                     "</HttpErrorCodeReturnedEquals>");
  };
  // The ban on two replacements depends on presence, not content: two empty elements are rejected
  // as well, while a single empty ReplaceKeyWith is accepted. Element names are case-sensitive, so
  // a lowercase hostname counts as a missing HostName.
  struct Case {
    std::string body;
    std::optional<std::string> error;  // nullopt: accepted
  } cases[] = {
      {code(300), "RoutingRules: Redirect: " + k3xx},
      {code(301), std::nullopt},
      {code(399), std::nullopt},
      {code(400), "RoutingRules: Redirect: " + k3xx},
      {code(0), "RoutingRules: Redirect: " + k3xx},
      {code(-301), "RoutingRules: Redirect: " + k3xx},
      {code(65536 + 301), "RoutingRules: Redirect: " + k3xx},
      {redirect("<HttpRedirectCode>30x</HttpRedirectCode>"),
       "RoutingRules: Redirect: HttpRedirectCode: failed to parse number"},
      {redirect("<HttpRedirectCode></HttpRedirectCode>"),
       "RoutingRules: Redirect: HttpRedirectCode: failed to parse number"},
      {redirect("<HttpRedirectCode>4294967297</HttpRedirectCode>"),
       "RoutingRules: Redirect: HttpRedirectCode: integer out of range"},
      {error_code(399), "RoutingRules: Condition: " + k4xx},
      {error_code(400), std::nullopt},
      {error_code(599), std::nullopt},
      {error_code(600), "RoutingRules: Condition: " + k4xx},
      {condition("<HttpErrorCodeReturnedEquals>4o4</HttpErrorCodeReturnedEquals>"),
       "RoutingRules: Condition: HttpErrorCodeReturnedEquals: failed to parse number"},
      {redirect("<ReplaceKeyPrefixWith>a</ReplaceKeyPrefixWith><ReplaceKeyWith>b</ReplaceKeyWith>"),
       "RoutingRules: Redirect: " + kBoth},
      {redirect("<ReplaceKeyPrefixWith/><ReplaceKeyWith/>"), "RoutingRules: Redirect: " + kBoth},
      {redirect("<ReplaceKeyWith/>"), std::nullopt},
      // The failing rule is the second; the rule list adds no name of its own.
      {"<RoutingRules><RoutingRule/><RoutingRule><Redirect><HttpRedirectCode>200"
       "</HttpRedirectCode></Redirect></RoutingRule></RoutingRules>",
       "RoutingRules: Redirect: " + k3xx},
      {"<RedirectAllRequestsTo><Protocol>https</Protocol></RedirectAllRequestsTo>",
       "missing mandatory field HostName"},
      {"<RedirectAllRequestsTo><hostname>h</hostname></RedirectAllRequestsTo>",
       "missing mandatory field HostName"},
  };
  for (const auto& c : cases) {
    ZIBBucketWebsiteConf conf;
    EXPECT_EQ(read_xml(c.body, conf), c.error) << c.body;
  }
}

TEST(WebsiteXml, RejectedCodesAreNotStored) {
  ZIBBWRoutingRuleCondition cond;
  cond.http_error_code_returned_equals = 404;
  ZIBBWRedirectInfo info;
  info.redirect.http_redirect_code = 302;
  // One element serves both decoders, as each looks up only the children it knows by name. The
  // name R is arbitrary, because the decoders receive the element and do not check what it is
  // called.
  const std::string doc =
      "<R><HttpErrorCodeReturnedEquals>200</HttpErrorCodeReturnedEquals>"
      "<HttpRedirectCode>200</HttpRedirectCode>"
      "<ReplaceKeyPrefixWith>never-read</ReplaceKeyPrefixWith></R>";
  ZIBXMLParser parser;
  ASSERT_TRUE(parser.init());
  ASSERT_TRUE(parser.parse(doc.data(), static_cast<int>(doc.size()), 1));
  XMLObj* root = parser.find_first("R");
  ASSERT_NE(root, nullptr);
  EXPECT_THROW(cond.decode_xml(root), ZIBXMLDecoder::err);
  // The old 404 survives because the range check comes before the assignment. The same holds for
  // the 302 below.
  EXPECT_EQ(cond.http_error_code_returned_equals, 404);
  EXPECT_THROW(info.decode_xml(root), ZIBXMLDecoder::err);
  EXPECT_EQ(info.redirect.http_redirect_code, 302);
  // The replacement is read after the code, so the exception has to leave it empty. Reading it
  // earlier would change what a failed read leaves behind.
  EXPECT_EQ(info.replace_key_prefix_with, "") << "read past the failing code";
}

TEST(WebsiteXml, WritesPartsInOrderAndOnlyWhenSet) {
  ZIBBucketWebsiteConf full;
  // The code 302 has no place in the XML form and must not appear in the expected text, although
  // the code of a routing rule is written.
  full.redirect_all = {"https", "all.example", 302};
  full.index_doc_suffix = "index.html";
  full.error_doc = "e<r>.html";
  ZIBBWRoutingRule rule = make_rule("docs/", 404);
  rule.redirect_info.redirect = {"http", "h.example", 301};
  rule.redirect_info.replace_key_prefix_with = "documents/";
  rule.redirect_info.replace_key_with = "k";  // not readable back, but written
  full.routing_rules.rules = {rule, ZIBBWRoutingRule{}};

  ZIBBucketWebsiteConf protocol_less;
  protocol_less.redirect_all.hostname = "all.example";

  // Empty texts and zero codes are left out, but each rule always writes its Condition and
  // Redirect elements, even when both are empty. The order of elements is fixed and differs by
  // place: redirect-all puts HostName before Protocol, a rule puts Protocol first. Unlike the JSON
  // form, the XML form writes the other parts next to a redirect-all.
  struct Case {
    const char* name;
    ZIBBucketWebsiteConf conf;
    std::string xml;
  } cases[] = {
      {"empty", {}, "<WebsiteConfiguration></WebsiteConfiguration>"},
      {"all parts, redirect-all does not hide the others", full,
       "<WebsiteConfiguration>"
       "<RedirectAllRequestsTo><HostName>all.example</HostName><Protocol>https</Protocol>"
       "</RedirectAllRequestsTo>"
       "<IndexDocument><Suffix>index.html</Suffix></IndexDocument>"
       "<ErrorDocument><Key>e&lt;r&gt;.html</Key></ErrorDocument>"
       "<RoutingRules>"
       "<RoutingRule><Condition><KeyPrefixEquals>docs/</KeyPrefixEquals>"
       "<HttpErrorCodeReturnedEquals>404</HttpErrorCodeReturnedEquals></Condition>"
       "<Redirect><Protocol>http</Protocol><HostName>h.example</HostName>"
       "<HttpRedirectCode>301</HttpRedirectCode>"
       "<ReplaceKeyPrefixWith>documents/</ReplaceKeyPrefixWith>"
       "<ReplaceKeyWith>k</ReplaceKeyWith></Redirect></RoutingRule>"
       "<RoutingRule><Condition></Condition><Redirect></Redirect></RoutingRule>"
       "</RoutingRules></WebsiteConfiguration>"},
      {"redirect-all without protocol", protocol_less,
       "<WebsiteConfiguration><RedirectAllRequestsTo><HostName>all.example</HostName>"
       "</RedirectAllRequestsTo></WebsiteConfiguration>"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_xml(c.conf), c.xml) << c.name;
}

TEST(WebsiteXml, WrittenDocumentReadsBackToTheSameConfiguration) {
  // Limited to what the reader accepts: codes within its ranges, with 399 as the highest redirect
  // code, and one kind of replacement per rule. Redirect-all is left unset, since it would end the
  // read and its code would be lost. The error document contains an ampersand and quotes to test
  // escaping in both directions.
  ZIBBucketWebsiteConf conf;
  conf.index_doc_suffix = "index.html";
  conf.error_doc = "a&b \"err\".html";
  ZIBBWRoutingRule rule = make_rule("docs/", 503);
  rule.redirect_info.redirect = {"https", "h.example", 399};
  rule.redirect_info.replace_key_with = "down.html";
  conf.routing_rules.rules = {rule, make_rule("", 404), ZIBBWRoutingRule{}};

  vorn::XMLFormatter f;
  f.open_object_section(kDoc);
  conf.dump_xml(&f);
  f.close_section();
  const std::string doc = f.flush_to_string();
  ZIBXMLParser parser;
  ASSERT_TRUE(parser.init());
  ASSERT_TRUE(parser.parse(doc.data(), static_cast<int>(doc.size()), 1)) << doc;
  ZIBBucketWebsiteConf back;
  back.decode_xml(parser.find_first(kDoc));

  conf.has_index_document = true;  // only the XML reader sets it
  EXPECT_EQ(back, conf) << doc;
}

// ---- JSON form ----

ZIBBucketWebsiteConf sample_conf() {
  // No redirect-all host is set here, so the JSON writer produces the long form with index
  // document, error document and rules.
  ZIBBucketWebsiteConf conf;
  conf.index_doc_suffix = "index.html";
  ZIBBWRoutingRule rule = make_rule("docs/", 404);
  rule.redirect_info.redirect = {"https", "h.example", 301};
  rule.redirect_info.replace_key_prefix_with = "documents/";
  conf.routing_rules.rules = {rule};
  return conf;
}

TEST(WebsiteJson, WritesEveryMemberWhateverItsValue) {
  constexpr char kRule[] =
      R"({"condition":{"key_prefix_equals":"docs/","http_error_code_returned_equals":404},)"
      R"("redirect_info":{"redirect":{"protocol":"https","hostname":"h.example",)"
      R"("http_redirect_code":301},"replace_key_prefix_with":"documents/",)"
      R"("replace_key_with":""}})";
  // The first piece is made a std::string because two character arrays cannot be joined with +.
  // There is no redirect_all member in the text, as that one appears only when its host is set.
  EXPECT_EQ(to_json(sample_conf()),
            std::string(R"({"index_doc_suffix":"index.html","error_doc":"",)") +
                R"("routing_rules":{"rules":[)" + kRule + "]}}");
  EXPECT_EQ(to_json(ZIBBucketWebsiteConf{}),
            R"({"index_doc_suffix":"","error_doc":"","routing_rules":{"rules":[]}})");
  EXPECT_EQ(to_json(ZIBBWRoutingRule{}),
            R"({"condition":{"key_prefix_equals":"","http_error_code_returned_equals":0},)"
            R"("redirect_info":{"redirect":{"protocol":"","hostname":"",)"
            R"("http_redirect_code":0},"replace_key_prefix_with":"","replace_key_with":""}})");
}

TEST(WebsiteJson, RoundTripKeepsEverythingButXmlOnlyMembers) {
  ZIBBucketWebsiteConf conf = sample_conf();
  conf.routing_rules.rules.push_back(make_rule("", 503, "other.example"));
  conf.error_doc = "err.html";

  ZIBBucketWebsiteConf back;
  ASSERT_FALSE(read_json(to_json(conf), back));
  EXPECT_EQ(back, conf);

  ZIBBucketWebsiteConf redirect_all;
  redirect_all.redirect_all = {"https", "all.example", 302};
  ZIBBucketWebsiteConf back_all;
  // Here the code 302 survives the round trip, whereas the XML form drops it.
  ASSERT_FALSE(read_json(to_json(redirect_all), back_all));
  EXPECT_EQ(back_all, redirect_all);

  // Flags and aux members have no JSON form.
  conf.has_redirect_all = conf.has_index_document = conf.aux_flag = true;
  conf.aux_text_1 = "x";
  // The flags and aux members were set just before, so an empty search result means that the
  // writer skips them and not that they were at their defaults.
  EXPECT_EQ(to_json(conf).find("aux"), std::string::npos);
  ZIBBucketWebsiteConf flags_untouched;
  // Set only on the target, so it can stay true only if the reader leaves the flag alone.
  // Conversely, has_redirect_all is true in the source and must not carry over.
  flags_untouched.has_index_document = true;
  ASSERT_FALSE(read_json(to_json(conf), flags_untouched));
  EXPECT_TRUE(flags_untouched.has_index_document);
  EXPECT_FALSE(flags_untouched.has_redirect_all);
}

// Differs from the XML reader in two ways: absent members return to their defaults instead of
// keeping old values, and codes are stored without a range check. After reading a lone error_doc,
// the index suffix, the rules and the stale redirect host are all gone.
TEST(WebsiteJson, ReaderResetsAbsentMembersAndSkipsRangeChecks) {
  ZIBBucketWebsiteConf conf = sample_conf();
  conf.redirect_all.hostname = "stale";
  ASSERT_FALSE(read_json(R"({"error_doc":"e.html"})", conf));
  ZIBBucketWebsiteConf expected;
  expected.error_doc = "e.html";
  EXPECT_EQ(conf, expected);

  // Codes keep their low 16 bits; no 3XX / 4XX-5XX checks here.
  ASSERT_FALSE(read_json(
      R"({"routing_rules":{"rules":[{"condition":{"http_error_code_returned_equals":70000},)"
      R"("redirect_info":{"redirect":{"http_redirect_code":200}}},{}]}})",
      conf));
  // Stops here on a wrong size, because front() and back() on an empty list would be undefined
  // behaviour.
  ASSERT_EQ(conf.routing_rules.rules.size(), 2u);
  // 70000 - 65536 = 4464, so the stored value is what remains after the cut to 16 bits.
  EXPECT_EQ(conf.routing_rules.rules.front().condition.http_error_code_returned_equals,
            70000 - 65536);
  EXPECT_EQ(conf.routing_rules.rules.front().redirect_info.redirect.http_redirect_code, 200);
  EXPECT_EQ(conf.routing_rules.rules.back(), ZIBBWRoutingRule{});

  ZIBBWRoutingRules rules;
  rules.rules = {make_rule("a", 0)};
  ASSERT_FALSE(read_json("{}", rules));
  EXPECT_TRUE(rules.rules.empty());
}

// The path has a level for the rules array but no index, so the message does not tell that the
// second rule failed. Only the start of the text is compared, which leaves the wording of the
// number error free to change.
TEST(WebsiteJson, ReaderErrorsNameTheFieldPath) {
  ZIBBucketWebsiteConf conf;
  auto error = read_json(R"({"routing_rules":{"rules":[{},{"redirect_info":{"redirect":)"
                         R"({"http_redirect_code":"abc"}}}]}})",
                         conf);
  ASSERT_TRUE(error);
  EXPECT_TRUE(
      error->starts_with("routing_rules: rules: redirect_info: redirect: http_redirect_code: "))
      << *error;
  // 99999999999 does not fit into 32 bits, so it fails while being parsed; a value such as 70000
  // would be cut and accepted. The object left over from the failed read is reused, as only the
  // message matters here.
  error = read_json(R"({"redirect_all":{"http_redirect_code":99999999999}})", conf);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("redirect_all: http_redirect_code: ")) << *error;
}

// A handler registered for a type replaces the whole output of such a record, and it gets the
// member name so that it can write any value in its place. Array elements pass through the same
// handlers, which is why the rules become plain strings.
TEST(WebsiteJson, EncodeFilterTakesOverNestedRecords) {
  json_forms::FilteringFormatter f;
  // This handler leaves no trace in the first output: no redirect-all host is set, and the
  // redirects inside the rules are not reached because the rule handler takes over one level
  // higher.
  f.filter.register_type<ZIBRedirectInfo>(
      [](std::string_view name, const ZIBRedirectInfo& r, vorn::Formatter* f) {
        f->dump_string(name, r.hostname);
      });
  f.filter.register_type<ZIBBWRoutingRule>(
      [](std::string_view name, const ZIBBWRoutingRule& r, vorn::Formatter* f) {
        f->dump_string(name, r.condition.key_prefix_equals);
      });
  ZIBBucketWebsiteConf conf;
  conf.routing_rules.rules = {make_rule("a/", 0), make_rule("b/", 0)};
  // std::move only binds the named formatter to the rvalue parameter of to_json; the handlers
  // registered on this object are the ones in use during the dump.
  EXPECT_EQ(to_json(conf, std::move(f)),
            R"({"index_doc_suffix":"","error_doc":"","routing_rules":{"rules":["a/","b/"]}})");

  json_forms::FilteringFormatter g;
  g.filter.register_type<ZIBRedirectInfo>(
      [](std::string_view name, const ZIBRedirectInfo& r, vorn::Formatter* f) {
        f->dump_string(name, r.hostname);
      });
  // With a host set, the writer takes the short form, so the rules from the first half vanish and
  // the redirect handler supplies the only value.
  conf.redirect_all.hostname = "all.example";
  EXPECT_EQ(to_json(conf, std::move(g)), R"({"redirect_all":"all.example"})");
}

}  // namespace
