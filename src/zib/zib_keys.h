// New user keys, tenant-name validation and the anonymous user: small helpers of the gateway's
// user administration. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/optional_yield.h"
#include "zib/zib_error_codes.h"

class DoutPrefixProvider;
class VornContext;
struct ZIBUserInfo;
namespace zib::sal {
class Driver;
}

// A fresh 40-character secret key. Never logged.
void zib_generate_secret_key(VornContext* cct, std::string& key);

// A fresh 20-character access key id that no user holds yet: 0 with `key` set, or the store's
// negative error with `key` unchanged. Draws again as long as the store finds the candidate.
int zib_generate_access_key(const DoutPrefixProvider* dpp, optional_yield y,
                            zib::sal::Driver* driver, std::string& key);

bool is_tenant_name_char(char c);
// 0 when every character is an ASCII letter, digit or "_" (the empty name included), else
// -ERR_INVALID_TENANT_NAME.
int zib_validate_tenant_name(std::string_view name);

// Makes the record the anonymous user: id "anonymous", no display name, no access keys.
void zib_get_anon_user(ZIBUserInfo& info);
