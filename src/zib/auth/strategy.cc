#include "zib/auth/strategy.h"

#include <cerrno>
#include <exception>
#include <utility>

#include "log/dout.h"
#include "log/escape.h"
#include "sal/driver.h"
#include "zib/acl/acl.h"
#include "zib/auth/local.h"
#include "zib/records/user_info.h"
#include "zib/request/errors.h"
#include "zib/request/req_state.h"

#define dout_subsys vorn_subsys_zib

namespace zib::auth {

namespace {

// What apply returns for a refusal: never 0 or a positive number, which callers would take
// for success. A reason of 0 stands for "denied" without a cause.
int refusal(int reason) {
  if (reason < 0) return reason;
  return reason == 0 ? -EACCES : -reason;
}

const char* status_text(Engine::AuthResult::Status status) {
  switch (status) {
    case Engine::AuthResult::Status::REJECTED:
      return " rejected with reason=";
    case Engine::AuthResult::Status::GRANTED:
      return " granted access";
    case Engine::AuthResult::Status::DENIED:
      break;
  }
  return " denied with reason=";
}

}  // namespace

void Strategy::add_engine(Control ctrl_flag, const Engine& engine) {
  auth_stack.emplace_back(&engine, ctrl_flag);
}

Engine::AuthResult Strategy::authenticate(const DoutPrefixProvider* dpp, const req_state* s,
                                          optional_yield y) const {
  AuthResult strategy_result;
  for (const auto& [engine, control] : auth_stack) {
    ldpp_dout(dpp, 20) << get_name() << ": trying " << engine->get_name() << dendl;

    AuthResult engine_result;
    try {
      engine_result = engine->authenticate(dpp, s, y);
    } catch (const int err) {
      engine_result = AuthResult::deny(err);
    }

    const auto status = engine_result.get_status();
    if (status == AuthResult::Status::GRANTED) {
      ldpp_dout(dpp, 20) << engine->get_name() << status_text(status) << dendl;
    } else {
      ldpp_dout(dpp, 20) << engine->get_name() << status_text(status) << engine_result.reason
                         << dendl;
    }

    bool take = true;
    bool stop = false;
    switch (status) {
      case AuthResult::Status::REJECTED:
        take = control != Control::IGNORE_DENIAL;
        stop = true;
        break;
      case AuthResult::Status::GRANTED:
        stop = control != Control::MUST_SUCCEED;
        break;
      case AuthResult::Status::DENIED:
        take = control != Control::IGNORE_DENIAL;
        stop = control == Control::MUST_SUCCEED;
        break;
    }
    // Moving replaces (and so releases) the previous applier and completer; a result that is
    // not taken releases its own when it goes out of scope.
    if (take) strategy_result = std::move(engine_result);
    if (stop) break;
  }
  return strategy_result;
}

int Strategy::apply(const DoutPrefixProvider* dpp, const Strategy& auth_strategy, req_state* s,
                    optional_yield y) noexcept {
  AuthResult result;
  try {
    result = auth_strategy.authenticate(dpp, s, y);
  } catch (const int err) {
    ldpp_dout(dpp, 5) << "auth engine threw err=" << err << dendl;
    return refusal(err);
  } catch (const std::exception& e) {
    ldpp_dout(dpp, 5) << "auth engine threw unexpected err: " << zib::log_escaped(e.what())
                      << dendl;
    return -EPERM;
  }

  if (result.get_status() != AuthResult::Status::GRANTED) {
    ldpp_dout(dpp, 5) << "Failed the auth strategy, reason=" << result.reason << dendl;
    const int reason = refusal(result.reason);
    switch (reason) {
      case -ERR_PRESIGNED_URL_EXPIRED:
        set_req_state_err(s, -EPERM, "The pre-signed URL has expired");
        return -EPERM;
      case -ERR_PRESIGNED_URL_DISABLED:
        set_req_state_err(s, -EPERM, "Presigned URLs are disabled by admin");
        return -EPERM;
      default:
        return reason;
    }
  }

  try {
    aplptr_t& applier = result.applier;
    s->store_user = applier->load_acct_info(dpp);
    s->permission_mask = applier->get_perm_mask();
    applier->modify_request_state(dpp, s);
    if (result.completer) result.completer->modify_request_state(dpp, s);
    // The owner is read before the identity is installed so that a throwing get_aclowner
    // leaves identity, completer and owner as they were.
    ACLOwner owner = applier->get_aclowner();
    s->identity = std::move(applier);
    s->auth_completer = std::move(result.completer);
    s->requester_owner = std::move(owner);
  } catch (const int err) {
    ldpp_dout(dpp, 5) << "applier threw err=" << err << dendl;
    return refusal(err);
  } catch (const std::exception& e) {
    ldpp_dout(dpp, 5) << "applier threw unexpected err: " << zib::log_escaped(e.what()) << dendl;
    return -EPERM;
  }
  return 0;
}

Engine::AuthResult AnonymousEngine::authenticate(const DoutPrefixProvider* /*dpp*/,
                                                 const req_state* s, optional_yield /*y*/) const {
  if (!is_applicable(s)) return AuthResult::deny(-EPERM);

  // The anonymous user is made from the request's own handle; without one there is nothing to
  // vouch for, and request input must not end the process.
  if (!s->store_user) return AuthResult::deny(-EACCES);

  ZIBUserInfo user_info;
  zib_get_anon_user(user_info);
  std::unique_ptr<zib::sal::User> user = s->store_user->clone();
  user->get_info() = user_info;

  aplptr_t applier = apl_factory.create_local_applier(cct, s, std::move(user), std::nullopt, {},
                                                      LocalApplier::NO_SUBUSER, std::nullopt,
                                                      LocalApplier::NO_ACCESS_KEY, 0);
  return AuthResult::grant(std::move(applier));
}

}  // namespace zib::auth
