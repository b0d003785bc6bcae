// ZIBHTTPArgs: the query arguments of one request (the `args` of req_info), split from the query
// text by parse and read by the permission checks and appliers through the lookups below; plus
// the meta-header maps' add and set helpers. An argument record belongs to its request and is
// not locked.
#pragma once

#include <boost/container/flat_map.hpp>
#include <cstdint>
#include <map>
#include <string>

class DoutPrefixProvider;

class ZIBHTTPArgs {
 public:
  std::string query_text;  // raw query, set by the front end before parse
  std::string empty_text;  // always empty: what get answers for an absent name
  std::map<std::string, std::string> arg_values;     // names not beginning with "zibx-"
  std::map<std::string, std::string> system_args;    // "zibx-" names, stored whole
  std::map<std::string, std::string> sub_resources;  // recognised sub-resources
  bool has_response_override = false;
  bool admin_subresource_seen = false;

  // Splits query_text at "&", URL-decodes each part ("+" is a blank) and appends it as
  // name=value; a name holding "X-Amz-" is lowered first. Logs each decoded argument at level
  // 10, the name escaped (zib::log_escaped) and the value through
  // zib::crypt_sanitize::query_arg, which hides credentials (passwords, tokens, signatures,
  // assertions, secrets) and customer keys and escapes the rest. Always 0.
  int parse(const DoutPrefixProvider* dpp);
  // Stores one argument and records it as sub-resource or response override when it is one.
  void append(const std::string& name, const std::string& val);

  // The value in arg_values, or empty_text. System arguments are only read by sys_get.
  const std::string& get(const std::string& name, bool* exists = nullptr) const;
  // The value in arg_values, or null.
  const std::string* get_optional(const std::string& name) const;
  // 0 with the value; 0 with def_val when absent; -EINVAL with def_val when the whole text is
  // not a decimal int (a zero byte inside makes it none).
  int get_int(const std::string& name, int* val, int def_val) const;
  // 0 and *val untouched when absent; 0 with the value when the whole text is "true" or
  // "false" in any case; -EINVAL and *val untouched for anything else ("true" and a zero byte
  // too).
  int get_bool(const std::string& name, bool* val, bool* exists = nullptr) const;
  int get_bool(const char* name, bool* val, bool* exists = nullptr) const;
  // As above, storing def_val when the argument is absent or invalid.
  void get_bool(const char* name, bool* val, bool def_val) const;
  // A copy of the system argument, or "".
  std::string sys_get(const std::string& name, bool* exists = nullptr) const;
  // Erases the name from arg_values, system_args and sub_resources.
  void remove(const std::string& name);
};

// Header name to value, sorted by name: req_info's meta and crypt headers.
using meta_map_t = boost::container::flat_map<std::string, std::string>;

// How zib_set_amz_meta_header treats its value.
enum zib_set_action_if_set : uint8_t {
  DISCARD = 0,    // store nothing
  OVERWRITE = 1,  // replace any old value
  APPEND = 2,     // as zib_add_amz_meta_header
};

// Stores the header; a present one becomes its old value without trailing whitespace, ",",
// and the new value.
void zib_add_amz_meta_header(meta_map_t& x_meta_map, const std::string& k, const std::string& v);
// Applies `action`; returns whether `k` was present before the call.
bool zib_set_amz_meta_header(meta_map_t& x_meta_map, const std::string& k, const std::string& v,
                             zib_set_action_if_set action);

// The request-variable prefixes whose variables are meta headers, ended by a row without text.
struct meta_prefix_t {
  const char* str;
  int len;
};
extern const meta_prefix_t meta_prefixes[];
