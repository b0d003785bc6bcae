// zib_log_entry: the ops-log record of one request, as far as the identity appliers fill it
// (write_ops_log_entry). How entries are stored is the gateway's business. Plain value.
#pragma once

#include <optional>
#include <string>

#include "zib/auth/keystone_scope.h"

struct zib_log_entry {
  std::string access_key_id;
  std::string subuser;
  std::string account_id;
  std::string role_id;
  std::string identity;  // the remote applier's ops-log identity text
  std::optional<zib::keystone::ScopeInfo> keystone_scope;
};
