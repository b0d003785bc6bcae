/*
 * Checks how a request's state is built from a table of named variables: req_info splits the URI,
 * query and host when it is constructed, req_state wraps it with log settings and a number, and
 * zib_transport_is_secure reads the same table to judge the connection. Fixture tests fill the
 * table first, set configuration or env.conf next, and only then build the object or call the
 * function, since the results depend on what is there at that moment. The log tests at the end
 * follow a req_state into the prefix it writes on its own lines. The zib_err tests stand apart and
 * need no environment.
 */
#include "zib/request/req_state.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/test_context.h"
#include "log/dout.h"
#include "zib/ids/env.h"

namespace {

// GoogleTest builds a new fixture for each test, so variables set in one test do not reach the
// next. ctx is declared first and therefore destroyed last, after env and penv.
class RequestTest : public ::testing::Test {
 protected:
  // Starts from a fresh ZIBEnv, so variables of an earlier table row cannot leak into the next
  // one. The assignment replaces the whole object, env.conf included, so a test that changes
  // env.conf has to do it after this call. The address of env stays the same, which matters
  // because req_info keeps a pointer to it.
  void set_env(const std::vector<std::pair<std::string, std::string>>& vars) {
    env = ZIBEnv();
    for (const auto& [name, value] : vars) {
      env.set(name, value);
    }
  }
  vorn::test::ScopedContext ctx;
  ZIBEnv env;
  ZIBProcessEnv penv;
};

TEST(ZibErr, FreshRecordIsClear) {
  zib_err err;
  EXPECT_TRUE(err.is_clear());
  EXPECT_FALSE(err.is_err());
  EXPECT_EQ(err.ret, 0);
  EXPECT_EQ(err.err_code, "");
  EXPECT_EQ(err.message, "");
}

TEST(ZibErr, IsErrOutsideTwoAndThreeHundreds) {
  // The rows sit on both sides of each edge: 199 is an error and 200 is not, 399 is not and 400
  // is. Values that are no HTTP status at all, 0 and -1, count as errors too.
  struct Case {
    int status;
    bool is_err;
  } cases[] = {{200, false}, {204, false}, {301, false}, {399, false}, {400, true},
               {404, true},  {500, true},  {199, true},  {0, true},    {-1, true}};
  for (const auto& c : cases) {
    zib_err err;
    err.http_ret = c.status;
    EXPECT_EQ(err.is_err(), c.is_err) << "status " << c.status;
    // is_clear() is narrower than "not an error": 204 and 301 are neither errors nor clear.
    EXPECT_EQ(err.is_clear(), c.status == 200) << "status " << c.status;
  }
}

// clear() puts the status back to 200 and empties ret and err_code, but the message survives, so a
// record that is reused still carries its old text until someone overwrites it.
TEST(ZibErr, ClearKeepsMessage) {
  zib_err err;
  err.http_ret = 403;
  err.ret = -13;
  err.err_code = "AccessDenied";
  err.message = "no";
  err.clear();
  EXPECT_EQ(err.http_ret, 200);
  EXPECT_EQ(err.ret, 0);
  EXPECT_EQ(err.err_code, "");
  EXPECT_EQ(err.message, "no");
}

TEST_F(RequestTest, RequestUriAndQueryString) {
  struct Case {
    const char* request_uri;  // null: no REQUEST_URI
    const char* query_var;    // null: no QUERY_STRING
    const char* uri;
    const char* query;
  } cases[] = {
      {"/b/o?acl", "ignored", "/b/o", "acl"},
      {"/b/o", "x=1", "/b/o", "x=1"},
      {"/b/o", nullptr, "/b/o", ""},
      {"http://host:80/b/o?x=1&y", "ignored", "/b/o", "x=1&y"},
      {"https://host/b", nullptr, "/b", ""},
      {"ws://host/b?q", nullptr, "/b", "q"},
      {"wss://host/", nullptr, "/", ""},
      // Nothing after the host: the whole URI stays and QUERY_STRING is used.
      {"http://host", "from-env", "http://host", "from-env"},
      // A "/" in the query is not the path's: the URI keeps its query.
      {"http://h?x=/y", "ignored", "http://h", "x=/y"},
      {"https://h?a=b&c=/d/e", nullptr, "https://h", "a=b&c=/d/e"},
      {"http://h/p?x=/y", nullptr, "/p", "x=/y"},
      // Other schemes and relative URIs only split at "?".
      {"ftp://host/b?q", nullptr, "ftp://host/b", "q"},
      {"HTTP://host/b", nullptr, "HTTP://host/b", ""},
      {"b/o?x", nullptr, "b/o", "x"},
      {"/b?x=1?y=2", nullptr, "/b", "x=1?y=2"},
      {"/b?", "ignored", "/b", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> vars;
    // A null pointer leaves the variable out entirely, and it must not reach std::string, whose
    // construction from null is undefined.
    if (c.request_uri) vars.emplace_back("REQUEST_URI", c.request_uri);
    if (c.query_var) vars.emplace_back("QUERY_STRING", c.query_var);
    set_env(vars);
    req_info info(ctx.cct(), &env);
    EXPECT_EQ(info.request_uri, c.uri) << c.request_uri;
    EXPECT_EQ(info.query_string, c.query) << c.request_uri;
  }
}

TEST_F(RequestTest, MissingVariablesTakeConfiguredDefaults) {
  ctx.cct()->_conf.set_val("zib_default_script_uri", "/script");
  ctx.cct()->_conf.set_val("zib_default_request_uri", "http://h/dflt?q=1");
  set_env({});
  req_info info(ctx.cct(), &env);
  // A missing method is an empty C string and not a null pointer.
  ASSERT_NE(info.method, nullptr);
  EXPECT_STREQ(info.method, "");
  EXPECT_EQ(info.script_uri, "/script");
  EXPECT_EQ(info.request_uri, "/dflt");
  EXPECT_EQ(info.query_string, "q=1");
  EXPECT_EQ(info.host, "");
  EXPECT_EQ(info.env, &env);

  // This replaces the contents of the environment that the first req_info still points to, so that
  // object is not read again below.
  set_env({{"REQUEST_METHOD", "PUT"}, {"SCRIPT_URI", "/s"}, {"REQUEST_URI", "/r"}});
  req_info given(ctx.cct(), &env);
  EXPECT_STREQ(given.method, "PUT");
  EXPECT_EQ(given.script_uri, "/s");
  EXPECT_EQ(given.request_uri, "/r");
}

TEST_F(RequestTest, HostLosesNumericPortOnly) {
  // What counts is the text after the last colon: if it is all digits, or empty, it is dropped
  // along with the colon. "a:b:443" therefore keeps "a:b", while "[::1]" stays whole because "1]"
  // is not a number.
  struct Case {
    const char* host;
    const char* expected;
  } cases[] = {
      {"example.com", "example.com"},
      {"example.com:8080", "example.com"},
      {"[::1]:8080", "[::1]"},
      {"[::1]", "[::1]"},
      {"[fe80::1]", "[fe80::1]"},
      {"host:80a", "host:80a"},
      {"host:", "host"},
      {":", ""},
      {"a:b:443", "a:b"},
  };
  for (const auto& c : cases) {
    set_env({{"HTTP_HOST", c.host}});
    req_info info(ctx.cct(), &env);
    EXPECT_EQ(info.host, c.expected) << c.host;
  }
}

// A zero byte inside a variable is a byte of its text like any other: it ends nothing.
TEST_F(RequestTest, RequestLineTakesWholeVariables) {
  using namespace std::string_literals;
  // The s suffix makes std::string literals that know their length; a plain literal would be cut
  // at the zero byte before reaching the environment. field is a pointer to member, so one loop
  // can check a different string of req_info in each row.
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    std::string req_info::*field;
    std::string expected;
  } cases[] = {
      {{{"HTTP_HOST", "b.example\0.evil.example:80"s}},
       &req_info::host,
       "b.example\0.evil.example"s},
      {{{"REQUEST_URI", "/b/o\0x?q=1"s}}, &req_info::request_uri, "/b/o\0x"s},
      {{{"REQUEST_URI", "/b/o?q=1\0&acl"s}}, &req_info::query_string, "q=1\0&acl"s},
      {{{"REQUEST_URI", "/b"}, {"QUERY_STRING", "a=1\0&b=2"s}},
       &req_info::query_string,
       "a=1\0&b=2"s},
      {{{"SCRIPT_URI", "/s\0x"s}}, &req_info::script_uri, "/s\0x"s},
  };
  for (const auto& c : cases) {
    set_env(c.vars);
    const req_info info(ctx.cct(), &env);
    EXPECT_EQ(info.*c.field, c.expected) << c.vars[0].first;
  }
}

// rebuild_from() copies from a source whose replacement URI, if not empty, becomes the request URI
// of the destination.
TEST_F(RequestTest, RebuildTakesReplacementUriAndDropsAmzDate) {
  set_env({{"REQUEST_METHOD", "GET"}, {"REQUEST_URI", "/src?x=1"}, {"HTTP_HOST", "h:1"}});
  req_info src(ctx.cct(), &env);
  src.script_uri = "/script";
  src.replacement_uri = "/replaced";
  // The text is set before parse() is called, since parse() is handed no text and can only read
  // what the object already holds.
  src.args.query_text = "x=1";
  src.args.parse(nullptr);
  src.meta_headers = {{"x-amz-date", "d"}, {"x-amz-meta-a", "1"}};

  // An empty environment of its own makes sure that the method and host seen in dst after the
  // rebuild came from src.
  ZIBEnv other_env;
  req_info dst(ctx.cct(), &other_env);
  // A replacement already waiting in dst is discarded, not applied: the request URI below is
  // "/replaced", never "/old".
  dst.replacement_uri = "/old";
  dst.query_string = "kept";
  dst.rebuild_from(src);
  EXPECT_STREQ(dst.method, "GET");
  EXPECT_EQ(dst.script_uri, "/script");
  EXPECT_EQ(dst.request_uri, "/replaced");
  EXPECT_EQ(dst.replacement_uri, "");
  EXPECT_EQ(dst.host, "h");
  EXPECT_EQ(dst.args.get("x"), "1");
  EXPECT_EQ(dst.args.query_text, "x=1");
  EXPECT_EQ(dst.meta_headers, (meta_map_t{{"x-amz-meta-a", "1"}}));
  // query_string is not part of the copy: src holds "x=1" here, yet dst keeps its own value. The
  // parsed args are copied.
  EXPECT_EQ(dst.query_string, "kept");
  // Dropping x-amz-date and emptying the replacement happen on dst only, so the source can be used
  // for another rebuild.
  EXPECT_EQ(src.replacement_uri, "/replaced");
  EXPECT_EQ(src.meta_headers.size(), 2u);

  // With no replacement, the source's own request URI is taken, overwriting the "/replaced" left
  // by the first rebuild.
  src.replacement_uri.clear();
  dst.rebuild_from(src);
  EXPECT_EQ(dst.request_uri, "/src");
}

TEST_F(RequestTest, RebuildFromItselfAppliesReplacement) {
  set_env({{"REQUEST_URI", "/orig"}});
  req_info info(ctx.cct(), &env);
  info.replacement_uri = "/new";
  info.meta_headers = {{"x-amz-date", "d"}, {"x-amz-meta-a", "1"}};
  // Source and destination are the same object, so the order inside rebuild_from() matters: if
  // replacement_uri were emptied before it was read, request_uri would stay "/orig".
  info.rebuild_from(info);
  EXPECT_EQ(info.request_uri, "/new");
  EXPECT_EQ(info.replacement_uri, "");
  EXPECT_EQ(info.meta_headers, (meta_map_t{{"x-amz-meta-a", "1"}}));
}

TEST_F(RequestTest, TransportSecurity) {
  using namespace std::string_literals;
  // SERVER_PORT_SECURE counts by its presence, even when empty and with the setting off; the two
  // forwarded headers count only with it on. X-Forwarded-Proto must be exactly "https", whereas
  // Forwarded is split into elements and pairs and ignores case. Backslashes decide where a quoted
  // value ends: in x="a\\" the pair stands for one backslash and the next quote closes, but in
  // x="\" the quote is escaped and the string stays open.
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    // The value given to zib_forwarded_https_trusted for this row.
    bool trusted;
    bool secure;
  } cases[] = {
      {{}, true, false},
      {{{"SERVER_PORT_SECURE", ""}}, false, true},
      {{{"server_port_secure", "443"}}, false, true},
      {{{"HTTP_X_FORWARDED_PROTO", "https"}}, false, false},
      {{{"HTTP_X_FORWARDED_PROTO", "https"}}, true, true},
      {{{"HTTP_X_FORWARDED_PROTO", "HTTPS"}}, true, false},
      {{{"HTTP_X_FORWARDED_PROTO", "https "}}, true, false},
      {{{"HTTP_X_FORWARDED_PROTO", "https\0x"s}}, true, false},
      {{{"HTTP_FORWARDED", "for=1.2.3.4;proto=https;by=x"}}, true, true},
      {{{"HTTP_FORWARDED", "for=1.2.3.4;proto=https"}}, false, false},
      {{{"HTTP_FORWARDED", "proto=https"}}, true, true},
      {{{"HTTP_FORWARDED", "proto=http"}}, true, false},
      {{{"HTTP_FORWARDED", "proto=HTTPS"}}, true, true},
      {{{"HTTP_FORWARDED", "Proto=HTTPS"}}, true, true},
      {{{"HTTP_FORWARDED", "PROTO=hTtPs"}}, true, true},
      {{{"HTTP_FORWARDED", "proto=\"https\""}}, true, true},
      {{{"HTTP_FORWARDED", "proto=\"HTTPS\""}}, true, true},
      {{{"HTTP_FORWARDED", "for=x;proto=https"}}, true, true},
      {{{"HTTP_FORWARDED", "for=\"[2001:db8::1]:4711\";proto=https;host=h.example"}}, true, true},
      {{{"HTTP_FORWARDED", "for=x; proto=https"}}, true, true},
      {{{"HTTP_FORWARDED", ""}}, true, false},
      {{{"HTTP_FORWARDED", "for=x"}}, true, false},
      {{{"HTTP_FORWARDED", "proto="}}, true, false},
      {{{"HTTP_FORWARDED", "proto=\"https"}}, true, false},
      {{{"HTTP_FORWARDED", "proto=\"http\""}}, true, false},
      // The text "proto=https" alone is not a pair named proto with the value https.
      {{{"HTTP_FORWARDED", "for=192.0.2.7;host=\"proto=https.example\";proto=http"}}, true, false},
      {{{"HTTP_FORWARDED", "for=192.0.2.7;host=\"proto=https.example\""}}, true, false},
      {{{"HTTP_FORWARDED", "for=192.0.2.7;host=\"a;proto=https\""}}, true, false},
      {{{"HTTP_FORWARDED", "proto=httpsx"}}, true, false},
      {{{"HTTP_FORWARDED", "proto=https x"}}, true, false},
      {{{"HTTP_FORWARDED", "xproto=https"}}, true, false},
      {{{"HTTP_FORWARDED", "proto-x=https"}}, true, false},
      {{{"HTTP_FORWARDED", "proto=https\0;proto=http"s}}, true, false},
      // A proto pair that is not https makes another one that is count for nothing.
      {{{"HTTP_FORWARDED", "proto=https;proto=http"}}, true, false},
      {{{"HTTP_FORWARDED", "proto=http;proto=https"}}, true, false},
      // Only the last element, added by the proxy next to us, counts.
      {{{"HTTP_FORWARDED", "for=1.2.3.4;proto=https, for=5.6.7.8;proto=http"}}, true, false},
      {{{"HTTP_FORWARDED", "proto=https,for=5.6.7.8"}}, true, false},
      {{{"HTTP_FORWARDED", "for=1.2.3.4;proto=http, for=5.6.7.8;proto=https"}}, true, true},
      {{{"HTTP_FORWARDED", "proto=http,proto=http, proto=https"}}, true, true},
      // A comma inside quotes ends no element.
      {{{"HTTP_FORWARDED", "for=x;proto=http;host=\"a, proto=https\""}}, true, false},
      {{{"HTTP_FORWARDED", "proto=http;host=\"a,\", proto=https"}}, true, true},
      // A quote after a backslash inside quotes ends nothing either.
      {{{"HTTP_FORWARDED", "proto=http;host=\"a\\\",proto=https;x=\\\"\""}}, true, false},
      // A quote the client leaves open would swallow the element our proxy appends: a header
      // whose quoting does not close says nothing, wherever the quote opens.
      {{{"HTTP_FORWARDED", "proto=https;x=\", for=192.0.2.9;proto=http"}}, true, false},
      {{{"HTTP_FORWARDED", "for=1.2.3.4;proto=https;host=\"a, for=192.0.2.9;proto=http"}},
       true,
       false},
      {{{"HTTP_FORWARDED", "proto=https;x=\"\\\", for=192.0.2.9;proto=http"}}, true, false},
      {{{"HTTP_FORWARDED", "host=x;proto=https;z=\", for=192.0.2.9;proto=http"}}, true, false},
      {{{"HTTP_FORWARDED", "for=192.0.2.9;proto=https;x=\"a"}}, true, false},
      {{{"HTTP_FORWARDED", "for=192.0.2.9;proto=https;x=\""}}, true, false},
      {{{"HTTP_FORWARDED", "proto=https;x=\"a\\"}}, true, false},
      {{{"HTTP_FORWARDED", "for=192.0.2.9;proto=https;x=\"\\"}}, true, false},
      {{{"HTTP_FORWARDED", "proto=https;x=\"a\"b\", for=192.0.2.9;proto=http"}}, true, false},
      {{{"HTTP_FORWARDED", "proto=https;x=\"\"\", for=192.0.2.9;proto=http"}}, true, false},
      {{{"HTTP_FORWARDED", "proto=https;na\"me=x, for=192.0.2.9;proto=http"}}, true, false},
      // Outside quotes a backslash escapes nothing: the quote after it opens a string.
      {{{"HTTP_FORWARDED", "proto=https;x=\\\", for=192.0.2.9;proto=http"}}, true, false},
      // Closed quoting still counts, escaped quotes and backslashes included.
      {{{"HTTP_FORWARDED", "x=\"a\"\"b\", for=192.0.2.9;proto=https"}}, true, true},
      {{{"HTTP_FORWARDED", "x=\"a\\\\\", proto=https"}}, true, true},
      {{{"HTTP_FORWARDED", "x=\"a\\\"b\", proto=https;y=\"\\\"\""}}, true, true},
      // Open quoting in Forwarded leaves X-Forwarded-Proto to its own rule.
      {{{"HTTP_FORWARDED", "proto=https;x=\""}, {"HTTP_X_FORWARDED_PROTO", "https"}}, true, true},
      {{{"HTTP_FORWARDED", "proto=https;x=\""}, {"HTTP_X_FORWARDED_PROTO", "http"}}, true, false},
  };
  for (const auto& c : cases) {
    set_env(c.vars);
    // Written for every row, false included, because all rows share one context and would
    // otherwise inherit the value of the row before.
    ctx.cct()->_conf.set_val("zib_forwarded_https_trusted", c.trusted ? "true" : "false");
    // The label for a failed row names only its first variable; front() of an empty list would be
    // undefined, hence the separate text.
    const std::string what = c.vars.empty() ? "<none>" : c.vars[0].first + "=" + c.vars[0].second;
    EXPECT_EQ(zib_transport_is_secure(ctx.cct(), env), c.secure)
        << what << (c.trusted ? " trusted" : " untrusted");
  }
}

