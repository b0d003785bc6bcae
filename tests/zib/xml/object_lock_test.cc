/*
 * Exercises the lock configuration, object retention and legal hold records through their XML and
 * JSON forms, and the computation of a retain-until date from a default rule. Small helpers parse
 * a document, decode it into a record and return the error text, or dump a record to a string, so
 * that most tests reduce to tables of input and expected text. XML input is validated strictly,
 * whereas JSON input accepts any mode and period, and the tests keep that difference in place.
 * Dates are compared as nanosecond counts since the epoch.
 */
#include "zib/xml/object_lock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "common/real_clock.h"
#include "include/json_codec.h"
#include "support/json_forms.h"
#include "zib/xml/xml.h"

namespace {

using vorn::real_clock;

constexpr uint64_t kNanos = 1000000000ULL;
// Latest instant that an unsigned 64-bit nanosecond count can hold; dates that would pass it are
// expected to stay here.
constexpr uint64_t kMaxNanos = std::numeric_limits<uint64_t>::max();
constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();
constexpr int32_t kMinInt = std::numeric_limits<int32_t>::min();

// Takes the count as the clock's own ticks, which relies on the clock counting nanoseconds.
// nanos_of is the inverse.
real_clock::time_point at_nanos(uint64_t ns) {
  return real_clock::time_point(real_clock::duration(ns));
}
uint64_t nanos_of(real_clock::time_point t) { return t.time_since_epoch().count(); }

// Parses `doc` and decodes its document element into `value`. Returns the decoder's error
// text, "" when it decoded.
template <class T>
std::string read_xml(std::string_view doc, T& value) {
  // Failures before decoding return a text in angle brackets. It equals none of the expected
  // errors in the tables, so a broken test document shows up as a mismatch and is not taken for a
  // decoder error.
  ZIBXMLParser parser;
  if (!parser.init() || !parser.parse(doc.data(), static_cast<int>(doc.size()), 1)) {
    return "<document not parsed>";
  }
  XMLObjIter roots = parser.find_first();
  XMLObj* root = roots.get_next();
  if (!root) return "<no document element>";
  try {
    // The name of the document element is not passed on or compared, which is why the tests can
    // use <C> or <R> as the root.
    value.decode_xml(root);
  } catch (const ZIBXMLDecoder::err& e) {
    return e.what();
  }
  return "";
}

// The elements dump_xml writes into the element its caller opened.
template <class T>
std::string write_xml(const T& value) {
  // The result has no root element, so it must be wrapped in one before it can be parsed again.
  vorn::XMLFormatter f;
  value.dump_xml(&f);
  return f.flush_to_string();
}

// The formatter comes from the caller so that a test can pass one with filters registered. dump
// writes members without the enclosing braces, so the object is opened and closed here.
std::string write_json(const ZIBObjectLock& lock, vorn::JSONFormatter& f) {
  f.open_object_section("");
  lock.dump(&f);
  f.close_section();
  return f.flush_to_string();
}
std::string write_json(const ZIBObjectLock& lock) {
  vorn::JSONFormatter f;
  return write_json(lock, f);
}

// Decodes `json` into `lock`; returns the decoder's error text, "" when it decoded.
std::string read_json(std::string_view json, ZIBObjectLock& lock) {
  JSONObj root;
  if (!root.parse(json)) return "<document not parsed>";
  // value may already hold an earlier configuration; the tests rely on this to see which members
  // decoding resets.
  try {
    lock.decode_json(&root);
  } catch (const JSONDecoder::err& e) {
    return e.what();
  }
  return "";
}

// The period is stored even when rule_exist is false, so a test can show that such a rule is
// ignored. The mode is fixed, and enabled is set unless the test clears it.
ZIBObjectLock lock_with(bool rule_exist, int32_t days, int32_t years) {
  ZIBObjectLock lock;
  lock.enabled = true;
  lock.rule_exist = rule_exist;
  lock.rule.defaultRetention.mode = "GOVERNANCE";
  lock.rule.defaultRetention.days = days;
  lock.rule.defaultRetention.years = years;
  return lock;
}

// ---- retain-until date ----

TEST(ObjectLockUntilDate, AddsDaysOrElseYearsAndHoldsWithinTheClockRange) {
  // The extra 5 nanoseconds show that the part below a second is carried into the result. Starting
  // on a leap day shows that a year is a fixed length and not a calendar step.
  constexpr uint64_t kStart = 1709249400ULL * kNanos + 5;  // 2024-02-29T23:30:00.000000005Z
  constexpr uint64_t kDay = 86400ULL * kNanos;
  // 365.2425 days of 86,400 seconds make 31,556,952 seconds.
  constexpr uint64_t kYear = 31556952ULL * kNanos;
  struct Case {
    const char* name;
    bool rule_exist;
    int32_t days;
    int32_t years;
    uint64_t start;
    uint64_t expected;
  } cases[] = {
      {"no rule gives the epoch, not the start", false, 1, 1, kStart, 0},
      {"one day", true, 1, 0, kStart, kStart + kDay},
      {"thirty days", true, 30, 0, kStart, kStart + 30 * kDay},
      {"one year is 365.2425 days", true, 0, 1, kStart, kStart + kYear},
      {"days win over years", true, 2, 5, kStart, kStart + 2 * kDay},
      {"zero days and years give the start", true, 0, 0, kStart, kStart},
      {"negative days fall back to years", true, -1, 2, kStart, kStart + 2 * kYear},
      {"negative days and no years give the start", true, -7, 0, kStart, kStart},
      {"negative years move back", true, 0, -1, kStart, kStart - kYear},
      {"large days are held at the clock's end", true, kMaxInt, 0, kStart, kMaxNanos},
      {"large years are held at the clock's end", true, 0, kMaxInt, kStart, kMaxNanos},
      {"300 years are held at the clock's end", true, 0, 300, kStart, kMaxNanos},
      {"a sum past the end is held there", true, 2, 0, kMaxNanos - kDay, kMaxNanos},
      {"far negative years stop at the epoch", true, 0, kMinInt, kStart, 0},
      {"negative years before the epoch stop there", true, 0, -100, kStart, 0},
  };
  // Two rows traced: from one day before the clock's end, two days would wrap an unsigned sum
  // round to a small date, so the end is expected instead. Minus 100 years is -3,155,695,200
  // seconds, more than the 1,709,249,400 that lie between the epoch and the start, so the result
  // is 0.
  for (const Case& c : cases) {
    const ZIBObjectLock lock = lock_with(c.rule_exist, c.days, c.years);
    EXPECT_EQ(nanos_of(lock.get_lock_until_date(at_nanos(c.start))), c.expected) << c.name;
  }
}

// ---- configuration XML ----

TEST(ObjectLockXml, ReadsConfigurationsAndWritesThemBack) {
  constexpr uint64_t kStart = 1893553445ULL * kNanos;
  // The written form has a fixed order, enabled before rule and mode before period, while the
  // third document gives its elements the other way round. White space around a number is accepted
  // on input, so " 30 " is written back as 30.
  struct Case {
    const char* doc;
    bool rule_exist;
    const char* mode;
    int32_t days;
    int32_t years;
    uint64_t until;  // get_lock_until_date(kStart)
    const char* written;
  } cases[] = {
      {"<ObjectLockConfiguration><ObjectLockEnabled>Enabled</ObjectLockEnabled>"
       "</ObjectLockConfiguration>",
       false, "", 0, 0, 0, "<ObjectLockEnabled>Enabled</ObjectLockEnabled>"},
      {"<ObjectLockConfiguration>\n  <ObjectLockEnabled>Enabled</ObjectLockEnabled>\n"
       "  <Rule>\n    <DefaultRetention>\n      <Mode>GOVERNANCE</Mode>\n"
       "      <Days> 30 </Days>\n    </DefaultRetention>\n  </Rule>\n"
       "</ObjectLockConfiguration>",
       true, "GOVERNANCE", 30, 0, kStart + 30 * 86400 * kNanos,
       "<ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule><DefaultRetention>"
       "<Mode>GOVERNANCE</Mode><Days>30</Days></DefaultRetention></Rule>"},
      {"<C><Rule><DefaultRetention><Years>2</Years><Mode>COMPLIANCE</Mode></DefaultRetention>"
       "</Rule><ObjectLockEnabled>Enabled</ObjectLockEnabled></C>",
       true, "COMPLIANCE", 0, 2, kStart + 2 * 31556952 * kNanos,
       "<ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule><DefaultRetention>"
       "<Mode>COMPLIANCE</Mode><Years>2</Years></DefaultRetention></Rule>"},
      // The smallest periods.
      {"<C><ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule><DefaultRetention>"
       "<Mode>GOVERNANCE</Mode><Days>1</Days></DefaultRetention></Rule></C>",
       true, "GOVERNANCE", 1, 0, kStart + 86400 * kNanos,
       "<ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule><DefaultRetention>"
       "<Mode>GOVERNANCE</Mode><Days>1</Days></DefaultRetention></Rule>"},
      {"<C><ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule><DefaultRetention>"
       "<Mode>COMPLIANCE</Mode><Years>1</Years></DefaultRetention></Rule></C>",
       true, "COMPLIANCE", 0, 1, kStart + 31556952 * kNanos,
       "<ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule><DefaultRetention>"
       "<Mode>COMPLIANCE</Mode><Years>1</Years></DefaultRetention></Rule>"},
  };
  for (const Case& c : cases) {
    ZIBObjectLock lock;
    // The remaining checks would mean nothing on a lock that was not decoded, so a decoder error
    // ends the test here.
    ASSERT_EQ(read_xml(c.doc, lock), "") << c.doc;
    EXPECT_TRUE(lock.enabled) << c.doc;
    EXPECT_EQ(lock.rule_exist, c.rule_exist) << c.doc;
    EXPECT_EQ(lock.rule.defaultRetention.mode, c.mode) << c.doc;
    EXPECT_EQ(lock.rule.defaultRetention.days, c.days) << c.doc;
    EXPECT_EQ(lock.rule.defaultRetention.years, c.years) << c.doc;
    EXPECT_EQ(nanos_of(lock.get_lock_until_date(at_nanos(kStart))), c.until) << c.doc;
    EXPECT_EQ(write_xml(lock), c.written) << c.doc;
  }
}

TEST(ObjectLockXml, ConfigurationWithoutRuleResetsAnEarlierRule) {
  // Starts from a lock that has a rule, so leftovers would show. JSON decoding behaves
  // differently: without rule_exist it keeps the earlier rule.
  ZIBObjectLock lock = lock_with(true, 9, 0);
  ASSERT_EQ(read_xml("<C><ObjectLockEnabled>Enabled</ObjectLockEnabled></C>", lock), "");
  EXPECT_FALSE(lock.rule_exist);
  EXPECT_EQ(lock.rule.defaultRetention.mode, "");
  EXPECT_EQ(lock.rule.defaultRetention.days, 0);
}

TEST(ObjectLockXml, DisabledConfigurationWithoutRuleWritesNothing) {
  // A disabled lock has no element saying so; the absence of ObjectLockEnabled is what expresses
  // it.
  EXPECT_EQ(write_xml(ZIBObjectLock()), "");
  // A rule is written even when the configuration is not enabled.
  ZIBObjectLock lock = lock_with(true, 0, 4);
  lock.enabled = false;
  EXPECT_EQ(write_xml(lock),
            "<Rule><DefaultRetention><Mode>GOVERNANCE</Mode><Years>4</Years></DefaultRetention>"
            "</Rule>");
}

// Periods the XML reader refuses can still come from a stored configuration; only positive
// days are written as days.
TEST(ObjectLockXml, StoredPeriodsNotAboveZeroAreWrittenAsYears) {
  // The years are written as they are stored once days is not above zero, so zero and negative
  // values appear unchanged in the output.
  struct Case {
    int32_t days;
    int32_t years;
    const char* period;
  } cases[] = {
      {0, 0, "<Years>0</Years>"},
      {-3, 0, "<Years>0</Years>"},
      {0, -1, "<Years>-1</Years>"},
      {-3, 2, "<Years>2</Years>"},
  };
  for (const Case& c : cases) {
    // The retention is dumped on its own, so no Rule or DefaultRetention element surrounds the
    // text.
    EXPECT_EQ(write_xml(lock_with(true, c.days, c.years).rule.defaultRetention),
              std::string("<Mode>GOVERNANCE</Mode>") + c.period)
        << c.days << " " << c.years;
  }
}

TEST(ObjectLockXml, RefusesBadConfigurationsWithNestedErrorTexts) {
  const std::string kEnabled = "<ObjectLockEnabled>Enabled</ObjectLockEnabled>";
  // Puts the fields inside an otherwise valid configuration, so the error can come only from the
  // retention.
  auto with_retention = [&](const std::string& fields) {
    return "<C>" + kEnabled + "<Rule><DefaultRetention>" + fields +
           "</DefaultRetention></Rule></C>";
  };
  // Each enclosing element puts its name in front of the error, outermost first. A number that
  // fails to parse also names its own element, as in "Rule: DefaultRetention: Days: ...", while a
  // bad mode is reported by the retention and names only the elements around it. 2147483648 is one
  // above the largest 32-bit signed value.
  struct Case {
    std::string doc;
    const char* error;
  } cases[] = {
      {"<C></C>", "missing mandatory field ObjectLockEnabled"},
      {"<C><ObjectLockEnabled>enabled</ObjectLockEnabled></C>", "invalid ObjectLockEnabled value"},
      {"<C><ObjectLockEnabled>ENABLED</ObjectLockEnabled></C>", "invalid ObjectLockEnabled value"},
      {"<C><ObjectLockEnabled> Enabled</ObjectLockEnabled></C>", "invalid ObjectLockEnabled value"},
      {"<C><ObjectLockEnabled>Disabled</ObjectLockEnabled></C>", "invalid ObjectLockEnabled value"},
      {"<C>" + kEnabled + "<Rule></Rule></C>", "Rule: missing mandatory field DefaultRetention"},
      {with_retention("<Days>1</Days>"), "Rule: DefaultRetention: missing mandatory field Mode"},
      {with_retention("<Mode>governance</Mode><Days>1</Days>"),
       "Rule: DefaultRetention: bad Mode in lock rule"},
      {with_retention("<Mode>GOVERNANCE </Mode><Days>1</Days>"),
       "Rule: DefaultRetention: bad Mode in lock rule"},
      // The mode is checked before the period.
      {with_retention("<Mode>LEGAL</Mode>"), "Rule: DefaultRetention: bad Mode in lock rule"},
      {with_retention("<Mode>GOVERNANCE</Mode><Days>1</Days><Years>1</Years>"),
       "Rule: DefaultRetention: either Days or Years must be specified, but not both"},
      {with_retention("<Mode>COMPLIANCE</Mode>"),
       "Rule: DefaultRetention: either Days or Years must be specified, but not both"},
      {with_retention("<Mode>GOVERNANCE</Mode><Days>1d</Days>"),
       "Rule: DefaultRetention: Days: failed to parse number"},
      {with_retention("<Mode>GOVERNANCE</Mode><Days></Days>"),
       "Rule: DefaultRetention: Days: failed to parse number"},
      {with_retention("<Mode>GOVERNANCE</Mode><Years>2147483648</Years>"),
       "Rule: DefaultRetention: Years: integer out of range"},
  };
  for (const Case& c : cases) {
    // A fresh lock for each document keeps one failed decode from affecting the next.
    ZIBObjectLock lock;
    EXPECT_EQ(read_xml(c.doc, lock), c.error) << c.doc;
  }
}

TEST(ObjectLockXml, DefaultRetentionPeriodMustBePositive) {
  // The sign is judged after parsing: " -0 " becomes 0 and is refused, and "+1" becomes 1 and
  // passes. -2147483648 still fits 32 bits, so it is refused as not positive and not as out of
  // range.
  struct Case {
    const char* period;
    const char* error;  // "" when accepted
  } cases[] = {
      {"<Days>-1</Days>", "Rule: DefaultRetention: Days must be a positive integer"},
      {"<Days>0</Days>", "Rule: DefaultRetention: Days must be a positive integer"},
      {"<Days> -0 </Days>", "Rule: DefaultRetention: Days must be a positive integer"},
      {"<Days>-2147483648</Days>", "Rule: DefaultRetention: Days must be a positive integer"},
      {"<Years>-5</Years>", "Rule: DefaultRetention: Years must be a positive integer"},
      {"<Years>0</Years>", "Rule: DefaultRetention: Years must be a positive integer"},
      {"<Days>1</Days>", ""},
      {"<Years>1</Years>", ""},
      {"<Days>+1</Days>", ""},
  };
  // Both modes run through the same table because the period rule must not depend on the mode.
  for (const char* mode : {"GOVERNANCE", "COMPLIANCE"}) {
    for (const Case& c : cases) {
      const std::string doc =
          std::string(
              "<C><ObjectLockEnabled>Enabled</ObjectLockEnabled><Rule><DefaultRetention>"
              "<Mode>") +
          mode + "</Mode>" + c.period + "</DefaultRetention></Rule></C>";
      ZIBObjectLock lock;
      EXPECT_EQ(read_xml(doc, lock), c.error) << doc;
    }
  }
  // The retention alone names no enclosing element.
  DefaultRetention retention;
  EXPECT_EQ(read_xml("<R><Mode>GOVERNANCE</Mode><Years>-5</Years></R>", retention),
            "Years must be a positive integer");
}

// ---- configuration JSON ----

TEST(ObjectLockJson, WritesExactMembers) {
  // A false enabled is left out, while rule_exist is written either way and decides whether the
  // rule follows. One period is written: 30 days hide the stored 7 years, and days of 0 or -2 give
  // way to years.
  struct Case {
    ZIBObjectLock lock;
    const char* json;
  } cases[] = {
      {ZIBObjectLock(), R"({"rule_exist":false})"},
      {lock_with(false, 5, 0), R"({"enabled":true,"rule_exist":false})"},
      {lock_with(true, 30, 7), R"({"enabled":true,"rule_exist":true,"rule":{"defaultRetention":)"
                               R"({"mode":"GOVERNANCE","days":30}}})"},
      {lock_with(true, 0, 7), R"({"enabled":true,"rule_exist":true,"rule":{"defaultRetention":)"
                              R"({"mode":"GOVERNANCE","years":7}}})"},
      {lock_with(true, -2, 0), R"({"enabled":true,"rule_exist":true,"rule":{"defaultRetention":)"
                               R"({"mode":"GOVERNANCE","years":0}}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_json(c.lock), c.json);
  }
}

TEST(ObjectLockJson, ReadsOptionalMembersOverAnEarlierValue) {
  // Expected values of COMPLIANCE, 9 and 3 mean that the rule was left untouched; an empty mode
  // with zeros means it was reset. The rule given as a plain string would fail to decode, so that
  // row proves it is skipped when rule_exist is false.
  struct Case {
    const char* json;
    bool enabled;
    bool rule_exist;
    const char* mode;
    int32_t days;
    int32_t years;
    const char* written;
  } cases[] = {
      // Absent members are reset; without rule_exist the earlier rule stays.
      {R"({"rule_exist":false})", false, false, "COMPLIANCE", 9, 3, R"({"rule_exist":false})"},
      {"{}", false, false, "COMPLIANCE", 9, 3, R"({"rule_exist":false})"},
      {R"({"enabled":true,"rule_exist":false,"rule":"not read"})", true, false, "COMPLIANCE", 9, 3,
       R"({"enabled":true,"rule_exist":false})"},
      // With rule_exist an absent rule is reset.
      {R"({"rule_exist":true})", false, true, "", 0, 0,
       R"({"rule_exist":true,"rule":{"defaultRetention":{"mode":"","years":0}}})"},
      {R"({"rule_exist":true,"rule":{}})", false, true, "", 0, 0,
       R"({"rule_exist":true,"rule":{"defaultRetention":{"mode":"","years":0}}})"},
      {R"({"enabled":true,"rule_exist":true,"rule":{"defaultRetention":)"
       R"({"mode":"GOVERNANCE","days":30}}})",
       true, true, "GOVERNANCE", 30, 0,
       R"({"enabled":true,"rule_exist":true,"rule":{"defaultRetention":)"
       R"({"mode":"GOVERNANCE","days":30}}})"},
      // Neither mode nor period is checked.
      {R"({"enabled":false,"rule_exist":true,"rule":{"defaultRetention":)"
       R"({"mode":"whatever","days":5,"years":-7}}})",
       false, true, "whatever", 5, -7,
       R"({"rule_exist":true,"rule":{"defaultRetention":{"mode":"whatever","days":5}}})"},
  };
  for (const Case& c : cases) {
    // Set to values that differ from the defaults, so that a member which is reset can be told
    // from one that is kept.
    ZIBObjectLock lock;
    lock.enabled = true;
    lock.rule_exist = true;
    lock.rule.defaultRetention = {"COMPLIANCE", 9, 3};
    ASSERT_EQ(read_json(c.json, lock), "") << c.json;
    EXPECT_EQ(lock.enabled, c.enabled) << c.json;
    EXPECT_EQ(lock.rule_exist, c.rule_exist) << c.json;
    EXPECT_EQ(lock.rule.defaultRetention.mode, c.mode) << c.json;
    EXPECT_EQ(lock.rule.defaultRetention.days, c.days) << c.json;
    EXPECT_EQ(lock.rule.defaultRetention.years, c.years) << c.json;
    // Writing back can lose data: with days 5 and years -7 both are stored, but only the days
    // appear.
    EXPECT_EQ(write_json(lock), c.written) << c.json;
  }
}

TEST(ObjectLockJson, ErrorsNameTheFieldPath) {
  // The path runs from the outermost member to the failing one and the refused value is quoted at
  // the end. Numbers other than a boolean are not converted, as the 2 for rule_exist shows.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"enabled":"maybe"})", "enabled: invalid boolean: 'maybe'"},
      {R"({"rule_exist":2})", "rule_exist: invalid boolean: '2'"},
      {R"({"rule_exist":true,"rule":{"defaultRetention":{"days":"x"}}})",
       "rule: defaultRetention: days: invalid integer: 'x'"},
      {R"({"rule_exist":true,"rule":{"defaultRetention":{"years":2147483648}}})",
       "rule: defaultRetention: years: integer out of range: '2147483648'"},
  };
  for (const Case& c : cases) {
    ZIBObjectLock lock;
    EXPECT_EQ(read_json(c.json, lock), c.error) << c.json;
  }
}

TEST(ObjectLockJson, NestedRecordsGoThroughTheEncodeFilter) {
  // A handler registered for a type takes over how that type is written. The test fails if the
  // rule dumps its retention directly and not through the formatter's filter.
  json_forms::FilteringFormatter f;
  f.filter.register_type<DefaultRetention>(
      [](std::string_view name, const DefaultRetention& r, vorn::Formatter* out) {
        // Writes a single string in place of the object, so mode GOVERNANCE and 3 days become
        // "GOVERNANCE/3" under the member's usual name.
        out->dump_string(name, r.mode + "/" + std::to_string(r.days));
      });
  EXPECT_EQ(write_json(lock_with(true, 3, 0), f),
            R"({"enabled":true,"rule_exist":true,"rule":{"defaultRetention":"GOVERNANCE/3"}})");
}

TEST(ObjectLockTestInstances, AreTheDocumentedOnes) {
  // The sizes are asserted before front() is used, since calling it on an empty container is
  // undefined.
  const auto rules = ObjectLockRule::generate_test_instances();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules.front().defaultRetention.mode, "");
  EXPECT_EQ(rules.front().defaultRetention.days, 0);
  EXPECT_EQ(rules.front().defaultRetention.years, 0);

