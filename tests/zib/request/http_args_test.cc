/*
 * Checks how request input is sorted into maps: query arguments into ZIBHTTPArgs and prefixed
 * environment variables into the header maps of req_info. parse splits query_text and decodes the
 * pieces, and append, which some tests call directly, files an argument as plain or system and may
 * list it as a sub-resource too; the getters then read those maps. init_meta_info normalises
 * variable names into meta_headers and copies encryption headers into crypt_headers. Both paths
 * log at debug level 10, where secrets are masked and control characters escaped, while the stored
 * values stay unchanged.
 */
#include "zib/request/http_args.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/test_context.h"
#include "log/dout_prefix.h"
#include "zib/ids/env.h"
#include "zib/request/req_state.h"

namespace {

using StrMap = std::map<std::string, std::string>;

// query_text has to be set before parse, which takes its input from there. A null dpp is accepted
// and is what the tests without log checks use.
ZIBHTTPArgs parsed(const std::string& query, const DoutPrefixProvider* dpp = nullptr) {
  ZIBHTTPArgs args;
  args.query_text = query;
  EXPECT_EQ(args.parse(dpp), 0);
  return args;
}

// One leading "?" is dropped, so "?" still holds one empty argument while "" holds none. Splitting
// comes before decoding: "k=x%3Dy+z" is cut at the literal "=", and only then does the value
// become "x=y z". An empty piece between two "&" becomes an argument with an empty name, and of
// repeated names the last value wins.
TEST(HttpArgsParse, SplitsDecodesAndSortsArguments) {
  struct Case {
    const char* query;
    // Names beginning exactly with "X-Amz-" are stored in lower case, others as sent:
    // X-Amz-Credential becomes x-amz-credential, but x-Amz-Date keeps its capitals.
    StrMap values;
    // Names beginning with "zibx-" go here and not into the plain values, so zibx-acl does not
    // count as the acl sub-resource.
    StrMap system;
    // Entries here are in addition to the plain values, and names must match in case, so "Acl" is
    // not listed. In "quota=1&acl=2&caps=3" quota is recorded without its value, acl with it, and
    // caps not at all because quota came first.
    StrMap sub;
    bool override_seen;
  } cases[] = {
      {"", {}, {}, {}, false},
      {"?", {{"", ""}}, {}, {}, false},
      {"?a=1&b", {{"a", "1"}, {"b", ""}}, {}, {}, false},
      {"a=1&&b=2", {{"a", "1"}, {"", ""}, {"b", "2"}}, {}, {}, false},
      {"k=x%3Dy+z&e=", {{"k", "x=y z"}, {"e", ""}}, {}, {}, false},
      {"a=1&a=2", {{"a", "2"}}, {}, {}, false},
      {"X-Amz-Credential=ABC&x-Amz-Date=D",
       {{"x-amz-credential", "ABC"}, {"x-Amz-Date", "D"}},
       {},
       {},
       false},
      {"acl&versionId=v1",
       {{"acl", ""}, {"versionId", "v1"}},
       {},
       {{"acl", ""}, {"versionId", "v1"}},
       false},
      {"Acl", {{"Acl", ""}}, {}, {}, false},
      {"zibx-uid=u&zibx-acl=1", {}, {{"zibx-uid", "u"}, {"zibx-acl", "1"}}, {}, false},
      {"response-expires=t", {{"response-expires", "t"}}, {}, {{"response-expires", "t"}}, true},
      {"rsub=1&requestPayment",
       {{"rsub", "1"}, {"requestPayment", ""}},
       {},
       {{"requestPayment", ""}},
       false},
      // Only the first administrative sub-resource is recorded, with an empty value.
      {"subuser=s&key=k", {{"subuser", "s"}, {"key", "k"}}, {}, {{"subuser", ""}}, false},
      {"quota=1&acl=2&caps=3",
       {{"quota", "1"}, {"acl", "2"}, {"caps", "3"}},
       {},
       {{"quota", ""}, {"acl", "2"}},
       false},
  };
  for (const auto& c : cases) {
    const ZIBHTTPArgs args = parsed(c.query);
    EXPECT_EQ(args.arg_values, c.values) << c.query;
    EXPECT_EQ(args.system_args, c.system) << c.query;
    EXPECT_EQ(args.sub_resources, c.sub) << c.query;
    EXPECT_EQ(args.has_response_override, c.override_seen) << c.query;
    EXPECT_EQ(args.query_text, c.query);
  }
}

// The flag lives in the object, not in a single parse: after "index" has set it, "sync" is stored
// only as a plain argument.
TEST(HttpArgsParse, AdminSubresourceSeenStaysSetAcrossAppends) {
  ZIBHTTPArgs args;
  args.append("index", "1");
  EXPECT_TRUE(args.admin_subresource_seen);
  args.append("sync", "2");
  EXPECT_EQ(args.sub_resources, (StrMap{{"index", ""}}));
  EXPECT_EQ(args.arg_values, (StrMap{{"index", "1"}, {"sync", "2"}}));
}

// Parsing at the level that logs every argument.
class HttpArgsLog : public ::testing::Test {
 protected:
  HttpArgsLog() { ctx.cct()->_conf.set_val("debug_zib", "10"); }
  // The prefix is put before each logged line; the log tests compare whole lines, so it defaults
  // to nothing.
  ZIBHTTPArgs parse_logged(const std::string& query, const char* prefix = "") {
    DoutPrefix dpp(ctx.cct(), 41, prefix);
    return parsed(query, &dpp);
  }
  vorn::test::ScopedContext ctx;
};

// Masking ignores case, so both "password" and "Password" are hidden, and log lines show names as
// they are stored, after lower-casing. The credential argument is not masked and its value appears
// in the log.
TEST_F(HttpArgsLog, LogsArgumentsHidingCredentials) {
  const ZIBHTTPArgs args = parse_logged(
      "a=1&password=s3cret&X-Amz-password=x&Password=v&X-Amz-Security-Token=T&"
      "X-Amz-Signature=S&temp_url_sig=G&X-Amz-Credential=AK",
      "p: ");
  EXPECT_EQ(ctx.texts(), (std::vector<std::string>{
                             "p: name: a val: 1",
                             "p: name: password val: ****",
                             "p: name: x-amz-password val: ****",
                             "p: name: Password val: ****",
                             "p: name: x-amz-security-token val: ****",
                             "p: name: x-amz-signature val: ****",
                             "p: name: temp_url_sig val: ****",
                             "p: name: x-amz-credential val: AK",
                         }));
  // Masking affects the log text only; the getters return the real values.
  EXPECT_EQ(args.get("password"), "s3cret");
  EXPECT_EQ(args.get("x-amz-password"), "x");
  EXPECT_EQ(args.get("Password"), "v");
  EXPECT_EQ(args.get("x-amz-security-token"), "T");
  EXPECT_EQ(args.get("temp_url_sig"), "G");
}

// The customer key has its own replacement text instead of the usual asterisks, so the two kinds
// of masking are checked apart.
TEST_F(HttpArgsLog, LogsCustomerKeyArgumentSuppressed) {
  const ZIBHTTPArgs args = parse_logged("X-Amz-Server-Side-Encryption-Customer-Key=SECRET");
  EXPECT_EQ(ctx.texts(),
            (std::vector<std::string>{"name: x-amz-server-side-encryption-customer-key val: "
                                      "=suppressed due to key presence="}));
  EXPECT_EQ(args.get("x-amz-server-side-encryption-customer-key"), "SECRET");
}

// Every way of naming a secret key is hidden, and none of the values reaches any log line.
TEST_F(HttpArgsLog, LogsSecretArgumentsHidden) {
  const ZIBHTTPArgs args = parse_logged(
      "secret=VAL-ONE&secret-key=VAL-TWO&secret_key=VAL-THREE&Secret-Key=VAL-FOUR&"
      "X-Amz-Secret-Access-Key=VAL-FIVE&newSECRET=VAL-SIX");
  EXPECT_EQ(ctx.texts(), (std::vector<std::string>{
                             "name: secret val: ****",
                             "name: secret-key val: ****",
                             "name: secret_key val: ****",
                             "name: Secret-Key val: ****",
                             "name: x-amz-secret-access-key val: ****",
                             "name: newSECRET val: ****",
                         }));
  // The values share the start "VAL-", so one search per line finds a leak of any of them, in full
  // or in part.
  for (const std::string& line : ctx.texts()) {
    EXPECT_EQ(line.find("VAL-"), std::string::npos) << line;
  }
  EXPECT_EQ(args.get("Secret-Key"), "VAL-FOUR");
}

// Names and values are logged after decoding, so an encoded line break must be escaped there.
TEST_F(HttpArgsLog, LogsDecodedControlCharactersEscaped) {
  const ZIBHTTPArgs args = parse_logged(
      "a%0d%0areq 2 0.000s name: b=1&prefix=x%0Areq 3 0.000s name: c val: d&"
      "m=%1b%5B2J%7F%C2%9B&q=%22%5C&nul=%00",
      "req 1 0.000s ");
  EXPECT_EQ(ctx.texts(), (std::vector<std::string>{
                             "req 1 0.000s name: a\\r\\nreq 2 0.000s name: b val: 1",
                             "req 1 0.000s name: prefix val: x\\nreq 3 0.000s name: c val: d",
                             "req 1 0.000s name: m val: \\u001b[2J\\u007f\\u009b",
                             "req 1 0.000s name: q val: \"\\",
                             "req 1 0.000s name: nul val: \\u0000",
                         }));
  // Only the log is escaped; the arguments keep their decoded bytes.
  EXPECT_EQ(args.get("prefix"), "x\nreq 3 0.000s name: c val: d");
  EXPECT_EQ(args.get("a\r\nreq 2 0.000s name: b"), "1");
}

// One parsed query shared by the lookup tests, with valid, malformed, empty, oversized and system
// arguments.
class HttpArgsLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // "%00" decodes to a zero byte: "nz" is "12", "tz" "true" and "fz" "false", each with more
    // after a zero byte.
    args.query_text =
        "n=12&neg=-3&bad=12a&empty=&big=99999999999&t=TRUE&f=false&y=yes&zibx-s=v&"
        "nz=12%00x&tz=true%00x&fz=false%00&tn=%00true";
    args.parse(nullptr);
  }
  ZIBHTTPArgs args;
};

