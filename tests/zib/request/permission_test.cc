/*
 * Tests how policies and ACLs decide on bucket, object and user access, and which log line and
 * level records the reason. PermTest supplies policies built from JSON and a captured log;
 * BucketPermTest and ObjectPermTest run the checks on a scripted TestState, while RequestPermTest
 * runs them on a req_state whose bucket comes from a memory store. TestIdentity plays the
 * requester in all of them. The log collects over a whole test, so a test clears it where a line
 * from an earlier check could be mistaken for a new one.
 */
#include "zib/request/permission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/optional_yield.h"
#include "common/test_context.h"
#include "log/dout_prefix.h"
#include "log/subsystem_map.h"
#include "sal/memory_store.h"
#include "support/acl_builders.h"
#include "support/log_lines.h"
#include "zib/ids/env.h"
#include "zib/policy/print.h"
#include "zib/records/account_info.h"
#include "zib/request/req_state.h"

namespace {

using zib::IAM::Effect;
using zib::IAM::Policy;
namespace IAM = zib::IAM;

// In RequestPermTest account B owns the bucket and account A is the requester's owner, so an
// identity placed in B is in the owner's account and one placed in A makes a cross-account
// request.
constexpr char kAcctA[] = "ZIB00000000000000001";
constexpr char kAcctB[] = "ZIB00000000000000002";

zib_user user(const char* id) { return zib_user(std::string_view(id)); }

zib_obj_key obj_key() {
  zib_obj_key key;
  key.name = "obj";
  return key;
}

// A requester: matches principals whose id is its name, holds the ACL grants keyed by its
// name, and owns what it is told to own.
class TestIdentity : public zib::auth::Identity {
 public:
  std::string name;
  uint32_t type = zib::auth::TYPE_ZIB;
  // Compared for equality with a bucket's, object's or account's owner. An identity made with the
  // default empty list owns nothing.
  std::vector<zib_owner> owns;
  std::optional<ZIBAccountInfo> account;
  std::string tenant;

  TestIdentity(std::string name, std::vector<zib_owner> owns = {})
      : name(std::move(name)), owns(std::move(owns)) {}

  ACLOwner get_aclowner() const override { return {}; }
  uint32_t get_perms_from_aclspec(const DoutPrefixProvider*,
                                  const aclspec_t& aclspec) const override {
    // A name missing from the spec yields 0, meaning no permission bits, which is different from
    // refusing outright: another ACL or a policy may still grant.
    auto it = aclspec.find(name);
    return it == aclspec.end() ? 0 : it->second;
  }
  bool is_admin() const override { return false; }
  bool is_owner_of(const zib_owner& o) const override {
    return std::find(owns.begin(), owns.end(), o) != owns.end();
  }
  bool is_root() const override { return type == zib::auth::TYPE_ROOT; }
  uint32_t get_perm_mask() const override { return PERM_FULL_CONTROL; }
  void to_str(std::ostream& out) const override { out << name; }
  // A wildcard matches anyone and a tenant principal matches nobody. Otherwise only the id is
  // compared, not the principal's kind, so user/R and role/R both match an identity named R, which
  // the role rows of the evaluation table depend on.
  bool is_identity(const zib::auth::Principal& p) const override {
    return p.is_wildcard() || (!p.is_tenant() && p.get_id() == name);
  }
  uint32_t get_identity_type() const override { return type; }
  std::optional<zib::ARN> get_caller_identity() const override { return std::nullopt; }
  std::string get_acct_name() const override { return {}; }
  std::string get_subuser() const override { return {}; }
  const std::string& get_tenant() const override { return tenant; }
  const std::optional<ZIBAccountInfo>& get_account() const override { return account; }
};

// The account goes in twice: as an owner, which answers is_owner_of, and as the account record,
// which get_account returns. An identity with just one of them would be inconsistent.
TestIdentity in_account(std::string name, const char* account_id,
                        uint32_t type = zib::auth::TYPE_ZIB) {
  TestIdentity id(std::move(name), {zib_owner(zib_account_id(account_id))});
  ZIBAccountInfo info;
  info.id = zib_account_id(account_id);
  id.account = info;
  id.type = type;
  return id;
}

// A permission state with a scripted referer and requester-pays answer.
class TestState : public perm_state_base {
 public:
  const char* referer = nullptr;
  // Three answers are possible: true agrees to pay, false does not, and no value stands for an
  // answer that was not recognised. Both of the latter lead to refusal on a requester-pays bucket.
  std::optional<bool> payer;

  // Starts with a full permission mask and no public access block, so that a refusal comes from
  // the policies or ACLs under test until a test narrows these members itself.
  TestState(VornContext* cct, const IAM::Environment* env, const zib::auth::Identity* id)
      : perm_state_base(cct, env, id, ZIBBucketInfo(), zib::s3::ObjectOwnership::ObjectWriter,
                        PERM_FULL_CONTROL, false, {}) {
    // Filled in after the base is built, as the base receives an empty ZIBBucketInfo. The owner
    // has to equal the one held by the "owner" identity, or the owner's exemptions would not
    // apply.
    bucket_info.bucket.name = "bkt";
    bucket_info.owner = user("owner");
  }
  const char* get_http_referer() const override { return referer; }
  std::optional<bool> is_requester_payer() const override { return payer; }
};

// One statement; `principal` is the JSON value of "Principal", or empty for none.
std::string statement(const char* effect, const std::string& principal, const char* action = "s3:*",
                      const char* resource = "*") {
  // Pieces are joined without escaping, so the arguments must already be valid inside JSON.
  // Passing "\"*\"" as principal gives {"Effect": "Allow", "Principal": "*", "Action": "s3:*",
  // "Resource": "*"} for an Allow; a bare * would not parse.
  std::string s = std::string(R"({"Effect": ")") + effect + "\"";
  // Identity and session policies carry no principal, so the member is left out altogether instead
  // of being written empty.
  if (!principal.empty()) s += R"(, "Principal": )" + principal;
  return s + R"(, "Action": ")" + action + R"(", "Resource": ")" + resource + "\"}";
}

// The result is an object and fits statement()'s principal as it is:
// aws("arn:aws:iam:::user/alice") gives {"AWS": ["arn:aws:iam:::user/alice"]}.
std::string aws(const std::string& arn) { return R"({"AWS": [")" + arn + R"("]})"; }

class PermTest : public ::testing::Test {
 protected:
  // Declared before dpp, whose initialiser calls ctx.cct(); members are built in declaration
  // order, so swapping the two would use a context that does not exist yet.
  vorn::test::ScopedContext ctx;
  NoDoutPrefix dpp{ctx.cct(), vorn_subsys_zib};
  IAM::Environment env;
  zib::ARN bucket_arn;

  PermTest() : bucket_arn(make_bucket()) {}
  // Some of the asserted lines are logged at level 20. With a lower setting they would not be
  // captured and level_of would return -1 for them.
  void SetUp() override { ctx.cct()->_conf.set_val("debug_zib", "20"); }

  // Uses the same name as the buckets of TestState and RequestPermTest, so the ARN
  // arn:aws:s3:::bkt made from it fits the checks of all fixtures.
  static zib_bucket make_bucket() {
    zib_bucket b;
    b.name = "bkt";
    return b;
  }

