// Policy documents from outside: the parser must refuse bad text only with
// PolicyParseException, and a policy it accepts must evaluate and print without throwing. No
// text of the policy or the request can forge a trace line: no line reads as a verdict, and
// none holds a control character but the tabs and CR LF line ends of the policy document.
// Input: one flag byte (bit 0: tenant "acme", bit 1: reject invalid principals), then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "zib/ids/arn.h"
#include "zib/policy/action.h"
#include "zib/policy/eval.h"
#include "zib/policy/identity.h"
#include "zib/policy/policy.h"
#include "zib/policy/principal.h"
#include "zib/policy/print.h"
#include "zib/policy/trace.h"

namespace {

using zib::ARN;
using zib::auth::PrincipalIdentity;
using zib::IAM::Environment;
using zib::IAM::LogOut;
using zib::IAM::Policy;
using zib::IAM::PolicyPrincipal;

struct Fixture {
  Environment env{
      {"aws:SourceIp", "10.1.2.3"},
      {"aws:SourceIp", "2001:db8::1"},
      {"aws:CurrentTime", "2024-05-06T07:08:09Z"},
      {"aws:EpochTime", "1714979289"},
      {"aws:SecureTransport", "true"},
      {"aws:username", "alice"},
      {"aws:UserId", "anonymous"},
      {"s3:prefix", "home/alice/"},
      {"s3:prefix", "home/"},
      {"s3:max-keys", "10"},
      {"s3:x-amz-acl", "public-read"},
      {"aws:PrincipalTag/team", "blue"},
      {"aws:SourceArn", "arn:aws:s3:::bucket"},
      {"custom:binary", "aGVsbG8="},
      // Request texts may hold zero bytes, which every comparison must read as characters.
      {"s3:prefix", std::string("home/\0alice/", 12)},
      {"aws:SourceArn", std::string("arn:aws:s3:::bucket\0-x", 22)},
      {"aws:SecureTransport", std::string("false\0", 6)},
  };
  PrincipalIdentity user{zib::IAM::parse_principal("AWS:arn:aws:iam::acme:user/alice").value()};
  PrincipalIdentity role{zib::IAM::parse_principal("AWS:arn:aws:iam::acme:role/admin").value()};
  PrincipalIdentity everybody{zib::auth::Principal::make_wildcard()};
  ARN object{zib::Partition::aws, zib::Service::s3, "", "acme", "bucket/home/alice/file"};
  ARN bucket{zib::Partition::aws, zib::Service::s3, "", "", "bucket"};
  ARN iam_user{zib::Partition::aws, zib::Service::iam, "", "acme", "user/alice"};
  ARN nul_object{zib::Partition::aws, zib::Service::s3, "", "acme",
                 std::string("bucket/home/alice\0.html", 23)};
  std::string tenant = "acme";
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// The trace lines and print forms keep their outside texts escaped.
void check_lines(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    if (line == "Allow" || line == "Deny" || line == "Pass") std::abort();
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      const bool layout = c == '\t' || (c == '\r' && i + 1 == line.size() && end < text.size());
      if (((c < 0x20 || c == 0x7f) && !layout) ||
          (c == 0xc2 && i + 1 < line.size() &&
           (static_cast<unsigned char>(line[i + 1]) & 0xe0) == 0x80)) {
        std::abort();
      }
    }
    start = end + 1;
  }
}

