/*
 * Follows an error number until it becomes the document a client receives. Tables per protocol map
 * the number to an HTTP status and a code, set_req_state_err copies these into a zib_err, and dump
 * writes that record through the request's formatter. The first tests use bare tables and records;
 * the fixture tests go through req_state, whose protocol_flags choose the table and the outer XML
 * element. A code once set is kept against later calls, so the looping tests begin each case with
 * a new record or set the code directly.
 */
#include "zib/request/errors.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "common/formatter.h"
#include "common/test_context.h"
#include "log/subsystem_map.h"
#include "zib/ids/env.h"
#include "zib/request/req_state.h"

namespace {

// The sizes are pinned so that an entry lost or added by accident shows up; a deliberate change to
// a table has to change its count here. Keys must not be negative, because set_req_state_err looks
// numbers up by their positive value.
TEST(ErrorTables, SizesAndEveryCodeKnown) {
  EXPECT_EQ(zib_http_s3_errors.size(), 98u);
  EXPECT_EQ(zib_http_swift_errors.size(), 11u);
  EXPECT_EQ(zib_http_sts_errors.size(), 2u);
  EXPECT_EQ(zib_http_iam_errors.size(), 6u);
  for (const auto* map :
       {&zib_http_s3_errors, &zib_http_swift_errors, &zib_http_sts_errors, &zib_http_iam_errors}) {
    for (const auto& [err_no, entry] : *map) {
      EXPECT_GE(err_no, 0);
      // The code name ends up in a std::string, which must not be assigned from a null pointer.
      EXPECT_NE(entry.second, nullptr) << err_no;
    }
  }
}

// On a miss both outputs keep their values, so a caller can try one table after another with the
// same variables.
TEST(ErrorTables, SearchWritesOnlyOnHit) {
  int status = -1;
  std::string code = "untouched";
  EXPECT_FALSE(search_err(zib_http_sts_errors, ENOENT, status, code));
  EXPECT_EQ(status, -1);
  EXPECT_EQ(code, "untouched");
  EXPECT_TRUE(search_err(zib_http_sts_errors, ERR_INVALID_IDENTITY_TOKEN, status, code));
  EXPECT_EQ(status, 400);
  EXPECT_EQ(code, "InvalidIdentityToken");
}

// The protocol's own table is tried first, then the S3 table, and a number in neither becomes 500
// UnknownError. EPERM shows the order: 401 from the Swift table, 403 from S3. EINVAL with only the
// STS flag falls through to the S3 name InvalidArgument, while adding the IAM flag gives
// InvalidInput.
TEST(SetReqStateErr, MapsNumberByProtocol) {
  vorn::test::ScopedContext ctx;
  struct Case {
    // Either sign is accepted, and the table mixes both on purpose.
    int err_no;
    uint32_t flags;
    int http_ret;
    const char* code;
  };
  const Case cases[] = {
      {-ENOENT, 0, 404, "NoSuchKey"},
      {-ENOENT, ZIB_REST_IAM, 404, "NoSuchEntity"},
      {-ENOENT, ZIB_REST_SWIFT, 404, "NoSuchKey"},  // not in the Swift map: falls to S3
      {EACCES, 0, 403, "AccessDenied"},
      {EACCES, ZIB_REST_SWIFT, 403, "AccessDenied"},
      {EPERM, 0, 403, "AccessDenied"},
      {EPERM, ZIB_REST_SWIFT, 401, "AccessDenied"},
      {ERR_RATE_LIMITED, 0, 503, "SlowDown"},
      {-ERR_RATE_LIMITED, ZIB_REST_SWIFT, 498, "Rate Limited"},
      {EINVAL, ZIB_REST_STS, 400, "InvalidArgument"},  // STS without the IAM flag
      {EINVAL, ZIB_REST_STS | ZIB_REST_IAM, 400, "InvalidInput"},
      {ERR_PACKED_POLICY_TOO_LARGE, ZIB_REST_STS, 400, "PackedPolicyTooLarge"},
      {ERR_INTERNAL_ERROR, ZIB_REST_IAM, 500, "ServiceFailure"},
      {ERR_INTERNAL_ERROR, 0, 500, "InternalError"},
      {EEXIST, ZIB_REST_IAM, 409, "EntityAlreadyExists"},
      {EDQUOT, 0, 507, "InsufficientCapacity"},
      {STATUS_NO_CONTENT, 0, 204, "NoContent"},
      {ERR_ACL_NOT_SUPPORTED, 0, 400, "AccessControlListNotSupported"},
      {ERR_ZERO_IN_URL, ZIB_REST_SWIFT, 412, "Invalid UTF8 or contains NULL"},
      {ERR_ZERO_IN_URL, 0, 400, "InvalidRequest"},
      {9999, 0, 500, "UnknownError"},
  };
  for (const Case& c : cases) {
    zib_err err;
    // Set beforehand to show that the form without a text argument leaves the message alone.
    err.message = "kept";
    set_req_state_err(err, c.err_no, c.flags);
    // Whatever sign came in, ret is stored negative: EACCES and -EACCES both end as -EACCES.
    const int positive = c.err_no < 0 ? -c.err_no : c.err_no;
    EXPECT_EQ(err.ret, -positive) << c.err_no << " flags " << c.flags;
    EXPECT_EQ(err.http_ret, c.http_ret) << c.err_no << " flags " << c.flags;
    EXPECT_EQ(err.err_code, c.code) << c.err_no << " flags " << c.flags;
    EXPECT_EQ(err.message, "kept") << c.err_no << " flags " << c.flags;
  }
}

// An unmapped number is logged once at level 0, with its sign removed, so -9999 appears as 9999.
TEST(SetReqStateErr, UnknownNumberWarnsInGlobalLog) {
  vorn::test::ScopedContext ctx;
  zib_err err;
  set_req_state_err(err, -9999, 0);
  auto entries = ctx.captured();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, "WARNING: set_req_state_err err_no=9999 resorting to 500");
  EXPECT_EQ(entries[0].prio, 0);
  EXPECT_EQ(entries[0].subsys, vorn_subsys_zib);
}

