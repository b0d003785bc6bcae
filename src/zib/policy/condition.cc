#include "zib/policy/condition.h"

#include <arpa/inet.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <boost/container/small_vector.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <locale>
#include <ostream>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/assert.h"
#include "common/iso_8601.h"
#include "log/escape.h"
#include "zib/ids/match.h"
#include "zib/policy/trace.h"
#include "zib/policy/untraced.h"

namespace zib::IAM {

namespace {

// The request's pairs of the condition key, for the input trace line.
struct RequestPairs {
  Environment::const_iterator first;
  Environment::const_iterator last;
};

// The values compared with, for the same line.
template <typename Texts>
struct ValueTexts {
  const Texts& texts;
};

}  // namespace

}  // namespace zib::IAM

// ("key", "value") pairs joined by ",".
template <>
struct fmt::formatter<zib::IAM::RequestPairs> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  auto format(const zib::IAM::RequestPairs& p, format_context& ctx) const {
    auto o = ctx.out();
    for (auto it = p.first; it != p.last; ++it) {
      if (it != p.first) *o++ = ',';
      o = fmt::format_to(o, "({:?}, {:?})", std::string_view(it->first),
                         std::string_view(it->second));
    }
    return o;
  }
};

// The values, each escaped, joined by ",".
template <typename Texts>
struct fmt::formatter<zib::IAM::ValueTexts<Texts>> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  auto format(const zib::IAM::ValueTexts<Texts>& v, format_context& ctx) const {
    auto o = ctx.out();
    bool first = true;
    for (const std::string_view text : v.texts) {
      if (!first) *o++ = ',';
      first = false;
      o = fmt::format_to(o, "{}", zib::log_escaped(text));
    }
    return o;
  }
};

namespace zib::IAM {

namespace {

// ---- Text comparisons -------------------------------------------------------------------------

bool equal_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const std::locale loc;  // the process's global locale
  const auto& ct = std::use_facet<std::ctype<char>>(loc);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ct.toupper(a[i]) != ct.toupper(b[i])) return false;
  }
  return true;
}

bool arn_like(std::string_view request, std::string_view pattern) {
  // Anything but the six parts of an ARN satisfies nothing.
  return std::count(request.begin(), request.end(), ':') == 5 &&
         match_policy(pattern, request, MATCH_POLICY_ARN);
}

// ---- Number reading ---------------------------------------------------------------------------

enum class Read { Whole, Partial, NoNumber, OutOfRange };

struct Reading {
  Read read;
  double value;
};

// strtod over the whole text; `text` is NUL-terminated, so an embedded NUL leaves text behind.
Reading read_number(const std::string& text) {
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s, &end);
  if (end == s) return {Read::NoNumber, 0.0};
  if (errno == ERANGE) return {Read::OutOfRange, v};
  if (end != s + text.size()) return {Read::Partial, v};
  return {Read::Whole, v};
}

// Seconds since the epoch as a clock instant, or nullopt when the count does not fit.
std::optional<vorn::real_clock::time_point> seconds_to_time(double secs) {
  // 2^64 ns is about 18446744073.7 s; below zero or not finite never fits.
  if (!std::isfinite(secs) || secs < 0.0 || secs >= 18446744074.0) return std::nullopt;
  const double whole = std::trunc(secs);
  const auto s = static_cast<std::uint64_t>(whole);
  const auto ns = static_cast<std::uint64_t>((secs - whole) * 1e9);
  std::uint64_t count = 0;
  if (__builtin_add_overflow(s * 1000000000u, ns, &count)) return std::nullopt;
  return vorn::real_clock::time_point(vorn::real_clock::duration(count));
}

// ---- Trace helpers ----------------------------------------------------------------------------

// How a converted value is shown in a trace line: binaries as a range of characters.
template <typename T>
const T& shown(const T& v) {
  return v;
}
std::span<const char> shown(const vorn::buffer::list& bl) { return {bl.c_str(), bl.length()}; }

