// The shipped example policies give the verdicts their requests are meant to show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/checker_run.h"

namespace {

// The trailing slash matters, because a bare file name is appended directly to this string.
const std::string kExamples = std::string(ZIB_SOURCE_DIR) + "/examples/";

// Rows for the same policy change as little as possible, so a different verdict points to what
// changed. For instance, the two quarterly/q1.pdf rows differ only in `aws:CurrentTime`, and
// moving it from 2026 to 2031 turns Allow into Pass.
TEST(Examples, GiveTheirIntendedVerdicts) {
  // The last element of `args` must be the bare policy file name, since the loop puts the
  // directory in front of that element and no other.
  struct Case {
    std::vector<std::string> args;
    std::string verdict;
  } cases[] = {
      {{"-I", "AWS:arn:aws:iam:::user/alice", "-R", "arn:aws:s3:::photos/2024/cat.jpg",
        "s3:GetObject", "read-only-bucket.json"},
       "Allow"},
      {{"-I", "AWS:arn:aws:iam:::user/alice", "-R", "arn:aws:s3:::photos/a.jpg", "s3:PutObject",
        "read-only-bucket.json"},
       "Deny"},
      {{"-I", "AWS:arn:aws:iam:::user/eve", "-R", "arn:aws:s3:::photos/a.jpg", "s3:GetObject",
        "read-only-bucket.json"},
       "Pass"},
      {{"-I", "AWS:arn:aws:iam:::user/carol", "-R", "arn:aws:s3:::ledger/x", "-e",
        "aws:SourceIp=192.0.2.9", "s3:GetObject", "deny-outside-network.json"},
       "Allow"},
      {{"-I", "AWS:arn:aws:iam:::user/carol", "-R", "arn:aws:s3:::ledger/x", "-e",
        "aws:SourceIp=203.0.113.5", "s3:GetObject", "deny-outside-network.json"},
       "Deny"},
      {{"-I", "AWS:arn:aws:iam:::user/carol", "-R", "arn:aws:s3:::ledger/x", "-e",
        "aws:SourceIp=2001:db8::1", "s3:GetObject", "deny-outside-network.json"},
       "Allow"},
      {{"-t", "acme", "-I", "AWS:acme", "-R", "arn:aws:s3::acme:reports/quarterly/q1.pdf", "-e",
        "s3:prefix=quarterly/q1", "-e", "aws:CurrentTime=2026-12-17T00:00:00Z", "s3:GetObject",
        "tenant-resources.json"},
       "Allow"},
      {{"-t", "acme", "-I", "AWS:acme", "-R", "arn:aws:s3::acme:reports/quarterly/q1.pdf", "-e",
        "s3:prefix=quarterly/q1", "-e", "aws:CurrentTime=2031-01-01T00:00:00Z", "s3:GetObject",
        "tenant-resources.json"},
       "Pass"},
      {{"-t", "acme", "-I", "AWS:arn:aws:sts::acme:assumed-role/auditor/nightly-scan", "-R",
        "arn:aws:s3::acme:audit-logs/x", "s3:GetObject", "role-principals.json"},
       "Allow"},
      {{"-t", "acme", "-I", "AWS:arn:aws:iam::acme:role/auditor", "-R",
        "arn:aws:s3::acme:audit-logs/x", "s3:DeleteObject", "role-principals.json"},
       "Deny"},
      {{"-t", "acme", "-I", "AWS:arn:aws:iam::acme:role/admin", "-R",
        "arn:aws:s3::acme:audit-logs/x", "s3:DeleteObject", "role-principals.json"},
       "Pass"},
  };
  for (auto& c : cases) {
    // This rewrites the row in place, which is why the table and the loop variable are not const.
    c.args.back() = kExamples + c.args.back();
    const checker::Result r = checker::run(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += "'" + a + "' ";
    // Allow, Deny and Pass all exit with 0, so the status shows only that an evaluation took
    // place.
    EXPECT_EQ(r.status, 0) << shown << r.err;
    EXPECT_EQ(checker::last_line(r.out), c.verdict) << shown;
  }
}

// The table above evaluates this same file with `-t acme`. Without that option the owning tenant
// is empty, and the policy is refused before any trace is printed.
TEST(Examples, TenantOwnedPolicyNeedsItsTenant) {
  const checker::Result r =
      checker::run({"-I", "AWS:arn:aws:iam::acme:role/admin", "-R", "arn:aws:s3::acme:audit-logs/x",
                    "s3:DeleteObject", kExamples + "role-principals.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The offset counts characters in the example file, so an edit ahead of that point changes the
  // number expected here.
  EXPECT_EQ(r.err, kExamples +
                       "role-principals.json: At character offset 352, Policy owned by tenant `` "
                       "cannot grant access to resource owned by tenant `acme`.\n");
}

}  // namespace
