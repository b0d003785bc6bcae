/*
 * Tests the rules for account ids and names, the id generator, and the JSON form of
 * zib_account_id. The validators are driven by tables that fix both the verdict and the exact
 * error text, and generated ids are fed back into the id validator. The JSON tests show that
 * encoding can be replaced by a filter and that decoding applies no validation, so callers must
 * validate decoded ids themselves.
 */
#include "zib/ids/account.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "common/test_context.h"
#include "include/json_codec.h"
#include "support/json_forms.h"

namespace {

using json_forms::FilteringFormatter;

constexpr char kValid[] = "ZIB01234567890123456";

TEST(AccountValidateId, ChecksLengthThenPrefixThenDigits) {
  struct Case {
    std::string id;
    bool valid;
    std::string err;
  } cases[] = {
      {kValid, true, ""},
      {"ZIB99999999999999999", true, ""},
      {"ZIB0123456789012345", false, "account id must be 20 bytes long"},
      {"ZIB012345678901234567", false, "account id must be 20 bytes long"},
      {"", false, "account id must be 20 bytes long"},
      // Length is tested first: a short id with a bad prefix reports the length.
      {"abc", false, "account id must be 20 bytes long"},
      {"zib01234567890123456", false, "account id must start with ZIB"},
      {"ZIB0123456789012345x", false, "account id must end with numeric digits"},
      {"ZIB 1234567890123456", false, "account id must end with numeric digits"},
      {std::string("ZIB0123456789012345\0", 20), false, "account id must end with numeric digits"},
  };
  for (const auto& c : cases) {
    // The sentinel proves that a passing check leaves the caller's string alone. A failing one
    // must replace it with the exact message, so the wording is part of what is tested.
    std::string err = "untouched";
    EXPECT_EQ(zib::account::validate_id(c.id, &err), c.valid) << c.id;
    EXPECT_EQ(err, c.valid ? "untouched" : c.err) << c.id;
    EXPECT_EQ(zib::account::validate_id(c.id), c.valid) << c.id;
  }
}

// "a:b$c" breaks two rules, and its colon comes first in the text, yet the dollar is reported: the
// whole name is searched for "$" before ":" is looked for.
TEST(AccountValidateName, ChecksEmptyDollarColonThenUtf8) {
  struct Case {
    std::string name;
    bool valid;
    std::string err;
  } cases[] = {
      {"acme", true, ""},
      {"any other text, even long: no", false, "account name must not contain :"},
      {"Ünïcödé name", true, ""},
      {"", false, "account name must not be empty"},
      {"a:b$c", false, "account name must not contain $"},
      {"a$b", false, "account name must not contain $"},
      {"a:b", false, "account name must not contain :"},
      {"bad\xff", false, "account name must be valid utf8"},
      {"\xc0\xaf", false, "account name must be valid utf8"},  // overlong "/"
  };
  for (const auto& c : cases) {
    std::string err = "untouched";
    EXPECT_EQ(zib::account::validate_name(c.name, &err), c.valid) << c.name;
    EXPECT_EQ(err, c.valid ? "untouched" : c.err) << c.name;
    EXPECT_EQ(zib::account::validate_name(c.name), c.valid) << c.name;
  }
}

TEST(AccountGenerateId, GivesValidDistinctIds) {
  vorn::test::ScopedContext ctx;
  const std::string a = zib::account::generate_id(ctx.cct());
  const std::string b = zib::account::generate_id(ctx.cct());
  std::string err;
  EXPECT_TRUE(zib::account::validate_id(a, &err)) << a << ": " << err;
  EXPECT_TRUE(zib::account::validate_id(b, &err)) << b << ": " << err;
  EXPECT_NE(a, b);  // 10^17 choices
}

// The id is written inside an object because encode_json gives it a key. Flushing moves the
// finished text from the formatter into the returned string.
std::string write_id(vorn::JSONFormatter& f, const zib_account_id& id) {
  f.open_object_section("");
  encode_json("id", id, &f);
  f.close_section();
  std::ostringstream os;
  f.flush(os);
  return os.str();
}

TEST(AccountIdJson, WritesAPlainStringUnlessTheFilterTakesOver) {
  vorn::JSONFormatter plain;
  EXPECT_EQ(write_id(plain, zib_account_id(kValid)), R"({"id":"ZIB01234567890123456"})");

  FilteringFormatter filtered;
  // The handler is chosen by the static type zib_account_id, so the id must reach the formatter as
  // that type and not as a plain string for "acct:" to appear.
  filtered.filter.register_type<zib_account_id>(
      [](std::string_view name, const zib_account_id& id, vorn::Formatter* f) {
        f->dump_string(name, "acct:" + id);
      });
  EXPECT_EQ(write_id(filtered, zib_account_id(kValid)), R"({"id":"acct:ZIB01234567890123456"})");
}

TEST(AccountIdJson, ReadsAnyTextUnchecked) {
  JSONObj root;
  ASSERT_TRUE(root.parse(R"({"id":"not an account id"})"));
  zib_account_id id(kValid);
  EXPECT_TRUE(JSONDecoder::decode_json("id", id, &root, true));
  EXPECT_EQ(id, "not an account id");
  // A missing optional field does not keep the old value: the id still holds "not an account id"
  // here and comes back empty. With the mandatory flag the same lookup throws instead.
  EXPECT_FALSE(JSONDecoder::decode_json("account", id, &root));
  EXPECT_TRUE(id.empty());
  EXPECT_THROW(JSONDecoder::decode_json("account", id, &root, true), JSONDecoder::err);
}

}  // namespace