  const auto locks = ZIBObjectLock::generate_test_instances();
  // The order counts: the first instance has both flags set around a default rule, the second is
  // all defaults. In the first, days is 0, so the period is written as years.
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(write_json(locks.front()),
            R"({"enabled":true,"rule_exist":true,"rule":{"defaultRetention":)"
            R"({"mode":"","years":0}}})");
  EXPECT_EQ(write_json(locks.back()), R"({"rule_exist":false})");
  // The JSON leaves the rule out when rule_exist is false, so the fields of the second instance
  // are checked directly.
  EXPECT_EQ(locks.back().rule.defaultRetention.mode, "");
  EXPECT_EQ(locks.back().rule.defaultRetention.days, 0);
  EXPECT_EQ(locks.back().rule.defaultRetention.years, 0);
}

// ---- retention ----

TEST(ObjectRetentionXml, ReadsIso8601DatesAndWritesThemWithNanoseconds) {
  constexpr uint64_t kSeconds = 1893553445ULL;  // 2030-01-02T03:04:05Z
  // An offset is converted to UTC: 05:04:05+02:00 is 03:04:05Z. The output carries nine fractional
  // digits even when they are zero.
  struct Case {
    const char* date;
    uint64_t nanos;
    const char* written;
  } cases[] = {
      {"2030-01-02T03:04:05.123456789Z", kSeconds * kNanos + 123456789,
       "2030-01-02T03:04:05.123456789Z"},
      {"2030-01-02T03:04:05Z", kSeconds * kNanos, "2030-01-02T03:04:05.000000000Z"},
      {"2030-01-02T05:04:05+02:00", kSeconds * kNanos, "2030-01-02T03:04:05.000000000Z"},
      // The date ends at white space.
      {"2030-01-02T03:04:05Z\n", kSeconds * kNanos, "2030-01-02T03:04:05.000000000Z"},
  };
  for (const Case& c : cases) {
    const std::string doc = std::string("<Retention><Mode>COMPLIANCE</Mode><RetainUntilDate>") +
                            c.date + "</RetainUntilDate></Retention>";
    ZIBObjectRetention retention;
    ASSERT_EQ(read_xml(doc, retention), "") << doc;
    EXPECT_EQ(retention.mode, "COMPLIANCE");
    EXPECT_EQ(nanos_of(retention.retain_until_date), c.nanos) << doc;
    EXPECT_EQ(write_xml(retention), std::string("<Mode>COMPLIANCE</Mode><RetainUntilDate>") +
                                        c.written + "</RetainUntilDate>")
        << doc;

    // What is written reads back to the same instant.
    ZIBObjectRetention back;
    // The <R> element supplies the root that the dumped fragment lacks; the reader then finds Mode
    // and RetainUntilDate as its children.
    ASSERT_EQ(read_xml("<R>" + write_xml(retention) + "</R>", back), "") << doc;
    EXPECT_EQ(back.retain_until_date, retention.retain_until_date) << doc;
  }
}