// The first call stores 404 and NoSuchKey. The second changes only ret, so afterwards ret says
// EACCES while the client would still be told NoSuchKey.
TEST(SetReqStateErr, FirstCodeSticksButRetFollows) {
  vorn::test::ScopedContext ctx;
  zib_err err;
  set_req_state_err(err, -ENOENT, 0);
  set_req_state_err(err, -EACCES, 0);
  EXPECT_EQ(err.ret, -EACCES);
  EXPECT_EQ(err.http_ret, 404);
  EXPECT_EQ(err.err_code, "NoSuchKey");
  // An unknown number after a code neither warns nor changes the status.
  set_req_state_err(err, 9999, 0);
  EXPECT_EQ(err.http_ret, 404);
  EXPECT_TRUE(ctx.captured().empty());
}

// Zero gives status 200 and no code. Since it is the code that closes a record, a later failure
// can still fill in its own status and name.
TEST(SetReqStateErr, ZeroLeavesRecordOpenForLaterCode) {
  vorn::test::ScopedContext ctx;
  zib_err err;
  set_req_state_err(err, 0, 0);
  EXPECT_EQ(err.http_ret, 200);
  EXPECT_EQ(err.ret, 0);
  EXPECT_TRUE(err.err_code.empty());
  set_req_state_err(err, -ERR_NO_SUCH_BUCKET, 0);
  EXPECT_EQ(err.http_ret, 404);
  EXPECT_EQ(err.err_code, "NoSuchBucket");
}

// The trailing blank is part of the output.
TEST(ZibErrPrinter, WritesStatusAndCode) {
  zib_err err;
  err.http_ret = 404;
  err.err_code = "NoSuchKey";
  std::ostringstream os;
  os << err;
  EXPECT_EQ(os.str(), "zib_err(http_ret=404, err_code='NoSuchKey') ");
}

// Fails writing the member named `fail_at`, to check that the document stays balanced.
class FailingXMLFormatter : public vorn::XMLFormatter {
 public:
  std::string fail_at;
  void dump_string(std::string_view name, std::string_view text) override {
    // Thrown before the base class writes, so the failing member leaves no half-written element in
    // the text.
    if (name == fail_at) throw std::runtime_error("write failed");
    vorn::XMLFormatter::dump_string(name, text);
  }
};

// Gives each test a request state wired to an environment and to a formatter whose output can be
// read back.
class RequestErrors : public ::testing::Test {
 protected:
  vorn::test::ScopedContext ctx;
  ZIBProcessEnv penv;
  ZIBEnv env;
  std::unique_ptr<req_state> s;
  FailingXMLFormatter f;

  void SetUp() override {
    env.init(ctx.cct());
    s = std::make_unique<req_state>(ctx.cct(), penv, &env, 1);
    // The request only borrows this pointer; the fixture owns the formatter.
    s->formatter = &f;
  }
  // Flushing also empties the formatter, so each case in a loop compares its own document only.
  std::string document() {
    dump(s.get());
    return f.flush_to_string();
  }
};

// Both forms must return without touching the null pointer; there is nothing further to compare.
TEST_F(RequestErrors, NullRequestStateIsIgnored) {
  set_req_state_err(nullptr, -ENOENT);
  set_req_state_err(nullptr, -ENOENT, "text");
}

