// JSON field codecs shared by every record with a JSON form: JSONDecoder::decode_json reads one
// named field (mandatory or optional, errors naming the field path), and encode_json writes one
// named record through the formatter's "JSONEncodeFilter" or the record's dump(). Container
// forms are here too: lists and sets are JSON arrays, maps are arrays of {"key", "val"} objects.
#pragma once

#include <boost/container/flat_set.hpp>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/formatter.h"
#include "common/json_obj.h"

// Readers of one JSON field by name.
class JSONDecoder {
 public:
  // A value that could not be decoded; the text names the field path, outermost first.
  class err : public std::runtime_error {
   public:
    explicit err(const std::string& message);
    ~err() override;
  };

  // Reads the first child of `obj` named `name` into `val` and returns true. When there is no
  // such child: a mandatory field throws err("missing mandatory field " + name); an optional
  // one resets `val` to T() and returns false. An err from inside is thrown again as
  // name + ": " + its text.
  template <class T>
  static bool decode_json(std::string_view name, T& val, JSONObj* obj, bool mandatory = false);

  // Map field read by a caller-supplied element reader: empties the map (whether or not the
  // field is present), then calls cb(map, item) for each item of the field in order.
  template <class K, class V, class C, class Fn>
  requires std::is_invocable_v < Fn&, std::map<K, V, C>
  &, JSONObj* > static bool decode_json(std::string_view name, std::map<K, V, C>& m, Fn cb,
                                        JSONObj* obj, bool mandatory = false);

  [[noreturn]] static void throw_missing(std::string_view name);
  [[noreturn]] static void throw_nested(std::string_view name, const err& inner);
};

// Container readers. Each empties the container, then reads the node's children in order.
template <class T>
void decode_json_obj(std::vector<T>& l, JSONObj* obj);
template <class T>
void decode_json_obj(std::list<T>& l, JSONObj* obj);
template <class T>
void decode_json_obj(std::deque<T>& l, JSONObj* obj);
template <class T, class C>
void decode_json_obj(std::set<T, C>& s, JSONObj* obj);
template <class T, class C>
void decode_json_obj(boost::container::flat_set<T, C>& s, JSONObj* obj);
// Items are {"key": ..., "val": ...} objects (both optional); a later key replaces the value.
template <class K, class V, class C>
void decode_json_obj(std::map<K, V, C>& m, JSONObj* obj);
// Items are {"key": ..., "val": ...} objects; every pair is kept.
template <class K, class V, class C>
void decode_json_obj(std::multimap<K, V, C>& m, JSONObj* obj);
template <class T>
void decode_json_obj(std::optional<T>& o, JSONObj* obj);
// A record: calls val.decode_json(obj).
template <class T>
requires requires(T& t, JSONObj* o) { t.decode_json(o); }
void decode_json_obj(T& val, JSONObj* obj);

// Container writers. Lists and sets are arrays of their items; maps are arrays of "entry"
// objects holding "key" and "val"; an empty optional writes nothing.
template <class T>
void encode_json(std::string_view name, const std::vector<T>& l, vorn::Formatter* f);
template <class T>
void encode_json(std::string_view name, const std::list<T>& l, vorn::Formatter* f);
template <class T>
void encode_json(std::string_view name, const std::deque<T>& l, vorn::Formatter* f);
template <class T, class C>
void encode_json(std::string_view name, const std::set<T, C>& s, vorn::Formatter* f);
template <class T, class C>
void encode_json(std::string_view name, const boost::container::flat_set<T, C>& s,
                 vorn::Formatter* f);
template <class K, class V, class C>
void encode_json(std::string_view name, const std::map<K, V, C>& m, vorn::Formatter* f);
template <class K, class V, class C>
void encode_json(std::string_view name, const std::multimap<K, V, C>& m, vorn::Formatter* f);
template <class T>
void encode_json(std::string_view name, const std::optional<T>& o, vorn::Formatter* f);

// Writes a record (any non-arithmetic type without a writer of its own): a "JSONEncodeFilter"
// handler for T, when the formatter offers one, writes it; otherwise encode_json_impl does.
template <class T>
requires(!std::is_arithmetic_v<T>) void encode_json(std::string_view name, const T& val,
                                                    vorn::Formatter* f);

// Default unfiltered writer of a record: an object section named `name` holding its dump().
// Types with another JSON form (a plain string, say) provide their own encode_json_impl.
template <class T>
requires requires(const T& t, vorn::Formatter* f) { t.dump(f); }
void encode_json_impl(std::string_view name, const T& val, vorn::Formatter* f);

// ---- implementation ----

template <class T>
bool JSONDecoder::decode_json(std::string_view name, T& val, JSONObj* obj, bool mandatory) {
  JSONObj* child = obj->find_obj(name);
  if (!child) {
    if (mandatory) throw_missing(name);
    val = T();
    return false;
  }
  try {
    decode_json_obj(val, child);
  } catch (const err& e) {
    throw_nested(name, e);
  }
  return true;
}

template <class K, class V, class C, class Fn>
requires std::is_invocable_v < Fn&, std::map<K, V, C>
&, JSONObj* > bool JSONDecoder::decode_json(std::string_view name, std::map<K, V, C>& m, Fn cb,
                                            JSONObj* obj, bool mandatory) {
  m.clear();
  JSONObj* child = obj->find_obj(name);
  if (!child) {
    if (mandatory) throw_missing(name);
    return false;
  }
  try {
    for (JSONObjIter it = child->find_first(); !it.end(); ++it) cb(m, *it);
  } catch (const err& e) {
    throw_nested(name, e);
  }
  return true;
}

