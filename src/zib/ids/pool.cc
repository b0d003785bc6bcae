/*
 * Turns a pool into escaped text and back, and into a versioned binary frame and back. JSON uses
 * the text form, so the escaping in append_escaped and its reversal in read_escaped must stay in
 * step.
 */
#include "zib/ids/pool.h"

#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/encoding.h"

namespace {

void append_escaped(std::string& out, std::string_view field) {
  for (char c : field) {
    // The backslash is escaped too, or a name ending in one would hide the ":" that follows it.
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
}

// Unescapes text from `pos` into `out` up to the first unescaped ":" or the end. Returns the
// position of that ":", or npos when the field ran to the end (a lone trailing "\" included).
std::size_t read_escaped(std::string_view text, std::size_t pos, std::string& out) {
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '\\') {
      if (pos + 1 == text.size()) return std::string_view::npos;
      // The escaped character is taken as it is, so in "a\:b:n" the ":" at 2 joins the name "a:b"
      // and the one at 4 ends it.
      out += text[pos + 1];
      pos += 2;
    } else if (c == ':') {
      return pos;
    } else {
      out += c;
      ++pos;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string zib_pool::to_str() const {
  std::string out;
  out.reserve(name.size() + ns.size() + 1);
  append_escaped(out, name);
  if (!ns.empty()) {
    out += ':';
    append_escaped(out, ns);
  }
  return out;
}

void zib_pool::from_str(std::string_view text) {
  name.clear();
  const std::size_t colon = read_escaped(text, 0, name);
  // Returning before the clear is what keeps the old namespace for texts such as "a" and "a:".
  if (colon == std::string_view::npos || colon + 1 == text.size()) return;
  ns.clear();
  read_escaped(text, colon + 1, ns);
}

void zib_pool::encode(vorn::buffer::list& bl) const {
  ENCODE_START(10, 10, bl);
  vorn::encode(name, bl);
  vorn::encode(ns, bl);
  ENCODE_FINISH(bl);
}

void zib_pool::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START_LEGACY_COMPAT_LEN(10, 3, 3, p, kZibPoolDecodeSignature);
  vorn::decode(name, p);
  if (struct_v >= 10) vorn::decode(ns, p);
  DECODE_FINISH(p);
}

void encode_json(std::string_view name, const zib_pool& pool, vorn::Formatter* f) {
  f->dump_string(name, pool.to_str());
}

void decode_json_obj(zib_pool& pool, JSONObj* obj) {
  // from_str may keep an old namespace; reading "b" straight into a pool with namespace "n" would
  // leave "n" in place.
  zib_pool fresh;
  fresh.from_str(obj->get_data());
  pool = std::move(fresh);
}
