/*
 * Exercises the JSON forms of a user record and of the access keys, sub-users and quotas in it,
 * including the places where what is read back differs from what was written. Many tests build a
 * record or take the filled test instance, pass it through to_json and from_json, and compare the
 * result with an expected copy that spells out the changed fields. Error tests use decode_error,
 * or call decode_json on a parsed object and catch JSONDecoder::err. Decoding order matters:
 * user_id comes first, and keys and sub-users are then read against it.
 */
#include "zib/records/user_info.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/formatter.h"
#include "include/json_codec.h"
#include "support/json_forms.h"

namespace {

using json_forms::decode_error;
using json_forms::FilteringFormatter;
using json_forms::from_json;
using json_forms::to_json;

constexpr const char* kTime3600 = "1970-01-01T01:00:00.000000+0000";

TEST(ZibRecords, DefaultsAreEmptyAndKeysAreOrderedById) {
  ZIBUserInfo info;
  EXPECT_EQ(info.user_id, zib_user());
  EXPECT_TRUE(info.display_name.empty());
  EXPECT_TRUE(info.access_keys.empty());

  // The record writes its keys by id, whatever order they were added in; a new key is active.
  info.access_keys["KEY2"] = {"KEY2", "s2"};
  info.access_keys["KEY1"] = {"KEY1", "s1"};
  const std::string json = to_json(info);
  // The pattern runs from the opening bracket to the closing one, so a third key or a changed
  // order fails as well.
  EXPECT_NE(json.find(R"("keys":[)"
                      R"({"user":"","access_key":"KEY1","secret_key":"s1","active":true,)"
                      R"("create_date":"1970-01-01T00:00:00.000000+0000"},)"
                      R"({"user":"","access_key":"KEY2","secret_key":"s2","active":true,)"
                      R"("create_date":"1970-01-01T00:00:00.000000+0000"}],)"),
            std::string::npos)
      << json;
}

// ---- access keys and sub-users ----

TEST(ZibAccessKey, PlainFormsWriteTheirMembersInOrder) {
  // Without a user at hand the sub-user is written as a member of its own; the keyed forms fold it
  // into "user" instead.
  ZIBAccessKey k{"AK", "SK", "sub", false, vorn::real_clock::from_time_t(3600)};
  EXPECT_EQ(to_json(k), std::string(R"({"access_key":"AK","secret_key":"SK","subuser":"sub",)") +
                            R"("active":false,"create_date":")" + kTime3600 + R"("})");

  vorn::JSONFormatter f;
  f.open_object_section("");
  k.dump_plain(&f);
  f.close_section();
  std::ostringstream os;
  f.flush(os);
  EXPECT_EQ(os.str(), R"({"access_key":"AK","secret_key":"SK"})");
}

// The user text is tenant, "$" and id, followed by ":" and the sub-user when there is one. The
// Swift form leaves the access key out, which is why reading it has to rebuild the id from "user".
TEST(ZibAccessKey, KeyedFormNamesTheUserAndSubuser) {
  const zib_user user("acme", "alice");
  struct Case {
    const char* subuser;
    bool swift;
    std::string expected;
  } cases[] = {
      {"", false,
       R"({"user":"acme$alice","access_key":"AK","secret_key":"SK","active":true,"create_date":")"},
      {"sub", false,
       R"({"user":"acme$alice:sub","access_key":"AK","secret_key":"SK","active":true,"create_date":")"},
      {"sub", true, R"({"user":"acme$alice:sub","secret_key":"SK","active":true,"create_date":")"},
  };
  for (const auto& c : cases) {
    // The omitted members keep their defaults, active and the epoch, so the expected texts can
    // share the date that is appended below.
    ZIBAccessKey k{"AK", "SK", c.subuser};
    vorn::JSONFormatter f;
    f.open_object_section("");
    if (c.swift) {
      encode_swift_key(k, &f, user);
    } else {
      encode_s3_key(k, &f, user);
    }
    f.close_section();
    std::ostringstream os;
    f.flush(os);
    EXPECT_EQ(os.str(), c.expected + "1970-01-01T00:00:00.000000+0000\"}")
        << "subuser " << c.subuser << " swift " << c.swift;
  }
}

// The sub-user is what follows the first ":" of "user", so "t$u:sub:x" yields "sub:x", unless
// "subuser" is present and wins. Without "active" the default of true stays.
TEST(ZibAccessKey, S3ReaderTakesSubuserFromUserAndKeepsActiveWhenAbsent) {
  struct Case {
    const char* json;
    std::string subuser;
    bool active;
  } cases[] = {
      {R"({"access_key":"A","secret_key":"S","user":"t$u:sub:x"})", "sub:x", true},
      {R"({"access_key":"A","secret_key":"S","user":"t$u"})", "", true},
      {R"({"access_key":"A","secret_key":"S","user":"t$u:x","subuser":"own"})", "own", true},
      {R"({"access_key":"A","secret_key":"S","active":false})", "", false},
  };
  for (const auto& c : cases) {
    ZIBAccessKey k;
    from_json(c.json, k);
    EXPECT_EQ(k.access_key, "A") << c.json;
    EXPECT_EQ(k.secret_key, "S") << c.json;
    EXPECT_EQ(k.subuser, c.subuser) << c.json;
    EXPECT_EQ(k.active, c.active) << c.json;
  }
}

TEST(ZibAccessKey, SwiftReaderTakesIdFromUserUnlessSubuserIsGiven) {
  ZIBAccessKey k;
  JSONObj obj;
  ASSERT_TRUE(obj.parse(R"({"user":"t$u:sub","secret_key":"S"})"));
  // The second argument selects the Swift rules: the whole "user" text becomes the key id, and the
  // part after ":" the sub-user.
  k.decode_json(&obj, true);
  EXPECT_EQ(k.access_key, "t$u:sub");
  EXPECT_EQ(k.subuser, "sub");
  EXPECT_FALSE(k.active);  // absent reads as inactive for Swift keys

  // An explicit "subuser" switches off both steps: the id stays empty although "user" is present.
  // A record files such a key under "", as SwiftKeyWithSubuserIsStoredUnderTheEmptyId shows.
  ZIBAccessKey with_sub;
  ASSERT_TRUE(obj.parse(R"({"user":"t$u:x","subuser":"sub","secret_key":"S","active":true})"));
  with_sub.decode_json(&obj, true);
  EXPECT_EQ(with_sub.access_key, "");
  EXPECT_EQ(with_sub.subuser, "sub");
  EXPECT_TRUE(with_sub.active);
}

// A Swift key needs "user" where an S3 key needs "access_key", since that is where its id comes
// from. Malformed values are reported under the member's name.
TEST(ZibAccessKey, MissingMandatoryMembersAreNamed) {
  struct Case {
    const char* json;
    bool swift;
    const char* error;
  } cases[] = {
      {R"({"secret_key":"S"})", false, "missing mandatory field access_key"},
      {R"({"access_key":"A"})", false, "missing mandatory field secret_key"},
      {R"({"secret_key":"S"})", true, "missing mandatory field user"},
      {R"({"user":"u"})", true, "missing mandatory field secret_key"},
      {R"({"access_key":"A","secret_key":"S","active":"maybe"})", false, "active: "},
      {R"({"access_key":"A","secret_key":"S","create_date":"never"})", false, "create_date: "},
  };
  for (const auto& c : cases) {
    JSONObj obj;
    ASSERT_TRUE(obj.parse(c.json));
    ZIBAccessKey k;
    try {
      k.decode_json(&obj, c.swift);
      ADD_FAILURE() << "no error for " << c.json;
    } catch (const JSONDecoder::err& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what() << " for " << c.json;
    }
  }
}

// Writing can list several names but reading takes a single known one, so combinations do not
// survive: 7 is written as "read-write, read-acp" and comes back as 0. In these rows 0, 1, 2, 3
// and 15 round-trip.
TEST(ZibSubUser, PermissionsAreWrittenAsAclNamesAndReadAsOneWord) {
  struct Case {
    uint32_t mask;
    const char* text;
    uint32_t read_back;
  } cases[] = {
      {0, "<none>", 0},
      {1, "read", 1},
      {2, "write", 2},
      {3, "read-write", 3},
      {4, "read-acp", 0},
      {7, "read-write, read-acp", 0},
      {13, "read, read-acp, write-acp", 0},
      {15, "full-control", 15},
  };
  for (const auto& c : cases) {
    const ZIBSubUser u{"sub", c.mask};
    const std::string json = to_json(u);
    EXPECT_EQ(json, std::string(R"({"id":"sub","permissions":")") + c.text + "\"}");
    ZIBSubUser back;
    // The id is given a "u:" prefix because the reader takes the name from behind the colon; the
    // bare "sub" written above would not set it.
    from_json(R"({"id":"u:sub","permissions":")" + std::string(c.text) + "\"}", back);
    EXPECT_EQ(back.name, "sub");
    EXPECT_EQ(back.perm_mask, c.read_back) << c.text;
  }
}

