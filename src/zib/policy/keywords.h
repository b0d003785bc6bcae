// The closed vocabulary of the IAM policy language: document and statement
// keys, condition operators, principal types, versions and effects. The policy
// parser looks up every key and every version or effect value here; the
// condition printer and evaluation trace name operators through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zib::IAM {

// What role a keyword plays in a document.
enum class KeywordKind : std::uint32_t {
  None = 0,               // only the pseudo keyword "<Top>"
  TopLevel = 1,           // a key of the document object
  StatementKey = 2,       // a key of a statement object
  ConditionOperator = 3,  // a key of a "Condition" object
  ConditionKey = 4,       // only the pseudo keyword "<Condition Key>"
  VersionValue = 5,       // a value of "Version"
  EffectValue = 6,        // a value of "Effect"
  PrincipalType = 7,      // a key of a "Principal" / "NotPrincipal" object
};

// One id per keyword. The numbers are stable: the parser derives its seen
// marks from ids 1 to 12, and conditions store operator ids 13 to 45.
enum class TokenID : std::uint32_t {
  Top = 0,  // pseudo keyword "<Top>"

  Version = 1,
  Id = 2,
  Statement = 3,

  Sid = 4,
  Effect = 5,
  Principal = 6,
  NotPrincipal = 7,
  Action = 8,
  NotAction = 9,
  Resource = 10,
  NotResource = 11,
  Condition = 12,

  StringEquals = 13,
  StringNotEquals = 14,
  StringEqualsIgnoreCase = 15,
  StringNotEqualsIgnoreCase = 16,
  StringLike = 17,
  StringNotLike = 18,
  ForAllValuesStringEquals = 19,
  ForAnyValueStringEquals = 20,
  ForAllValuesStringLike = 21,
  ForAnyValueStringLike = 22,
  ForAllValuesStringEqualsIgnoreCase = 23,
  ForAnyValueStringEqualsIgnoreCase = 24,
  NumericEquals = 25,
  NumericNotEquals = 26,
  NumericLessThan = 27,
  NumericLessThanEquals = 28,
  NumericGreaterThan = 29,
  NumericGreaterThanEquals = 30,
  DateEquals = 31,
  DateNotEquals = 32,
  DateLessThan = 33,
  DateLessThanEquals = 34,
  DateGreaterThan = 35,
  DateGreaterThanEquals = 36,
  Bool = 37,
  BinaryEquals = 38,
  IpAddress = 39,
  NotIpAddress = 40,
  ArnEquals = 41,
  ArnNotEquals = 42,
  ArnLike = 43,
  ArnNotLike = 44,
  Null = 45,

  ConditionKey = 46,  // pseudo keyword "<Condition Key>"

  v2008_10_17 = 47,
  v2012_10_17 = 48,

  Allow = 49,
  Deny = 50,

  AWS = 51,
  Federated = 52,
  Service = 53,
  CanonicalUser = 54,
};

// The outcome of evaluating a statement or policy. Documents only ever name
// Allow and Deny; Pass means no statement decided.
enum class Effect : std::uint32_t { Allow = 0, Deny = 1, Pass = 2 };

// Policy language version; a document that names none is 2008-10-17.
enum class Version : std::uint32_t { v2008_10_17 = 0, v2012_10_17 = 1 };

// The value family a condition operator compares in.
enum class ValueFamily : std::uint32_t {
  String = 0,
  Numeric = 1,
  Date = 2,
  Boolean = 3,
  Binary = 4,
  IPAddress = 5,
  ARN = 6,
  Null = 7,
};

// One immutable keyword. Entries are static: pointers to them stay valid for
// the life of the process and may be shared between threads.
struct Keyword {
  const char* name;  // as written in a document; NUL-terminated
  KeywordKind kind;
  TokenID id;
  // Version for a version value, Effect for an effect value, ValueFamily for
  // a condition operator; 0 for every other keyword.
  std::uint64_t specific;
  bool arrayable;   // the value may be an array
  bool objectable;  // the value may be an object
};

// The parse-state keyword of a document's outermost object. Never found by a
// lookup; its name appears in parse error texts.
inline constexpr Keyword top_keyword{"<Top>", KeywordKind::None, TokenID::Top, 0, false, false};

// The parse-state keyword of a condition key's value. Never found by a lookup.
inline constexpr Keyword condition_key_keyword{
    "<Condition Key>", KeywordKind::ConditionKey, TokenID::ConditionKey, 0, true, false};

// Exact-match lookup over the 53 keywords of the language.
struct keyword_hash {
  // The keyword whose name is exactly the `len` bytes at `str` (case matters,
  // no trailing or embedded extra bytes), or null. Allocates nothing and
  // compares at most one candidate. `str` may be null when `len` is 0.
  static const Keyword* lookup(const char* str, std::size_t len) noexcept;
};

// The name of the condition operator `id` (13 to 45), without any "IfExists"
// suffix; "InvalidConditionOperator" for every other id. The text is static.
std::string_view condition_operator_name(TokenID id) noexcept;

}  // namespace zib::IAM
