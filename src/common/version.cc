/*
 * Both texts come from one constant, so they cannot disagree.
 */
#include "common/version.h"

namespace {
constexpr const char* kVersion = "1.0.0";
}

std::string vorn_version_to_str() { return kVersion; }

std::string pretty_version_to_str() { return std::string("vorn version ") + kVersion; }