// ---- Operator table ---------------------------------------------------------------------------

enum class Shape : std::uint8_t {
  AnyString,  // some request value satisfies the test with some string value
  AllString,  // every request value satisfies it with some string value
  Arn,        // as AnyString, with ARN matching
  Number,     // the first request value against each value, as numbers
  Date,
  Bool,
  Binary,
  Network,
};

enum class Test : std::uint8_t {
  Equal,
  EqualIgnoreCase,
  Like,
  Less,
  LessEqual,
  Greater,
  GreaterEqual
};

struct Rule {
  TokenID op;  // the operator the row stands for, so the row order is checked
  Shape shape;
  Test test;
  // The result when a pair satisfies the test; the negation when none does, or when the key
  // is absent. False marks the negated operators.
  bool on_match;
};

// Indexed by operator id minus StringEquals, up to ArnNotLike; Null has its own path.
constexpr std::array<Rule, 32> rules{{
    {TokenID::StringEquals, Shape::AnyString, Test::Equal, true},
    {TokenID::StringNotEquals, Shape::AnyString, Test::Equal, false},
    {TokenID::StringEqualsIgnoreCase, Shape::AnyString, Test::EqualIgnoreCase, true},
    {TokenID::StringNotEqualsIgnoreCase, Shape::AnyString, Test::EqualIgnoreCase, false},
    {TokenID::StringLike, Shape::AnyString, Test::Like, true},
    {TokenID::StringNotLike, Shape::AnyString, Test::Like, false},
    {TokenID::ForAllValuesStringEquals, Shape::AllString, Test::Equal, true},
    {TokenID::ForAnyValueStringEquals, Shape::AnyString, Test::Equal, true},
    {TokenID::ForAllValuesStringLike, Shape::AllString, Test::Like, true},
    {TokenID::ForAnyValueStringLike, Shape::AnyString, Test::Like, true},
    {TokenID::ForAllValuesStringEqualsIgnoreCase, Shape::AllString, Test::EqualIgnoreCase, true},
    {TokenID::ForAnyValueStringEqualsIgnoreCase, Shape::AnyString, Test::EqualIgnoreCase, true},
    {TokenID::NumericEquals, Shape::Number, Test::Equal, true},
    {TokenID::NumericNotEquals, Shape::Number, Test::Equal, false},
    {TokenID::NumericLessThan, Shape::Number, Test::Less, true},
    {TokenID::NumericLessThanEquals, Shape::Number, Test::LessEqual, true},
    {TokenID::NumericGreaterThan, Shape::Number, Test::Greater, true},
    {TokenID::NumericGreaterThanEquals, Shape::Number, Test::GreaterEqual, true},
    {TokenID::DateEquals, Shape::Date, Test::Equal, true},
    {TokenID::DateNotEquals, Shape::Date, Test::Equal, false},
    {TokenID::DateLessThan, Shape::Date, Test::Less, true},
    {TokenID::DateLessThanEquals, Shape::Date, Test::LessEqual, true},
    {TokenID::DateGreaterThan, Shape::Date, Test::Greater, true},
    {TokenID::DateGreaterThanEquals, Shape::Date, Test::GreaterEqual, true},
    {TokenID::Bool, Shape::Bool, Test::Equal, true},
    {TokenID::BinaryEquals, Shape::Binary, Test::Equal, true},
    {TokenID::IpAddress, Shape::Network, Test::Equal, true},
    {TokenID::NotIpAddress, Shape::Network, Test::Equal, false},
    {TokenID::ArnEquals, Shape::Arn, Test::Like, true},
    {TokenID::ArnNotEquals, Shape::Arn, Test::Like, false},
    {TokenID::ArnLike, Shape::Arn, Test::Like, true},
    {TokenID::ArnNotLike, Shape::Arn, Test::Like, false},
}};

