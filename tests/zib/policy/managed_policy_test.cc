/*
 * Checks the built-in managed policies and the byte format of ManagedPolicies, a set of policy
 * ARNs. The first half asks get_managed_policy for each known ARN and compares the text, the
 * parsed statement and the action bits with tables written out here. The second half encodes sets
 * to bytes and decodes both well-formed and damaged frames, built with the wire helpers. It
 * separates two kinds of failure: a frame whose stated length is exceeded, and data that runs out.
 * The last test also bounds the memory that a decode may allocate before it fails.
 */
#include "zib/policy/managed_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "buffer/error.h"
#include "include/encoding.h"
#include "support/alloc_counter.h"
#include "support/wire.h"

namespace {

using wire::bytes;
using wire::frame;
using wire::le32;
using wire::str;

using vorn::buffer::list;
using zib::IAM::get_managed_policy;
using zib::IAM::ManagedPolicies;

// The decoder's signature as it appears in error messages, compared character for character.
// Changing the function's parameters, or the namespaces of its types, means changing this text
// too.
const std::string kSig =
    "void zib::IAM::decode(ManagedPolicies&, vorn::buffer::v15_2_0::list::const_iterator&)";

// Leaves out the third argument of encode, for which the round trip test passes 0xffff, so the
// expected bytes below are those of the default.
std::string encoded(const ManagedPolicies& mp) {
  list bl;
  zib::IAM::encode(mp, bl);
  return bl.to_str();
}

// The bits of an action set that are set, as a sorted list.
std::vector<size_t> bits_of(const zib::IAM::ActionSet& s) {
  // Visiting indexes upwards gives ascending order, which the vector comparisons below depend on.
  std::vector<size_t> out;
  for (size_t i = 0; i < s.size(); ++i)
    if (s.test(i)) out.push_back(i);
  return out;
}

// Both ends are included: range(0, 85) holds 86 numbers. A start above the end gives an empty
// list.
std::vector<size_t> range(size_t from, size_t to) {
  std::vector<size_t> out;
  for (size_t i = from; i <= to; ++i) out.push_back(i);
  return out;
}

// The size is the length of the policy text in bytes, including its leading line feed.
struct BuiltIn {
  std::string_view arn;
  size_t size;
};
constexpr BuiltIn kBuiltIns[] = {
    {"arn:aws:iam::aws:policy/IAMFullAccess", 579},
    {"arn:aws:iam::aws:policy/IAMReadOnlyAccess", 348},
    {"arn:aws:iam::aws:policy/AmazonS3FullAccess", 188},
    {"arn:aws:iam::aws:policy/AmazonSNSFullAccess", 159},
    {"arn:aws:iam::aws:policy/AmazonS3ReadOnlyAccess", 272},
    {"arn:aws:iam::aws:policy/AmazonSNSReadOnlyAccess", 197},
};

// All six policies have the same shape: one Allow statement on resource "*", with no id, sid,
// principals or conditions. They differ only in their actions, which a later test covers.
TEST(ManagedPolicy, EveryBuiltInParsesToOneAllowOnEverything) {
  for (const auto& b : kBuiltIns) {
    SCOPED_TRACE(b.arn);
    auto policy = get_managed_policy(nullptr, b.arn);
    ASSERT_TRUE(policy.has_value());
    EXPECT_EQ(policy->text.size(), b.size);
    EXPECT_EQ(policy->text.front(), '\n');
    EXPECT_EQ(policy->text.back(), '}');
    EXPECT_EQ(policy->version, zib::IAM::Version::v2012_10_17);
    EXPECT_FALSE(policy->id.has_value());
    // Fatal, since front() on an empty list would be undefined. The check on resources below is
    // fatal for the same reason.
    ASSERT_EQ(policy->statements.size(), 1u);
    const auto& st = policy->statements.front();
    EXPECT_EQ(st.effect, zib::IAM::Effect::Allow);
    EXPECT_FALSE(st.sid.has_value());
    EXPECT_TRUE(st.principals.empty());
    EXPECT_TRUE(st.conditions.empty());
    EXPECT_TRUE(st.not_actions.none());
    ASSERT_EQ(st.resources.size(), 1u);
    EXPECT_EQ(st.resources.begin()->resource, "*");
    EXPECT_TRUE(st.not_resources.empty());
  }
}

// Holds the complete text where BuiltIn holds only its length, so a changed byte that keeps the
// length is still noticed.
struct BuiltInText {
  std::string_view arn;
  std::string_view text;
};
// Each text starts with a line feed and ends at its closing brace.
constexpr BuiltInText kBuiltInTexts[] = {
    {"arn:aws:iam::aws:policy/IAMFullAccess",
     R"(
{
  "Version" : "2012-10-17",
  "Statement" : [
    {
      "Effect" : "Allow",
      "Action" : [
        "iam:*",
        "organizations:DescribeAccount",
        "organizations:DescribeOrganization",
        "organizations:DescribeOrganizationalUnit",
        "organizations:DescribePolicy",
        "organizations:ListChildren",
        "organizations:ListParents",
        "organizations:ListPoliciesForTarget",
        "organizations:ListRoots",
        "organizations:ListPolicies",
        "organizations:ListTargetsForPolicy"
      ],
      "Resource" : "*"
    }
  ]
})"},
    {"arn:aws:iam::aws:policy/IAMReadOnlyAccess",
     R"(
{
  "Version" : "2012-10-17",
  "Statement" : [
    {
      "Effect" : "Allow",
      "Action" : [
        "iam:GenerateCredentialReport",
        "iam:GenerateServiceLastAccessedDetails",
        "iam:Get*",
        "iam:List*",
        "iam:SimulateCustomPolicy",
        "iam:SimulatePrincipalPolicy"
      ],
      "Resource" : "*"
    }
  ]
})"},
    {"arn:aws:iam::aws:policy/AmazonS3FullAccess",
     R"(
{
  "Version" : "2012-10-17",
  "Statement" : [
    {
      "Effect" : "Allow",
      "Action" : [
        "s3:*",
        "s3-object-lambda:*"
      ],
      "Resource" : "*"
    }
  ]
})"},
    {"arn:aws:iam::aws:policy/AmazonSNSFullAccess",
     R"(
{
  "Version" : "2012-10-17",
  "Statement" : [
    {
      "Action" : [
        "sns:*"
      ],
      "Effect" : "Allow",
      "Resource" : "*"
    }
  ]
})"},
    {"arn:aws:iam::aws:policy/AmazonS3ReadOnlyAccess",
     R"(
{
  "Version" : "2012-10-17",
  "Statement" : [
    {
      "Effect" : "Allow",
      "Action" : [
        "s3:Get*",
        "s3:List*",
        "s3:Describe*",
        "s3-object-lambda:Get*",
        "s3-object-lambda:List*"
      ],
      "Resource" : "*"
    }
  ]
})"},
    {"arn:aws:iam::aws:policy/AmazonSNSReadOnlyAccess",
     R"(
{
  "Version" : "2012-10-17",
  "Statement" : [
    {
      "Effect" : "Allow",
      "Action" : [
        "sns:GetTopicAttributes",
        "sns:List*"
      ],
      "Resource" : "*"
    }
  ]
})"},
};

// Compares the stored text, not a reformatted one. The order of members counts as well: the
// AmazonSNSFullAccess policy has Action before Effect, unlike the other five.
TEST(ManagedPolicy, TextsAreKeptByteForByte) {
  for (const auto& b : kBuiltInTexts) {
    auto policy = get_managed_policy(nullptr, b.arn);
    ASSERT_TRUE(policy) << b.arn;
    EXPECT_EQ(policy->text, b.text) << b.arn;
  }
}

TEST(ManagedPolicy, ActionSetsOfTheBuiltIns) {
  // A fatal assertion cannot be used in a lambda that returns a value, so a missing policy is
  // recorded as a failure and gives an empty list. That record also matters for the loops below,
  // which would pass on an empty list.
  auto actions = [](std::string_view arn) {
    auto policy = get_managed_policy(nullptr, arn);
    EXPECT_TRUE(policy) << arn;
    return policy ? bits_of(policy->statements.front().actions) : std::vector<size_t>{};
  };
  // iam:* plus all ten organizations actions, so the organizations aggregate bit too.
  std::vector<size_t> iam_full = range(86, 145);
  // Bits 158 to 168 are eleven: ten actions and their aggregate. They are appended after 86 to 145
  // to keep the list ascending, as bits_of returns it, and the gap between the two ranges must
  // stay unset.
  for (size_t b : range(158, 168)) iam_full.push_back(b);
  EXPECT_EQ(actions("arn:aws:iam::aws:policy/IAMFullAccess"), iam_full);

  // The pattern s3:* gives bits 0 to 82 and s3-object-lambda:* gives 83 to 85, each with its own
  // aggregate as the last bit.
  EXPECT_EQ(actions("arn:aws:iam::aws:policy/AmazonS3FullAccess"), range(0, 85));

  // Both s3-object-lambda actions are listed (83 to 85), the s3 aggregate bit 82 is not.
  const auto s3_read = actions("arn:aws:iam::aws:policy/AmazonS3ReadOnlyAccess");
  // Only Get* and List* are written for this service, yet its aggregate bit is expected, because
  // the two patterns together cover both of its actions.
  for (size_t b : {83, 84, 85}) {
    EXPECT_NE(std::find(s3_read.begin(), s3_read.end(), b), s3_read.end()) << b;
  }
  EXPECT_EQ(std::find(s3_read.begin(), s3_read.end(), 82), s3_read.end());
  // Anything above 85 would belong to another service.
  for (size_t b : s3_read) EXPECT_LE(b, 85u);

  for (size_t b : actions("arn:aws:iam::aws:policy/IAMReadOnlyAccess")) {
    EXPECT_TRUE(b >= 86 && b < 145) << b;  // iam actions, not the iam aggregate bit
  }
  // sns:GetTopicAttributes is 151, sns:ListTopics 156, the sns aggregate bit 157.
  EXPECT_EQ(actions("arn:aws:iam::aws:policy/AmazonSNSFullAccess"), range(151, 157));
  // Bits 152 to 155 stay clear, so the service is not complete and its aggregate bit 157 must not
  // be set.
  EXPECT_EQ(actions("arn:aws:iam::aws:policy/AmazonSNSReadOnlyAccess"),
            (std::vector<size_t>{151, 156}));
}

// The ARN has to match in full: letter case, surrounding spaces, a missing last letter, another
// account or the bare policy name each give an empty result.
TEST(ManagedPolicy, OtherNamesGiveNone) {
  for (std::string_view arn : {
           "arn:aws:iam::aws:policy/iamfullaccess",
           "arn:aws:iam::aws:policy/IAMFullAccess ",
           " arn:aws:iam::aws:policy/IAMFullAccess",
           "",
           "arn:aws:iam::aws:policy/",
           "arn:aws:iam::aws:policy/IAMFullAcces",
           "arn:aws:iam::acme:policy/IAMFullAccess",
           "IAMFullAccess",
       }) {
    EXPECT_FALSE(get_managed_policy(nullptr, arn).has_value()) << "'" << arn << "'";
  }
}

// The caller owns the policy it gets. After the first one has been emptied, a second call must
// still return the full text of 188 bytes and its statement.
TEST(ManagedPolicy, ChangingOnePolicyLeavesTheNextCallsUntouched) {
  const auto arn = "arn:aws:iam::aws:policy/AmazonS3FullAccess";
  auto a = get_managed_policy(nullptr, arn);
  ASSERT_TRUE(a);
  a->text.assign("changed");
  a->statements.clear();
  auto b = get_managed_policy(nullptr, arn);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text.size(), 188u);
  ASSERT_EQ(b->statements.size(), 1u);
  EXPECT_EQ(bits_of(b->statements.front().actions), range(0, 85));
}

