/*
 * Runs the checker through the shell without arguments, expecting exit status zero and a usage
 * text on standard output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(PolicyCheckE2E, PrintsUsage) {
  FILE* p = popen(ZIB_POLICY_CHECK_BIN " 2>/dev/null", "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_NE(out.find("usage"), std::string::npos);
}
