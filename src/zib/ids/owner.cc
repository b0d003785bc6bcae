/*
 * Converts an owner, a variant of user and account, to and from text, JSON and a binary frame.
 * Text and JSON share parse_owner and to_string and carry no mark of the alternative, so the kind
 * is worked out again from the text on reading. The binary form does record it, as the frame's
 * version.
 */
#include "zib/ids/owner.h"

#include <ostream>
#include <type_traits>
#include <variant>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/encoding.h"

zib_owner parse_owner(std::string_view text) {
  // Tested first because the user reading takes any text and would swallow account ids.
  if (zib::account::validate_id(text)) return zib_account_id(text);
  return zib_user(text);
}

std::string to_string(const zib_owner& o) {
  return std::visit(
      [](const auto& v) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, zib_user>) {
          return v.to_str();
        } else {
          return v;
        }
      },
      o);
}

std::ostream& operator<<(std::ostream& out, const zib_owner& o) { return out << to_string(o); }

void encode_json_impl(std::string_view name, const zib_owner& o, vorn::Formatter* f) {
  encode_json(name, to_string(o), f);
}

void decode_json_obj(zib_owner& o, JSONObj* obj) { o = parse_owner(obj->get_data()); }

namespace vorn::versioned_variant {

namespace {
// The owner decoder's own version: the highest alternative index it knows.
constexpr uint8_t kOwnerDecoderVersion = 1;
}  // namespace

void encode(const zib_owner& o, vorn::buffer::list& bl) {
  // Checked before the cast, which would turn the index of a valueless variant into 255 and write
  // that as the version.
  if (o.valueless_by_exception()) throw std::bad_variant_access();
  const auto index = static_cast<uint8_t>(o.index());
  ENCODE_START(index, index, bl);
  if (const auto* user = std::get_if<zib_user>(&o)) {
    user->encode(bl);
  } else {
    vorn::encode(std::get<zib_account_id>(o), bl);
  }
  ENCODE_FINISH(bl);
}

void decode(zib_owner& o, vorn::buffer::list::const_iterator& p) {
  vorn::EnvelopeReader reader(kOwnerDecoderVersion, p, kZibOwnerDecodeSignature);
  // The record's version is the alternative's index; one this decoder does not know fails
  // like a record that needs a newer decoder.
  switch (reader.struct_v()) {
    case 0:
      o.emplace<zib_user>().decode(p);
      break;
    case 1:
      vorn::decode(o.emplace<zib_account_id>(), p);
      break;
    // A version of 2 is refused even when its compatible version is 1, since no alternative here
    // could hold its body.
    default:
      vorn::throw_cannot_decode(kZibOwnerDecodeSignature, kOwnerDecoderVersion, reader.struct_v(),
                                reader.struct_compat());
  }
  reader.finish();
}

}  // namespace vorn::versioned_variant
