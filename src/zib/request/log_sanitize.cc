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
// Parts of header names whose values are credentials: signing keys (the temp-URL and sync keys
// among them), secrets, session tokens, passwords and signatures.
constexpr std::string_view kCredentialHeaderParts[] = {"key", "secret", "token", "passw", "sig"};
// Parts of query argument names that carry credentials: the S3 and Swift signing arguments,
// session tokens, SAML assertions, passwords and secret keys handed to the administrative calls.
// Not "key": markers and counts of keys are ordinary arguments.
constexpr std::string_view kCredentialArgParts[] = {"passw", "sig", "token", "secret", "assertion"};

template <size_t N>
bool holds_any(std::string_view text, const std::string_view (&parts)[N]) {
  for (std::string_view part : parts) {
    if (boost::algorithm::icontains(text, part)) return true;
  }
  return false;
}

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
  return out << zib::log_escaped(value);
}

bool is_key_header(std::string_view name) {
  return zib_iequals(name, kKeyHeader) || zib_iequals(name, kCopyKeyHeader);
}

// A customer key (the caller matched the name) as the setting says; the value of a name that
// holds a credential part hidden; anything else escaped.
std::ostream& write_named(std::ostream& out, bool customer_key, std::string_view name,
                          std::string_view value) {
  if (customer_key) {
    return write(out, sanitising(), value);
  }
  if (holds_any(name, kCredentialHeaderParts)) {
    return out << hidden_value;
  }
  return write(out, false, value);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const x_meta_map& x) {
  return write_named(out, is_key_header(x.name), x.name, x.value);
}

std::ostream& operator<<(std::ostream& out, const s3_policy& x) {
  const bool key = zib_iequals(x.name, kKeyPolicyField) || zib_iequals(x.name, kCopyKeyPolicyField);
  return write_named(out, key, x.name, x.value);
}

std::ostream& operator<<(std::ostream& out, const auth& x) {
  const ZIBEnv* e = x.s->info.env;
  const bool key = sanitising() && e && (e->exists(kKeyVar) || e->exists(kCopyKeyVar));
  return write(out, key, x.value);
}

std::ostream& operator<<(std::ostream& out, const env& x) {
  // The query, also as part of the request URI, may carry credential arguments; it is not split
  // here, so any credential argument's name anywhere in it hides all of it.
  const bool query = zib_iequals(x.name, "QUERY_STRING") || zib_iequals(x.name, "REQUEST_URI");
  if (query && holds_any(x.value, kCredentialArgParts)) {
    return out << hidden_value;
  }
  const bool key = zib_iequals(x.name, kKeyVar) || zib_iequals(x.name, kCopyKeyVar) ||
                   (query && names_key_header(x.value));
  return write_named(out, key, x.name, x.value);
}

std::ostream& operator<<(std::ostream& out, const log_content& x) {
  return write(out, sanitising() && names_key_header(x.buf), x.buf);
}

std::ostream& operator<<(std::ostream& out, const query_arg& x) {
  if (holds_any(x.name, kCredentialArgParts)) {
    return out << hidden_value;
  }
  return write(out, sanitising() && is_key_header(x.name), x.value);
}

}  // namespace zib::crypt_sanitize
