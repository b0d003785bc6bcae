// The policy parser: a state machine over RapidJSON's SAX events that fills a
// zib::IAM::Policy. Only the Policy constructor drives it; it is declared here
// so that its states and refusals can be read in one place.
#pragma once

#include <rapidjson/error/error.h>
#include <rapidjson/rapidjson.h>
#include <rapidjson/stream.h>

#include <array>
#include <boost/container/small_vector.hpp>
#include <boost/container/static_vector.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zib/policy/action.h"
#include "zib/policy/keywords.h"
#include "zib/policy/policy.h"
#include "zib/policy/principal.h"

class VornContext;

namespace zib::IAM {

struct PolicyParser;

// The keyword whose value is being read. Event operations return true to go
// on, or store the reason in the parser's annotation and return false.
struct ParseState {
  PolicyParser* parser;
  const Keyword* keyword;  // the key whose value this state reads
  bool arraying = false;
  bool objecting = false;
  bool cond_ifexists = false;  // an operator key written with "IfExists"

  ParseState(PolicyParser* parser, const Keyword* keyword) : parser(parser), keyword(keyword) {}

  bool obj_start();
  bool obj_end();
  bool array_end();
  bool key(const char* s, std::size_t l);
  bool do_string(VornContext* cct, const char* s, std::size_t l);
  bool number(const char* s, std::size_t l);

  // Stores `reason` as the parser's annotation; returns false.
  bool annotate(std::string&& reason);
  // Forgets which keys the current statement has seen.
  void reset();
};

// The SAX handler. One per parse; not shared between threads.
struct PolicyParser {
  // No accepted document nests deeper than five states (document, statement,
  // "Condition", operator, condition key): keys push states only inside the
  // objects of the keywords that take one.
  boost::container::static_vector<ParseState, 8> stack;
  VornContext* cct;
  const std::string* tenant;
  Policy& policy;
  std::uint32_t statement_seen = 0;
  bool reject_invalid_principals;
  std::uint32_t seen = 0;
  std::string annotation{"No error?"};
  // What each action pattern seen so far matched on its own, aggregates of
  // its own rows included. Policies repeat their patterns from statement to
  // statement, and finding one here costs less than even a direct lookup of
  // a plain name, let alone the wildcard matcher. A pattern takes the slot
  // its hash chooses in a small table inside the parser (or one of the next
  // kPatternProbes slots; when all are taken, the first one's pattern is
  // evicted). Patterns of up to kCachedPatternBytes (every name of the table
  // fits, and so do the patterns people write) have 32 slots. Longer ones, up
  // to kLongPatternBytes, have 4 of their own: they are wildcard patterns,
  // which cost a match per row of their service each time they are not found
  // here. Longer still are matched anew each time. The tables are fixed in
  // size, whatever the document holds.
  template <std::size_t Bytes, std::size_t Slots>
  struct PatternMemory {
    static_assert(Bytes <= 0xffff, "sizes are kept in 16 bits");
    struct Slot {
      std::uint16_t size = 0;
      bool used = false;
      char bytes[Bytes];
      ActionSet actions;
    };
    std::array<Slot, Slots> slots;
  };
  static constexpr std::size_t kCachedPatternBytes = 46;
  static constexpr std::size_t kLongPatternBytes = 256;
  static constexpr std::size_t kPatternProbes = 4;
  PatternMemory<kCachedPatternBytes, 32> pattern_cache;
  PatternMemory<kLongPatternBytes, 4> long_pattern_cache;
  // The length of a number the handler refused: the reader reports such a
  // refusal at the number's start, we report it just past the number.
  std::size_t refused_number_length = 0;
  // Whether a key or string may decode to a text with a zero byte: the
  // document holds the escape "\u0000" somewhere.
  bool may_hold_nul = true;

  // Elements collected before they go to the model in one piece, so that the
  // model's containers are allocated once and at their final size. Room for
  // a typical statement's worth lives in the parser itself.
  boost::container::small_vector<Condition, 8> conditions;        // of the current statement
  boost::container::small_vector<std::string, 8> values;          // of a condition key's array
  boost::container::small_vector<ARN, 8> arns;                    // of a resource array
  boost::container::small_vector<auth::Principal, 4> principals;  // of a principal array
  bool principals_are_not = false;  // `principals` go to the NotPrincipal set

  PolicyParser(VornContext* cct, const std::string* tenant, Policy& policy, bool reject)
      : cct(cct), tenant(tenant), policy(policy), reject_invalid_principals(reject) {}

  // The seen mark of keyword `id`; 0 for keywords that may repeat.
  static std::uint32_t seen_mark(TokenID id);
  // Marks of the keys that belong to the current statement.
  static constexpr std::uint32_t statement_marks = 0xfff8;

  Statement* current_statement() {
    return policy.statements.empty() ? nullptr : &policy.statements.back();
  }
  // Moves the elements collected for the array of state `s` into the model.
  void finish_array(const ParseState& s);
  // Moves the collected conditions into the current statement and gives back
  // what its principal sets reserved beyond their size.
  void finish_statement();
  // Whether the decoded key or string `s` of `l` bytes holds a zero byte.
  bool holds_nul(const char* s, std::size_t l) const;
  // add_matching_actions with the matches of a repeated pattern remembered.
  bool add_actions(std::string_view pattern, ActionSet& target);
  bool annotate(std::string&& reason) {
    annotation = std::move(reason);
    return false;
  }

  // RapidJSON handler events. Those that take text stay out of line: inlined
  // into the reader's string scanner they crowd its registers and slow the
  // scan of every byte. Key and String refuse a text that holds a zero byte
  // before anything reads it.
  bool StartObject();
  bool EndObject(rapidjson::SizeType);
  bool StartArray();
  bool EndArray(rapidjson::SizeType);
  [[gnu::noinline]] bool Key(const char* s, rapidjson::SizeType l, bool);
  [[gnu::noinline]] bool String(const char* s, rapidjson::SizeType l, bool);
  [[gnu::noinline]] bool RawNumber(const char* s, rapidjson::SizeType l, bool);
  // Null and booleans are never allowed; the annotation stays as it is.
  bool Null() { return false; }
  bool Bool(bool) { return false; }
  // Numbers arrive as raw text; these only complete the handler interface.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
};

// Runs the reader over `ss` with `parser` as its handler, with the flags of
// every policy parse: comments allowed, numbers kept as text.
// It has a unit of its own (policy_reader.cc): in one with the handler's code
// the compiler inlines less of the reader's string scanner, which then keeps
// its state in memory and scans every byte more slowly.
rapidjson::ParseResult read_policy(rapidjson::StringStream& ss, PolicyParser& parser);

}  // namespace zib::IAM