namespace json_codec_detail {
template <class Seq>
void decode_sequence(Seq& l, JSONObj* obj) {
  l.clear();
  for (JSONObjIter it = obj->find_first(); !it.end(); ++it) {
    typename Seq::value_type v;
    decode_json_obj(v, *it);
    l.push_back(std::move(v));
  }
}

template <class Set>
void decode_set(Set& s, JSONObj* obj) {
  s.clear();
  for (JSONObjIter it = obj->find_first(); !it.end(); ++it) {
    typename Set::value_type v;
    decode_json_obj(v, *it);
    s.insert(std::move(v));
  }
}

// kReplace: a later key replaces the earlier value (map); otherwise every pair is kept.
template <bool kReplace, class Map>
void decode_pairs(Map& m, JSONObj* obj) {
  m.clear();
  for (JSONObjIter it = obj->find_first(); !it.end(); ++it) {
    typename Map::key_type k;
    typename Map::mapped_type v;
    JSONDecoder::decode_json("key", k, *it);
    JSONDecoder::decode_json("val", v, *it);
    if constexpr (kReplace) {
      m.insert_or_assign(std::move(k), std::move(v));
    } else {
      m.emplace(std::move(k), std::move(v));
    }
  }
}

template <class Range>
void encode_items(std::string_view name, const Range& r, vorn::Formatter* f) {
  f->open_array_section(name);
  for (const auto& v : r) encode_json("obj", v, f);
  f->close_section();
}

template <class Map>
void encode_pairs(std::string_view name, const Map& m, vorn::Formatter* f) {
  f->open_array_section(name);
  for (const auto& [k, v] : m) {
    f->open_object_section("entry");
    encode_json("key", k, f);
    encode_json("val", v, f);
    f->close_section();
  }
  f->close_section();
}
}  // namespace json_codec_detail

template <class T>
void decode_json_obj(std::vector<T>& l, JSONObj* obj) {
  json_codec_detail::decode_sequence(l, obj);
}
template <class T>
void decode_json_obj(std::list<T>& l, JSONObj* obj) {
  json_codec_detail::decode_sequence(l, obj);
}
template <class T>
void decode_json_obj(std::deque<T>& l, JSONObj* obj) {
  json_codec_detail::decode_sequence(l, obj);
}
template <class T, class C>
void decode_json_obj(std::set<T, C>& s, JSONObj* obj) {
  json_codec_detail::decode_set(s, obj);
}
template <class T, class C>
void decode_json_obj(boost::container::flat_set<T, C>& s, JSONObj* obj) {
  json_codec_detail::decode_set(s, obj);
}
template <class K, class V, class C>
void decode_json_obj(std::map<K, V, C>& m, JSONObj* obj) {
  json_codec_detail::decode_pairs<true>(m, obj);
}
template <class K, class V, class C>
void decode_json_obj(std::multimap<K, V, C>& m, JSONObj* obj) {
  json_codec_detail::decode_pairs<false>(m, obj);
}
template <class T>
void decode_json_obj(std::optional<T>& o, JSONObj* obj) {
  o.emplace();
  decode_json_obj(*o, obj);
}
template <class T>
requires requires(T& t, JSONObj* o) { t.decode_json(o); }
void decode_json_obj(T& val, JSONObj* obj) { val.decode_json(obj); }

template <class T>
void encode_json(std::string_view name, const std::vector<T>& l, vorn::Formatter* f) {
  json_codec_detail::encode_items(name, l, f);
}
template <class T>
void encode_json(std::string_view name, const std::list<T>& l, vorn::Formatter* f) {
  json_codec_detail::encode_items(name, l, f);
}
template <class T>
void encode_json(std::string_view name, const std::deque<T>& l, vorn::Formatter* f) {
  json_codec_detail::encode_items(name, l, f);
}
template <class T, class C>
void encode_json(std::string_view name, const std::set<T, C>& s, vorn::Formatter* f) {
  json_codec_detail::encode_items(name, s, f);
}
template <class T, class C>
void encode_json(std::string_view name, const boost::container::flat_set<T, C>& s,
                 vorn::Formatter* f) {
  json_codec_detail::encode_items(name, s, f);
}
template <class K, class V, class C>
void encode_json(std::string_view name, const std::map<K, V, C>& m, vorn::Formatter* f) {
  json_codec_detail::encode_pairs(name, m, f);
}
template <class K, class V, class C>
void encode_json(std::string_view name, const std::multimap<K, V, C>& m, vorn::Formatter* f) {
  json_codec_detail::encode_pairs(name, m, f);
}
template <class T>
void encode_json(std::string_view name, const std::optional<T>& o, vorn::Formatter* f) {
  if (o) encode_json(name, *o, f);
}

template <class T>
requires(!std::is_arithmetic_v<T>) void encode_json(std::string_view name, const T& val,
                                                    vorn::Formatter* f) {
  auto* filter =
      dynamic_cast<JSONEncodeFilter*>(f->get_external_feature_handler("JSONEncodeFilter"));
  if (filter && filter->encode_json(name, val, f)) return;
  encode_json_impl(name, val, f);
}

template <class T>
requires requires(const T& t, vorn::Formatter* f) { t.dump(f); }
void encode_json_impl(std::string_view name, const T& val, vorn::Formatter* f) {
  f->open_object_section(name);
  val.dump(f);
  f->close_section();
}
