// Shared set-up of the libFuzzer targets (tests/fuzz): one process-wide context whose gateway
// log statements all run and are captured instead of written, a small in-memory store of known
// users and an account for the readers that resolve owners and grantees, and the per-input
// scope that keeps both from growing over a run.
#pragma once

#include <string>
#include <vector>

#include "common/context.h"
#include "sal/memory_store.h"
#include "zib/records/account_info.h"
#include "zib/records/user_info.h"

namespace fuzz {

// The context, made on first use and installed as g_vorn_context for the process. Only
// level-0 lines of the gateway's subsystem are gathered, and they are captured instead of
// written. A target whose checks read log lines raises the level with gather_all_log_lines()
// and pays for it: each line also lands in the log's recent-lines ring, whose allocations do
// not balance within one input, so libFuzzer runs its slow leak check after many inputs.
inline VornContext* context() {
  static VornContext* const cct = [] {
    auto* c = new VornContext();
    c->_conf.set_val("debug_zib", "0");
    c->_log->set_stderr_level(-2, -2);
    c->_log->set_capture(true);
    g_vorn_context = c;
    return c;
  }();
  return cct;
}

inline void gather_all_log_lines() { context()->_conf.set_val("debug_zib", "20"); }

// The captured texts of the current input, in order.
inline std::vector<std::string> log_lines() {
  std::vector<std::string> out;
  for (auto& e : context()->_log->captured()) out.push_back(std::move(e.text));
  return out;
}

// The account of the store below.
inline constexpr char kAccountId[] = "ZIB01234567890123456";

// The store, made once for the process (a store starts a thread; a fresh one per input would
// cost that each time). It holds the users "bob" (Bob, bob@example.com), "t1$alice" (Alice,
// alice@example.com) and "t1$oidc$sub" (Federated), and the account kAccountId (Acme,
// admin@acme.example). A target that changes it puts it back as it was before its input ends.
inline zib::sal::MemoryStore& store() {
  static zib::sal::MemoryStore* const s = [] {
    auto* m = new zib::sal::MemoryStore(context());
    const auto add_user = [m](const char* id, const char* name, const char* email) {
      ZIBUserInfo info;
      info.user_id.from_str(id);
      info.display_name = name;
      m->put_user(info, email);
    };
    add_user("bob", "Bob", "bob@example.com");
    add_user("t1$alice", "Alice", "alice@example.com");
    add_user("t1$oidc$sub", "Federated", "");
    ZIBAccountInfo account;
    account.name = "Acme";
    m->put_account(kAccountId, account, "admin@acme.example");
    return m;
  }();
  return *s;
}

// Held for the run of one input: the log capture starts empty, and when the input is done the
// capture and the store's call log are emptied again. So an input frees what it allocated
// there; libFuzzer takes a run that allocates more than it frees for a possible leak and runs
// the (slow) leak check after it.
class InputScope {
 public:
  InputScope() { context()->_log->clear_captured(); }
  ~InputScope() {
    context()->_log->clear_captured();
    store().clear_calls();
  }
  InputScope(const InputScope&) = delete;
  InputScope& operator=(const InputScope&) = delete;
};

}  // namespace fuzz
