/*
 * Streams values wrapped in the zib::crypt_sanitize types and compares the text with what a log
 * line may hold. Tables pair a name and a value with the expected output, and most run once with
 * the customer-key setting on and once with it off, so rules that follow the setting are told
 * apart from rules that ignore it. The setting lives in the fixture's context, so it has to be set
 * before a value is printed. The last test turns to values that are written out and checks how
 * their control characters appear.
 */
#include "zib/request/log_sanitize.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/test_context.h"
#include "zib/ids/env.h"
#include "zib/request/req_state.h"

namespace {

namespace cs = zib::crypt_sanitize;

// Spelled out here instead of taken from cs::suppression_message, so that a changed message fails
// a test and does not simply change on both sides of the comparison.
constexpr const char* kHidden = "=suppressed due to key presence=";

// Hiding happens while a wrapper is streamed, so the tests compare the streamed text and not the
// wrapper's members.
template <typename T>
std::string print(const T& v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

class LogSanitize : public ::testing::Test {
 protected:
  // The option takes text, hence the "true" and "false" strings. It stays as set for the rest of
  // the test, so a loop sets it again on each pass.
  void set_sanitising(bool on) {
    ctx.cct()->_conf.set_val("zib_suppress_customer_key_logs", on ? "true" : "false");
  }
  vorn::test::ScopedContext ctx;
};

TEST_F(LogSanitize, SuppressionMessageText) { EXPECT_STREQ(cs::suppression_message, kHidden); }

// Leaves the setting untouched on purpose: calling set_sanitising here would no longer show what
// the default is.
TEST_F(LogSanitize, OnByDefault) {
  EXPECT_EQ(print(cs::log_content{"x-amz-server-side-encryption-customer-key: k"}), kHidden);
}

// Each kind spells the key name its own way: bare for metadata, with a leading $ for policies, and
// HTTP_ with underscores for the environment. Letter case is ignored, but the whole name must
// match, so the -md5 header stays readable. QUERY_STRING is the exception, where the value is
// searched; the HTTP_HOST row shows that other variables' values are not.
TEST_F(LogSanitize, NamedValues) {
  struct Case {
    const char* kind;  // "meta", "policy" or "env"
    const char* name;
    const char* value;
    bool hidden;
  } cases[] = {
      {"meta", "x-amz-server-side-encryption-customer-key", "k", true},
      {"meta", "X-Amz-Server-Side-Encryption-Customer-Key", "k", true},
      {"meta", "x-amz-copy-source-server-side-encryption-customer-key", "k", true},
      {"meta", "x-amz-server-side-encryption-customer-key-md5", "m", false},
      {"meta", "x-amz-server-side-encryption", "AES256", false},
      {"meta", "$x-amz-server-side-encryption-customer-key", "k", false},
      {"policy", "$x-amz-server-side-encryption-customer-key", "k", true},
      {"policy", "$X-AMZ-COPY-SOURCE-SERVER-SIDE-ENCRYPTION-CUSTOMER-KEY", "k", true},
      {"policy", "x-amz-server-side-encryption-customer-key", "k", false},
      {"policy", "$key", "k", false},
      {"env", "HTTP_X_AMZ_SERVER_SIDE_ENCRYPTION_CUSTOMER_KEY", "k", true},
      {"env", "http_x_amz_copy_source_server_side_encryption_customer_key", "k", true},
      {"env", "HTTP_X_AMZ_SERVER_SIDE_ENCRYPTION_CUSTOMER_KEY_MD5", "m", false},
      {"env", "QUERY_STRING", "a=1&X-AMZ-SERVER-SIDE-ENCRYPTION-CUSTOMER-KEY=k", true},
      {"env", "query_string", "x-amz-copy-source-server-side-encryption-customer-key=k", true},
      {"env", "QUERY_STRING", "a=1&b=2", false},
      {"env", "HTTP_HOST", "x-amz-server-side-encryption-customer-key", false},
  };
  for (bool on : {true, false}) {
    set_sanitising(on);
    for (const auto& c : cases) {
      const std::string kind = c.kind;
      const std::string got = kind == "meta"     ? print(cs::x_meta_map{c.name, c.value})
                              : kind == "policy" ? print(cs::s3_policy{c.name, c.value})
                                                 : print(cs::env{c.name, c.value});
      // && binds tighter than ?:, so the hidden text is expected only when both flags hold. The
      // first QUERY_STRING row gives kHidden with the setting on and its full value with it off.
      EXPECT_EQ(got, on && c.hidden ? kHidden : c.value)
          << c.kind << " " << c.name << (on ? " on" : " off");
    }
  }
}

// Free text has no name to go by, so the key's name is looked for anywhere in it, and a hit
// replaces the whole text, "header" included.
TEST_F(LogSanitize, LogContent) {
  struct Case {
    const char* text;
    bool hidden;
  } cases[] = {
      {"header X-Amz-Server-Side-Encryption-Customer-Key: abc", true},
      {"x-amz-copy-source-server-side-encryption-customer-key", true},
      {"x-amz-server-side-encryption: AES256", false},
      {"", false},
  };
  for (bool on : {true, false}) {
    set_sanitising(on);
    for (const auto& c : cases) {
      EXPECT_EQ(print(cs::log_content{c.text}), on && c.hidden ? kHidden : c.text)
          << c.text << (on ? " on" : " off");
    }
  }
}

// Credentials are hidden whatever the customer-key setting says; customer keys follow it.
TEST_F(LogSanitize, CredentialsHiddenWhateverTheSetting) {
  struct Case {
    const char* kind;  // "meta" or "arg"
    const char* name;
    // Two expected texts are needed because rows react differently: a password gives **** both
    // times, while the customer key gives kHidden when on and "v" when off. For arguments,
    // "secret" counts anywhere in the name, so "client-secrets" is hidden but "secre" is not.
    const char* when_on;
    const char* when_off;
  } cases[] = {
      {"meta", "x-amz-security-token", "****", "****"},
      {"meta", "X-Amz-Security-Token", "****", "****"},
      {"meta", "x-amz-security-token-x", "v", "v"},
      {"arg", "x-amz-security-token", "****", "****"},
      {"arg", "X-Amz-Signature", "****", "****"},
      {"arg", "Password", "****", "****"},
      {"arg", "new-PASSWORD", "****", "****"},
      {"arg", "temp_url_sig", "****", "****"},
      {"arg", "TEMP_URL_SIG", "****", "****"},
      {"arg", "AccessToken", "****", "****"},
      {"arg", "secret", "****", "****"},
      {"arg", "secret-key", "****", "****"},
      {"arg", "secret_key", "****", "****"},
      {"arg", "Secret-Key", "****", "****"},
      {"arg", "X-Amz-SECRET", "****", "****"},
      {"arg", "client-secrets", "****", "****"},
      {"arg", "secre", "v", "v"},
      {"arg", "x-amz-credential", "v", "v"},
      {"arg", "temp_url_expires", "v", "v"},
      {"arg", "x-amz-server-side-encryption-customer-key", kHidden, "v"},
      {"arg", "", "v", "v"},
  };
  for (bool on : {true, false}) {
    set_sanitising(on);
    for (const auto& c : cases) {
      const std::string kind = c.kind;
      const std::string got =
          kind == "meta" ? print(cs::x_meta_map{c.name, "v"}) : print(cs::query_arg{c.name, "v"});
      EXPECT_EQ(got, on ? c.when_on : c.when_off)
          << c.kind << " " << c.name << (on ? " on" : " off");
    }
  }
}

// The printed value is the same in each case; what decides is whether the request's environment
// holds a customer-key variable.
TEST_F(LogSanitize, AuthValueHiddenForAnyRequestWithCustomerKey) {
  ZIBProcessEnv penv;
  struct Case {
    const char* var;  // null: no key variable
    bool hidden;
  } cases[] = {
      {"HTTP_X_AMZ_SERVER_SIDE_ENCRYPTION_CUSTOMER_KEY", true},
      {"http_x_amz_copy_source_server_side_encryption_customer_key", true},
      {"HTTP_X_AMZ_SERVER_SIDE_ENCRYPTION_CUSTOMER_KEY_MD5", false},
      {nullptr, false},
  };
  for (bool on : {true, false}) {
    set_sanitising(on);
    for (const auto& c : cases) {
      // A fresh environment per case, or the key set for the first row would hide the value in the
      // later rows too.
      ZIBEnv env;
      if (c.var) env.set(c.var, "key");
      req_state s(ctx.cct(), penv, &env, 1);
      EXPECT_EQ(print(cs::auth{&s, "AWS4-HMAC-SHA256 Credential=AK/..."}),
                on && c.hidden ? kHidden : "AWS4-HMAC-SHA256 Credential=AK/...")
          << (c.var ? c.var : "<none>") << (on ? " on" : " off");
    }
  }
}

// A value that is written at all is written with its control characters escaped, so that it
// cannot end the log line and forge another.
TEST_F(LogSanitize, WrittenValuesHaveControlCharactersEscaped) {
  set_sanitising(true);
  // The tail is a quote, a backslash and the letter n. The quote comes out unchanged and the
  // backslash doubled, which keeps a typed \n distinct from an escaped newline.
  const std::string value = "v\r\nreq 2 0.000s x>> forged\x1b[2J\x7f\"\\n";
  const std::string escaped = "v\\r\\nreq 2 0.000s x>> forged\\u001b[2J\\u007f\"\\\\n";
  ZIBProcessEnv penv;
  ZIBEnv env;
  req_state s(ctx.cct(), penv, &env, 1);
  EXPECT_EQ(print(cs::x_meta_map{"x-amz-meta-a", value}), escaped);
  EXPECT_EQ(print(cs::s3_policy{"$key", value}), escaped);
  EXPECT_EQ(print(cs::auth{&s, value}), escaped);
  EXPECT_EQ(print(cs::env{"HTTP_HOST", value}), escaped);
  EXPECT_EQ(print(cs::log_content{value}), escaped);
  EXPECT_EQ(print(cs::query_arg{"prefix", value}), escaped);
}

}  // namespace