// get and get_optional see plain arguments only, and sys_get system arguments only, so asking the
// wrong one reports the name as absent. get_optional returns null for an absent name, which sets
// it apart from one that is present but empty.
TEST_F(HttpArgsLookup, GetFindsOnlyPlainArguments) {
  bool exists = false;
  EXPECT_EQ(args.get("n", &exists), "12");
  EXPECT_TRUE(exists);
  // An absent name yields a reference to the shared empty_text member, hence the comparison of
  // addresses.
  EXPECT_EQ(&args.get("absent", &exists), &args.empty_text);
  EXPECT_FALSE(exists);
  EXPECT_EQ(args.get("zibx-s", &exists), "");
  EXPECT_FALSE(exists);
  ASSERT_NE(args.get_optional("empty"), nullptr);
  EXPECT_EQ(*args.get_optional("empty"), "");
  EXPECT_EQ(args.get_optional("zibx-s"), nullptr);

  EXPECT_EQ(args.sys_get("zibx-s", &exists), "v");
  EXPECT_TRUE(exists);
  EXPECT_EQ(args.sys_get("n", &exists), "");
  EXPECT_FALSE(exists);
}

// An absent argument is no error: it returns 0 and stores the default. A malformed one stores the
// default too but returns -EINVAL. The whole value must be a number that fits an int, so "12a",
// "99999999999" and "12" followed by a zero byte are refused.
TEST_F(HttpArgsLookup, GetInt) {
  struct Case {
    const char* name;
    int ret;
    int value;
  } cases[] = {
      {"n", 0, 12},           {"neg", 0, -3},       {"absent", 0, 77},   {"bad", -EINVAL, 77},
      {"empty", -EINVAL, 77}, {"big", -EINVAL, 77}, {"nz", -EINVAL, 77},
  };
  for (const auto& c : cases) {
    // Differs from the default 77, so a result of 77 shows that the call wrote it.
    int v = 5;
    EXPECT_EQ(args.get_int(c.name, &v, 77), c.ret) << c.name;
    EXPECT_EQ(v, c.value) << c.name;
  }
}

