// UTF-8 validation.
#pragma once

#include <cstddef>
#include <string_view>

// 0 when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF); otherwise the 1-based position of the first bad byte.
int check_utf8(const char* buf, int len);
inline int check_utf8(std::string_view s) { return check_utf8(s.data(), static_cast<int>(s.size())); }
