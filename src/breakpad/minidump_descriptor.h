// google_breakpad::MinidumpDescriptor: where the crash handler would write its minidumps.
// Start-up names the configured crash directory with it. A plain value.
#pragma once

#include <string>

namespace google_breakpad {

class MinidumpDescriptor {
 public:
  explicit MinidumpDescriptor(const std::string& directory) : directory_(directory) {}

  const std::string& directory() const { return directory_; }
  // The file of a written minidump; empty while none has been written.
  const char* path() const { return path_.c_str(); }

 private:
  std::string directory_;
  std::string path_;
};

}  // namespace google_breakpad
