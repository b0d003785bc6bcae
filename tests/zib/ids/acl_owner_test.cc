/*
 * Tests ACLOwner, which pairs an id, either a zib_user or a zib_account_id, with a display name.
 * JSON carries the id as one string, so decoding must tell the two kinds apart by the form of the
 * text. The round trip checks that encoding loses nothing that this choice needs.
 */
#include "zib/ids/acl_owner.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json_obj.h"
#include "support/json_forms.h"

namespace {

using json_forms::to_json;

// A 20-character account id, as accounts are named.
constexpr char kAcct[] = "ZIB01234567890123456";

TEST(AclOwner, EmptyLooksOnlyAtTheIdentifyingText) {
  struct Case {
    zib_owner id;
    bool empty;
  } cases[] = {
      {zib_user(), true},
      {zib_user("tenant", ""), true},
      {zib_user("tenant", "", "ns"), true},
      {zib_user("u"), false},
      {zib_account_id(), true},
      {zib_account_id(kAcct), false},
      {zib_account_id("x"), false},
  };
  // The display name is filled in for every case to show that it does not make an owner non-empty;
  // neither does a tenant or namespace without a user id.
  for (const auto& c : cases) {
    EXPECT_EQ((ACLOwner{c.id, "name"}.empty()), c.empty) << to_string(c.id);
  }
}

// "ZIB123" has the account prefix but not the 20-character form, so it is read as a user without a
// tenant.
TEST(AclOwner, DecodeJsonReadsIdThroughParseOwner) {
  struct Case {
    std::string json;
    ACLOwner expected;
  } cases[] = {
      {R"({})", ACLOwner{zib_user(), ""}},
      {R"({"display_name":"D"})", ACLOwner{zib_user(), "D"}},
      {R"({"id":"ZIB01234567890123456","display_name":"A"})", ACLOwner{zib_account_id(kAcct), "A"}},
      {R"({"id":"ten$bob","display_name":"B"})", ACLOwner{zib_user("ten", "bob"), "B"}},
      {R"({"id":"ZIB123"})", ACLOwner{zib_user("ZIB123"), ""}},
  };
  for (const auto& c : cases) {
    JSONObj obj;
    ASSERT_TRUE(obj.parse(c.json)) << c.json;
    // Starting from a filled owner shows that absent members are reset: "{}" must turn the stale
    // account into an empty user.
    ACLOwner owner{zib_account_id("stale"), "stale"};
    owner.decode_json(&obj);
    EXPECT_EQ(owner, c.expected) << c.json;
  }
}

TEST(AclOwner, JsonRoundTripKeepsOwner) {
  for (const auto& owner :
       {ACLOwner{zib_account_id(kAcct), "A"}, ACLOwner{zib_user("t", "u", "n"), "U"}, ACLOwner{}}) {
    JSONObj obj;
    ASSERT_TRUE(obj.parse(to_json(owner)));
    ACLOwner back;
    back.decode_json(&obj);
    EXPECT_EQ(back, owner) << to_json(owner);
  }
}

}  // namespace