TEST(ObjectRetentionXml, RefusesBadModesAndDates) {
  // The mode is checked before the date is looked for, so the row with OFF and no date reports the
  // mode. 2030-02-30 has the right shape but is no calendar day. White space in front of a date is
  // refused, although a newline after it is accepted.
  struct Case {
    const char* doc;
    const char* error;
  } cases[] = {
      {"<R><RetainUntilDate>2030-01-02T03:04:05Z</RetainUntilDate></R>",
       "missing mandatory field Mode"},
      {"<R><Mode>compliance</Mode><RetainUntilDate>2030-01-02T03:04:05Z</RetainUntilDate></R>",
       "bad Mode in retention"},
      {"<R><Mode>OFF</Mode></R>", "bad Mode in retention"},
      {"<R><Mode>GOVERNANCE</Mode></R>", "missing mandatory field RetainUntilDate"},
      {"<R><Mode>GOVERNANCE</Mode><RetainUntilDate>tomorrow</RetainUntilDate></R>",
       "invalid RetainUntilDate value"},
      {"<R><Mode>GOVERNANCE</Mode><RetainUntilDate></RetainUntilDate></R>",
       "invalid RetainUntilDate value"},
      {"<R><Mode>GOVERNANCE</Mode><RetainUntilDate>2030-02-30T00:00:00Z</RetainUntilDate></R>",
       "invalid RetainUntilDate value"},
      {"<R><Mode>GOVERNANCE</Mode><RetainUntilDate> 2030-01-02T03:04:05Z</RetainUntilDate></R>",
       "invalid RetainUntilDate value"},
  };
  for (const Case& c : cases) {
    ZIBObjectRetention retention;
    EXPECT_EQ(read_xml(c.doc, retention), c.error) << c.doc;
  }
}

