/*
 * Pins how the rate limit record is written to JSON and read back: member order, what absent
 * members become, the full signed range, and errors that carry the member's name. The cases share
 * to_json for the text and limits() for a filled record.
 */
#include "zib/records/ratelimit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "common/formatter.h"
#include "include/json_codec.h"

namespace {

std::string to_json(const ZIBRateLimitInfo& r) {
  vorn::JSONFormatter f;
  f.open_object_section("");
  r.dump(&f);
  f.close_section();
  std::ostringstream os;
  f.flush(os);
  return os.str();
}

// Each limit has its own value, so two swapped members would show up; the negative one checks that
// the sign survives.
ZIBRateLimitInfo limits() {
  ZIBRateLimitInfo r;
  r.max_write_ops = 1;
  r.max_read_ops = 2;
  r.max_list_ops = 3;
  r.max_delete_ops = 4;
  r.max_write_bytes = 5;
  r.max_read_bytes = -6;
  r.enabled = true;
  return r;
}

TEST(ZibRateLimit, DumpWritesReadsBeforeWrites) {
  EXPECT_EQ(to_json(limits()),
            R"({"max_read_ops":2,"max_write_ops":1,"max_list_ops":3,"max_delete_ops":4,)"
            R"("max_read_bytes":-6,"max_write_bytes":5,"enabled":true})");
}

TEST(ZibRateLimit, ReaderReadsBackEveryLimit) {
  ZIBRateLimitInfo r;
  // These stale values differ from those in limits(), so a reader that skipped either member would
  // fail the comparison.
  r.max_list_ops = 30;
  r.max_delete_ops = 40;
  JSONObj obj;
  ASSERT_TRUE(obj.parse(to_json(limits())));
  r.decode_json(&obj);
  EXPECT_EQ(r, limits());

  // Absent members read as 0 and false.
  ASSERT_TRUE(obj.parse("{}"));
  r.decode_json(&obj);
  EXPECT_EQ(r, ZIBRateLimitInfo{});
}

TEST(ZibRateLimit, ListAndDeleteLimitsKeepTheWholeSignedRange) {
  // 9223372036854775807 has no exact double, so a detour through floating point would change the
  // digits.
  JSONObj obj;
  ASSERT_TRUE(obj.parse(R"({"max_list_ops":9223372036854775807,)"
                        R"("max_delete_ops":-9223372036854775808})"));
  ZIBRateLimitInfo r;
  r.decode_json(&obj);
  EXPECT_EQ(r.max_list_ops, int64_t{9223372036854775807});
  EXPECT_EQ(r.max_delete_ops, -int64_t{9223372036854775807} - 1);
  EXPECT_EQ(to_json(r),
            R"({"max_read_ops":0,"max_write_ops":0,"max_list_ops":9223372036854775807,)"
            R"("max_delete_ops":-9223372036854775808,"max_read_bytes":0,"max_write_bytes":0,)"
            R"("enabled":false})");
}

TEST(ZibRateLimit, ReaderErrorsNameTheMember) {
  JSONObj obj;
  for (const char* member : {"max_write_bytes", "max_list_ops", "max_delete_ops"}) {
    ASSERT_TRUE(obj.parse(std::string("{\"") + member + "\":\"lots\"}"));
    ZIBRateLimitInfo r;
    try {
      r.decode_json(&obj);
      // Reached only if the reader accepts the string "lots" as a number.
      ADD_FAILURE() << member << ": no error";
    } catch (const JSONDecoder::err& e) {
      EXPECT_EQ(std::string(e.what()).rfind(std::string(member) + ": ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
