/*
 * Checks that tenant names allow only ASCII letters, digits and underscores; empty passes, and the
 * bad samples give -2037.
 */
#include "zib/ids/tenant_name.h"

#include <gtest/gtest.h>

namespace {

TEST(TenantName, OnlyLettersDigitsAndUnderscore) {
  struct Case {
    const char* name;
    int expected;
  } cases[] = {
      {"tenant_1", 0}, {"", 0}, {"ten-ant", -2037}, {"a b", -2037}, {"caf\xc3\xa9", -2037}};
  for (const auto& c : cases) EXPECT_EQ(zib_validate_tenant_name(c.name), c.expected) << c.name;
}

}  // namespace