TEST(ZibSubUser, IdWithoutColonKeepsTheName) {
  ZIBSubUser u{"before", 3};
  // A text without ":" assigns no name, so reading into a used object keeps the old one.
  from_json(R"({"id":"plain"})", u);
  EXPECT_EQ(u.name, "before");
  EXPECT_EQ(u.perm_mask, 0u);  // absent "permissions" reads as the empty text
}

// Inside a record the reader knows the user's text and strips it together with its ":" before
// falling back to the first colon. For "us:er", "us:er:sub" gives "sub", but in "us:erx:sub" the
// user's text is followed by "x", so the fallback gives "erx:sub".
TEST(ZibUserInfo, SubUsersReadBackUnderAUserTextHoldingAColon) {
  struct Case {
    const char* user_id;
    const char* item_id;  // the sub-user item's "id"
    const char* name;     // the sub-user read
  } cases[] = {
      {"t$us:er", "t$us:er:sub", "sub"},  {"t$us:er", "t$us:er:a:b", "a:b"},
      {"us:er", "us:er:sub", "sub"},      {"user", "user:sub", "sub"},
      {"us:er", "other:sub", "sub"},  // not this user's text: after the first ":"
      {"us:er", "us:erx:sub", "erx:sub"},
  };
  for (const auto& c : cases) {
    ZIBUserInfo u;
    from_json(std::string(R"({"user_id":")") + c.user_id + R"(","subusers":[{"id":")" + c.item_id +
                  R"(","permissions":"read"}]})",
              u);
    ASSERT_EQ(u.subusers.size(), 1u) << c.item_id;
    EXPECT_EQ(u.subusers.begin()->first, c.name) << c.item_id;
    EXPECT_EQ(u.subusers.begin()->second, (ZIBSubUser{c.name, 1})) << c.item_id;
    // What is read writes out and reads back to the same sub-users.
    ZIBUserInfo back;
    from_json(to_json(u), back);
    EXPECT_TRUE(back.subusers == u.subusers) << c.item_id << ": " << to_json(back);
  }
}

