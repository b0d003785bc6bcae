/*
 * Pins down how bucket layout records are named, written as bytes and written as JSON, with exact
 * bytes, strings and error texts as expectations. Hand-built frames from the byte helpers stand in
 * for records of older and newer versions, which the current encoder does not write, while
 * encoded() and decode_from() drive the real encoder and decoder. Many tests decode into an object
 * that already holds values, because what a decoder overwrites, resets or keeps is part of the
 * behaviour checked. sample_layout() supplies a shared starting value with both a target and logs.
 * The JSON tests follow the same pattern through to_json(), read_json() and json_error().
 */
#include "zib/records/bucket_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "buffer/error.h"
#include "buffer/list.h"
#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/json_codec.h"
#include "support/json_forms.h"

namespace zib {
namespace {

// ---- byte helpers for hand-built frames ----

std::string le32(uint32_t v) {
  // Least significant byte first, whatever the host's byte order: 50 becomes 32 00 00 00.
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}

std::string le64(uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}

std::string byte(uint8_t b) { return std::string(1, static_cast<char>(b)); }

// Puts the 6-byte header before a body: version, oldest decoder version that may read it, and body
// length as 32 bits. The length is taken from the body, so nested frames always agree with their
// contents; tests that need a wrong length spell out the header by hand.
std::string frame(uint8_t v, uint8_t compat, const std::string& body) {
  return byte(v) + byte(compat) + le32(static_cast<uint32_t>(body.size())) + body;
}

// The stored order is shards, hash, minimum, which differs from the struct's initializer order of
// shards, minimum, hash. normal_v2(11, 0, 3) therefore reads back as {11, 3, Mod}. The body is 4 +
// 1 + 4 = 9 bytes.
std::string normal_v2(uint32_t shards, uint8_t hash, uint32_t min_shards) {
  return frame(2, 1, le32(shards) + byte(hash) + le32(min_shards));
}

std::string index_gen(uint64_t gen, const std::string& index_layout) {
  return frame(1, 1, le64(gen) + index_layout);
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The bytes are walked as unsigned char because a negative char shifted right would give a
  // negative index into digits.
  for (unsigned char c : bytes) {
    // The space goes before every byte but the first, so expected strings must not end in one.
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xf]);
  }
  return out;
}

template <typename T>
std::string encoded(const T& v) {
  vorn::buffer::list bl;
  encode(v, bl, 0);
  return bl.to_str();
}

// Decodes over whatever v already holds, so callers can preset fields and see which survive. It
// also requires the input to be used up, so tests with bytes after the frame call decode()
// themselves.
template <typename T>
void decode_from(T& v, const std::string& bytes) {
  vorn::buffer::list bl;
  bl.append(bytes);
  auto p = bl.cbegin();
  decode(v, p);
  EXPECT_EQ(p.get_remaining(), 0u) << "decoder stopped short of the frame's end";
}

BucketLayout sample_layout() {
  BucketLayout l;
  l.resharding = BucketReshardState::InProgress;
  l.current_index.gen = 3;
  // Initializer order is num_shards, min_num_shards, hash_type. The two counts differ so that
  // swapping them in an encoder or decoder shows up.
  l.current_index.layout.normal = {17, 11, BucketHashType::Mod};
  l.target_index.emplace();
  l.target_index->gen = 4;
  l.target_index->layout.normal.num_shards = 101;
  bucket_log_layout_generation in_index;
  in_index.gen = 1;
  // The log's own generation (1) and the index generation it lives in (3) are separate numbers;
  // the latter matches current_index.gen above.
  in_index.layout.in_index.gen = 3;
  in_index.layout.in_index.layout = {17, 11, BucketHashType::Mod};
  bucket_log_layout_generation deleted;
  deleted.gen = 2;
  deleted.layout.type = BucketLogType::Deleted;
  l.logs = {in_index, deleted};
  // 1,700,000,000 seconds plus 123,456,000 nanoseconds, a whole number of microseconds. The JSON
  // form prints six decimals, so a finer value would not survive the JSON round trip, which
  // compares for equality.
  l.judge_reshard_lock_time =
      vorn::real_time(vorn::real_clock::duration(1'700'000'000ull * 1'000'000'000 + 123'456'000));
  return l;
}

