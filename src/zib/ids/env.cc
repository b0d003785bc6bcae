#include "zib/ids/env.h"

#include <strings.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/context.h"

namespace {

// Names are compared eight bytes at a time; only words that differ as they are get folded, and
// names of one case rarely do before the byte that orders them.
constexpr std::uint64_t kEachByte = 0x0101010101010101;

std::uint64_t load8(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The 1 to 7 bytes at `p` as one word, first byte weighing most once byte-swapped. Some bytes
// are read twice, but each is first read after bytes before it only: two names' words order as
// their bytes do.
std::uint64_t load_short(const char* p, std::size_t n) noexcept {
  if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, p, sizeof head);
    std::memcpy(&tail, p + n - 4, sizeof tail);
    if constexpr (std::endian::native == std::endian::little) {
      return head | std::uint64_t{tail} << 32;
    } else {
      return std::uint64_t{head} << 32 | tail;
    }
  }
  const auto at = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
  if constexpr (std::endian::native == std::endian::little) {
    return at(0) | at(n / 2) << 8 | at(n - 1) << 16;
  } else {
    return at(0) << 56 | at(n / 2) << 48 | at(n - 1) << 40;
  }
}

// `w` with each byte from 'A' to 'Z' made small. The sums stay inside their byte: seven low bits
// plus at most 0x3f.
std::uint64_t fold(std::uint64_t w) noexcept {
  const std::uint64_t low7 = w & (0x7f * kEachByte);
  const std::uint64_t from_a = low7 + (0x80 - 'A') * kEachByte;
  const std::uint64_t past_z = low7 + (0x80 - 'Z' - 1) * kEachByte;
  const std::uint64_t capital = from_a & ~past_z & ~w & (0x80 * kEachByte);
  return w | capital >> 2;
}

// Whether the words of two names differ once folded; `order` then receives which comes first.
bool differ(std::uint64_t x, std::uint64_t y, int& order) noexcept {
  if (x == y) return false;
  x = fold(x);
  y = fold(y);
  if (x == y) return false;
  // The first byte in memory must weigh most.
  if constexpr (std::endian::native == std::endian::little) {
    x = __builtin_bswap64(x);
    y = __builtin_bswap64(y);
  }
  order = x < y ? -1 : 1;
  return true;
}

}  // namespace

int zib_nocase_compare(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  int order = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (differ(load8(a.data() + i), load8(b.data() + i), order)) return order;
  }
  if (i < n) {
    // The last word overlaps bytes already found equal, which cannot order the names.
    const bool last = n >= 8 ? differ(load8(a.data() + n - 8), load8(b.data() + n - 8), order)
                             : differ(load_short(a.data(), n), load_short(b.data(), n), order);
    if (last) return order;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The searches of the map are flattened: the name comparison, made a handful of times per
// search, is most of a lookup's cost, and out of line it would add some 40%.
[[gnu::flatten]] const char* zib_conf_get(const zib_nocase_map& m, const char* name,
                                          const char* def) {
  auto it = m.find(std::string_view(name));
  return it == m.end() ? def : it->second.c_str();
}

[[gnu::flatten]] std::optional<std::reference_wrapper<const std::string>> zib_conf_get_optional(
    const zib_nocase_map& m, std::string_view name) {
  auto it = m.find(name);
  if (it == m.end()) return std::nullopt;
  return std::cref(it->second);
}

int zib_conf_get_int(const zib_nocase_map& m, const char* name, int def) {
  const char* s = zib_conf_get(m, name, nullptr);
  if (!s) return def;
  return static_cast<int>(std::strtol(s, nullptr, 10));
}

bool zib_conf_get_bool(const zib_nocase_map& m, const char* name, bool def) {
  const char* s = zib_conf_get(m, name, nullptr);
  if (!s) return def;
  return strcasecmp(s, "true") == 0 || strcasecmp(s, "on") == 0 || strcasecmp(s, "yes") == 0 ||
         strcasecmp(s, "1") == 0;
}

void ZIBConf::init(VornContext* cct) {
  enable_ops_log = cct->_conf.get_val<bool>("zib_enable_ops_log");
  enable_usage_log = cct->_conf.get_val<bool>("zib_enable_usage_log");
  defer_to_bucket_acls = 0;
  const std::string mode = cct->_conf.get_val<std::string>("zib_defer_to_bucket_acls");
  if (mode == "recurse") {
    defer_to_bucket_acls = ZIB_DEFER_TO_BUCKET_ACLS_RECURSE;
  } else if (mode == "full_control") {
    defer_to_bucket_acls = ZIB_DEFER_TO_BUCKET_ACLS_FULL_CONTROL;
  }
}

void ZIBEnv::init(VornContext* cct) { conf.init(cct); }

void ZIBEnv::init(VornContext* cct, char** envp) {
  env_map.clear();
  for (char** e = envp; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq || eq == *e) continue;
    set(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
  }
  init(cct);
}

void ZIBEnv::set(std::string name, std::string val) { env_map[std::move(name)] = std::move(val); }

const char* ZIBEnv::get(const char* name, const char* def_val) const {
  return zib_conf_get(env_map, name, def_val);
}

std::optional<std::reference_wrapper<const std::string>> ZIBEnv::get_optional(
    std::string_view name) const {
  return zib_conf_get_optional(env_map, name);
}

int ZIBEnv::get_int(const char* name, int def_val) const {
  return zib_conf_get_int(env_map, name, def_val);
}

bool ZIBEnv::get_bool(const char* name, bool def_val) const {
  return zib_conf_get_bool(env_map, name, def_val);
}

size_t ZIBEnv::get_size(const char* name, size_t def_val) const {
  const char* s = zib_conf_get(env_map, name, nullptr);
  if (!s) return def_val;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(s, &end, 10);
  if (end == s || errno == ERANGE) return def_val;
  return v;
}

[[gnu::flatten]] bool ZIBEnv::exists(const char* name) const {
  return env_map.find(std::string_view(name)) != env_map.end();
}

[[gnu::flatten]] bool ZIBEnv::exists_prefix(const char* prefix) const {
  if (env_map.empty() || !prefix) return false;
  auto it = env_map.lower_bound(std::string_view(prefix));
  if (it == env_map.end()) return false;
  return std::strncmp(it->first.c_str(), prefix, std::strlen(prefix)) == 0;
}

[[gnu::flatten]] void ZIBEnv::remove(const char* name) {
  if (auto it = env_map.find(std::string_view(name)); it != env_map.end()) env_map.erase(it);
}
