/*
 * Pins down how ARN texts are parsed, printed, built, matched and ordered, and how the resource
 * part splits further. Most tests walk a table of cases, and two also compare the parsers with
 * std::regex expressions that define the accepted forms. The wildcards flag runs through all of
 * the parsing: patterns are read with it and concrete names without it, and the two modes differ
 * in where ":" and "*" may stand. Matching and equality are separate relations, so a change to one
 * should not be assumed to carry over to the other.
 */
#include "zib/ids/arn.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "zib/ids/bucket.h"
#include "zib/ids/obj.h"

using namespace std::string_view_literals;

namespace zib {
// Failure messages show ARNs by their fields.
void PrintTo(const ARN& a, std::ostream* os) {
  *os << "{" << static_cast<uint32_t>(a.partition) << ", " << static_cast<uint32_t>(a.service)
      << ", \"" << a.region << "\", \"" << a.account << "\", \"" << a.resource << "\"}";
}
}  // namespace zib

namespace {

using zib::ARN;
using zib::ARNResource;
using zib::Partition;
using zib::Service;

// The position in this table is the expected numeric value of the Service enumerator, starting
// with "apigateway" at 0. Reordering or inserting an entry shifts the numbers of all that follow,
// and the ordering of ARNs with them.
constexpr std::string_view kServiceTexts[] = {
    "apigateway",
    "appstream",
    "artifact",
    "autoscaling",
    "aws-portal",
    "acm",
    "cloudformation",
    "cloudfront",
    "cloudhsm",
    "cloudsearch",
    "cloudtrail",
    "cloudwatch",
    "events",
    "logs",
    "codebuild",
    "codecommit",
    "codedeploy",
    "codepipeline",
    "cognito-idp",
    "cognito-identity",
    "cognito-sync",
    "config",
    "datapipeline",
    "dms",
    "devicefarm",
    "directconnect",
    "ds",
    "dynamodb",
    "ec2",
    "ecr",
    "ecs",
    "ssm",
    "elasticbeanstalk",
    "elasticfilesystem",
    "elasticloadbalancing",
    "elasticmapreduce",
    "elastictranscoder",
    "elasticache",
    "es",
    "gamelift",
    "glacier",
    "health",
    "iam",
    "importexport",
    "inspector",
    "iot",
    "kms",
    "kinesisanalytics",
    "firehose",
    "kinesis",
    "lambda",
    "lightsail",
    "machinelearning",
    "aws-marketplace",
    "aws-marketplace-management",
    "mobileanalytics",
    "mobilehub",
    "opsworks",
    "opsworks-cm",
    "polly",
    "redshift",
    "rds",
    "route53",
    "route53domains",
    "sts",
    "servicecatalog",
    "ses",
    "sns",
    "sqs",
    "s3",
    "swf",
    "sdb",
    "states",
    "storagegateway",
    "support",
    "trustedadvisor",
    "waf",
    "workmail",
    "workspaces",
};
// The count catches a lost comma, which would otherwise compile: adjacent string literals are
// joined into one, leaving 78 entries and shifting the later numbers.
static_assert(std::size(kServiceTexts) == 79);

TEST(ArnParse, EveryServiceTextParsesToItsNumberAndPrintsBack) {
  for (uint32_t i = 0; i < std::size(kServiceTexts); ++i) {
    const std::string text = "arn:aws:" + std::string(kServiceTexts[i]) + ":::x";
    // The texts hold neither "*" nor an extra colon, so both modes must give the same result.
    for (bool wildcards : {false, true}) {
      const auto arn = ARN::parse(text, wildcards);
      ASSERT_TRUE(arn) << text;
      EXPECT_EQ(static_cast<uint32_t>(arn->service), i) << text;
      EXPECT_EQ(arn->to_string(), text);
    }
  }
}

// An expected value of nullopt means that the text must be refused in the given mode.
struct ParseCase {
  std::string_view text;
  bool wildcards;
  std::optional<ARN> expected;
};

// Several texts appear once per mode because the flag changes the outcome. For
// "arn:aws:s3:::photos/cat:old" the plain mode keeps "photos/cat:old" as the resource, while the
// wildcard mode refuses the extra colon. Five fields, as in "arn:aws:s3::x", are too few in either
// mode, but a resource that is present and empty is accepted.
TEST(ArnParse, ReadsEachFieldAndRefusesMalformedTexts) {
  const ARN wildcard_all(Partition::wildcard, Service::wildcard, "*", "*", "*");
  const ParseCase cases[] = {
      {"arn:aws:s3:::photos/cat", false, ARN(Partition::aws, Service::s3, "", "", "photos/cat")},
      {"arn:aws:s3:::photos/cat", true, ARN(Partition::aws, Service::s3, "", "", "photos/cat")},
      {"arn:aws-cn:ec2:cn-north-1:123456789012:instance/i-1", false,
       ARN(Partition::aws_cn, Service::ec2, "cn-north-1", "123456789012", "instance/i-1")},
      {"arn:aws-us-gov:iam::acme:user/alice", true,
       ARN(Partition::aws_us_gov, Service::iam, "", "acme", "user/alice")},
      {"arn:aws:s3:::", false, ARN(Partition::aws, Service::s3, "", "", "")},
      // Without wildcards the resource is the rest of the text, ":" and "*" included.
      {"arn:aws:s3:::photos/cat:old", false,
       ARN(Partition::aws, Service::s3, "", "", "photos/cat:old")},
      {"arn:aws:s3:::photos/cat:old", true, std::nullopt},
      {"arn:aws:s3::::", false, ARN(Partition::aws, Service::s3, "", "", ":")},
      {"arn:aws:s3::::", true, std::nullopt},
      {"arn:aws:s3:::photos/*", false, ARN(Partition::aws, Service::s3, "", "", "photos/*")},
      {"arn:aws:s3:::photos/*", true, ARN(Partition::aws, Service::s3, "", "", "photos/*")},
      // "*" in the first four fields only with wildcards, and whole.
      {"arn:*:s3:::x", true, ARN(Partition::wildcard, Service::s3, "", "", "x")},
      {"arn:*:s3:::x", false, std::nullopt},
      {"arn:aws:*:::x", true, ARN(Partition::aws, Service::wildcard, "", "", "x")},
      {"arn:aws:*:::x", false, std::nullopt},
      {"arn:aws:s3:us-*:*:x", true, ARN(Partition::aws, Service::s3, "us-*", "*", "x")},
      {"arn:aws:s3:us-*::x", false, std::nullopt},
      {"arn:aws:s3::*:x", false, std::nullopt},
      {"arn:aws:s3*:::x", true, std::nullopt},
      {"arn:aws:s3*:::x", false, std::nullopt},
      {"arn:aws*:s3:::x", true, std::nullopt},
      {"*", true, wildcard_all},
      {"*", false, std::nullopt},
      // Partition and service come from their tables, case and all.
      {"arn:aws:S3:::x", true, std::nullopt},
      {"arn:aws:S3:::x", false, std::nullopt},
      {"arn:AWS:s3:::x", false, std::nullopt},
      {"arn::s3:::x", false, std::nullopt},
      {"arn:aws::::x", true, std::nullopt},
      {"arn:aws:s4:::x", false, std::nullopt},
      // Shape.
      {"arn:aws:s3::x", false, std::nullopt},
      {"arn:aws:s3::x", true, std::nullopt},
      {"ARN:aws:s3:::x", false, std::nullopt},
      {"xarn:aws:s3:::x", false, std::nullopt},
      {" arn:aws:s3:::x", true, std::nullopt},
      {"arn:", false, std::nullopt},
      {"", false, std::nullopt},
      {"", true, std::nullopt},
      {"**", true, std::nullopt},
      // A line break ends the resource only without wildcards; other fields take it.
      {"arn:aws:s3:::a\nb", false, std::nullopt},
      {"arn:aws:s3:::a\rb", false, std::nullopt},
      {"arn:aws:s3:::a\nb", true, ARN(Partition::aws, Service::s3, "", "", "a\nb")},
      {"arn:aws:s3:r\n::x", false, ARN(Partition::aws, Service::s3, "r\n", "", "x")},
      {"arn:aws:s3:::a\0b"sv, false,
       ARN(Partition::aws, Service::s3, "", "", std::string("a\0b", 3))},
  };
  for (const ParseCase& c : cases) {
    const auto got = ARN::parse(c.text, c.wildcards);
    SCOPED_TRACE(std::string(c.text) + (c.wildcards ? " with wildcards" : " without wildcards"));
    // This has to be an ASSERT: the expected value is dereferenced below whenever the parser
    // returned one, so both must agree on presence first.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    }
  }
}

// The accepted forms are defined by two ECMAScript expressions; the parser
// must accept exactly what they accept and split where they split.
TEST(ArnParse, AcceptsExactlyWhatTheDefiningExpressionsAccept) {
  // With wildcards every field is "[^:]*", which takes "*" and line breaks but never a colon.
  // Without them the first four fields also exclude "*", and the resource is ".*", which takes
  // colons and stars but stops at a line break.
  const std::regex with_wildcards("arn:([^:]*):([^:]*):([^:]*):([^:]*):([^:]*)");
  const std::regex without_wildcards("arn:([^:*]*):([^:*]*):([^:*]*):([^:*]*):(.*)");
  // The expressions know nothing of the partition and service tables, so every text here uses aws
  // with s3 or sns. An unknown service such as "s4" would match the expression and still be
  // refused by the parser, failing the comparison for the wrong reason.
  const std::string_view texts[] = {
      "arn:aws:s3:::x",     "arn:aws:s3:::x:y",
      "arn:aws:s3:::x*",    "arn:aws:s3:*::x",
      "arn:aws:s3:::",      "arn:aws:s3::",
      "arn:aws:s3:a:b:c:d", "arn:aws:s3:::\n",
      "arn:aws:s3:\n:\r:x", "arn:aws:s3:::x\r",
      "arn:aws:s3:::x\t",   "arn:aws:s3:::*:*",
      "arn:aws:s3:::\0x"sv, "arn:aws:s3::a\0:x"sv,
      "arn:aws:sns:::::",   "arn:aws:s3:::\xe2\x80\xa8",
  };
  for (const std::string_view text : texts) {
    for (const bool wildcards : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(std::string(text)) + (wildcards ? " with" : " without"));
      // Matching over string_view iterators keeps the zero bytes in the texts; a C string overload
      // would stop at the first one.
      std::match_results<std::string_view::const_iterator> m;
      const bool matched = std::regex_match(text.begin(), text.end(), m,
                                            wildcards ? with_wildcards : without_wildcards);
      const auto arn = ARN::parse(text, wildcards);
      ASSERT_EQ(arn.has_value(), matched);
      if (arn) {
        // Group 1 is the partition and group 2 the service, so the free-text fields start at group
        // 3. For "arn:aws:s3:a:b:c:d" without wildcards they are "a", "b" and "c:d".
        EXPECT_EQ(arn->region, m.str(3));
        EXPECT_EQ(arn->account, m.str(4));
        EXPECT_EQ(arn->resource, m.str(5));
      }
    }
  }
}

