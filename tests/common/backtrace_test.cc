#include "common/backtrace.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>

#include "common/formatter.h"
#include "common/json_obj.h"

namespace {

__attribute__((noinline)) int depth_of(int levels, int max) {
  if (levels > 0) {
    int n = depth_of(levels - 1, max);
    asm volatile("" ::: "memory");  // keeps the recursion from becoming a loop
    return n;
  }
  return vorn::ClibBackTrace(1, max).size();
}

TEST(ClibBackTrace, SkipLeavesOutTheInnermostFrames) {
  vorn::ClibBackTrace all(0, 100);
  vorn::ClibBackTrace skipped(1, 100);
  ASSERT_GT(all.size(), 3);
  EXPECT_EQ(skipped.size(), all.size() - 1);
}

TEST(ClibBackTrace, MaxBoundsTheRecordedFrames) {
  EXPECT_EQ(depth_of(20, 5), 4);  // 5 recorded, the constructor's own frame skipped
  EXPECT_EQ(depth_of(20, 0), 0);
  EXPECT_GT(depth_of(20, 1000), 20);  // capped at kMaxFrames, not refused
}

TEST(ClibBackTrace, PrintNumbersOneLinePerFrame) {
  vorn::ClibBackTrace bt(1, 100);
  std::ostringstream out;
  bt.print(out);
  std::istringstream lines(out.str());
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    std::string prefix = " ";
    prefix.append(std::to_string(n)).append(": ");
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
  }
  EXPECT_EQ(n, bt.size());
}

// A stream buffer that takes a backtrace when the library's ostream::write hands it text, so
// that the trace holds a C++ frame of a shared library, which has a mangled dynamic symbol.
struct TracingBuf : std::streambuf {
  std::string trace;
  std::streamsize xsputn(const char*, std::streamsize n) override {
    std::ostringstream out;
    vorn::ClibBackTrace(1, 100).print(out);
    trace = out.str();
    return n;
  }
};

TEST(ClibBackTrace, PrintDemanglesCxxNames) {
  TracingBuf buf;
  std::ostream os(&buf);
  os.write("x", 1);
  EXPECT_NE(buf.trace.find("::write(char const*, long)"), std::string::npos) << buf.trace;
  EXPECT_EQ(buf.trace.find("_ZNSo5write"), std::string::npos) << buf.trace;
}

TEST(ClibBackTrace, DumpWritesOneStringPerFrame) {
  vorn::ClibBackTrace bt(1, 100);
  vorn::JSONFormatter f;
  f.open_object_section("crash");
  bt.dump(&f);
  f.close_section();
  JSONObj doc;
  ASSERT_TRUE(doc.parse(f.flush_to_string())) << doc.parse_error();
  JSONObj* frames = doc.find_obj("backtrace");
  ASSERT_NE(frames, nullptr);
  ASSERT_TRUE(frames->is_array());
  auto texts = frames->get_array_elements();
  ASSERT_EQ(static_cast<int>(texts.size()), bt.size());
  std::ostringstream printed;
  bt.print(printed);
  for (const auto& t : texts) {
    EXPECT_FALSE(t.empty());
    EXPECT_NE(printed.str().find(": " + t + "\n"), std::string::npos) << t;
  }
}

}  // namespace
