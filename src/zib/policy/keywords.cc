/*
 * Recognises the fixed words of the policy language and turns condition operator ids back into
 * their names. One constant table serves both directions: lookup hashes a word to a slot that
 * holds a table position, and condition_operator_name computes the position from the id. The slot
 * table and the name lengths are derived from the keyword table at compile time, and static
 * assertions stop the build when an edit breaks the order, the hash or the length bounds. Nothing
 * is built or changed at run time, so concurrent lookups need no locking.
 */
#include "zib/policy/keywords.h"

#include <array>
#include <cstring>
#include <string>

namespace zib::IAM {
namespace {

using K = KeywordKind;
using T = TokenID;

// These three casts let differently typed enum values share the one 64-bit field of a table row.
// The row's kind tells which enum the number came from; rows without such a value hold 0.
constexpr std::uint64_t family(ValueFamily f) { return static_cast<std::uint64_t>(f); }
constexpr std::uint64_t version(Version v) { return static_cast<std::uint64_t>(v); }
constexpr std::uint64_t effect(Effect e) { return static_cast<std::uint64_t>(e); }

constexpr std::uint64_t kString = family(ValueFamily::String);
constexpr std::uint64_t kNumeric = family(ValueFamily::Numeric);
constexpr std::uint64_t kDate = family(ValueFamily::Date);

// In token-id order (the pseudo ids 0 and 46 left out), which lets
// condition_operator_name index the table directly.
constexpr std::array<Keyword, 53> keywords{{
    {"Version", K::TopLevel, T::Version, 0, false, false},
    {"Id", K::TopLevel, T::Id, 0, false, false},
    {"Statement", K::TopLevel, T::Statement, 0, true, true},

    {"Sid", K::StatementKey, T::Sid, 0, false, false},
    {"Effect", K::StatementKey, T::Effect, 0, false, false},
    {"Principal", K::StatementKey, T::Principal, 0, false, true},
    {"NotPrincipal", K::StatementKey, T::NotPrincipal, 0, true, true},
    {"Action", K::StatementKey, T::Action, 0, true, false},
    {"NotAction", K::StatementKey, T::NotAction, 0, true, false},
    {"Resource", K::StatementKey, T::Resource, 0, true, false},
    {"NotResource", K::StatementKey, T::NotResource, 0, true, false},
    {"Condition", K::StatementKey, T::Condition, 0, true, true},

    {"StringEquals", K::ConditionOperator, T::StringEquals, kString, true, true},
    {"StringNotEquals", K::ConditionOperator, T::StringNotEquals, kString, true, true},
    {"StringEqualsIgnoreCase", K::ConditionOperator, T::StringEqualsIgnoreCase, kString, true,
     true},
    {"StringNotEqualsIgnoreCase", K::ConditionOperator, T::StringNotEqualsIgnoreCase, kString, true,
     true},
    {"StringLike", K::ConditionOperator, T::StringLike, kString, true, true},
    {"StringNotLike", K::ConditionOperator, T::StringNotLike, kString, true, true},
    {"ForAllValues:StringEquals", K::ConditionOperator, T::ForAllValuesStringEquals, kString, true,
     true},
    {"ForAnyValue:StringEquals", K::ConditionOperator, T::ForAnyValueStringEquals, kString, true,
     true},
    {"ForAllValues:StringLike", K::ConditionOperator, T::ForAllValuesStringLike, kString, true,
     true},
    {"ForAnyValue:StringLike", K::ConditionOperator, T::ForAnyValueStringLike, kString, true, true},
    {"ForAllValues:StringEqualsIgnoreCase", K::ConditionOperator,
     T::ForAllValuesStringEqualsIgnoreCase, kString, true, true},
    {"ForAnyValue:StringEqualsIgnoreCase", K::ConditionOperator,
     T::ForAnyValueStringEqualsIgnoreCase, kString, true, true},
    {"NumericEquals", K::ConditionOperator, T::NumericEquals, kNumeric, true, true},
    {"NumericNotEquals", K::ConditionOperator, T::NumericNotEquals, kNumeric, true, true},
    {"NumericLessThan", K::ConditionOperator, T::NumericLessThan, kNumeric, true, true},
    {"NumericLessThanEquals", K::ConditionOperator, T::NumericLessThanEquals, kNumeric, true, true},
    {"NumericGreaterThan", K::ConditionOperator, T::NumericGreaterThan, kNumeric, true, true},
    {"NumericGreaterThanEquals", K::ConditionOperator, T::NumericGreaterThanEquals, kNumeric, true,
     true},
    {"DateEquals", K::ConditionOperator, T::DateEquals, kDate, true, true},
    {"DateNotEquals", K::ConditionOperator, T::DateNotEquals, kDate, true, true},
    {"DateLessThan", K::ConditionOperator, T::DateLessThan, kDate, true, true},
    {"DateLessThanEquals", K::ConditionOperator, T::DateLessThanEquals, kDate, true, true},
    {"DateGreaterThan", K::ConditionOperator, T::DateGreaterThan, kDate, true, true},
    {"DateGreaterThanEquals", K::ConditionOperator, T::DateGreaterThanEquals, kDate, true, true},
    {"Bool", K::ConditionOperator, T::Bool, family(ValueFamily::Boolean), true, true},
    {"BinaryEquals", K::ConditionOperator, T::BinaryEquals, family(ValueFamily::Binary), true,
     true},
    {"IpAddress", K::ConditionOperator, T::IpAddress, family(ValueFamily::IPAddress), true, true},
    {"NotIpAddress", K::ConditionOperator, T::NotIpAddress, family(ValueFamily::IPAddress), true,
     true},
    {"ArnEquals", K::ConditionOperator, T::ArnEquals, family(ValueFamily::ARN), true, true},
    {"ArnNotEquals", K::ConditionOperator, T::ArnNotEquals, family(ValueFamily::ARN), true, true},
    {"ArnLike", K::ConditionOperator, T::ArnLike, family(ValueFamily::ARN), true, true},
    {"ArnNotLike", K::ConditionOperator, T::ArnNotLike, family(ValueFamily::ARN), true, true},
    {"Null", K::ConditionOperator, T::Null, family(ValueFamily::Null), true, true},

    {"2008-10-17", K::VersionValue, T::v2008_10_17, version(Version::v2008_10_17), false, false},
    {"2012-10-17", K::VersionValue, T::v2012_10_17, version(Version::v2012_10_17), false, false},

    {"Allow", K::EffectValue, T::Allow, effect(Effect::Allow), false, false},
    {"Deny", K::EffectValue, T::Deny, effect(Effect::Deny), false, false},

    {"AWS", K::PrincipalType, T::AWS, 0, true, false},
    {"Federated", K::PrincipalType, T::Federated, 0, true, false},
    {"Service", K::PrincipalType, T::Service, 0, true, false},
    {"CanonicalUser", K::PrincipalType, T::CanonicalUser, 0, true, false},
}};

// The lengths of the shortest name, "Id", and the longest, "ForAllValues:StringEqualsIgnoreCase".
// A longer keyword needs a higher maximum here, or lengths_in_bounds stops the build.
constexpr std::size_t kMinLength = 2;
constexpr std::size_t kMaxLength = 35;

// Ids start at 1 and skip ConditionKey, so ids below it lose 1 and ids above it lose 2: Null, id
// 45, gives 44, and v2008_10_17, id 47, gives 45. Neither pseudo id may be passed: 0 would wrap
// around to a huge index, and ConditionKey would give the position of Null.
constexpr std::size_t index_of(TokenID id) {
  const auto n = static_cast<std::size_t>(id);
  return n < static_cast<std::size_t>(TokenID::ConditionKey) ? n - 1 : n - 2;
}

// Checks each row against index_of, so a row inserted, moved or dropped without the matching
// change to the ids does not compile. Otherwise condition_operator_name would return a neighbour's
// name.
constexpr bool ids_follow_table_order() {
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    if (index_of(keywords[i].id) != i) return false;
  }
  return true;
}
static_assert(ids_follow_table_order());

// Measured once at compile time, so that lookup can reject a word of the wrong length before
// comparing bytes, and no length has to be kept by hand.
constexpr std::array<std::size_t, keywords.size()> name_lengths = [] {
  std::array<std::size_t, keywords.size()> lengths{};
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    lengths[i] = std::char_traits<char>::length(keywords[i].name);
  }
  return lengths;
}();

