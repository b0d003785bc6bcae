/*
 * Runs OPENSSL_init_crypto under a once_flag; concurrent first callers wait until it finishes.
 */
#include "common/openssl_init.h"

#include <openssl/crypto.h>

#include <mutex>

void init_openssl_once() {
  static std::once_flag once;
  std::call_once(once, [] { OPENSSL_init_crypto(0, nullptr); });
}
