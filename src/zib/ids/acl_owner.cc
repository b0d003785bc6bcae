/*
 * Converts an owner and its display name to and from JSON, carrying the user or account as one
 * text.
 */
#include "zib/ids/acl_owner.h"

#include <variant>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/json_codec.h"

bool ACLOwner::empty() const {
  if (const auto* user = std::get_if<zib_user>(&id)) return user->id.empty();
  return std::get<zib_account_id>(id).empty();
}

void ACLOwner::dump(vorn::Formatter* f) const {
  encode_json("id", to_string(id), f);
  encode_json("display_name", display_name, f);
}

void ACLOwner::decode_json(JSONObj* obj) {
  std::string text;
  JSONDecoder::decode_json("id", text, obj);
  // An absent "id" leaves the text empty, and it still goes through parse_owner, so an earlier
  // owner is replaced.
  id = parse_owner(text);
  JSONDecoder::decode_json("display_name", display_name, obj);
}

std::list<ACLOwner> ACLOwner::generate_test_instances() {
  return {ACLOwner{zib_account_id("zib"), "Mr. ZIB"}, ACLOwner{}};
}
