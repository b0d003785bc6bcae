/*
 * Pins the binary form of the lock configuration, object retention and legal hold records.
 * Expected inputs are nested frames built by the wire helpers: a version byte, a compat byte, a
 * 32-bit little-endian body length, then the body. The lock configuration is encoded and compared
 * byte by byte, then decoded again, while the other records are decoded from hand-built frames.
 * The remaining tests damage or extend frames and check which decoder complains, with what text,
 * and where the cursor stands after a successful decode.
 */
#include <gtest/gtest.h>

#include <string>

#include "buffer/error.h"
#include "buffer/list.h"
#include "include/encoding.h"
#include "support/wire.h"
#include "zib/xml/object_lock.h"

using vorn::buffer::list;
using namespace std::string_literals;

namespace {

using wire::bytes;
using wire::expect_decode_fails;
using wire::frame;
using wire::hex;
using wire::le32;
using wire::le64;
using wire::str;

// Ending shared by the version and past-end messages, appended after the part that names the
// decoder.
constexpr char kMalformed[] = ": Malformed input [buffer:3]";

// The decoders' own names, as their errors carry them.
constexpr char kLockSig[] =
    "void ZIBObjectLock::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
constexpr char kRuleSig[] =
    "void ObjectLockRule::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
constexpr char kDefaultRetentionSig[] =
    "void DefaultRetention::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
constexpr char kObjectRetentionSig[] =
    "void ZIBObjectRetention::decode(vorn::buffer::v15_2_0::list::const_iterator&)";
constexpr char kLegalHoldSig[] =
    "void ZIBObjectLegalHold::decode(vorn::buffer::v15_2_0::list::const_iterator&)";

std::string encoded(const ZIBObjectLock& lock) {
  list bl;
  lock.encode(bl);
  return bl.to_str();
}

// The retention is filled by position as mode, days, years, so this must follow the order of the
// fields in that struct.
ZIBObjectLock make_lock(bool enabled, bool rule_exist, std::string mode, int32_t days,
                        int32_t years) {
  ZIBObjectLock lock;
  lock.enabled = enabled;
  lock.rule_exist = rule_exist;
  lock.rule.defaultRetention = {std::move(mode), days, years};
  return lock;
}

// Comparing field by field makes a failure show which member differs; what names the row it came
// from.
void expect_same(const ZIBObjectLock& got, const ZIBObjectLock& want, const std::string& what) {
  EXPECT_EQ(got.enabled, want.enabled) << what;
  EXPECT_EQ(got.rule_exist, want.rule_exist) << what;
  EXPECT_EQ(got.rule.defaultRetention.mode, want.rule.defaultRetention.mode) << what;
  EXPECT_EQ(got.rule.defaultRetention.days, want.rule.defaultRetention.days) << what;
  EXPECT_EQ(got.rule.defaultRetention.years, want.rule.defaultRetention.years) << what;
}

// The casts keep the two's complement bit pattern of negative periods, so -2 is written as fe ff
// ff ff.
std::string retention_frame(const std::string& mode, int32_t days, int32_t years) {
  return frame(1, 1,
               str(mode) + le32(static_cast<uint32_t>(days)) + le32(static_cast<uint32_t>(years)));
}

uint64_t until_ns(const ZIBObjectRetention& r) {
  return r.retain_until_date.time_since_epoch().count();
}

TEST(ObjectLockBinary, EncodesToTheDocumentedBytes) {
  // The lengths nest. For GOVERNANCE the retention body is 4 + 10 + 4 + 4 = 22 bytes (0x16), the
  // rule body is that plus a 6-byte header, 28 (0x1c), and the lock body is two flag bytes plus 6
  // + 28, 36 (0x24).
  struct Case {
    const char* what;
    ZIBObjectLock lock;
    std::string hex;
  } cases[] = {
      {"enabled, no rule", make_lock(true, false, "", 0, 0), "01 01 02 00 00 00 01 00"},
      {"fresh", ZIBObjectLock{}, "01 01 02 00 00 00 00 00"},
      // A rule that does not exist is not written, whatever it holds.
      {"stale rule", make_lock(true, false, "COMPLIANCE", 3, 0), "01 01 02 00 00 00 01 00"},
      {"governance 1 day", make_lock(true, true, "GOVERNANCE", 1, 0),
       "01 01 24 00 00 00 01 01 "
       "01 01 1c 00 00 00 "
       "01 01 16 00 00 00 0a 00 00 00 " +
           hex("GOVERNANCE") + " 01 00 00 00 00 00 00 00"},
      {"negative years", make_lock(false, true, "COMPLIANCE", 0, -2),
       "01 01 24 00 00 00 00 01 "
       "01 01 1c 00 00 00 "
       "01 01 16 00 00 00 0a 00 00 00 " +
           hex("COMPLIANCE") + " 00 00 00 00 fe ff ff ff"},
  };
  for (const auto& c : cases) {
    const std::string bin = encoded(c.lock);
    EXPECT_EQ(hex(bin), c.hex) << c.what;
    const list bl = bytes(bin);
    auto p = bl.cbegin();
    ZIBObjectLock out;
    out.decode(p);
    // Reaching the end proves that the decoder consumed exactly what the encoder wrote.
    EXPECT_TRUE(p.end()) << c.what;
    // What was not written is not read back: a stale rule stays at its default.
    expect_same(out, c.lock.rule_exist ? c.lock : make_lock(c.lock.enabled, false, "", 0, 0),
                c.what);
  }
}

TEST(ObjectLockBinary, WithoutRuleTheRuleKeepsItsValueAndTheRestIsSkipped) {
  // The s suffix matters: as a plain C string the flags would stop at the zero byte. The text
  // after the frame shows whether the decoder leaves the cursor at the frame's declared end, past
  // the bytes it did not read.
  const list bl = bytes(frame(1, 1, "\x01\x00"s + "unread rule bytes"s) + str("after"));
  // Both flags start opposite to the encoded ones, so the comparison shows that they were
  // overwritten while mode and days were left alone.
  ZIBObjectLock out = make_lock(false, true, "GOVERNANCE", 5, 0);
  auto p = bl.cbegin();
  out.decode(p);
  expect_same(out, make_lock(true, false, "GOVERNANCE", 5, 0), "rule kept");
  std::string next;
  vorn::decode(next, p);
  EXPECT_EQ(next, "after");
}

TEST(ObjectLockBinary, AnyNonZeroRuleByteReadsAsTrueAndExpectsARule) {
  const std::string rule = frame(1, 1, retention_frame("COMPLIANCE", 0, 7));
  {
    // The enabled byte is 5 and the rule byte is 2, so both flags are tested with a value other
    // than 1.
    const list bl = bytes(frame(1, 1, "\x05\x02"s + rule));
    auto p = bl.cbegin();
    ZIBObjectLock out;
    out.decode(p);
    expect_same(out, make_lock(true, true, "COMPLIANCE", 0, 7), "byte 2");
  }
  // The rule the byte announces is missing.
  expect_decode_fails<ZIBObjectLock>(frame(1, 1, "\x01\x02"s), "", "rule missing at end");
  // The rule's bytes are in the input, but the lock frame declares a body of just the two flags.
  // Reading on must fail at the frame's end even though more input follows.
  expect_decode_fails<ZIBObjectLock>(
      frame(1, 1, "\x01\x02"s) + rule,
      std::string(kLockSig) + " decode past end of struct encoding" + kMalformed,
      "rule outside the frame");
}

TEST(ObjectLockBinary, DecodersRefuseBadFramesNamingThemselves) {
  // code_v is the version the decoder itself supports, v and compat are what the frame declares. A
  // frame is refused when compat exceeds code_v, as with 2/2 against a decoder of version 1.
  const auto refused = [](const std::string& sig, int code_v, int v, int compat) {
    return "Decoder at '" + sig + "' v=" + std::to_string(code_v) +
           " cannot decode v=" + std::to_string(v) + " minimal_decoder=" + std::to_string(compat) +
           kMalformed;
  };
  const auto past_end = [](const std::string& sig) {
    return sig + " decode past end of struct encoding" + kMalformed;
  };

  // The empty bodies show that the version is checked before a field is read: otherwise these
  // would fail as past the end.
  expect_decode_fails<ZIBObjectLock>(frame(2, 2, ""), refused(kLockSig, 1, 2, 2), "lock v2/2");
  expect_decode_fails<ObjectLockRule>(frame(2, 2, ""), refused(kRuleSig, 1, 2, 2), "rule v2/2");
  expect_decode_fails<DefaultRetention>(frame(2, 2, ""), refused(kDefaultRetentionSig, 1, 2, 2),
                                        "retention v2/2");
  // Object retention is decoded up to version 2, so it takes a 3/3 frame to be refused here, where
  // the others refuse 2/2.
  expect_decode_fails<ZIBObjectRetention>(frame(3, 3, ""), refused(kObjectRetentionSig, 2, 3, 3),
                                          "object retention v3/3");
  expect_decode_fails<ZIBObjectLegalHold>(frame(2, 2, str("ON")), refused(kLegalHoldSig, 1, 2, 2),
                                          "legal hold v2/2");

  // The header declares 0x10 = 16 body bytes and only two follow.
  expect_decode_fails<ZIBObjectLock>("\x01\x01\x10\x00\x00\x00\x01\x00"s, past_end(kLockSig),
                                     "lock length past input");
  // The text's bytes lie after the frame the legal hold declares.
  expect_decode_fails<ZIBObjectLegalHold>(frame(1, 1, le32(2)) + "ON", past_end(kLegalHoldSig),
                                          "legal hold read past body");
  // The input holds enough bytes for days and years, but they lie outside the declared body, so
  // the frame's length must be what stops the read.
  expect_decode_fails<DefaultRetention>(frame(1, 1, str("GOVERNANCE")) + le32(1) + le32(0),
                                        past_end(kDefaultRetentionSig), "retention read past body");

  // Nested errors pass through unchanged.
  expect_decode_fails<ZIBObjectLock>(frame(1, 1, "\x01\x01"s + frame(1, 2, "")),
                                     refused(kRuleSig, 1, 1, 2), "rule inside lock");
  // The innermost frame declares version 9 and compat 4. The message must carry those numbers and
  // the retention decoder's name, with nothing added by the two decoders around it.
  expect_decode_fails<ZIBObjectLock>(frame(1, 1, "\x01\x01"s + frame(1, 1, frame(9, 4, ""))),
                                     refused(kDefaultRetentionSig, 1, 9, 4),
                                     "retention inside rule inside lock");
}

TEST(ObjectLockBinary, EveryTruncationFailsWithABufferError) {
  const std::string full = encoded(make_lock(true, true, "GOVERNANCE", 1, 0));
  // 42 is the 6-byte lock header plus its 36-byte body. The size is asserted so that the loop is
  // known to cover cuts in all three headers as well as in the fields.
  ASSERT_EQ(full.size(), 42u);
  for (std::size_t n = 0; n < full.size(); ++n) {
    const list bl = bytes(full.substr(0, n));
    auto p = bl.cbegin();
    ZIBObjectLock out;
    // Just the error type is checked, because the text depends on whether the cut falls in a
    // header, a length or a value.
    EXPECT_THROW(out.decode(p), vorn::buffer::error) << "prefix of " << n << " bytes";
  }
}

TEST(ObjectRetentionBinary, ReadsBothDateForms) {
  // A version-1 date is seconds times 10^9 plus nanoseconds, so 10 and 5 give 10,000,000,005. A
  // version-2 frame repeats the date as one 64-bit count that replaces the pair, hence 7 in the
  // second row.
  struct Case {
    const char* what;
    std::string input;
    std::string mode;
    uint64_t until;
  } cases[] = {
      {"v1 seconds and nanoseconds", frame(1, 1, str("GOVERNANCE") + le32(10) + le32(5)),
       "GOVERNANCE", 10'000'000'005ull},
      {"v2: the 64-bit value wins", frame(2, 1, str("COMPLIANCE") + le32(10) + le32(5) + le64(7)),
       "COMPLIANCE", 7},
      // 32-bit seconds run out in 2106; the 64-bit form carries later dates.
      {"v2 beyond 32-bit seconds",
       frame(2, 1,
             str("GOVERNANCE") + le32(0xffffffff) + le32(999999999) +
                 le64(5'000'000'000'000'000'000ull)),
       "GOVERNANCE", 5'000'000'000'000'000'000ull},
      {"v1 largest seconds", frame(1, 1, str("") + le32(0xffffffff) + le32(999999999)), "",
       4294967295ull * 1'000'000'000ull + 999999999ull},
      {"v3 compat 2, extra bytes skipped",
       frame(3, 2, str("GOVERNANCE") + le32(1) + le32(0) + le64(42) + "newer"s), "GOVERNANCE", 42},
  };
  for (const auto& c : cases) {
    // The trailing text must be readable next, which proves that the cursor ends at the frame's
    // declared end, also where a newer version added bytes.
    const list bl = bytes(c.input + str("after"));
    auto p = bl.cbegin();
    ZIBObjectRetention out;
    out.decode(p);
    EXPECT_EQ(out.mode, c.mode) << c.what;
    EXPECT_EQ(until_ns(out), c.until) << c.what;
    std::string next;
    vorn::decode(next, p);
    EXPECT_EQ(next, "after") << c.what;
  }
}

TEST(ObjectRetentionBinary, TruncatedFramesFail) {
  // The frame takes 6 + 14 + 4 + 4 + 8 = 36 bytes, so the loop tries the lengths 0 to 35.
  const std::string full = frame(2, 1, str("GOVERNANCE") + le32(10) + le32(5) + le64(7));
  for (std::size_t n = 0; n < full.size(); ++n) {
    const list bl = bytes(full.substr(0, n));
    auto p = bl.cbegin();
    ZIBObjectRetention out;
    EXPECT_THROW(out.decode(p), vorn::buffer::error) << "prefix of " << n << " bytes";
  }
  // A version-2 frame without its 64-bit value.
  expect_decode_fails<ZIBObjectRetention>(
      frame(2, 1, str("GOVERNANCE") + le32(10) + le32(5)) + le64(7),
      std::string(kObjectRetentionSig) + " decode past end of struct encoding" + kMalformed,
      "v2 body without the 64-bit date");
}

TEST(ObjectLegalHoldBinary, ReadsTheStatus) {
  // Version 2 with compat 1 is still readable and its extra bytes are skipped. The status is kept
  // as stored, so "on" decodes without error but does not count as enabled.
  struct Case {
    std::string input;
    std::string status;
    bool enabled;
  } cases[] = {
      {frame(1, 1, str("ON")), "ON", true},
      {frame(1, 1, str("OFF")), "OFF", false},
      {frame(2, 1, str("ON") + "newer"s), "ON", true},
      {frame(1, 1, str("on")), "on", false},
  };
  for (const auto& c : cases) {
    const list bl = bytes(c.input);
    auto p = bl.cbegin();
    ZIBObjectLegalHold out;
    out.decode(p);
    EXPECT_TRUE(p.end()) << c.status;
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.is_enabled(), c.enabled) << c.status;
  }
  // The text declares 0x7fffffff = 2,147,483,647 bytes and none follow. It must fail with a buffer
  // error instead of yielding a short string.
  expect_decode_fails<ZIBObjectLegalHold>(frame(1, 1, "\xff\xff\xff\x7f"s), "",
                                          "text length beyond the input");
}

}  // namespace
