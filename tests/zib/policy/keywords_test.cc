/*
 * Checks the table that turns policy words into Keyword entries, and the function that turns an
 * operator's id back into its name. kRows is a second copy of the vocabulary, and the tests walk
 * it in both directions: name to entry through keyword_hash::lookup, and id to name through
 * condition_operator_name. The same rows also produce the near misses that must find nothing, with
 * is_keyword deciding from kRows which of those are real words. A keyword added to the
 * implementation therefore needs its row here, and the expected row count has to move with it.
 */
#include "zib/policy/keywords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using zib::IAM::Keyword;
using zib::IAM::keyword_hash;
using zib::IAM::TokenID;
using K = zib::IAM::KeywordKind;

// One expected entry. The id is held as a plain number so that a renumbered TokenID shows up as a
// mismatch. The meaning of specific depends on the kind: it holds a version, an effect or a value
// family, and is 0 for the kinds that have none of these.
struct Row {
  std::string_view name;
  K kind;
  std::uint32_t id;
  std::uint64_t specific;
  bool arrayable;
  bool objectable;
};

// The language's vocabulary, written out independently of the implementation.
const Row kRows[] = {
    {"Version", K::TopLevel, 1, 0, false, false},
    {"Id", K::TopLevel, 2, 0, false, false},
    {"Statement", K::TopLevel, 3, 0, true, true},
    {"Sid", K::StatementKey, 4, 0, false, false},
    {"Effect", K::StatementKey, 5, 0, false, false},
    {"Principal", K::StatementKey, 6, 0, false, true},
    {"NotPrincipal", K::StatementKey, 7, 0, true, true},
    {"Action", K::StatementKey, 8, 0, true, false},
    {"NotAction", K::StatementKey, 9, 0, true, false},
    {"Resource", K::StatementKey, 10, 0, true, false},
    {"NotResource", K::StatementKey, 11, 0, true, false},
    {"Condition", K::StatementKey, 12, 0, true, true},
    {"StringEquals", K::ConditionOperator, 13, 0, true, true},
    {"StringNotEquals", K::ConditionOperator, 14, 0, true, true},
    {"StringEqualsIgnoreCase", K::ConditionOperator, 15, 0, true, true},
    {"StringNotEqualsIgnoreCase", K::ConditionOperator, 16, 0, true, true},
    {"StringLike", K::ConditionOperator, 17, 0, true, true},
    {"StringNotLike", K::ConditionOperator, 18, 0, true, true},
    {"ForAllValues:StringEquals", K::ConditionOperator, 19, 0, true, true},
    {"ForAnyValue:StringEquals", K::ConditionOperator, 20, 0, true, true},
    {"ForAllValues:StringLike", K::ConditionOperator, 21, 0, true, true},
    {"ForAnyValue:StringLike", K::ConditionOperator, 22, 0, true, true},
    {"ForAllValues:StringEqualsIgnoreCase", K::ConditionOperator, 23, 0, true, true},
    {"ForAnyValue:StringEqualsIgnoreCase", K::ConditionOperator, 24, 0, true, true},
    {"NumericEquals", K::ConditionOperator, 25, 1, true, true},
    {"NumericNotEquals", K::ConditionOperator, 26, 1, true, true},
    {"NumericLessThan", K::ConditionOperator, 27, 1, true, true},
    {"NumericLessThanEquals", K::ConditionOperator, 28, 1, true, true},
    {"NumericGreaterThan", K::ConditionOperator, 29, 1, true, true},
    {"NumericGreaterThanEquals", K::ConditionOperator, 30, 1, true, true},
    {"DateEquals", K::ConditionOperator, 31, 2, true, true},
    {"DateNotEquals", K::ConditionOperator, 32, 2, true, true},
    {"DateLessThan", K::ConditionOperator, 33, 2, true, true},
    {"DateLessThanEquals", K::ConditionOperator, 34, 2, true, true},
    {"DateGreaterThan", K::ConditionOperator, 35, 2, true, true},
    {"DateGreaterThanEquals", K::ConditionOperator, 36, 2, true, true},
    {"Bool", K::ConditionOperator, 37, 3, true, true},
    {"BinaryEquals", K::ConditionOperator, 38, 4, true, true},
    {"IpAddress", K::ConditionOperator, 39, 5, true, true},
    {"NotIpAddress", K::ConditionOperator, 40, 5, true, true},
    {"ArnEquals", K::ConditionOperator, 41, 6, true, true},
    {"ArnNotEquals", K::ConditionOperator, 42, 6, true, true},
    {"ArnLike", K::ConditionOperator, 43, 6, true, true},
    {"ArnNotLike", K::ConditionOperator, 44, 6, true, true},
    {"Null", K::ConditionOperator, 45, 7, true, true},
    {"2008-10-17", K::VersionValue, 47, 0, false, false},
    {"2012-10-17", K::VersionValue, 48, 1, false, false},
    {"Allow", K::EffectValue, 49, 0, false, false},
    {"Deny", K::EffectValue, 50, 1, false, false},
    {"AWS", K::PrincipalType, 51, 0, true, false},
    {"Federated", K::PrincipalType, 52, 0, true, false},
    {"Service", K::PrincipalType, 53, 0, true, false},
    {"CanonicalUser", K::PrincipalType, 54, 0, true, false},
};

