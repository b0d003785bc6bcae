// The owner of a bucket or object as ACL documents, identities and the request checks carry
// it: an owner identifier with a display name. Below the ACL model so that the identity
// interface can return one without knowing access control lists.
#pragma once

#include <list>
#include <string>

#include "zib/ids/owner.h"

namespace vorn {
class Formatter;
}
class JSONObj;

// The owner of a bucket or object: a user or an account, and a display name. Plain value.
struct ACLOwner {
  zib_owner id;
  std::string display_name;

  // True when the owner names nobody: the user's id (tenant and namespace not considered) or
  // the account id is empty.
  bool empty() const;

  // "id" (the owner text) then "display_name".
  void dump(vorn::Formatter* f) const;
  // Reads "id" and "display_name", both optional (absent means empty); "id" is read with
  // parse_owner. JSONDecoder::err passes through.
  void decode_json(JSONObj* obj);
  // The account "zib" with "Mr. ZIB", then a fresh owner.
  static std::list<ACLOwner> generate_test_instances();

  friend bool operator==(const ACLOwner&, const ACLOwner&) = default;
};