// ---- names ----

TEST(BucketLayoutNames, ToStringGivesTheTableNameOrUnknown) {
  EXPECT_EQ(to_string(BucketIndexType::Normal), "Normal");
  EXPECT_EQ(to_string(BucketIndexType::Indexless), "Indexless");
  EXPECT_EQ(to_string(BucketHashType::Mod), "Mod");
  EXPECT_EQ(to_string(BucketLogType::InIndex), "InIndex");
  EXPECT_EQ(to_string(BucketLogType::Deleted), "Deleted");
  EXPECT_EQ(to_string(BucketReshardState::None), "None");
  EXPECT_EQ(to_string(BucketReshardState::InProgress), "InProgress");
  EXPECT_EQ(to_string(BucketReshardState::InLogrecord), "InLogrecord");

  EXPECT_EQ(to_string(static_cast<BucketIndexType>(7)), "Unknown");
  EXPECT_EQ(to_string(static_cast<BucketHashType>(7)), "Unknown");
  EXPECT_EQ(to_string(static_cast<BucketLogType>(7)), "Unknown");
  EXPECT_EQ(to_string(static_cast<BucketReshardState>(7)), "Unknown");
  // Mod is stored as 0, so 1 is the first value past the end of the hash table and catches an
  // off-by-one in the lookup.
  EXPECT_EQ(to_string(static_cast<BucketHashType>(1)), "Unknown");
}

TEST(BucketLayoutNames, ParseIgnoresCaseButNothingElse) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  BucketIndexType index = BucketIndexType::Normal;
  // "Unknown" must fail although to_string() can return it: it is a fallback text, not a table
  // entry. Surrounding spaces, longer words and numbers fail as well.
  for (const Case& c : {Case{"indexless", true}, Case{"INDEXLESS", true}, Case{"nOrMaL", true},
                        Case{"", false}, Case{"Normal ", false}, Case{" Normal", false},
                        Case{"Normals", false}, Case{"1", false}, Case{"Unknown", false}}) {
    // 9 matches no enumerator, so a failed parse that wrote anything to its output would be
    // noticed.
    BucketIndexType out = static_cast<BucketIndexType>(9);
    EXPECT_EQ(parse(c.text, out), c.ok) << "'" << c.text << "'";
    if (!c.ok) {
      EXPECT_EQ(out, static_cast<BucketIndexType>(9)) << "'" << c.text << "'";
    }
  }
  ASSERT_TRUE(parse("indexless", index));
  EXPECT_EQ(index, BucketIndexType::Indexless);

  BucketReshardState state = BucketReshardState::None;
  ASSERT_TRUE(parse("INLOGRECORD", state));
  EXPECT_EQ(state, BucketReshardState::InLogrecord);
  // A mere prefix of "InLogrecord" is refused, and state keeps the value from the successful parse
  // before it.
  EXPECT_FALSE(parse("InLog", state));
  EXPECT_EQ(state, BucketReshardState::InLogrecord);

  BucketHashType hash = static_cast<BucketHashType>(5);
  ASSERT_TRUE(parse("mod", hash));
  EXPECT_EQ(hash, BucketHashType::Mod);

  BucketLogType log = BucketLogType::InIndex;
  ASSERT_TRUE(parse("deleted", log));
  EXPECT_EQ(log, BucketLogType::Deleted);
  EXPECT_FALSE(parse("0", log));
}

// ---- log generations ----

TEST(BucketLayoutLogInIndex, IsTheFirstLogGenerationInTheIndexWithItsSharding) {
  bucket_index_layout_generation index;
  // A nonzero index generation separates the two numbers: the log starts at its own generation 0,
  // while in_index.gen must copy the 9.
  index.gen = 9;
  index.layout.normal = {13, 7, BucketHashType::Mod};
  const bucket_log_layout_generation log = log_in_index(index);
  EXPECT_EQ(log.gen, 0u);
  EXPECT_EQ(log.layout.type, BucketLogType::InIndex);
  EXPECT_EQ(log.layout.in_index.gen, 9u);
  EXPECT_EQ(log.layout.in_index.layout, (bucket_index_normal_layout{13, 7, BucketHashType::Mod}));
}