  // Wraps one statement in a policy document. The null argument means the policy belongs to no
  // tenant; the tenant test further down builds its policies itself to pass one.
  Policy policy(const std::string& statement_json) {
    return Policy(ctx.cct(), nullptr,
                  R"({"Version": "2012-10-17", "Statement": [)" + statement_json + "]}", false);
  }
  Policy allow_all() { return policy(statement("Allow", "")); }
  Policy deny_all() { return policy(statement("Deny", "")); }
  // Covers s3:PutObject alone, so for any other action it gives Pass, not Deny. Tests use it as a
  // policy that is present but has no say.
  Policy allow_other_action() { return policy(statement("Allow", "", "s3:PutObject")); }

  bool logged(const std::string& line) const { return log_lines::logged(ctx, line); }
  // The level the line was logged at, or -1 when it was not logged.
  int level_of(const std::string& line) const {
    // The whole text must be equal, and the first match wins: if a line was logged twice at
    // different levels, the earlier level is returned.
    for (const auto& e : ctx.captured()) {
      if (e.text == line) return e.prio;
    }
    return -1;
  }
  bool logged_prefix(const std::string& prefix) const {
    return log_lines::logged_prefix(ctx, prefix);
  }
};

// ---- Policy evaluation ----

TEST_F(PermTest, EvaluateIamPoliciesCombinesVerdicts) {
  // The role R differs from alice in its identity type as well as its name. For a role, a resource
  // policy naming user/R stands for the role session, and its allow holds even when the session
  // policies pass; one naming role/R needs the session policies to allow as well.
  enum class Who { alice, role_r };
  struct Case {
    const char* what;
    Who who;
    std::vector<std::string> identity;  // statements, one policy each
    std::string resource;               // a statement, or empty for no resource policy
    std::vector<std::string> session;
    // Handed to the evaluation as an argument of its own; the identity's type stays as it is, so
    // these rows do not use TYPE_ROOT.
    bool account_root;
    Effect expected;
    // The end of the expected log line, following the function's name. It tells apart rows that
    // share a verdict, such as an allow from the identity policy and one from the resource policy.
    const char* reason;
  };
  const std::string allow = statement("Allow", "");
  const std::string deny = statement("Deny", "");
  // The action evaluated below is s3GetObject, so this policy contributes Pass. It shows that a
  // policy which is present but silent neither allows nor blocks by itself.
  const std::string allow_put_only = statement("Allow", "", "s3:PutObject");
  // An explicit deny in any layer ends the evaluation, even for the account root. Without session
  // policies, one allow from the resource policy, the identity policies or root status is enough.
  // Once session policies exist they must allow too, so identity {allow} with session
  // {allow_put_only} gives Pass, and root status no longer helps.
  const Case cases[] = {
      {"nothing",
       Who::alice,
       {},
       "",
       {},
       false,
       Effect::Pass,
       ": implicit deny from identity-based policy"},
      {"nothing, account root",
       Who::alice,
       {},
       "",
       {},
       true,
       Effect::Allow,
       ": granted to account root"},
      {"identity deny",
       Who::alice,
       {allow, deny},
       "",
       {},
       true,
       Effect::Deny,
       ": explicit deny from identity-based policy"},
      {"identity allow, resource deny",
       Who::alice,
       {allow},
       statement("Deny", aws("arn:aws:iam:::user/alice")),
       {},
       false,
       Effect::Deny,
       ": explicit deny from resource-based policy"},
      {"resource allow",
       Who::alice,
       {allow_put_only},
       statement("Allow", aws("arn:aws:iam:::user/alice")),
       {},
       false,
       Effect::Allow,
       ": allowed by resource-based policy"},
      {"identity allow",
       Who::alice,
       {allow_put_only, allow},
       "",
       {},
       false,
       Effect::Allow,
       ": allowed by identity-based policy"},
      {"session deny",
       Who::alice,
       {allow},
       "",
       {deny},
       false,
       Effect::Deny,
       ": explicit deny from session policy"},
      {"session and identity allow",
       Who::alice,
       {allow},
       "",
       {allow},
       false,
       Effect::Allow,
       ": allowed by session and identity-based policy"},
      {"session allow, resource allow through role principal",
       Who::role_r,
       {},
       statement("Allow", aws("arn:aws:iam:::role/R")),
       {allow},
       false,
       Effect::Allow,
       ": allowed by session and resource-based policy"},
      {"session allow, resource allow through user principal",
       Who::alice,
       {},
       statement("Allow", aws("arn:aws:iam:::user/alice")),
       {allow},
       false,
       Effect::Pass,
       ": implicit deny from session policy"},
      {"session pass, identity allow",
       Who::alice,
       {allow},
       "",
       {allow_put_only},
       false,
       Effect::Pass,
       ": implicit deny from session policy"},
      {"session pass, resource allow through role session",
       Who::role_r,
       {},
       statement("Allow", aws("arn:aws:iam:::user/R")),
       {allow_put_only},
       false,
       Effect::Allow,
       ": allowed by resource-based policy"},
      {"session pass, resource allow through role principal",
       Who::role_r,
       {},
       statement("Allow", aws("arn:aws:iam:::role/R")),
       {allow_put_only},
       false,
       Effect::Pass,
       ": implicit deny from session policy"},
      {"session policies take away account root",
       Who::alice,
       {},
       "",
       {allow_put_only},
       true,
       Effect::Pass,
       ": implicit deny from session policy"},
  };
  for (const Case& c : cases) {
    // Several rows expect the same reason, so without clearing, a line left by an earlier row
    // could satisfy the level check of a later one.
    ctx.clear();
    TestIdentity id(c.who == Who::alice ? "alice" : "R");
    if (c.who == Who::role_r) id.type = zib::auth::TYPE_ROLE;
    std::vector<Policy> identity_policies;
    for (const auto& s : c.identity) identity_policies.push_back(policy(s));
    std::vector<Policy> session_policies;
    for (const auto& s : c.session) session_policies.push_back(policy(s));
    // Stays unset for an empty string, because having no resource policy is a different input from
    // having one that passes.
    std::optional<Policy> resource_policy;
    if (!c.resource.empty()) resource_policy = policy(c.resource);

    const Effect e =
        evaluate_iam_policies(&dpp, env, id, c.account_root, IAM::s3GetObject, bucket_arn,
                              resource_policy, identity_policies, session_policies);
    EXPECT_EQ(e, c.expected) << c.what;
    // For the second row this looks up "evaluate_iam_policies: granted to account root" at level
    // 10. A missing line gives -1, so the check covers both text and level.
    EXPECT_EQ(level_of(std::string("evaluate_iam_policies") + c.reason), 10) << c.what;
  }
}

// The fixture logs at level 20, so the silence comes from the null provider and not from the log
// level. The verdict must be the same as with a provider: root without policies is allowed.
TEST_F(PermTest, EvaluateWithoutProviderLogsNothing) {
  TestIdentity alice("alice");
  const Effect e = evaluate_iam_policies(nullptr, env, alice, true, IAM::s3GetObject, bucket_arn,
                                         std::nullopt, {}, {});
  EXPECT_EQ(e, Effect::Allow);
  EXPECT_TRUE(ctx.captured().empty());
}

