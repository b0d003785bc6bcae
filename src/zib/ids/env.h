// ZIBEnv: one request's variables in CGI form (REQUEST_METHOD, HTTP_HOST, HTTP_X_AMZ_...), keyed
// without regard to case, with typed getters; plus ZIBConf, the gateway settings a request
// copies at start. One environment belongs to one request; concurrent reads are safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class VornContext;

// Orders names as strcasecmp does in the C locale (ASCII letters folded, then bytes unsigned),
// but over every byte: names that differ only past a zero byte are different names, and a name
// comes before its extensions. Negative, zero or positive as `a` comes before, with or after `b`.
int zib_nocase_compare(std::string_view a, std::string_view b) noexcept;

// The map order of zib_nocase_compare; lookups take any text without a copy.
struct ltstr_nocase {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    return zib_nocase_compare(a, b) < 0;
  }
};

using zib_nocase_map = std::map<std::string, std::string, ltstr_nocase>;

// The stored value, or def (which may be null) when the name is absent.
const char* zib_conf_get(const zib_nocase_map& m, const char* name, const char* def);
std::optional<std::reference_wrapper<const std::string>> zib_conf_get_optional(
    const zib_nocase_map& m, std::string_view name);
// The value's leading decimal number (strtol rules, low 32 bits), or def when absent.
int zib_conf_get_int(const zib_nocase_map& m, const char* name, int def);
// True for "true", "on", "yes" or "1" in any case; def when absent.
bool zib_conf_get_bool(const zib_nocase_map& m, const char* name, bool def);

struct ZIBConf {
  int enable_ops_log = 0;
  int enable_usage_log = 0;
  uint8_t defer_to_bucket_acls = 0;  // 0, or 1 for "recurse", 2 for "full_control"

  void init(VornContext* cct);
};

enum { ZIB_DEFER_TO_BUCKET_ACLS_RECURSE = 1, ZIB_DEFER_TO_BUCKET_ACLS_FULL_CONTROL = 2 };

class ZIBEnv {
 public:
  ZIBConf conf;

  void init(VornContext* cct);
  // Fills the variables from "NAME=value" texts up to a null; skips texts that are empty, have
  // no "=" or begin with "=". A later name in any case replaces the value of an earlier one.
  void init(VornContext* cct, char** envp);

  void set(std::string name, std::string val);
  const char* get(const char* name, const char* def_val = nullptr) const;
  std::optional<std::reference_wrapper<const std::string>> get_optional(
      std::string_view name) const;
  int get_int(const char* name, int def_val = 0) const;
  bool get_bool(const char* name, bool def_val = false) const;
  // The value as an unsigned decimal (strtoull rules; "-1" wraps); def_val when absent,
  // without digits or out of range.
  size_t get_size(const char* name, size_t def_val = 0) const;
  bool exists(const char* name) const;
  // Whether the first name not below prefix (ignoring case) starts with it (respecting case).
  bool exists_prefix(const char* prefix) const;
  void remove(const char* name);
  const zib_nocase_map& get_map() const { return env_map; }

 private:
  zib_nocase_map env_map;
};