// ---- binary form ----

TEST(BucketLayoutBinary, DefaultLayoutEncodesToItsFixed56Bytes) {
  // The lengths nest: the index layout body is 1 + 15 = 16 bytes (0x10), the generation body 8 +
  // 22 = 30 (0x1e), and the outer body 1 + 36 + 1 + 4 + 8 = 50 (0x32). With the outer 6-byte
  // header that makes 56. A field added to an inner struct changes every length around it.
  const std::string expected =
      "03 01 32 00 00 00 "                             // layout frame
      "00 "                                            // resharding
      "01 01 1e 00 00 00 00 00 00 00 00 00 00 00 "     // current generation 0
      "01 01 10 00 00 00 00 "                          // index type Normal
      "02 01 09 00 00 00 01 00 00 00 00 01 00 00 00 "  // 1 shard, Mod, minimum 1
      "00 "                                            // no target
      "00 00 00 00 "                                   // no logs
      "00 00 00 00 00 00 00 00";                       // lock time
  const std::string bytes = encoded(BucketLayout{});
  EXPECT_EQ(bytes.size(), 56u);
  EXPECT_EQ(hex(bytes), expected);
}

TEST(BucketLayoutBinary, NonNormalTypesCarryOnlyTheirTypeByte) {
  bucket_index_layout indexless;
  indexless.type = BucketIndexType::Indexless;
  EXPECT_EQ(hex(encoded(indexless)), "01 01 01 00 00 00 01");

  bucket_log_layout deleted;
  deleted.type = BucketLogType::Deleted;
  EXPECT_EQ(hex(encoded(deleted)), "01 01 01 00 00 00 01");

  // Reading them back leaves the unused nested layouts as they were.
  bucket_index_layout index_in;
  // Values unlike the defaults of 1 and 1, so a decoder that reset the unused part would fail here
  // just as one that overwrote it would.
  index_in.normal = {9, 8, BucketHashType::Mod};
  decode_from(index_in, encoded(indexless));
  EXPECT_EQ(index_in.type, BucketIndexType::Indexless);
  EXPECT_EQ(index_in.normal, (bucket_index_normal_layout{9, 8, BucketHashType::Mod}));

  bucket_log_layout log_in;
  log_in.in_index.gen = 42;
  decode_from(log_in, encoded(deleted));
  EXPECT_EQ(log_in.type, BucketLogType::Deleted);
  EXPECT_EQ(log_in.in_index.gen, 42u);
}

TEST(BucketLayoutBinary, RoundTripKeepsEveryField) {
  const BucketLayout original = sample_layout();
  BucketLayout back;
  decode_from(back, encoded(original));
  EXPECT_EQ(back, original);

  // Out-of-range enumeration bytes are carried unchecked.
  BucketLayout odd;
  odd.resharding = static_cast<BucketReshardState>(7);
  odd.current_index.layout.normal.hash_type = static_cast<BucketHashType>(200);
  BucketLayout odd_back;
  decode_from(odd_back, encoded(odd));
  EXPECT_EQ(odd_back, odd);
}

TEST(BucketLayoutBinary, DecodeReplacesTargetAndResizesLogsInPlace) {
  // Decoding a default record over a full one must clear both the target and the logs, since the
  // record says there are none.
  BucketLayout l = sample_layout();
  decode_from(l, encoded(BucketLayout{}));
  EXPECT_EQ(l, BucketLayout{});

  // A present target starts from the default, not from the value that was there.
  BucketLayout with_target;
  with_target.target_index.emplace();
  // An Indexless layout stores no shard counts, so the record cannot supply num_shards for the
  // target. The 1 expected below can come only from a fresh default; reusing the held target would
  // leave 101.
  with_target.target_index->layout.type = BucketIndexType::Indexless;
  BucketLayout into = sample_layout();  // its target has 101 shards
  decode_from(into, encoded(with_target));
  ASSERT_TRUE(into.target_index);
  EXPECT_EQ(*into.target_index, *with_target.target_index);
  EXPECT_EQ(into.target_index->layout.normal.num_shards, 1u);

  // Fewer stored logs than held: the list is cut.
  BucketLayout one_log = sample_layout();
  one_log.logs.resize(1);
  BucketLayout cut = sample_layout();
  decode_from(cut, encoded(one_log));
  EXPECT_EQ(cut.logs, one_log.logs);
}

