// The gateway's IAM group record (ZIBGroupInfo) and its JSON form. The store driver hands it
// out, policy loading reads the groups of a user, account administration writes it. A plain
// value; it may be read from several threads at once but not changed while it is read.
#pragma once

#include <list>
#include <string>

#include "zib/ids/account.h"

namespace vorn {
class Formatter;
}
class JSONObj;

// One IAM group.
struct ZIBGroupInfo {
  std::string id;
  std::string tenant;
  std::string name;
  std::string path;
  zib_account_id account_id;

  // "id", "tenant", "name", "path", "account_id".
  void dump(vorn::Formatter* f) const;
  // The same members, all optional (absent: empty).
  void decode_json(JSONObj* obj);

  // An empty group, then {"id", "tenant", "name", "/path/", "account"}.
  static std::list<ZIBGroupInfo> generate_test_instances();

  friend bool operator==(const ZIBGroupInfo&, const ZIBGroupInfo&) = default;
};
