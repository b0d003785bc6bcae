/*
 * Maps internal error numbers to the HTTP status and error code a client sees, and writes the
 * error body. Four constant row tables are turned into lookup maps during static initialization. A
 * failing request passes through set_req_state_err, which tries the map of the request's protocol
 * before the S3 map and stores the outcome in the request's error record; dump later reads that
 * record to fill the response. The record is the only state the two steps share, so the error has
 * to be set before the body is dumped.
 */
#include "zib/request/errors.h"

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <ostream>

#include "common/context.h"
#include "common/formatter.h"
#include "log/dout.h"
#include "zib/request/req_state.h"

#define dout_subsys vorn_subsys_zib

namespace {

// Rows hold the positive number, because set_req_state_err drops the sign before it searches. An
// empty code marks an outcome that has a status but no error code.
struct ErrorRow {
  int err_no;
  int http_ret;
  const char* code;
};

// clang-format off
constexpr ErrorRow kS3Errors[] = {
    {0, 200, ""},
    {STATUS_CREATED, 201, "Created"},
    {STATUS_ACCEPTED, 202, "Accepted"},
    {STATUS_NO_CONTENT, 204, "NoContent"},
    {STATUS_PARTIAL_CONTENT, 206, ""},
    {ERR_PERMANENT_REDIRECT, 301, "PermanentRedirect"},
    {ERR_WEBSITE_REDIRECT, 301, "WebsiteRedirect"},
    {STATUS_REDIRECT, 303, ""},
    {ERR_NOT_MODIFIED, 304, "NotModified"},
    {EINVAL, 400, "InvalidArgument"},
    {ERR_INVALID_BUCKET_NAME, 400, "InvalidBucketName"},
    {ERR_INVALID_OBJECT_NAME, 400, "InvalidObjectName"},
    {ERR_INVALID_DIGEST, 400, "InvalidDigest"},
    {ERR_BAD_DIGEST, 400, "BadDigest"},
    {ERR_UNRESOLVABLE_EMAIL, 400, "UnresolvableGrantByEmailAddress"},
    {ERR_INVALID_PART, 400, "InvalidPart"},
    {ERR_INVALID_PART_ORDER, 400, "InvalidPartOrder"},
    {ERR_REQUEST_TIMEOUT, 400, "RequestTimeout"},
    {ERR_TOO_LARGE, 400, "EntityTooLarge"},
    {ERR_TOO_MANY_BUCKETS, 400, "TooManyBuckets"},
    {ERR_INVALID_REQUEST, 400, "InvalidRequest"},
    {ERR_TOO_SMALL, 400, "EntityTooSmall"},
    {ERR_MALFORMED_XML, 400, "MalformedXML"},
    {ERR_INVALID_SECRET_KEY, 400, "InvalidSecretKey"},
    {ERR_INVALID_KEY_TYPE, 400, "InvalidKeyType"},
    {ERR_INVALID_CAP, 400, "InvalidCapability"},
    {ERR_INVALID_TENANT_NAME, 400, "InvalidTenantName"},
    {ERR_AMZ_CONTENT_SHA256_MISMATCH, 400, "XAmzContentSHA256Mismatch"},
    {ERR_INVALID_RETENTION_PERIOD, 400, "InvalidRetentionPeriod"},
    {ERR_MALFORMED_DOC, 400, "MalformedPolicyDocument"},
    {ERR_INVALID_LOCATION_CONSTRAINT, 400, "InvalidLocationConstraint"},
    {ERR_INVALID_TAG, 400, "InvalidTag"},
    {ERR_ZERO_IN_URL, 400, "InvalidRequest"},
    {ERR_MALFORMED_ACL_ERROR, 400, "MalformedACLError"},
    {ERR_ZONEGROUP_DEFAULT_PLACEMENT_MISCONFIGURATION, 400,
     "ZonegroupDefaultPlacementMisconfiguration"},
    {ERR_INVALID_ENCRYPTION_ALGORITHM, 400, "InvalidEncryptionAlgorithmError"},
    {ERR_INVALID_CORS_RULES_ERROR, 400, "InvalidRequest"},
    {ERR_INVALID_WEBSITE_ROUTING_RULES_ERROR, 400, "InvalidRequest"},
    {ERR_ILLEGAL_LOCATION_CONSTRAINT_EXCEPTION, 400, "IllegalLocationConstraintException"},
    {ERR_ACL_NOT_SUPPORTED, 400, "AccessControlListNotSupported"},
    {ERR_INVALID_BUCKET_ACL_WITH_OBJECT_OWNERSHIP, 400, "InvalidBucketAclWithObjectOwnership"},
    {ERR_EXPIRED_TOKEN, 400, "ExpiredToken"},
    {EPERM, 403, "AccessDenied"},
    {EACCES, 403, "AccessDenied"},
    {ERR_REQUEST_TIME_SKEWED, 403, "RequestTimeTooSkewed"},
    {ERR_QUOTA_EXCEEDED, 403, "QuotaExceeded"},
    {ERR_SIGNATURE_NO_MATCH, 403, "SignatureDoesNotMatch"},
    {ERR_INVALID_ACCESS_KEY, 403, "InvalidAccessKeyId"},
    {ERR_MFA_REQUIRED, 403, "AccessDenied"},
    {ERR_USER_SUSPENDED, 403, "UserSuspended"},
    {ERR_INVALID_OBJECT_STATE, 403, "InvalidObjectState"},
    {ERR_AUTHORIZATION, 403, "AuthorizationError"},
    {ENOENT, 404, "NoSuchKey"},
    {ERR_NO_SUCH_BUCKET, 404, "NoSuchBucket"},
    {ERR_NO_SUCH_UPLOAD, 404, "NoSuchUpload"},
    {ERR_NOT_FOUND, 404, "NotFound"},
    {ERR_NO_SUCH_WEBSITE_CONFIGURATION, 404, "NoSuchWebsiteConfiguration"},
    {ERR_NO_SUCH_LC, 404, "NoSuchLifecycleConfiguration"},
    {ERR_NO_SUCH_USER, 404, "NoSuchUser"},
    {ERR_NO_SUCH_SUBUSER, 404, "NoSuchSubUser"},
    {ERR_NO_SUCH_CORS_CONFIGURATION, 404, "NoSuchCORSConfiguration"},
    {ERR_NO_SUCH_OBJECT_LOCK_CONFIGURATION, 404, "ObjectLockConfigurationNotFoundError"},
    {ERR_NO_SUCH_BUCKET_ENCRYPTION_CONFIGURATION, 404,
     "ServerSideEncryptionConfigurationNotFoundError"},
    {ERR_NO_SUCH_PUBLIC_ACCESS_BLOCK_CONFIGURATION, 404, "NoSuchPublicAccessBlockConfiguration"},
    {ERR_NO_ROLE_FOUND, 404, "NoSuchEntity"},
    {ERR_NO_SUCH_BUCKET_POLICY, 404, "NoSuchBucketPolicy"},
    {ERR_NO_CORS_FOUND, 404, "NoSuchCORSConfiguration"},
    {ERR_NO_SUCH_OWNERSHIP_CONTROLS, 404, "OwnershipControlsNotFoundError"},
    {ERR_NO_SUCH_ENTITY, 404, "NoSuchEntity"},
    {ERR_NO_SUCH_TAG_SET, 404, "NoSuchTagSet"},
    {ERR_METHOD_NOT_ALLOWED, 405, "MethodNotAllowed"},
    {ETIMEDOUT, 408, "RequestTimeout"},
    {EEXIST, 409, "BucketAlreadyExists"},
    {ENOTEMPTY, 409, "BucketNotEmpty"},
    {ERR_BUCKET_EXISTS, 409, "BucketAlreadyExists"},
    {ERR_USER_EXIST, 409, "UserAlreadyExists"},
    {ERR_EMAIL_EXIST, 409, "EmailExists"},
    {ERR_KEY_EXIST, 409, "KeyExists"},
    {ERR_TAG_CONFLICT, 409, "OperationAborted"},
    {ERR_POSITION_NOT_EQUAL_TO_LENGTH, 409, "PositionNotEqualToLength"},
    {ERR_OBJECT_NOT_APPENDABLE, 409, "ObjectNotAppendable"},
    {ERR_INVALID_BUCKET_STATE, 409, "InvalidBucketState"},
    {ERR_LIMIT_EXCEEDED, 409, "LimitExceeded"},
    {ERR_CONCURRENT_MODIFICATION, 409, "ConcurrentModification"},
    {ERR_ACCOUNT_EXISTS, 409, "AccountAlreadyExists"},
    {ERR_RESTORE_ALREADY_IN_PROGRESS, 409, "RestoreAlreadyInProgress"},
    {ERR_LENGTH_REQUIRED, 411, "MissingContentLength"},
    {ERR_PRECONDITION_FAILED, 412, "PreconditionFailed"},
    {ERANGE, 416, "InvalidRange"},
    {ERR_UNPROCESSABLE_ENTITY, 422, "UnprocessableEntity"},
    {ERR_LOCKED, 423, "Locked"},
    {ERR_INTERNAL_ERROR, 500, "InternalError"},
    {ERR_NOT_IMPLEMENTED, 501, "NotImplemented"},
    {EBUSY, 503, "ServiceUnavailable"},
    {ERR_SERVICE_UNAVAILABLE, 503, "ServiceUnavailable"},
    {ERR_RATE_LIMITED, 503, "SlowDown"},
    {ENOSPC, 507, "InsufficientCapacity"},
    {EDQUOT, 507, "InsufficientCapacity"},
};

// Only the numbers whose answer differs for Swift stand here; the others fall through to the S3
// rows. EPERM is 401 for Swift and 403 for S3, while ENOENT has no row here and gives the S3 404.
// ENAMETOOLONG has no S3 row, so outside Swift it ends as the generic 500.
constexpr ErrorRow kSwiftErrors[] = {
    {ENAMETOOLONG, 400, "Metadata name too long"},
    {ERR_NOT_SLO_MANIFEST, 400, "Not an SLO manifest"},
    {EPERM, 401, "AccessDenied"},
    {ERR_USER_SUSPENDED, 401, "UserSuspended"},
    {EACCES, 403, "AccessDenied"},
    {ENOTEMPTY, 409, "There was a conflict when trying to complete your request."},
    {ERR_BAD_URL, 412, "Bad URL"},
    {ERR_INVALID_UTF8, 412, "Invalid UTF8"},
    {ERR_ZERO_IN_URL, 412, "Invalid UTF8 or contains NULL"},
    {ERR_QUOTA_EXCEEDED, 413, "QuotaExceeded"},
    {ERR_RATE_LIMITED, 498, "Rate Limited"},
};

// Holds just the numbers the S3 table lacks; an expired token, for example, is answered from the
// S3 row even on an STS request.
constexpr ErrorRow kStsErrors[] = {
    {ERR_PACKED_POLICY_TOO_LARGE, 400, "PackedPolicyTooLarge"},
    {ERR_INVALID_IDENTITY_TOKEN, 400, "InvalidIdentityToken"},
};

// These rows take precedence over S3 rows with the same number: ENOENT reads "NoSuchEntity" for an
// IAM request and "NoSuchKey" for an S3 one, both with 404.
constexpr ErrorRow kIamErrors[] = {
    {EINVAL, 400, "InvalidInput"},
    {ENOENT, 404, "NoSuchEntity"},
    {EEXIST, 409, "EntityAlreadyExists"},
    {ERR_ROLE_EXISTS, 409, "EntityAlreadyExists"},
    {ERR_DELETE_CONFLICT, 409, "DeleteConflict"},
    {ERR_INTERNAL_ERROR, 500, "ServiceFailure"},
};
// clang-format on

template <size_t N>
zib_http_errors build(const ErrorRow (&rows)[N]) {
  // The row count is deduced from the array, so a table can grow without another edit. emplace
  // does not overwrite, so if a number were listed twice the first row would win.
  zib_http_errors out;
  for (const ErrorRow& r : rows) out.emplace(r.err_no, std::make_pair(r.http_ret, r.code));
  return out;
}

constexpr const char* kIamNamespace = "https://iam.amazonaws.com/doc/2010-05-08/";
constexpr const char* kSnsNamespace = "https://sns.amazonaws.com/doc/2010-03-31/";
constexpr const char* kStsNamespace = "https://sts.amazonaws.com/doc/2011-06-15/";

}  // namespace