// The fields are the parsed ARN's, read in place: each view lies inside the
// text (only the lone "*" has static ones).
TEST(ArnParse, FieldsAreViewsOfTheTextThatParseCopies) {
  // The list mixes accepted and refused texts so that parse_arn_fields and ARN::parse are also
  // held to the same verdict. "arn:aws:s3:::x:y", for one, is accepted without wildcards and
  // refused with them.
  const std::string_view texts[] = {
      "arn:aws:s3:::bucket/key",
      "arn:aws-cn:iam:eu:acme:user/bob",
      "arn:*:*:*:*:*",
      "arn:aws:s3:::x:y",
      "arn:aws:s3:::x*",
      "arn:aws:s3:::\n",
      "arn:aws:s4:::x",
      "arn:aws:s3::x",
      "bucket",
  };
  for (const std::string_view text : texts) {
    for (const bool wildcards : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(std::string(text)) + (wildcards ? " with" : " without"));
      const auto fields = zib::parse_arn_fields(text, wildcards);
      const auto arn = ARN::parse(text, wildcards);
      ASSERT_EQ(fields.has_value(), arn.has_value());
      if (!fields) continue;
      EXPECT_EQ(fields->partition, arn->partition);
      EXPECT_EQ(fields->service, arn->service);
      EXPECT_EQ(fields->region, arn->region);
      EXPECT_EQ(fields->account, arn->account);
      EXPECT_EQ(fields->resource, arn->resource);
      for (const std::string_view field : {fields->region, fields->account, fields->resource}) {
        // Empty fields must point into the text too. The empty region of "arn:aws:s3:::x:y" lies
        // between two colons; a default-constructed view, whose data is null, would fail here. The
        // end may equal the end of the text, since the resource runs up to it.
        EXPECT_TRUE(field.data() >= text.data() &&
                    field.data() + field.size() <= text.data() + text.size());
      }
    }
  }
  // The lone "*" is kept out of the loop because its fields have nothing in the text to point at:
  // one character stands for five fields.
  const auto all = zib::parse_arn_fields("*", true);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->partition, Partition::wildcard);
  EXPECT_EQ(all->service, Service::wildcard);
  EXPECT_EQ(all->region, "*");
  EXPECT_EQ(all->account, "*");
  EXPECT_EQ(all->resource, "*");
  EXPECT_FALSE(zib::parse_arn_fields("*", false).has_value());
}

