// Per-subsystem gather levels: the first, cheapest test of every log statement.
// Read on every thread without a lock; levels are bytes written only while configuring.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

enum vorn_subsys : unsigned {
  vorn_subsys_ = 0,  // the default subsystem: process runtime
  vorn_subsys_zib = 41,  // the gateway
  vorn_subsys_max = 42,
};

namespace vorn::logging {

struct Subsystem {
  std::string_view name;
  uint8_t gather_level;
};

class SubsystemMap {
 public:
  SubsystemMap();

  // True when a statement of `level` for subsystem `sub` is to be built at all.
  bool should_gather(unsigned sub, int level) const;

  uint8_t get_gather_level(unsigned sub) const { return m_gather_levels.at(sub); }
  void set_gather_level(unsigned sub, uint8_t level);
  size_t get_num() const { return m_subsys.size(); }
  std::string_view get_name(unsigned sub) const { return m_subsys.at(sub).name; }
  // The subsystem whose name is `name`, or -1.
  int find(std::string_view name) const;

 private:
  std::vector<Subsystem> m_subsys;
  std::vector<uint8_t> m_gather_levels;  // a copy of each gather level, for the hot test
};

}  // namespace vorn::logging
