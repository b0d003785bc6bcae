// The gateway's error vocabulary: the four maps that turn an error number (zib/ids/error_codes.h)
// into the HTTP status and error code of the request's protocol (S3, Swift, STS, IAM), and the
// functions that record a failure in a request's error record and write the error document.
// Every operation that fails a request ends here. The maps are built before main() and only
// read afterwards, so any thread may consult them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>

#include "zib/ids/error_codes.h"

struct zib_err;    // zib/request/req_state.h
struct req_state;  // zib/request/req_state.h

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
