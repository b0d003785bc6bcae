// The decoded JSON node tree (JSONObj) that record decoders read their fields from, with the
// scalar readers (decode_json_obj) and scalar writers (encode_json) of JSON values. The field
// templates that use them (JSONDecoder::decode_json and the container forms) are in
// include/json_codec.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/real_clock.h"
#include "common/utime.h"

namespace vorn {
class Formatter;
}

class JSONObj;

// Walks the children of a node, either all of them or those with one name, in document order.
// Dereferencing an iterator at its end is not allowed.
class JSONObjIter {
 public:
  JSONObjIter() = default;

  bool end() const { return children_ == nullptr || pos_ >= children_->size(); }
  JSONObj* operator*() const { return (*children_)[pos_].get(); }
  JSONObj* operator->() const { return (*children_)[pos_].get(); }
  JSONObjIter& operator++();

 private:
  friend class JSONObj;
  using Children = std::vector<std::unique_ptr<JSONObj>>;
  JSONObjIter(const Children* children, std::string_view name, bool filtered);
  void skip_unmatched();

  const Children* children_ = nullptr;
  size_t pos_ = 0;
  bool filtered_ = false;  // false: every child matches
  std::string name_;
};

// One JSON value with its name in the parent object (empty for the root and array elements)
// and its children (object members in document order, each name once; array elements).
// A tree is built by parse() and is read-only afterwards, so it may be read from several
// threads at once.
class JSONObj {
 public:
  enum class Type { Null, Bool, Number, String, Object, Array };

  JSONObj();
  JSONObj(const JSONObj&) = delete;
  JSONObj& operator=(const JSONObj&) = delete;
  ~JSONObj();

  // Replaces this node by the document in `text`. Returns false on malformed JSON, with the
  // reason in parse_error() ("offset <n>: <reason>"); the node is then empty (null). An object
  // that repeats a member name is refused too ("repeated member name '<name>'", the offset just
  // after the repeated name), so that no member is read otherwise than other JSON readers
  // would read it, whichever of the repeats they take. That check compares names and hashes
  // none, so names chosen to share a hash value cost no more than any others.
  bool parse(std::string_view text);
  const std::string& parse_error() const { return parse_error_; }

  const std::string& get_name() const { return name_; }
  Type type() const { return type_; }
  bool is_object() const { return type_ == Type::Object; }
  bool is_array() const { return type_ == Type::Array; }

  // The value's text: a string unquoted and unescaped, a number exactly as written, "true",
  // "false" or "null", and an object or array as its compact JSON text.
  std::string get_data() const;

  // All children.
  JSONObjIter find_first() const;
  // The children named `name` (in an object, at most one); ++ moves to the next child of the
  // same name.
  JSONObjIter find_first(std::string_view name) const;
  // Same as find_first(name).
  JSONObjIter find(std::string_view name) const;
  // The first child named `name`, or null.
  JSONObj* find_obj(std::string_view name) const;

  // get_data() of each child, in order.
  std::vector<std::string> get_array_elements() const;

 private:
  class Builder;
  void clear();
  void append_json(std::string& out) const;

  std::string name_;
  Type type_ = Type::Null;
  std::string data_ = "null";  // scalars only
  std::vector<std::unique_ptr<JSONObj>> children_;
  std::string parse_error_;
};

// Scalar readers: the node's value into `val`. A value that does not fit the type throws
// JSONDecoder::err. Strings take get_data() as it is. A bool takes true, false, 1 or 0.
// Integers take decimal text (a JSON number or a string holding one) with an optional '-'
// for signed types and no fraction or exponent, within the type's range. A double takes any
// decimal or exponent form within range.
void decode_json_obj(std::string& val, JSONObj* obj);
void decode_json_obj(bool& val, JSONObj* obj);
void decode_json_obj(int& val, JSONObj* obj);
void decode_json_obj(unsigned& val, JSONObj* obj);
void decode_json_obj(long& val, JSONObj* obj);
void decode_json_obj(unsigned long& val, JSONObj* obj);
void decode_json_obj(long long& val, JSONObj* obj);
void decode_json_obj(unsigned long long& val, JSONObj* obj);
void decode_json_obj(double& val, JSONObj* obj);
// Times: any text utime_t::parse_date reads. A utime_t keeps 32-bit seconds; a real time takes
// the whole count and throws "failed to decode real_time" past the clock's range.
void decode_json_obj(utime_t& val, JSONObj* obj);
void decode_json_obj(vorn::real_time& val, JSONObj* obj);

// Scalar writers: `name` with the value, through the formatter's matching dump call (a null
// C string as a null). These consult no "JSONEncodeFilter".
void encode_json(std::string_view name, const std::string& val, vorn::Formatter* f);
void encode_json(std::string_view name, std::string_view val, vorn::Formatter* f);
void encode_json(std::string_view name, const char* val, vorn::Formatter* f);
void encode_json(std::string_view name, bool val, vorn::Formatter* f);
void encode_json(std::string_view name, int val, vorn::Formatter* f);
void encode_json(std::string_view name, unsigned val, vorn::Formatter* f);
void encode_json(std::string_view name, long val, vorn::Formatter* f);
void encode_json(std::string_view name, unsigned long val, vorn::Formatter* f);
void encode_json(std::string_view name, long long val, vorn::Formatter* f);
void encode_json(std::string_view name, unsigned long long val, vorn::Formatter* f);
void encode_json(std::string_view name, double val, vorn::Formatter* f);
// Times as utime_t::gmtime writes them (UTC, microseconds: "YYYY-MM-DDTHH:MM:SS.uuuuuu+0000").
void encode_json(std::string_view name, const utime_t& val, vorn::Formatter* f);
void encode_json(std::string_view name, vorn::real_time val, vorn::Formatter* f);