// These maps are filled at run time before main, unlike the constexpr rows. Static initializers in
// other source files must not search them, since the order between files is not fixed.
const zib_http_errors zib_http_s3_errors = build(kS3Errors);
const zib_http_errors zib_http_swift_errors = build(kSwiftErrors);
const zib_http_errors zib_http_sts_errors = build(kStsErrors);
const zib_http_errors zib_http_iam_errors = build(kIamErrors);

// Expects the positive number. On a miss both outputs keep their values, which lets the caller try
// one map after another with the same fields.
bool search_err(const zib_http_errors& errors, int err_no, int& http_ret, std::string& err_code) {
  auto it = errors.find(err_no);
  if (it == errors.end()) return false;
  http_ret = it->second.first;
  err_code = it->second.second;
  return true;
}

void set_req_state_err(zib_err& err, int err_no, uint32_t protocol_flags) {
  // Numbers come with either sign; the record keeps them negative.
  if (err_no < 0) err_no = -err_no;
  // Set on every call, even when the code below is kept from an earlier failure.
  err.ret = -err_no;
  // The test is on the code text, not on the status. After STATUS_PARTIAL_CONTENT (206, empty
  // code) a later -EINVAL still gets through and makes the record 400 "InvalidArgument".
  if (!err.err_code.empty()) return;  // the first failure that set a code keeps it

  // Order matters: the first map that knows the number wins, so the S3 map has to stay last or its
  // general rows would hide the protocol's own. SNS has no map and is answered from S3. With the
  // IAM flag, -EEXIST becomes 2009-style lookup of EEXIST in the IAM map, giving 409
  // "EntityAlreadyExists" instead of "BucketAlreadyExists".
  const struct {
    uint32_t flag;  // 0: always asked
    const zib_http_errors* map;
  } order[] = {
      {ZIB_REST_SWIFT, &zib_http_swift_errors},
      {ZIB_REST_STS, &zib_http_sts_errors},
      {ZIB_REST_IAM, &zib_http_iam_errors},
      {0, &zib_http_s3_errors},
  };
  for (const auto& o : order) {
    if (o.flag != 0 && !(protocol_flags & o.flag)) continue;
    if (search_err(*o.map, err_no, err.http_ret, err.err_code)) return;
  }
  // Reached when no map that was asked has the number. The log line keeps the number, which the
  // client's "UnknownError" does not show.
  ldout(g_vorn_context, 0) << "WARNING: set_req_state_err err_no=" << err_no << " resorting to 500"
                           << dendl;
  err.http_ret = 500;
  err.err_code = "UnknownError";
}

