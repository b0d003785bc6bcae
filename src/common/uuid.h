// uuid_d: a 128-bit universally unique identifier, used where the process needs a name that
// no other process will pick, such as a crash dump's id. A plain value; copy freely.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct uuid_d {
  std::array<uint8_t, 16> bytes{};

  // A version-4 (random) identifier drawn from the kernel's CSPRNG; throws std::system_error
  // when no random bytes can be had.
  void generate_random();
  bool is_zero() const;
  // The 36-character text form, lower-case hex: "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
  std::string to_string() const;

  friend bool operator==(const uuid_d&, const uuid_d&) = default;
};
