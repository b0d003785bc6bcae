/*
 * Decides per subsystem whether a log statement is built, from a byte vector that mirrors the
 * levels in the subsystem table; the constructor fills both and set_gather_level changes them
 * together.
 */
#include "log/subsystem_map.h"

#include "common/assert.h"

namespace vorn::logging {

namespace {

// Only the default subsystem and the gateway's are used; the others keep their slots free.
constexpr uint8_t kDefaultLevel = 0;
constexpr uint8_t kRuntimeLevel = 5;
constexpr uint8_t kGatewayLevel = 1;

}  // namespace

SubsystemMap::SubsystemMap() : m_subsys(vorn_subsys_max, Subsystem{"", kDefaultLevel}) {
  m_subsys[vorn_subsys_] = {"none", kRuntimeLevel};
  m_subsys[vorn_subsys_zib] = {"zib", kGatewayLevel};
  for (const auto& s : m_subsys) m_gather_levels.push_back(s.gather_level);
}

bool SubsystemMap::should_gather(unsigned sub, int level) const {
  if (!(sub < m_subsys.size())) {
    vorn::__vorn_assert_fail("sub < m_subsys.size()", "src/log/SubsystemMap", 91,
                             "bool vorn::logging::SubsystemMap::should_gather(unsigned int, int) "
                             "const");
  }
  // Lower numbers pass more easily: at the gateway's initial level 1, a statement of level 1 is
  // gathered and one of level 5 is not.
  return static_cast<int>(m_gather_levels[sub]) >= level;
}

void SubsystemMap::set_gather_level(unsigned sub, uint8_t level) {
  // An out-of-range subsystem throws here, before either copy has changed.
  m_subsys.at(sub).gather_level = level;
  m_gather_levels.at(sub) = level;
}

int SubsystemMap::find(std::string_view name) const {
  for (size_t i = 0; i < m_subsys.size(); ++i) {
    if (m_subsys[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace vorn::logging
