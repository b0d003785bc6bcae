/*
 * Checks tenant names byte by byte against fixed ASCII ranges, whatever the locale, stopping at
 * the first mismatch.
 */
#include "zib/ids/tenant_name.h"

bool is_tenant_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

int zib_validate_tenant_name(std::string_view name) {
  for (char c : name) {
    if (!is_tenant_name_char(c)) return -ERR_INVALID_TENANT_NAME;
  }
  return 0;
}