constexpr bool rules_follow_token_ids() {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (static_cast<std::uint32_t>(rules[i].op) !=
        static_cast<std::uint32_t>(TokenID::StringEquals) + i) {
      return false;
    }
  }
  return rules.back().op == TokenID::ArnNotLike &&
         static_cast<std::uint32_t>(TokenID::Null) ==
             static_cast<std::uint32_t>(TokenID::ArnNotLike) + 1;
}
static_assert(rules_follow_token_ids());

const Rule* rule_of(TokenID op) {
  const auto i = static_cast<std::uint32_t>(op);
  const auto first = static_cast<std::uint32_t>(TokenID::StringEquals);
  if (i < first || i - first >= rules.size()) return nullptr;
  return &rules[i - first];
}

bool test_text(Test t, std::string_view request, std::string_view value) {
  switch (t) {
    case Test::Equal:
      return same_text(request, value);
    case Test::EqualIgnoreCase:
      return equal_ignore_case(request, value);
    case Test::Like:
      return match_wildcards(value, request, 0);
    default:
      return false;
  }
}

// Numbers and dates by value; a NaN satisfies nothing.
template <typename T>
bool test_ordered(Test t, const T& r, const T& c) {
  switch (t) {
    case Test::Equal:
      return r == c;
    case Test::Less:
      return r < c;
    case Test::LessEqual:
      return r <= c;
    case Test::Greater:
      return r > c;
    case Test::GreaterEqual:
      return r >= c;
    default:
      return false;
  }
}

// ---- Evaluation families ----------------------------------------------------------------------

template <typename Values, typename Pred, typename Out>
bool any_pair(const RequestPairs& requests, const Values& values, Pred pred, bool on_match,
              const Out& out) {
  for (auto it = requests.first; it != requests.last; ++it) {
    const std::string_view r = it->second;
    for (const std::string_view c : values) {
      if (pred(r, c)) {
        out.format("Predicate true for ({}, {})", log_escaped(r), log_escaped(c));
        return on_match;
      }
    }
  }
  out.format("No predicate true. Returning {}.", !on_match);
  return !on_match;
}

// any_pair with the string test `t`, chosen once rather than for every pair.
template <typename Values, typename Out>
bool any_text_pair(const RequestPairs& requests, const Values& values, Test t, bool on_match,
                   const Out& out) {
  switch (t) {
    case Test::Equal:
      return any_pair(
          requests, values, [](std::string_view r, std::string_view c) { return same_text(r, c); },
          on_match, out);
    case Test::EqualIgnoreCase:
      return any_pair(requests, values, equal_ignore_case, on_match, out);
    case Test::Like:
      return any_pair(
          requests, values,
          [](std::string_view r, std::string_view c) { return match_wildcards(c, r, 0); }, on_match,
          out);
    default:
      return any_pair(
          requests, values, [](std::string_view, std::string_view) { return false; }, on_match,
          out);
  }
}

template <typename Values, typename Out>
bool all_values(const RequestPairs& requests, const Values& values, Test t, const Out& out) {
  for (auto it = requests.first; it != requests.last; ++it) {
    const std::string_view r = it->second;
    const bool partner = std::any_of(values.begin(), values.end(),
                                     [&](std::string_view c) { return test_text(t, r, c); });
    if (partner) continue;
    if (values.empty()) {
      out.format("Values matched against were empty.");
    } else if (out.enabled()) {
      const std::string_view c = *values.begin();
      out.format("Predicate false for ({}, {})", log_escaped(r), log_escaped(c));
    }
    return false;
  }
  return true;
}

// The first request value against each condition value, both converted.
template <typename Convert, typename Pred, typename Out>
bool typed(const std::string& request, const std::vector<std::string>& values, Convert convert,
           Pred pred, bool on_match, const Out& out) {
  const auto r = convert(request);
  if (!r) {
    out.format("Failed to convert `{}`. Returning false.", log_escaped(request));
    return false;
  }
  for (const std::string& v : values) {
    const auto c = convert(v);
    if (!c) {
      out.format("Failed to convert `{}`. Skipping.", log_escaped(v));
      continue;
    }
    if (pred(*r, *c)) {
      out.format("Predicate true for ({}, {})", shown(*r), shown(*c));
      return on_match;
    }
  }
  out.format("No predicate true for `{}`. Returning {}.", shown(*r), !on_match);
  return !on_match;
}

