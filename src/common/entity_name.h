// EntityName: who a process is within its cluster, a module type and an id ("client.admin").
// It names the process in messages and selects the configuration-file sections it reads.
// A plain value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Module types, as start-up callers pass them.
constexpr uint32_t VORN_ENTITY_TYPE_MON = 0x01;
constexpr uint32_t VORN_ENTITY_TYPE_MDS = 0x02;
constexpr uint32_t VORN_ENTITY_TYPE_OSD = 0x04;
constexpr uint32_t VORN_ENTITY_TYPE_CLIENT = 0x08;
constexpr uint32_t VORN_ENTITY_TYPE_MGR = 0x10;
constexpr uint32_t VORN_ENTITY_TYPE_AUTH = 0x20;

struct EntityName {
  uint32_t type = VORN_ENTITY_TYPE_CLIENT;
  std::string id = "admin";

  // "client", "osd", ...; "unknown" for a type outside the list above.
  std::string_view type_str() const;
  // "TYPE.ID".
  std::string to_str() const;
  // Takes "TYPE.ID" with a known TYPE; false (leaving *this alone) otherwise.
  bool from_str(std::string_view s);

  // "auth, mon, osd, mds, mgr, client", for error messages.
  static std::string valid_types_as_str();
};
