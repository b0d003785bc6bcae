/*
 * Draws random key text: a secret is used as drawn, while an access key id is drawn again until
 * its characters pass a filter and the store answers that no user has it. Nothing is reserved in
 * the store here, so the id is known to be free only at the time of the lookup.
 */
#include "zib/admin/keys.h"

#include <cerrno>
#include <memory>
#include <utility>

#include "common/random.h"
#include "log/dout_prefix.h"
#include "sal/driver.h"

namespace {

constexpr int SECRET_KEY_LEN = 40;
constexpr int ACCESS_KEY_LEN = 20;

bool is_access_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

void zib_generate_secret_key(VornContext* cct, std::string& key) {
  char buf[SECRET_KEY_LEN + 1];
  gen_rand_alphanumeric_plain(cct, buf, sizeof buf);
  key.assign(buf, SECRET_KEY_LEN);
}

int zib_generate_access_key(const DoutPrefixProvider* dpp, optional_yield y,
                            zib::sal::Driver* driver, std::string& key) {
  for (;;) {
    char buf[ACCESS_KEY_LEN + 1];
    gen_rand_alphanumeric_upper(dpp->get_cct(), buf, sizeof buf);
    std::string candidate(buf, ACCESS_KEY_LEN);
    bool usable = true;
    for (char c : candidate) usable = usable && is_access_key_char(c);
    if (!usable) continue;

    std::unique_ptr<zib::sal::User> holder;
    int r = driver->get_user_by_access_key(dpp, candidate, y, &holder);
    if (r == 0) continue;  // taken
    // Only -ENOENT shows that the candidate is free; other errors leave that open, so they end the
    // loop.
    if (r == -ENOENT) {
      key = std::move(candidate);
      return 0;
    }
    return r;
  }
}