template <typename Out>
bool null_check(bool present, const std::vector<std::string>& values, const Out& out) {
  const std::string request = present ? "false" : "true";
  return typed(request, values, Condition::as_bool, std::equal_to<bool>(), true, out);
}

// env.equal_range(key). For up to 20 keys a walk that compares in place beats hashing the key
// (the library walks too below its own threshold, though with a call per comparison); equal
// keys are neighbours in a multimap, so the walk finds the same range. `key` is a std::string,
// or a std::string_view that a larger environment copies to hash it.
template <typename Key>
RequestPairs find_key(const Environment& env, const Key& key) {
  if (env.size() > 20) {
    if constexpr (std::is_same_v<Key, std::string>) {
      const auto range = env.equal_range(key);
      return {range.first, range.second};
    } else {
      const auto range = env.equal_range(std::string(key));
      return {range.first, range.second};
    }
  }
  for (auto it = env.begin(); it != env.end(); ++it) {
    if (!same_text(it->first, key)) continue;
    auto last = std::next(it);
    while (last != env.end() && same_text(last->first, key)) ++last;
    return {it, last};
  }
  return {env.end(), env.end()};
}

// "${K}", as the parser accepts interpolations.
bool is_interpolation(std::string_view v) {
  return v.size() >= 3 && v.starts_with("${") && v.ends_with('}');
}

}  // namespace

// ---- Conversions ------------------------------------------------------------------------------

std::optional<double> as_number(const std::string& text) {
  const Reading n = read_number(text);
  if (n.read != Read::Whole || !std::isfinite(n.value)) return std::nullopt;
  return n.value;
}

std::optional<vorn::real_clock::time_point> as_date(const std::string& text) {
  const Reading n = read_number(text);
  switch (n.read) {
    case Read::Whole:
      return seconds_to_time(n.value);
    case Read::Partial:
      return vorn::from_iso_8601(text, false);
    default:
      return std::nullopt;
  }
}

std::optional<bool> Condition::as_bool(const std::string& text) {
  // Any other text is true: one that only a zero byte keeps from being "false" must not be.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  if (text.empty() || equal_ignore_case(text, "false")) return false;
  const Reading n = read_number(text);
  if (n.read != Read::Whole) return true;
  return n.value != 0.0 && !std::isnan(n.value);
}

std::optional<MaskedIP> Condition::as_network(const std::string& text) {
  if (text.empty()) return std::nullopt;
  MaskedIP ip;
  ip.v6 = text.find(':') != std::string::npos;
  const unsigned long max_prefix = ip.v6 ? 128 : 32;
  ip.prefix = max_prefix;

  std::string_view address = text;
  if (const auto slash = text.find('/'); slash != std::string::npos) {
    address = address.substr(0, slash);
    const char* p = text.c_str() + slash + 1;
    char* end = nullptr;
    const unsigned long prefix = std::strtoul(p, &end, 10);
    if (end != text.c_str() + text.size() || prefix > max_prefix) return std::nullopt;
    ip.prefix = static_cast<std::uint32_t>(prefix);
  }

  // inet_pton reads up to a NUL: a longer address than any valid one, or one with a NUL in
  // it, is refused here rather than read in part.
  char buf[64];
  if (address.size() >= sizeof(buf) || address.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  address.copy(buf, address.size());
  buf[address.size()] = '\0';

  unsigned char bytes[16];
  if (inet_pton(ip.v6 ? AF_INET6 : AF_INET, buf, bytes) != 1) return std::nullopt;
  const int n = ip.v6 ? 16 : 4;
  for (int i = 0; i < n; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      if (bytes[i] & (1u << bit)) ip.addr.set((n - 1 - i) * 8 + bit);
    }
  }
  return ip;
}

