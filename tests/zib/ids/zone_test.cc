/*
 * Checks that a zone id behaves like its text in JSON, in ordering and in binary form. Unlike a
 * user, it lets a formatter's filter replace the JSON output. Both JSON directions go through the
 * generic field helpers, and the binary test works on a whole set.
 */
#include "zib/ids/zone.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/encoding.h"
#include "include/json_codec.h"
#include "support/json_forms.h"

namespace {

using json_forms::FilteringFormatter;

std::string write_zone(vorn::JSONFormatter& f, const zib_zone_id& z) {
  f.open_object_section("");
  encode_json("zone", z, &f);
  f.close_section();
  std::ostringstream os;
  f.flush(os);
  return os.str();
}

TEST(ZoneIdJson, WritesAPlainStringUnlessTheFilterTakesOver) {
  vorn::JSONFormatter plain;
  EXPECT_EQ(write_zone(plain, zib_zone_id("zone \"a\"")), R"({"zone":"zone \"a\""})");

  FilteringFormatter filtered;
  filtered.filter.register_type<zib_zone_id>(
      [](std::string_view name, const zib_zone_id&, vorn::Formatter* f) { f->dump_int(name, 7); });
  EXPECT_EQ(write_zone(filtered, zib_zone_id("a")), R"({"zone":7})");
}

TEST(ZoneIdJson, ReadsTheTextAndFollowsFieldRules) {
  JSONObj root;
  ASSERT_TRUE(root.parse(R"({"zone":"us-east"})"));
  zib_zone_id z;
  EXPECT_TRUE(JSONDecoder::decode_json("zone", z, &root));
  EXPECT_EQ(z, "us-east");
  // The failed lookup clears z, which held "us-east" until now.
  EXPECT_FALSE(JSONDecoder::decode_json("other", z, &root));
  EXPECT_TRUE(z.empty());
  try {
    JSONDecoder::decode_json("other", z, &root, true);
    ADD_FAILURE() << "no error";
  } catch (const JSONDecoder::err& e) {
    EXPECT_STREQ(e.what(), "missing mandatory field other");
  }
}

TEST(ZoneId, OrdersAsTextAndEncodesAsText) {
  const std::set<zib_zone_id> zones{zib_zone_id("b"), zib_zone_id("a"), zib_zone_id("ab")};
  vorn::buffer::list bl;
  vorn::encode(zones, bl);
  // The set is written in sorted order, "a", "ab", "b", after a four-byte little-endian count.
  // Each text has its own four-byte length: 4 + 5 + 6 + 5 = 20 bytes. The size is passed
  // explicitly because the literal contains zero bytes.
  EXPECT_EQ(bl.to_str(), std::string("\x03\0\0\0\x01\0\0\0a\x02\0\0\0ab\x01\0\0\0b", 20));

  std::set<zib_zone_id> back;
  auto p = bl.cbegin();
  vorn::decode(back, p);
  EXPECT_EQ(back, zones);
}

}  // namespace