// Unknown text yields 0 here, the same as no permission, and case matters. The accepted words are
// names the ACL writer uses, so "full" is unknown while "full-control" is 15.
TEST(ZibSubUser, StrToPermKnowsFourExactWords) {
  struct Case {
    const char* text;
    uint32_t perm;
  } cases[] = {{"read", 1}, {"write", 2},   {"read-write", 3}, {"full-control", 15},
               {"READ", 0}, {"", 0},        {"<none>", 0},     {"read, write", 0},
               {"full", 0}, {"read-acp", 0}};
  for (const auto& c : cases) EXPECT_EQ(str_to_perm(c.text), c.perm) << c.text;
}

TEST(ZibAccessKey, TestInstances) {
  const auto keys = ZIBAccessKey::generate_test_instances();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys.front(), (ZIBAccessKey{"id", "qhv", "subuser", true, {}}));
  EXPECT_EQ(keys.back(), ZIBAccessKey());

  const auto subs = ZIBSubUser::generate_test_instances();
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs.front(), (ZIBSubUser{"name", 15}));
  EXPECT_EQ(subs.back(), ZIBSubUser());
}

// ---- user record ----

TEST(ZibUserInfo, DefaultRecord) {
  // These defaults belong to a newly constructed record. Decoding JSON that lacks the members
  // gives other values, such as 0 for max_buckets and "" for path.
  const ZIBUserInfo u;
  EXPECT_EQ(u.max_buckets, 1000);
  EXPECT_EQ(u.op_mask, 7u);
  EXPECT_EQ(u.path, "/");
  EXPECT_EQ(u.type, 0u);
  EXPECT_EQ(u.suspended, 0);
  EXPECT_EQ(u.user_quota, ZIBQuotaInfo());
  EXPECT_EQ(u.bucket_quota, ZIBQuotaInfo());
  EXPECT_EQ(u.bucket_quota.max_size, -1);
  EXPECT_FALSE(u.bucket_quota.enabled);
  EXPECT_EQ(u.create_date.time_since_epoch().count(), 0u);
}

const std::string kQuotaDefault =
    R"({"enabled":false,"check_on_raw":false,"max_size":-1,"max_size_kb":0,"max_objects":-1})";

