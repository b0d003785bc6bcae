// Whole-file reads for tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace files {

// The file's bytes, or "" when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace files