TEST(ArnPrint, WritesEveryFieldAndReadsBack) {
  struct Case {
    ARN arn;
    std::string_view text;
  };
  const Case cases[] = {
      {ARN(Partition::aws, Service::s3, "", "", "photos/cat"), "arn:aws:s3:::photos/cat"},
      {ARN(Partition::aws_cn, Service::sqs, "cn-north-1", "acct", "q"),
       "arn:aws-cn:sqs:cn-north-1:acct:q"},
      {ARN(Partition::aws_us_gov, Service::aws_marketplace_management, "r", "a", "x"),
       "arn:aws-us-gov:aws-marketplace-management:r:a:x"},
      {ARN(Partition::wildcard, Service::wildcard, "*", "*", "*"), "arn:*:*:*:*:*"},
      {ARN(Partition::aws, Service::iam, "", "", ""), "arn:aws:iam:::"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.arn.to_string(), c.text);
    // Read back with wildcards because one of the cases is all stars, which the plain mode
    // refuses. The other cases have no colon inside a field, so they survive this mode as well.
    const auto back = ARN::parse(c.text, true);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.arn) << c.text;
  }
}

TEST(ArnPrint, ValuesOutsideTheTablesPrintAsWildcards) {
  // The service texts cover numbers 0 to 78, so 200 lies beyond them. Printing must not index past
  // its tables, and the other fields are still written unchanged.
  const ARN odd(static_cast<Partition>(7), static_cast<Service>(200), "r", "a", "x");
  EXPECT_EQ(odd.to_string(), "arn:*:*:r:a:x");
}