TEST(ZibUserInfo, TestInstanceWritesEveryMemberInOrder) {
  const auto instances = ZIBUserInfo::generate_test_instances();
  ASSERT_EQ(instances.size(), 2u);
  // The clock counts nanoseconds: 3600 s times 1000000000 is 3600000000000.
  EXPECT_EQ(instances.front().create_date.time_since_epoch().count(), 3600000000000u);
  EXPECT_EQ(instances.back(), ZIBUserInfo());

  // Details that a change could upset: the empty storage class is written as "STANDARD", the Swift
  // key shows no access key, and "system" and "admin" are missing because they are unset.
  const std::string expected =
      std::string(R"({"user_id":"user_id","display_name":"display_name",)") +
      R"("email":"user@example.com","suspended":0,"max_buckets":1000,)" +
      R"("subusers":[{"id":"user_id:id2","permissions":"read"}],)" +
      R"("keys":[{"user":"user_id","access_key":"id1","secret_key":"tzw9","active":true,)" +
      R"("create_date":"1970-01-01T00:00:00.000000+0000"}],)" +
      R"("swift_keys":[{"user":"user_id:subuser","secret_key":"","active":true,)" +
      R"("create_date":"1970-01-01T00:00:00.000000+0000"}],)" +
      R"("caps":[],"op_mask":"read, write, delete","default_placement":"",)" +
      R"("default_storage_class":"STANDARD","placement_tags":[],)" + R"("bucket_quota":)" +
      kQuotaDefault + R"(,"user_quota":)" + kQuotaDefault +
      R"(,"temp_url_keys":[],"type":"none","mfa_ids":[],)" +
      R"("account_id":"ZIB12345678901234567","path":"/","create_date":")" + kTime3600 +
      R"(","tags":[{"key":"key","val":"value"}],"group_ids":["group"]})";
  EXPECT_EQ(to_json(instances.front()), expected);
}

TEST(ZibUserInfo, RoundTripKeepsTheRecordButRekeysSwiftKeysAndNamesTheStorageClass) {
  ZIBUserInfo u = ZIBUserInfo::generate_test_instances().front();
  u.suspended = 1;
  u.admin = 1;
  u.system = 1;
  u.op_mask = 5;
  u.type = TYPE_KEYSTONE;
  u.placement_tags = {"b", "a", "b"};
  u.temp_url_keys = {{-1, "k-1"}, {2, "k2"}};
  u.mfa_ids = {"m1", "m2"};
  u.default_placement.name = "fast";
  u.user_quota = ZIBQuotaInfo{1024, 1, true, true};
  ASSERT_EQ(u.caps.add_cap("users=read"), 0);

  ZIBUserInfo back;
  from_json(to_json(u), back);

  // Starting from a full copy means that a field lost in either direction fails the comparison;
  // just the two known differences are edited in.
  ZIBUserInfo expected = u;
  // The writer puts a name in place of the empty class, so the reader cannot tell it from an
  // explicit "STANDARD".
  expected.default_placement.storage_class = "STANDARD";
  // A Swift key reads back under the written "user" text: the user's text, ":" and subuser.
  ZIBAccessKey swift = expected.swift_keys.at("id2");
  swift.access_key = "user_id:subuser";
  expected.swift_keys = {{"user_id:subuser", swift}};
  EXPECT_EQ(back, expected) << to_json(back);
}

TEST(ZibUserInfo, OnlyUserIdResetsEverythingButType) {
  ZIBUserInfo u = ZIBUserInfo::generate_test_instances().front();
  u.type = TYPE_LDAP;
  u.placement_tags = {"x"};
  u.temp_url_keys[1] = "k";
  u.mfa_ids.insert("m");
  u.bucket_quota = ZIBQuotaInfo{5, 5, true, true};
  ASSERT_EQ(u.caps.add_cap("users=*"), 0);

  // Decoding into a used record is a reset: absent members are cleared instead of kept, apart from
  // the type, so a partial document cannot serve as a patch.
  from_json(R"({"user_id":"t$bob"})", u);

  ZIBUserInfo expected;
  expected.user_id = zib_user("t", "bob");
  // Absent numbers and texts become 0 and "", not the constructor's 1000, 7 and "/".
  expected.max_buckets = 0;
  expected.op_mask = 0;
  expected.path = "";
  expected.type = TYPE_LDAP;  // unchanged
  EXPECT_EQ(u, expected) << to_json(u);
}

