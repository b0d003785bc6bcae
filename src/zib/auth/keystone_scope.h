// The scope of a keystone token: who the token is for, its project, roles and application
// credential. Carried by the remote applier into the ops-log entry; this core only copies it.
// Plain value.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zib::keystone {

struct ScopeInfo {
  struct domain_t {
    std::string id;
    std::string name;
    friend bool operator==(const domain_t&, const domain_t&) = default;
  };
  struct user_t {
    std::string id;
    std::string name;
    domain_t domain;
    friend bool operator==(const user_t&, const user_t&) = default;
  };
  struct project_t {
    std::string id;
    std::string name;
    domain_t domain;
    friend bool operator==(const project_t&, const project_t&) = default;
  };
  struct app_cred_t {
    std::string id;
    std::string name;
    bool restricted = false;
    friend bool operator==(const app_cred_t&, const app_cred_t&) = default;
  };

  user_t user;
  std::optional<project_t> project;
  std::vector<std::string> roles;
  std::optional<app_cred_t> app_cred;

  friend bool operator==(const ScopeInfo&, const ScopeInfo&) = default;
};

}  // namespace zib::keystone
