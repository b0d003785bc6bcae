#include "zib/policy/parser.h"

#include <fmt/format.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "log/dout.h"
#include "log/escape.h"
#include "zib/ids/arn.h"
#include "zib/ids/match.h"
#include "zib/ids/text.h"
#include "zib/policy/action.h"

#define dout_subsys vorn_subsys_zib

namespace zib::IAM {

namespace {

constexpr std::string_view kAllOfThem = "*";

// Moves the collected `elements` into `set`, leaving `elements` empty. Into
// an empty set, as is usual, they go sorted in one step.
template <class Set, class Elements>
void move_into(Set& set, Elements& elements) {
  if (elements.empty()) return;
  if (set.empty()) {
    // Documents often list them in order already, and sorting moves each
    // element even then.
    if (!std::is_sorted(elements.begin(), elements.end())) {
      std::sort(elements.begin(), elements.end());
    }
    const auto last = std::unique(elements.begin(), elements.end());
    // The set takes over a sequence built at its size: one move each.
    typename Set::sequence_type sequence;
    sequence.reserve(static_cast<std::size_t>(last - elements.begin()));
    for (auto it = elements.begin(); it != last; ++it) sequence.push_back(std::move(*it));
    set.adopt_sequence(boost::container::ordered_unique_range, std::move(sequence));
  } else {
    set.reserve(set.size() + elements.size());
    set.insert(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
  }
  elements.clear();
}

bool refuse_context(ParseState& s, const Keyword* found) {
  return s.annotate(fmt::format("Token `{}` is not allowed in the context of `{}`.", found->name,
                                s.keyword->name));
}

// "\u0000" decodes to a zero byte, which would end the text for every reader of C strings
// and which no name, pattern or value of a policy holds: a text with one is refused whatever
// it stands for.
constexpr char kNulRefusal[] = "A text holds a NUL character.";

// A value that begins with "$" must be a whole "${...}" reference.
bool valid_interpolation(std::string_view v) {
  return v.size() >= 2 && v[1] == '{' && v.back() == '}';
}

// add_matching_actions for `pattern`, answered from `memory` when the pattern
// is there, and remembered there when it matches.
template <class Memory>
bool remembered_actions(Memory& memory, std::string_view pattern, ActionSet& target) {
  const std::uint32_t h = zib_fnv1a(pattern);
  // The pattern's slot or, should those be taken, one of the next few.
  typename Memory::Slot* slot = nullptr;
  for (std::size_t i = 0; i < PolicyParser::kPatternProbes; ++i) {
    auto& candidate = memory.slots[(h + i) % memory.slots.size()];
    if (!candidate.used) {
      slot = &candidate;
      break;
    }
    if (same_text(std::string_view(candidate.bytes, candidate.size), pattern)) {
      // The aggregates that the bits of several patterns complete together are
      // set once, when the statement ends (finish_statement).
      target |= candidate.actions;
      return true;
    }
  }
  if (!slot) slot = &memory.slots[h % memory.slots.size()];
  ActionSet actions;
  if (!add_matching_actions(pattern, actions)) return false;
  slot->used = true;
  slot->size = static_cast<std::uint16_t>(pattern.size());
  std::memcpy(slot->bytes, pattern.data(), pattern.size());
  slot->actions = actions;
  target |= actions;
  return true;
}

}  // namespace

bool PolicyParser::add_actions(std::string_view pattern, ActionSet& target) {
  if (pattern.size() <= kCachedPatternBytes) {
    return remembered_actions(pattern_cache, pattern, target);
  }
  if (pattern.size() <= kLongPatternBytes) {
    return remembered_actions(long_pattern_cache, pattern, target);
  }
  return add_matching_actions(pattern, target);
}

std::uint32_t PolicyParser::seen_mark(TokenID id) {
  const auto n = static_cast<std::uint32_t>(id);
  if (n >= static_cast<std::uint32_t>(TokenID::Version) &&
      n <= static_cast<std::uint32_t>(TokenID::Condition)) {
    return 1u << (n - 1);
  }
  if (n >= static_cast<std::uint32_t>(TokenID::AWS) &&
      n <= static_cast<std::uint32_t>(TokenID::CanonicalUser)) {
    return 0x1000u << (n - static_cast<std::uint32_t>(TokenID::AWS));
  }
  return 0;
}

bool ParseState::annotate(std::string&& reason) { return parser->annotate(std::move(reason)); }

void ParseState::reset() {
  parser->seen &= ~parser->statement_seen;
  parser->statement_seen = 0;
}

bool ParseState::obj_start() {
  if (keyword->objectable && !objecting) {
    objecting = true;
    if (keyword->id == TokenID::Statement) {
      std::vector<Statement>& statements = parser->policy.statements;
      // Room for a typical bucket policy's statements spares the growth
      // steps; what stays unused is given back at the end.
      if (statements.capacity() == 0) statements.reserve(8);
      statements.emplace_back();
    }
    return true;
  }
  return annotate(fmt::format("The {} keyword cannot introduce an object.", keyword->name));
}

bool ParseState::obj_end() {
  if (!objecting) {
    return annotate(fmt::format("Attempt to end unopened object on keyword `{}`.", keyword->name));
  }
  objecting = false;
  if (keyword->id == TokenID::Statement) parser->finish_statement();
  if (!arraying) {
    parser->stack.pop_back();
  } else if (keyword->id == TokenID::Statement) {
    // Only the end of a statement ends its keys' scope; an object inside a
    // statement (a "Condition" array element, say) must not let the
    // statement's keys be given again.
    reset();
  }
  return true;
}

bool ParseState::array_end() {
  if (arraying && !objecting) {
    parser->finish_array(*this);
    parser->stack.pop_back();
    return true;
  }
  return annotate("Attempt to close unopened array.");
}

bool ParseState::key(const char* s, std::size_t l) {
  // Pushing may move the stack and this state with it: keep to locals after.
  PolicyParser* const handler = parser;
  bool ifexists = false;
  constexpr std::string_view suffix = "IfExists";
  if (keyword->id == TokenID::Condition && l >= suffix.size() &&
      std::string_view(s + l - suffix.size(), suffix.size()) == suffix) {
    l -= suffix.size();
    ifexists = true;
  }

  const Keyword* k = keyword_hash::lookup(s, l);
  if (k) {
    KeywordKind wanted;
    switch (keyword->id) {
      case TokenID::Top:
        wanted = KeywordKind::TopLevel;
        break;
      case TokenID::Statement:
        wanted = KeywordKind::StatementKey;
        break;
      case TokenID::Principal:
      case TokenID::NotPrincipal:
        wanted = KeywordKind::PrincipalType;
        break;
      case TokenID::Condition:
        if (k->kind != KeywordKind::ConditionOperator) return refuse_context(*this, k);
        handler->stack.emplace_back(handler, k).cond_ifexists = ifexists;
        return true;
      default:
        return refuse_context(*this, k);
    }
    const std::uint32_t mark = PolicyParser::seen_mark(k->id);
    if (k->kind != wanted || (handler->seen & mark)) return refuse_context(*this, k);
    handler->seen |= mark;
    handler->statement_seen |= mark & PolicyParser::statement_marks;
    handler->stack.emplace_back(handler, k);
    return true;
  }

  if (keyword->kind == KeywordKind::ConditionOperator) {
    Statement* st = handler->current_statement();
    if (!st) return annotate(fmt::format("Unknown key `{}`.", std::string_view(s, l)));
    Condition& c = handler->conditions.emplace_back();
    c.op = keyword->id;
    c.key.assign(s, l);
    c.if_exists = cond_ifexists;
    handler->stack.emplace_back(handler, &condition_key_keyword);
    return true;
  }
  return annotate(fmt::format("Unknown key `{}`.", std::string_view(s, l)));
}

bool ParseState::number(const char* s, std::size_t l) {
  if (keyword->id == TokenID::ConditionKey) {
    if (!parser->conditions.empty()) {
      if (arraying) {
        parser->values.emplace_back(s, l);
      } else {
        parser->conditions.back().values.emplace_back(s, l);
      }
      if (!arraying) parser->stack.pop_back();
      return true;
    }
  }
  return annotate("Numbers are not allowed outside condition arguments.");
}

bool ParseState::do_string(VornContext* cct, const char* s, std::size_t l) {
  const std::string_view text(s, l);
  Policy& policy = parser->policy;
  Statement* st = parser->current_statement();

  // Every keyword that takes a string value lives inside a statement, except
  // those of the document; a statement therefore exists where one is used.
  switch (keyword->id) {
    case TokenID::Version: {
      const Keyword* v = keyword_hash::lookup(s, l);
      if (!v || v->kind != KeywordKind::VersionValue) {
        return annotate(fmt::format(
            "`{}` is not a valid version. Valid versions are `2008-10-17` and `2012-10-17`.",
            text));
      }
      policy.version = static_cast<Version>(v->specific);
      break;
    }
    case TokenID::Id:
      policy.id.emplace(text);
      break;
    case TokenID::Sid:
      st->sid.emplace(text);
      break;
    case TokenID::Effect: {
      const Keyword* e = keyword_hash::lookup(s, l);
      if (!e || e->kind != KeywordKind::EffectValue) {
        return annotate(fmt::format("`{}` is not a valid effect.", text));
      }
      st->effect = static_cast<Effect>(e->specific);
      break;
    }
    case TokenID::Principal:
    case TokenID::NotPrincipal:
      // Only the lone "*" is everybody; anything else needs a principal type.
      if (text != kAllOfThem) {
        return annotate(
            fmt::format("`{}` is not valid in the context of `{}`.", text, keyword->name));
      }
      (keyword->id == TokenID::Principal ? st->principals : st->not_principals)
          .insert(auth::Principal::make_wildcard());
      break;
    case TokenID::Action:
    case TokenID::NotAction: {
      ActionSet& target = keyword->id == TokenID::Action ? st->actions : st->not_actions;
      // Only the lone "*" is every action; other patterns, "*Object" among
      // them, grant what they match and no more.
      if (text == kAllOfThem) {
        target.set();
      } else if (!parser->add_actions(text, target)) {
        return annotate(fmt::format("`{}` is not a valid action.", text));
      }
      break;
    }
    case TokenID::Resource:
    case TokenID::NotResource: {
      auto arn = parse_arn_fields(text, true);
      if (!arn) {
        return annotate(
            fmt::format("`{}` is not a valid ARN. Resource ARNs should have a format like "
                        "`arn:aws:s3::tenant:resource' or `arn:aws:s3:::resource`.",
                        text));
      }
      if (const std::string* tenant = parser->tenant) {
        if (arn->account.empty() || arn->account == "*") {
          arn->account = *tenant;
        } else if (arn->account != *tenant) {
          return annotate(fmt::format(
              "Policy owned by tenant `{}` cannot grant access to resource owned by tenant `{}`.",
              *tenant, arn->account));
        }
      }
      if (arraying) {
        parser->arns.emplace_back(*arn);
      } else {
        (keyword->id == TokenID::Resource ? st->resources : st->not_resources).emplace(*arn);
      }
      break;
    }
    default:
      if (keyword->kind == KeywordKind::ConditionKey) {
        if (!text.empty() && text.front() == '$' && !valid_interpolation(text)) {
          return annotate(fmt::format("Invalid interpolation `{}`.", text));
        }
        Condition& c = parser->conditions.back();
        if (!text.empty() && text.front() == '$') c.is_runtime = true;
        if (arraying) {
          parser->values.emplace_back(text);
        } else {
          c.values.emplace_back(text);
        }
      } else if (keyword->kind == KeywordKind::PrincipalType) {
        if (parser->stack.size() < 2) return annotate("Principle isn't allowed at top level.");
        const bool under_principal =
            parser->stack[parser->stack.size() - 2].keyword->id == TokenID::Principal;
        std::string errmsg;
        // An array's principals are read where they are collected.
        auth::Principal single;
        auth::Principal& p = arraying ? parser->principals.emplace_back() : single;
        const bool read = read_principal_of_type(keyword, text, p, &errmsg);
        if (!read && arraying) parser->principals.pop_back();
        if (read) {
          if (arraying) {
            parser->principals_are_not = !under_principal;
          } else {
            (under_principal ? st->principals : st->not_principals).insert(std::move(p));
          }
        } else if (parser->reject_invalid_principals) {
          return annotate(std::move(errmsg));
        } else {
          // The text is the policy author's: it must not end the log line.
          ldout(cct, 0) << "Ignored principle `" << zib::log_escaped(text)
                        << "`: " << zib::log_escaped(errmsg) << dendl;
        }
      } else {
        return annotate(
            fmt::format("`{}` is not valid in the context of `{}`.", text, keyword->name));
      }
      break;
  }

  // Popping ends this state; only the parser is used after it.
  PolicyParser* const handler = parser;
  if (!arraying) handler->stack.pop_back();
  if (st && st->effect == Effect::Allow &&
      (!st->not_principals.empty() ||
       (handler->principals_are_not && !handler->principals.empty()))) {
    return handler->annotate("Allow with NotPrincipal is not allowed.");
  }
  return true;
}

bool PolicyParser::StartObject() {
  if (stack.empty()) {
    stack.emplace_back(this, &top_keyword);
    stack.back().objecting = true;
    return true;
  }
  return stack.back().obj_start();
}

bool PolicyParser::EndObject(rapidjson::SizeType) {
  if (stack.empty()) return annotate("Attempt to end unopened object at top level.");
  return stack.back().obj_end();
}

bool PolicyParser::StartArray() {
  if (stack.empty()) return annotate("Array not allowed at top level.");
  ParseState& s = stack.back();
  if (s.keyword->arrayable && !s.arraying) {
    s.arraying = true;
    return true;
  }
  return annotate(fmt::format("`{}` does not take array.", s.keyword->name));
}

void PolicyParser::finish_array(const ParseState& s) {
  switch (s.keyword->id) {
    case TokenID::ConditionKey: {
      std::vector<std::string>& target = conditions.back().values;
      target.reserve(target.size() + values.size());
      for (std::string& v : values) target.push_back(std::move(v));
      values.clear();
      break;
    }
    case TokenID::Resource:
    case TokenID::NotResource: {
      Statement* st = current_statement();
      if (!st) break;
      move_into(s.keyword->id == TokenID::Resource ? st->resources : st->not_resources, arns);
      break;
    }
    default:
      if (s.keyword->kind == KeywordKind::PrincipalType) {
        if (Statement* st = current_statement()) {
          move_into(principals_are_not ? st->not_principals : st->principals, principals);
        }
      }
      break;
  }
}

void PolicyParser::finish_statement() {
  Statement* st = current_statement();
  if (!st) return;
  // Bits are only ever added, so the aggregates of the final sets are those
  // that setting them after every pattern would have given.
  set_complete_aggregates(st->actions);
  set_complete_aggregates(st->not_actions);
  if (!conditions.empty()) {
    st->conditions.reserve(st->conditions.size() + conditions.size());
    for (Condition& c : conditions) st->conditions.push_back(std::move(c));
    conditions.clear();
  }
  // Sets grown one principal at a time may hold room for a few more.
  if (st->principals.capacity() > st->principals.size()) st->principals.shrink_to_fit();
  if (st->not_principals.capacity() > st->not_principals.size()) {
    st->not_principals.shrink_to_fit();
  }
}

bool PolicyParser::EndArray(rapidjson::SizeType) {
  if (stack.empty()) return false;
  return stack.back().array_end();
}

bool PolicyParser::holds_nul(const char* s, std::size_t l) const {
  return may_hold_nul && std::memchr(s, '\0', l) != nullptr;
}

bool PolicyParser::Key(const char* s, rapidjson::SizeType l, bool) {
  if (stack.empty()) return annotate("Key not allowed at top level.");
  if (holds_nul(s, l)) return annotate(kNulRefusal);
  return stack.back().key(s, l);
}

bool PolicyParser::String(const char* s, rapidjson::SizeType l, bool) {
  if (stack.empty()) return annotate("String not allowed at top level.");
  if (holds_nul(s, l)) return annotate(kNulRefusal);
  return stack.back().do_string(cct, s, l);
}

bool PolicyParser::RawNumber(const char* s, rapidjson::SizeType l, bool) {
  const bool ok =
      stack.empty() ? annotate("Number not allowed at top level.") : stack.back().number(s, l);
  if (!ok) refused_number_length = l;
  return ok;
}

Policy::Policy(VornContext* cct, const std::string* tenant, std::string _text,
               bool reject_invalid_principals)
    : text(std::move(_text)) {
  PolicyParser parser(cct, tenant, *this, reject_invalid_principals);
  // A zero byte inside the text ends the reading (see below), so only the escape "\u0000" can
  // put one into a key or string: texts without it need no look at every string.
  parser.may_hold_nul = text.find("\\u0000") != std::string::npos;
  rapidjson::StringStream ss(text.c_str());
  rapidjson::ParseResult pr = read_policy(ss, parser);
  // The reader takes a NUL for the end of the text, so a parse that ends
  // short of the text's size, or fails on a text that holds a NUL, met one.
  // Whatever follows a NUL would go unread: refuse it as trailing content.
  if (pr.IsError() ? std::memchr(text.data(), '\0', text.size()) != nullptr
                   : ss.Tell() != text.size()) {
    const auto at = static_cast<std::size_t>(
        static_cast<const char*>(std::memchr(text.data(), '\0', text.size())) - text.data());
    throw PolicyParseException(
        rapidjson::ParseResult(rapidjson::kParseErrorDocumentRootNotSingular, at), {});
  }
  if (pr.IsError()) {
    // The reader places a refused number at its first byte; every other
    // refusal stands just past its token, and so does ours.
    if (pr.Code() == rapidjson::kParseErrorTermination && parser.refused_number_length) {
      pr.Set(pr.Code(), pr.Offset() + parser.refused_number_length);
    }
    throw PolicyParseException(pr, parser.annotation);
  }
  // The policy lives as long as its cache entry or request: give back what
  // the statements' growth left unused, unless that is little.
  if (statements.capacity() - statements.size() > statements.size() / 16) {
    statements.shrink_to_fit();
  }
}

}  // namespace zib::IAM
