/*
 * Converts IAM group records to and from JSON, using the same five member names both ways, and
 * supplies sample records for tests.
 */
#include "zib/records/group_info.h"

#include <utility>

#include "common/formatter.h"
#include "include/json_codec.h"

void ZIBGroupInfo::dump(vorn::Formatter* f) const {
  encode_json("id", id, f);
  encode_json("tenant", tenant, f);
  encode_json("name", name, f);
  encode_json("path", path, f);
  encode_json("account_id", account_id, f);
}

void ZIBGroupInfo::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("id", id, obj);
  JSONDecoder::decode_json("tenant", tenant, obj);
  JSONDecoder::decode_json("name", name, obj);
  JSONDecoder::decode_json("path", path, obj);
  JSONDecoder::decode_json("account_id", account_id, obj);
}

std::list<ZIBGroupInfo> ZIBGroupInfo::generate_test_instances() {
  std::list<ZIBGroupInfo> o;
  // The blank group covers empty members; the second one has text in each member, so a dropped or
  // swapped one shows.
  o.emplace_back();
  ZIBGroupInfo g;
  g.id = "id";
  g.tenant = "tenant";
  g.name = "name";
  g.path = "/path/";
  g.account_id = zib_account_id("account");
  o.push_back(std::move(g));
  return o;
}
