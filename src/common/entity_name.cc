/*
 * Converts between an entity's type and id and their text form. One table serves both directions
 * and the list of valid types, so a type added there is known to all three.
 */
#include "common/entity_name.h"

#include <iterator>

namespace {

struct TypeName {
  uint32_t type;
  std::string_view name;
};

constexpr TypeName kTypes[] = {
    {VORN_ENTITY_TYPE_AUTH, "auth"}, {VORN_ENTITY_TYPE_MON, "mon"},
    {VORN_ENTITY_TYPE_OSD, "osd"},   {VORN_ENTITY_TYPE_MDS, "mds"},
    {VORN_ENTITY_TYPE_MGR, "mgr"},   {VORN_ENTITY_TYPE_CLIENT, "client"},
};

}  // namespace

std::string_view EntityName::type_str() const {
  for (const auto& t : kTypes) {
    if (t.type == type) return t.name;
  }
  return "unknown";
}

std::string EntityName::to_str() const {
  std::string s(type_str());
  s += '.';
  s += id;
  return s;
}

bool EntityName::from_str(std::string_view s) {
  // Splits at the first dot, so the id may be empty or hold further dots: "osd.a.b" gives the id
  // "a.b".
  auto dot = s.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view tname = s.substr(0, dot);
  for (const auto& t : kTypes) {
    if (t.name == tname) {
      type = t.type;
      id = std::string(s.substr(dot + 1));
      return true;
    }
  }
  return false;
}

std::string EntityName::valid_types_as_str() {
  std::string out;
  for (const auto& t : kTypes) {
    if (!out.empty()) out += ", ";
    out += t.name;
  }
  return out;
}
