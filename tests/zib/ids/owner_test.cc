/*
 * Checks a value that is either a user or an account, in its text, binary and JSON forms. Text and
 * JSON carry only the printed id, so reading them has to work out the kind from the shape of the
 * text. The binary form writes the index of the held alternative into the frame header and so
 * keeps the kind. The failure tests pin the exact error texts and what the target holds after a
 * failed read.
 */
#include "zib/ids/owner.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "buffer/error.h"
#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/encoding.h"
#include "include/json_codec.h"
#include "support/json_forms.h"
#include "support/wire.h"

using vorn::buffer::end_of_buffer;
using vorn::buffer::list;
using vorn::buffer::malformed_input;
using namespace std::string_literals;

namespace {

using json_forms::FilteringFormatter;
using wire::bytes;
using wire::frame;
using wire::str;

// A valid account id: "ZIB" followed by 17 digits, 20 characters in all. The parsing cases below
// each break one part of that shape.
constexpr char kAcct[] = "ZIB01234567890123456";
constexpr char kMalformed[] = ": Malformed input [buffer:3]";
// The error text quotes the decoder's full signature, so changing its parameters or the types held
// by the owner changes this string too.
const std::string kOwnerSig =
    "void vorn::versioned_variant::decode(std::variant<_Types ...>&, "
    "vorn::buffer::v15_2_0::list::const_iterator&) [with Ts = {zib_user, zib_account_id}; "
    "vorn::buffer::v15_2_0::list::const_iterator = "
    "vorn::buffer::v15_2_0::list::iterator_impl<true>]";
const std::string kUserSig = "void zib_user::decode(vorn::buffer::v15_2_0::list::const_iterator&)";

TEST(ParseOwner, OnlyAValidAccountIdGivesAnAccount) {
  // Text that misses the account shape is not an error but falls back to a user: too short,
  // lower-case prefix, or a letter among the digits. The user constructor takes tenant, id,
  // namespace, while the text puts the namespace in the middle, so "t$n$u" is zib_user("t", "u",
  // "n").
  struct Case {
    std::string text;
    zib_owner expected;
  } cases[] = {
      {kAcct, zib_account_id(kAcct)},
      {"ZIB123", zib_user("", "ZIB123")},
      {"zib01234567890123456", zib_user("", "zib01234567890123456")},
      {"ZIB0123456789012345x", zib_user("", "ZIB0123456789012345x")},
      {"t$u", zib_user("t", "u")},
      {"t$n$u", zib_user("t", "u", "n")},
      {"", zib_user()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_owner(c.text), c.expected) << c.text;
  }
}

TEST(OwnerText, PrintsTheAccountIdOrTheUserText) {
  struct Case {
    zib_owner owner;
    std::string text;
  } cases[] = {
      {zib_account_id(kAcct), kAcct},
      {zib_user("t", "u", "n"), "t$n$u"},
      {zib_user(), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.owner), c.text);
    std::ostringstream os;
    os << c.owner;
    EXPECT_EQ(os.str(), c.text);
  }
}

// A user whose id looks like an account prints the same text as that account, so a round trip
// through text changes its kind. Code that must keep the two apart can't compare or store the text
// alone.
TEST(OwnerText, UserNamedLikeAnAccountReadsBackAsTheAccount) {
  const zib_owner user = zib_user("", kAcct);
  const zib_owner account = zib_account_id(kAcct);
  EXPECT_EQ(to_string(user), to_string(account));
  EXPECT_EQ(parse_owner(to_string(user)), account);
  EXPECT_NE(user, account);
}