// With Swift a non-empty text replaces the code and the message stays "old"; with an empty text
// the code comes from the table and the message is cleared. Without the Swift flag the code always
// comes from the table and the text becomes the message, even when empty.
TEST_F(RequestErrors, TextGoesToCodeForSwiftAndMessageOtherwise) {
  struct Case {
    uint32_t flags;
    const char* text;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {ZIB_REST_SWIFT, "Bad metadata", "Bad metadata", "old"},
      {ZIB_REST_SWIFT, "", "AccessDenied", ""},
      {0, "Bad metadata", "AccessDenied", "Bad metadata"},
      {0, "", "AccessDenied", ""},
  };
  for (const Case& c : cases) {
    // Reset for each case, since a code left from the previous one would stick.
    s->error = zib_err();
    s->error.message = "old";
    s->protocol_flags = c.flags;
    set_req_state_err(s.get(), -EACCES, c.text);
    EXPECT_EQ(s->error.err_code, c.code) << c.flags << " '" << c.text << "'";
    EXPECT_EQ(s->error.message, c.message) << c.flags << " '" << c.text << "'";
    EXPECT_EQ(s->error.ret, -EACCES);
  }
}

TEST_F(RequestErrors, RequestFormUsesProtocolFlags) {
  s->protocol_flags = ZIB_REST_IAM;
  set_req_state_err(s.get(), -ENOENT);
  EXPECT_EQ(s->error.http_ret, 404);
  EXPECT_EQ(s->error.err_code, "NoSuchEntity");
}

// The protocol chooses the outer ErrorResponse element, where IAM and SNS win over STS when both
// flags are set. The format decides separately whether an inner Error element is written: XML has
// it, HTML does not. Empty code, bucket name and request id are left out instead of being written
// as empty elements.
TEST_F(RequestErrors, DocumentByProtocolAndFormat) {
  struct Case {
    uint32_t flags;
    uint8_t format;
    const char* code;
    const char* bucket;
    const char* request_id;
    const char* expected;
  };
  const Case cases[] = {
      {0, ZIB_FORMAT_XML, "NoSuchKey", "b1", "req-1",
       "<Error><Code>NoSuchKey</Code><Message>msg</Message><BucketName>b1</BucketName>"
       "<RequestId>req-1</RequestId><HostId>host</HostId></Error>"},
      {0, ZIB_FORMAT_XML, "", "", "", "<Error><Message>msg</Message><HostId>host</HostId></Error>"},
      {0, ZIB_FORMAT_HTML, "NoSuchKey", "b1", "",
       "<Code>NoSuchKey</Code><Message>msg</Message><BucketName>b1</BucketName>"
       "<HostId>host</HostId>"},
      {ZIB_REST_IAM | ZIB_REST_STS, ZIB_FORMAT_XML, "NoSuchEntity", "", "",
       "<ErrorResponse xmlns=\"https://iam.amazonaws.com/doc/2010-05-08/\"><Error>"
       "<Code>NoSuchEntity</Code><Message>msg</Message><HostId>host</HostId></Error>"
       "</ErrorResponse>"},
      {ZIB_REST_SNS | ZIB_REST_STS, ZIB_FORMAT_XML, "", "", "",
       "<ErrorResponse xmlns=\"https://sns.amazonaws.com/doc/2010-03-31/\"><Error>"
       "<Message>msg</Message><HostId>host</HostId></Error></ErrorResponse>"},
      {ZIB_REST_STS, ZIB_FORMAT_HTML, "", "", "",
       "<ErrorResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\">"
       "<Message>msg</Message><HostId>host</HostId></ErrorResponse>"},
  };
  for (const Case& c : cases) {
    s->protocol_flags = c.flags;
    s->response_format = c.format;
    s->error.err_code = c.code;
    s->error.message = "msg";
    s->bucket_name = c.bucket;
    s->request_id = c.request_id;
    s->host_id = "host";
    EXPECT_EQ(document(), c.expected) << "flags " << c.flags << " format " << int(c.format);
  }
}

TEST_F(RequestErrors, FailedWriteStillClosesSections) {
  s->protocol_flags = ZIB_REST_IAM;
  s->response_format = ZIB_FORMAT_XML;
  s->error.err_code = "NoSuchEntity";
  // Message comes after Code, so the failure strikes with both outer sections open and one member
  // already written.
  f.fail_at = "Message";
  // The exception must still reach the caller; closing the sections does not swallow it.
  EXPECT_THROW(dump(s.get()), std::runtime_error);
  EXPECT_EQ(f.flush_to_string(),
            "<ErrorResponse xmlns=\"https://iam.amazonaws.com/doc/2010-05-08/\"><Error>"
            "<Code>NoSuchEntity</Code></Error></ErrorResponse>");
}

}  // namespace
