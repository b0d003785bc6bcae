// A web-identity session as its applier receives it from the engine that verified the token:
// subject, issuer, audience, client id, claims, the session's principal tags and the role's
// tags, all client-chosen texts. The applier must publish them without crashing: the query
// arguments carry the token's facts, every claim becomes a condition key under the provider,
// and of the principal tags only those within the rules (no "aws:" start, key at most 128
// bytes, value at most 256) are taken, at most 50, while every role tag is taken.
// Input (FuzzedDataProvider): the texts first; from the end, the counts and flags.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "log/dout_prefix.h"
#include "support/fuzz_fixture.h"
#include "zib/auth/ops_log_entry.h"
#include "zib/auth/web_identity.h"
#include "zib/ids/env.h"
#include "zib/policy/principal.h"
#include "zib/request/req_state.h"

namespace {

using zib::auth::WebIdentityApplier;

bool valid_principal_tag(const std::string& key, const std::string& value) {
  return !key.starts_with("aws:") && !value.starts_with("aws:") && key.size() <= 128 &&
         value.size() <= 256;
}

std::size_t count_keys(const zib::IAM::Environment& env, const std::string& key) {
  return env.count(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The tag checks report through log lines; gather them all.
  static const bool gathering = (fuzz::gather_all_log_lines(), true);
  (void)gathering;
  const fuzz::InputScope scope;
  FuzzedDataProvider in(data, size);
  const std::uint8_t flags = in.ConsumeIntegral<std::uint8_t>();

  WebIdentityApplier::Token token;
  token.sub = in.ConsumeRandomLengthString(64);
  token.iss = in.ConsumeRandomLengthString(64);
  token.aud = in.ConsumeRandomLengthString(32);
  token.client_id = in.ConsumeRandomLengthString(32);
  token.user_name = in.ConsumeRandomLengthString(32);
  const int claims = in.ConsumeIntegralInRange<int>(0, 8);
  for (int i = 0; i < claims; ++i) {
    std::string name = in.ConsumeRandomLengthString(32);
    token.claims.emplace(std::move(name), in.ConsumeRandomLengthString(64));
  }
  std::optional<WebIdentityApplier::principal_tags_t> principal_tags;
  std::size_t valid = 0;
  if (flags & 1) {
    principal_tags.emplace();
    // Enough pairs to pass the limit of 50; the short ones repeat, so the set keeps fewer.
    const int n = in.ConsumeIntegralInRange<int>(0, 64);
    for (int i = 0; i < n; ++i) {
      std::string key = in.ConsumeRandomLengthString(160);
      principal_tags->emplace(std::move(key), in.ConsumeRandomLengthString(300));
    }
    for (const auto& [key, value] : *principal_tags) valid += valid_principal_tag(key, value);
  }
  std::optional<WebIdentityApplier::role_tags_t> role_tags;
  if (flags & 2) {
    role_tags.emplace();
    const int n = in.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < n; ++i) {
      std::string key = in.ConsumeRandomLengthString(32);
      role_tags->emplace(std::move(key), in.ConsumeRandomLengthString(32));
    }
  }
  std::optional<ZIBAccountInfo> account;
  if (flags & 4) {
    account.emplace();
    account->id = zib_account_id(fuzz::kAccountId);
    account->name = "Acme";
  }
  const std::string sub = token.sub;
  const std::string iss = token.iss;
  const std::string client_id = token.client_id;
  const auto claimed = token.claims;
  const std::string tenant = in.ConsumeRandomLengthString(16);
  const WebIdentityApplier applier(fuzz::context(), &fuzz::store(), std::move(token),
                                   in.ConsumeRandomLengthString(32), tenant, role_tags,
                                   principal_tags, account);

  ZIBEnv env;
  const ZIBProcessEnv penv;
  req_state s(fuzz::context(), penv, &env, 1);
  const NoDoutPrefix dpp(fuzz::context(), 41);
  applier.modify_request_state((flags & 8) ? nullptr : &dpp, &s);

  const auto& args = s.info.args;
  if (args.get("sub") != sub || args.get("provider_id") != iss ||
      args.get("client_id") != client_id) {
    std::abort();
  }
  // The provider's URL (the issuer less its first scheme or "www." text) names the provider.
  const std::string idp = applier.get_idp_url();
  if (!applier.is_identity(zib::auth::Principal::make_oidc_provider(idp)) ||
      applier.is_identity(zib::auth::Principal::make_wildcard())) {
    std::abort();
  }
  for (const auto& [name, value] : claimed) {
    if (count_keys(s.iam_environment, idp + ":" + name) == 0) std::abort();
  }
  // Accepted principal tags first (within the rules, at most 50), then every role tag.
  const std::size_t accepted = valid < 50 ? valid : 50;
  const std::size_t roles = role_tags ? role_tags->size() : 0;
  if (s.principal_tags.size() != accepted + roles ||
      count_keys(s.iam_environment, "aws:TagKeys") != accepted) {
    std::abort();
  }
  for (std::size_t i = 0; i < accepted; ++i) {
    const auto& [key, value] = s.principal_tags[i];
    if (!key.starts_with("aws:PrincipalTag/") || !valid_principal_tag(key.substr(17), value)) {
      std::abort();
    }
  }

  std::ostringstream out;
  applier.to_str(out);
  const ACLOwner owner = applier.get_aclowner();
  if (!applier.is_owner_of(owner.id)) std::abort();
  zib_log_entry entry;
  applier.write_ops_log_entry(entry);
  return 0;
}
