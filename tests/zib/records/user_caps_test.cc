/*
 * Pins down how permission masks turn into text and back, and how a capability set is edited,
 * checked and carried through JSON. Small helpers wrap the buffer writers and the formatter so
 * that table rows can compare plain strings. The set tests fill a set from text or directly
 * through its map, run an operation and mostly compare the whole map, which reveals surplus
 * entries as well as missing ones. The JSON helpers agree on a member called "caps", so the output
 * of one can feed the other.
 */
#include "zib/records/user_caps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/json_codec.h"

namespace {

using CapMap = std::map<std::string, uint32_t>;

// `len` must be from 1 to 256: the array holds no more, and with 0 no terminator is written, so
// the conversion to a string would run past the end.
std::string op_str(uint32_t mask, size_t len = 256) {
  char buf[256];
  std::memset(buf, 'X', sizeof(buf));
  op_type_to_str(mask, buf, len);
  return buf;
}

std::string perm_str(uint32_t mask) {
  char buf[256];
  zib_perm_to_str(mask, buf, sizeof(buf));
  return buf;
}

std::string caps_json(const ZIBUserCaps& caps) {
  vorn::JSONFormatter f;
  f.open_object_section("");
  encode_json("caps", caps, &f);
  f.close_section();
  return f.flush_to_string();
}

// Reads the "caps" member of `doc` into `caps`.
void read_caps(const std::string& doc, ZIBUserCaps& caps) {
  JSONObj root;
  // A failed ASSERT returns from this helper, not from the test that called it, which then goes on
  // to compare unread caps.
  ASSERT_TRUE(root.parse(doc)) << root.parse_error();
  JSONDecoder::decode_json("caps", caps, &root);
}

// Combined ACL names win over single bits: 7 lacks bit 8, so full-control does not fit, read-write
// takes 1 and 2, and read-acp covers the remaining 4. Bits without a name are dropped.
TEST(FlagsToStr, WritesFittingRowsInTableOrder) {
  struct Case {
    uint32_t mask;
    const char* op;
    const char* acl;
  } cases[] = {
      {0, "<none>", "<none>"},
      {1, "read", "read"},
      {3, "read, write", "read-write"},
      {5, "read, delete", "read, read-acp"},
      {7, "read, write, delete", "read-write, read-acp"},
      {8, "<none>", "write-acp"},
      {12, "delete", "read-acp, write-acp"},
      {13, "read, delete", "read, read-acp, write-acp"},
      {15, "read, write, delete", "full-control"},
      {0x10, "<none>", "<none>"},
      {0xff00, "<none>", "<none>"},
      {0xffffffff, "read, write, delete", "full-control"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(op_str(c.mask), c.op) << "mask " << c.mask;
    EXPECT_EQ(perm_str(c.mask), c.acl) << "mask " << c.mask;
  }
}

// `len` counts the terminator: "read, write, delete" has 19 characters, so 20 holds it whole and
// 19 cuts the last letter. A cut may fall inside a word or a separator.
TEST(FlagsToStr, CutsTextAtBufferSizeAndStaysTerminated) {
  struct Case {
    uint32_t mask;
    size_t len;
    const char* expected;
  } cases[] = {
      {7, 1, ""},
      {7, 4, "rea"},
      {7, 5, "read"},
      {7, 6, "read,"},
      {7, 7, "read, "},
      {7, 12, "read, write"},
      {7, 19, "read, write, delet"},
      {7, 20, "read, write, delete"},
      {0, 4, "<no"},
      {8, 7, "<none>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(op_str(c.mask, c.len), c.expected) << "mask " << c.mask << " len " << c.len;
  }
}

TEST(FlagsToStr, ZeroLengthBufferIsNotTouched) {
  char buf[4] = {'a', 'b', 'c', '\0'};
  op_type_to_str(7, buf, 0);
  zib_perm_to_str(0, buf, 0);
  EXPECT_STREQ(buf, "abc");
}

TEST(FlagsToStr, CustomTableStopsAtZeroRow) {
  const zib_flags_desc table[] = {{1, "one"}, {0, nullptr}, {2, "two"}};
  char buf[32];
  // Mask 3 holds bit 2, yet "two" is missing because the row with mask 0 ends the table, whatever
  // lies behind it.
  zib_flags_to_str(table, 3, buf, sizeof(buf));
  EXPECT_STREQ(buf, "one");
  zib_flags_to_str(table, 2, buf, sizeof(buf));
  EXPECT_STREQ(buf, "<none>");
}

TEST(ParseOpTypeList, OrsKnownNamesAndIgnoresOthers) {
  struct Case {
    const char* text;
    uint32_t expected;
  } cases[] = {
      {"", 0},
      {"read, delete", 5},
      {"*", 7},
      {"READ", 0},
      {"read,write", 3},
      {"read write;delete", 7},
      {"bogus, write", 2},
      {"<none>", 0},
      {"read, write, delete", 7},
  };
  for (const Case& c : cases) {
    // The odd start value shows that the result is assigned, even for text without a known name,
    // and not merged into what the caller had.
    uint32_t mask = 0xdead;
    EXPECT_EQ(zib_parse_op_type_list(c.text, &mask), 0);
    EXPECT_EQ(mask, c.expected) << "'" << c.text << "'";
  }
}

TEST(ParseOpTypeList, WriterOutputReadsBack) {
  for (uint32_t mask = 0; mask <= 7; ++mask) {
    uint32_t back = 0xdead;
    zib_parse_op_type_list(op_str(mask), &back);
    EXPECT_EQ(back, mask) << op_str(mask);
  }
}

// The text is compared whole, without trimming. Empty text means 0 while an unknown word gives
// 0xff00, so the two can be told apart; the ACL writer's "read-write" counts as unknown here.
TEST(StrToPerm, ComparesWithoutCaseAndMarksUnknownInvalid) {
  struct Case {
    const char* text;
    uint32_t expected;
  } cases[] = {
      {"", 0},
      {"read", 1},
      {"READ", 1},
      {"write", 2},
      {"ReadWrite", 3},
      {"full", 15},
      {"FULL", 15},
      {"full-control", 0xff00},
      {"read-write", 0xff00},
      {" read", 0xff00},
      {"readx", 0xff00},
      {"rea", 0xff00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zib_str_to_perm(c.text), c.expected) << "'" << c.text << "'";
  }
}

TEST(UserCaps, ValidTypesAreTheEighteenExactNames) {
  for (const char* t : {"user", "users", "buckets", "metadata", "info", "usage", "zone", "bilog",
                        "mdlog", "datalog", "roles", "user-policy", "amz-cache", "oidc-provider",
                        "user-info-without-keys", "ratelimit", "accounts", "dedup"}) {
    EXPECT_TRUE(ZIBUserCaps::is_valid_cap_type(t)) << t;
  }
  for (const char* t : {"Users", "", "users ", "bucket", "account", "*"}) {
    EXPECT_FALSE(ZIBUserCaps::is_valid_cap_type(t)) << "'" << t << "'";
  }
}

// The first "=" ends the type and a later one merely separates words, so "read=write" gives 1 | 2
// = 3. An unknown word such as "READ" adds no bits and is no error. An unknown type is one, but it
// has already been stored in the caller's string by then.
TEST(UserCaps, GetCapSplitsTrimmedTypeAndPermissionWords) {
  struct Case {
    const char* text;
    int result;
    const char* type;
    uint32_t perm;
  } cases[] = {
      {" users\t= read", 0, "users", 1}, {"users=read, write", 0, "users", 3},
      {"buckets=*", 0, "buckets", 3},    {"zone=", 0, "zone", 0},
      {"zone=READ", 0, "zone", 0},       {"zone=read=write", 0, "zone", 3},
      {"users", -2036, "", 0},           {"=read", -2036, "", 0},
      {"Users=read", -2036, "Users", 0},
  };
  for (const Case& c : cases) {
    std::string type;
    uint32_t perm = 0;
    EXPECT_EQ(ZIBUserCaps::get_cap(c.text, type, &perm), c.result) << c.text;
    EXPECT_EQ(type, c.type) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(perm, c.perm) << c.text;
    }
  }
}

TEST(UserCaps, GetCapWithoutEqualsKeepsCallersType) {
  std::string type = "users";
  uint32_t perm = 0xdead;
  // Without "=" the type passed in is what gets checked, so this call succeeds while "users" fails
  // in the table above, where the type starts empty. The word "read" is not taken as a permission.
  EXPECT_EQ(ZIBUserCaps::get_cap("read", type, &perm), 0);
  EXPECT_EQ(type, "users");
  EXPECT_EQ(perm, 0u);
}

TEST(UserCaps, AddFromStringAppliesEachItem) {
  ZIBUserCaps caps;
  EXPECT_EQ(caps.add_from_string("users=read, write;buckets=*"), 0);
  EXPECT_EQ(caps.caps, (CapMap{{"buckets", 3}, {"users", 3}}));

  ZIBUserCaps partial;
  // Items apply from left to right with no rollback: the first is kept, the second fails and the
  // third is not reached.
  EXPECT_EQ(partial.add_from_string("users=read;invalid=write;zone=read"), -2036);
  EXPECT_EQ(partial.caps, (CapMap{{"users", 1}}));
}

// One closing ";" is accepted, but an empty item before a ";" or an entirely empty text is an
// error. Repeating a type ors its bits, 1 | 2 = 3, and "info=" makes an entry holding 0.
TEST(UserCaps, AddFromStringItemBoundaries) {
  struct Case {
    const char* text;
    int result;
    CapMap expected;
  } cases[] = {
      {"", -2036, {}},
      {";", -2036, {}},
      {"users=read;", 0, {{"users", 1}}},
      {"users=read;;zone=read", -2036, {{"users", 1}}},
      {"users=read;users=write", 0, {{"users", 3}}},
      {"info=", 0, {{"info", 0}}},
  };
  for (const Case& c : cases) {
    ZIBUserCaps caps;
    EXPECT_EQ(caps.add_from_string(c.text), c.result) << "'" << c.text << "'";
    EXPECT_EQ(caps.caps, c.expected) << "'" << c.text << "'";
  }
}

TEST(UserCaps, RemoveTakesBitsAndDropsEmptyEntries) {
  ZIBUserCaps caps;
  ASSERT_EQ(caps.add_from_string("users=*;zone=read;info="), 0);
  EXPECT_EQ(caps.remove_cap("users=write"), 0);
  EXPECT_EQ(caps.caps["users"], 1u);
  EXPECT_EQ(caps.remove_cap("users=read"), 0);
  // count is used because operator[] would insert the very entry whose absence is being checked.
  EXPECT_EQ(caps.caps.count("users"), 0u);
  EXPECT_EQ(caps.remove_cap("roles=read"), 0);  // no entry: no error
  EXPECT_EQ(caps.remove_cap("info="), 0);       // an entry without bits goes
  EXPECT_EQ(caps.remove_cap("bogus=read"), -2036);
  EXPECT_EQ(caps.caps, (CapMap{{"zone", 1}}));

  EXPECT_EQ(caps.remove_from_string("zone=write;nope=read"), -2036);
  EXPECT_EQ(caps.caps, (CapMap{{"zone", 1}}));
  EXPECT_EQ(caps.remove_from_string("zone=*"), 0);
  EXPECT_TRUE(caps.caps.empty());
  EXPECT_EQ(caps.remove_from_string(""), -2036);
}

// A request passes when the held bits include the wanted ones, but the entry must exist: 0 passes
// for users and fails for roles. Types are not validated here, so "made-up" works once it is in
// the map.
TEST(UserCaps, CheckCapNeedsEveryRequestedBit) {
  ZIBUserCaps caps;
  caps.caps = {{"users", 1}, {"made-up", 3}};
  struct Case {
    const char* type;
    uint32_t perm;
    int expected;
  } cases[] = {
      {"users", 3, -1}, {"users", 1, 0},   {"users", 0, 0},  {"users", 2, -1},
      {"roles", 0, -1}, {"made-up", 3, 0}, {"Users", 1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(caps.check_cap(c.type, c.perm), c.expected) << c.type << " " << c.perm;
  }
}

TEST(UserCaps, DumpWritesCapObjectsInTypeOrder) {
  ZIBUserCaps caps;
  caps.caps = {{"zone", 3}, {"buckets", 1}, {"users", 2}, {"info", 0}, {"odd", 4}, {"all", 7}};
  EXPECT_EQ(caps_json(caps),
            R"({"caps":[{"type":"all","perm":"*"},{"type":"buckets","perm":"read"},)"
            R"({"type":"info","perm":"<none>"},{"type":"odd","perm":"<none>"},)"
            R"({"type":"users","perm":"write"},{"type":"zone","perm":"*"}]})");

  vorn::JSONFormatter f;
  f.open_object_section("");
  caps.dump(&f);
  ZIBUserCaps().dump(&f, "other");
  f.close_section();
  EXPECT_NE(f.flush_to_string().find(R"("caps":[{"type":"all")"), std::string::npos);
}

// A listed type replaces its mask, so read then write leaves 2 and not 3, while the unlisted zone
// stays. Decoding does not check types: "Bogus" is stored, and an item without a type lands under
// "".
TEST(UserCaps, DecodeSetsNamedEntriesAndKeepsOthers) {
  ZIBUserCaps caps;
  caps.caps = {{"zone", 1}, {"users", 3}};
  read_caps(R"({"caps":[{"type":"users","perm":"read"},{"type":"users","perm":"write"},)"
            R"({"type":"Bogus","perm":"*"},{"type":"info"},{"perm":"read"}]})",
            caps);
  EXPECT_EQ(caps.caps, (CapMap{{"", 1}, {"Bogus", 3}, {"info", 0}, {"users", 2}, {"zone", 1}}));
}

TEST(UserCaps, DecodeOfAbsentMemberEmptiesTheSet) {
  ZIBUserCaps caps;
  caps.caps = {{"zone", 1}};
  read_caps(R"({"other":[]})", caps);
  EXPECT_TRUE(caps.caps.empty());
}

TEST(UserCaps, JsonRoundTrip) {
  ZIBUserCaps caps;
  ASSERT_EQ(caps.add_from_string("users=*;buckets=read;zone=write;info="), 0);
  ZIBUserCaps back;
  read_caps(caps_json(caps), back);
  EXPECT_EQ(back, caps);
}

TEST(UserCaps, TestInstancesAreTwoEmptySets) {
  auto instances = ZIBUserCaps::generate_test_instances();
  ASSERT_EQ(instances.size(), 2u);
  for (const ZIBUserCaps& c : instances) EXPECT_TRUE(c.caps.empty());
}

}  // namespace
