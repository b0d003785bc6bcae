#include "common/errno.h"

#include <cstdlib>
#include <cstring>

std::string cpp_strerror(int err) {
  if (err < 0) err = -err;
  char buf[128];
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  std::string out = "(";
  out.append(std::to_string(err)).append(") ").append(text);
  return out;
}
