// The owner identifier: who owns a bucket or an object, either a user or an account. ACL
// owners, identities and the bucket record hold it; this unit gives its text, JSON and
// versioned binary forms. Plain value type; no shared state.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

#include "buffer/list.h"
#include "zib/ids/account.h"
#include "zib/ids/user.h"

namespace vorn {
class Formatter;
}
class JSONObj;

// Alternative 0 is a user, 1 an account. The index is written in the binary form, so the
// order is fixed. Owners order by alternative first (every user before every account), then
// by value.
using zib_owner = std::variant<zib_user, zib_account_id>;

// A text that is a valid account id gives the account; any other text is read as a user
// (zib_user::from_str). Never fails.
zib_owner parse_owner(std::string_view text);

// The account id, or the user's text form. A user whose text form is a valid account id
// prints like that account and reads back as the account.
std::string to_string(const zib_owner& o);
std::ostream& operator<<(std::ostream& out, const zib_owner& o);

// The to_string text as a string member. Reached through encode_json, which offers the value
// to the formatter's "JSONEncodeFilter" first.
void encode_json_impl(std::string_view name, const zib_owner& o, vorn::Formatter* f);
// parse_owner of the node's text; never fails.
void decode_json_obj(zib_owner& o, JSONObj* obj);

namespace vorn::versioned_variant {

// One frame whose version and oldest compatible version are both the alternative's index;
// the body is the user's own frame (index 0) or the account id as a text (index 1).
void encode(const zib_owner& o, vorn::buffer::list& bl);

// Reads the frame written by encode. A compatible version above 1 or a version above 1 fails
// with vorn::buffer::malformed_input naming kZibOwnerDecodeSignature; a frame cut short fails
// with malformed_input or vorn::buffer::end_of_buffer. The owner is reset to the frame's
// alternative before its body is read, so after a failure it holds a partly read value.
void decode(zib_owner& o, vorn::buffer::list::const_iterator& p);

}  // namespace vorn::versioned_variant

// Signature text naming the owner decoder in its malformed-input errors.
inline constexpr std::string_view kZibOwnerDecodeSignature =
    "void vorn::versioned_variant::decode(std::variant<_Types ...>&, "
    "vorn::buffer::v15_2_0::list::const_iterator&) [with Ts = {zib_user, zib_account_id}; "
    "vorn::buffer::v15_2_0::list::const_iterator = "
    "vorn::buffer::v15_2_0::list::iterator_impl<true>]";