// The mandatory user_id is read ahead of the others, so its absence throws before display_name or
// max_buckets is touched.
TEST(ZibUserInfo, MissingUserIdLeavesTheRecordUnchanged) {
  ZIBUserInfo u = ZIBUserInfo::generate_test_instances().front();
  const ZIBUserInfo before = u;
  JSONObj obj;
  ASSERT_TRUE(obj.parse(R"({"display_name":"x","max_buckets":3})"));
  try {
    u.decode_json(&obj);
    ADD_FAILURE() << "no error";
  } catch (const JSONDecoder::err& e) {
    EXPECT_STREQ(e.what(), "missing mandatory field user_id");
  }
  EXPECT_EQ(u, before);
}

TEST(ZibUserInfo, RepeatedMemberNameRefusesTheRecord) {
  std::string many;  // forty members the record does not read, between a name and its repeat
  // Ten members of 7 characters and thirty of 8 make 310, so in the last case the repeated "admin"
  // starts at offset 32 + 310 = 342 and ends at 348.
  for (int i = 0; i < 40; ++i) many += "\"x" + std::to_string(i) + "\":0,";
  struct Case {
    std::string json;
    std::string error;
  };
  // The offset points just behind the repeated name's closing quote: in the first row the second
  // "admin" fills offsets 32 to 38, giving 39. Names are compared within one object, and nested
  // objects are covered too.
  const Case cases[] = {
      {R"({"user_id":"alice","admin":true,"admin":false})",
       "offset 39: repeated member name 'admin'"},
      {R"({"user_id":"alice","user_id":"root"})", "offset 28: repeated member name 'user_id'"},
      {R"({"user_id":"alice","user_quota":{"enabled":true,"max_size":1,"enabled":false}})",
       "offset 70: repeated member name 'enabled'"},
      {R"({"user_id":"alice","keys":[{"user":"alice","access_key":"A","access_key":"B"}]})",
       "offset 72: repeated member name 'access_key'"},
      {R"({"user_id":"alice","admin":true,)" + many + R"("admin":false})",
       "offset 349: repeated member name 'admin'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_error<ZIBUserInfo>(c.json), c.error) << c.json;
  }
  // Once each, the same members read.
  ZIBUserInfo u;
  from_json(R"({"user_id":"alice",)" + many + R"("admin":false})", u);
  EXPECT_EQ(u.user_id, zib_user("", "alice"));
  EXPECT_FALSE(u.admin);
}

// Nested levels add their names in front as the error passes outward, so a bad quota limit starts
// with "bucket_quota: max_objects: ".
TEST(ZibUserInfo, ErrorsInsideMembersNameTheMember) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"user_id":"u","keys":[{"access_key":"A"}]})",
       "keys: missing mandatory field secret_key"},
      {R"({"user_id":"u","swift_keys":[{"secret_key":"S"}]})",
       "swift_keys: missing mandatory field user"},
      {R"({"user_id":"u","max_buckets":"many"})", "max_buckets: "},
      {R"({"user_id":"u","bucket_quota":{"max_objects":"x"}})", "bucket_quota: max_objects: "},
      {R"({"user_id":"u","temp_url_keys":[{"key":"x","val":"v"}]})", "temp_url_keys: key: "},
  };
  for (const auto& c : cases) {
    const std::string e = decode_error<ZIBUserInfo>(c.json);
    EXPECT_EQ(e.rfind(c.error, 0), 0u) << "got \"" << e << "\" for " << c.json;
  }
}