// Passes the length along with the pointer, so a view needs no terminating zero and may contain
// one. Returns null when the text is not a keyword.
const Keyword* lookup(std::string_view text) {
  return keyword_hash::lookup(text.data(), text.size());
}

TEST(KeywordLookup, FindsEveryKeywordWithItsAttributes) {
  // The ids run from 1 to 54 without 46, which belongs to the condition key entry tested further
  // down, so 53 rows are expected.
  ASSERT_EQ(std::size(kRows), 53u);
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.name));
    // Copy into a buffer with trailing bytes: the lookup must honour the length.
    const std::string buffer = std::string(row.name) + "Xyz";
    const Keyword* k = keyword_hash::lookup(buffer.data(), row.name.size());
    // Fatal, because the checks below dereference k. A missing keyword ends the whole test at this
    // row, and the trace names it.
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(std::string_view(k->name), row.name);
    EXPECT_EQ(k->kind, row.kind);
    EXPECT_EQ(static_cast<std::uint32_t>(k->id), row.id);
    EXPECT_EQ(k->specific, row.specific);
    EXPECT_EQ(k->arrayable, row.arrayable);
    EXPECT_EQ(k->objectable, row.objectable);
    // Compares addresses, not contents. The first lookup read from the local buffer and this one
    // reads from the row, so equal pointers mean the entry does not depend on where the text was
    // stored.
    EXPECT_EQ(lookup(row.name), k) << "entries are static and unique";
  }
}

TEST(KeywordLookup, SpecificCarriesVersionEffectAndValueFamily) {
  // These checks tie the bare numbers in kRows to the enums. IpAddress, for example, has 5 in its
  // row, and here the same field must equal ValueFamily::IPAddress, so reordering an enum without
  // the table fails.
  EXPECT_EQ(lookup("2008-10-17")->specific,
            static_cast<std::uint64_t>(zib::IAM::Version::v2008_10_17));
  EXPECT_EQ(lookup("2012-10-17")->specific,
            static_cast<std::uint64_t>(zib::IAM::Version::v2012_10_17));
  EXPECT_EQ(lookup("Allow")->specific, static_cast<std::uint64_t>(zib::IAM::Effect::Allow));
  EXPECT_EQ(lookup("Deny")->specific, static_cast<std::uint64_t>(zib::IAM::Effect::Deny));
  EXPECT_EQ(lookup("IpAddress")->specific,
            static_cast<std::uint64_t>(zib::IAM::ValueFamily::IPAddress));
  EXPECT_EQ(lookup("Null")->specific, static_cast<std::uint64_t>(zib::IAM::ValueFamily::Null));
  EXPECT_EQ(lookup("Version")->id, TokenID::Version);
  EXPECT_EQ(lookup("Id")->id, TokenID::Id);
}

TEST(KeywordLookup, MissesEverythingButTheExactText) {
  // Covers changes of case, spaces on either side, a text one byte longer or shorter than the
  // longest keyword, and names with the IfExists suffix, which the table does not hold. The view
  // of length 6 over "Allow" includes its zero byte, so comparing as C strings would wrongly
  // match. The two names in angle brackets belong to real entries that text must not reach.
  const std::string_view misses[] = {
      "",
      "A",
      "allow",
      "ALLOW",
      "Allow ",
      " Allow",
      std::string_view("Allow\0", 6),
      "StringEqualsIfExists",
      "version",
      "STATEMENT",
      "<Top>",
      "<Condition Key>",
      "ForAllValues:StringEqualsIgnoreCaseX",  // 36 bytes
      "ForAllValues:StringEqualsIgnoreCas",
      "2012-10-18",
      "aws",
  };
  for (std::string_view text : misses) {
    EXPECT_EQ(lookup(text), nullptr) << "'" << std::string(text) << "'";
  }
  // The empty literal in the list has a valid pointer with length 0. This call has no pointer at
  // all, so the length has to be looked at before any byte is read.
  EXPECT_EQ(keyword_hash::lookup(nullptr, 0), nullptr);
}