// The tenant becomes the account field, and the resource is the bucket name, a slash and the
// object name. The key's "v1" does not show up in the ARN, just as the bucket id does not.
TEST(ArnBuild, BucketAndObjectArnsCarryTenantAndPath) {
  zib_bucket pics;
  pics.tenant = "acme";
  pics.name = "pics";
  pics.bucket_id = "id.1";  // the instance plays no part
  const zib_obj cat(pics, zib_obj_key{"photos/cat.jpg", "v1", ""});

  EXPECT_EQ(ARN(cat), ARN(Partition::aws, Service::s3, "", "acme", "pics/photos/cat.jpg"));
  EXPECT_EQ(ARN(cat).to_string(), "arn:aws:s3::acme:pics/photos/cat.jpg");
  EXPECT_EQ(ARN(pics, "photos/cat.jpg"), ARN(cat));
  EXPECT_EQ(ARN(pics).to_string(), "arn:aws:s3::acme:pics");

  zib_bucket untenanted;
  untenanted.name = "b";
  EXPECT_EQ(ARN(untenanted).to_string(), "arn:aws:s3:::b");
  // The slash belongs to the form that takes an object name and is added even when that name is
  // empty. "b/" and "b" are therefore different resources.
  EXPECT_EQ(ARN(untenanted, "").to_string(), "arn:aws:s3:::b/");
}

