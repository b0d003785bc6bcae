// The gateway's error vocabulary: its own error numbers, the four maps that turn an error
// number into the HTTP status and error code of the request's protocol (S3, Swift, STS, IAM),
// and the functions that record a failure in a request's error record and write the error
// document. Every operation that fails a request ends here. The maps are built before main()
// and only read afterwards, so any thread may consult them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>

struct zib_err;    // zib/zib_common.h
struct req_state;  // zib/zib_common.h

// Gateway error numbers: positive, used negated as results like errno values. 1900-1904 stand
// for success statuses other than 200; 2000 and above are failures. This header is the one
// place that defines them.
inline constexpr int STATUS_CREATED = 1900;
inline constexpr int STATUS_ACCEPTED = 1901;
inline constexpr int STATUS_NO_CONTENT = 1902;
inline constexpr int STATUS_PARTIAL_CONTENT = 1903;
inline constexpr int STATUS_REDIRECT = 1904;

inline constexpr int ERR_INVALID_BUCKET_NAME = 2000;
inline constexpr int ERR_INVALID_OBJECT_NAME = 2001;
inline constexpr int ERR_NO_SUCH_BUCKET = 2002;
inline constexpr int ERR_METHOD_NOT_ALLOWED = 2003;
inline constexpr int ERR_INVALID_DIGEST = 2004;
inline constexpr int ERR_BAD_DIGEST = 2005;
inline constexpr int ERR_UNRESOLVABLE_EMAIL = 2006;
inline constexpr int ERR_INVALID_PART = 2007;
inline constexpr int ERR_INVALID_PART_ORDER = 2008;
inline constexpr int ERR_NO_SUCH_UPLOAD = 2009;
inline constexpr int ERR_REQUEST_TIMEOUT = 2010;
inline constexpr int ERR_LENGTH_REQUIRED = 2011;
inline constexpr int ERR_REQUEST_TIME_SKEWED = 2012;
inline constexpr int ERR_BUCKET_EXISTS = 2013;
inline constexpr int ERR_BAD_URL = 2014;
inline constexpr int ERR_PRECONDITION_FAILED = 2015;
inline constexpr int ERR_NOT_MODIFIED = 2016;
inline constexpr int ERR_INVALID_UTF8 = 2017;
inline constexpr int ERR_UNPROCESSABLE_ENTITY = 2018;
inline constexpr int ERR_TOO_LARGE = 2019;
inline constexpr int ERR_TOO_MANY_BUCKETS = 2020;
inline constexpr int ERR_INVALID_REQUEST = 2021;
inline constexpr int ERR_TOO_SMALL = 2022;
inline constexpr int ERR_NOT_FOUND = 2023;
inline constexpr int ERR_PERMANENT_REDIRECT = 2024;
inline constexpr int ERR_LOCKED = 2025;
inline constexpr int ERR_QUOTA_EXCEEDED = 2026;
inline constexpr int ERR_SIGNATURE_NO_MATCH = 2027;
inline constexpr int ERR_INVALID_ACCESS_KEY = 2028;
inline constexpr int ERR_MALFORMED_XML = 2029;
inline constexpr int ERR_USER_EXIST = 2030;
inline constexpr int ERR_NOT_SLO_MANIFEST = 2031;
inline constexpr int ERR_EMAIL_EXIST = 2032;
inline constexpr int ERR_KEY_EXIST = 2033;
inline constexpr int ERR_INVALID_SECRET_KEY = 2034;
inline constexpr int ERR_INVALID_KEY_TYPE = 2035;
inline constexpr int ERR_INVALID_CAP = 2036;
inline constexpr int ERR_INVALID_TENANT_NAME = 2037;
inline constexpr int ERR_WEBSITE_REDIRECT = 2038;
inline constexpr int ERR_NO_SUCH_WEBSITE_CONFIGURATION = 2039;
inline constexpr int ERR_AMZ_CONTENT_SHA256_MISMATCH = 2040;
inline constexpr int ERR_NO_SUCH_LC = 2041;
inline constexpr int ERR_NO_SUCH_USER = 2042;
inline constexpr int ERR_NO_SUCH_SUBUSER = 2043;
inline constexpr int ERR_MFA_REQUIRED = 2044;
inline constexpr int ERR_NO_SUCH_CORS_CONFIGURATION = 2045;
inline constexpr int ERR_NO_SUCH_OBJECT_LOCK_CONFIGURATION = 2046;
inline constexpr int ERR_INVALID_RETENTION_PERIOD = 2047;
inline constexpr int ERR_NO_SUCH_BUCKET_ENCRYPTION_CONFIGURATION = 2048;
inline constexpr int ERR_NO_SUCH_PUBLIC_ACCESS_BLOCK_CONFIGURATION = 2049;
inline constexpr int ERR_USER_SUSPENDED = 2100;
inline constexpr int ERR_INTERNAL_ERROR = 2200;
inline constexpr int ERR_NOT_IMPLEMENTED = 2201;
inline constexpr int ERR_SERVICE_UNAVAILABLE = 2202;
inline constexpr int ERR_ROLE_EXISTS = 2203;
inline constexpr int ERR_MALFORMED_DOC = 2204;
inline constexpr int ERR_NO_ROLE_FOUND = 2205;
inline constexpr int ERR_DELETE_CONFLICT = 2206;
inline constexpr int ERR_NO_SUCH_BUCKET_POLICY = 2207;
inline constexpr int ERR_INVALID_LOCATION_CONSTRAINT = 2208;
inline constexpr int ERR_TAG_CONFLICT = 2209;
inline constexpr int ERR_INVALID_TAG = 2210;
inline constexpr int ERR_ZERO_IN_URL = 2211;
inline constexpr int ERR_MALFORMED_ACL_ERROR = 2212;
inline constexpr int ERR_ZONEGROUP_DEFAULT_PLACEMENT_MISCONFIGURATION = 2213;
inline constexpr int ERR_INVALID_ENCRYPTION_ALGORITHM = 2214;
inline constexpr int ERR_INVALID_CORS_RULES_ERROR = 2215;
inline constexpr int ERR_NO_CORS_FOUND = 2216;
inline constexpr int ERR_INVALID_WEBSITE_ROUTING_RULES_ERROR = 2217;
inline constexpr int ERR_RATE_LIMITED = 2218;
inline constexpr int ERR_POSITION_NOT_EQUAL_TO_LENGTH = 2219;
inline constexpr int ERR_OBJECT_NOT_APPENDABLE = 2220;
inline constexpr int ERR_INVALID_BUCKET_STATE = 2221;
inline constexpr int ERR_INVALID_OBJECT_STATE = 2222;
inline constexpr int ERR_AUTHORIZATION = 2225;
inline constexpr int ERR_ILLEGAL_LOCATION_CONSTRAINT_EXCEPTION = 2226;
inline constexpr int ERR_ACL_NOT_SUPPORTED = 2227;
inline constexpr int ERR_INVALID_BUCKET_ACL_WITH_OBJECT_OWNERSHIP = 2228;
inline constexpr int ERR_NO_SUCH_OWNERSHIP_CONTROLS = 2229;
inline constexpr int ERR_NO_SUCH_ENTITY = 2301;
inline constexpr int ERR_LIMIT_EXCEEDED = 2302;
inline constexpr int ERR_CONCURRENT_MODIFICATION = 2303;
inline constexpr int ERR_PACKED_POLICY_TOO_LARGE = 2400;
inline constexpr int ERR_INVALID_IDENTITY_TOKEN = 2401;
inline constexpr int ERR_NO_SUCH_TAG_SET = 2402;
inline constexpr int ERR_ACCOUNT_EXISTS = 2403;
inline constexpr int ERR_RESTORE_ALREADY_IN_PROGRESS = 2500;
inline constexpr int ERR_EXPIRED_TOKEN = 2501;