// Accepts "true" and "false" in any case, as "TRUE" shows, and nothing after them, not even a zero
// byte. Without a default, an absent or malformed argument leaves the caller's variable as it was,
// so only "f" turns the starting true into false.
TEST_F(HttpArgsLookup, GetBool) {
  struct Case {
    const char* name;
    int ret;
    bool exists;
    bool value;  // start value is the opposite of the default below unless set
  } cases[] = {
      {"t", 0, true, true},        {"f", 0, true, false},          {"y", -EINVAL, true, true},
      {"n", -EINVAL, true, true},  {"empty", -EINVAL, true, true}, {"absent", 0, false, true},
      {"tz", -EINVAL, true, true}, {"fz", -EINVAL, true, true},    {"tn", -EINVAL, true, true},
  };
  for (const auto& c : cases) {
    bool v = true;
    // Starts as the opposite of the expected result, so the check fails if the call does not write
    // it.
    bool exists = !c.exists;
    EXPECT_EQ(args.get_bool(std::string(c.name), &v, &exists), c.ret) << c.name;
    EXPECT_EQ(exists, c.exists) << c.name;
    EXPECT_EQ(v, c.value) << c.name;
    v = true;
    EXPECT_EQ(args.get_bool(c.name, &v), c.ret) << c.name;
    EXPECT_EQ(v, c.value) << c.name;
  }
  bool v = false;
  // With a default as third argument the variable is written in every case: the parsed value if
  // valid, otherwise the default.
  args.get_bool("f", &v, false);
  EXPECT_FALSE(v);
  args.get_bool("t", &v, false);
  EXPECT_TRUE(v);
  args.get_bool("y", &v, false);  // invalid: the default
  EXPECT_FALSE(v);
  v = false;
  args.get_bool("absent", &v, true);
  EXPECT_TRUE(v);
}