std::optional<vorn::buffer::list> Condition::as_binary(const std::string& text) {
  vorn::buffer::list in;
  in.append(text);
  vorn::buffer::list decoded;
  try {
    decoded.decode_base64(in);
  } catch (const vorn::buffer::malformed_input&) {
    return std::nullopt;
  }
  return decoded;
}

// ---- Networks ---------------------------------------------------------------------------------

namespace {

unsigned field(const std::bitset<128>& addr, int low_bit, int width) {
  unsigned v = 0;
  for (int b = width - 1; b >= 0; --b) v = (v << 1) | (addr[low_bit + b] ? 1u : 0u);
  return v;
}

}  // namespace

bool operator==(const MaskedIP& l, const MaskedIP& r) {
  if (l.v6 != r.v6) return false;
  const std::int64_t width = l.v6 ? 128 : 32;
  const std::int64_t shift =
      std::max(width - std::int64_t{l.prefix}, width - std::int64_t{r.prefix});
  vorn_assert(shift >= 0);
  if (shift >= 128) return true;
  return (l.addr >> static_cast<std::size_t>(shift)) == (r.addr >> static_cast<std::size_t>(shift));
}

std::ostream& operator<<(std::ostream& os, const MaskedIP& ip) {
  if (ip.v6) {
    os << std::hex;
    for (int g = 7; g >= 0; --g) {
      os << field(ip.addr, g * 16, 16);
      if (g) os << ':';
    }
  } else {
    for (int o = 3; o >= 0; --o) {
      os << field(ip.addr, o * 8, 8);
      if (o) os << '.';
    }
  }
  return os << std::dec << '/' << ip.prefix;
}

// ---- Evaluation -------------------------------------------------------------------------------

namespace {

// A present key's condition, once the values to compare with are known: `texts` are the
// condition's values, or for a runtime condition the values with each interpolation replaced;
// the string and ARN families compare with them, the typed ones with `values` as written.
template <typename Texts, typename Out>
bool compare(const Rule* rule, std::string_view name, const RequestPairs& requests,
             const Texts& texts, const std::vector<std::string>& values, const Out& out) {
  out.format("Evaluating `{}` for `[{}]` against `[{}]`", name, requests, ValueTexts<Texts>{texts});
  if (!rule) {
    out.format("Unknown operation: Returning false.");
    return false;
  }
  const std::string& request = requests.first->second;
  const Test t = rule->test;
  switch (rule->shape) {
    case Shape::AnyString:
      return any_text_pair(requests, texts, t, rule->on_match, out);
    case Shape::AllString:
      return all_values(requests, texts, t, out);
    case Shape::Arn:
      return any_pair(requests, texts, arn_like, rule->on_match, out);
    case Shape::Number:
      return typed(
          request, values, as_number, [t](double r, double c) { return test_ordered(t, r, c); },
          rule->on_match, out);
    case Shape::Date:
      return typed(
          request, values, as_date,
          [t](vorn::real_clock::time_point r, vorn::real_clock::time_point c) {
            return test_ordered(t, r, c);
          },
          rule->on_match, out);
    case Shape::Bool:
      return typed(request, values, Condition::as_bool, std::equal_to<bool>(), rule->on_match, out);
    case Shape::Binary:
      return typed(request, values, Condition::as_binary, std::equal_to<vorn::buffer::list>(),
                   rule->on_match, out);
    case Shape::Network:
      return typed(request, values, Condition::as_network, std::equal_to<MaskedIP>(),
                   rule->on_match, out);
  }
  return false;
}

// compare for a runtime condition: each "${K}" stands for the environment's values of K; plain
// values stay as written. Kept apart so that plain conditions do not set up its buffer.
template <typename Out>
[[gnu::noinline]] bool compare_runtime(const Rule* rule, std::string_view name,
                                       const RequestPairs& requests, const Environment& env,
                                       const std::vector<std::string>& values, const Out& out) {
  boost::container::small_vector<std::string_view, 8> runtime;
  for (const std::string& v : values) {
    if (!is_interpolation(v)) {
      runtime.push_back(v);
      continue;
    }
    const RequestPairs r = find_key(env, std::string_view(v).substr(2, v.size() - 3));
    for (auto it = r.first; it != r.last; ++it) runtime.push_back(it->second);
  }
  return compare(rule, name, requests, runtime, values, out);
}

// Condition::eval, traced through `out` (a LogOut) or not at all (NoTrace).
template <typename Out>
bool eval_condition(const Condition& cond, const Environment& env, const Out& out) {
  const TokenID op = cond.op;
  const std::string& key = cond.key;
  const std::vector<std::string>& values = cond.values;
  const RequestPairs requests = find_key(env, key);
  // Only the trace names the operator.
  const std::string_view name = out.enabled() ? condition_operator_name(op) : std::string_view();
  const Rule* rule = rule_of(op);

  if (requests.first == requests.last) {
    if (op == TokenID::Null) {
      out.format("Null check. key `{}` {}.", log_escaped(key), "is not present");
      return null_check(false, values, out);
    }
    if (op == TokenID::ForAllValuesStringEquals || op == TokenID::ForAllValuesStringLike ||
        op == TokenID::ForAllValuesStringEqualsIgnoreCase) {
      out.format("Evaluating `{}` when key `{}` is not present. Vacuously true.", name,
                 log_escaped(key));
      return true;
    }
    // No request value means no pair satisfies the test: a negated operator holds, so that a
    // "deny unless" statement applies to a request that lacks the key.
    const bool holds = cond.if_exists || (rule && !rule->on_match);
    out.format("Evaluating `{}` when key `{}` is not present. Returning {}.", name,
               log_escaped(key), holds);
    return holds;
  }
  if (op == TokenID::Null) {
    out.format("Null check. key `{}` {}.", log_escaped(key), "is present");
    return null_check(true, values, out);
  }
  return cond.is_runtime ? compare_runtime(rule, name, requests, env, values, out)
                         : compare(rule, name, requests, values, values, out);
}

}  // namespace