// Leaves the setting untouched, so this checks its built-in default. The same header with the
// setting on is reported as secure in the table above.
TEST_F(RequestTest, ForwardedHeadersAreNotTrustedByDefault) {
  set_env({{"HTTP_X_FORWARDED_PROTO", "https"}});
  EXPECT_FALSE(zib_transport_is_secure(ctx.cct(), env));
}

TEST_F(RequestTest, StateStartsFromEnvironmentSettings) {
  set_env({{"REQUEST_URI", "/b"}});
  // These follow set_env(), which would reset them, and precede the req_state constructor, which
  // takes them over.
  env.conf.enable_ops_log = 1;
  env.conf.enable_usage_log = 0;
  env.conf.defer_to_bucket_acls = ZIB_DEFER_TO_BUCKET_ACLS_FULL_CONTROL;
  req_state s(ctx.cct(), penv, &env, 42);
  EXPECT_EQ(s.get_cct(), ctx.cct());
  EXPECT_EQ(&s.process_env, &penv);
  EXPECT_EQ(s.get_subsys(), 41u);
  EXPECT_TRUE(s.ops_log_enabled);
  EXPECT_FALSE(s.usage_log_enabled);
  // The constant is compared as a plain number here, which pins its value to 2.
  EXPECT_EQ(s.acl_deferral, 2);
  EXPECT_EQ(s.request_number, 42u);
  EXPECT_EQ(s.info.request_uri, "/b");
  EXPECT_TRUE(s.error.is_clear());
  EXPECT_EQ(s.response_format, 0);
  // The constructor creates no formatter, so the pointer stays null until one is assigned.
  EXPECT_EQ(s.formatter, nullptr);
  EXPECT_EQ(s.permission_mask, 0u);
  EXPECT_EQ(s.object_ownership, zib::s3::ObjectOwnership::ObjectWriter);
  EXPECT_FALSE(s.public_access_block.block_public_acls);
  EXPECT_FALSE(s.public_access_block.restrict_public_buckets);
  EXPECT_FALSE(s.bucket_policy);
  EXPECT_FALSE(s.identity);
  EXPECT_FALSE(s.store_user);
  EXPECT_FALSE(s.acl_granted);
  EXPECT_EQ(s.protocol_flags, 0u);
  EXPECT_TRUE(s.bucket_owner.empty());
  EXPECT_TRUE(s.requester_owner.empty());
  EXPECT_TRUE(s.iam_environment.empty());
  // The clock reading differs on each run, so the test can only require that it was taken.
  EXPECT_GT(s.start_time, 0u);
}

