/*
 * Turns the raw query text of a request into lookup maps, and its request variables into meta
 * headers. parse cuts and decodes the query and hands each pair to append, which files it by name,
 * so the lookups find nothing until parse has run. Plain and system arguments live in separate
 * maps, and a recognised sub-resource is recorded a second time in sub_resources. The meta headers
 * take another path: init_meta_info reads the environment, not the query, and merges variables
 * that fold to one header name through zib_add_amz_meta_header.
 */
#include "zib/request/http_args.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>

#include "common/strtol.h"
#include "log/dout.h"
#include "log/escape.h"
#include "zib/ids/env.h"
#include "zib/ids/text.h"
#include "zib/ids/url.h"
#include "zib/request/log_sanitize.h"
#include "zib/request/req_state.h"

#define dout_subsys vorn_subsys_zib

namespace {

// Matched whole and case-sensitively, so "uploadId" is recognised and "uploadid" is not.
constexpr std::string_view kS3SubResources[] = {
    "acl",        "cors",     "notification", "location",   "logging",      "usage",
    "lifecycle",  "delete",   "uploads",      "partNumber", "uploadId",     "versionId",
    "start-date", "end-date", "versions",     "versioning", "website",      "requestPayment",
    "torrent",    "tagging",  "append",       "position",   "policyStatus", "publicAccessBlock"};

constexpr std::string_view kResponseOverrides[] = {
    "response-content-type",  "response-content-language",    "response-expires",
    "response-cache-control", "response-content-disposition", "response-content-encoding"};

constexpr std::string_view kAdminSubResources[] = {"subuser", "key",  "caps",   "index", "policy",
                                                   "quota",   "list", "object", "sync"};

template <size_t N>
bool in_table(const std::string_view (&table)[N], std::string_view name) {
  return std::find(std::begin(table), std::end(table), name) != std::end(table);
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

}  // namespace

// Each length must equal that of its text, since init_meta_info both compares and cuts off that
// many characters: "HTTP_X_AMZ_" is 11. No prefix begins another, so a variable matches one row at
// most.
const meta_prefix_t meta_prefixes[] = {
    {"HTTP_X_AMZ_", 11},    {"HTTP_X_GOOG_", 12},      {"HTTP_X_QYB_", 11},     {"HTTP_X_ZIB_", 11},
    {"HTTP_X_OBJECT_", 14}, {"HTTP_X_CONTAINER_", 17}, {"HTTP_X_ACCOUNT_", 15}, {nullptr, 0},
};

int ZIBHTTPArgs::parse(const DoutPrefixProvider* dpp) {
  if (query_text.empty()) {
    return 0;
  }
  // Only a view is moved along, so query_text keeps its leading "?".
  std::string_view q = query_text;
  if (q.front() == '?') {
    q.remove_prefix(1);
  }
  size_t pos = 0;
  while (true) {
    const size_t end = q.find('&', pos);
    // Cutting at "&" comes before decoding, so an encoded one stays inside its value:
    // "a=1%262&b=3" gives "a=1&2" and "b=3", not three parts.
    const std::string_view part =
        q.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    NameVal nv(url_decode(part, true));
    nv.parse();
    std::string name = nv.get_name();
    // Lookups use lower-case names such as "x-amz-request-payer", and the maps compare
    // case-sensitively. "X-Amz-Date" is therefore stored as "x-amz-date"; names without this exact
    // spelling keep their case.
    if (name.find("X-Amz-") != std::string::npos) {
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    ldpp_dout(dpp, 10) << "name: " << zib::log_escaped(name)
                       << " val: " << zib::crypt_sanitize::query_arg{name, nv.get_val()} << dendl;
    append(name, nv.get_val());
    if (end == std::string_view::npos) {
      break;
    }
    pos = end + 1;
  }
  return 0;
}

// A repeated name overwrites its earlier value, so the last one in the query wins.
void ZIBHTTPArgs::append(const std::string& name, const std::string& val) {
  if (starts_with(name, "zibx-")) {
    system_args[name] = val;
  } else {
    arg_values[name] = val;
  }
  if (in_table(kS3SubResources, name)) {
    // Recorded in addition to the map chosen above, so get still finds "uploadId" as an ordinary
    // argument.
    sub_resources[name] = val;
  } else if (starts_with(name, "r")) {
    if (in_table(kResponseOverrides, name)) {
      sub_resources[name] = val;
      has_response_override = true;
    }
  } else if (!admin_subresource_seen && in_table(kAdminSubResources, name)) {
    sub_resources[name] = "";
    admin_subresource_seen = true;
  }
}

// The reference points into the map or at empty_text, so it stays valid while other arguments are
// added, but not after this one is removed.
const std::string& ZIBHTTPArgs::get(const std::string& name, bool* exists) const {
  auto iter = arg_values.find(name);
  const bool found = iter != arg_values.end();
  if (exists) {
    *exists = found;
  }
  return found ? iter->second : empty_text;
}

const std::string* ZIBHTTPArgs::get_optional(const std::string& name) const {
  auto iter = arg_values.find(name);
  return iter == arg_values.end() ? nullptr : &iter->second;
}

int ZIBHTTPArgs::get_int(const std::string& name, int* val, int def_val) const {
  auto iter = arg_values.find(name);
  if (iter == arg_values.end()) {
    *val = def_val;
    return 0;
  }
  std::string err;
  const int r = strict_strtol(iter->second, 10, &err);
  // The error text decides, not the number, because 0 is also a valid result.
  if (!err.empty()) {
    *val = def_val;
    return -EINVAL;
  }
  *val = r;
  return 0;
}

int ZIBHTTPArgs::get_bool(const std::string& name, bool* val, bool* exists) const {
  auto iter = arg_values.find(name);
  const bool found = iter != arg_values.end();
  if (exists) {
    *exists = found;
  }
  if (!found) {
    return 0;
  }
  const std::string& s = iter->second;
  if (zib_iequals(s, "true")) {
    *val = true;
  } else if (zib_iequals(s, "false")) {
    *val = false;
  } else {
    return -EINVAL;
  }
  return 0;
}

int ZIBHTTPArgs::get_bool(const char* name, bool* val, bool* exists) const {
  return get_bool(std::string(name), val, exists);
}

void ZIBHTTPArgs::get_bool(const char* name, bool* val, bool def_val) const {
  bool exists = false;
  // An absent argument also returns 0, hence the separate test of exists. Passing a bool pointer
  // selects the overload above and not this function, which would call itself without end.
  if (get_bool(name, val, &exists) < 0 || !exists) {
    *val = def_val;
  }
}

std::string ZIBHTTPArgs::sys_get(const std::string& name, bool* exists) const {
  auto iter = system_args.find(name);
  const bool found = iter != system_args.end();
  if (exists) {
    *exists = found;
  }
  return found ? iter->second : std::string();
}

void ZIBHTTPArgs::remove(const std::string& name) {
  arg_values.erase(name);
  system_args.erase(name);
  sub_resources.erase(name);
}

void zib_add_amz_meta_header(meta_map_t& x_meta_map, const std::string& k, const std::string& v) {
  auto it = x_meta_map.find(k);
  if (it == x_meta_map.end()) {
    x_meta_map.emplace(k, v);
    return;
  }
  std::string& old = it->second;
  // With "a  " stored and "b" added the result is "a,b". An old value that is empty or all
  // whitespace gives npos and is cut to nothing, leaving ",b".
  const size_t keep = old.find_last_not_of(" \t\n\v\f\r");
  old.resize(keep == std::string::npos ? 0 : keep + 1);
  old.append(",").append(v);
}

bool zib_set_amz_meta_header(meta_map_t& x_meta_map, const std::string& k, const std::string& v,
                             zib_set_action_if_set action) {
  // Looked up before the switch, since OVERWRITE and APPEND both create the entry.
  const bool present = x_meta_map.find(k) != x_meta_map.end();
  switch (action) {
    case OVERWRITE:
      x_meta_map[k] = v;
      break;
    case APPEND:
      zib_add_amz_meta_header(x_meta_map, k, v);
      break;
    case DISCARD:
      break;
  }
  return present;
}

void req_info::init_meta_info(const DoutPrefixProvider* dpp, bool* found_bad_meta,
                              uint32_t protocol_flags) {
  // Both maps are rebuilt from the environment, so a second call does not append every value to
  // itself.
  meta_headers.clear();
  crypt_headers.clear();
  static constexpr std::string_view kCryptPrefix = "x-amz-server-side-en";

  for (const auto& [var, value] : env->get_map()) {
    for (const meta_prefix_t* p = meta_prefixes; p->str; ++p) {
      if (var.compare(0, p->len, p->str) != 0) {
        continue;
      }
      ldpp_dout(dpp, 10) << "meta>> " << zib::log_escaped(var) << dendl;
      const std::string_view rest = std::string_view(var).substr(p->len);
      // The test runs backwards: it asks whether the rest is itself a beginning of "META_".
      // "META_" alone or an empty rest sets the flag, while "META_COLOR" is cut to "META_C", which
      // is too long to match.
      if (found_bad_meta && std::string_view("META_").starts_with(rest.substr(0, 6))) {
        *found_bad_meta = true;
      }
      std::string name = "x-amz-";
      name.reserve(6 + rest.size());
      for (char c : rest) {
        if (c == '_') {
          name.push_back('-');
        } else if (c == '-' && !(protocol_flags & ZIB_REST_SWIFT)) {
          name.push_back('_');
        } else {
          name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
      }
      // HTTP_X_AMZ_META_A and HTTP_X_GOOG_META_A both fold to "x-amz-meta-a", so their values are
      // joined with a comma.
      zib_add_amz_meta_header(meta_headers, name, value);
      if (std::string_view(name).starts_with(kCryptPrefix)) {
        // Here a later variable replaces an earlier one instead of being joined to it.
        crypt_headers[name] = value;
      }
    }
  }
  if (dpp) {
    for (const auto& [name, value] : meta_headers) {
      ldpp_dout(dpp, 10) << "x>> " << zib::log_escaped(name) << ":"
                         << zib::crypt_sanitize::x_meta_map{name, value} << dendl;
    }
  }
}