// ---- legal hold ----

TEST(ObjectLegalHold, IsEnabledOnlyForExactlyOn) {
  // The status is assigned directly because the XML reader refuses all but ON and OFF. The
  // comparison is exact, so case, a trailing space or a longer word starting with ON count as not
  // held.
  struct Case {
    const char* status;
    bool enabled;
  } cases[] = {
      {"ON", true},   {"OFF", false}, {"on", false}, {"On", false},
      {"ON ", false}, {"ONE", false}, {"", false},
  };
  for (const Case& c : cases) {
    ZIBObjectLegalHold hold;
    hold.status = c.status;
    EXPECT_EQ(hold.is_enabled(), c.enabled) << "'" << c.status << "'";
  }
}

TEST(ObjectLegalHoldXml, ReadsOnAndOffOnly) {
  struct Case {
    const char* doc;
    const char* error;  // "" when it reads
    // Consulted only for rows that read without error.
    bool enabled;
  } cases[] = {
      {"<LegalHold><Status>ON</Status></LegalHold>", "", true},
      {"<LegalHold><Status>OFF</Status></LegalHold>", "", false},
      {"<LegalHold><Status>on</Status></LegalHold>", "bad status in legal hold", false},
      {"<LegalHold><Status>ON </Status></LegalHold>", "bad status in legal hold", false},
      {"<LegalHold><Status></Status></LegalHold>", "bad status in legal hold", false},
      {"<LegalHold></LegalHold>", "missing mandatory field Status", false},
  };
  for (const Case& c : cases) {
    ZIBObjectLegalHold hold;
    ASSERT_EQ(read_xml(c.doc, hold), c.error) << c.doc;
    // An empty expected error marks a document that must decode. After a refusal the content of
    // hold is left unchecked, so the test promises nothing about it.
    if (*c.error == '\0') {
      EXPECT_EQ(hold.is_enabled(), c.enabled) << c.doc;
      EXPECT_EQ(write_xml(hold), "<Status>" + hold.status + "</Status>") << c.doc;
    }
  }
}

}  // namespace