// Perfect hash over the names: the length and the first, fourth and last
// bytes are enough to tell all 53 apart in 128 slots. The multipliers were
// searched offline; the static_assert below rejects any table change that
// makes two names collide.
constexpr std::size_t kSlots = 128;

// Needs len of at least 1, because it reads the first and the last byte. For "Id" the sum is 2 +
// 73 * 21 + 0 + 100 * 6 = 2135, which modulo 128 is slot 87.
constexpr std::size_t slot_of(const char* s, std::size_t len) {
  auto byte = [s](std::size_t i) -> std::size_t { return static_cast<unsigned char>(s[i]); };
  // Names of up to three bytes, such as "Id" and "AWS", have no fourth byte; 0 stands in, so
  // nothing past the end is read.
  const std::size_t fourth = len > 3 ? byte(3) : 0;
  return (len + byte(0) * 21 + fourth * 37 + byte(len - 1) * 6) % kSlots;
}

// Slot -> 1 + table index; 0 marks an empty slot.
struct SlotTable {
  std::array<std::uint8_t, kSlots> slots{};
  bool perfect = true;
};

// Enters each name under its hash. "Id", at position 1, puts 2 into slot 87.
constexpr SlotTable slot_table = [] {
  SlotTable t;
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    auto& slot = t.slots[slot_of(keywords[i].name, name_lengths[i])];
    // On a collision the later name would overwrite the earlier one and make it impossible to
    // find, so the flag records it for the assertion below.
    if (slot != 0) t.perfect = false;
    // The largest entry is 53, which fits the byte; a table of more than 255 names would need a
    // wider slot type.
    slot = static_cast<std::uint8_t>(i + 1);
  }
  return t;
}();
static_assert(slot_table.perfect, "keyword hash collides; search new multipliers");

