/*
 * Covers the three outside forms of a user made of tenant, id and namespace: text with "$"
 * separators, a versioned binary frame and a JSON string. Constructor arguments come in the order
 * tenant, id, namespace, while the text puts the namespace in the middle. Many decode tests start
 * from an object that already holds values, which shows whether a field is overwritten, cleared or
 * left alone. The binary tests also pin the exact bytes and error texts, so a format change shows
 * up here.
 */
#include "zib/ids/user.h"

#include <gtest/gtest.h>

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

constexpr char kMalformed[] = ": Malformed input [buffer:3]";
// The error texts contain the decoder's full signature, including the versioned namespace, so
// changing either one breaks the comparisons below.
const std::string kSig = "void zib_user::decode(vorn::buffer::v15_2_0::list::const_iterator&)";

TEST(ZibUserText, PrintsByWhichFieldsAreSetAndReadsBack) {
  struct Case {
    zib_user user;
    std::string text;
  } cases[] = {
      {{"", "u"}, "u"},           {{"t", "u"}, "t$u"}, {{"", "u", "n"}, "$n$u"},
      {{"t", "u", "n"}, "t$n$u"}, {{"", ""}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.user.to_str(), c.text);
    std::ostringstream os;
    os << c.user;
    EXPECT_EQ(os.str(), c.text);
    // Reads the text back through the one-string constructor: "$n$u" gives an empty tenant,
    // namespace "n" and id "u".
    EXPECT_EQ(zib_user(c.text), c.user) << c.text;
  }
}

TEST(ZibUserText, ToStrReplacesTheTarget) {
  std::string out = "old content";
  zib_user("t", "u").to_str(out);
  EXPECT_EQ(out, "t$u");
}

// With one dollar the text is tenant and id; with two or more the middle part is the namespace and
// the rest is the id. "a$b$c$d" gives tenant "a", namespace "b", id "c$d".
TEST(ZibUserText, FromStrSplitsAtTheFirstTwoDollars) {
  struct Case {
    std::string text;
    zib_user expected;
  } cases[] = {
      {"a$", {"a", ""}},      {"$", {"", ""}},
      {"$$", {"", ""}},       {"a$b$c$d", {"a", "c$d", "b"}},
      {"$n$", {"", "", "n"}}, {"plain", {"", "plain"}},
  };
  for (const auto& c : cases) {
    // All three fields start filled, so a part that the text lacks must be cleared: "plain" leaves
    // tenant and namespace empty.
    zib_user u("old", "old", "old");
    u.from_str(c.text);
    EXPECT_EQ(u, c.expected) << c.text;
  }
}

// Written as "t$x$y", the id "x$y" would read back as namespace "x" and id "y". The empty
// namespace in "t$$x$y" uses up the second separator, and later dollars stay in the id.
TEST(ZibUserText, IdWithDollarTakesTheThreePartFormAndReadsBackAsItself) {
  const struct {
    zib_user user;
    const char* text;
  } cases[] = {
      {zib_user("", "x$y"), "$$x$y"},
      {zib_user("t", "x$y"), "t$$x$y"},
      {zib_user("t", "$"), "t$$$"},
      {zib_user("t", "x$y", "n"), "t$n$x$y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.user.to_str(), c.text);
    EXPECT_EQ(zib_user(c.user.to_str()), c.user) << c.text;
  }
}

TEST(ZibUser, OrdersByTenantThenNamespaceThenId) {
  EXPECT_LT(zib_user("a", "z", "z"), zib_user("b", "a", "a"));
  // The ids alone would order these the other way, so this fails if the namespace is not compared
  // first.
  EXPECT_LT(zib_user("a", "z", "m"), zib_user("a", "a", "n"));
  EXPECT_LT(zib_user("a", "x", "n"), zib_user("a", "y", "n"));
  EXPECT_NE(zib_user("a", "x"), zib_user("a", "x", "n"));
}

TEST(ZibUser, EmptyMeansNoId) {
  EXPECT_TRUE(zib_user().empty());
  EXPECT_TRUE(zib_user("t", "").empty());
  EXPECT_FALSE(zib_user("", "u").empty());
}

TEST(ZibUser, TestInstancesAreTenantUserThenDefault) {
  auto o = zib_user::generate_test_instances();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.front(), zib_user("tenant", "user"));
  EXPECT_EQ(o.back(), zib_user());
}

TEST(ZibUserBinary, WritesTenantIdNamespaceInAVersion2Frame) {
  list bl;
  zib_user("t", "u", "n").encode(bl);
  // The frame carries version 2 and oldest compatible version 1. On the wire the namespace comes
  // last, unlike in the text form.
  EXPECT_EQ(bl.to_str(), frame(2, 1, str("t") + str("u") + str("n")));
}