TEST(ArnBuild, IamResourceJoinsTypeAndNameUnlessTheNameHasAPath) {
  const ARN user("alice", "user", "acme", false);
  EXPECT_EQ(user, ARN(Partition::aws, Service::iam, "", "acme", "user/alice"));
  EXPECT_EQ(user.to_string(), "arn:aws:iam::acme:user/alice");
  // With the last argument true the name brings its own leading slash, so "user" and "/dev/alice"
  // are joined as they are. With false a slash is put between them, giving "user/alice" above.
  EXPECT_EQ(ARN("/dev/alice", "user", "acme", true).to_string(),
            "arn:aws:iam::acme:user/dev/alice");
  EXPECT_EQ(ARN("r", "role", "", false).to_string(), "arn:aws:iam:::role/r");
}

TEST(ArnBuild, AccountRootArn) {
  const std::string id = "ZIB12345678901234567";
  const ARN root = zib::account::root_arn(id);
  EXPECT_EQ(root, ARN(Partition::aws, Service::iam, "", id, "root"));
  EXPECT_EQ(root.to_string(), "arn:aws:iam::ZIB12345678901234567:root");
}

// The two sides are not interchangeable: the pattern is the object that match is called on, the
// candidate its argument.
struct MatchCase {
  std::string_view pattern;    // read with wildcards
  std::string_view candidate;  // read without wildcards
  bool expected;
};

