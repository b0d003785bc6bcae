// Tenant names (the tenant of a user id or a bucket): which characters they may hold. Stateless;
// safe from any thread.
#pragma once

#include <string_view>

#include "zib/ids/error_codes.h"

// An ASCII letter, digit or "_"; bytes above 0x7F never are.
bool is_tenant_name_char(char c);
// 0 when every character is an ASCII letter, digit or "_" (the empty name included), else
// -ERR_INVALID_TENANT_NAME.
int zib_validate_tenant_name(std::string_view name);
