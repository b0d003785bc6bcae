/*
 * Checks the identity that stands for a calling service. It matches only a service principal
 * carrying exactly its own text, owns nothing, holds no permissions, and hands out references to
 * one shared empty tenant and account. Most cases ask the object directly; one goes through a
 * parsed policy, so that a statement's principal list is seen to reach the same comparison.
 */
#include "zib/auth/service.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "zib/acl/acl.h"
#include "zib/policy/policy.h"
#include "zib/records/account_info.h"

namespace {

using zib::auth::Principal;
using zib::auth::ServiceIdentity;

TEST(ServiceIdentity, MatchesOnlyAServicePrincipalOfTheSameText) {
  const ServiceIdentity id("sns.amazonaws.com");
  struct Case {
    Principal principal;
    bool expected;
  };
  // Two rows differ from the id only in letter case or a trailing space, so the comparison may
  // neither fold nor trim. The user, role and provider rows carry the same text under another
  // kind.
  const Case cases[] = {
      {Principal::make_service("sns.amazonaws.com"), true},
      {Principal::make_service("SNS.amazonaws.com"), false},
      {Principal::make_service("sns.amazonaws.com "), false},
      {Principal::make_wildcard(), false},
      {Principal::make_user("", "sns.amazonaws.com"), false},
      {Principal::make_role("", "sns.amazonaws.com"), false},
      {Principal::make_tenant(""), false},
      {Principal::make_oidc_provider("sns.amazonaws.com"), false},
  };
  for (const auto& c : cases) {
    std::ostringstream os;
    os << c.principal;
    SCOPED_TRACE(os.str());
    EXPECT_EQ(id.is_identity(c.principal), c.expected);
  }
}

TEST(ServiceIdentity, MatchesAStatementThroughThePolicy) {
  const ServiceIdentity id("svc");
  const zib::IAM::Policy policy(
      nullptr, nullptr,
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":"svc"},)"
      R"("Action":"s3:*","Resource":"*"}]})",
      true);
  ASSERT_EQ(policy.statements.size(), 1u);
  EXPECT_TRUE(id.matches_any_principal(policy.statements[0].principals));
  EXPECT_FALSE(ServiceIdentity("other").matches_any_principal(policy.statements[0].principals));
}

TEST(ServiceIdentity, HasNoRights) {
  const ServiceIdentity id("svc");
  // The last user has the service's own text as its id, yet that gives no ownership.
  const zib_owner owners[] = {zib_user{"", "anonymous"}, zib_user{"", ""}, zib_user{"t", "svc"},
                              zib_account_id("ZIB12345678901234567")};
  for (const auto& o : owners) {
    EXPECT_FALSE(id.is_owner_of(o));
    EXPECT_FALSE(id.is_root_of(o));
  }
  EXPECT_FALSE(id.is_anonymous());
  EXPECT_FALSE(id.is_admin());
  EXPECT_FALSE(id.is_root());
  EXPECT_EQ(id.get_perm_mask(), 0u);
  // Both the service's id and the empty name are granted 15 here, and the answer is still 0.
  EXPECT_EQ(id.get_perms_from_aclspec(nullptr, {{"svc", 15}, {"", 15}}), 0u);
  EXPECT_EQ(id.get_identity_type(), 1u);
  EXPECT_FALSE(id.get_caller_identity());
  EXPECT_EQ(id.get_acct_name(), "");
  EXPECT_EQ(id.get_subuser(), "");
  const ACLOwner owner = id.get_aclowner();
  EXPECT_TRUE(owner.empty());
  EXPECT_EQ(owner.id, zib_owner(zib_user{}));
  EXPECT_EQ(owner.display_name, "");
  std::ostringstream os;
  id.to_str(os);
  EXPECT_EQ(os.str(), "zib::auth::ServiceIdentity(id=svc)");
}

TEST(ServiceIdentity, TenantAndAccountAreTheSameEmptyObjectsEverywhere) {
  const ServiceIdentity a("a");
  const ServiceIdentity b("b");
  // Addresses are compared, not values: two separate empty strings would be equal but would fail
  // here.
  const std::string* tenant = &a.get_tenant();
  const std::optional<ZIBAccountInfo>* account = &a.get_account();
  EXPECT_EQ(tenant, &b.get_tenant());
  EXPECT_EQ(account, &b.get_account());
  EXPECT_TRUE(tenant->empty());
  EXPECT_FALSE(account->has_value());
  std::vector<const void*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes its own slot, so no lock is needed. The temporary identity is gone after
    // the statement, so the address must belong to something that outlives it.
    threads.emplace_back([&, i] { seen[i] = &ServiceIdentity("x").get_tenant(); });
  }
  for (auto& t : threads) t.join();
  for (const void* p : seen) EXPECT_EQ(p, tenant);
}

}  // namespace