// A plain sub-resource sits in two maps and a system argument in a third, so remove has to clear
// them all. Other arguments stay, as zibx-s shows.
TEST_F(HttpArgsLookup, RemoveErasesFromEveryMap) {
  args.append("acl", "a");
  args.append("zibx-acl", "b");
  args.remove("acl");
  args.remove("zibx-acl");
  EXPECT_EQ(args.arg_values.count("acl"), 0u);
  EXPECT_EQ(args.sub_resources.count("acl"), 0u);
  EXPECT_EQ(args.system_args.count("zibx-acl"), 0u);
  EXPECT_EQ(args.sys_get("zibx-s"), "v");
}

// Only the stored value loses its trailing blanks before the join; the new one is added as it is.
// "1 \t" becomes "1", then a comma and " 2 " follow, giving "1, 2 ". An empty old value still
// counts as present, which gives ",3".
TEST(MetaHeaderMap, AddJoinsAfterTrimmingOldValue) {
  meta_map_t m;
  zib_add_amz_meta_header(m, "x-amz-meta-a", "1 \t");
  zib_add_amz_meta_header(m, "x-amz-meta-a", " 2 ");
  zib_add_amz_meta_header(m, "x-amz-meta-b", "");
  zib_add_amz_meta_header(m, "x-amz-meta-b", "3");
  EXPECT_EQ(m, (meta_map_t{{"x-amz-meta-a", "1, 2 "}, {"x-amz-meta-b", ",3"}}));
}

