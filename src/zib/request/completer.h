// The gateway's companion of a grant, kept by the request state beside the identity
// (req_state::auth_completer). Implemented outside this system; the authentication strategy
// calls modify_request_state only.
#pragma once

#include <memory>

class DoutPrefixProvider;
struct req_state;  // zib/request/req_state.h

namespace zib::auth {

class Completer {
 public:
  virtual ~Completer() = default;
  virtual bool complete() = 0;
  virtual void modify_request_state(const DoutPrefixProvider* dpp, req_state* s) = 0;
};

using cmplptr_t = std::shared_ptr<Completer>;

}  // namespace zib::auth
