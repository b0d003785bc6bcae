#include "zib/quota/lru_map.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Map = lru_map<std::string, int>;

// Adds `n` to the value and answers `answer`.
class AddUpdate : public Map::UpdateContext {
 public:
  AddUpdate(int n, bool answer) : n(n), answer(answer) {}
  bool update(int* value) override {
    *value += n;
    return answer;
  }

 private:
  int n;
  bool answer;
};

bool has(Map& m, const std::string& key) { return m._find(key, nullptr, nullptr); }

TEST(LruMap, CapacityZeroKeepsNothing) {
  Map m(0);
  m._add("a", 1);
  int v = -1;
  EXPECT_FALSE(m._find("a", &v, nullptr));
  EXPECT_EQ(v, -1);  // an absent key leaves the output alone
}

TEST(LruMap, FullMapEvictsLeastRecentlyUsedCountingFinds) {
  Map m(2);
  m._add("a", 1);
  m._add("b", 2);
  ASSERT_TRUE(has(m, "a"));  // "b" is now the least recently used
  m._add("c", 3);
  EXPECT_FALSE(has(m, "b"));
  int v = 0;
  EXPECT_TRUE(m._find("a", &v, nullptr));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(m._find("c", &v, nullptr));
  EXPECT_EQ(v, 3);
}

TEST(LruMap, AddOfPresentKeyReplacesAndRefreshesWithoutEviction) {
  Map m(2);
  m._add("a", 1);
  m._add("b", 2);
  m._add("a", 10);  // "a" most recently used, nothing evicted
  int v = 0;
  ASSERT_TRUE(m._find("b", &v, nullptr));
  ASSERT_TRUE(m._find("a", &v, nullptr));
  EXPECT_EQ(v, 10);
  m._add("c", 3);  // evicts "b", used before "a"
  EXPECT_FALSE(has(m, "b"));
  EXPECT_TRUE(has(m, "a"));
  EXPECT_TRUE(has(m, "c"));
}

TEST(LruMap, UpdateContextAnswerIsTheResultAndTheChangedValueIsCopied) {
  struct Case {
    bool answer;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.answer);
    Map m(2);
    m._add("a", 1);
    m._add("b", 2);
    AddUpdate add5(5, c.answer);
    int v = 0;
    EXPECT_EQ(m._find("a", &v, &add5), c.answer);
    EXPECT_EQ(v, 6);
    m._add("c", 3);  // the update counted as a use of "a": "b" goes
    EXPECT_FALSE(has(m, "b"));
    ASSERT_TRUE(m._find("a", &v, nullptr));
    EXPECT_EQ(v, 6);
  }
}

TEST(LruMap, UpdateOfAbsentKeyDoesNotRunTheContext) {
  Map m(2);
  AddUpdate add5(5, true);
  int v = 7;
  EXPECT_FALSE(m._find("x", &v, &add5));
  EXPECT_EQ(v, 7);
  EXPECT_FALSE(has(m, "x"));
}

}  // namespace
