// Printers that keep secrets out of the log and keep outside text from forging log lines.
// Writing one of these wrappers to a stream writes the wrapped value with its control
// characters escaped (zib_escape_control_chars, log/escape.h), or suppression_message when the
// value may carry a customer-provided encryption key and the option zib_suppress_customer_key_logs
// of the global context is on (read at every write). Credentials (session tokens, signatures,
// passwords, secrets) are written as hidden_value whatever the option says. The wrappers hold
// views: the viewed texts must outlive the write.
#pragma once

#include <ostream>
#include <string_view>

#include "log/escape.h"

struct req_state;

namespace zib::crypt_sanitize {

extern const char* const suppression_message;  // "=suppressed due to key presence="
extern const char* const hidden_value;         // "****"

// A meta header: suppressed when its name is a customer-key header (any case, whole name);
// hidden when it is "x-amz-security-token" (any case).
struct x_meta_map {
  std::string_view name;
  std::string_view value;
};

// A POST policy field: suppressed for the "$x-amz-...-customer-key" fields (any case).
struct s3_policy {
  std::string_view name;
  std::string_view value;
};

// An authentication value: suppressed whenever the request sent a customer key.
struct auth {
  const req_state* s;
  std::string_view value;
};

// A request variable: suppressed for the customer-key variables and for a QUERY_STRING that
// names a customer-key header (any case).
struct env {
  std::string_view name;
  std::string_view value;
};

// Free text: suppressed when it names a customer-key header anywhere (any case).
struct log_content {
  std::string_view buf;
};

// A query argument: hidden when its name contains "password", "token", "signature",
// "temp_url_sig" or "secret" (any case); otherwise as a meta header of that name.
struct query_arg {
  std::string_view name;
  std::string_view value;
};

std::ostream& operator<<(std::ostream& out, const x_meta_map& x);
std::ostream& operator<<(std::ostream& out, const s3_policy& x);
std::ostream& operator<<(std::ostream& out, const auth& x);
std::ostream& operator<<(std::ostream& out, const env& x);
std::ostream& operator<<(std::ostream& out, const log_content& x);
std::ostream& operator<<(std::ostream& out, const query_arg& x);

}  // namespace zib::crypt_sanitize