// Error number (positive) -> (HTTP status, error code). The code texts are static.
using zib_http_errors = std::map<int, std::pair<int, const char*>>;

// Built by static initialisation and never changed afterwards. Not for use from other static
// initialisers.
extern const zib_http_errors zib_http_s3_errors;     // 98 entries
extern const zib_http_errors zib_http_swift_errors;  // 11 entries
extern const zib_http_errors zib_http_sts_errors;    // 2 entries
extern const zib_http_errors zib_http_iam_errors;    // 6 entries

// When `errors` holds `err_no`: writes its status and code and returns true. A miss writes
// nothing.
bool search_err(const zib_http_errors& errors, int err_no, int& http_ret, std::string& err_code);

// Records a failure: `ret` becomes -|err_no| on every call; status and code are set only while
// `err_code` is empty (the first code sticks). The maps are asked Swift (flag 0x1), STS (0x10),
// IAM (0x20), each only under its flag, then S3. An unknown number gives 500 "UnknownError"
// and the level-0 line "WARNING: set_req_state_err err_no=<n> resorting to 500" in the global
// context's log. The message is left alone. Error number 0 leaves the code empty.
void set_req_state_err(zib_err& err, int err_no, uint32_t protocol_flags);
// The same on s->error with s->protocol_flags; a null `s` is ignored.
void set_req_state_err(req_state* s, int err_no);
// As above, then `err_msg` replaces the error code of a Swift request when not empty, and the
// message otherwise (an empty text empties it). A null `s` is ignored.
void set_req_state_err(req_state* s, int err_no, const std::string& err_msg);

// Writes the error document through s->formatter: an "ErrorResponse" element in the IAM, SNS
// or STS namespace for those protocols, then (unless the response format is 3) an "Error"
// element holding Code (when set), Message, BucketName and RequestId (when set) and HostId.
void dump(req_state* s);

// "zib_err(http_ret=<status>, err_code='<code>') ".
std::ostream& operator<<(std::ostream& out, const zib_err& err);
