// Amazon Resource Names: the names policies give the resources they govern and
// the names requests are tested under. The policy parser reads patterns (with
// wildcards), the checker's command line reads concrete ARNs, and statement
// evaluation matches one against the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct zib_bucket;
struct zib_obj;

namespace zib {

enum class Partition : uint32_t {
  aws = 0,
  aws_cn = 1,
  aws_us_gov = 2,
  wildcard = 3,  // "*", only in patterns
};

// The services an ARN may name; the numbers fix the order of ARNs.
enum class Service : uint32_t {
  apigateway,
  appstream,
  artifact,
  autoscaling,
  aws_portal,
  acm,
  cloudformation,
  cloudfront,
  cloudhsm,
  cloudsearch,
  cloudtrail,
  cloudwatch,
  events,
  logs,
  codebuild,
  codecommit,
  codedeploy,
  codepipeline,
  cognito_idp,
  cognito_identity,
  cognito_sync,
  config,
  datapipeline,
  dms,
  devicefarm,
  directconnect,
  ds,
  dynamodb,
  ec2,
  ecr,
  ecs,
  ssm,
  elasticbeanstalk,
  elasticfilesystem,
  elasticloadbalancing,
  elasticmapreduce,
  elastictranscoder,
  elasticache,
  es,
  gamelift,
  glacier,
  health,
  iam,
  importexport,
  inspector,
  iot,
  kms,
  kinesisanalytics,
  firehose,
  kinesis,
  lambda,
  lightsail,
  machinelearning,
  aws_marketplace,
  aws_marketplace_management,
  mobileanalytics,
  mobilehub,
  opsworks,
  opsworks_cm,
  polly,
  redshift,
  rds,
  route53,
  route53domains,
  sts,
  servicecatalog,
  ses,
  sns,
  sqs,
  s3,
  swf,
  sdb,
  states,
  storagegateway,
  support,
  trustedadvisor,
  waf,
  workmail,
  workspaces,
  wildcard,  // "*", only in patterns
};

// The fields of an ARN as views into the text they were read from, for
// readers that keep only some of them (a policy principal keeps the account
// and part of the resource).
struct ARNFields {
  Partition partition;
  Service service;
  std::string_view region;
  std::string_view account;
  std::string_view resource;
};

// An ARN: "arn:" followed by partition, service, region, account and resource
// joined by ":". A plain immutable value; const use is safe from any thread.
struct ARN {
  Partition partition;
  Service service;
  std::string region;
  std::string account;  // for this gateway's own resources, the tenant
  std::string resource;

  ARN(Partition partition, Service service, std::string region, std::string account,
      std::string resource);
  // An ARN of copies of `fields`.
  explicit ARN(const ARNFields& fields);

  // The ARN of an object: aws, s3, no region, its bucket's tenant and resource
  // "<bucket name>/<key name>".
  explicit ARN(const zib_obj& object);
  // The ARN of a bucket: aws, s3, no region, its tenant and resource its name.
  explicit ARN(const zib_bucket& bucket);
  // The ARN of the object `object_name` in `bucket`.
  ARN(const zib_bucket& bucket, std::string_view object_name);

  // The ARN of an IAM resource (user, role, ...) of `tenant`: resource "type/name", or
  // "typename" when `has_path` says the name already begins with its path.
  ARN(const std::string& resource_name, const std::string& type, const std::string& tenant,
      bool has_path);

  // Reads an ARN; empty when `text` is not one. Without `wildcards` the first
  // four fields may hold no "*" and the resource is the whole rest of the text
  // (":" and "*" included, line breaks not). With `wildcards` no field may hold
  // ":", partition and service may each be exactly "*", and a lone "*" is the
  // ARN that covers everything.
  static std::optional<ARN> parse(std::string_view text, bool wildcards);

  // The text form; an ARN without ":" in its fields reads back equal through
  // parse(text, true).
  std::string to_string() const;

  // Whether this ARN, taken as a pattern, covers `candidate`. Wildcard
  // partition or service cover any value but never match a candidate that has
  // them; the region matches as a case-insensitive wildcard, the account (a
  // tenant's name, which keeps its case) and the resource as case-sensitive
  // ones (see match_wildcards). Allocates nothing.
  bool match(const ARN& candidate) const;
};

// Reads `text` as ARN::parse does and gives the fields it would copy: for any
// text, ARN::parse(text, w) is the ARN of parse_arn_fields(text, w). Allocates
// nothing; the views are into `text`, or static for the lone "*".
std::optional<ARNFields> parse_arn_fields(std::string_view text, bool wildcards);

bool operator==(const ARN& l, const ARN& r);
// Field by field: partition, service (by number), region, account, resource
// (bytewise). Keeps a statement's ARN sets sorted and free of duplicates.
bool operator<(const ARN& l, const ARN& r);

// The resource part of an ARN split into type, name and qualifier:
// "user/alice" is {user, alice, ""}, "function:f:1" is {function, f, 1} and
// "alice" is {"", alice, ""}.
struct ARNResource {
  std::string resource_type;
  std::string resource;
  std::string qualifier;

  // Empty when the type would be "*" or when a line break falls into the
  // qualifier.
  static std::optional<ARNResource> parse(std::string_view text);

  // "type:resource:qualifier" when the type is set, otherwise the resource.
  std::string to_string() const;
};

namespace account {

// The ARN of an account's root user: "arn:aws:iam::<account id>:root".
ARN root_arn(std::string account_id);

}  // namespace account

}  // namespace zib