TEST(BucketLayoutBinary, VersionOneRebuildsTheLogFromTheCurrentIndex) {
  // Index type 0 is Normal, so this generation 5 index carries 11 shards with a minimum of 3, the
  // numbers the rebuilt log must repeat.
  const std::string normal_current = index_gen(5, frame(1, 1, byte(0) + normal_v2(11, 0, 3)));
  BucketLayout l = sample_layout();
  const auto lock_time = l.judge_reshard_lock_time;
  // A version 1 body ends after the target flag, with no log list. The decoder replaces the two
  // logs held by the sample with one made from the current index, as log_in_index() does: log
  // generation 0 pointing to index generation 5.
  decode_from(l, frame(1, 1, byte(0) + normal_current + byte(0)));
  EXPECT_EQ(l.current_index.gen, 5u);
  ASSERT_EQ(l.logs.size(), 1u);
  EXPECT_EQ(l.logs[0].gen, 0u);
  EXPECT_EQ(l.logs[0].layout.type, BucketLogType::InIndex);
  EXPECT_EQ(l.logs[0].layout.in_index.gen, 5u);
  EXPECT_EQ(l.logs[0].layout.in_index.layout,
            (bucket_index_normal_layout{11, 3, BucketHashType::Mod}));
  EXPECT_FALSE(l.target_index);
  EXPECT_EQ(l.judge_reshard_lock_time, lock_time) << "a v1 record carries no lock time";

  // Type 1 is Indexless. With no index to hold a log, none is rebuilt, and the logs held before
  // must go too.
  const std::string indexless_current = index_gen(5, frame(1, 1, byte(1)));
  BucketLayout empty_logs = sample_layout();
  decode_from(empty_logs, frame(1, 1, byte(0) + indexless_current + byte(0)));
  EXPECT_TRUE(empty_logs.logs.empty());
}

TEST(BucketLayoutBinary, OlderVersionsKeepFieldsTheyDoNotCarry) {
  BucketLayout l;
  l.judge_reshard_lock_time = vorn::real_time(vorn::real_clock::duration(77));
  // Version 2 adds the log count, here zero, but still ends before the lock time, so the preset 77
  // nanoseconds must remain.
  const std::string v2 = frame(
      2, 1, byte(2) + index_gen(0, frame(1, 1, byte(0) + normal_v2(1, 0, 1))) + byte(0) + le32(0));
  decode_from(l, v2);
  EXPECT_EQ(l.resharding, BucketReshardState::InLogrecord);
  EXPECT_EQ(l.judge_reshard_lock_time.time_since_epoch().count(), 77u);

  bucket_index_normal_layout normal;
  normal.min_num_shards = 13;
  // Version 1 of this struct has only the shard count and the hash. The minimum therefore stays at
  // the preset 13 rather than falling back to the default 1.
  decode_from(normal, frame(1, 1, le32(40) + byte(0)));
  EXPECT_EQ(normal, (bucket_index_normal_layout{40, 13, BucketHashType::Mod}));
}