TEST(KeywordLookup, LongestKeywordIsFoundAndLongerTextsAreNot) {
  const std::string_view longest = "ForAllValues:StringEqualsIgnoreCase";
  // Pins the boundary: 35 bytes must be found, while the list of misses above holds a text of 36
  // bytes.
  ASSERT_EQ(longest.size(), 35u);
  ASSERT_NE(lookup(longest), nullptr);
  const std::string long_text(200, 'A');
  EXPECT_EQ(lookup(long_text), nullptr);
}

// A linear search of kRows instead of a call to lookup, so that a wrong hit in the implementation
// cannot excuse itself from the test below.
bool is_keyword(std::string_view text) {
  return std::any_of(std::begin(kRows), std::end(kRows),
                     [text](const Row& row) { return row.name == text; });
}

// Every near miss of every keyword: a proper prefix, one extra byte, and each
// single letter flipped in case (unless that is itself a keyword, as
// "DateGreaterThan" is of "DateGreaterThanEquals"). Catches a lookup that
// compares only the bytes its hash reads.
TEST(KeywordLookup, NearMissesOfEveryKeywordAreNotFound) {
  // A name of n bytes with m letters adds n prefixes, one longer text and m case flips. "Id" gives
  // "", "I", "Ids", "id" and "ID", while "2012-10-17" has no letters and gives 11 texts.
  std::vector<std::string> near_misses;
  for (const Row& row : kRows) {
    const std::string name(row.name);
    for (std::size_t len = 0; len < name.size(); ++len) near_misses.push_back(name.substr(0, len));
    near_misses.push_back(name + "s");
    for (std::size_t i = 0; i < name.size(); ++i) {
      // The character functions of <cctype> take values in the range of unsigned char, and a plain
      // char may be negative.
      const unsigned char c = name[i];
      if (!std::isalpha(c)) continue;
      std::string flipped = name;
      flipped[i] = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
      near_misses.push_back(flipped);
    }
  }
  std::size_t tested = 0;
  for (const std::string& text : near_misses) {
    if (is_keyword(text)) continue;
    ++tested;
    EXPECT_EQ(lookup(text), nullptr) << "'" << text << "'";
  }
  // Keeps the test from passing emptily if the generator or the is_keyword filter ever drops
  // nearly everything.
  EXPECT_GT(tested, 1000u);
}

// These two entries stand outside the lookup table and are reached as objects. Id 46 fills the gap
// that kRows leaves between "Null" at 45 and "2008-10-17" at 47.
TEST(KeywordLookup, PseudoKeywordsHaveTheirFixedAttributes) {
  EXPECT_STREQ(zib::IAM::top_keyword.name, "<Top>");
  EXPECT_EQ(zib::IAM::top_keyword.kind, K::None);
  EXPECT_EQ(zib::IAM::top_keyword.id, TokenID::Top);
  EXPECT_FALSE(zib::IAM::top_keyword.arrayable);
  EXPECT_FALSE(zib::IAM::top_keyword.objectable);

  EXPECT_STREQ(zib::IAM::condition_key_keyword.name, "<Condition Key>");
  EXPECT_EQ(zib::IAM::condition_key_keyword.kind, K::ConditionKey);
  EXPECT_EQ(static_cast<std::uint32_t>(zib::IAM::condition_key_keyword.id), 46u);
  EXPECT_TRUE(zib::IAM::condition_key_keyword.arrayable);
  EXPECT_FALSE(zib::IAM::condition_key_keyword.objectable);
}

TEST(ConditionOperatorName, NamesEveryOperatorByItsId) {
  for (const Row& row : kRows) {
    // Operators take the ids 13 to 45 in the table. The other kinds are skipped because their ids
    // have no operator name.
    if (row.kind != K::ConditionOperator) continue;
    EXPECT_EQ(zib::IAM::condition_operator_name(static_cast<TokenID>(row.id)), row.name);
  }
  EXPECT_EQ(zib::IAM::condition_operator_name(TokenID::StringEquals), "StringEquals");
  EXPECT_EQ(zib::IAM::condition_operator_name(TokenID::ForAnyValueStringLike),
            "ForAnyValue:StringLike");
  EXPECT_EQ(zib::IAM::condition_operator_name(TokenID::Null), "Null");
}

TEST(ConditionOperatorName, OtherIdsAreInvalid) {
  // The operator range is probed just outside both ends with 12 and 46, then at other kinds of
  // keyword, just past the last id with 55, and far beyond it.
  for (std::uint32_t id : {0u, 1u, 12u, 46u, 47u, 49u, 54u, 55u, 1000u}) {
    EXPECT_EQ(zib::IAM::condition_operator_name(static_cast<TokenID>(id)),
              "InvalidConditionOperator")
        << id;
  }
}

}  // namespace