// All five fields must match for the ARN to match. The first pattern "*" also shows that a star
// covers an empty field, since the candidate has no region. In "b/[0-9]*" against "b/7" the
// bracket takes the "7" and the star takes nothing, whereas "?" always needs one character, so
// "b/?.jpg" does not cover "b/ab.jpg".
TEST(ArnMatch, PatternCoversCandidateFieldByField) {
  const MatchCase cases[] = {
      {"arn:aws:s3:::photos/cat", "arn:aws:s3:::photos/cat", true},
      {"*", "arn:aws-cn:iam::acme:user/alice", true},
      // Partition.
      {"arn:*:s3:::x", "arn:aws-us-gov:s3:::x", true},
      {"arn:aws:s3:::x", "arn:aws-cn:s3:::x", false},
      // Service.
      {"arn:aws:*:::x", "arn:aws:sqs:::x", true},
      {"arn:aws:s3:::x", "arn:aws:sqs:::x", false},
      {"arn:aws:iam:::x", "arn:aws:s3:::x", false},
      // Region folds case; empty matches only empty.
      {"arn:aws:s3:US-EAST-1::x", "arn:aws:s3:us-east-1::x", true},
      {"arn:aws:s3:us-*::x", "arn:aws:s3:us-west-2::x", true},
      {"arn:aws:s3:US-*::x", "arn:aws:s3:us-west-2::x", true},
      {"arn:aws:s3:us-*::x", "arn:aws:s3:eu-west-1::x", false},
      {"arn:aws:s3:::x", "arn:aws:s3:us-east-1::x", false},
      {"arn:aws:s3:us-east-1::x", "arn:aws:s3:::x", false},
      // The account is the tenant, whose name keeps its case; wildcards keep their meaning.
      {"arn:aws:s3::acme:shared/k", "arn:aws:s3::acme:shared/k", true},
      {"arn:aws:s3::ACME:shared/k", "arn:aws:s3::ACME:shared/k", true},
      {"arn:aws:s3::acme:shared/*", "arn:aws:s3::ACME:shared/k", false},
      {"arn:aws:s3::acme:shared/*", "arn:aws:s3::Acme:shared/k", false},
      {"arn:aws:s3::TENANT:x", "arn:aws:s3::tenant:x", false},
      {"arn:aws:s3:US-EAST-1:acme:x", "arn:aws:s3:us-east-1:acme:x", true},
      {"arn:aws:s3:US-EAST-1:acme:x", "arn:aws:s3:us-east-1:ACME:x", false},
      {"arn:aws:iam::acme:user/alice", "arn:aws:iam::ACME:user/alice", false},
      {"arn:aws:iam::ZIB12345678901234567:root", "arn:aws:iam::zib12345678901234567:root", false},
      {"arn:aws:s3::AC*:x", "arn:aws:s3::ACME:x", true},
      {"arn:aws:s3::AC*:x", "arn:aws:s3::acme:x", false},
      {"arn:aws:s3::AC*:x", "arn:aws:s3::Acme:x", false},
      {"arn:aws:s3::a?me:x", "arn:aws:s3::acme:x", true},
      {"arn:aws:s3::a?me:x", "arn:aws:s3::ACME:x", false},
      {"arn:aws:s3::[a-z]cme:x", "arn:aws:s3::acme:x", true},
      {"arn:aws:s3::[a-z]cme:x", "arn:aws:s3::Acme:x", false},
      {"arn:aws:s3::*:x", "arn:aws:s3::ACME:x", true},
      {"arn:aws:s3:::x", "arn:aws:s3::ACME:x", false},
      {"arn:aws:iam::*:user/alice", "arn:aws:iam::acme:user/alice", true},
      {"arn:aws:iam::acm?:user/alice", "arn:aws:iam::acme:user/alice", true},
      {"arn:aws:s3:::x", "arn:aws:s3::acme:x", false},
      {"arn:aws:s3::acme:x", "arn:aws:s3::acme2:x", false},
      // Resource keeps case; "*" crosses "/" and ":".
      {"arn:aws:s3:::Photos/*", "arn:aws:s3:::photos/a", false},
      {"arn:aws:s3:::photos/*", "arn:aws:s3:::Photos/a", false},
      {"arn:aws:s3:::photos/*", "arn:aws:s3:::photos/a/b:c", true},
      {"arn:aws:s3:::photos/*", "arn:aws:s3:::photos", false},
      {"arn:aws:s3:::b/?.jpg", "arn:aws:s3:::b/a.jpg", true},
      {"arn:aws:s3:::b/?.jpg", "arn:aws:s3:::b/ab.jpg", false},
      {"arn:aws:s3:::b/[0-9]*", "arn:aws:s3:::b/7", true},
      {"arn:aws:s3:::x", "arn:aws:s3:::", false},
      {"arn:aws:s3:::", "arn:aws:s3:::", true},
      // A zero byte is one more character of its field, even of an empty pattern's.
      {"arn:aws:s3:::b/public", "arn:aws:s3:::b/public\0secret"sv, false},
      {"arn:aws:s3:::b/*.html", "arn:aws:s3:::b/evil\0.html"sv, true},
      {"arn:aws:s3:::pub\0lic/*"sv, "arn:aws:s3:::pub"sv, false},
      {"arn:aws:s3:::x", "arn:aws:s3:\0::x"sv, false},
      {"arn:aws:s3:::x", "arn:aws:s3::\0:x"sv, false},
      {"arn:aws:s3:::", "arn:aws:s3:::\0"sv, false},
      {"arn:aws:s3:?::x", "arn:aws:s3:\0::x"sv, true},
  };
  for (const MatchCase& c : cases) {
    const auto pattern = ARN::parse(c.pattern, true);
    // The modes matter to the table itself. The candidate "arn:aws:s3:::photos/a/b:c" has a colon
    // in its resource and parses only without wildcards, while patterns such as "*" or
    // "arn:*:s3:::x" parse only with them.
    const auto candidate = ARN::parse(c.candidate, false);
    ASSERT_TRUE(pattern && candidate) << testing::PrintToString(std::string(c.pattern)) << " / "
                                      << testing::PrintToString(std::string(c.candidate));
    EXPECT_EQ(pattern->match(*candidate), c.expected)
        << "pattern " << testing::PrintToString(std::string(c.pattern)) << " candidate "
        << testing::PrintToString(std::string(c.candidate));
  }
}

// A wildcard partition or service has meaning on the pattern side only, so match is not reflexive:
// the all-star ARN does not match even itself. The last check shows that the same pattern does
// cover a concrete ARN with empty region and account.
TEST(ArnMatch, CandidateWithWildcardPartitionOrServiceNeverMatches) {
  const ARN all(Partition::wildcard, Service::wildcard, "*", "*", "*");
  const ARN any_partition(Partition::wildcard, Service::s3, "", "", "x");
  const ARN any_service(Partition::aws, Service::wildcard, "", "", "x");
  EXPECT_FALSE(all.match(any_partition));
  EXPECT_FALSE(all.match(any_service));
  EXPECT_FALSE(all.match(all));
  EXPECT_FALSE(any_service.match(any_service));
  EXPECT_TRUE(all.match(ARN(Partition::aws, Service::s3, "", "", "x")));
}

