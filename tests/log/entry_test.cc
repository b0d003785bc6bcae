/*
 * Exercises the log statement macros and the entry and stream classes beneath them. Most statement
 * tests set a gather level on a scoped context, run statements whose arguments bump a shared
 * counter, and then inspect the captured entries, which shows both whether the text was built and
 * what was stored. The remaining tests work on the per-thread cache of string streams and on the
 * time and thread details kept in an entry. Tests that count evaluations zero the counter first,
 * and tests that inspect the cache clear it or run in a new thread.
 */
#include "log/entry.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/test_context.h"
#include "common/thread_name.h"
#include "log/dout.h"
#include "support/alloc_counter.h"

// Names the subsystem for the ldout statements below, which the tests expect to find as number 41
// in the entries.
#define dout_subsys vorn_subsys_zib

namespace {

int evaluated = 0;
// Returns the new total, so the logged number also tells how many arguments ran before it.
int count_evaluation() { return ++evaluated; }

TEST(LogGather, LevelAboveGatherLevelBuildsNothing) {
  vorn::test::ScopedContext ctx;
  // One below the statement's level, so it is skipped; at 20 the equal level passes. The text
  // "shown 1" then confirms that the skipped statement never called the counter.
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

// A provider that counts how often it is asked for its prefix.
class CountingPrefix : public NoDoutPrefix {
 public:
  using NoDoutPrefix::NoDoutPrefix;
  std::ostream& gen_prefix(std::ostream& out) const override {
    // Goes up only when a prefix is really written, which the level tests use to see that a
    // skipped statement does not even ask for one.
    ++calls;
    return out << "p: ";
  }
  mutable int calls = 0;
};

TEST(LogGather, ProviderStatementsTestTheProvidersSubsystemAtEveryLevel) {
  struct Case {
    // Kept as text because set_val takes strings. In a signed byte, 200 would read as -56 and the
    // row with level 150 would be skipped.
    const char* zib_gather;
    unsigned subsys;
    int level;
    bool built;
  };
  // The default subsystem gathers up to 10 throughout.
  const Case cases[] = {
      {"4", vorn_subsys_zib, 4, true},     {"4", vorn_subsys_zib, 5, false},
      {"4", vorn_subsys_, 10, true},       {"4", vorn_subsys_, 11, false},
      {"0", vorn_subsys_zib, 0, true},     {"0", vorn_subsys_zib, 1, false},
      {"200", vorn_subsys_zib, 150, true},  // the gather level is an unsigned byte
  };
  vorn::test::ScopedContext ctx;
  // Rows for vorn_subsys_ depend on this 10 and not on their zib_gather of 4, so level 10 is built
  // and 11 is not.
  ctx.cct()->_conf.set_val("debug_none", "10");
  for (const Case& c : cases) {
    const std::string what = std::string("gather ") + c.zib_gather + ", subsystem " +
                             std::to_string(c.subsys) + ", level " + std::to_string(c.level);
    ctx.cct()->_conf.set_val("debug_zib", c.zib_gather);
    // The context is shared by all rows, so entries of the previous row must go before this one is
    // counted.
    ctx.clear();
    evaluated = 0;
    CountingPrefix dpp(ctx.cct(), c.subsys);
    ldpp_dout(&dpp, c.level) << "v" << count_evaluation() << dendl;
    EXPECT_EQ(evaluated, c.built ? 1 : 0) << what;
    EXPECT_EQ(dpp.calls, c.built ? 1 : 0) << what;
    const auto got = ctx.captured();
    // Fatal on a mismatch, since got[0] is read next.
    ASSERT_EQ(got.size(), c.built ? 1u : 0u) << what;
    if (c.built) {
      EXPECT_EQ(got[0].text, "p: v1") << what;
      EXPECT_EQ(got[0].prio, c.level) << what;
      EXPECT_EQ(got[0].subsys, static_cast<short>(c.subsys)) << what;
    }
  }
}

TEST(LogGather, NamedSubsystemStatementsSkipUngatheredArguments) {
  vorn::test::ScopedContext ctx;
  ctx.cct()->_conf.set_val("debug_zib", "1");
  ctx.cct()->_conf.set_val("debug_none", "5");
  evaluated = 0;
  lsubdout(ctx.cct(), zib, 2) << count_evaluation() << dendl;
  // The empty argument picks the default subsystem, number 0, whose limit is debug_none: 6 is
  // above 5 and is skipped.
  lsubdout(ctx.cct(), , 6) << count_evaluation() << dendl;
  EXPECT_EQ(evaluated, 0);
  lsubdout(ctx.cct(), , 5) << "runtime " << count_evaluation() << dendl;
  lsubdout(ctx.cct(), zib, 1) << "gateway " << count_evaluation() << dendl;
  ASSERT_EQ(ctx.captured().size(), 2u);
  EXPECT_EQ(ctx.captured()[0].text, "runtime 1");
  EXPECT_EQ(ctx.captured()[0].subsys, 0);
  EXPECT_EQ(ctx.captured()[1].text, "gateway 2");
  EXPECT_EQ(ctx.captured()[1].subsys, 41);
}

TEST(LogGather, NullContextLogsNothing) {
  VornContext* none = nullptr;
  evaluated = 0;
  // Level 0 passes even at the lowest setting tested above, so it is the null context that stops
  // this statement.
  ldout(none, 0) << count_evaluation() << dendl;
  EXPECT_EQ(evaluated, 0);
}

TEST(LogGatherDeathTest, SubsystemOutOfRangeAsserts) {
  vorn::test::ScopedContext ctx;
  // 41 is still in range and 42 is the first number past the table. The pattern includes the
  // source position of the assertion, so moving that assertion means updating it here.
  EXPECT_DEATH(ctx.cct()->_conf.subsys().should_gather(42, 0),
               "In function 'bool vorn::logging::SubsystemMap::should_gather\\(unsigned int, "
               "int\\) const'.*"
               "src/log/SubsystemMap: 91: FAILED vorn_assert\\(sub < m_subsys.size\\(\\)\\)");
}

TEST(DoutPrefix, NullProviderLogsNothing) {
  const DoutPrefixProvider* none = nullptr;
  evaluated = 0;
  ldpp_dout(none, 0) << count_evaluation() << dendl;
  EXPECT_EQ(evaluated, 0);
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
  // A null prefix puts the stream into a failed state, so later output is ignored. The entry is
  // still logged, with empty text.
  DoutPrefix dp(ctx.cct(), vorn_subsys_zib, nullptr);
  ldpp_dout(&dp, 0) << "dropped" << dendl;
  ASSERT_EQ(ctx.captured().size(), 1u);
  EXPECT_EQ(ctx.captured()[0].text, "");
}

TEST(StackStringStream, LongTextsAreKeptWhole) {
  std::string big(5000, 'x');
  // Marks the last place of a 4096-character block, so a character lost or doubled at that
  // boundary would show.
  big[4095] = 'y';
  {
    vorn::logging::MutableEntry e(0, 41);
    e.get_ostream() << big;
    EXPECT_EQ(e.strv(), big);
    EXPECT_EQ(e.size(), 5000u);
  }
  {
    vorn::logging::MutableEntry e(0, 41);
    // Single characters reach the buffer through overflow when it is full, a different path from
    // the bulk write above.
    for (char c : big) e.get_ostream().put(c);
    EXPECT_EQ(e.strv(), big);
  }
}

TEST(StackStringStream, OverflowOfEofChangesNothing) {
  // Makes the protected overflow callable from the test.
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
    // The stream goes back to the cache in hex mode and in a failed state. If either survived, the
    // next user would print "ff" or nothing instead of "255".
    s->setstate(std::ios::failbit);
  }
  ASSERT_EQ(CachedStackStringStream::cache.c.size(), 1u);
  CachedStackStringStream s;
  EXPECT_TRUE(s->good());
  EXPECT_EQ(s->strv(), "");
  *s << 255;
  EXPECT_EQ(s->strv(), "255");
}

TEST(CachedStackStringStream, MostRecentlyReturnedStreamIsTakenFirst) {
  CachedStackStringStream::cache.c.clear();
  // Only addresses are compared, so they can outlive the handles they came from.
  const void* first;
  const void* second;
  {
    CachedStackStringStream a;
    CachedStackStringStream b;
    first = a.get();
    second = b.get();
  }  // b goes back first, then a
  CachedStackStringStream next;
  EXPECT_EQ(next.get(), first);
  // Gets the second stream because `next` is still alive and holds the first.
  CachedStackStringStream after;
  EXPECT_EQ(after.get(), second);
}

TEST(CachedStackStringStream, CachedStreamsMakeEntriesWithoutAllocating) {
  CachedStackStringStream::cache.c.clear();
  { vorn::logging::MutableEntry warm(0, 41); }
  // Built outside the counted block, since a string this long allocates.
  const std::string text(3000, 'x');
  size_t size = 0;
  const long allocations = alloc_counter::count([&] {
    vorn::logging::MutableEntry e(10, 41);
    e.get_ostream() << "text " << 12345 << ' ' << text;
    size = e.size();
  });
  EXPECT_EQ(allocations, 0);
  // The 11 is "text " with 5 characters, 12345 with 5 and one space.
  EXPECT_EQ(size, 3000u + 11);
}

TEST(CachedStackStringStream, HandlesOutlivingTheThreadsCacheDeleteTheirStreams) {
  std::thread([] {
    // Made before the thread's cache, so destroyed after it at thread exit.
    struct Late {
      // Runs when the cache is already gone, so the handle made here has to work and free its
      // stream without it.
      ~Late() {
        CachedStackStringStream s;
        *s << "after the cache";
        EXPECT_EQ(s->strv(), "after the cache");
      }
    };
    // Must come before the first handle in this thread, because thread-local objects are destroyed
    // in reverse order of construction.
    static thread_local Late late;
    (void)&late;
    { CachedStackStringStream s; }
    EXPECT_EQ(CachedStackStringStream::cache.c.size(), 1u);
  }).join();
}

TEST(CachedStackStringStream, CacheKeepsAtMostEight) {
  CachedStackStringStream::cache.c.clear();
  {
    // Nine streams are in use at once, so none is cached yet. When the vector dies, eight are kept
    // and the ninth is deleted.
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

TEST(MutableEntry, TakesTimeThroughTheLogClockAndTheThreadsName) {
  // Saves the clock when constructed, so it must stand before the replacement below. Its
  // destructor puts the clock back even if the test leaves early, since later entries read the
  // same one.
  struct Restore {
    vorn::logging::log_clock::reader_t saved = vorn::logging::log_clock::now;
    ~Restore() { vorn::logging::log_clock::now = saved; }
  } restore;
  vorn::logging::log_clock::now = [] { return vorn::logging::log_time{42, 0}; };
  // A separate thread takes the new name, so the thread that runs the tests keeps its own.
  std::thread([] {
    vorn_pthread_setname("entry-test");
    vorn::logging::MutableEntry e(1, 0);
    EXPECT_EQ(e.m_stamp.ns, 42);
    EXPECT_EQ(e.m_stamp.coarse, 0);
    char expected[16] = "entry-test";  // the rest zero-filled
    // Compares all 16 bytes, so leftovers after the 10 characters of the name would fail too.
    EXPECT_EQ(std::memcmp(e.m_thread_name, expected, sizeof expected), 0);
  }).join();
}

}  // namespace
