#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_context.h"
#include "log/dout.h"
#include "log/entry.h"

#define dout_subsys vorn_subsys_zib

namespace {

int evaluated = 0;
int count_evaluation() { return ++evaluated; }

TEST(LogGather, LevelAboveGatherLevelBuildsNothing) {
  vorn::test::ScopedContext ctx;
  ctx.cct()->_conf.set_val("debug_zib", "19");
  evaluated = 0;
  ldout(ctx.cct(), 20) << "hidden " << count_evaluation() << dendl;
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(ctx.captured().empty());

  ctx.cct()->_conf.set_val("debug_zib", "20");
  ldout(ctx.cct(), 20) << "shown " << count_evaluation() << dendl;
  ASSERT_EQ(ctx.captured().size(), 1u);
  EXPECT_EQ(ctx.captured()[0].text, "shown 1");
  EXPECT_EQ(ctx.captured()[0].prio, 20);
  EXPECT_EQ(ctx.captured()[0].subsys, 41);
}

TEST(LogGather, ErrorsAndLevelZeroAreAlwaysGathered) {
  vorn::test::ScopedContext ctx;
  ctx.cct()->_conf.set_val("debug_zib", "0");
  EXPECT_TRUE(ctx.cct()->_conf.subsys().should_gather(41, 0));
  EXPECT_TRUE(ctx.cct()->_conf.subsys().should_gather(41, -1));
  EXPECT_FALSE(ctx.cct()->_conf.subsys().should_gather(41, 1));
  lderr(ctx.cct()) << "err" << dendl;
  ldout(ctx.cct(), 0) << "zero" << dendl;
  EXPECT_EQ(ctx.texts(), (std::vector<std::string>{"err", "zero"}));
}

TEST(LogGather, NullContextLogsNothing) {
  VornContext* none = nullptr;
  evaluated = 0;
  ldout(none, 0) << count_evaluation() << dendl;
  EXPECT_EQ(evaluated, 0);
}

TEST(LogGatherDeathTest, SubsystemOutOfRangeAsserts) {
  vorn::test::ScopedContext ctx;
  EXPECT_DEATH(ctx.cct()->_conf.subsys().should_gather(42, 0), "sub < m_subsys.size\\(\\)");
}

TEST(DoutPrefix, PrefixOpensEveryMessage) {
  vorn::test::ScopedContext ctx;
  DoutPrefix dp(ctx.cct(), vorn_subsys_zib, "zib user sync thread: ");
  ldpp_dout(&dp, 0) << "synced" << dendl;
  ASSERT_EQ(ctx.captured().size(), 1u);
  EXPECT_EQ(ctx.captured()[0].text, "zib user sync thread: synced");
}

TEST(DoutPrefix, NullPrefixDropsTheRestOfTheMessage) {
  vorn::test::ScopedContext ctx;
  DoutPrefix dp(ctx.cct(), vorn_subsys_zib, nullptr);
  ldpp_dout(&dp, 0) << "dropped" << dendl;
  ASSERT_EQ(ctx.captured().size(), 1u);
  EXPECT_EQ(ctx.captured()[0].text, "");
}

TEST(StackStringStream, LongTextsAreKeptWhole) {
  std::string big(5000, 'x');
  big[4095] = 'y';
  {
    vorn::logging::MutableEntry e(0, 41);
    e.get_ostream() << big;
    EXPECT_EQ(e.strv(), big);
    EXPECT_EQ(e.size(), 5000u);
  }
  {
    vorn::logging::MutableEntry e(0, 41);
    for (char c : big) e.get_ostream().put(c);
    EXPECT_EQ(e.strv(), big);
  }
}

TEST(StackStringStream, OverflowOfEofChangesNothing) {
  struct Buf : StackStringBuf<4096> {
    using StackStringBuf::overflow;
  } buf;
  std::ostream os(&buf);
  os << "ab";
  EXPECT_EQ(buf.overflow(std::char_traits<char>::eof()), std::char_traits<char>::eof());
  EXPECT_EQ(buf.strv(), "ab");
}

TEST(CachedStackStringStream, ReusedStreamIsFresh) {
  CachedStackStringStream::cache.c.clear();
  {
    CachedStackStringStream s;
    *s << std::hex << 255 << "abc";
    s->setstate(std::ios::failbit);
  }
  ASSERT_EQ(CachedStackStringStream::cache.c.size(), 1u);
  CachedStackStringStream s;
  EXPECT_TRUE(s->good());
  EXPECT_EQ(s->strv(), "");
  *s << 255;
  EXPECT_EQ(s->strv(), "255");
}

TEST(CachedStackStringStream, CacheKeepsAtMostEight) {
  CachedStackStringStream::cache.c.clear();
  {
    std::vector<CachedStackStringStream> live(9);
    EXPECT_TRUE(CachedStackStringStream::cache.c.empty());
  }
  EXPECT_EQ(CachedStackStringStream::cache.c.size(), 8u);
}

TEST(MutableEntry, RecordsThreadAndPriority) {
  vorn::logging::MutableEntry e(5, 41);
  EXPECT_EQ(e.m_prio, 5);
  EXPECT_EQ(e.m_subsys, 41);
  EXPECT_TRUE(pthread_equal(e.m_thread, pthread_self()));
  EXPECT_EQ(e.m_stamp.coarse, 1);
  EXPECT_GT(e.m_stamp.ns, 0);
}

}  // namespace
