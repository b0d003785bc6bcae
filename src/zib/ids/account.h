// The account identifier and the helpers of zib::account that generate and validate account
// ids and account names. Accounts own users and buckets; owners (zib/ids/owner.h), principals and
// ACLs hold account ids. Plain values and pure functions; safe to use from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

class VornContext;
class JSONObj;
namespace vorn {
class Formatter;
}

// An account id: a text of its own type, compared and ordered as text. A valid id is "ZIB"
// followed by 17 decimal digits (zib::account::validate_id); the type itself does not enforce
// it, and an empty id means "no account". Its binary form is that of a text.
struct zib_account_id : std::string {
  zib_account_id() = default;
  // Explicit, so that a plain text never turns into an account by accident (a zib_owner
  // built from a text must go through parse_owner).
  explicit zib_account_id(std::string id) : std::string(std::move(id)) {}
  explicit zib_account_id(std::string_view id) : std::string(id) {}
  explicit zib_account_id(const char* id) : std::string(id) {}
  using std::string::operator=;
};

// The id as a string member. Reached through encode_json, which offers the value to the
// formatter's "JSONEncodeFilter" first.
void encode_json_impl(std::string_view name, const zib_account_id& id, vorn::Formatter* f);
// The node's text, unchecked; never fails.
void decode_json_obj(zib_account_id& id, JSONObj* obj);

namespace zib::account {

inline constexpr std::string_view id_prefix = "ZIB";
inline constexpr std::size_t id_length = 20;

// A new random account id: "ZIB" and 17 digits from the CSPRNG. Uniqueness is the caller's
// to check against the store.
std::string generate_id(VornContext* cct);

// True when `id` is exactly 20 bytes: "ZIB" (case matters) and 17 ASCII digits. Otherwise
// false, with the first failed rule (length, prefix, digits) described in *err when given.
bool validate_id(std::string_view id, std::string* err = nullptr);

// True when `name` is not empty, holds neither "$" nor ":" and is valid UTF-8. Otherwise
// false, with the first failed rule, in that order, described in *err when given.
bool validate_name(std::string_view name, std::string* err = nullptr);

}  // namespace zib::account