TEST_F(RequestTest, PrefixShowsNumberAndElapsedSecondsAndKeepsStreamFormat) {
  set_env({});
  req_state s(ctx.cct(), penv, &env, 7);
  std::ostringstream out;
  // An unusual format is set on purpose: the prefix prints its seconds in fixed notation with
  // three decimals, and any of that left behind would show in the number printed after it.
  out << std::scientific << std::setprecision(9);
  const auto flags = out.flags();
  // gen_prefix() returns the stream, so 1.5 is written right after the prefix. It must come out as
  // 1.500000000e+00, which shows that the format is already restored when the call returns.
  s.gen_prefix(out) << 1.5;
  const std::string text = out.str();
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(req 7 \d+\.\d{3}s 1\.500000000e\+00)"))) << text;
  EXPECT_EQ(out.flags(), flags);
  EXPECT_EQ(out.precision(), 9);

  // Elapsed time is measured from start_time.
  s.start_time -= 2'500'000'000ull;
  // start_time counts nanoseconds, so moving it back by 2,500,000,000 adds 2.5 seconds. The
  // pattern accepts 2.500 to 2.599, leaving room for the real time the test has used so far.
  std::ostringstream later;
  s.gen_prefix(later);
  EXPECT_TRUE(std::regex_match(later.str(), std::regex(R"(req 7 2\.5\d\ds )"))) << later.str();
}

TEST_F(RequestTest, StateIsTheLogPrefixOfItsLines) {
  set_env({});
  req_state s(ctx.cct(), penv, &env, 3);
  // The state itself is passed as the source of the prefix: its get_subsys() tags the entry with
  // 41 and its gen_prefix() writes the text before "hello".
  ldpp_dout(&s, 0) << "hello" << dendl;
  const auto entries = ctx.captured();
  // ASSERT stops the test here if nothing was captured, since entries[0] below would then be out
  // of range.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].subsys, 41);
  EXPECT_TRUE(std::regex_match(entries[0].text, std::regex(R"(req 3 \d+\.\d{3}s hello)")))
      << entries[0].text;
}

}  // namespace