// When an item's "user" names somebody, it must be the record's user text, either exactly or
// followed by ":". Hence "alice2:s" fails for "alice" because "2" follows the match, while "a:b:s"
// passes for "a:b" although the id holds a colon. Without this rule a record could take in keys
// that name a different owner.
TEST(ZibUserInfo, KeyItemsMustNameTheRecordsOwnUser) {
  struct Case {
    const char* json;
    const char* error;  // "" when the record reads
  } cases[] = {
      {R"({"user_id":"alice","keys":[{"user":"bob:sub","access_key":"A","secret_key":"S"}]})",
       "keys: user: key of another user"},
      {R"({"user_id":"alice","swift_keys":[{"user":"bob:sub","secret_key":"S"}]})",
       "swift_keys: user: key of another user"},
      {R"({"user_id":"alice","keys":[{"user":"bob","access_key":"A","secret_key":"S"}]})",
       "keys: user: key of another user"},
      // "subuser" decides the sub-user, but "user" still names the owner.
      {R"({"user_id":"alice","keys":[{"user":"bob","subuser":"s","access_key":"A",)"
       R"("secret_key":"S"}]})",
       "keys: user: key of another user"},
      {R"({"user_id":"alice","swift_keys":[{"user":"bob:s","subuser":"s","secret_key":"S"}]})",
       "swift_keys: user: key of another user"},
      // Same name in another tenant, a longer or shorter name: another user.
      {R"({"user_id":"t1$alice","keys":[{"user":"alice:s","access_key":"A","secret_key":"S"}]})",
       "keys: user: key of another user"},
      {R"({"user_id":"alice","keys":[{"user":"alice2:s","access_key":"A","secret_key":"S"}]})",
       "keys: user: key of another user"},
      {R"({"user_id":"alice","swift_keys":[{"user":"alic","secret_key":"S"}]})",
       "swift_keys: user: key of another user"},
      {R"({"user_id":"","keys":[{"user":"bob","access_key":"A","secret_key":"S"}]})",
       "keys: user: key of another user"},
      // A later foreign item refuses the record too.
      {R"({"user_id":"alice","keys":[{"user":"alice","access_key":"A","secret_key":"S"},)"
       R"({"user":"bob","access_key":"B","secret_key":"S"}]})",
       "keys: user: key of another user"},
      // The record's own user, alone or with a sub-user, and items naming nobody.
      {R"({"user_id":"t1$alice","keys":[{"user":"t1$alice:s","access_key":"A",)"
       R"("secret_key":"S"}],"swift_keys":[{"user":"t1$alice","secret_key":"S"}]})",
       ""},
      {R"({"user_id":"a:b","swift_keys":[{"user":"a:b:s","secret_key":"S"}]})", ""},
      {R"({"user_id":"alice","keys":[{"access_key":"A","secret_key":"S"},)"
       R"({"user":"","access_key":"B","secret_key":"S"},)"
       R"({"user":":s","access_key":"C","secret_key":"S"}]})",
       ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_error<ZIBUserInfo>(c.json), c.error) << c.json;
  }
}

TEST(ZibUserInfo, FieldsReadBeforeAnErrorKeepTheirValues) {
  ZIBUserInfo u;
  JSONObj obj;
  ASSERT_TRUE(obj.parse(R"({"user_id":"new","display_name":"N","max_buckets":"x"})"));
  // Members are assigned as they are read and nothing is rolled back: after the throw the record
  // is a mix of new and old values, unlike the case of a missing user_id.
  EXPECT_THROW(u.decode_json(&obj), JSONDecoder::err);
  EXPECT_EQ(u.user_id.id, "new");
  EXPECT_EQ(u.display_name, "N");
}

// JSON arrays drop the names given to their items, so a wrong item name would go unnoticed there;
// XML turns them into elements. The names vary by container: key and value pairs use "entry",
// plain strings "obj".
TEST(ZibUserInfo, ArrayItemsCarryTheirNamesForFormattersThatShowThem) {
  ZIBUserInfo u = ZIBUserInfo::generate_test_instances().front();
  ASSERT_EQ(u.caps.add_cap("users=read"), 0);
  u.placement_tags = {"p"};
  u.temp_url_keys[1] = "k";
  u.mfa_ids.insert("m");
  vorn::XMLFormatter f;
  f.open_object_section("User");
  u.dump(&f);
  f.close_section();
  const std::string xml = f.flush_to_string();
  for (const char* item :
       {"<subusers><subuser><id>user_id:id2</id>", "<keys><key><user>user_id</user>",
        "<swift_keys><key><user>user_id:subuser</user>", "<caps><cap><type>users</type>",
        "<placement_tags><obj>p</obj></placement_tags>",
        "<temp_url_keys><entry><key>1</key><val>k</val></entry>", "<mfa_ids><obj>m</obj>",
        "<tags><entry><key>key</key><val>value</val></entry>",
        "<group_ids><obj>group</obj></group_ids>"}) {
    EXPECT_NE(xml.find(item), std::string::npos) << item << " in " << xml;
  }
}

TEST(ZibUserInfo, SystemAndAdminAreWrittenOnlyWhenSet) {
  struct Case {
    uint8_t system, admin;
    bool has_system, has_admin;
  } cases[] = {{0, 0, false, false}, {1, 0, true, false}, {0, 1, false, true}, {1, 1, true, true}};
  for (const auto& c : cases) {
    ZIBUserInfo u;
    u.system = c.system;
    u.admin = c.admin;
    const std::string json = to_json(u);
    EXPECT_EQ(json.find(R"("system":true)") != std::string::npos, c.has_system) << json;
    EXPECT_EQ(json.find(R"("admin":true)") != std::string::npos, c.has_admin) << json;
    // For a flag left out of the text the result must be 0, and a written true must come back as
    // 1, not just as something nonzero.
    ZIBUserInfo back;
    from_json(json, back);
    EXPECT_EQ(back.system, c.system);
    EXPECT_EQ(back.admin, c.admin);
  }
}