// The return value tells whether the name was there before the call, whatever the action. DISCARD
// neither adds a missing name nor changes one already present, so the old value even keeps its
// trailing blank, while APPEND trims it before joining.
TEST(MetaHeaderMap, SetAppliesActionAndReportsPresence) {
  struct Case {
    zib_set_action_if_set action;
    bool preset;
    bool was_present;
    const char* value;  // null: absent afterwards
  } cases[] = {
      {OVERWRITE, false, false, "new"}, {OVERWRITE, true, true, "new"},
      {APPEND, false, false, "new"},    {APPEND, true, true, "old,new"},
      {DISCARD, false, false, nullptr}, {DISCARD, true, true, "old "},
  };
  for (const auto& c : cases) {
    meta_map_t m;
    if (c.preset) m["k"] = "old ";
    EXPECT_EQ(zib_set_amz_meta_header(m, "k", "new", c.action), c.was_present)
        << int(c.action) << " " << c.preset;
    if (c.value) {
      EXPECT_EQ(m["k"], c.value) << int(c.action) << " " << c.preset;
    } else {
      EXPECT_EQ(m.count("k"), 0u);
    }
  }
}

TEST(MetaPrefixes, TableOrderAndLengths) {
  std::vector<std::pair<std::string, int>> rows;
  // The table has no count; a row with a null str ends it.
  for (const meta_prefix_t* p = meta_prefixes; p->str; ++p) {
    rows.emplace_back(p->str, p->len);
    // Each length is stored apart from its text, so an edited prefix with an old length would
    // match the wrong number of characters.
    EXPECT_EQ(static_cast<int>(rows.back().first.size()), p->len) << p->str;
  }
  EXPECT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows.front().first, "HTTP_X_AMZ_");
  EXPECT_EQ(rows.back().first, "HTTP_X_ACCOUNT_");
}

class MetaInfoTest : public ::testing::Test {
 protected:
  // Variables are added to the fixture's environment and stay there, so a test that calls this
  // repeatedly has to replace env in between.
  req_info collect(const std::vector<std::pair<std::string, std::string>>& vars,
                   bool* bad = nullptr, uint32_t flags = 0) {
    for (const auto& [n, v] : vars) env.set(n, v);
    req_info info(ctx.cct(), &env);
    // Planted in both maps to show that init_meta_info clears them first; a leftover would break
    // the exact comparisons.
    info.meta_headers["stale"] = "x";
    info.crypt_headers["stale"] = "x";
    info.init_meta_info(&dpp, bad, flags);
    return info;
  }
  vorn::test::ScopedContext ctx;
  DoutPrefix dpp{ctx.cct(), 41, ""};
  ZIBEnv env;
};

// The matched prefix is replaced by "x-amz-", the rest is put in lower case, and underscores and
// dashes trade places: META_COLOR becomes meta-color, while Big-Size becomes big_size. The AMZ and
// ZIB colour variables therefore meet under one name and are joined in the order of the
// environment, "red,blue". HTTP_X_AMZ lacks the final underscore of the prefix and is skipped.
TEST_F(MetaInfoTest, NormalisesNamesAndJoinsRepeats) {
  const req_info info = collect({{"HTTP_X_AMZ_META_COLOR", "red"},
                                 {"HTTP_X_ZIB_META_COLOR", "blue"},
                                 {"HTTP_X_OBJECT_META_Big-Size", "1"},
                                 {"HTTP_X_ACCOUNT_QUOTA", "q"},
                                 {"HTTP_X_GOOG_X", "g"},
                                 {"HTTP_HOST", "h"},
                                 {"HTTP_X_AMZ", "no prefix"},
                                 {"http_x_amz_meta_lower", "skipped: prefix is case-sensitive"}});
  EXPECT_EQ(info.meta_headers, (meta_map_t{{"x-amz-meta-color", "red,blue"},
                                           {"x-amz-meta-big_size", "1"},
                                           {"x-amz-quota", "q"},
                                           {"x-amz-x", "g"}}));
  EXPECT_TRUE(info.crypt_headers.empty());
}

// With the Swift flag a dash stays a dash while underscores still become dashes, so A-B_C ends as
// a-b-c.
TEST_F(MetaInfoTest, SwiftKeepsDashes) {
  const req_info info = collect({{"HTTP_X_CONTAINER_META_A-B_C", "v"}}, nullptr, ZIB_REST_SWIFT);
  EXPECT_EQ(info.meta_headers, (meta_map_t{{"x-amz-meta-a-b-c", "v"}}));
}

