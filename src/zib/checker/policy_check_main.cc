// zib-policy-check: evaluates one IAM policy for one request and prints the trace and effect.

#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "common/argparse.h"
#include "common/common_init.h"
#include "common/entity_name.h"
#include "global/global_init.h"
#include "log/escape.h"
#include "zib/checker/policy_check.h"
#include "zib/ids/arn.h"
#include "zib/policy/action.h"
#include "zib/policy/condition.h"
#include "zib/policy/identity.h"
#include "zib/policy/principal.h"

namespace {

// The checker is a utility: no monitor configuration, no daemon steps.
constexpr int kCheckerInitFlags = CINIT_FLAG_NO_DAEMON_ACTIONS | CINIT_FLAG_NO_MON_CONFIG;

}  // namespace

int main(int argc, char** argv) {
  using zib::policy_check::helpful_exit;
  const std::string_view cmdname = argv[0];
  auto args = argv_to_vec(argc, argv);
  // Answered before global_init, so asking for help needs no configuration.
  if (vorn_argparse_need_usage(args)) {
    zib::policy_check::usage(cmdname);
    return 0;
  }

  vorn::ContextRef cct = global_init(nullptr, args, VORN_ENTITY_TYPE_CLIENT,
                                     CODE_ENVIRONMENT_UTILITY, kCheckerInitFlags);
  common_init_finish(cct.get());

  std::string tenant;
  zib::IAM::Environment env;
  std::optional<zib::ARN> resource;
  std::optional<zib::auth::PrincipalIdentity> identity;
  std::string val;
  // The loop header has no increment because a matching helper takes the option and its value out
  // of args and leaves i at what follows. Only the last branch steps on, past a word that stays
  // for the count check below.
  for (auto i = args.begin(); i != args.end();) {
    if (vorn_argparse_double_dash(args, i)) {
      break;
    } else if (vorn_argparse_witharg(args, i, &val, "--tenant", "-t", nullptr)) {
      tenant = std::move(val);
    } else if (vorn_argparse_witharg(args, i, &val, "--environment", "-e", nullptr)) {
      const auto eq = val.find('=');
      // The first "=" splits the pair: "a=b=c" gives key "a" and value "b=c", "a=" gives an empty
      // value, and "a" or "=b" is refused.
      if (val.empty() || eq == std::string::npos || eq == 0) return helpful_exit(cmdname);
      env.emplace(val.substr(0, eq), val.substr(eq + 1));
    } else if (vorn_argparse_witharg(args, i, &val, "--resource", "-R", nullptr)) {
      // Wildcards are off, so the fields before the resource part must be concrete:
      // "arn:aws:s3:::b" is accepted, "arn:*:s3:::b" is not.
      resource = zib::ARN::parse(val, false);
      if (!resource) return helpful_exit(cmdname);
    } else if (vorn_argparse_witharg(args, i, &val, "--identity", "-I", nullptr)) {
      std::string errmsg;
      auto principal = zib::IAM::parse_principal(std::move(val), &errmsg);
      if (!principal) {
        std::cerr << zib::log_escaped(errmsg) << std::endl;
        return helpful_exit(cmdname);
      }
      identity.emplace(std::move(*principal));
    } else {
      ++i;
    }
  }

  // With the options removed, exactly ACTION and POLICY must remain, in that order.
  if (args.size() != 2) return helpful_exit(cmdname);

  const std::string action_name = args[0];
  const auto action = zib::IAM::parse_action(action_name);
  if (!action) {
    std::cerr << zib::log_escaped(action_name) << " is not a valid action." << std::endl;
    return helpful_exit(cmdname);
  }

  try {
    const std::string policy_name = args[1];
    // These optionals refer to the locals of main instead of copying them, and stay empty when the
    // option was not given.
    std::optional<std::reference_wrapper<const zib::auth::Identity>> ida;
    if (identity) ida = *identity;
    std::optional<std::reference_wrapper<const zib::ARN>> res;
    if (resource) res = *resource;
    if (policy_name == "-") {
      zib::policy_check::evaluate(cct.get(), &tenant, "(stdin)", std::cin, env, ida, *action, res);
    } else {
      std::ifstream in(policy_name);
      if (!in.is_open()) {
        std::cerr << "Can't read " << zib::log_escaped(policy_name) << std::endl;
        return 1;
      }
      zib::policy_check::evaluate(cct.get(), &tenant, policy_name, in, env, ida, *action, res);
    }
  } catch (const std::exception&) {
    // evaluate has already written the reason, so only the status is left to set.
    return 1;
  }
  // The status tells whether the evaluation worked, not what it decided: Deny and Pass also end in
  // 0, so a script has to read the verdict line.
  return 0;
}
