// The state of one gateway request (req_state), its request line (req_info) and its error
// record (zib_err). The gateway builds a req_state per request; the authentication strategy,
// the identity appliers and the permission checks fill and read it. A request state belongs to
// the thread serving its request and is not locked.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "buffer/list.h"
#include "log/dout_prefix.h"
#include "otel/span.h"
#include "zib/acl/acl.h"
#include "zib/policy/identity.h"
#include "zib/policy/policy.h"
#include "zib/request/completer.h"
#include "zib/request/http_args.h"
#include "zib/xml/ownership_controls.h"

class VornContext;
class ZIBEnv;
namespace vorn {
class Formatter;
}
namespace zib::sal {
class Bucket;
class Object;
class User;
}  // namespace zib::sal

// The request-protocol bits of req_state::protocol_flags.
enum : uint32_t {
  ZIB_REST_SWIFT = 0x1,
  ZIB_REST_STS = 0x10,
  ZIB_REST_IAM = 0x20,
  ZIB_REST_SNS = 0x40,
};

// Response formats (req_state::response_format). The error document of an HTML response has no
// "Error" section.
enum : uint8_t {
  ZIB_FORMAT_PLAIN = 0,
  ZIB_FORMAT_XML = 1,
  ZIB_FORMAT_JSON = 2,
  ZIB_FORMAT_HTML = 3,
};

// The error record of a request. Starts clear (status 200); the error tables set it.
struct zib_err {
  int http_ret;
  int ret;
  std::string err_code;
  std::string message;

  zib_err();
  // Status 200, number 0, no code; the message stays.
  void clear();
  bool is_clear() const { return http_ret == 200; }
  // Any status outside 200..399.
  bool is_err() const { return static_cast<unsigned>(http_ret) - 200u > 199u; }
};

// The gateway's process-wide environment (store, registries). Opaque to this core.
struct ZIBProcessEnv {};

// The request line of one request, split out of its environment.
struct req_info {
  const ZIBEnv* env;
  ZIBHTTPArgs args;
  meta_map_t meta_headers;
  meta_map_t crypt_headers;  // the x-amz-server-side-en* headers
  std::string host;          // HTTP_HOST without a numeric port
  const char* method;        // REQUEST_METHOD, or "": never null
  std::string script_uri;
  std::string request_uri;      // the path, without scheme, host and query
  std::string replacement_uri;  // set by the gateway when it rewrites the request
  std::string query_string;

  // `env` must outlive the request info. The texts are the variables' whole texts, a zero
  // byte included; method alone is the variable's C string.
  req_info(VornContext* cct, const ZIBEnv* env);
  // Takes over the request line of `src` (its replacement URI as request URI when set), without
  // the meta headers' "x-amz-date".
  void rebuild_from(req_info& src);
  // Collects the HTTP_X_AMZ_/..._META style variables of the environment into meta_headers
  // under "x-amz-" names, and the encryption headers into crypt_headers. When
  // found_bad_meta is given, it is set for a variable whose rest after the prefix is a
  // beginning of "META_" (empty included). Swift requests keep "-" in names. Logs each
  // variable's name and then each header at level 10, names and values escaped
  // (zib::log_escaped), values through zib::crypt_sanitize::x_meta_map, which hides those of
  // credential headers.
  void init_meta_info(const DoutPrefixProvider* dpp, bool* found_bad_meta, uint32_t protocol_flags);
};

// One request: who asks, what about, and how it went. Its log prefix is "req <number>
// <elapsed> ". Owns its store handles, identity, ACLs, policies and request info; shares the
// completer.
struct req_state : DoutPrefixProvider {
  VornContext* context;
  const ZIBProcessEnv& process_env;
  uint8_t response_format = 0;
  vorn::Formatter* formatter = nullptr;
  zib_err error;
  bool ops_log_enabled;
  bool usage_log_enabled;
  uint8_t acl_deferral;  // 0, or ZIB_DEFER_TO_BUCKET_ACLS_RECURSE / _FULL_CONTROL
  uint32_t permission_mask = 0;

  std::string bucket_name;
  std::unique_ptr<zib::sal::Bucket> bucket_handle;
  std::unique_ptr<zib::sal::Object> object_handle;
  ACLOwner bucket_owner;
  ACLOwner requester_owner;
  std::unique_ptr<zib::sal::User> store_user;

  // Authentication: the winning identity and its completer, then what the authentication
  // engines (outside this core) keep of a POST-form signature.
  std::unique_ptr<zib::auth::Identity> identity;
  std::shared_ptr<zib::auth::Completer> auth_completer;
  std::string auth_access_key;
  std::string auth_signature;
  std::string auth_algorithm;
  std::string auth_credential;
  std::string auth_date;
  std::string auth_security_token;
  vorn::buffer::list auth_encoded_policy;

  ZIBAccessControlPolicy user_acl;
  ZIBAccessControlPolicy bucket_acl;
  ZIBAccessControlPolicy object_acl;
  zib::IAM::Environment iam_environment;
  std::optional<zib::IAM::Policy> bucket_policy;
  struct {
    bool block_public_acls = false;
    bool ignore_public_acls = false;
    bool block_public_policy = false;
    bool restrict_public_buckets = false;
  } public_access_block;
  zib::s3::ObjectOwnership object_ownership = zib::s3::ObjectOwnership::ObjectWriter;
  std::vector<zib::IAM::Policy> identity_policies;
  bool acl_granted = false;
  uint32_t protocol_flags = 0;  // ZIB_REST_*
  std::string host_id;
  req_info info;
  uint64_t start_time;  // coarse real-time clock at construction, in nanoseconds
  std::string request_id;
  uint64_t request_number;
  std::vector<std::string> auth_claims;
  std::vector<zib::IAM::Policy> session_policies;
  std::vector<std::pair<std::string, std::string>> principal_tags;
  zib::otel::Span trace;

  // `penv` and `env` must outlive the state.
  req_state(VornContext* cct, const ZIBProcessEnv& penv, const ZIBEnv* env, uint64_t id);
  ~req_state() override;
  req_state(const req_state&) = delete;
  req_state& operator=(const req_state&) = delete;

  // "req ", the request number, " ", the time since start_time in seconds with three
  // decimals and "s", " "; the stream's format state is kept.
  std::ostream& gen_prefix(std::ostream& out) const override;
  VornContext* get_cct() const override { return context; }
  unsigned get_subsys() const override;  // the gateway's subsystem, 41
};

// Whether the request came over TLS: SERVER_PORT_SECURE is set, or forwarded headers are
// trusted (option zib_forwarded_https_trusted) and say so. HTTP_FORWARDED says so when the last
// element (after the last comma outside quoted strings: the one our own proxy added), split
// into ";"-separated name=value pairs outside quoted strings, has a pair named "proto" (any
// case) and every such pair has the value "https" (any case, quotes removed);
// HTTP_X_FORWARDED_PROTO when its whole text is exactly "https".
bool zib_transport_is_secure(VornContext* cct, const ZIBEnv& env);
