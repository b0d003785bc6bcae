/*
 * Checks requested plug-in names against a fixed list and records the known ones in a set, which
 * queries read under the same lock.
 */
#include "common/erasure_code_plugin.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string_view>

namespace vorn {

namespace {

// The plug-in names of the product, the deprecated per-CPU variants included.
constexpr std::string_view kKnown[] = {
    "clay",          "isa", "jerasure", "jerasure_generic", "jerasure_neon", "jerasure_sse3",
    "jerasure_sse4", "lrc", "shec",     "shec_generic",     "shec_neon",     "shec_sse3",
    "shec_sse4",
};

}  // namespace

ErasureCodePluginRegistry& ErasureCodePluginRegistry::instance() {
  // Constructed on the first call; the language makes concurrent first calls wait for that one
  // construction.
  static ErasureCodePluginRegistry registry;
  return registry;
}

int ErasureCodePluginRegistry::preload(const std::list<std::string>& plugins,
                                       const std::string& directory, std::ostream* ss) {
  std::lock_guard l(lock);
  for (const auto& name : plugins) {
    if (std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown)) {
      if (ss) *ss << "load: plug-in " << name << " not found in " << directory;
      // Names ahead of the unknown one stay recorded: for "lrc", "nope", "isa" the call fails with
      // lrc in the set and isa not looked at.
      return -ENOENT;
    }
    loaded.insert(name);
  }
  return 0;
}

bool ErasureCodePluginRegistry::is_loaded(const std::string& name) const {
  std::lock_guard l(lock);
  return loaded.count(name) != 0;
}

}  // namespace vorn
