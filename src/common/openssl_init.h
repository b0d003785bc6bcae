// One-time initialisation of OpenSSL's libcrypto for the process.
#pragma once

// Initialises libcrypto on the first call; later calls, from any thread, do nothing.
void init_openssl_once();