TEST(ZibUserInfo, SuspendedIsWrittenAsAnInteger) {
  for (uint8_t s : {0, 1}) {
    ZIBUserInfo u;
    u.suspended = s;
    const std::string json = to_json(u);
    // std::to_string widens the uint8_t to int, giving a digit and not a raw character; the comma
    // after it rules out longer numbers.
    EXPECT_NE(json.find("\"suspended\":" + std::to_string(s) + ","), std::string::npos) << json;
    ZIBUserInfo back;
    from_json(json, back);
    EXPECT_EQ(back.suspended, s);
  }
}

TEST(ZibUserInfo, IdentityTypesWrittenAndReadByName) {
  struct Case {
    uint32_t type;
    const char* name;
    uint32_t read_back;
  } cases[] = {{0, "none", 0}, {1, "zib", 1},  {2, "keystone", 2}, {3, "ldap", 3},   {4, "none", 0},
               {5, "none", 0}, {6, "root", 6}, {7, "none", 0},     {1000, "none", 0}};
  // Values without a name of their own, such as 4 or 1000, are written as "none" and so come back
  // as 0.
  for (const auto& c : cases) {
    ZIBUserInfo u;
    u.type = c.type;
    const std::string json = to_json(u);
    EXPECT_NE(json.find(std::string(R"("type":")") + c.name + "\""), std::string::npos)
        << c.type << ": " << json;
    ZIBUserInfo back;
    // A start value that no row expects shows that reading "none" stores 0 rather than leaving the
    // field alone.
    back.type = 99;
    from_json(json, back);
    EXPECT_EQ(back.type, c.read_back) << c.type;
  }

  // A type name that does not match exactly counts like a missing one: the old type stays, unlike
  // members such as max_buckets, which are reset.
  for (const char* other : {R"({"user_id":"u","type":"Keystone"})", R"({"user_id":"u"})"}) {
    ZIBUserInfo u;
    u.type = TYPE_ROOT;
    from_json(other, u);
    EXPECT_EQ(u.type, TYPE_ROOT) << other;
  }
}

TEST(ZibUserInfo, ContainersReadLaterKeysOverEarlierAndKeepTagsAndSortGroups) {
  ZIBUserInfo u;
  from_json(R"({"user_id":"u",
      "keys":[{"access_key":"A","secret_key":"first"},{"access_key":"A","secret_key":"second"}],
      "subusers":[{"id":"u:s","permissions":"read"},{"id":"u:s","permissions":"write"}],
      "temp_url_keys":[{"key":1,"val":"a"},{"key":1,"val":"b"}],
      "tags":[{"key":"k","val":"1"},{"key":"k","val":"2"}],
      "group_ids":["b","a","b"],
      "mfa_ids":["y","x","y"],
      "placement_tags":["p2","p1","p2"]})",
            u);
  // Repeated keys in the map members keep the last item: the sub-user's mask is 2, not 1 | 2 = 3.
  ASSERT_EQ(u.access_keys.size(), 1u);
  EXPECT_EQ(u.access_keys.at("A").secret_key, "second");
  ASSERT_EQ(u.subusers.size(), 1u);
  EXPECT_EQ(u.subusers.at("s").perm_mask, 2u);
  EXPECT_EQ(u.temp_url_keys, (std::map<int32_t, std::string>{{1, "b"}}));
  // Tags may repeat a key, and equal keys stay in reading order, so the second value is reached by
  // stepping on from the first.
  ASSERT_EQ(u.tags.size(), 2u);
  EXPECT_EQ(u.tags.begin()->second, "1");
  EXPECT_EQ(std::next(u.tags.begin())->second, "2");
  // The sets drop the repeated "b" and "y"; placement_tags is a list and keeps both order and
  // repeats.
  EXPECT_EQ(u.group_ids, (boost::container::flat_set<std::string>{"a", "b"}));
  EXPECT_EQ(u.mfa_ids, (std::set<std::string>{"x", "y"}));
  EXPECT_EQ(u.placement_tags, (std::list<std::string>{"p2", "p1", "p2"}));
}

