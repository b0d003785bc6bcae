// vorn::ErasureCodePluginRegistry: the process-wide registry of erasure-code plug-ins, which a
// daemon may preload at start-up. This build carries no plug-in libraries: the registry knows
// the plug-in names and loads nothing. Thread-safe.
#pragma once

#include <list>
#include <mutex>
#include <ostream>
#include <set>
#include <string>

namespace vorn {

class ErasureCodePluginRegistry {
 public:
  static ErasureCodePluginRegistry& instance();

  // Preloads each plug-in of `plugins` from `directory`. A known name is recorded as loaded;
  // an unknown one stops the preload with -ENOENT and "load: plug-in <name> not found in
  // <directory>" on `ss`. Returns 0 or a negative errno value.
  int preload(const std::list<std::string>& plugins, const std::string& directory,
              std::ostream* ss);
  bool is_loaded(const std::string& name) const;

 private:
  mutable std::mutex lock;
  std::set<std::string> loaded;
};

}  // namespace vorn
