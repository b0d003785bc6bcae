/*
 * Makes and checks account ids and names, and moves ids in and out of JSON as plain strings. The
 * checks stop at the first broken rule and write to err only on failure, so the caller's text
 * stays untouched on success.
 */
#include "zib/ids/account.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "common/random.h"
#include "common/utf8.h"

void encode_json_impl(std::string_view name, const zib_account_id& id, vorn::Formatter* f) {
  f->dump_string(name, id);
}

void decode_json_obj(zib_account_id& id, JSONObj* obj) { id.assign(obj->get_data()); }

namespace zib::account {

namespace {

void set_err(std::string* err, std::string_view text) {
  if (err) err->assign(text);
}

// Unlike std::isdigit, this range test does not depend on the locale and is defined for negative
// char values.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string generate_id(VornContext* cct) {
  char buf[id_length + 1];
  gen_rand_numeric(cct, buf, sizeof buf);
  // The buffer is first filled with digits over its whole length; the prefix then overwrites the
  // first three, leaving 17 random ones. The order of the two calls matters.
  std::memcpy(buf, id_prefix.data(), id_prefix.size());
  return std::string(buf, id_length);
}

bool validate_id(std::string_view id, std::string* err) {
  if (id.size() != id_length) {
    set_err(err, "account id must be 20 bytes long");
    return false;
  }
  if (!id.starts_with(id_prefix)) {
    set_err(err, "account id must start with ZIB");
    return false;
  }
  if (!std::all_of(id.begin() + id_prefix.size(), id.end(), is_ascii_digit)) {
    set_err(err, "account id must end with numeric digits");
    return false;
  }
  return true;
}

bool validate_name(std::string_view name, std::string* err) {
  if (name.empty()) {
    set_err(err, "account name must not be empty");
    return false;
  }
  // "$" separates the parts of a user id's text, and ":" the fields of an ARN.
  if (name.find('$') != std::string_view::npos) {
    set_err(err, "account name must not contain $");
    return false;
  }
  if (name.find(':') != std::string_view::npos) {
    set_err(err, "account name must not contain :");
    return false;
  }
  // check_utf8 takes an int length; a longer name cannot be checked, so it is refused.
  if (name.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      check_utf8(name.data(), static_cast<int>(name.size())) != 0) {
    set_err(err, "account name must be valid utf8");
    return false;
  }
  return true;
}

}  // namespace zib::account
