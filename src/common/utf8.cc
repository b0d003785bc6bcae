/*
 * Walks the bytes sequence by sequence, decoding each code point to check its range; an error
 * inside a sequence is reported at its lead byte.
 */
#include "common/utf8.h"

int check_utf8(const char* buf, int len) {
  const auto* s = reinterpret_cast<const unsigned char*>(buf);
  int i = 0;
  while (i < len) {
    unsigned c = s[i];
    int extra;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      // Stray continuation bytes, the overlong leads C0 and C1, and F5 upwards end here.
      return i + 1;
    }
    if (i + extra >= len) return i + 1;  // truncated sequence
    for (int k = 1; k <= extra; ++k) {
      unsigned cc = s[i + k];
      if ((cc & 0xC0) != 0x80) return i + 1;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // E0 80 80 decodes to 0, which is below 0x800 and therefore overlong.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return i + 1;
    }
    i += extra + 1;
  }
  return 0;
}