void evaluate(const Policy& p, const Fixture& f) {
  std::ostream null_stream(nullptr);
  std::ostringstream trace;
  const LogOut traced(trace);
  const LogOut silent;
  const std::uint64_t actions[] = {zib::IAM::s3GetObject, zib::IAM::s3PutObject,
                                   zib::IAM::s3ListBucket, zib::IAM::iamGetUser};
  const PrincipalIdentity* identities[] = {&f.user, &f.role, &f.everybody};
  const ARN* resources[] = {&f.object, &f.bucket, &f.iam_user, &f.nul_object};
  for (std::size_t i = 0; i < 4; ++i) {
    for (const LogOut* out : {&traced, &silent}) {
      PolicyPrincipal type = PolicyPrincipal::Other;
      p.eval(f.env, *identities[i % 3], actions[i], *resources[i % 3], *out, type);
      p.eval(f.env, std::nullopt, actions[i], std::nullopt, *out);
      p.eval({}, *identities[(i + 1) % 3], actions[i], *resources[(i + 2) % 4], *out);
    }
  }
  p.eval_principal(f.env, f.role, traced);
  p.eval_conditions(f.env, traced);
  zib::IAM::is_public(p, traced);
  zib::IAM::is_public(p, silent);
  check_lines(trace.str());
  std::ostringstream printed;
  printed << p;
  if (printed.str().find_first_of("\r\n\t") != std::string::npos) std::abort();
  check_lines(printed.str());
}

// Requests built from the policy itself reach the comparisons a fixed request never would:
// each condition's values as request values, and the statements' own principals and resources.
void evaluate_against_itself(const Policy& p, const Fixture& f) {
  constexpr std::size_t kMax = 4;
  Environment env = f.env;
  std::vector<PrincipalIdentity> identities;
  std::vector<const ARN*> resources;
  for (const auto& s : p.statements) {
    for (const auto& c : s.conditions) {
      for (std::size_t i = 0; i < c.values.size() && i < kMax; ++i) env.emplace(c.key, c.values[i]);
    }
    for (const auto& pr : s.principals) {
      if (identities.size() < kMax) identities.emplace_back(pr);
    }
    for (const auto& r : s.resources) {
      if (resources.size() < kMax) resources.push_back(&r);
    }
  }
  std::ostringstream trace;
  const LogOut traced(trace);
  const LogOut silent;
  for (const LogOut* out : {&traced, &silent}) {
    p.eval(env, std::nullopt, zib::IAM::s3GetObject, std::nullopt, *out);
    for (const auto& id : identities) {
      PolicyPrincipal type = PolicyPrincipal::Other;
      p.eval(env, id, zib::IAM::s3GetObject, f.object, *out, type);
    }
    for (const ARN* r : resources) p.eval(env, f.user, zib::IAM::s3ListBucket, *r, *out);
  }
  p.eval_conditions(env, traced);
  zib::IAM::is_public(p, traced);
  check_lines(trace.str());
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// No text of an accepted policy holds a zero byte: "\u0000" refuses the document.
void check_no_zero_byte(const Policy& p) {
  bool found = p.id && has_nul(*p.id);
  for (const auto& s : p.statements) {
    found |= s.sid && has_nul(*s.sid);
    for (const auto* set : {&s.principals, &s.not_principals}) {
      for (const auto& pr : *set) {
        found |= has_nul(pr.get_tenant()) || has_nul(pr.get_id()) || has_nul(pr.get_idp_url()) ||
                 has_nul(pr.get_raw());
      }
    }
    for (const auto* set : {&s.resources, &s.not_resources}) {
      for (const auto& r : *set)
        found |= has_nul(r.region) || has_nul(r.account) || has_nul(r.resource);
    }
    for (const auto& c : s.conditions) {
      found |= has_nul(c.key);
      for (const auto& v : c.values) found |= has_nul(v);
    }
  }
  if (found) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Fixture& f = fixture();
  const std::string* tenant = (data[0] & 1) ? &f.tenant : nullptr;
  const bool reject = (data[0] & 2) != 0;
  std::optional<Policy> p;
  try {
    p.emplace(nullptr, tenant, std::string(reinterpret_cast<const char*>(data) + 1, size - 1),
              reject);
  } catch (const zib::IAM::PolicyParseException& e) {
    // The refusal points into the text and says where.
    if (e.result().Offset() > size - 1 ||
        std::string_view(e.what()).substr(0, 20) != "At character offset ") {
      std::abort();
    }
    return 0;
  }
  check_no_zero_byte(*p);
  evaluate(*p, f);
  evaluate_against_itself(*p, f);
  return 0;
}