// Equality is stricter than match: regions "R" and "r" are different here although matching folds
// their case, and the trailing space in "x " counts.
TEST(ArnCompare, EqualOnlyWhenEveryFieldIsEqual) {
  const ARN base(Partition::aws, Service::s3, "r", "a", "x");
  const ARN differs[] = {
      ARN(Partition::aws_cn, Service::s3, "r", "a", "x"),
      ARN(Partition::aws, Service::sqs, "r", "a", "x"),
      ARN(Partition::aws, Service::s3, "R", "a", "x"),
      ARN(Partition::aws, Service::s3, "r", "A", "x"),
      ARN(Partition::aws, Service::s3, "r", "a", "x "),
  };
  EXPECT_EQ(base, ARN(base));
  EXPECT_FALSE(base < ARN(base));
  for (const ARN& d : differs) {
    EXPECT_FALSE(base == d) << d.to_string();
    // For two bools, being unequal means that exactly one of the orderings holds. Unequal ARNs
    // must never tie, or a sorted container would treat them as duplicates and drop one.
    EXPECT_NE(base < d, d < base) << d.to_string();
  }
}

// In the first cases the later fields are chosen to point the other way, so a comparison that
// skipped the deciding field would give the wrong answer. By text "s3" would precede "sqs", but
// sqs has the lower number. Byte 0xc3 is 195 and sorts after "z" at 122; read as a signed char it
// would be negative and come first.
TEST(ArnCompare, OrdersByPartitionServiceRegionAccountResource) {
  struct Case {
    ARN less;
    ARN greater;
  };
  const Case cases[] = {
      // An earlier field decides over every later one.
      {ARN(Partition::aws, Service::workspaces, "z", "z", "z"),
       ARN(Partition::aws_cn, Service::apigateway, "a", "a", "a")},
      {ARN(Partition::aws_us_gov, Service::s3, "z", "z", "z"),
       ARN(Partition::wildcard, Service::s3, "a", "a", "a")},
      {ARN(Partition::aws, Service::iam, "z", "z", "z"),
       ARN(Partition::aws, Service::s3, "a", "a", "a")},
      {ARN(Partition::aws, Service::s3, "a", "z", "z"),
       ARN(Partition::aws, Service::s3, "b", "a", "a")},
      {ARN(Partition::aws, Service::s3, "", "a", "z"),
       ARN(Partition::aws, Service::s3, "", "b", "a")},
      {ARN(Partition::aws, Service::s3, "", "", "a"),
       ARN(Partition::aws, Service::s3, "", "", "b")},
      // Services by number, not by text.
      {ARN(Partition::aws, Service::sqs, "", "", ""), ARN(Partition::aws, Service::s3, "", "", "")},
      // Strings bytewise, unsigned, a prefix first.
      {ARN(Partition::aws, Service::s3, "", "", "ab"),
       ARN(Partition::aws, Service::s3, "", "", "abc")},
      {ARN(Partition::aws, Service::s3, "", "", "B"),
       ARN(Partition::aws, Service::s3, "", "", "a")},
      {ARN(Partition::aws, Service::s3, "", "", "z"),
       ARN(Partition::aws, Service::s3, "", "", "\xc3\xa9")},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.less < c.greater) << c.less.to_string() << " < " << c.greater.to_string();
    EXPECT_FALSE(c.greater < c.less) << c.greater.to_string() << " < " << c.less.to_string();
  }
}

// The repeated text is neither less nor greater than its twin, so three inserts leave two
// elements. The iam ARN comes first despite being inserted second, because its service number is
// lower than that of s3.
TEST(ArnCompare, SortedSetKeepsOneOfEachInFieldOrder) {
  std::set<ARN> arns;
  for (const std::string_view text :
       {"arn:aws:s3:::b", "arn:aws:iam::t:user/u", "arn:aws:s3:::b"}) {
    // The optional's value is taken directly, so each text in this list has to parse.
    arns.insert(*ARN::parse(text, true));
  }
  ASSERT_EQ(arns.size(), 2u);
  EXPECT_EQ(arns.begin()->to_string(), "arn:aws:iam::t:user/u");
  EXPECT_EQ(arns.rbegin()->to_string(), "arn:aws:s3:::b");
}