TEST(ZibUserInfo, SwiftKeyWithSubuserIsStoredUnderTheEmptyId) {
  ZIBUserInfo u;
  // A given "subuser" stops the id from being built out of "user", so no "user" is needed and the
  // key ends up with an empty id.
  from_json(R"({"user_id":"u","swift_keys":[{"subuser":"s","secret_key":"S"}]})", u);
  ASSERT_EQ(u.swift_keys.size(), 1u);
  EXPECT_EQ(u.swift_keys.begin()->first, "");
  EXPECT_EQ(u.swift_keys.begin()->second.subuser, "s");
}

TEST(ZibUserInfo, StorageClassIsKeptAsRead) {
  ZIBUserInfo u;
  from_json(R"({"user_id":"u","default_placement":"p","default_storage_class":"COLD"})", u);
  EXPECT_EQ(u.default_placement, (zib_placement_rule{"p", "COLD"}));
  // A non-empty class is written unchanged; the name "STANDARD" is filled in just for an empty
  // one.
  EXPECT_NE(to_json(u).find(R"("default_storage_class":"COLD")"), std::string::npos);
}

TEST(ZibUserInfo, CapsAbsentEmptiesAndPresentMerges) {
  ZIBUserInfo u;
  ASSERT_EQ(u.caps.add_cap("users=read"), 0);
  ASSERT_EQ(u.caps.add_cap("buckets=write"), 0);
  // users is replaced, 1 becoming 3, and buckets stays at 2 although the array does not list it.
  // Leaving a type out therefore does not revoke it, whereas dropping the whole "caps" member
  // clears the set.
  from_json(R"({"user_id":"u","caps":[{"type":"users","perm":"*"}]})", u);
  EXPECT_EQ(u.caps.caps, (std::map<std::string, uint32_t>{{"buckets", 2}, {"users", 3}}));
  from_json(R"({"user_id":"u"})", u);
  EXPECT_TRUE(u.caps.caps.empty());
}

TEST(ZibUserInfo, CopiesAreDeepAndSelfAssignmentKeepsTheRecord) {
  ZIBUserInfo a = ZIBUserInfo::generate_test_instances().front();
  ZIBUserInfo b = a;
  // The changes go to a map, the tags and a set, since a copy sharing storage for one of them
  // would alter `a` too.
  b.access_keys.at("id1").secret_key = "changed";
  b.tags.emplace("k2", "v2");
  b.group_ids.insert("g2");
  EXPECT_EQ(a.access_keys.at("id1").secret_key, "tzw9");
  EXPECT_EQ(a.tags.size(), 1u);
  EXPECT_EQ(a.group_ids.size(), 1u);

  const ZIBUserInfo before = a;
  ZIBUserInfo& self = a;
  // Source and target are one object, so an assignment that cleared its members before copying
  // would lose the data here.
  a = self;
  EXPECT_EQ(a, before);
}

TEST(AnonUser, ClearsIdentityAndKeysOnly) {
  ZIBUserInfo info;
  info.user_id.from_str("acme$bob");
  info.display_name = "Bob";
  info.access_keys["K"] = {"K", "S"};
  zib_get_anon_user(info);
  EXPECT_EQ(info.user_id.to_str(), "anonymous");
  EXPECT_TRUE(info.user_id.tenant.empty());
  EXPECT_TRUE(info.display_name.empty());
  EXPECT_TRUE(info.access_keys.empty());
}

TEST(ZibRecordsJson, QuotasAndAccountIdsGoThroughTheEncodeFilter) {
  ZIBUserInfo u;
  u.account_id = zib_account_id("A1");
  u.user_quota.max_size = 7;
  // Handlers registered on this formatter replace the normal output of their types and write the
  // whole member, name included. A record that called a quota's dump directly would bypass them
  // and fail the searches below.
  FilteringFormatter f;
  f.filter.register_type<ZIBQuotaInfo>(
      [](std::string_view name, const ZIBQuotaInfo& q, vorn::Formatter* out) {
        out->dump_string(name, "quota:" + std::to_string(q.max_size));
      });
  f.filter.register_type<zib_account_id>(
      [](std::string_view name, const zib_account_id& id, vorn::Formatter* out) {
        out->dump_string(name, "acct:" + id);
      });
  const std::string user = to_json(u, &f);
  EXPECT_NE(user.find(R"("bucket_quota":"quota:-1","user_quota":"quota:7")"), std::string::npos)
      << user;
  EXPECT_NE(user.find(R"("account_id":"acct:A1")"), std::string::npos) << user;
}

}  // namespace