TEST(ManagedPoliciesCodec, EncodesTheDocumentedBytes) {
  // Reading the bytes in order: version 1, oldest compatible version 1, a body length of 14, the
  // count 2, then each name behind its own length. The body is 4 + 5 + 5 bytes, and with 6 bytes
  // of header the total is 20. "b" is given first but written second, because the set is sorted.
  // The literal is split before the letters, which the hexadecimal escapes would otherwise absorb,
  // and the explicit length keeps the zero bytes.
  EXPECT_EQ(encoded(ManagedPolicies{{"b", "a"}}),
            std::string("\x01\x01\x0e\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00"
                        "a\x01\x00\x00\x00"
                        "b",
                        20));
  // An empty set still writes its header and a zero count: 6 + 4 bytes.
  EXPECT_EQ(encoded(ManagedPolicies{}),
            std::string("\x01\x01\x04\x00\x00\x00\x00\x00\x00\x00", 10));
}

TEST(ManagedPoliciesCodec, RoundTripsAndReplacesTheSet) {
  const ManagedPolicies original{{"arn:aws:iam::aws:policy/IAMFullAccess",
                                  "arn:aws:iam::aws:policy/AmazonS3ReadOnlyAccess", ""}};
  // Two values are written back to back, so the first decode has to stop exactly where the second
  // value begins.
  list bl;
  zib::IAM::encode(original, bl, 0xffff);
  zib::IAM::encode(ManagedPolicies{}, bl);

  // Starts with an entry that is not in the input. Decoding must replace the set, not add to it,
  // and the empty value decoded next must clear it again.
  ManagedPolicies decoded{{"stale"}};
  auto p = bl.cbegin();
  zib::IAM::decode(decoded, p);
  EXPECT_EQ(decoded, original);
  zib::IAM::decode(decoded, p);
  EXPECT_TRUE(decoded.arns.empty());
  EXPECT_TRUE(p.end());
}

