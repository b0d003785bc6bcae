// New user keys for user administration: a secret key, and an access key id no user holds yet.
// Stateless; safe from any thread.
#pragma once

#include <string>

#include "common/optional_yield.h"

class DoutPrefixProvider;
class VornContext;
namespace zib::sal {
class Driver;
}

// A fresh 40-character secret key. Never logged.
void zib_generate_secret_key(VornContext* cct, std::string& key);

// A fresh 20-character access key id that no user holds yet: 0 with `key` set, or the store's
// negative error with `key` unchanged. Draws again as long as the store finds the candidate.
int zib_generate_access_key(const DoutPrefixProvider* dpp, optional_yield y,
                            zib::sal::Driver* driver, std::string& key);
