// Tenant names keep their case when the real checker matches a policy's resources: a tenant's
// policy covers its own buckets and none of a tenant whose name differs only in case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/checker_run.h"
#include "support/files.h"

namespace {

using checker::kPolicies;
using checker::last_line;
using checker::Result;
using checker::run;

// Both tests use this one file. Its owner is chosen with `-t`, and the trace below prints the
// policy's resource with that tenant's name in it.
const std::string kShared = kPolicies + "shared-bucket.json";

// The acme rows try a name differing in all letters, in the first and in the last. The ACME rows
// repeat the check the other way round, so folding to either case would fail.
TEST(TenantCase, PolicyCoversOnlyBucketsOfItsOwnTenant) {
  struct Case {
    std::string tenant;
    std::string resource;
    std::string verdict;
  } cases[] = {
      {"acme", "arn:aws:s3::acme:shared/k", "Allow"}, {"acme", "arn:aws:s3::ACME:shared/k", "Pass"},
      {"acme", "arn:aws:s3::Acme:shared/k", "Pass"},  {"acme", "arn:aws:s3::acmE:shared/k", "Pass"},
      {"ACME", "arn:aws:s3::ACME:shared/k", "Allow"}, {"ACME", "arn:aws:s3::acme:shared/k", "Pass"},
  };
  for (const Case& c : cases) {
    const Result r = run({"-t", c.tenant, "-R", c.resource, "s3:GetObject", kShared});
    EXPECT_EQ(r.status, 0) << c.tenant << " " << c.resource << ": " << r.err;
    // `run` has already removed the configuration notice, so anything left here is unexpected.
    EXPECT_EQ(r.err, "") << c.tenant << " " << c.resource;
    EXPECT_EQ(last_line(r.out), c.verdict) << c.tenant << " " << c.resource;
  }
}

// Shows where the Pass comes from: the resource comparison fails, so the trace has no `Matched`
// line and never reaches the conditions.
TEST(TenantCase, TraceShowsTheOtherTenantsBucketUnmatched) {
  const Result r = run({"-t", "acme", "-R", "arn:aws:s3::ACME:shared/k", "s3:GetObject", kShared});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first `Passing.` ends the statement's line, the second is the policy's result, and `Pass`
  // is the verdict.
  const std::string expected =
      "Evaluating policy:\n```\n" + files::read_file(kShared) +
      "\n```\nEnvironment: {}\n"
      "Principal: --\n"
      "Action: s3:GetObject\n"
      "Resource: arn:aws:s3::ACME:shared/k\n"
      "Evaluating statement `{ Sid: Shared, Effect: Allow, Action: [ s3:GetObject ], Resource: [ "
      "arn:aws:s3::acme:shared/* ] }`:\n"
      "Evaluating identity `--`:\n"
      "Checking Resource for arn:aws:s3::ACME:shared/k:\n"
      "No match in Resource. Passing.\n"
      "Passing.\n"
      "Pass\n";
  EXPECT_EQ(r.out, expected);
}

}  // namespace
