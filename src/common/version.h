// Version texts of the product, for the start-up banner and crash reports.
#pragma once

#include <string>

// The bare version number, e.g. "1.0.0".
std::string vorn_version_to_str();
// The version as the banner shows it: "vorn version " and the number.
std::string pretty_version_to_str();