// Guards the early length test in lookup: a name outside the bounds would sit in the table but
// never be found.
constexpr bool lengths_in_bounds() {
  for (auto len : name_lengths) {
    if (len < kMinLength || len > kMaxLength) return false;
  }
  return true;
}
static_assert(lengths_in_bounds());

}  // namespace

// Finds the row for exactly these len bytes, or returns null. The match is case-sensitive, and str
// needs no terminating zero. The result points into the constant table, so it stays valid for the
// whole run and must not be freed.
const Keyword* keyword_hash::lookup(const char* str, std::size_t len) noexcept {
  // Must come before the hash, which would read in front of str for an empty word. It also turns
  // away overlong input without touching its bytes.
  if (len < kMinLength || len > kMaxLength) return nullptr;
  const std::uint8_t entry = slot_table.slots[slot_of(str, len)];
  if (entry == 0) return nullptr;
  const std::size_t i = entry - 1;
  // The hash sees only the length and three bytes, so an unknown word can land on an occupied
  // slot; only the full comparison decides. Testing the length first keeps memcmp within both
  // texts.
  if (name_lengths[i] != len || std::memcmp(keywords[i].name, str, len) != 0) return nullptr;
  return &keywords[i];
}

// The view refers to constant text with static lifetime, so callers may keep it.
std::string_view condition_operator_name(TokenID id) noexcept {
  // Relies on the operators having consecutive ids from StringEquals to Null. The test also keeps
  // both pseudo ids away from index_of; every id outside the range gets the fixed text.
  if (id < TokenID::StringEquals || id > TokenID::Null) return "InvalidConditionOperator";
  const std::size_t i = index_of(id);
  return {keywords[i].name, name_lengths[i]};
}

}  // namespace zib::IAM