bool Condition::eval(const Environment& env, const LogOut& out) const {
  return out.enabled() ? eval_condition(*this, env, out) : eval_condition(*this, env, NoTrace());
}

bool condition_holds(const Condition& c, const Environment& env) {
  return eval_condition(c, env, NoTrace());
}

}  // namespace zib::IAM

// ---- Formatters -------------------------------------------------------------------------------

fmt::format_context::iterator fmt::formatter<zib::IAM::MaskedIP>::format(
    const zib::IAM::MaskedIP& ip, format_context& ctx) const {
  using zib::IAM::field;
  if (ip.v6) {
    return fmt::format_to(ctx.out(), "{:x}:{:x}:{:x}:{:x}:{:x}:{:x}:{:x}:{:x}/{}",
                          field(ip.addr, 112, 16), field(ip.addr, 96, 16), field(ip.addr, 80, 16),
                          field(ip.addr, 64, 16), field(ip.addr, 48, 16), field(ip.addr, 32, 16),
                          field(ip.addr, 16, 16), field(ip.addr, 0, 16), ip.prefix);
  }
  return fmt::format_to(ctx.out(), "{}.{}.{}.{}/{}", field(ip.addr, 24, 8), field(ip.addr, 16, 8),
                        field(ip.addr, 8, 8), field(ip.addr, 0, 8), ip.prefix);
}

fmt::format_context::iterator fmt::formatter<vorn::real_clock::time_point>::format(
    const vorn::real_clock::time_point& t, format_context& ctx) const {
  const std::uint64_t ns = t.time_since_epoch().count();
  const auto secs = static_cast<std::time_t>(ns / 1000000000u);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char zone[16] = "";
  std::strftime(zone, sizeof(zone), "%z", &tm);
  return fmt::format_to(ctx.out(), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}:{:06}{}", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                        (ns % 1000000000u) / 1000u, zone);
}
