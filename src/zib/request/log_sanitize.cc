#include "zib/request/log_sanitize.h"

#include <boost/algorithm/string/find.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include "common/context.h"
#include "zib/ids/env.h"
#include "zib/ids/text.h"
#include "zib/request/req_state.h"

namespace zib::crypt_sanitize {

const char* const suppression_message = "=suppressed due to key presence=";
const char* const hidden_value = "****";

namespace {

constexpr std::string_view kKeyHeader = "x-amz-server-side-encryption-customer-key";
constexpr std::string_view kCopyKeyHeader = "x-amz-copy-source-server-side-encryption-customer-key";
constexpr std::string_view kKeyPolicyField = "$x-amz-server-side-encryption-customer-key";
constexpr std::string_view kCopyKeyPolicyField =
    "$x-amz-copy-source-server-side-encryption-customer-key";
constexpr const char* kKeyVar = "HTTP_X_AMZ_SERVER_SIDE_ENCRYPTION_CUSTOMER_KEY";
constexpr const char* kCopyKeyVar = "HTTP_X_AMZ_COPY_SOURCE_SERVER_SIDE_ENCRYPTION_CUSTOMER_KEY";
constexpr std::string_view kSecurityTokenHeader = "x-amz-security-token";
// Parts of query argument names that carry credentials (the S3 and Swift signing arguments,
// secret keys handed to the administrative calls).
constexpr std::string_view kCredentialArgParts[] = {"password", "token", "signature",
                                                    "temp_url_sig", "secret"};

// Without a global context there is no setting to read; keys stay hidden.
bool sanitising() {
  return !g_vorn_context || g_vorn_context->_conf.get_val<bool>("zib_suppress_customer_key_logs");
}

bool names_key_header(std::string_view text) {
  return !boost::algorithm::ifind_first(text, kKeyHeader).empty() ||
         !boost::algorithm::ifind_first(text, kCopyKeyHeader).empty();
}

std::ostream& write(std::ostream& out, bool suppress, std::string_view value) {
  if (suppress) {
    return out << suppression_message;
  }
  return out << zib_escape_control_chars(value);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const x_meta_map& x) {
  if (zib_iequals(x.name, kSecurityTokenHeader)) {
    return out << hidden_value;
  }
  const bool key =
      sanitising() && (zib_iequals(x.name, kKeyHeader) || zib_iequals(x.name, kCopyKeyHeader));
  return write(out, key, x.value);
}

std::ostream& operator<<(std::ostream& out, const s3_policy& x) {
  const bool key = sanitising() && (zib_iequals(x.name, kKeyPolicyField) ||
                                    zib_iequals(x.name, kCopyKeyPolicyField));
  return write(out, key, x.value);
}

std::ostream& operator<<(std::ostream& out, const auth& x) {
  const ZIBEnv* e = x.s->info.env;
  const bool key = sanitising() && e && (e->exists(kKeyVar) || e->exists(kCopyKeyVar));
  return write(out, key, x.value);
}

std::ostream& operator<<(std::ostream& out, const env& x) {
  const bool key =
      sanitising() && (zib_iequals(x.name, kKeyVar) || zib_iequals(x.name, kCopyKeyVar) ||
                       (zib_iequals(x.name, "QUERY_STRING") && names_key_header(x.value)));
  return write(out, key, x.value);
}

std::ostream& operator<<(std::ostream& out, const log_content& x) {
  return write(out, sanitising() && names_key_header(x.buf), x.buf);
}

std::ostream& operator<<(std::ostream& out, const query_arg& x) {
  for (std::string_view part : kCredentialArgParts) {
    if (boost::algorithm::icontains(x.name, part)) {
      return out << hidden_value;
    }
  }
  return out << x_meta_map{x.name, x.value};
}

}  // namespace zib::crypt_sanitize
