/*
 * Converts users between their three fields, the "$"-separated text and a versioned binary frame.
 * The stream operator and encode_json both go through the returning to_str, which wraps the one
 * filling a caller's string; decode_json_obj comes back through from_str. Reading in either form
 * overwrites an existing object.
 */
#include "zib/ids/user.h"

#include <ostream>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/encoding.h"

void zib_user::to_str(std::string& out) const {
  out.clear();
  if (!tenant.empty()) {
    out.append(tenant).push_back('$');
  }
  // An id holding "$" takes the three-part form even without a namespace: the shorter forms
  // would read back as another user ("x$y" as tenant x, id y).
  if (!ns.empty() || id.find('$') != std::string::npos) {
    // The leading "$" stands for the empty tenant: ns "n" with id "u" gives "$n$u", whereas "n$u"
    // would read back as tenant n.
    if (tenant.empty()) out.push_back('$');
    out.append(ns).push_back('$');
  }
  out.append(id);
}

std::string zib_user::to_str() const {
  std::string s;
  to_str(s);
  return s;
}

void zib_user::from_str(std::string_view text) {
  const auto first = text.find('$');
  if (first == std::string_view::npos) {
    tenant.clear();
    ns.clear();
    id.assign(text);
    return;
  }
  tenant.assign(text.substr(0, first));
  const std::string_view rest = text.substr(first + 1);
  const auto second = rest.find('$');
  if (second == std::string_view::npos) {
    ns.clear();
    id.assign(rest);
  } else {
    ns.assign(rest.substr(0, second));
    // Further "$" stay in the id: "t$n$a$b" gives tenant "t", ns "n" and id "a$b".
    id.assign(rest.substr(second + 1));
  }
}

void zib_user::encode(vorn::buffer::list& bl) const {
  ENCODE_START(2, 1, bl);
  vorn::encode(tenant, bl);
  vorn::encode(id, bl);
  // Written last so that tenant and id keep the positions they have in version 1.
  vorn::encode(ns, bl);
  ENCODE_FINISH(bl);
}

void zib_user::decode(vorn::buffer::list::const_iterator& p) {
  DECODE_START(2, p, kZibUserDecodeSignature);
  vorn::decode(tenant, p);
  vorn::decode(id, p);
  if (struct_v >= 2) vorn::decode(ns, p);
  DECODE_FINISH(p);
}

std::list<zib_user> zib_user::generate_test_instances() {
  std::list<zib_user> o;
  o.emplace_back("tenant", "user");
  o.emplace_back();
  return o;
}

std::ostream& operator<<(std::ostream& out, const zib_user& u) { return out << u.to_str(); }

void encode_json(std::string_view name, const zib_user& u, vorn::Formatter* f) {
  f->dump_string(name, u.to_str());
}

void decode_json_obj(zib_user& u, JSONObj* obj) { u.from_str(obj->get_data()); }