TEST(ZibUserBinary, RoundTripsAndLeavesTheIteratorAfterTheFrame) {
  list bl;
  const zib_user users[] = {{"tenant", "user", "ns"}, {}, {"", "id$with$dollars"}};
  for (const auto& u : users) u.encode(bl);
  // A string after the frames shows that each decode stops exactly at its frame's end; one byte
  // too few or too many would garble it.
  vorn::encode(std::string("tail"), bl);
  auto p = bl.cbegin();
  for (const auto& u : users) {
    zib_user d("junk", "junk", "junk");
    d.decode(p);
    EXPECT_EQ(d, u);
  }
  std::string tail;
  vorn::decode(tail, p);
  EXPECT_EQ(tail, "tail");
  EXPECT_TRUE(p.end());
}

// A version 1 frame has no namespace, and the decoder does not clear the field, so a reused object
// keeps its old one.
TEST(ZibUserBinary, Version1FrameLeavesNamespaceUntouched) {
  const list bl = bytes(frame(1, 1, str("t") + str("u")));
  zib_user d("x", "y", "keep");
  auto p = bl.cbegin();
  d.decode(p);
  EXPECT_EQ(d, zib_user("t", "u", "keep"));
}

// Version 3 with compatibility 1 may still be read by a version 2 decoder. The three extra bytes
// are skipped by the frame length, so "next" decodes correctly.
TEST(ZibUserBinary, SkipsTrailingBytesOfANewerWriter) {
  const list bl =
      bytes(frame(3, 1, str("t") + str("u") + str("n") + "\x07\x07\x07"s) + str("next"));
  auto p = bl.cbegin();
  zib_user d;
  d.decode(p);
  EXPECT_EQ(d, zib_user("t", "u", "n"));
  std::string next;
  vorn::decode(next, p);
  EXPECT_EQ(next, "next");
}

// The second case announces 0x40 = 64 body bytes but supplies far fewer. In the third the id and
// namespace are present but lie behind the frame's end, so the frame, not the buffer, sets the
// limit.
TEST(ZibUserBinary, BadFramesFailWithTheDecoderSignature) {
  struct Case {
    const char* what;
    std::string input;
    std::string error;
  } cases[] = {
      {"compat above own version", frame(3, 3, str("t") + str("u") + str("n")),
       "Decoder at '" + kSig + "' v=2 cannot decode v=3 minimal_decoder=3" + kMalformed},
      {"length past input", std::string("\x02\x01\x40\x00\x00\x00", 6) + str("t"),
       kSig + " decode past end of struct encoding" + kMalformed},
      {"body read past frame", frame(2, 1, str("t")) + str("u") + str("n"),
       kSig + " decode past end of struct encoding" + kMalformed},
  };
  for (const auto& c : cases) {
    const list bl = bytes(c.input);
    auto p = bl.cbegin();
    zib_user d;
    try {
      d.decode(p);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const malformed_input& e) {
      EXPECT_EQ(e.what(), c.error) << c.what;
    }
  }
}

TEST(ZibUserBinary, TruncatedInputFailsWithEndOfBuffer) {
  // The second input stops inside the length field; its s suffix keeps the trailing zero byte. In
  // the last, the text claims 0x7fffffff bytes.
  const std::string cases[] = {
      "",
      "\x02\x01\x00"s,
      // A text length far beyond the input, inside a frame whose length fits.
      frame(2, 1, "\xff\xff\xff\x7f"s),
  };
  for (const auto& input : cases) {
    const list bl = bytes(input);
    auto p = bl.cbegin();
    zib_user d;
    EXPECT_THROW(d.decode(p), end_of_buffer) << input.size();
  }
}

std::string flushed(vorn::Formatter& f) {
  std::ostringstream os;
  f.flush(os);
  return os.str();
}

TEST(ZibUserJson, WritesTheTextFormWithoutConsultingTheFilter) {
  FilteringFormatter f;
  // If the encoder consulted the filter, this handler would write "filtered" in place of the text
  // form.
  f.filter.register_type<zib_user>([](std::string_view name, const zib_user&, vorn::Formatter* f) {
    f->dump_string(name, "filtered");
  });
  f.open_object_section("");
  encode_json("owner", zib_user("t", "u", "n"), &f);
  f.close_section();
  EXPECT_EQ(flushed(f), R"({"owner":"t$n$u"})");
  // The message after << is evaluated only on failure, so front() is not called on an empty
  // container.
  EXPECT_TRUE(f.asked.empty()) << f.asked.front();
}

TEST(ZibUserJson, ReadsTheTextFormAndFollowsFieldRules) {
  JSONObj root;
  ASSERT_TRUE(root.parse(R"({"user":"t$n$u","other":"x"})"));
  zib_user u;
  EXPECT_TRUE(JSONDecoder::decode_json("user", u, &root, true));
  EXPECT_EQ(u, zib_user("t", "u", "n"));

  // An absent optional field returns false and also resets the target, which still held t$n$u from
  // the read above.
  EXPECT_FALSE(JSONDecoder::decode_json("absent", u, &root));
  EXPECT_EQ(u, zib_user());

  try {
    JSONDecoder::decode_json("absent", u, &root, true);
    ADD_FAILURE() << "no error";
  } catch (const JSONDecoder::err& e) {
    EXPECT_STREQ(e.what(), "missing mandatory field absent");
  }
}

}  // namespace
