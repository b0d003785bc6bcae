// The short ways a request sets an access control list: a canned ACL name and the
// x-amz-grant-* headers. Both builders refuse bad input only by their result, and the policy
// either builds for owners the store knows writes as an access control policy document that
// parse_policy reads back to the very same policy.
// Input (FuzzedDataProvider): the canned name, the five header values; from the end, the
// requester, the bucket owner, the ownership setting and which headers are present.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "log/dout_prefix.h"
#include "support/fuzz_fixture.h"
#include "zib/ids/env.h"
#include "zib/request/acl_s3.h"
#include "zib/request/canned_acl.h"
#include "zib/request/errors.h"

namespace {

using zib::s3::ObjectOwnership;

// Owners the requester and the bucket owner are drawn from; all but the first are stored.
const ACLOwner& owner_at(std::uint8_t i) {
  static const ACLOwner owners[] = {
      {parse_owner("anonymous"), ""},
      {parse_owner("bob"), "Bob"},
      {parse_owner("t1$alice"), "Alice"},
      {parse_owner(fuzz::kAccountId), "Acme"},
  };
  return owners[i % 4];
}

bool stored(const ACLOwner& o) { return !(o == owner_at(0)); }

// The policy written as a document reads back as itself.
void check_reads_back(const ZIBAccessControlPolicy& policy) {
  std::ostringstream doc;
  zib::s3::write_policy_xml(policy, doc);
  const NoDoutPrefix dpp(fuzz::context(), 41);
  ZIBAccessControlPolicy back;
  std::string err;
  if (zib::s3::parse_policy(&dpp, null_yield, &fuzz::store(), doc.str(), back, err) != 0 ||
      !(back == policy)) {
    std::abort();
  }
}

void canned(const ACLOwner& requester, const ACLOwner& bucket_owner, ObjectOwnership ownership,
            const std::string& name) {
  ZIBAccessControlPolicy policy;
  std::string err;
  const int r = zib::s3::create_canned_acl(requester, bucket_owner, ownership, name, policy, err);
  if (r == -ERR_ACL_NOT_SUPPORTED) {
    if (ownership != ObjectOwnership::BucketOwnerEnforced || !policy.acl.get_grant_map().empty()) {
      std::abort();
    }
    return;
  }
  if (r != 0 && r != -EINVAL) std::abort();
  // The requester's full control comes first, and no name adds more than two grants after it.
  const auto& grants = policy.acl.get_grant_map();
  if (grants.empty() || grants.size() > 3) std::abort();
  if (r == 0 && stored(requester) && stored(bucket_owner)) check_reads_back(policy);
}

void headers(const ACLOwner& requester, FuzzedDataProvider& in, std::uint8_t present) {
  static const char* const kNames[] = {"HTTP_X_AMZ_GRANT_READ", "HTTP_X_AMZ_GRANT_WRITE",
                                       "HTTP_X_AMZ_GRANT_READ_ACP", "HTTP_X_AMZ_GRANT_WRITE_ACP",
                                       "HTTP_X_AMZ_GRANT_FULL_CONTROL"};
  ZIBEnv env;
  for (int i = 0; i < 5; ++i) {
    std::string value = in.ConsumeRandomLengthString(256);
    if (present & (1u << i)) env.set(kNames[i], std::move(value));
  }
  const NoDoutPrefix dpp(fuzz::context(), 41);
  ZIBAccessControlPolicy policy;
  const int r =
      zib::s3::create_policy_from_headers(&dpp, null_yield, &fuzz::store(), requester, env, policy);
  if (r > 0) std::abort();
  if (r == 0 && stored(requester)) check_reads_back(policy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::InputScope scope;
  FuzzedDataProvider in(data, size);
  const ACLOwner& requester = owner_at(in.ConsumeIntegral<std::uint8_t>());
  const ACLOwner& bucket_owner = owner_at(in.ConsumeIntegral<std::uint8_t>());
  // Stored settings may hold any byte; 3 stands for one outside the enumeration.
  const auto ownership = static_cast<ObjectOwnership>(in.ConsumeIntegralInRange<int>(0, 3));
  const std::uint8_t present = in.ConsumeIntegral<std::uint8_t>();
  const std::string name = in.ConsumeRandomLengthString(64);
  canned(requester, bucket_owner, ownership, name);
  headers(requester, in, present);
  return 0;
}
