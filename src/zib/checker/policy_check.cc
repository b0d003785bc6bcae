/*
 * Reads a policy text, evaluates it for one request and prints the outcome, with results on
 * standard output and complaints on standard error. evaluate goes from stream to text to parsed
 * policy to effect; a standard exception on that way is reported here and then passed on, so the
 * caller only has to choose an exit status.
 */
#include "zib/checker/policy_check.h"

#include <exception>
#include <iostream>
#include <system_error>

#include "buffer/list.h"
#include "common/context.h"
#include "log/escape.h"
#include "zib/ids/arn.h"
#include "zib/policy/eval.h"
#include "zib/policy/identity.h"
#include "zib/policy/policy.h"
#include "zib/policy/trace.h"

namespace zib::policy_check {

void usage(std::string_view cmdname) {
  std::cout << "usage: " << zib::log_escaped(cmdname) << " [options...] ACTION POLICY\n"
            << "options:\n"
            << "  -t | --tenant=TENANT\ttenant owning the resource the policy governs\n"
            << "  -e | --environment=KEY=VALUE\tPair to set in the environment\n"
            << "  -I | --identity=IDENTITY\tIdentity against which to test\n"
            << "  -R | --resource=ARN\tResource to test access to\n"
            << "\n"
            << "  ACTION\tAction to test against, e.g. s3:GetObject\n"
            << "  POLICY\tFilename of the policy or - for standard input\n"
            << std::flush;
}

int helpful_exit(std::string_view cmdname) {
  std::cerr << zib::log_escaped(cmdname) << " -h for usage" << std::endl;
  return 1;
}

void evaluate(VornContext* cct, const std::string* tenant, const std::string& name,
              std::istream& in, const zib::IAM::Environment& env,
              std::optional<std::reference_wrapper<const zib::auth::Identity>> identity,
              uint64_t action, std::optional<std::reference_wrapper<const zib::ARN>> resource) {
  try {
    vorn::buffer::list bl;
    if (int r = bl.read_stream(in); r < 0) {
      // read_stream reports failure as a negative error number, while std::system_error wants the
      // positive one, hence the sign change. Thrown inside the try block, it is reported by the
      // handler below.
      throw std::system_error(-r, std::generic_category(), "reading the policy");
    }
    std::string text = bl.to_str();

    bool reject_invalid_principals;
    {
      // The lock covers only the read of the option. The inner block ends before the policy is
      // parsed, so parsing and evaluation do not hold the configuration lock.
      std::lock_guard l(cct->_conf.get_lock());
      reject_invalid_principals =
          cct->_conf.get_config().get_val<bool>("zib_policy_reject_invalid_principals");
    }

    const zib::IAM::Policy policy(cct, tenant, std::move(text), reject_invalid_principals);
    const zib::IAM::LogOut out(std::cout);
    // The trace is written to standard output during this call, so it comes before the verdict.
    const zib::IAM::Effect effect = policy.eval(env, identity, action, resource, out);
    switch (effect) {
      case zib::IAM::Effect::Allow:
        std::cout << "Allow" << std::endl;
        break;
      case zib::IAM::Effect::Deny:
        std::cout << "Deny" << std::endl;
        break;
      case zib::IAM::Effect::Pass:
        std::cout << "Pass" << std::endl;
        break;
    }
  } catch (const zib::IAM::PolicyParseException& e) {
    std::cerr << zib::log_escaped(name) << ": " << zib::log_escaped(e.what()) << std::endl;
    throw;
  } catch (const std::exception& e) {
    std::cerr << zib::log_escaped(name) << ": caught exception: " << zib::log_escaped(e.what())
              << std::endl;
    // A bare throw passes on the same exception object with its full type.
    throw;
  }
}

}  // namespace zib::policy_check
