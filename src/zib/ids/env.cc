#include "zib/ids/env.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/context.h"

const char* zib_conf_get(const zib_nocase_map& m, const char* name, const char* def) {
  auto it = m.find(name);
  return it == m.end() ? def : it->second.c_str();
}

std::optional<std::reference_wrapper<const std::string>> zib_conf_get_optional(
    const zib_nocase_map& m, const std::string& name) {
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
    const std::string& name) const {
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

bool ZIBEnv::exists(const char* name) const { return env_map.count(name) != 0; }

bool ZIBEnv::exists_prefix(const char* prefix) const {
  if (env_map.empty() || !prefix) return false;
  auto it = env_map.lower_bound(prefix);
  if (it == env_map.end()) return false;
  return std::strncmp(it->first.c_str(), prefix, std::strlen(prefix)) == 0;
}

void ZIBEnv::remove(const char* name) { env_map.erase(name); }
