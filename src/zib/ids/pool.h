// Storage pool names: a pool name and a pool namespace, with the escaped text form that stands
// in bucket records, JSON documents and store entries, and the versioned binary form nested in
// bucket identifiers. Used by the bucket and raw-object identifiers. Plain value type.
#pragma once

#include <string>
#include <string_view>

#include "buffer/list.h"

namespace vorn {
class Formatter;
}
class JSONObj;

// Either field may be empty.
//
// Text form: the name, then ":" and the namespace when the namespace is not empty; every ":"
// and "\" inside a field is preceded by "\". An empty name with namespace n is ":n".
struct zib_pool {
  std::string name;
  std::string ns;

  std::string to_str() const;
  // Reads the text form into the name, and into the namespace only when at least one character
  // follows the first unescaped ":"; otherwise the namespace keeps its value, so callers that
  // want an exact reading start from a fresh pool. A further unescaped ":" ends the namespace
  // (the rest is ignored); a lone trailing "\" ends the field it is in. Never fails.
  void from_str(std::string_view text);

  // Frame version 10, oldest compatible version 10; body: name, ns.
  void encode(vorn::buffer::list& bl) const;
  // Reads frames of every stored version: below 3 they carry neither compatible version nor
  // length; the namespace is read only from version 10 (it keeps its value before). Throws
  // vorn::buffer::malformed_input or vorn::buffer::end_of_buffer.
  void decode(vorn::buffer::list::const_iterator& p);

  friend bool operator==(const zib_pool&, const zib_pool&) = default;
};

// Signature text naming zib_pool::decode in its malformed-input errors.
inline constexpr std::string_view kZibPoolDecodeSignature =
    "void zib_pool::decode(vorn::buffer::v15_2_0::list::const_iterator&)";

// The text form as a string member; consults no "JSONEncodeFilter".
void encode_json(std::string_view name, const zib_pool& pool, vorn::Formatter* f);
// Replaces both fields with the node's text read into a fresh pool; never fails.
void decode_json_obj(zib_pool& pool, JSONObj* obj);
