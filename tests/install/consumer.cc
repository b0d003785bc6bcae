// Parses one policy and decides two requests of one principal with the installed core,
// printing each verdict.

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "zib/ids/arn.h"
#include "zib/policy/action.h"
#include "zib/policy/identity.h"
#include "zib/policy/policy.h"
#include "zib/policy/principal.h"
#include "zib/policy/trace.h"

namespace {

// GetObject on a photo matches only the Allow, while DeleteObject matches both statements, because
// s3:* covers it too. The second request therefore depends on the IAM rule that an explicit deny
// overrides an allow.
constexpr std::string_view kPolicy = R"({
  "Version": "2012-10-17",
  "Statement": [
    {"Effect": "Allow", "Principal": {"AWS": "arn:aws:iam:::user/alice"},
     "Action": "s3:*", "Resource": "arn:aws:s3:::photos/*"},
    {"Effect": "Deny", "Principal": "*", "Action": "s3:DeleteObject",
     "Resource": "arn:aws:s3:::photos/*"}
  ]
})";

// The switch has no default, so a compiler can warn about an enumerator that is not handled; "?"
// is left for a value outside the enumeration.
const char* verdict(zib::IAM::Effect e) {
  switch (e) {
    case zib::IAM::Effect::Allow:
      return "Allow";
    case zib::IAM::Effect::Deny:
      return "Deny";
    case zib::IAM::Effect::Pass:
      return "Pass";
  }
  return "?";
}

}  // namespace

int main() {
  try {
    const std::string tenant;
    const zib::IAM::Policy policy(nullptr, &tenant, std::string(kPolicy), true);

    auto principal = zib::IAM::parse_principal("AWS:arn:aws:iam:::user/alice");
    const auto resource = zib::ARN::parse("arn:aws:s3:::photos/cat.jpg", false);
    // Must come before the dereferences below. The principal is moved from right afterwards, so it
    // must not be read again.
    if (!principal || !resource) {
      std::cerr << "the principal or the resource did not parse\n";
      return 1;
    }
    const zib::auth::PrincipalIdentity alice(std::move(*principal));

    for (const char* action_name : {"s3:GetObject", "s3:DeleteObject"}) {
      const auto action = zib::IAM::parse_action(action_name);
      if (!action) {
        std::cerr << action_name << " is not an action\n";
        return 1;
      }
      const auto effect = policy.eval({}, alice, *action, *resource, zib::IAM::LogOut());
      std::cout << action_name << " by alice on photos/cat.jpg: " << verdict(effect) << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "failed: " << e.what() << "\n";
    return 1;
  }
  // Verdicts are printed, not compared: exit status 0 means that both requests were decided,
  // whatever the answers were.
  return 0;
}