TEST(BucketLayoutBinary, LockTimeIsSplitIntoSecondsAndNanoseconds) {
  BucketLayout l;
  // The largest nanosecond part that does not carry into the seconds; the record's last 8 bytes
  // hold the two parts as separate 32-bit numbers.
  l.judge_reshard_lock_time =
      vorn::real_time(vorn::real_clock::duration(5ull * 1'000'000'000 + 999'999'999));
  const std::string bytes = encoded(l);
  EXPECT_EQ(hex(bytes.substr(bytes.size() - 8)), hex(le32(5) + le32(999'999'999)));
}

TEST(BucketLayoutBinary, LockTimePastTheLastWritableInstantIsHeldThere) {
  // A nanosecond part of 0xffffffff is over four seconds, which added to the largest 32-bit second
  // count gives a time that no longer fits when written. The decoder holds it at 4,294,967,295 s
  // and 999,999,999 ns, so encoding it again gives a valid pair instead of wrapped seconds.
  const std::string body = byte(0) + index_gen(0, frame(1, 1, byte(0) + normal_v2(1, 0, 1))) +
                           byte(0) + le32(0) + le32(0xffffffff) + le32(0xffffffff);
  BucketLayout l;
  decode_from(l, frame(3, 1, body));
  EXPECT_EQ(l.judge_reshard_lock_time.time_since_epoch().count(), 4'294'967'295'999'999'999u);
  const std::string bytes = encoded(l);
  EXPECT_EQ(hex(bytes.substr(bytes.size() - 8)), hex(le32(0xffffffff) + le32(999'999'999)));
}

TEST(BucketLayoutBinary, NewerFrameWithCompatibleBaseSkipsUnknownTail) {
  const std::string body = byte(1) + index_gen(0, frame(1, 1, byte(0) + normal_v2(1, 0, 1))) +
                           byte(0) + le32(0) + le32(9) + le32(8) + "future";
  vorn::buffer::list bl;
  // Version 4 is newer than the decoder's 3, but its compat value of 3 still admits it. The frame
  // length lets the decoder jump over "future" and leave the iterator exactly at "next", which is
  // what keeps following records readable.
  bl.append(frame(4, 3, body) + "next");
  auto p = bl.cbegin();
  BucketLayout l;
  decode(l, p);
  EXPECT_EQ(l.resharding, BucketReshardState::InProgress);
  EXPECT_EQ(l.judge_reshard_lock_time.time_since_epoch().count(), 9ull * 1'000'000'000 + 8);
  std::string rest;
  p.copy(p.get_remaining(), rest);
  EXPECT_EQ(rest, "next");
}

// Error texts contain the decoder's full signature, including the buffer library's inline version
// namespace. Changing the parameter types or that namespace changes the expected strings.
std::string sig(std::string_view type) {
  return "void zib::decode(" + std::string(type) +
         "&, vorn::buffer::v15_2_0::list::const_iterator&)";
}

// The decoder's message, without the buffer error's ": <code description>" tail.
template <typename T>
std::string malformed_text(const std::string& bytes) {
  T v;
  try {
    decode_from(v, bytes);
  } catch (const vorn::buffer::malformed_input& e) {
    const std::string what = e.what();
    const std::string tail = ": " + vorn::buffer::describe(vorn::buffer::errc::malformed_input);
    // The size test comes first because the subtraction is unsigned and would wrap for a message
    // shorter than the tail. A mismatch is returned as marked text, so the caller's comparison
    // fails and shows the whole message.
    if (what.size() < tail.size() || what.compare(what.size() - tail.size(), tail.size(), tail)) {
      return "<unexpected tail> " + what;
    }
    return what.substr(0, what.size() - tail.size());
  }
  return "<no malformed_input>";
}

TEST(BucketLayoutBinary, RejectsFramesNeedingANewerDecoder) {
  // The body is empty, yet the expected error is about the version: the compat check comes before
  // any field is read.
  EXPECT_EQ(malformed_text<BucketLayout>(frame(4, 4, "")),
            "Decoder at '" + sig("BucketLayout") + "' v=3 cannot decode v=4 minimal_decoder=4");
  EXPECT_EQ(malformed_text<bucket_index_normal_layout>(frame(3, 3, "")),
            "Decoder at '" + sig("bucket_index_normal_layout") +
                "' v=2 cannot decode v=3 minimal_decoder=3");
  struct Case {
    std::string type;
    std::string text;
  };
  const std::string newer = frame(2, 2, "");
  for (const Case& c : {
           Case{"bucket_index_layout", malformed_text<bucket_index_layout>(newer)},
           Case{"bucket_index_layout_generation",
                malformed_text<bucket_index_layout_generation>(newer)},
           Case{"bucket_index_log_layout", malformed_text<bucket_index_log_layout>(newer)},
           Case{"bucket_log_layout", malformed_text<bucket_log_layout>(newer)},
           Case{"bucket_log_layout_generation",
                malformed_text<bucket_log_layout_generation>(newer)},
       }) {
    EXPECT_EQ(c.text, "Decoder at '" + sig(c.type) + "' v=1 cannot decode v=2 minimal_decoder=2");
  }
}

TEST(BucketLayoutBinary, FrameLengthErrorsNameTheDecoder) {
  // Length beyond the input.
  EXPECT_EQ(malformed_text<bucket_index_normal_layout>(byte(2) + byte(1) + le32(50) + "abc"),
            sig("bucket_index_normal_layout") + " decode past end of struct encoding");
  // Body read past its declared length (the bytes exist after the frame).
  EXPECT_EQ(malformed_text<bucket_log_layout_generation>(byte(1) + byte(1) + le32(2) + le64(1) +
                                                         frame(1, 1, byte(1))),
            sig("bucket_log_layout_generation") + " decode past end of struct encoding");
}

TEST(BucketLayoutBinary, TruncatedInputEndsInEndOfBuffer) {
  const std::string full = encoded(sample_layout());
  // Cut the input anywhere inside the header: the header read runs out.
  for (std::size_t n = 0; n < 6; ++n) {
    BucketLayout l;
    EXPECT_THROW(decode_from(l, full.substr(0, n)), vorn::buffer::end_of_buffer) << n;
  }
  // A huge log count over a short input must fail, not allocate.
  const std::string huge_count =
      frame(3, 1,
            byte(0) + index_gen(0, frame(1, 1, byte(0) + normal_v2(1, 0, 1))) + byte(0) +
                le32(0xffffffff));
  vorn::buffer::list bl;
  bl.append(huge_count);
  auto p = bl.cbegin();
  BucketLayout l;
  EXPECT_THROW(decode(l, p), vorn::buffer::error);
  // A count of 0xffffffff must not size the list before the data is checked; at most one entry may
  // have been added when the error is thrown.
  EXPECT_LE(l.logs.size(), 1u);
}

TEST(BucketLayoutBinary, LogCountIsCheckedAgainstItsOwnFrame) {
  // The frame ends after a count of 3 logs; 64 bytes of the next record follow it.
  const std::string head =
      byte(0) + index_gen(0, frame(1, 1, byte(0) + normal_v2(1, 0, 1))) + byte(0);
  // A Deleted log generation takes 21 bytes (6 header, 8 generation, 7 layout), so three could fit
  // in the 64 that follow. Checking the count against all remaining input would let it pass; only
  // a check against the frame's own end refuses it.
  const std::string input = frame(3, 1, head + le32(3)) + std::string(64, '\0');
  vorn::buffer::list bl;
  bl.append(input);
  auto p = bl.cbegin();
  BucketLayout l = sample_layout();
  // The held logs are compared by their encoded bytes, which also shows in hex what changed if one
  // was overwritten.
  const std::string logs_before = encoded(l.logs[0]) + encoded(l.logs[1]);
  EXPECT_THROW(decode(l, p), vorn::buffer::end_of_buffer);
  // Refused before any log is read over the ones held.
  ASSERT_EQ(l.logs.size(), 2u);
  EXPECT_EQ(hex(encoded(l.logs[0]) + encoded(l.logs[1])), hex(logs_before));
}

// ---- JSON form ----

template <typename T>
std::string to_json(const T& v, vorn::JSONFormatter& f) {
  // encode_json() writes a named member, so an unnamed object is opened around it. The formatter
  // is passed in so that a test can supply one with filters.
  f.open_object_section("");
  encode_json("layout", v, &f);
  f.close_section();
  std::ostringstream os;
  f.flush(os);
  return os.str();
}

template <typename T>
std::string to_json(const T& v) {
  vorn::JSONFormatter f;
  return to_json(v, f);
}

TEST(BucketLayoutJson, WritesKeysInOrder) {
  // An unset target has no key at all, while an empty log list is still written as [].
  EXPECT_EQ(to_json(BucketLayout{}),
            R"({"layout":{"resharding":"None","current_index":{"gen":0,"layout":{"type":"Normal",)"
            R"("normal":{"num_shards":1,"hash_type":"Mod","min_num_shards":1}}},"logs":[],)"
            R"("judge_reshard_lock_time":"1970-01-01T00:00:00.000000+0000"}})");

  const std::string sample = to_json(sample_layout());
  EXPECT_NE(sample.find(R"("resharding":"InProgress")"), std::string::npos) << sample;
  EXPECT_NE(sample.find(R"("target_index":{"gen":4,)"), std::string::npos) << sample;
  EXPECT_NE(sample.find(R"("logs":[{"gen":1,"layout":{"type":"InIndex","in_index":{"gen":3,)"
                        R"("layout":{"num_shards":17,"hash_type":"Mod","min_num_shards":11}}}},)"
                        R"({"gen":2,"layout":{"type":"Deleted"}}])"),
            std::string::npos)
      << sample;
  EXPECT_NE(sample.find(R"("judge_reshard_lock_time":"2023-11-14T22:13:20.123456+0000")"),
            std::string::npos)
      << sample;
}

TEST(BucketLayoutJson, IndexlessStillWritesNormalAndUnknownBytesPrintUnknown) {
  bucket_index_layout l;
  l.type = BucketIndexType::Indexless;
  l.normal.hash_type = static_cast<BucketHashType>(3);
  // Unlike the binary form, JSON keeps the "normal" object for an Indexless layout. The
  // out-of-range hash byte 3 loses its value here, since it is written only as "Unknown".
  EXPECT_EQ(to_json(l),
            R"({"layout":{"type":"Indexless","normal":{"num_shards":1,"hash_type":"Unknown",)"
            R"("min_num_shards":1}}})");
}

TEST(BucketLayoutJson, NestedValuesGoThroughTheEncodeFilter) {
  json_forms::FilteringFormatter f;
  // The filter replaces the hash type with -1. Seeing that number in the output proves that the
  // struct's encoder hands its member to the formatter's filter instead of writing the name
  // directly.
  f.filter.register_type<BucketHashType>([](std::string_view name, const BucketHashType&,
                                            vorn::Formatter* fm) { fm->dump_int(name, -1); });
  EXPECT_EQ(to_json(bucket_index_normal_layout{}, f),
            R"({"layout":{"num_shards":1,"hash_type":-1,"min_num_shards":1}})");
}

// The starting value is taken by copy and decoded over, so a test can tell a key that resets its
// field from one that leaves it alone.
template <typename T>
T read_json(const std::string& text, T start = T{}) {
  JSONObj root;
  EXPECT_TRUE(root.parse(text)) << root.parse_error();
  decode_json_obj(start, &root);
  return start;
}

template <typename T>
std::string json_error(const std::string& text, T start = T{}) {
  JSONObj root;
  EXPECT_TRUE(root.parse(text)) << root.parse_error();
  try {
    decode_json_obj(start, &root);
  } catch (const JSONDecoder::err& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(BucketLayoutJson, RoundTripKeepsEveryFieldToTheMicrosecond) {
  const BucketLayout original = sample_layout();
  vorn::JSONFormatter f;
  // No enclosing object is opened here, unlike in to_json(), because read_json() decodes from the
  // root and needs the layout itself there.
  encode_json("layout", original, &f);
  const BucketLayout back = read_json<BucketLayout>(f.flush_to_string());
  EXPECT_EQ(back, original);
}

TEST(BucketLayoutJson, AbsentKeysTakeTheirReadDefaults) {
  // An absent num_shards reads as 0, neither the 9 held before nor the struct's own default of 1.
  // The minimum is given because it is the one mandatory key.
  const auto normal =
      read_json<bucket_index_normal_layout>(R"({"min_num_shards":3})", {9, 9, BucketHashType::Mod});
  EXPECT_EQ(normal, (bucket_index_normal_layout{0, 3, BucketHashType::Mod}));

  // With current_index missing altogether, the whole generation returns to its default and the
  // mandatory minimum inside it is not asked for.
  const auto layout = read_json<BucketLayout>("{}", sample_layout());
  EXPECT_EQ(layout, BucketLayout{});

  const auto log = read_json<bucket_log_layout>(R"({})");
  EXPECT_EQ(log, bucket_log_layout{});
}

TEST(BucketLayoutJson, MissingMinNumShardsNamesThePath) {
  EXPECT_EQ(json_error<bucket_index_normal_layout>(R"({"num_shards":4})"),
            "missing mandatory field min_num_shards");
  // Each level puts its key in front of the message as the error passes outwards. Elements of a
  // list add no index, so the logs case below names "logs" only once.
  EXPECT_EQ(json_error<BucketLayout>(R"({"current_index":{"layout":{"normal":{}}}})"),
            "current_index: layout: normal: missing mandatory field min_num_shards");
  EXPECT_EQ(
      json_error<BucketLayout>(R"({"logs":[{"layout":{"in_index":{"layout":{"num_shards":1}}}}]})"),
      "logs: layout: in_index: layout: missing mandatory field min_num_shards");
  EXPECT_EQ(json_error<BucketLayout>(R"({"judge_reshard_lock_time":"yesterday"})"),
            "judge_reshard_lock_time: failed to decode utime_t");
}

TEST(BucketLayoutJson, FailedTargetBecomesAbsent) {
  // Decoded here rather than through json_error(), which works on its own copy, because the
  // object's state after the throw is what matters. The sample's old target must not survive, nor
  // a half-read new one.
  BucketLayout l = sample_layout();
  JSONObj root;
  ASSERT_TRUE(root.parse(R"({"target_index":{"gen":9,"layout":{"normal":{}}}})"));
  try {
    decode_json_obj(l, &root);
    ADD_FAILURE() << "no error";
  } catch (const JSONDecoder::err& e) {
    EXPECT_STREQ(e.what(), "target_index: layout: normal: missing mandatory field min_num_shards");
  }
  EXPECT_FALSE(l.target_index);

  // A present target starts from the default index generation.
  const auto read = read_json<BucketLayout>(R"({"target_index":{"gen":9}})", sample_layout());
  ASSERT_TRUE(read.target_index);
  bucket_index_layout_generation expected;
  expected.gen = 9;
  EXPECT_EQ(*read.target_index, expected);
}

TEST(BucketLayoutJson, NamesOutsideTheTableKeepTheValue) {
  BucketLayout start;
  // Both starting values differ from the defaults, so keeping a value on an unknown name can be
  // told apart from resetting it. An unknown name is no error either: num_shards in the same
  // object is still read as 2.
  start.resharding = BucketReshardState::InProgress;
  start.current_index.layout.type = BucketIndexType::Indexless;
  const auto l = read_json<BucketLayout>(
      R"({"resharding":"Sideways","current_index":{"layout":{"type":"Sharded","normal":)"
      R"({"min_num_shards":1,"num_shards":2,"hash_type":"md5"}}}})",
      start);
  EXPECT_EQ(l.resharding, BucketReshardState::InProgress);
  EXPECT_EQ(l.current_index.layout.type, BucketIndexType::Indexless);
  EXPECT_EQ(l.current_index.layout.normal.num_shards, 2u);

  bucket_index_layout index;
  index.type = BucketIndexType::Indexless;
  index =
      read_json<bucket_index_layout>(R"({"type":"Sharded","normal":{"min_num_shards":1}})", index);
  EXPECT_EQ(index.type, BucketIndexType::Indexless);

  const auto case_free = read_json<BucketLayout>(R"({"resharding":"inlogrecord"})");
  EXPECT_EQ(case_free.resharding, BucketReshardState::InLogrecord);
}

TEST(BucketLayoutJson, DeletedLogIgnoresInIndex) {
  bucket_log_layout l;
  l.in_index.gen = 6;
  // The JSON offers a complete in_index with generation 1, but the Deleted type makes the decoder
  // skip it, so the preset 6 stays.
  l = read_json<bucket_log_layout>(
      R"({"type":"Deleted","in_index":{"gen":1,"layout":{"min_num_shards":2}}})", l);
  EXPECT_EQ(l.type, BucketLogType::Deleted);
  EXPECT_EQ(l.in_index.gen, 6u);
}

}  // namespace
}  // namespace zib