struct ResourceCase {
  std::string_view text;
  std::optional<ARNResource> expected;
};

// The first two separators, ":" or "/" alike, end the type and the resource; whatever follows is
// the qualifier, separators included. "a:b:c:d/e" therefore gives "a", "b" and "c:d/e". When
// nothing follows the first part, as in "user/" or "a::", that part is the resource and the type
// stays empty. "::x" keeps an empty resource because its qualifier has text.
TEST(ArnResource, SplitsTypeResourceAndQualifier) {
  const ResourceCase cases[] = {
      {"user/alice", ARNResource{"user", "alice", ""}},
      {"function:f:1", ARNResource{"function", "f", "1"}},
      {"alice", ARNResource{"", "alice", ""}},
      {"a:b:c:d/e", ARNResource{"a", "b", "c:d/e"}},
      {"a/b/", ARNResource{"a", "b", ""}},
      {"::x", ARNResource{"", "", "x"}},
      {"/x", ARNResource{"", "x", ""}},
      {"user/", ARNResource{"", "user", ""}},
      {"a::", ARNResource{"", "a", ""}},
      {"", ARNResource{"", "", ""}},
      // A wildcard type is refused, a lone wildcard is a resource.
      {"*/x", std::nullopt},
      {"*:x:y", std::nullopt},
      {"*", ARNResource{"", "*", ""}},
      {"*/", ARNResource{"", "*", ""}},
      {"x*/y", ARNResource{"x*", "y", ""}},
      // Line breaks only outside the qualifier.
      {"a\nb/c\nd", ARNResource{"a\nb", "c\nd", ""}},
      {"a/b/c\nd", std::nullopt},
      {"a/b/c\r", std::nullopt},
  };
  for (const ResourceCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const auto got = ARNResource::parse(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->resource_type, c.expected->resource_type);
      EXPECT_EQ(got->resource, c.expected->resource);
      EXPECT_EQ(got->qualifier, c.expected->qualifier);
    }
  }
}

TEST(ArnResource, AcceptsExactlyWhatTheDefiningExpressionAccepts) {
  // The first two groups exclude only separators and so accept line breaks, while the final ".*"
  // does not. That is why "x/\n" matches and "x/y/\n" does not.
  const std::regex re("^([^:/]*)[:/]?([^:/]*)?[:/]?(.*)$");
  const std::string_view texts[] = {
      "a",      "a/",      "a//", "a:b",  "a:b:", "a/b/c/d", "\n/x",        "x/\n",
      "x/y/\n", "x/y\n/z", "/",   "//\r", "*/\n", "*",       "a\0/b/c\0"sv,
  };
  for (const std::string_view text : texts) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    std::match_results<std::string_view::const_iterator> m;
    const bool matched = std::regex_match(text.begin(), text.end(), m, re);
    const auto got = ARNResource::parse(text);
    if (!matched) {
      EXPECT_FALSE(got);
      continue;
    }
    // The expression always puts the first part in group 1, so the test redoes the parser's extra
    // step: with groups 2 and 3 empty, group 1 is the resource and not the type. For "a/" the
    // groups are "a", "" and "", giving resource "a".
    const bool lone = m.str(2).empty() && m.str(3).empty();
    if (!lone && m.str(1) == "*") {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->resource_type, lone ? "" : m.str(1));
    EXPECT_EQ(got->resource, lone ? m.str(1) : m.str(2));
    EXPECT_EQ(got->qualifier, m.str(3));
  }
}

// Printing always uses colons, so "user/alice" comes out as "user:alice:", whose trailing colon
// marks the empty qualifier and which parses back to the same parts. Without a type only the
// resource is written, and the qualifier "q" is lost.
TEST(ArnResource, PrintsTypeResourceAndQualifierOrTheResourceAlone) {
  EXPECT_EQ((ARNResource{"function", "f", "1"}.to_string()), "function:f:1");
  EXPECT_EQ((ARNResource{"user", "alice", ""}.to_string()), "user:alice:");
  EXPECT_EQ((ARNResource{"", "alice", "q"}.to_string()), "alice");
}

}  // namespace
