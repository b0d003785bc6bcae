// Authentication of one gateway request: the identity applier that a granting engine hands
// over, the engine interface with its result, the strategy that runs engines in order and
// installs the winner in the request state, and the anonymous engine. The gateway builds the
// concrete strategies and engines; the appliers of zib/auth/local.h and its neighbours derive
// from IdentityApplier.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/optional_yield.h"
#include "zib/policy/identity.h"
#include "zib/policy/policy.h"
#include "zib/records/account_info.h"
#include "zib/request/completer.h"

class DoutPrefixProvider;
class VornContext;
struct req_state;  // zib/request/req_state.h

namespace zib::sal {
class User;  // sal/driver.h
}

namespace zib::auth {

// An authenticated requester: the identity that policies and ACLs ask, plus what it takes to
// put that identity into a request. Belongs to one request; not shared between threads.
class IdentityApplier : public Identity {
 public:
  ~IdentityApplier() override = default;

  // The requesting user's store handle. Depending on the applier it is loaded, created or
  // only named; an applier may hand its handle over once and yield none afterwards. Called
  // once per request, by Strategy::apply.
  virtual std::unique_ptr<zib::sal::User> load_acct_info(const DoutPrefixProvider* dpp) = 0;

  // Adds the identity's facts (condition keys, policies, arguments) to the request.
  virtual void modify_request_state(const DoutPrefixProvider* dpp, req_state* s) const = 0;
};

using aplptr_t = std::unique_ptr<IdentityApplier>;

// One way of authenticating a request. Built once and then only read: authenticate may run
// for many requests at once.
class Engine {
 public:
  // An engine's answer: rejected outright, granted with an applier (and maybe a completer),
  // or denied. A default result is denied with -EACCES.
  struct AuthResult {
    enum class Status { REJECTED, GRANTED, DENIED };

    bool rejected = false;
    // Negative error number of a denial or rejection; 0 for a grant.
    int32_t reason = -EACCES;
    aplptr_t applier;
    cmplptr_t completer;

    static AuthResult reject(int32_t reason) {
      AuthResult r;
      r.rejected = true;
      r.reason = reason;
      return r;
    }
    static AuthResult grant(aplptr_t applier, cmplptr_t completer = nullptr) {
      AuthResult r;
      r.reason = 0;
      r.applier = std::move(applier);
      r.completer = std::move(completer);
      return r;
    }
    static AuthResult deny(int32_t reason) {
      AuthResult r;
      r.reason = reason;
      return r;
    }

    Status get_status() const {
      if (rejected) return Status::REJECTED;
      return applier ? Status::GRANTED : Status::DENIED;
    }
  };
  using result_t = AuthResult;

  virtual ~Engine() = default;

  virtual const char* get_name() const noexcept = 0;
  // May throw a bare negative error number (int), which callers read as a denial with that
  // reason, or a standard exception.
  virtual AuthResult authenticate(const DoutPrefixProvider* dpp, const req_state* s,
                                  optional_yield y) const = 0;
};

// An ordered list of engines, each under a control value that says what its answer means for
// the whole. Refers to its engines (which must outlive it); concrete strategies name
// themselves and add their engines. Filled once, then only read.
class Strategy : public Engine {
 public:
  enum class Control {
    MUST_SUCCEED = 0,   // a denial or rejection ends it; a grant may still be replaced
    STOP_ON_GRANT = 1,  // a grant or rejection ends it; a denial is taken and it goes on
    IGNORE_DENIAL = 2,  // a grant ends it; a denial is skipped, a rejection ends it unheard
  };

  // Tries the engines in the order they were added and combines their answers; a strategy
  // without engines denies with -EACCES. dpp may be null (nothing is logged).
  AuthResult authenticate(const DoutPrefixProvider* dpp, const req_state* s,
                          optional_yield y) const override;

  // Authenticates the request and, on a grant, installs the applier's user, permission mask,
  // facts, identity and owner (and the completer) in `s`. Returns 0 only for a grant that was
  // installed; otherwise a negative error number with the request's identity left as it was:
  // a refusal's reason, or a bare number thrown by an engine or applier, as -abs(n), and
  // -EACCES for 0. An expired or disabled pre-signed URL sets the request's error and returns
  // -EPERM. Lets no exception escape.
  static int apply(const DoutPrefixProvider* dpp, const Strategy& auth_strategy, req_state* s,
                   optional_yield y) noexcept;

  // Appends `engine` under `ctrl_flag`; engines are tried in the order they were added.
  void add_engine(Control ctrl_flag, const Engine& engine);

 private:
  std::vector<std::pair<const Engine*, Control>> auth_stack;
};

}  // namespace zib::auth

// Builds the local applier (zib::auth::LocalApplier) that the anonymous engine grants.
// Implemented by the gateway; `extra` is the factory's own and the anonymous engine passes 0.
class LocalApplierFactory {
 public:
  virtual ~LocalApplierFactory() = default;
  virtual zib::auth::aplptr_t create_local_applier(
      VornContext* cct, const req_state* s, std::unique_ptr<zib::sal::User> user,
      std::optional<ZIBAccountInfo> account, std::vector<zib::IAM::Policy> policies,
      const std::string& subuser, const std::optional<uint32_t>& perm_mask,
      const std::string& access_key_id, uint32_t extra) const = 0;
};

namespace zib::auth {

// Grants every applicable request the identity of the user "anonymous": no subuser, no access
// key, no account, no policies, no permission mask. The anonymous user is a clone of the
// request's store_user handle; a request without one is denied. Derived engines narrow
// is_applicable. Read-only after construction.
class AnonymousEngine : public Engine {
 public:
  AnonymousEngine(VornContext* cct, const LocalApplierFactory& apl_factory)
      : cct(cct), apl_factory(apl_factory) {}

  const char* get_name() const noexcept override { return "zib::auth::AnonymousEngine"; }
  // Denies with -EPERM when is_applicable says no, and with -EACCES when the request holds no
  // store_user handle.
  AuthResult authenticate(const DoutPrefixProvider* dpp, const req_state* s,
                          optional_yield y) const override;

 protected:
  virtual bool is_applicable(const req_state*) const noexcept { return true; }

 private:
  VornContext* cct;
  const LocalApplierFactory& apl_factory;
};

}  // namespace zib::auth