// A name is bad when what follows the prefix is empty or only a beginning of "META_", up to the
// whole of it, so that no name is left after it. "MEAT" departs from it at the third letter and
// "META_A" goes beyond it, so both are accepted.
TEST_F(MetaInfoTest, FoundBadMetaForEmptyOrPartialMetaRest) {
  struct Case {
    const char* var;
    bool bad;
  } cases[] = {
      {"HTTP_X_AMZ_", true},      {"HTTP_X_AMZ_M", true},       {"HTTP_X_AMZ_META_", true},
      {"HTTP_X_ZIB_MET", true},   {"HTTP_X_AMZ_META_A", false}, {"HTTP_X_AMZ_MEAT", false},
      {"HTTP_X_AMZ_DATE", false}, {"HTTP_X_AMZ_META", true},
  };
  for (const auto& c : cases) {
    // Without a new environment, the bad name of an earlier case would set the flag again here.
    env = ZIBEnv();
    bool bad = false;
    collect({{c.var, "v"}}, &bad);
    EXPECT_EQ(bad, c.bad) << c.var;
  }
  env = ZIBEnv();
  collect({{"HTTP_X_AMZ_", "v"}});  // no flag given: nothing to set
}

// Encryption headers are copied, not moved, so meta_headers holds all four entries and
// crypt_headers two of them. The log first lists the matched variable names, then the normalised
// names with their values; the customer key and the session token are masked there, while the maps
// keep the real text.
TEST_F(MetaInfoTest, CustomerKeyLandsInBothMapsAndSecretsStayOutOfLog) {
  ctx.cct()->_conf.set_val("debug_zib", "10");
  const req_info info = collect({{"HTTP_X_AMZ_SERVER_SIDE_ENCRYPTION_CUSTOMER_KEY", "SECRETKEY"},
                                 {"HTTP_X_AMZ_SERVER_SIDE_ENCRYPTION", "AES256"},
                                 {"HTTP_X_AMZ_META_A", "1"},
                                 {"HTTP_X_AMZ_SECURITY_TOKEN", "SESSIONTOKEN"}});
  const meta_map_t crypt{{"x-amz-server-side-encryption", "AES256"},
                         {"x-amz-server-side-encryption-customer-key", "SECRETKEY"}};
  EXPECT_EQ(info.crypt_headers, crypt);
  EXPECT_EQ(info.meta_headers.at("x-amz-server-side-encryption-customer-key"), "SECRETKEY");
  EXPECT_EQ(info.meta_headers.size(), 4u);
  EXPECT_EQ(info.meta_headers.at("x-amz-security-token"), "SESSIONTOKEN");

  const std::vector<std::string> texts = ctx.texts();
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                "meta>> HTTP_X_AMZ_META_A",
                "meta>> HTTP_X_AMZ_SECURITY_TOKEN",
                "meta>> HTTP_X_AMZ_SERVER_SIDE_ENCRYPTION",
                "meta>> HTTP_X_AMZ_SERVER_SIDE_ENCRYPTION_CUSTOMER_KEY",
                "x>> x-amz-meta-a:1",
                "x>> x-amz-security-token:****",
                "x>> x-amz-server-side-encryption:AES256",
                "x>> x-amz-server-side-encryption-customer-key:=suppressed due to key presence=",
            }));
}

TEST_F(MetaInfoTest, LogsNamesAndValuesWithControlCharactersEscaped) {
  ctx.cct()->_conf.set_val("debug_zib", "10");
  const req_info info = collect({{"HTTP_X_AMZ_META_A\nx>> forged", "v\r\nx>> x-amz-meta-b:2"},
                                 {"HTTP_X_AMZ_META_C", "\x1b[2J\xc2\x85"}});
  EXPECT_EQ(ctx.texts(), (std::vector<std::string>{
                             "meta>> HTTP_X_AMZ_META_A\\nx>> forged",
                             "meta>> HTTP_X_AMZ_META_C",
                             "x>> x-amz-meta-a\\nx>> forged:v\\r\\nx>> x-amz-meta-b:2",
                             "x>> x-amz-meta-c:\\u001b[2J\\u0085",
                         }));
  EXPECT_EQ(info.meta_headers.at("x-amz-meta-c"), "\x1b[2J\xc2\x85");
}

}  // namespace