TEST_F(PermTest, IdentityOrSessionPoliciesStopAtFirstDeny) {
  // The order matters: pass, allow, deny, allow. Evaluation has to go past the allow to find the
  // deny, and must then stop, because the last policy would add a third log line.
  const std::vector<Policy> policies = {allow_other_action(), allow_all(), deny_all(), allow_all()};
  // An empty list gives Pass, the same as a list whose policies do not cover the action. Absence
  // of policies is not a deny at this stage.
  EXPECT_EQ(eval_identity_or_session_policies(&dpp, {}, env, IAM::s3GetObject, bucket_arn),
            Effect::Pass);
  EXPECT_EQ(
      eval_identity_or_session_policies(&dpp, {policies[0]}, env, IAM::s3GetObject, bucket_arn),
      Effect::Pass);
  ctx.clear();
  EXPECT_EQ(eval_identity_or_session_policies(&dpp, policies, env, IAM::s3GetObject, bucket_arn),
            Effect::Deny);
  // The expected lines are built with the policy's own stream operator, so the test checks which
  // policies are logged without fixing how a policy is printed.
  std::ostringstream allow_text, deny_text;
  allow_text << policies[1];
  deny_text << policies[2];
  // Two lines for four policies: the first one passes and leaves no line, and the fourth is not
  // reached.
  EXPECT_EQ(ctx.texts(), (std::vector<std::string>{
                             "eval_identity_or_session_policies Allow from " + allow_text.str(),
                             "eval_identity_or_session_policies Deny from " + deny_text.str()}));
  // An allow is logged at 20 and a deny at 10, so at a setting of 10 the log shows the refusals
  // without a line for each allowing policy.
  EXPECT_EQ(level_of("eval_identity_or_session_policies Allow from " + allow_text.str()), 20);
  EXPECT_EQ(level_of("eval_identity_or_session_policies Deny from " + deny_text.str()), 10);
}

// A policy's texts are its author's: written to the log, they cannot end the line.
TEST_F(PermTest, PolicyLoggedWithControlCharactersEscaped) {
  // The raw string holds JSON escapes, which the parser turns into a real carriage return and
  // newline. NotResource makes the deny apply to all but the named ARN, so it hits the bucket and
  // the policy gets logged.
  const Policy deny = policy(
      R"({"Effect": "Deny", "Action": "s3:*", "NotResource": "arn:aws:s3:::x\r\nreq 9 forged"})");
  ctx.clear();
  EXPECT_EQ(eval_identity_or_session_policies(&dpp, {deny}, env, IAM::s3GetObject, bucket_arn),
            Effect::Deny);
  const std::vector<std::string> texts = ctx.texts();
  // Fatal on purpose, since texts[0] is read next and would be out of range on an empty log.
  ASSERT_EQ(texts.size(), 1u);
  const std::string& line = texts[0];
  EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  EXPECT_NE(line.find("arn:aws:s3:::x\\r\\nreq 9 forged"), std::string::npos) << line;
}

// Trace lines need both the option and a provider; with either missing there are none. The verdict
// is Allow in all three cases, so tracing cannot change a decision.
TEST_F(PermTest, PolicyTraceFollowsOption) {
  TestIdentity alice("alice");
  const std::optional<Policy> p = allow_all();
  struct Case {
    const char* trace;
    bool with_provider;
    bool expect_lines;
  };
  const Case cases[] = {{"false", true, false}, {"true", true, true}, {"true", false, false}};
  for (const Case& c : cases) {
    ctx.cct()->_conf.set_val("zib_iam_policy_trace", c.trace);
    ctx.clear();
    const Effect e = eval_policy_traced(c.with_provider ? &dpp : nullptr, p, env, std::nullopt,
                                        IAM::s3GetObject, bucket_arn);
    EXPECT_EQ(e, Effect::Allow);
    EXPECT_EQ(!ctx.captured().empty(), c.expect_lines) << c.trace << " " << c.with_provider;
  }
  // An absent policy gives Pass and not an error. The option is still "true" here from the last
  // case, so the traced path is the one being asked.
  EXPECT_EQ(eval_policy_traced(&dpp, std::nullopt, env, std::nullopt, IAM::s3GetObject, bucket_arn),
            Effect::Pass);
}

// ---- ACL permission table ----

TEST(ActionAclPermission, TableGivesNeededPermission) {
  struct Case {
    uint64_t action;
    uint32_t perm;
  };
  // PERM_INVALID marks actions that no ACL can grant. The last rows leave the S3 range: s3All + 1
  // is the first value past the table, and all bits set is the largest possible input, so both
  // check that the lookup stays within bounds.
  const Case cases[] = {
      {IAM::s3GetObject, PERM_READ},         {IAM::s3ListAllMyBuckets, PERM_READ},
      {IAM::s3PutObject, PERM_WRITE},        {IAM::s3BypassGovernanceRetention, PERM_WRITE},
      {IAM::s3GetBucketAcl, PERM_READ_ACP},  {IAM::s3GetBucketPublicAccessBlock, PERM_READ_ACP},
      {IAM::s3PutBucketAcl, PERM_WRITE_ACP}, {IAM::s3PostBucketLogging, PERM_WRITE_ACP},
      {IAM::s3All, PERM_FULL_CONTROL},       {IAM::s3PutPublicAccessBlock, PERM_INVALID},
      {IAM::s3DescribeJob, PERM_INVALID},    {IAM::s3GetAccountPublicAccessBlock, PERM_INVALID},
      {IAM::s3All + 1, PERM_INVALID},        {IAM::iamPutUserPolicy, PERM_INVALID},
      {~uint64_t{0}, PERM_INVALID},
  };
  for (const Case& c : cases) EXPECT_EQ(action_acl_permission(c.action), c.perm) << c.action;

  // Every S3 action has its row: 16 read, 17 write, 20 read-acp, 22 write-acp, 1 full
  // control and 7 that no ACL grants.
  std::map<uint32_t, int> counts;
  // The bound is inclusive because s3All has a row of its own. The counts add up to 16 + 17 + 20 +
  // 22 + 1 + 7 = 83, the actions 0 to 82, so a new S3 action or a moved row changes a count and
  // the numbers below must follow.
  for (uint64_t a = 0; a <= IAM::s3All; ++a) ++counts[action_acl_permission(a)];
  EXPECT_EQ(counts, (std::map<uint32_t, int>{{PERM_READ, 16},
                                             {PERM_WRITE, 17},
                                             {PERM_READ_ACP, 20},
                                             {PERM_WRITE_ACP, 22},
                                             {PERM_FULL_CONTROL, 1},
                                             {PERM_INVALID, 7}}));
}

// ---- Requester pays ----

