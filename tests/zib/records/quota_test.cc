/*
 * Pins the JSON, binary and configuration sides of the quota record, then the rounding helper and
 * the JSON of the storage figures. JSON cases write through to_json and read through read_quota or
 * decode_json; the binary cases build old frames by hand. The record holds bytes while some inputs
 * are in KiB, so several cases sit where that conversion rounds or leaves the signed 64-bit range.
 * Four-value quota literals are in the order max_size, max_objects, enabled, check_on_raw.
 */
#include "zib/records/quota.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>

#include "common/context.h"
#include "common/formatter.h"
#include "common/test_context.h"
#include "include/json_codec.h"
#include "support/wire.h"

namespace {

// The dump calls write members only, so the enclosing object is opened and closed here.
template <class T>
std::string to_json(const T& v) {
  vorn::JSONFormatter f;
  f.open_object_section("");
  v.dump(&f);
  f.close_section();
  std::ostringstream os;
  f.flush(os);
  return os.str();
}

// Takes the starting quota by value, so a case can seed members and see them overwritten. The
// parse check is an EXPECT because gtest's ASSERT macros need a function that returns void.
ZIBQuotaInfo read_quota(const std::string& text, ZIBQuotaInfo q = ZIBQuotaInfo()) {
  JSONObj obj;
  EXPECT_TRUE(obj.parse(text)) << obj.parse_error();
  q.decode_json(&obj);
  return q;
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(ZibQuota, DumpWritesMembersInOrderWithSizeInKbRoundedUp) {
  EXPECT_EQ(to_json(ZIBQuotaInfo{1025, 7, true, false}),
            R"({"enabled":true,"check_on_raw":false,"max_size":1025,"max_size_kb":2,)"
            R"("max_objects":7})");

  // The figures follow adding 1023 and dividing by 1024 toward zero: 1025 gives 2048 / 1024 = 2,
  // while -1024 gives -1 / 1024 = 0. For kMax that sum would not fit int64_t, yet the answer must
  // still be 2^53.
  struct Case {
    int64_t max_size;
    int64_t kb;
  } cases[] = {{-1, 0},
               {0, 0},
               {1, 1},
               {1024, 1},
               {1025, 2},
               {-2048, -1},
               {-1024, 0},
               {kMax, 9007199254740992},
               {kMin, -9007199254740991}};
  for (const auto& c : cases) {
    ZIBQuotaInfo q;
    q.max_size = c.max_size;
    EXPECT_NE(to_json(q).find("\"max_size_kb\":" + std::to_string(c.kb) + ","), std::string::npos)
        << c.max_size << ": " << to_json(q);
  }
}

// An absent size reads as 0, not as the -1 of a default-constructed quota. Without max_size the
// KiB figure is multiplied by 1024, so -1 KiB becomes -1024 bytes.
TEST(ZibQuota, ReaderPrefersMaxSizeOverKbAndDefaultsAbsentMembersToZero) {
  struct Case {
    const char* json;
    ZIBQuotaInfo expected;
  } cases[] = {
      {R"({})", {0, 0, false, false}},
      {R"({"max_size_kb":2})", {2048, 0, false, false}},
      {R"({"max_size":10,"max_size_kb":2})", {10, 0, false, false}},
      {R"({"max_size_kb":-1})", {-1024, 0, false, false}},
      {R"({"max_size":-1,"max_objects":5,"check_on_raw":true,"enabled":true})",
       {-1, 5, true, true}},
      // A limit in KiB beyond the range of bytes stays the largest limit, not a wrapped one.
      {R"({"max_size_kb":9223372036854775807})", {kMax, 0, false, false}},
      {R"({"max_size_kb":-9223372036854775808})", {kMin, 0, false, false}},
  };
  for (const auto& c : cases) {
    // Start from a non-default quota: every member is overwritten.
    EXPECT_EQ(read_quota(c.json, ZIBQuotaInfo{3, 3, true, true}), c.expected) << c.json;
  }
}

TEST(ZibQuota, ReaderErrorsNameTheMember) {
  struct Case {
    const char* json;
    const char* prefix;
  } cases[] = {{R"({"max_size":"big"})", "max_size: "},
               {R"({"max_size_kb":1.5})", "max_size_kb: "},
               {R"({"enabled":"yes"})", "enabled: "}};
  for (const auto& c : cases) {
    JSONObj obj;
    ASSERT_TRUE(obj.parse(c.json));
    ZIBQuotaInfo q;
    try {
      q.decode_json(&obj);
      ADD_FAILURE() << "no error for " << c.json;
    } catch (const JSONDecoder::err& e) {
      // With position 0, rfind can match only at the start, so this is a starts-with check.
      EXPECT_EQ(std::string(e.what()).rfind(c.prefix, 0), 0u) << e.what();
    }
  }
}

// Differs from an empty quota object: with the whole member absent, the call returns false and
// resets q to the default, where both limits are -1 rather than 0.
TEST(ZibQuota, MissingQuotaMemberReadsAsTheDefaultQuota) {
  JSONObj obj;
  ASSERT_TRUE(obj.parse(R"({"other":1})"));
  ZIBQuotaInfo q{1, 2, true, true};
  EXPECT_FALSE(JSONDecoder::decode_json("bucket_quota", q, &obj));
  EXPECT_EQ(q, ZIBQuotaInfo());
  EXPECT_EQ(q, (ZIBQuotaInfo{-1, -1, false, false}));
}

TEST(ZibQuota, TestInstancesRoundTrip) {
  const auto quotas = ZIBQuotaInfo::generate_test_instances();
  ASSERT_EQ(quotas.size(), 2u);
  EXPECT_EQ(quotas.front(), ZIBQuotaInfo());
  EXPECT_EQ(quotas.back(), (ZIBQuotaInfo{1024, 1, true, true}));
  for (const auto& q : quotas) EXPECT_EQ(read_quota(to_json(q)), q);
}

TEST(ZibQuota, OldFrameKibFigureSaturatesInsteadOfWrapping) {
  // 2^53 KiB is 2^63 bytes, one more than int64_t holds, so it is the first positive figure to
  // saturate; one KiB less gives 2^63 - 1024 exactly. The minimum is written as
  // -9223372036854775807 - 1 because 9223372036854775808 does not fit the signed type.
  struct Case {
    int64_t kib;
    int64_t max_size;
  } cases[] = {
      {int64_t{1} << 62, 9223372036854775807},
      {int64_t{1} << 53, 9223372036854775807},
      {(int64_t{1} << 53) - 1, 9223372036854774784},
      {9223372036854775807, 9223372036854775807},
      {-(int64_t{1} << 62), -9223372036854775807 - 1},
      {-(int64_t{1} << 53), -9223372036854775807 - 1},
      {-1, -1024},
      {0, 0},
  };
  for (const auto& c : cases) {
    // The old layout is the KiB figure, the object limit and one byte for enabled. Version 0 puts
    // a zero byte in front, which needs the counted string constructor because a "\0" literal
    // would add nothing.
    const std::string body = wire::le64(static_cast<uint64_t>(c.kib)) + wire::le64(7) + "\x01";
    // Version 0 has no envelope; version 1 is the oldest framed one. Both carry only KiB.
    for (const std::string& frame : {std::string(1, '\0') + body, wire::frame(1, 1, body)}) {
      vorn::buffer::list bl;
      bl.append(frame);
      auto p = bl.cbegin();
      ZIBQuotaInfo q;
      q.decode(p);
      EXPECT_EQ(q.max_size, c.max_size) << "KiB " << c.kib << " version " << int(frame[0]);
      EXPECT_EQ(q.max_objects, 7);
      EXPECT_TRUE(q.enabled);
    }
  }
}

class DefaultQuotaTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this helper only; the calling test goes on, marked as failed.
  void set(const std::string& name, const std::string& value) {
    std::string err;
    ASSERT_EQ(ctx.cct()->_conf.set_val(name, value, &err), 0) << name << ": " << err;
  }
  vorn::test::ScopedContext ctx;
};

TEST_F(DefaultQuotaTest, NegativeSettingsLeaveTheQuotaAlone) {
  for (auto apply : {zib_apply_default_bucket_quota, zib_apply_default_user_quota,
                     zib_apply_default_account_quota}) {
    ZIBQuotaInfo q;
    apply(q, ctx.cct()->_conf);  // the shipped defaults are -1
    EXPECT_EQ(q, ZIBQuotaInfo());
  }
}

TEST_F(DefaultQuotaTest, EachKindReadsItsOwnPairAndNeverDisables) {
  struct Case {
    const char* kind;
    void (*apply)(ZIBQuotaInfo&, const vorn::common::ConfigProxy&);
  } kinds[] = {{"bucket", zib_apply_default_bucket_quota},
               {"user", zib_apply_default_user_quota},
               {"account", zib_apply_default_account_quota}};
  // Objects come first here, but size comes first in the expected quota. One non-negative setting
  // is enough to enable, 0 counts as a real limit, and a negative one such as -7 is not copied, so
  // the limit stays -1.
  struct Setting {
    const char* objects;
    const char* size;
    ZIBQuotaInfo expected;
  } settings[] = {
      {"-1", "100", {100, -1, true, false}},
      {"5", "-1", {-1, 5, true, false}},
      {"0", "0", {0, 0, true, false}},
      {"-7", "-2", {-1, -1, false, false}},
  };
  for (const auto& k : kinds) {
    for (const auto& s : settings) {
      // A context per row keeps the other two kinds at their shipped -1, whatever the order of
      // rows.
      vorn::test::ScopedContext fresh;
      const std::string prefix = std::string("zib_") + k.kind + "_default_quota_max_";
      std::string err;
      ASSERT_EQ(fresh.cct()->_conf.set_val(prefix + "objects", s.objects, &err), 0) << err;
      ASSERT_EQ(fresh.cct()->_conf.set_val(prefix + "size", s.size, &err), 0) << err;
      ZIBQuotaInfo q;
      k.apply(q, fresh.cct()->_conf);
      EXPECT_EQ(q, s.expected) << k.kind << " " << s.objects << "/" << s.size;

      // Other kinds' settings are not read.
      for (const auto& other : kinds) {
        if (other.apply == k.apply) continue;
        ZIBQuotaInfo untouched;
        other.apply(untouched, fresh.cct()->_conf);
        EXPECT_EQ(untouched, ZIBQuotaInfo()) << other.kind << " after setting " << k.kind;
      }
    }
  }

  // An enabled quota stays enabled; a disabled-by-setting quota is never switched off.
  set("zib_user_default_quota_max_objects", "-1");
  ZIBQuotaInfo enabled{10, 10, true, false};
  zib_apply_default_user_quota(enabled, ctx.cct()->_conf);
  EXPECT_EQ(enabled, (ZIBQuotaInfo{10, 10, true, false}));
}

TEST(ZibQuotaRoundUp, RoundsUpToWholeUnitsAndSaturatesAtTheTop) {
  static_assert(zib_quota_round_up(1) == 4096);
  // Units are 4096 bytes: 1000000 needs 245 of them, 1003520. Adding 4095 to 18446744073709547521
  // would wrap to 0, so the result expected there is the largest uint64_t, which is not a multiple
  // of 4096.
  struct Case {
    uint64_t bytes;
    uint64_t rounded;
  } cases[] = {
      {0, 0},
      {1, 4096},
      {4095, 4096},
      {4096, 4096},
      {4097, 8192},
      {1000000, 1003520},
      {18446744073709547520u, 18446744073709547520u},  // the last whole unit
      {18446744073709547521u, 18446744073709551615u},  // no whole unit above it
      {18446744073709551615u, 18446744073709551615u},
  };
  for (const auto& c : cases) EXPECT_EQ(zib_quota_round_up(c.bytes), c.rounded) << c.bytes;
}

TEST(ZibStorageStats, DumpWritesSizesAndKbFigures) {
  ZIBStorageStats s;
  s.category = 3;
  s.size = 1;
  s.size_rounded = 4096;
  s.size_utilized = 1025;
  s.num_objects = 2;
  EXPECT_EQ(to_json(s), R"({"size":1,"size_actual":4096,"size_utilized":1025,"size_kb":1,)"
                        R"("size_kb_actual":4,"size_kb_utilized":2,"num_objects":2})");

  // Drops both utilized figures, in bytes and in KiB, and leaves the others as they were.
  s.has_utilized = false;
  EXPECT_EQ(to_json(s),
            R"({"size":1,"size_actual":4096,"size_kb":1,"size_kb_actual":4,"num_objects":2})");

  EXPECT_EQ(to_json(ZIBStorageStats()),
            R"({"size":0,"size_actual":0,"size_utilized":0,"size_kb":0,"size_kb_actual":0,)"
            R"("size_kb_utilized":0,"num_objects":0})");
}

}  // namespace