TEST(Owner, OrdersUsersBeforeAccountsThenByValue) {
  // Inserted in reverse, so the expected order can come only from the comparison. The alternative
  // index is compared first, then the value, and among users the tenant counts before the id:
  // ("a", "z") sorts ahead of ("b", "a").
  std::map<zib_owner, int> m;
  m[zib_account_id("ZIB00000000000000000")] = 3;
  m[zib_user("b", "a")] = 2;
  m[zib_user("a", "z")] = 1;
  std::vector<int> order;
  for (const auto& [k, v] : m) order.push_back(v);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// The index fills both the version and the compat byte: 1 for an account, 0 for a user. A user
// also keeps its own version 2 frame inside. Reordering the alternatives would therefore change
// the stored bytes.
TEST(OwnerBinary, FramesCarryTheAlternativeIndex) {
  list acct;
  vorn::versioned_variant::encode(zib_owner(zib_account_id(kAcct)), acct);
  EXPECT_EQ(acct.to_str(), frame(1, 1, str(kAcct)));

  list user;
  vorn::versioned_variant::encode(zib_owner(zib_user("t", "u")), user);
  EXPECT_EQ(user.to_str(), frame(0, 0, frame(2, 1, str("t") + str("u") + str(""))));
}

TEST(OwnerBinary, RoundTripsBothAlternativesInSequence) {
  const zib_owner owners[] = {zib_user("t", "u", "n"), zib_account_id(kAcct), zib_user()};
  list bl;
  for (const auto& o : owners) vorn::versioned_variant::encode(o, bl);
  auto p = bl.cbegin();
  for (const auto& o : owners) {
    // Starting from an account forces the decoder to switch alternatives for the user frames, and
    // the junk id must not survive in the account case.
    zib_owner d = zib_account_id("junk");
    vorn::versioned_variant::decode(d, p);
    EXPECT_EQ(d, o);
  }
  EXPECT_TRUE(p.end());
}

TEST(OwnerBinary, SkipsBytesLeftInTheFrame) {
  const list bl = bytes(frame(1, 1, str(kAcct) + "extra"s) + str("next"));
  auto p = bl.cbegin();
  zib_owner d;
  vorn::versioned_variant::decode(d, p);
  EXPECT_EQ(d, zib_owner(zib_account_id(kAcct)));
  std::string next;
  vorn::decode(next, p);
  EXPECT_EQ(next, "next");
}

TEST(OwnerBinary, BadFramesFailWithTheDecoderSignature) {
  const std::string user_frame = frame(2, 1, str("t") + str("u") + str(""));
  // Only indexes 0 and 1 exist, so 2 is refused whatever compat says, and a compat above 1 is
  // refused even for index 1. In "length past input" the header claims 0x30, or 48, bytes but only
  // 24 follow. Keeping the first 6 bytes of a frame keeps just its header, so the body that comes
  // next overruns the 4 or 0 bytes it declares. A fault in the nested user frame is reported under
  // the user decoder's own signature.
  struct Case {
    const char* what;
    std::string input;
    std::string error;
  } cases[] = {
      {"index 2, compat 1", frame(2, 1, str(kAcct)),
       "Decoder at '" + kOwnerSig + "' v=1 cannot decode v=2 minimal_decoder=1" + kMalformed},
      {"index 2, compat 0", frame(2, 0, str(kAcct)),
       "Decoder at '" + kOwnerSig + "' v=1 cannot decode v=2 minimal_decoder=0" + kMalformed},
      {"compat 2", frame(1, 2, str(kAcct)),
       "Decoder at '" + kOwnerSig + "' v=1 cannot decode v=1 minimal_decoder=2" + kMalformed},
      {"length past input", "\x01\x01\x30\x00\x00\x00"s + str(kAcct),
       kOwnerSig + " decode past end of struct encoding" + kMalformed},
      {"account text past frame", frame(1, 1, str("")).substr(0, 6) + str(kAcct),
       kOwnerSig + " decode past end of struct encoding" + kMalformed},
      {"nested user too new", frame(0, 0, frame(3, 3, str("t") + str("u") + str(""))),
       "Decoder at '" + kUserSig + "' v=2 cannot decode v=3 minimal_decoder=3" + kMalformed},
      {"nested user past owner frame", frame(0, 0, "").substr(0, 6) + user_frame,
       kOwnerSig + " decode past end of struct encoding" + kMalformed},
  };
  for (const auto& c : cases) {
    const list bl = bytes(c.input);
    auto p = bl.cbegin();
    zib_owner d;
    // The message has to be compared, so the exception is caught by hand. An exception of another
    // type is not caught here and fails the test.
    try {
      vorn::versioned_variant::decode(d, p);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const malformed_input& e) {
      EXPECT_EQ(e.what(), c.error) << c.what;
    }
  }
}

// The id claims 9 bytes and none follow, so the read throws after the tenant is in place. The
// account held before is already gone; a caller that needs the old value must decode into a
// separate owner.
TEST(OwnerBinary, FailedReadLeavesThePartlyReadAlternative) {
  // A user frame cut inside its id: the owner already switched to a user.
  const list bl = bytes(frame(0, 0, frame(2, 1, str("t") + "\x09\0\0\0"s)));
  auto p = bl.cbegin();
  zib_owner d = zib_account_id(kAcct);
  EXPECT_THROW(vorn::versioned_variant::decode(d, p), end_of_buffer);
  ASSERT_TRUE(std::holds_alternative<zib_user>(d));
  EXPECT_EQ(std::get<zib_user>(d).tenant, "t");
}

TEST(OwnerBinary, TruncatedHeaderFailsWithEndOfBuffer) {
  // The header takes 6 bytes, and these inputs stop after 0, 1 and 4 of them. The s suffix keeps
  // the zero byte in the last one, which a plain literal would lose when converted to a string.
  for (const std::string& input : {""s, "\x01"s, "\x01\x01\x04\x00"s}) {
    const list bl = bytes(input);
    auto p = bl.cbegin();
    zib_owner d;
    EXPECT_THROW(vorn::versioned_variant::decode(d, p), end_of_buffer) << input.size();
  }
}

// The surrounding object is needed so that the field name shows up in the output.
std::string write_owner(vorn::JSONFormatter& f, const zib_owner& o) {
  f.open_object_section("");
  encode_json("owner", o, &f);
  f.close_section();
  std::ostringstream os;
  f.flush(os);
  return os.str();
}

TEST(OwnerJson, WritesThePlainTextUnlessTheFilterTakesOver) {
  vorn::JSONFormatter plain;
  EXPECT_EQ(write_owner(plain, zib_user("t", "u")), R"({"owner":"t$u"})");
  plain.reset();
  EXPECT_EQ(write_owner(plain, zib_account_id(kAcct)), R"({"owner":"ZIB01234567890123456"})");

  // A handler registered for the owner type takes precedence over the plain text form; this one
  // writes the alternative index, which is 1 for an account.
  FilteringFormatter filtered;
  filtered.filter.register_type<zib_owner>(
      [](std::string_view name, const zib_owner& o, vorn::Formatter* f) {
        f->dump_int(name, static_cast<int64_t>(o.index()));
      });
  EXPECT_EQ(write_owner(filtered, zib_account_id(kAcct)), R"({"owner":1})");
}

TEST(OwnerJson, ReadsLikeParseOwnerAndFollowsFieldRules) {
  JSONObj root;
  ASSERT_TRUE(root.parse(R"({"acct":"ZIB01234567890123456","user":"t$u"})"));
  zib_owner o;
  EXPECT_TRUE(JSONDecoder::decode_json("acct", o, &root, true));
  EXPECT_EQ(o, zib_owner(zib_account_id(kAcct)));
  EXPECT_TRUE(JSONDecoder::decode_json("user", o, &root));
  EXPECT_EQ(o, zib_owner(zib_user("t", "u")));

  // Set to an account first so that the reset is visible: a missing optional field returns false
  // and leaves a default user, not the old value. The same missing field throws once it is marked
  // mandatory.
  o = zib_account_id(kAcct);
  EXPECT_FALSE(JSONDecoder::decode_json("owner", o, &root));
  EXPECT_EQ(o, zib_owner(zib_user()));
  try {
    JSONDecoder::decode_json("owner", o, &root, true);
    ADD_FAILURE() << "no error";
  } catch (const JSONDecoder::err& e) {
    EXPECT_STREQ(e.what(), "missing mandatory field owner");
  }
}

}  // namespace
