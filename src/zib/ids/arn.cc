/*
 * Converts resource names between text and typed fields, builds them for buckets, objects and IAM
 * entities, and matches patterns against concrete names. Parsing has two stages: parse_arn_fields
 * splits and checks the text without copying, and ARN::parse copies the resulting views into an
 * ARN that owns its strings. The name tables are tied to the enums by position, so both have to
 * change together. Matching is one-sided, with the pattern as the object and the candidate as the
 * argument. ARNResource splits a resource text further.
 */
#include "zib/ids/arn.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "zib/ids/bucket.h"
#include "zib/ids/match.h"
#include "zib/ids/obj.h"

namespace zib {

namespace {

constexpr std::array<std::string_view, 4> kPartitionNames = {"aws", "aws-cn", "aws-us-gov", "*"};

// Indexed by Service; the wildcard's text is the last entry.
constexpr std::array<std::string_view, 80> kServiceNames = {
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
    "*",
};
// These stop the build when the table's length, or its iam or s3 entry, no longer fits the enum.
// They do not cover the order of the other entries, so a new service has to go in at the same
// place in both lists.
static_assert(kServiceNames.size() == static_cast<size_t>(Service::wildcard) + 1);
static_assert(kServiceNames[static_cast<size_t>(Service::iam)] == "iam");
static_assert(kServiceNames[static_cast<size_t>(Service::s3)] == "s3");

constexpr size_t kNamedServices = static_cast<size_t>(Service::wildcard);

// The concrete services sorted by text, for binary search while parsing.
constexpr auto kServicesByName = [] {
  // Computed at compile time from the name table, so a new service needs no second list. The sort
  // uses the same byte order that service_from_text searches with.
  std::array<Service, kNamedServices> by_name{};
  for (size_t i = 0; i < kNamedServices; ++i) by_name[i] = static_cast<Service>(i);
  std::sort(by_name.begin(), by_name.end(), [](Service a, Service b) {
    return kServiceNames[static_cast<size_t>(a)] < kServiceNames[static_cast<size_t>(b)];
  });
  return by_name;
}();

std::optional<Partition> partition_from_text(std::string_view text, bool wildcards) {
  if (text == "aws") return Partition::aws;
  if (text == "aws-cn") return Partition::aws_cn;
  if (text == "aws-us-gov") return Partition::aws_us_gov;
  if (wildcards && text == "*") return Partition::wildcard;
  return std::nullopt;
}

std::optional<Service> service_from_text(std::string_view text, bool wildcards) {
  // The sorted table leaves the wildcard out, so "*" has to be handled here; with wildcards false
  // it goes on to the search and is not found.
  if (wildcards && text == "*") return Service::wildcard;
  // The services of nearly every ARN a gateway policy names: its resources
  // and its principals.
  if (text == "s3") return Service::s3;
  if (text == "iam") return Service::iam;
  if (text == "sts") return Service::sts;
  const auto it = std::lower_bound(
      kServicesByName.begin(), kServicesByName.end(), text,
      [](Service s, std::string_view t) { return kServiceNames[static_cast<size_t>(s)] < t; });
  // lower_bound gives the first name not less than the text, so equality must still be tested:
  // "s4" lands on "sdb" and is refused.
  if (it == kServicesByName.end() || kServiceNames[static_cast<size_t>(*it)] != text) {
    return std::nullopt;
  }
  return *it;
}

// Values outside the tables print as the wildcard.
std::string_view partition_text(Partition p) {
  const auto i = static_cast<size_t>(p);
  return i < kPartitionNames.size() ? kPartitionNames[i] : "*";
}

std::string_view service_text(Service s) {
  const auto i = static_cast<size_t>(s);
  return i < kServiceNames.size() ? kServiceNames[i] : "*";
}

bool has_line_break(std::string_view s) { return s.find('\n') != s.npos || s.find('\r') != s.npos; }

// match_wildcards for one field of an ARN. Patterns often leave region or account empty, and
// an empty pattern matches only an empty text, so that case needs no call.
bool field_matches(const std::string& pattern, const std::string& field, uint32_t flag) {
  if (pattern.empty()) return field.empty();
  return match_wildcards(pattern, field, flag);
}

}  // namespace

ARN::ARN(Partition partition, Service service, std::string region, std::string account,
         std::string resource)
    : partition(partition),
      service(service),
      region(std::move(region)),
      account(std::move(account)),
      resource(std::move(resource)) {}

ARN::ARN(const ARNFields& fields)
    : partition(fields.partition),
      service(fields.service),
      region(fields.region),
      account(fields.account),
      resource(fields.resource) {}

ARN::ARN(const zib_obj& object) : ARN(object.bucket, object.key.name) {}

// The tenant takes the account field and the region stays empty: bucket "photos" of tenant "acme"
// becomes "arn:aws:s3::acme:photos".
ARN::ARN(const zib_bucket& bucket)
    : partition(Partition::aws),
      service(Service::s3),
      account(bucket.tenant),
      resource(bucket.name) {}

ARN::ARN(const zib_bucket& bucket, std::string_view object_name)
    : partition(Partition::aws), service(Service::s3), account(bucket.tenant) {
  resource.reserve(bucket.name.size() + 1 + object_name.size());
  resource.append(bucket.name).append("/").append(object_name);
}

// With has_path, resource_name must bring its own leading slash: type "role" and "/team/dev" give
// "role/team/dev", while "dev" without has_path gives "role/dev".
ARN::ARN(const std::string& resource_name, const std::string& type, const std::string& tenant,
         bool has_path)
    : partition(Partition::aws),
      service(Service::iam),
      account(tenant),
      resource(has_path ? type + resource_name : type + "/" + resource_name) {}

// The forms accepted are those of the expressions
//   with wildcards:    arn:([^:]*):([^:]*):([^:]*):([^:]*):([^:]*)
//   without wildcards: arn:([^:*]*):([^:*]*):([^:*]*):([^:*]*):(.*)
// matched over the whole text, ECMAScript "." stopping at "\n" and "\r".
std::optional<ARNFields> parse_arn_fields(std::string_view text, bool wildcards) {
  if (wildcards && text == "*") {
    return ARNFields{Partition::wildcard, Service::wildcard, "*", "*", "*"};
  }
  constexpr std::string_view kPrefix = "arn:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());

  // One pass over the bytes: the fields are short, and a library search per
  // field and per test costs more than the bytes themselves.
  const char* p = text.data();
  const char* const end = p + text.size();
  std::array<std::string_view, 4> fields;
  // Each of these four fields must end in ":". "arn:aws:s3:::b" gives "aws", "s3" and two empty
  // fields, with "b" left as the resource; a text that ends sooner is refused.
  for (auto& field : fields) {
    const char* const start = p;
    for (; p != end && *p != ':'; ++p) {
      if (!wildcards && *p == '*') return std::nullopt;
    }
    if (p == end) return std::nullopt;
    field = std::string_view(start, static_cast<size_t>(p - start));
    ++p;
  }
  const std::string_view resource(p, static_cast<size_t>(end - p));
  for (; p != end; ++p) {
    // The mode decides what the resource may hold: with wildcards "a:b" is refused, without them
    // it is kept whole but a line break is refused. A "*" is accepted here in both modes.
    if (wildcards ? *p == ':' : (*p == '\n' || *p == '\r')) return std::nullopt;
  }

  const auto partition = partition_from_text(fields[0], wildcards);
  if (!partition) return std::nullopt;
  const auto service = service_from_text(fields[1], wildcards);
  if (!service) return std::nullopt;
  // Region, account and resource still point into the caller's text, which must outlive this
  // result.
  return ARNFields{*partition, *service, fields[2], fields[3], resource};
}

std::optional<ARN> ARN::parse(std::string_view text, bool wildcards) {
  const auto f = parse_arn_fields(text, wildcards);
  if (!f) return std::nullopt;
  return ARN(*f);
}

std::string ARN::to_string() const {
  const std::string_view p = partition_text(partition);
  const std::string_view s = service_text(service);
  std::string out;
  // The 8 is "arn:" plus the four separating colons.
  out.reserve(8 + p.size() + s.size() + region.size() + account.size() + resource.size());
  out.append("arn:").append(p).append(":").append(s).append(":");
  out.append(region).append(":").append(account).append(":").append(resource);
  return out;
}

bool ARN::match(const ARN& candidate) const {
  // A wildcard candidate names no definite thing, so it is refused even by a wildcard pattern. An
  // ARN parsed from "*" therefore does not match itself.
  if (candidate.partition == Partition::wildcard) return false;
  if (partition != Partition::wildcard && partition != candidate.partition) return false;
  if (candidate.service == Service::wildcard) return false;
  if (service != Service::wildcard && service != candidate.service) return false;
  // The account is the tenant, and tenants that differ only in case are different tenants.
  return field_matches(region, candidate.region, MATCH_CASE_INSENSITIVE) &&
         field_matches(account, candidate.account, 0) &&
         field_matches(resource, candidate.resource, 0);
}

bool operator==(const ARN& l, const ARN& r) {
  return l.partition == r.partition && l.service == r.service && l.region == r.region &&
         l.account == r.account && l.resource == r.resource;
}

bool operator<(const ARN& l, const ARN& r) {
  // Compares the same fields as operator==, byte for byte, so the two agree on what is equal. ARNs
  // whose regions differ only in case are distinct here, although match treats those regions
  // alike.
  return std::tie(l.partition, l.service, l.region, l.account, l.resource) <
         std::tie(r.partition, r.service, r.region, r.account, r.resource);
}

// Accepts what ^([^:/]*)[:/]?([^:/]*)?[:/]?(.*)$ accepts (ECMAScript): type up
// to the first ":" or "/", resource up to the next, qualifier the rest, which
// alone may not hold a line break.
std::optional<ARNResource> ARNResource::parse(std::string_view text) {
  constexpr std::string_view kSeparators = ":/";
  // "role/team/dev" splits into type "role", resource "team" and qualifier "dev". Later separators
  // stay in the qualifier, so "a:b:c/d" ends with "c/d".
  const size_t first = text.find_first_of(kSeparators);
  std::string_view type = text.substr(0, first);
  std::string_view name;
  std::string_view qualifier;
  if (first != text.npos) {
    const std::string_view rest = text.substr(first + 1);
    const size_t second = rest.find_first_of(kSeparators);
    name = rest.substr(0, second);
    if (second != rest.npos) qualifier = rest.substr(second + 1);
  }
  if (has_line_break(qualifier)) return std::nullopt;
  // With only one part, the text is the resource and there is no type, so "photos" and "photos/"
  // come out alike. This must precede the test for "*", or a lone "*" would be refused instead of
  // returned as the resource.
  if (name.empty() && qualifier.empty()) {
    return ARNResource{std::string(), std::string(type), std::string()};
  }
  if (type == "*") return std::nullopt;
  return ARNResource{std::string(type), std::string(name), std::string(qualifier)};
}

std::string ARNResource::to_string() const {
  if (resource_type.empty()) return resource;
  std::string out;
  out.reserve(resource_type.size() + resource.size() + qualifier.size() + 2);
  // Both separators are written as ":", even before an empty qualifier: "role/dev" prints as
  // "role:dev:", which parses back into the same three parts.
  out.append(resource_type).append(":").append(resource).append(":").append(qualifier);
  return out;
}

namespace account {

ARN root_arn(std::string account_id) {
  // The region is empty, so account id X gives "arn:aws:iam::X:root".
  return ARN(Partition::aws, Service::iam, std::string(), std::move(account_id), "root");
}

}  // namespace account

}  // namespace zib