void set_req_state_err(req_state* s, int err_no) {
  if (!s) return;
  set_req_state_err(s->error, err_no, s->protocol_flags);
}

void set_req_state_err(req_state* s, int err_no, const std::string& err_msg) {
  if (!s) return;
  // Must run before the text is stored. For Swift the text goes into err_code, and a code that is
  // already filled makes the lookup return early, so the HTTP status would not be set.
  set_req_state_err(s, err_no);
  if ((s->protocol_flags & ZIB_REST_SWIFT) && !err_msg.empty()) {
    // Swift clients show the code text: it is the human-readable part.
    s->error.err_code = err_msg;
  } else {
    s->error.message = err_msg;
  }
}

// Needs a non-null request with a formatter. The optional namespace section is the outer one and
// "Error" the inner one, and both are closed again on the normal and the failing path. Message and
// HostId are written even when empty; the other fields are left out.
void dump(req_state* s) {
  vorn::Formatter* f = s->formatter;
  const char* ns = nullptr;
  if (s->protocol_flags & ZIB_REST_IAM) {
    ns = kIamNamespace;
  } else if (s->protocol_flags & ZIB_REST_SNS) {
    ns = kSnsNamespace;
  } else if (s->protocol_flags & ZIB_REST_STS) {
    ns = kStsNamespace;
  }
  // For HTML the fields are written without the "Error" section around them; the namespace section
  // does not depend on the format.
  const bool error_section = s->response_format != ZIB_FORMAT_HTML;

  if (ns) f->open_object_section_in_ns("ErrorResponse", ns);
  bool error_open = false;
  try {
    if (error_section) {
      f->open_object_section("Error");
      // Set only after the section has opened, so if opening it throws, the handler does not close
      // a section that was never there.
      error_open = true;
    }
    if (!s->error.err_code.empty()) f->dump_string("Code", s->error.err_code);
    f->dump_string("Message", s->error.message);
    if (!s->bucket_name.empty()) f->dump_string("BucketName", s->bucket_name);
    if (!s->request_id.empty()) f->dump_string("RequestId", s->request_id);
    f->dump_string("HostId", s->host_id);
  } catch (...) {
    // Leave the document balanced for whoever handles the failure.
    if (error_open) f->close_section();
    // The namespace section was opened before the try block, so it is open whenever the handler
    // runs, and it closes after the inner one.
    if (ns) f->close_section();
    throw;
  }
  if (error_open) f->close_section();
  if (ns) f->close_section();
}

// Prints the status and code only, without ret or the message, and ends with a space so that more
// log text can follow directly.
std::ostream& operator<<(std::ostream& out, const zib_err& err) {
  return out << "zib_err(http_ret=" << err.http_ret << ", err_code='" << err.err_code << "') ";
}