TEST(ManagedPoliciesCodec, AnyOrderAndDuplicatesGiveTheSortedSet) {
  // The count of 4 includes the repeated "c". It counts the strings in the input, not the members
  // of the resulting set.
  list bl = bytes(frame(1, 1, le32(4) + str("c") + str("a") + str("c") + str("b")));
  ManagedPolicies mp;
  auto p = bl.cbegin();
  zib::IAM::decode(mp, p);
  EXPECT_EQ(mp.arns, (std::set<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(p.end());
}

TEST(ManagedPoliciesCodec, NewerCompatibleFrameSkipsUnknownBytes) {
  // Version 2 that is still compatible with 1. The decoder reads the one ARN it knows of, skips
  // "XYZW" to the end of the body, and leaves the four bytes of "next" unread.
  list bl = bytes(frame(2, 1, le32(1) + str("a") + "XYZW") + "next");
  ManagedPolicies mp;
  auto p = bl.cbegin();
  zib::IAM::decode(mp, p);
  EXPECT_EQ(mp.arns, (std::set<std::string>{"a"}));
  EXPECT_EQ(p.get_remaining(), 4u);
}

// Where the bytes end decides which error is expected. If a string's bytes exist but lie beyond
// the frame, as with "abc" after a body that holds only the length 3, the input is malformed. If
// they are missing altogether, the buffer has ended. The count is weighed first, at four length
// bytes per ARN: two ARNs need 8 bytes, so a body with 5 left ends the buffer, while one with 8
// left passes and then overruns.
TEST(ManagedPoliciesCodec, DecoderErrorsNameTheDecoder) {
  const std::string malformed = ": Malformed input [buffer:3]";
  const std::string past_end = kSig + " decode past end of struct encoding" + malformed;
  struct Case {
    const char* what;
    std::string input;
    std::string message;  // empty: end of buffer
  } cases[] = {
      {"needs a newer decoder", frame(2, 2, le32(0)),
       "Decoder at '" + kSig + "' v=1 cannot decode v=2 minimal_decoder=2" + malformed},
      {"compat far ahead", frame(9, 7, le32(0)),
       "Decoder at '" + kSig + "' v=1 cannot decode v=9 minimal_decoder=7" + malformed},
      {"length past the input", std::string{1, 1} + le32(9) + le32(0), past_end},
      {"string runs past the body", frame(1, 1, le32(1) + le32(3)) + "abc", past_end},
      {"ARNs run past the body", frame(1, 1, le32(2) + str("abcd")) + str("b"), past_end},
      {"count more than the body holds", frame(1, 1, le32(2) + str("a")) + str("b"), ""},
      {"string past the input", frame(1, 1, le32(1) + le32(3) + "ab"), ""},
      {"count past the input", frame(1, 1, le32(1000)), ""},
      {"body shorter than the count", frame(1, 1, std::string("\x01\x00", 2)), ""},
      {"cut header", std::string("\x01\x01\x04", 3), ""},
      {"empty input", "", ""},
  };
  for (const auto& c : cases) {
    list bl = bytes(c.input);
    auto p = bl.cbegin();
    ManagedPolicies mp;
    // The two outcomes have different exception types, and an exception of the other type would
    // escape and end the test.
    if (c.message.empty()) {
      try {
        zib::IAM::decode(mp, p);
        // Reached only when decode returns normally. The failure is not fatal, so the remaining
        // cases still run.
        ADD_FAILURE() << c.what << ": no error";
      } catch (const vorn::buffer::end_of_buffer& e) {
        EXPECT_STREQ(e.what(), "End of buffer [buffer:2]") << c.what;
      }
    } else {
      try {
        zib::IAM::decode(mp, p);
        ADD_FAILURE() << c.what << ": no error";
      } catch (const vorn::buffer::malformed_input& e) {
        EXPECT_EQ(e.what(), c.message) << c.what;
      }
    }
  }
}

TEST(ManagedPoliciesCodec, HugeCountWithShortDataFailsWithoutMemoryForTheCount) {
  // 20000 distinct ARNs of eight bytes follow the frame that holds the count, outside it.
  constexpr uint32_t kCount = 20000;
  // Each entry is four length bytes and four content bytes, 160000 bytes in all. A decoder that
  // read on beyond its frame would find valid, distinct ARNs here and store them.
  std::string after;
  for (uint32_t i = 0; i < kCount; ++i) after += str(le32(i));
  struct Case {
    const char* what;
    std::string input;
  };
  const Case cases[] = {
      {"count past its frame, ARNs after it", frame(1, 1, le32(kCount)) + after},
      // Eight bytes of body after the count hold two ARNs at most.
      {"count 3 in a body of one ARN of four bytes", frame(1, 1, le32(3) + str("abcd")) + after},
      {"huge count, nothing after it", frame(1, 1, le32(0xffffffff))},
  };
  for (const Case& c : cases) {
    // The input and the set are built before counting starts, so that only what happens during the
    // decode is measured.
    const list in = bytes(c.input);
    // Holds an entry beforehand, so the final check shows that a failed decode leaves an empty set
    // and not the old contents.
    ManagedPolicies mp{{"held"}};
    // Stays in place if nothing is thrown, and then fails the comparison below with a readable
    // value.
    std::string error = "(decoded)";
    const long allocated = alloc_counter::bytes_of([&] {
      auto p = in.cbegin();
      try {
        zib::IAM::decode(mp, p);
      } catch (const vorn::buffer::end_of_buffer&) {
        error = "end of buffer";
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    EXPECT_EQ(error, "end of buffer") << c.what;
    // Room for small allocations, but far below what 20000 entries would need, or storage reserved
    // from the count alone.
    EXPECT_LE(allocated, 1024) << c.what;
    EXPECT_TRUE(mp.arns.empty()) << c.what;
  }
}

}  // namespace