TEST_F(PermTest, RequesterPaysRefusesAnonymousAndUnwillingRequesters) {
  struct Case {
    const char* what;
    bool requester_pays;
    const char* who;
    std::optional<bool> payer;
    bool expected;
  };
  // The owner is let through without an answer, and an anonymous requester is refused even when it
  // agrees to pay. For others only a clear yes counts; no answer is treated like a refusal.
  const Case cases[] = {
      {"not requester pays", false, "anonymous", std::nullopt, true},
      {"owner", true, "owner", std::nullopt, true},
      {"anonymous who would pay", true, "anonymous", true, false},
      {"agreed to pay", true, "alice", true, true},
      {"refused to pay", true, "alice", false, false},
      {"no answer", true, "alice", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The identity owns a user of its own name. That makes "owner" the owner of TestState's bucket
    // and gives "anonymous" the anonymous user's id, while alice owns just herself.
    TestIdentity id(c.who, {user(c.who)});
    TestState s(ctx.cct(), &env, &id);
    s.bucket_info.requester_pays = c.requester_pays;
    s.payer = c.payer;
    EXPECT_EQ(verify_requester_payer_permission(&s), c.expected) << c.what;
  }
}

// ---- Bucket checks on a permission state ----

class BucketPermTest : public PermTest {
 protected:
  // Owns nothing, not even user("alice"), so what she gets here comes from grants and policies and
  // not from ownership.
  TestIdentity alice{"alice"};
  TestIdentity owner{"owner", {user("owner")}};
  ZIBAccessControlPolicy user_acl;
  ZIBAccessControlPolicy bucket_acl;
  // The checks report here whether an ACL did the granting. check() does not reset it, so a test
  // that looks at it again after a successful ACL check sets it to false first.
  bool acl_granted = false;

  // The ACLs get owners but no grants. The owner matters: the user check accepts an ACL without an
  // owner, so leaving user_acl blank would let requests through.
  BucketPermTest() {
    user_acl.owner.id = user("alice");
    bucket_acl.owner.id = user("owner");
  }

  // With the defaults no policy is given at all, so the verdict is Pass and the ACLs decide. The
  // session policies are left empty in either case.
  bool check(TestState& s, uint64_t action, const std::optional<Policy>& bucket_policy = {},
             const std::vector<Policy>& identity_policies = {}) {
    return verify_bucket_permission(&dpp, &s, bucket_arn, false, user_acl, bucket_acl,
                                    bucket_policy, identity_policies, {}, action, &acl_granted);
  }
};

// Full control on the bucket ACL is the widest grant possible, so the refusals below must come
// from the action table or the mask and not from a missing grant.
TEST_F(BucketPermTest, AclDecidesWhenPoliciesPass) {
  bucket_acl.acl.add_grant(acl_builders::canon("alice", PERM_FULL_CONTROL));
  TestState s(ctx.cct(), &env, &alice);
  EXPECT_TRUE(check(s, IAM::s3ListBucket));
  EXPECT_TRUE(acl_granted);
  EXPECT_EQ(level_of("verify_bucket_permission_no_policy: granted by bucket acl"), 10);
  acl_granted = false;
  // Only policies can grant these.
  EXPECT_FALSE(check(s, IAM::s3PutPublicAccessBlock));
  // An action outside the table maps to PERM_INVALID, which even a full-control grant does not
  // satisfy.
  EXPECT_FALSE(check(s, IAM::s3All + 1));
  EXPECT_FALSE(acl_granted);
  // The requester's mask limits what an ACL grants.
  s.permission_mask = PERM_READ;
  // Putting an object needs PERM_WRITE. The grant includes it but the mask of PERM_READ removes
  // it, so nothing usable is left.
  EXPECT_FALSE(check(s, IAM::s3PutObject));
}

TEST_F(BucketPermTest, UserAclGrantsWhenBucketAclDoesNot) {
  user_acl.acl.add_grant(acl_builders::canon("alice", PERM_READ));
  TestState s(ctx.cct(), &env, &alice);
  // The bucket ACL has no grants here, so the user ACL has to supply the permission. The null
  // pointer shows that a caller not interested in the ACL flag may omit it.
  EXPECT_TRUE(
      verify_bucket_permission_no_policy(&dpp, &s, user_acl, bucket_acl, PERM_READ, nullptr));
  EXPECT_EQ(level_of("verify_bucket_permission_no_policy: granted by user acl"), 10);
  // The user ACL holds read and not write, so the same fallback refuses here and the flag must
  // stay false.
  EXPECT_FALSE(
      verify_bucket_permission_no_policy(&dpp, &s, user_acl, bucket_acl, PERM_WRITE, &acl_granted));
  EXPECT_FALSE(acl_granted);
}

TEST_F(BucketPermTest, BucketAclSeesRefererAndIgnorePublicAcls) {
  bucket_acl.acl.add_grant(acl_builders::referer(".example.com", PERM_READ));
  TestState s(ctx.cct(), &env, &alice);
  EXPECT_FALSE(check(s, IAM::s3ListBucket));
  s.referer = "http://www.example.com/page";
  EXPECT_TRUE(check(s, IAM::s3ListBucket));

  ZIBAccessControlPolicy public_acl;
  public_acl.owner.id = user("owner");
  public_acl.acl.add_grant(acl_builders::group(ACLGroupTypeEnum::all_users, PERM_READ));
  TestState t(ctx.cct(), &env, &alice);
  EXPECT_TRUE(
      verify_bucket_permission_no_policy(&dpp, &t, user_acl, public_acl, PERM_READ, nullptr));
  // The grant to all users stays in the ACL, but with this flag it is passed over, so the call
  // that succeeded just above is refused.
  t.public_access_block.ignore_public_acls = true;
  EXPECT_FALSE(
      verify_bucket_permission_no_policy(&dpp, &t, user_acl, public_acl, PERM_READ, nullptr));
}

// The owner holds full control by ACL and is still refused by a deny, while alice has no grant and
// is let in by an allow. The flag stays false because no ACL was what granted.
TEST_F(BucketPermTest, PolicyVerdictOverridesAcl) {
  bucket_acl.acl.add_grant(acl_builders::canon("owner", PERM_FULL_CONTROL));
  TestState s(ctx.cct(), &env, &owner);
  EXPECT_FALSE(check(s, IAM::s3ListBucket, std::nullopt, {deny_all()}));

  TestState a(ctx.cct(), &env, &alice);
  EXPECT_TRUE(check(a, IAM::s3ListBucket, std::nullopt, {allow_all()}));
  EXPECT_FALSE(acl_granted);
}

// The policy would allow anybody, so the refusal must come from the payment rule. That neither
// policy line was logged shows the rule is applied first, before any policy is evaluated.
TEST_F(BucketPermTest, RequesterPaysRefusesAnonymousBeforePolicies) {
  TestIdentity anonymous("anonymous", {user("anonymous")});
  TestState s(ctx.cct(), &env, &anonymous);
  s.bucket_info.requester_pays = true;
  EXPECT_FALSE(check(s, IAM::s3GetObject, policy(statement("Allow", "\"*\""))));
  EXPECT_FALSE(logged_prefix("evaluate_iam_policies"));
  EXPECT_FALSE(logged_prefix("verify_bucket_permission: policy: "));
}

// A policy that allows the principal * is public. With the block set it is not honoured for alice,
// though the bucket's owner can still use it.
TEST_F(BucketPermTest, RestrictPublicBucketsBlocksAllButOwner) {
  const Policy public_policy = policy(statement("Allow", "\"*\""));
  std::ostringstream printed;
  printed << public_policy;

  TestState s(ctx.cct(), &env, &alice);
  s.public_access_block.restrict_public_buckets = true;
  EXPECT_FALSE(check(s, IAM::s3GetObject, public_policy));
  // The policy and resource are logged at 16 for diagnosis, while the refusal's reason below is at
  // 10 and appears at a lower setting.
  EXPECT_EQ(level_of("verify_bucket_permission: policy: " + printed.str() +
                     " resource: arn:aws:s3:::bkt"),
            16);
  EXPECT_EQ(
      level_of("verify_bucket_permission: public policies are blocked by the RestrictPublicBuckets "
               "block public access setting"),
      10);

  // Same policy and same block as for alice; the one difference is that this identity owns
  // user("owner"), the owner in TestState's bucket_info.
  TestState o(ctx.cct(), &env, &owner);
  o.public_access_block.restrict_public_buckets = true;
  EXPECT_TRUE(check(o, IAM::s3GetObject, public_policy));

  // Without the block the public policy allows anybody.
  TestState open(ctx.cct(), &env, &alice);
  EXPECT_TRUE(check(open, IAM::s3GetObject, public_policy));
}

// ---- Object checks on a permission state ----

class ObjectPermTest : public BucketPermTest {
 protected:
  ZIBAccessControlPolicy object_acl;
  // Belongs to the bucket "bkt", so its ARN is arn:aws:s3:::bkt/obj, the resource named in the
  // object policies below.
  zib_obj obj{make_bucket(), obj_key()};

  ObjectPermTest() { object_acl.owner.id = user("owner"); }

  // Takes no identity or session policies, so without a bucket policy the ACLs decide. The
  // inherited check() remains available to put the same action to the bucket.
  bool check_object(TestState& s, uint64_t action,
                    const std::optional<Policy>& bucket_policy = {}) {
    return verify_object_permission(&dpp, &s, obj, false, user_acl, bucket_acl, object_acl,
                                    bucket_policy, {}, {}, action, &acl_granted);
  }
};

TEST_F(ObjectPermTest, ObjectAclGrantsUnlessOwnershipEnforced) {
  object_acl.acl.add_grant(acl_builders::canon("alice", PERM_READ));
  TestState s(ctx.cct(), &env, &alice);
  EXPECT_TRUE(check_object(s, IAM::s3GetObject));
  EXPECT_TRUE(acl_granted);
  EXPECT_EQ(level_of("verify_object_permission_no_policy: granted by object acl"), 10);

  acl_granted = false;
  // With this ownership setting object ACLs no longer count, so the grant that just worked is
  // passed over and nothing else lets alice in.
  s.object_ownership = zib::s3::ObjectOwnership::BucketOwnerEnforced;
  EXPECT_FALSE(check_object(s, IAM::s3GetObject));
  EXPECT_FALSE(acl_granted);
}

TEST_F(ObjectPermTest, FallbackToObjectBitsOfBucketAcl) {
  // This is the bit for reading objects through a bucket ACL, distinct from PERM_READ on the
  // bucket. Object ownership is enforced below, so the object ACL cannot be what grants.
  bucket_acl.acl.add_grant(acl_builders::canon("alice", PERM_OBJECT_READ));
  TestState s(ctx.cct(), &env, &alice);
  s.object_ownership = zib::s3::ObjectOwnership::BucketOwnerEnforced;
  EXPECT_FALSE(check_object(s, IAM::s3GetObject));  // fallback off by default

  ctx.cct()->_conf.set_val("zib_object_acl_fallback", "true");
  // Cleared so that the line looked up next can only come from the check that follows.
  ctx.clear();
  EXPECT_TRUE(check_object(s, IAM::s3GetObject));
  EXPECT_TRUE(acl_granted);
  EXPECT_TRUE(logged("verify_object_permission_no_policy: granted by bucket acl"));
  EXPECT_FALSE(check_object(s, IAM::s3PutObject));  // write needs the write-objects bit
  // Write-ACP maps to no object bit.
  EXPECT_FALSE(verify_object_permission_no_policy(&dpp, &s, user_acl, bucket_acl, object_acl,
                                                  PERM_WRITE_ACP, nullptr));
  s.permission_mask = PERM_WRITE;
  EXPECT_FALSE(check_object(s, IAM::s3GetObject));  // outside the requester's mask

  // The bucket ACL still grants object read alone, so the put falls through to the user ACL. The
  // mask is PERM_WRITE by now, which lets the put pass while it kept the read out.
  user_acl.acl.add_grant(acl_builders::canon("alice", PERM_OBJECT_WRITE));
  ctx.clear();
  EXPECT_TRUE(check_object(s, IAM::s3PutObject));
  EXPECT_TRUE(logged("verify_object_permission_no_policy: granted by user acl"));
}

TEST_F(ObjectPermTest, AclDeferralLetsBucketAclDecide) {
  // Plain PERM_READ on the bucket does not reach its objects, as the first check shows. With
  // deferral on, the bucket's own ACL check is asked instead, and the log line carries that
  // function's name.
  bucket_acl.acl.add_grant(acl_builders::canon("alice", PERM_READ));
  TestState s(ctx.cct(), &env, &alice);
  EXPECT_FALSE(check_object(s, IAM::s3GetObject));
  s.acl_deferral = true;
  EXPECT_TRUE(check_object(s, IAM::s3GetObject));
  EXPECT_TRUE(acl_granted);
  EXPECT_TRUE(logged("verify_bucket_permission_no_policy: granted by bucket acl"));
}

TEST_F(ObjectPermTest, PolicyResourceIsObjectArn) {
  TestState s(ctx.cct(), &env, &alice);
  // Names the object's ARN and not the bucket's. The same policy and action therefore succeed
  // through check_object and give Pass through check, where no ACL grants either.
  const Policy p = policy(
      statement("Allow", aws("arn:aws:iam:::user/alice"), "s3:GetObject", "arn:aws:s3:::bkt/obj"));
  EXPECT_TRUE(check_object(s, IAM::s3GetObject, p));
  EXPECT_FALSE(check(s, IAM::s3GetObject, p));  // the bucket ARN is not named
  // The object check applies the block itself and logs it under its own function name, so the
  // bucket test does not cover this.
  s.public_access_block.restrict_public_buckets = true;
  EXPECT_FALSE(check_object(s, IAM::s3GetObject, policy(statement("Allow", "\"*\""))));
  EXPECT_TRUE(
      logged("verify_object_permission: public policies are blocked by the RestrictPublicBuckets "
             "block public access setting"));
}

// ---- User checks on a permission state ----

TEST_F(BucketPermTest, UserPermissionWithoutPolicy) {
  TestState s(ctx.cct(), &env, &alice);
  // An ACL without an owner is accepted for a plain user, even for write and without a grant.
  // user_acl names alice as owner, so there a grant is needed.
  ZIBAccessControlPolicy no_owner;
  EXPECT_TRUE(verify_user_permission_no_policy(&dpp, &s, no_owner, PERM_WRITE));
  EXPECT_FALSE(verify_user_permission_no_policy(&dpp, &s, user_acl, PERM_WRITE));
  user_acl.acl.add_grant(acl_builders::canon("alice", PERM_WRITE));
  EXPECT_TRUE(verify_user_permission_no_policy(&dpp, &s, user_acl, PERM_WRITE));
  s.permission_mask = PERM_READ;
  EXPECT_FALSE(verify_user_permission_no_policy(&dpp, &s, user_acl, PERM_WRITE));

  // The leniency towards an ACL without an owner does not extend to roles: the role is refused
  // even a read.
  TestIdentity role("R");
  role.type = zib::auth::TYPE_ROLE;
  TestState r(ctx.cct(), &env, &role);
  EXPECT_FALSE(verify_user_permission_no_policy(&dpp, &r, no_owner, PERM_READ));
}

TEST_F(BucketPermTest, UserPermissionPolicyMandatory) {
  user_acl.acl.add_grant(acl_builders::canon("alice", PERM_READ));
  TestState s(ctx.cct(), &env, &alice);
  // The last argument makes policies mandatory. The ACL grants the read that listing needs, but
  // with no policies at all it is not consulted; the same call with false succeeds through that
  // grant.
  EXPECT_FALSE(
      verify_user_permission(&dpp, &s, user_acl, {}, {}, bucket_arn, IAM::s3ListBucket, true));
  // The action is logged by its number, and 16 is the value of s3ListBucket. Renumbering the
  // actions would change this line.
  EXPECT_EQ(level_of("no policies for a policy mandatory op 16"), 20);
  EXPECT_TRUE(
      verify_user_permission(&dpp, &s, user_acl, {}, {}, bucket_arn, IAM::s3ListBucket, false));
  // The ACL grants read only, so a put can succeed only through the policy. The deny below shows
  // the reverse: a read the ACL would grant is refused.
  EXPECT_TRUE(verify_user_permission(&dpp, &s, user_acl, {allow_all()}, {}, bucket_arn,
                                     IAM::s3PutObject, true));
  EXPECT_FALSE(verify_user_permission(&dpp, &s, user_acl, {deny_all()}, {}, bucket_arn,
                                      IAM::s3ListBucket, false));

  // The account root passes without any policy, even where policies are mandatory and for an
  // action the ACL does not grant.
  TestIdentity root = in_account("root", kAcctA, zib::auth::TYPE_ROOT);
  TestState r(ctx.cct(), &env, &root);
  EXPECT_TRUE(
      verify_user_permission(&dpp, &r, user_acl, {}, {}, bucket_arn, IAM::s3PutObject, true));
}

// ---- Checks on a request ----

class RequestPermTest : public PermTest {
 protected:
  ZIBProcessEnv penv;
  // The request keeps a pointer to this object, so it must outlive s. Being declared earlier, it
  // is destroyed later.
  ZIBEnv zenv;
  zib::sal::MemoryStore store{ctx.cct()};
  std::unique_ptr<req_state> s;
  ZIBBucketInfo info;

  void SetUp() override {
    // The base sets the log level, and this override replaces it, so without the call the lines
    // asserted at level 20 would be missing.
    PermTest::SetUp();
    zenv.init(ctx.cct());
    info.bucket.name = "bkt";
    info.owner = zib_account_id(kAcctB);
    store.put_bucket(info);
    ASSERT_TRUE(store.put_object(info.bucket, obj_key(), info.owner));
  }

  // Builds the request once the environment is complete.
  void make_request(std::unique_ptr<zib::auth::Identity> identity, bool with_bucket = true) {
    // Replaces the whole request, so policies, ACLs, arguments and the granted flag start afresh.
    // The captured log is not cleared.
    s = std::make_unique<req_state>(ctx.cct(), penv, &zenv, 7);
    s->identity = std::move(identity);
    s->permission_mask = PERM_FULL_CONTROL;
    // Taken from info while the bucket itself is loaded from the store, so a test that changes
    // info has to call store.put_bucket before this, or the two would disagree.
    s->bucket_owner.id = info.owner;
    s->requester_owner.id = zib_account_id(kAcctA);
    if (with_bucket) {
      // Without a bucket both handles stay null. A failed assertion leaves only this helper, and
      // the calling test goes on.
      ASSERT_EQ(store.load_bucket(&dpp, info.bucket, &s->bucket_handle, null_yield), 0);
      s->object_handle = s->bucket_handle->get_object(obj_key());
    }
  }
};

TEST_F(RequestPermTest, RequesterPayerAnswerFromHeaderThenArgument) {
  using namespace std::string_literals;
  struct Case {
    std::optional<std::string> header;
    std::optional<std::string> arg;
    std::optional<bool> expected;
  };
  // A header that is present settles the matter: with "other" in it, a valid argument is not
  // looked at. Neither one present means false, while an unknown text gives no value. Letter case
  // is ignored. The s suffix keeps the zero byte in the literals, which would otherwise end there.
  const Case cases[] = {
      {"Requester", std::nullopt, true},
      {"REQUESTER", std::nullopt, true},
      {"other", "requester", std::nullopt},
      {std::nullopt, std::nullopt, false},
      {std::nullopt, "rEqUeStEr", true},
      {std::nullopt, "other", std::nullopt},
      // The whole text counts: a zero byte does not end it.
      {"requester\0x"s, std::nullopt, std::nullopt},
      {"requester\0"s, "requester", std::nullopt},
      {std::nullopt, "requester\0x"s, std::nullopt},
  };
  for (const Case& c : cases) {
    // Drops the header of the previous row, which would otherwise take precedence over this row's
    // argument.
    zenv = ZIBEnv();
    zenv.init(ctx.cct());
    if (c.header) zenv.set("HTTP_X_AMZ_REQUEST_PAYER", *c.header);
    make_request(std::make_unique<TestIdentity>("alice"));
    // Arguments belong to the request and not to the environment, so they can be added only after
    // make_request has built it.
    if (c.arg) s->info.args.append("x-amz-request-payer", *c.arg);
    perm_state_from_req_state ps(s.get());
    EXPECT_EQ(ps.is_requester_payer(), c.expected)
        << c.header.value_or("-") << " " << c.arg.value_or("-");
  }
}

TEST_F(RequestPermTest, StateTakesRequestMembers) {
  zenv.set("HTTP_REFERER", "http://example.com/");
  make_request(std::make_unique<TestIdentity>("alice"));
  // The request holds a number and the permission state a flag; 2 shows that a nonzero value other
  // than 1 also counts as true.
  s->acl_deferral = 2;
  s->public_access_block.ignore_public_acls = true;
  s->object_ownership = zib::s3::ObjectOwnership::BucketOwnerPreferred;
  perm_state_from_req_state ps(s.get());
  // The addresses are equal, so the state refers to the request's identity and environment without
  // copying them. The request must outlive the state.
  EXPECT_EQ(ps.identity, s->identity.get());
  EXPECT_EQ(ps.iam_environment, &s->iam_environment);
  EXPECT_EQ(ps.bucket_info.bucket.name, "bkt");
  EXPECT_TRUE(ps.acl_deferral);
  EXPECT_TRUE(ps.public_access_block.ignore_public_acls);
  EXPECT_FALSE(ps.public_access_block.restrict_public_buckets);
  EXPECT_EQ(ps.object_ownership, zib::s3::ObjectOwnership::BucketOwnerPreferred);
  EXPECT_STREQ(ps.get_http_referer(), "http://example.com/");

  zenv.remove("HTTP_REFERER");
  // The request that ps points into is destroyed here, so ps must not be used beyond this line.
  // The new request has no bucket, which leaves an empty name, and a missing referer header gives
  // null and not an empty string.
  make_request(std::make_unique<TestIdentity>("alice"), false);
  perm_state_from_req_state empty(s.get());
  EXPECT_TRUE(empty.bucket_info.bucket.name.empty());
  EXPECT_EQ(empty.get_http_referer(), nullptr);
}

TEST_F(RequestPermTest, BucketFormNeedsBucketHandle) {
  make_request(std::make_unique<TestIdentity>("alice"), false);
  // Allows everything, so the refusals can be due only to the missing bucket and object handles.
  s->identity_policies.push_back(allow_all());
  EXPECT_FALSE(verify_bucket_permission(&dpp, s.get(), IAM::s3ListBucket));
  EXPECT_FALSE(verify_object_permission(&dpp, s.get(), IAM::s3GetObject));
}

TEST_F(RequestPermTest, ExpectedBucketOwnerMustMatch) {
  struct Case {
    std::optional<std::string> header;
    bool expected;
  };
  // A missing header asks for no check, but an empty one is compared like any other text and does
  // not match, so it is refused.
  const Case cases[] = {{std::nullopt, true},
                        {kAcctB, true},
                        {kAcctA, false},
                        {"", false},
                        // The whole text is compared: a zero byte does not end it.
                        {std::string(kAcctB) + '\0' + "x", false}};
  for (const Case& c : cases) {
    zenv = ZIBEnv();
    zenv.init(ctx.cct());
    if (c.header) zenv.set("HTTP_X_AMZ_EXPECTED_BUCKET_OWNER", *c.header);
    make_request(std::make_unique<TestIdentity>("alice"));
    // Without this policy the matching rows would be refused too; with it the owner comparison
    // alone decides.
    s->identity_policies.push_back(allow_all());
    ctx.clear();
    EXPECT_EQ(verify_bucket_permission(&dpp, s.get(), IAM::s3ListBucket), c.expected)
        << c.header.value_or("-");
    // A level of -1 means not logged, so the rows that pass also check that no mismatch was
    // reported.
    EXPECT_EQ(level_of("ERROR: The expected-source-bucket-owner does not match bucket owner."),
              c.expected ? -1 : 4);
  }
}

TEST_F(RequestPermTest, ExpectedBucketOwnerComparesUserIdWithoutTenant) {
  info.owner = zib_user("tenant1", "bob");
  // The store still holds the bucket as SetUp wrote it, owned by account B, so the changed owner
  // has to be stored before the request loads it.
  store.put_bucket(info);
  zenv.set("HTTP_X_AMZ_EXPECTED_BUCKET_OWNER", "bob");
  make_request(std::make_unique<TestIdentity>("alice"));
  s->identity_policies.push_back(allow_all());
  EXPECT_TRUE(verify_bucket_permission(&dpp, s.get(), IAM::s3ListBucket));

  // The full form with the tenant is refused. The header is compared with the bare id "bob", so a
  // tenant prefix makes the texts differ.
  zenv.set("HTTP_X_AMZ_EXPECTED_BUCKET_OWNER", "tenant1$bob");
  make_request(std::make_unique<TestIdentity>("alice"));
  s->identity_policies.push_back(allow_all());
  EXPECT_FALSE(verify_bucket_permission(&dpp, s.get(), IAM::s3ListBucket));
}

TEST_F(RequestPermTest, SameAccountIsDecidedByPoliciesAlone) {
  // The requester is in the bucket owner's account; the bucket ACL would grant it.
  make_request(std::make_unique<TestIdentity>(in_account("alice", kAcctB)));
  s->bucket_acl.owner.id = info.owner;
  // This grant would be enough for a requester outside the account. Within the same account it is
  // not consulted, so without policies the request fails and the flag stays false.
  s->bucket_acl.acl.add_grant(acl_builders::canon("alice", PERM_FULL_CONTROL));
  EXPECT_FALSE(verify_bucket_permission(&dpp, s.get(), IAM::s3ListBucket));
  EXPECT_FALSE(s->acl_granted);

  // Root of the owning account needs neither a policy nor a grant. The request is new, so the ACL
  // from before is gone as well.
  make_request(std::make_unique<TestIdentity>(in_account("root", kAcctB, zib::auth::TYPE_ROOT)));
  EXPECT_TRUE(verify_bucket_permission(&dpp, s.get(), IAM::s3ListBucket));

  make_request(std::make_unique<TestIdentity>(in_account("alice", kAcctB)));
  s->identity_policies.push_back(allow_all());
  EXPECT_TRUE(verify_bucket_permission(&dpp, s.get(), IAM::s3ListBucket));
  // The log has not been cleared in this test, so this covers all three requests above.
  EXPECT_FALSE(logged_prefix("cross-account request"));
}

TEST_F(RequestPermTest, CrossAccountNeedsBothSides) {
  // Requester in account A, bucket owned by account B.
  make_request(std::make_unique<TestIdentity>(in_account("alice", kAcctA)));
  // One side only: alice's own policy allows, but nothing on the bucket's side does, so the
  // request is refused and the two accounts are logged.
  s->identity_policies.push_back(allow_all());
  EXPECT_FALSE(verify_bucket_permission(&dpp, s.get(), IAM::s3ListBucket));
  EXPECT_EQ(
      level_of(std::string("cross-account request for bucket owner ") + kAcctB + " != " + kAcctA),
      4);

  // The bucket's ACL grants the requester: both sides agree.
  s->bucket_acl.owner.id = info.owner;
  s->bucket_acl.acl.add_grant(acl_builders::canon("alice", PERM_READ));
  EXPECT_TRUE(verify_bucket_permission(&dpp, s.get(), IAM::s3ListBucket));
  EXPECT_TRUE(s->acl_granted);

  // The bucket policy alone cannot stand in for the requester's own policies.
  make_request(std::make_unique<TestIdentity>(in_account("alice", kAcctA)));
  // The opposite side alone: the bucket policy names alice but she has no policy of her own.
  // Adding one below turns the same request into a success.
  s->bucket_policy = policy(statement("Allow", aws("arn:aws:iam:::user/alice")));
  EXPECT_FALSE(verify_bucket_permission(&dpp, s.get(), IAM::s3ListBucket));
  s->identity_policies.push_back(allow_all());
  EXPECT_TRUE(verify_bucket_permission(&dpp, s.get(), IAM::s3ListBucket));
}

TEST_F(RequestPermTest, ObjectOwnerComesFromObjectAclOrBucket) {
  // The object ACL names account A as owner: a requester of A is in the same account.
  make_request(std::make_unique<TestIdentity>(in_account("alice", kAcctA)));
  // The bucket still belongs to account B, so a cross-account line would appear here if the
  // bucket's owner were used instead of the object's.
  s->object_acl.owner.id = zib_account_id(kAcctA);
  s->identity_policies.push_back(allow_all());
  EXPECT_TRUE(verify_object_permission(&dpp, s.get(), IAM::s3GetObject));
  EXPECT_FALSE(logged_prefix("cross-account request"));

  // Without an object owner the bucket's owner (account B) counts.
  make_request(std::make_unique<TestIdentity>(in_account("alice", kAcctA)));
  // The same policy as above, and now it is not enough: the object ACL names no owner, so account
  // B counts and its side has to agree too.
  s->identity_policies.push_back(allow_all());
  EXPECT_FALSE(verify_object_permission(&dpp, s.get(), IAM::s3GetObject));
  EXPECT_TRUE(
      logged(std::string("cross-account request for object owner ") + kAcctB + " != " + kAcctA));
}

TEST_F(RequestPermTest, ObjectRequestUsesObjectArnAndAcls) {
  make_request(std::make_unique<TestIdentity>("alice"));
  // The object request matches this resource, whereas the bucket request for the same action is
  // evaluated against the bucket's ARN and gets no allow.
  s->bucket_policy = policy(
      statement("Allow", aws("arn:aws:iam:::user/alice"), "s3:GetObject", "arn:aws:s3:::bkt/obj"));
  EXPECT_TRUE(verify_object_permission(&dpp, s.get(), IAM::s3GetObject));
  EXPECT_FALSE(verify_bucket_permission(&dpp, s.get(), IAM::s3GetObject));

  // A new request without the policy, so the object ACL has to grant. This alice belongs to no
  // account, so a grant without a policy of her own is enough.
  make_request(std::make_unique<TestIdentity>("alice"));
  s->object_acl.owner.id = user("owner");
  s->object_acl.acl.add_grant(acl_builders::canon("alice", PERM_READ));
  EXPECT_TRUE(verify_object_permission(&dpp, s.get(), IAM::s3GetObject));
  EXPECT_TRUE(s->acl_granted);
}

TEST_F(RequestPermTest, NoPolicyFormsApplyRequesterPays) {
  info.requester_pays = true;
  // Requester-pays is read from the bucket the request loads, so the changed info must be in the
  // store before make_request.
  store.put_bucket(info);
  make_request(std::make_unique<TestIdentity>("alice"));
  s->bucket_acl.owner.id = info.owner;
  s->bucket_acl.acl.add_grant(acl_builders::canon("alice", PERM_READ));
  // The explicit-ACL form does not ask about payment.
  EXPECT_TRUE(
      verify_bucket_permission_no_policy(&dpp, s.get(), s->user_acl, s->bucket_acl, PERM_READ));
  // The short form takes the ACL from the request and asks about payment too. With no header or
  // argument the answer is false, so the grant does not help until the argument is appended below.
  EXPECT_FALSE(verify_bucket_permission_no_policy(&dpp, s.get(), PERM_READ));
  EXPECT_FALSE(verify_object_permission_no_policy(&dpp, s.get(), PERM_READ));
  s->info.args.append("x-amz-request-payer", "requester");
  EXPECT_TRUE(verify_bucket_permission_no_policy(&dpp, s.get(), PERM_READ));
}

TEST_F(RequestPermTest, UserPermissionIsPolicyMandatoryInAccount) {
  make_request(std::make_unique<TestIdentity>(in_account("alice", kAcctA)));
  // The last argument is false, yet policies are still required, because the identity has an
  // account. The ACL is therefore no way round a missing policy.
  EXPECT_FALSE(verify_user_permission(&dpp, s.get(), bucket_arn, IAM::s3ListBucket, false));
  EXPECT_TRUE(logged("no policies for a policy mandatory op 16"));
  s->identity_policies.push_back(allow_all());
  EXPECT_TRUE(verify_user_permission(&dpp, s.get(), bucket_arn, IAM::s3ListBucket, false));

  // Outside any account the ACLs count again. The request's user ACL has no owner here, which a
  // plain user passes.
  make_request(std::make_unique<TestIdentity>("alice"));
  EXPECT_TRUE(verify_user_permission(&dpp, s.get(), bucket_arn, IAM::s3ListBucket, false));
  EXPECT_TRUE(verify_user_permission_no_policy(&dpp, s.get(), PERM_READ));
}

// Tenant acme's policy on its bucket "shared", as the user policies of acme's users and the
// bucket policies of acme's buckets are read; ACME and Acme are other tenants with a bucket of
// that name.
TEST_F(RequestPermTest, TenantPolicyReadsOnlyItsOwnTenantsBucket) {
  const std::string acme = "acme";
  // The ARN names no tenant, so the tenant passed to the policy decides whose "shared" bucket is
  // meant. Names that differ just in letter case are different tenants.
  const auto shared = [&](const char* principal) {
    return Policy(ctx.cct(), &acme,
                  R"({"Version": "2012-10-17", "Statement": [)" +
                      statement("Allow", principal, "s3:GetObject", "arn:aws:s3:::shared/*") + "]}",
                  false);
  };
  zib_obj_key secret;
  secret.name = "secret.txt";
  struct Case {
    const char* tenant;
    bool bucket_policy;  // the policy as the bucket's, else as the user's own
    bool expected;
  };
  const Case cases[] = {
      {"acme", false, true}, {"ACME", false, false}, {"Acme", false, false},
      {"acme", true, true},  {"ACME", true, false},  {"acmE", true, false},
  };
  for (const Case& c : cases) {
    // Reset fully so that nothing from the previous tenant's bucket carries over into this one.
    info = ZIBBucketInfo();
    info.bucket.tenant = c.tenant;
    info.bucket.name = "shared";
    info.owner = zib_user(c.tenant, "owner");
    store.put_bucket(info);
    ASSERT_TRUE(store.put_object(info.bucket, secret, info.owner));
    // The name carries the tenant because principals and ACL grants are matched against it, while
    // the separate member answers get_tenant.
    auto alice = std::make_unique<TestIdentity>("acme$alice");
    alice->tenant = "acme";
    make_request(std::move(alice));
    // make_request takes the handle of "obj", but this bucket holds secret.txt, so the handle is
    // replaced before any check.
    s->object_handle = s->bucket_handle->get_object(secret);
    if (c.bucket_policy) {
      // A bucket policy has to say whom it applies to, hence the wildcard principal; the same
      // statement as a user policy has none.
      s->bucket_policy = shared("\"*\"");
    } else {
      s->identity_policies.push_back(shared(""));
    }
    // The owner's ACLs grant the owner alone.
    for (ZIBAccessControlPolicy* acl : {&s->bucket_acl, &s->object_acl}) {
      acl->owner.id = info.owner;
      acl->acl.add_grant(acl_builders::canon(info.owner, PERM_FULL_CONTROL));
    }
    EXPECT_EQ(verify_object_permission(&dpp, s.get(), IAM::s3GetObject), c.expected)
        << c.tenant << (c.bucket_policy ? " bucket policy" : " user policy");
    // Holds for both outcomes: an allowed request was let in by the policy, and a refused one
    // found no grant for alice.
    EXPECT_FALSE(s->acl_granted) << c.tenant;

    // What the policy does not cover, the owner's ACL decides.
    s->object_acl.acl.add_grant(acl_builders::canon("acme$alice", PERM_READ));
    EXPECT_TRUE(verify_object_permission(&dpp, s.get(), IAM::s3GetObject)) << c.tenant;
    // For acme the policy already allows, so the new grant is not what decides and the flag stays
    // false. For ACME the policy passes, the grant lets alice in and the flag becomes true.
    EXPECT_EQ(s->acl_granted, !c.expected) << c.tenant;
  }
}

// A request may reach the checks before an identity is set. They answer false for the bucket,
// object and user forms instead of using the null pointer.
TEST_F(RequestPermTest, MissingIdentityIsRefused) {
  make_request(nullptr);
  EXPECT_FALSE(verify_bucket_permission(&dpp, s.get(), IAM::s3ListBucket));
  EXPECT_FALSE(verify_object_permission(&dpp, s.get(), IAM::s3GetObject));
  EXPECT_FALSE(verify_user_permission(&dpp, s.get(), bucket_arn, IAM::s3ListBucket));
  EXPECT_FALSE(verify_bucket_permission_no_policy(&dpp, s.get(), PERM_READ));
}

}  // namespace
