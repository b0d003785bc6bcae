// Error texts for errno values, as "(N) Description" so logs show both.
#pragma once

#include <string>

std::string cpp_strerror(int err);
