// The user identifier: tenant, namespace and id of a gateway user, with the text form used in
// ACL documents, JSON records, policy principals and log lines, and the versioned binary form
// stored in records. Plain value type; no shared state.
#pragma once

#include <compare>
#include <iosfwd>
#include <list>
#include <string>
#include <string_view>
#include <utility>

#include "buffer/list.h"

namespace vorn {
class Formatter;
}
class JSONObj;

// Any field may be empty; a default user has all three empty.
//
// Text form: "id", "tenant$id", "$ns$id" or "tenant$ns$id" depending on which of tenant and
// ns are set. Reading splits at the first "$" (tenant) and then at the next (ns), so an id
// holding "$" survives only when the tenant or the namespace is set.
struct zib_user {
  std::string tenant;
  std::string ns;
  std::string id;

  zib_user() = default;
  // Note the argument order: the namespace is last because it is rarely given.
  zib_user(std::string tenant, std::string id, std::string ns = {})
      : tenant(std::move(tenant)), ns(std::move(ns)), id(std::move(id)) {}
  // Reads the text form.
  explicit zib_user(std::string_view text) { from_str(text); }

  // A user without an id names nobody.
  bool empty() const noexcept { return id.empty(); }

  // Replaces `out` with the text form.
  void to_str(std::string& out) const;
  std::string to_str() const;
  // Sets all three fields from the text form; never fails.
  void from_str(std::string_view text);

  // Frame version 2, oldest compatible version 1; body: tenant, id, ns.
  void encode(vorn::buffer::list& bl) const;
  // Reads a frame of version 1 (tenant and id; ns keeps its value) or later. Throws
  // vorn::buffer::malformed_input or vorn::buffer::end_of_buffer.
  void decode(vorn::buffer::list::const_iterator& p);

  // {"tenant", "", "user"} then the default user.
  static std::list<zib_user> generate_test_instances();

  // Orders by tenant, then ns, then id.
  friend bool operator==(const zib_user&, const zib_user&) = default;
  friend std::strong_ordering operator<=>(const zib_user&, const zib_user&) = default;
};

// Signature text naming zib_user::decode in its malformed-input errors.
inline constexpr std::string_view kZibUserDecodeSignature =
    "void zib_user::decode(vorn::buffer::v15_2_0::list::const_iterator&)";

// Writes the text form.
std::ostream& operator<<(std::ostream& out, const zib_user& u);

// The text form as a string member; consults no "JSONEncodeFilter".
void encode_json(std::string_view name, const zib_user& u, vorn::Formatter* f);
// from_str of the node's text; never fails.
void decode_json_obj(zib_user& u, JSONObj* obj);
