/*
 * Checks the bucket record in memory, in its versioned binary form and in JSON, along with the
 * quota frame, the listing entry and the placement pair. Current frames come from the record's own
 * encoder through encoded(), while OldRecord writes frames of a chosen version field by field;
 * decoded() and decode_error() read either kind. JSON cases use to_json() and from_json(), with
 * json_member() and json_keys() picking out single values and key order. Many cases decode into a
 * record that already holds values, because a decoder resets some members and leaves others alone,
 * and both outcomes are pinned here.
 */
#include "zib/records/bucket_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "buffer/error.h"
#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/encoding.h"
#include "include/json_codec.h"
#include "support/wire.h"

namespace {

using wire::hex;

using vorn::buffer::list;

constexpr uint64_t kNs = 1'000'000'000;
// What a malformed-input error appends to its message.
constexpr std::string_view kMalformed = ": Malformed input [buffer:3]";

// Takes a raw tick count since the epoch. The tests count a tick as one nanosecond, so at(3 * kNs
// + 5) is three seconds and five nanoseconds.
vorn::real_time at(uint64_t ns) { return vorn::real_time(vorn::real_clock::duration(ns)); }
uint64_t nanos(vorn::real_time t) { return t.time_since_epoch().count(); }

// Returns the bytes as a string so that tests can compare, cut or extend them before decoding.
std::string encoded(const ZIBBucketInfo& info) {
  list bl;
  info.encode(bl);
  return bl.to_str();
}

// Decodes all of `bytes` into `into`; checks that the iterator ends at `consumed` (default:
// everything).
ZIBBucketInfo decoded(std::string_view bytes, ZIBBucketInfo into = {},
                      std::optional<size_t> consumed = std::nullopt) {
  // `into` is a copy, so one start record can serve several decodes. A member the decoder does not
  // touch comes back with its start value, which is how the tests tell "kept" from "reset".
  list bl;
  bl.append(bytes);
  auto p = bl.cbegin();
  into.decode(p);
  // This has to be an EXPECT: the ASSERT macros return without a value and do not compile in a
  // function that returns a record.
  EXPECT_EQ(p.get_off(), consumed.value_or(bytes.size()));
  return into;
}

// The error text of a failed decode, or "" when it succeeds.
template <class Error>
std::string decode_error(std::string_view bytes) {
  list bl;
  bl.append(bytes);
  auto p = bl.cbegin();
  ZIBBucketInfo info;
  // Only the requested error type is turned into text. Another exception type leaves the function
  // and fails the test, so the template argument is part of what is checked.
  try {
    info.decode(p);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// The id is stored twice, as the map key and inside the group, and both have to agree. One group
// is enough to make the policy count as non-empty.
zib_sync_policy_info policy_with_group(const std::string& id) {
  zib_sync_policy_info policy;
  zib_sync_policy_group& group = policy.groups[id];
  group.id = id;
  group.status = zib_sync_policy_group::ENABLED;
  return policy;
}

// Sets the log type, the generation of the index that holds the log, and its shard count; the rest
// keeps its defaults. The decoder builds the same shape when a Normal index arrives without logs,
// so tests compare rebuilt logs against this.
zib::bucket_log_layout_generation in_index_log(uint64_t index_gen, uint32_t shards) {
  zib::bucket_log_layout_generation log;
  log.layout.type = zib::BucketLogType::InIndex;
  log.layout.in_index.gen = index_gen;
  log.layout.in_index.layout.num_shards = shards;
  return log;
}

// A record with every encoded member away from its default.
ZIBBucketInfo full_record() {
  ZIBBucketInfo info;
  init_bucket(info.bucket, "tenant", "bucket", "pool", ".index_pool", "marker", "10");
  info.owner = zib_user("tenant", "alice", "ns");
  // The sum is 1 + 32 + 1024 = 1057, the number the JSON dump test expects. Without 0x20 the lock
  // set below would be neither encoded nor dumped.
  info.flags = 1 | 0x20 | 0x400;  // 0x20: the bucket has an object-lock configuration
  info.zonegroup = "zg";
  info.creation_time = at(1700000000 * kNs + 123456789);
  // The class must not be STANDARD here: that one is dropped from the rule's text form and would
  // come back empty.
  info.placement_rule = {"fast", "COLD"};
  info.has_instance_obj = true;
  info.quota = {4096, 10, true, true};
  info.layout.current_index.gen = 3;
  info.layout.current_index.layout.normal = {17, 2, zib::BucketHashType::Mod};
  info.layout.resharding = zib::BucketReshardState::InProgress;
  info.layout.target_index.emplace().gen = 4;
  // Matches the current index, generation 3 with 17 shards. Having a log at all keeps the decoder
  // from adding a rebuilt one.
  info.layout.logs.push_back(in_index_log(3, 17));
  info.requester_pays = true;
  info.has_website = true;
  info.website_conf.index_doc_suffix = "index.html";
  info.website_conf.error_doc = "err.html";
  info.swift_versioning = true;
  info.swift_ver_location = "archive";
  info.mdsearch_config = {{"a", 1}, {"b", 2}};
  info.reshard_status = 2;
  info.new_bucket_instance_id = "new-id";
  info.obj_lock.enabled = true;
  info.obj_lock.rule_exist = true;
  info.obj_lock.rule.defaultRetention = {"GOVERNANCE", 5, 0};
  // The policy needs a group, since one without groups does not survive the binary round trip.
  info.set_sync_policy(policy_with_group("g1"));
  return info;
}

// Writes bucket record frames of older versions, field by field as each version stored them.
struct OldRecord {
  zib_bucket bucket;
  // The owner as a single text such as "tenant$alice". The later members `tenant`, `ns` and
  // `owner` are written from versions 13, 23 and 24 and take over from it step by step.
  std::string owner_text;
  uint32_t flags = 0;
  std::string zonegroup;
  // Whole seconds, written from version 6 on. Version 17 adds `sec` and `nsec` but still writes
  // this field, so a newer frame holds two creation times.
  uint64_t seconds = 0;
  std::string placement;
  bool has_instance_obj = false;
  ZIBQuotaInfo quota;
  // Written in versions 10 to 21 only; from version 22 the shard count, hash type and index type
  // travel in `layout`.
  uint32_t num_shards = 1;
  uint8_t hash_type = 0;
  bool requester_pays = false;
  std::string tenant;
  bool has_website = false;
  ZIBBucketWebsiteConf website;
  // Takes four bytes in the frame, although the decoder uses just the lowest one.
  uint32_t index_type = 0;
  bool swift_versioning = false;
  std::string swift_ver_location;
  uint32_t sec = 0;
  uint32_t nsec = 0;
  std::map<std::string, uint32_t> mdsearch;
  std::optional<std::string> mdsearch_raw;  // written instead of `mdsearch` when set
  uint8_t reshard_status = 0;
  std::string new_instance_id;
  ZIBObjectLock lock;
  // Written as a presence byte followed by the policy if there is one, so an unset value still
  // costs a byte from version 21 on.
  std::optional<zib_sync_policy_info> policy;
  zib::BucketLayout layout;
  std::string ns;
  zib_owner owner;

  // `extra` is appended after the fields: inside the frame from version 4 on, after the
  // fields of a legacy frame.
  std::string frame(uint8_t v, uint8_t compat = 4, std::string_view extra = "") const {
    list bl;
    // Stays empty below version 4, where frames have no envelope. That lets one list of fields
    // serve both frame kinds.
    std::optional<vorn::EnvelopeWriter> envelope;
    if (v >= 4) {
      envelope.emplace(v, compat, bl);
    } else {
      vorn::encode(v, bl);
      // The explicit length is needed because the text contains zero bytes, which would end a
      // plain C string. A legacy header is thus four bytes and states no length.
      bl.append("\x01\x00\x00", 3);
    }
    // The conditions below follow the order in which versions added fields, and that order is the
    // wire format. A version 9 frame, for example, ends right after the quota. Moving a line would
    // shift all later fields for the decoder.
    vorn::encode(bucket, bl);
    if (v >= 2) vorn::encode(owner_text, bl);
    if (v >= 3) vorn::encode(flags, bl);
    if (v >= 5) vorn::encode(zonegroup, bl);
    if (v >= 6) vorn::encode(seconds, bl);
    if (v >= 7) vorn::encode(placement, bl);
    if (v >= 8) vorn::encode(has_instance_obj, bl);
    if (v >= 9) quota.encode(bl);
    if (v >= 10 && v <= 21) vorn::encode(num_shards, bl);
    if (v >= 11 && v <= 21) vorn::encode(hash_type, bl);
    if (v >= 12) vorn::encode(requester_pays, bl);
    if (v >= 13) vorn::encode(tenant, bl);
    if (v >= 14) {
      vorn::encode(has_website, bl);
      // The website body exists only when its flag is true, so a reader has to look at the flag
      // before going on. The swift location below works the same way.
      if (has_website) vorn::encode(website, bl);
    }
    if (v >= 15 && v <= 21) vorn::encode(index_type, bl);
    if (v >= 16) {
      vorn::encode(swift_versioning, bl);
      if (swift_versioning) vorn::encode(swift_ver_location, bl);
    }
    if (v >= 17) {
      vorn::encode(sec, bl);
      vorn::encode(nsec, bl);
    }
    if (v >= 18) {
      if (mdsearch_raw) {
        // Raw bytes allow a map that std::map cannot hold, such as one with a repeated key.
        bl.append(*mdsearch_raw);
      } else {
        vorn::encode(mdsearch, bl);
      }
    }
    if (v >= 19) {
      vorn::encode(reshard_status, bl);
      vorn::encode(new_instance_id, bl);
    }
    // The lock has no presence byte of its own. Bit 0x20 of the flags written earlier announces
    // it, so writer and reader must test the same bit or lose their place in the frame.
    if (v >= 20 && (flags & 0x20)) vorn::encode(lock, bl);
    if (v >= 21) {
      vorn::encode(policy.has_value(), bl);
      if (policy) vorn::encode(*policy, bl);
    }
    if (v >= 22) zib::encode(layout, bl, 0);
    if (v >= 23) vorn::encode(ns, bl);
    if (v >= 24) vorn::versioned_variant::encode(owner, bl);
    if (envelope) {
      // Goes in before finish() so that the stated length covers it; that length is what lets an
      // older decoder step over fields it does not know.
      bl.append(extra);
      envelope->finish();
    } else {
      bl.append(extra);
    }
    return bl.to_str();
  }
};

// dump() writes members without an enclosing object, so the section has to be opened and closed
// around it to give a parseable text.
std::string to_json(const auto& value) {
  vorn::JSONFormatter f;
  f.open_object_section("");
  value.dump(&f);
  f.close_section();
  return f.flush_to_string();
}

// Dumps the value, parses the text again and returns one top-level member. The marker "<absent>"
// keeps a missing member apart from an empty one, and an array comes back as its JSON text.
std::string json_member(const auto& value, std::string_view name) {
  JSONObj root;
  EXPECT_TRUE(root.parse(to_json(value)));
  JSONObj* member = root.find_obj(name);
  return member ? member->get_data() : "<absent>";
}

// Returns the top-level names in the order the iterator visits them. The key order tests depend on
// that being the order of the text.
std::vector<std::string> json_keys(const std::string& text) {
  JSONObj root;
  EXPECT_TRUE(root.parse(text)) << text;
  std::vector<std::string> keys;
  for (JSONObjIter it = root.find_first(); !it.end(); ++it) keys.push_back((*it)->get_name());
  return keys;
}

// A parse failure is recorded and decoding still runs, while errors thrown by decode_json() pass
// to the caller. `into` is a copy, so members the reader skips return with the start value.
ZIBBucketInfo from_json(std::string_view text, ZIBBucketInfo into = {}) {
  JSONObj root;
  EXPECT_TRUE(root.parse(text)) << root.parse_error();
  into.decode_json(&root);
  return into;
}

// ---- the record in memory ----

TEST(BucketInfo, DefaultRecordHasEnabledLockOneShardAndDisabledUnlimitedQuota) {
  ZIBBucketInfo info;
  EXPECT_TRUE(info.empty_sync_policy());
  EXPECT_FALSE(info.sync_policy.has_value());
  // The lock is enabled by default. Later tests therefore clear this flag in their start record:
  // if it is still false after decoding, the decoder left the lock alone.
  EXPECT_TRUE(info.obj_lock.enabled);
  EXPECT_FALSE(info.obj_lock.rule_exist);
  EXPECT_EQ(info.layout.current_index.layout.normal.num_shards, 1u);
  EXPECT_EQ(info.layout.current_index.layout.type, zib::BucketIndexType::Normal);
  EXPECT_TRUE(info.layout.logs.empty());
  EXPECT_EQ(info.quota, ZIBQuotaInfo());
  EXPECT_EQ(info.quota.max_size, -1);
  EXPECT_FALSE(info.quota.enabled);
  // std::get throws when the variant holds the other alternative, so this also proves that a new
  // record is owned by a user rather than an account.
  EXPECT_EQ(std::get<zib_user>(info.owner), zib_user());
}

TEST(BucketInfo, SetSyncPolicyWithoutGroupsIsPresentButCountsAsEmpty) {
  ZIBBucketInfo info;
  // Presence and emptiness are separate questions: the optional now holds a value, yet
  // empty_sync_policy() answers true, just as it does for an absent policy.
  info.set_sync_policy(zib_sync_policy_info());
  EXPECT_TRUE(info.sync_policy.has_value());
  EXPECT_TRUE(info.empty_sync_policy());
}

TEST(BucketInfo, SetSyncPolicyReplacesAllGroupsAndEmptiesTheArgument) {
  ZIBBucketInfo info;
  info.set_sync_policy(policy_with_group("old"));
  zib_sync_policy_info incoming = policy_with_group("new");
  // With two incoming groups the count tells replacing from merging: replacing gives 2, merging
  // with "old" would give 3.
  incoming.groups["other"].id = "other";
  info.set_sync_policy(std::move(incoming));
  ASSERT_FALSE(info.empty_sync_policy());
  EXPECT_EQ(info.sync_policy->groups.size(), 2u);
  EXPECT_FALSE(info.sync_policy->groups.contains("old"));
  EXPECT_TRUE(info.sync_policy->groups.contains("new"));
  // Reading the argument after the move is part of the check: the setter has to leave it without
  // groups.
  EXPECT_TRUE(incoming.groups.empty());
}

TEST(BucketInfo, CopyKeepsPolicyPresenceAndSharesNothing) {
  ZIBBucketInfo none;
  EXPECT_FALSE(ZIBBucketInfo(none).sync_policy.has_value());

  // A copy keeps a present policy without groups as present, whereas encoding and decoding turns
  // it into an absent one.
  ZIBBucketInfo empty;
  empty.set_sync_policy(zib_sync_policy_info());
  ZIBBucketInfo empty_copy(empty);
  EXPECT_TRUE(empty_copy.sync_policy.has_value());
  EXPECT_TRUE(empty_copy.empty_sync_policy());

  ZIBBucketInfo original = full_record();
  original.website_conf.routing_rules.rules.emplace_back();
  // The tracker is not part of the binary form, but a copy has to carry it.
  original.version_tracker.read_version = {7, "tag"};
  ZIBBucketInfo copy(original);
  // The original is emptied after the copy was made. If the two shared any of these containers,
  // the copy's counts below would drop to 0 as well.
  original.layout.logs.clear();
  original.website_conf.routing_rules.rules.clear();
  original.sync_policy->groups.clear();
  EXPECT_EQ(copy.layout.logs.size(), 1u);
  EXPECT_EQ(copy.website_conf.routing_rules.rules.size(), 1u);
  EXPECT_EQ(copy.sync_policy->groups.size(), 1u);
  EXPECT_EQ(copy.version_tracker.read_version.tag, "tag");
}

// ---- the quota frame ----

TEST(BucketQuotaBinary, DefaultQuotaEncodesToThirtyTwoBytes) {
  list bl;
  ZIBQuotaInfo().encode(bl);
  // Version 3, compatible version 1, and a length of 0x1a = 26 in four bytes. The body is the size
  // in KiB, max_objects, the enabled byte, the size in bytes and check_on_raw: 8 + 8 + 1 + 8 + 1 =
  // 26, and 6 header bytes make 32.
  EXPECT_EQ(hex(bl.to_str()),
            "03 01 1a 00 00 00 ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff 00 "
            "ff ff ff ff ff ff ff ff 00");
}

TEST(BucketQuotaBinary, SizeInKibRoundsAwayFromZero) {
  struct Case {
    int64_t max_size;
    int64_t kib;
  };
  // A partial KiB counts as a whole one in either direction, so 1025 gives 2 and -1025 gives -2.
  // INT64_MAX is one short of 2^63 and rounds up to 2^53. Adding 1023 before the division would
  // overflow there, so the rounding must not be done that way.
  const Case cases[] = {{-1, -1},
                        {0, 0},
                        {1, 1},
                        {1024, 1},
                        {1025, 2},
                        {-1025, -2},
                        {INT64_MAX, int64_t{1} << 53},
                        {INT64_MIN, -(int64_t{1} << 53)}};
  for (const Case& c : cases) {
    ZIBQuotaInfo q;
    q.max_size = c.max_size;
    list bl;
    q.encode(bl);
    auto p = bl.cbegin();
    // Steps over the version, the compatible version and the four-byte length to reach the KiB
    // field.
    p.skip(6);
    int64_t kib;
    vorn::decode(kib, p);
    EXPECT_EQ(kib, c.kib) << "max_size " << c.max_size;
  }
}

TEST(BucketQuotaBinary, OldFramesTakeSizeFromKibAndKeepCheckOnRaw) {
  auto body = [] {
    list bl;
    vorn::encode(int64_t{3}, bl);  // KiB
    vorn::encode(int64_t{9}, bl);  // max_objects
    vorn::encode(uint8_t{1}, bl);  // enabled
    return bl.to_str();
  };
  list v1;
  vorn::encode(uint8_t{1}, v1);
  vorn::encode(uint8_t{1}, v1);
  // The length of the body: two 8-byte numbers and one byte make 17.
  vorn::encode(uint32_t{17}, v1);
  // The first frame is version 0, a single version byte with no compatible version or length. The
  // second is version 1 with the full six-byte header. Both share the same body.
  const std::string frames[] = {std::string(1, '\0') + body(), v1.to_str() + body()};
  for (const std::string& frame : frames) {
    ZIBQuotaInfo q;
    // Neither frame carries this member, so it starts as true, the opposite of its default; a
    // reset would show up as false.
    q.check_on_raw = true;
    list bl;
    bl.append(frame);
    auto p = bl.cbegin();
    q.decode(p);
    EXPECT_EQ(p.get_off(), frame.size());
    EXPECT_EQ(q.max_size, 3 * 1024);
    EXPECT_EQ(q.max_objects, 9);
    EXPECT_TRUE(q.enabled);
    EXPECT_TRUE(q.check_on_raw);
  }
}

TEST(BucketQuotaBinary, NewerCompatibleVersionIsRefused) {
  list bl;
  // Version 4, compatible version 4, length 0. The expected message names the compatible version
  // as minimal_decoder, which is above the supported 3. The length has to be given explicitly
  // because of the zero bytes.
  bl.append("\x04\x04\x00\x00\x00\x00", 6);
  auto p = bl.cbegin();
  ZIBQuotaInfo q;
  try {
    q.decode(p);
    FAIL() << "decoded";
  } catch (const vorn::buffer::malformed_input& e) {
    EXPECT_STREQ(e.what(),
                 "Decoder at 'void ZIBQuotaInfo::decode(vorn::buffer::v15_2_0::list::const_"
                 "iterator&)' v=3 cannot decode v=4 minimal_decoder=4: Malformed input "
                 "[buffer:3]");
  }
}

// ---- the record's binary form ----

TEST(BucketInfoBinary, RoundTripRestoresEveryEncodedMember) {
  const ZIBBucketInfo original = full_record();
  const std::string bytes = encoded(original);
  ZIBBucketInfo back = decoded(bytes);
  // Equal bytes after encoding again cover all that the frame carries. The single checks below
  // name the member when something differs.
  EXPECT_EQ(encoded(back), bytes);
  EXPECT_EQ(std::get<zib_user>(back.owner), zib_user("tenant", "alice", "ns"));
  EXPECT_EQ(nanos(back.creation_time), nanos(original.creation_time));
  EXPECT_EQ(back.placement_rule, original.placement_rule);
  EXPECT_EQ(back.quota, original.quota);
  EXPECT_EQ(back.website_conf, original.website_conf);
  EXPECT_EQ(back.swift_ver_location, "archive");
  EXPECT_EQ(back.mdsearch_config, original.mdsearch_config);
  EXPECT_EQ(back.reshard_status, 2);
  EXPECT_EQ(back.new_bucket_instance_id, "new-id");
  EXPECT_EQ(back.obj_lock.rule.defaultRetention.mode, "GOVERNANCE");
  EXPECT_EQ(back.obj_lock.rule.defaultRetention.days, 5);
  // This has to stop the test on failure, because the next line dereferences the optional policy.
  ASSERT_FALSE(back.empty_sync_policy());
  EXPECT_TRUE(back.sync_policy->groups.contains("g1"));
  EXPECT_EQ(back.layout, original.layout);
}

TEST(BucketInfoBinary, RoundTripDifferences) {
  ZIBBucketInfo original;
  // STANDARD is treated as the default class and is not written, so the rule returns with an empty
  // class.
  original.placement_rule = {"rule", "STANDARD"};
  original.set_sync_policy(zib_sync_policy_info());
  original.obj_lock.rule_exist = true;  // flag bit 0x20 clear: not encoded
  // Not part of the frame, so the decoded record has an empty tag.
  original.version_tracker.write_version = {3, "w"};
  ZIBBucketInfo start;
  start.obj_lock.enabled = false;
  ZIBBucketInfo back = decoded(encoded(original), start);
  EXPECT_EQ(back.placement_rule, (zib_placement_rule{"rule", ""}));
  EXPECT_FALSE(back.sync_policy.has_value());
  EXPECT_FALSE(back.obj_lock.enabled);  // kept from the record decoded into
  EXPECT_FALSE(back.obj_lock.rule_exist);
  EXPECT_TRUE(back.version_tracker.write_version.tag.empty());
  // No log generation over a Normal index: one is rebuilt.
  ASSERT_EQ(back.layout.logs.size(), 1u);
  EXPECT_EQ(back.layout.logs[0], in_index_log(0, 1));
}

TEST(BucketInfoBinary, AccountOwnerWritesEmptyUserTextsAndEndsWithAccountFrame) {
  ZIBBucketInfo info;
  info.owner = zib_account_id("ZIB12345678901234567");
  const std::string bytes = encoded(info);
  list tail;
  vorn::encode(std::string(), tail);  // namespace text
  tail.append("\x01\x01", 2);
  // The length of the account frame: a 4-byte string length plus the 20 characters of the id.
  vorn::encode(uint32_t{24}, tail);
  vorn::encode(std::string("ZIB12345678901234567"), tail);
  // Guards the substr below: with too few bytes the unsigned difference would wrap and substr
  // would throw.
  ASSERT_GE(bytes.size(), tail.length());
  EXPECT_EQ(hex(bytes.substr(bytes.size() - tail.length())), hex(tail.to_str()));

  // A default OldRecord has empty owner_text, tenant and ns. Equality over the whole frame
  // therefore shows that the encoder left these user texts empty and wrote the account only in the
  // last field.
  OldRecord old;
  old.owner = info.owner;
  EXPECT_EQ(hex(bytes), hex(old.frame(24)));

  ZIBBucketInfo back = decoded(bytes);
  EXPECT_EQ(std::get<zib_account_id>(back.owner), zib_account_id("ZIB12345678901234567"));
}

TEST(BucketInfoBinary, FirstSampleRoundTrips) {
  const ZIBBucketInfo sample = ZIBBucketInfo::generate_test_instances().front();
  const std::string bytes = encoded(sample);
  ZIBBucketInfo back = decoded(bytes);
  EXPECT_EQ(encoded(back), bytes);
  EXPECT_EQ(back.bucket.explicit_placement, sample.bucket.explicit_placement);
  EXPECT_EQ(back.owner, sample.owner);
  EXPECT_EQ(back.flags, 1u);
  EXPECT_EQ(back.layout, sample.layout);
}

TEST(BucketInfoBinary, NewerCompatibleVersionIsRefusedWithTheRecordMessage) {
  OldRecord old;
  // The second argument is what matters: compatible version 25 is above the supported 24. The next
  // test passes version 25 with compatible version 4, and that frame is read.
  EXPECT_EQ(decode_error<vorn::buffer::malformed_input>(old.frame(25, 25)),
            "Decoder at 'void ZIBBucketInfo::decode(vorn::buffer::v15_2_0::list::const_"
            "iterator&)' v=24 cannot decode v=25 minimal_decoder=25" +
                std::string(kMalformed));
}

TEST(BucketInfoBinary, NewerVersionSkipsItsTrailingFields) {
  OldRecord old;
  old.zonegroup = "zg";
  old.owner = zib_user("t", "u");
  const std::string frame = old.frame(25, 4, "newer fields");
  // The extra bytes lie inside the stated length and are skipped, while "next" lies behind it and
  // has to stay unread.
  ZIBBucketInfo back = decoded(frame + "next", {}, frame.size());
  EXPECT_EQ(back.zonegroup, "zg");
  EXPECT_EQ(std::get<zib_user>(back.owner), zib_user("t", "u"));
}

TEST(BucketInfoBinary, FrameErrorsNameTheRecordDecoder) {
  const std::string past_end =
      "void ZIBBucketInfo::decode(vorn::buffer::v15_2_0::list::const_iterator&) decode past end "
      "of struct encoding" +
      std::string(kMalformed);
  OldRecord old;
  const std::string frame = old.frame(24);
  // Length beyond the input.
  EXPECT_EQ(decode_error<vorn::buffer::malformed_input>(frame.substr(0, frame.size() - 1)),
            past_end);
  // A legacy frame without its three header bytes.
  EXPECT_EQ(decode_error<vorn::buffer::malformed_input>(std::string("\x03\x00", 2)), past_end);
  // Body read past its stated length: shrink the length by one and pad the input.
  std::string short_len = frame + "x";
  // Offset 2 holds the lowest byte of the little-endian length, right after the version and
  // compatible version bytes.
  short_len[2] = static_cast<char>(static_cast<unsigned char>(short_len[2]) - 1);
  EXPECT_EQ(decode_error<vorn::buffer::malformed_input>(short_len), past_end);
  // Empty input fails on the very first byte, before there is a frame to judge, so the error comes
  // from the buffer and has another type.
  EXPECT_EQ(decode_error<vorn::buffer::end_of_buffer>(""), "End of buffer [buffer:2]");
  const std::string v3 = old.frame(3);
  // A version 3 frame states no length, so only the buffer can notice the end. The cut leaves two
  // of the four bytes of the flags, the last field.
  EXPECT_EQ(decode_error<vorn::buffer::end_of_buffer>(v3.substr(0, v3.size() - 2)),
            "End of buffer [buffer:2]");
}

TEST(BucketInfoBinary, VersionThreeFrameReadsBucketOwnerAndFlagsOnly) {
  OldRecord old;
  init_bucket(old.bucket, "", "b", "pool", "", "", "id");
  old.owner_text = "tenant$alice";
  old.flags = 0x21;
  // The four start values show both outcomes for fields version 3 lacks: the zonegroup and the
  // lock are kept, while swift versioning and the index type are reset.
  ZIBBucketInfo start;
  start.zonegroup = "kept";
  start.swift_versioning = true;
  start.layout.current_index.layout.type = zib::BucketIndexType::Indexless;
  start.obj_lock.enabled = false;
  const std::string frame = old.frame(3);
  // Nothing after the fields is skipped: the trailing bytes stay for the caller.
  ZIBBucketInfo back = decoded(frame + "tail", start, frame.size());
  EXPECT_EQ(back.bucket.name, "b");
  EXPECT_EQ(std::get<zib_user>(back.owner), zib_user("tenant", "alice"));
  EXPECT_EQ(back.flags, 0x21u);
  EXPECT_EQ(back.zonegroup, "kept");
  EXPECT_FALSE(back.swift_versioning);
  EXPECT_EQ(back.layout.current_index.layout.type, zib::BucketIndexType::Normal);
  // The index type went back to Normal and the start record had no logs, so the decoder added one.
  EXPECT_EQ(back.layout.logs.size(), 1u);
  EXPECT_FALSE(back.obj_lock.enabled);

  OldRecord v1;
  // A version 1 frame ends after the bucket, so frame() never writes this text.
  v1.owner_text = "ignored";
  ZIBBucketInfo only_bucket = decoded(v1.frame(1), start);
  EXPECT_EQ(only_bucket.flags, 0u);
}

TEST(BucketInfoBinary, OwnerComesFromTheNewestFormTheVersionCarries) {
  OldRecord old;
  old.owner_text = "first$alice";
  old.tenant = "second";
  old.ns = "space";
  old.owner = zib_account_id("ZIB00000000000000001");
  struct Case {
    uint8_t version;
    zib_owner owner;
  };
  // Version 12 takes both parts from "first$alice". Version 13 replaces the tenant with "second",
  // version 23 adds the namespace "space", and version 24 ignores all of these texts in favour of
  // the owner field.
  const Case cases[] = {
      {12, zib_user("first", "alice")},
      {13, zib_user("second", "alice")},
      {23, zib_user("second", "alice", "space")},
      {24, zib_account_id("ZIB00000000000000001")},
  };
  for (const Case& c : cases) {
    ZIBBucketInfo start;
    // Starting from an account owner shows that a frame with a user owner replaces the variant's
    // alternative too.
    start.owner = zib_account_id("ZIB99999999999999999");
    EXPECT_EQ(decoded(old.frame(c.version), start).owner, c.owner) << "version " << int{c.version};
  }
}

TEST(BucketInfoBinary, CreationTimeFromWholeSecondsUntilVersionSixteen) {
  OldRecord old;
  old.seconds = 100;
  old.sec = 200;
  old.nsec = 5;
  // Version 16 has only the whole seconds, 100. The version 17 frame holds both forms, and the
  // newer pair of 200 seconds and 5 nanoseconds wins.
  EXPECT_EQ(nanos(decoded(old.frame(16)).creation_time), 100 * kNs);
  EXPECT_EQ(nanos(decoded(old.frame(17)).creation_time), 200 * kNs + 5);
}

TEST(BucketInfoBinary, OldWholeSecondsBeyondTheCurrentFormAreHeldAtItsLastSecond) {
  // The current form stores seconds in 32 bits, so its last second is 2^32 - 1 = 4294967295. The
  // first case is exactly that limit and the second is one past it. Holding the value has to come
  // before the multiplication by 10^9, or the larger inputs would wrap to a wrong time.
  struct Case {
    uint64_t seconds;
    uint64_t nanos;
  } cases[] = {
      {4'294'967'295, 4'294'967'295'000'000'000},
      {4'294'967'296, 4'294'967'295'000'000'000},
      {uint64_t{1} << 40, 4'294'967'295'000'000'000},  // times 10^9 would wrap
      {UINT64_MAX, 4'294'967'295'000'000'000},
  };
  for (const auto& c : cases) {
    OldRecord old;
    old.seconds = c.seconds;
    const ZIBBucketInfo read = decoded(old.frame(16));
    EXPECT_EQ(nanos(read.creation_time), c.nanos) << c.seconds;
    // The record writes back with the time it was read with.
    EXPECT_EQ(nanos(decoded(encoded(read)).creation_time), c.nanos) << c.seconds;
  }
}

TEST(BucketInfoBinary, VersionTwentyOneCarriesIndexShapeAndRebuildsTheLog) {
  OldRecord old;
  old.num_shards = 7;
  old.hash_type = 0;
  old.index_type = 0;
  ZIBBucketInfo normal = decoded(old.frame(21));
  EXPECT_EQ(normal.layout.current_index.layout.type, zib::BucketIndexType::Normal);
  EXPECT_EQ(normal.layout.current_index.layout.normal.num_shards, 7u);
  ASSERT_EQ(normal.layout.logs.size(), 1u);
  // Version 21 carries no index generation, so the rebuilt log refers to generation 0, with the 7
  // shards from the frame.
  EXPECT_EQ(normal.layout.logs[0], in_index_log(0, 7));

  old.index_type = 0x101;  // only the lowest byte counts
  ZIBBucketInfo indexless = decoded(old.frame(21));
  EXPECT_EQ(indexless.layout.current_index.layout.type, zib::BucketIndexType::Indexless);
  // An Indexless bucket has no index to hold a log, so nothing is rebuilt.
  EXPECT_TRUE(indexless.layout.logs.empty());
}

TEST(BucketInfoBinary, VersionsWithoutIndexTypeResetItToNormal) {
  OldRecord old;
  ZIBBucketInfo start;
  start.layout.current_index.layout.type = zib::BucketIndexType::Indexless;
  start.layout.current_index.layout.normal.num_shards = 9;
  // Version 9 carries neither member, yet they are treated differently: the type is reset to
  // Normal and the shard count stays at 9.
  ZIBBucketInfo back = decoded(old.frame(9), start);
  EXPECT_EQ(back.layout.current_index.layout.type, zib::BucketIndexType::Normal);
  EXPECT_EQ(back.layout.current_index.layout.normal.num_shards, 9u);  // not carried
  EXPECT_EQ(back.layout.logs.size(), 1u);
}

TEST(BucketInfoBinary, LayoutFrameWithoutLogsGetsTheRebuiltLog) {
  OldRecord old;
  // Both numbers must reappear in the rebuilt log, so they differ from the defaults of 0 and 1.
  old.layout.current_index.gen = 4;
  old.layout.current_index.layout.normal.num_shards = 5;
  ZIBBucketInfo back = decoded(old.frame(24));
  ASSERT_EQ(back.layout.logs.size(), 1u);
  EXPECT_EQ(back.layout.logs[0], in_index_log(4, 5));
}

TEST(BucketInfoBinary, ObjectLockTravelsOnlyWithItsFlagBit) {
  ZIBBucketInfo without;
  without.obj_lock.rule_exist = true;
  without.obj_lock.rule.defaultRetention.mode = "COMPLIANCE";
  ZIBBucketInfo plain;
  // With flag bit 0x20 clear, lock contents add no bytes, so two records that differ only in the
  // lock encode alike.
  EXPECT_EQ(encoded(without), encoded(plain));

  ZIBBucketInfo start;
  // Both values differ from a new record's lock, so finding them afterwards means the decoder did
  // not touch it.
  start.obj_lock.enabled = false;
  start.obj_lock.rule.defaultRetention.days = 9;
  ZIBBucketInfo back = decoded(encoded(plain), start);
  EXPECT_FALSE(back.obj_lock.enabled);
  EXPECT_EQ(back.obj_lock.rule.defaultRetention.days, 9);

  OldRecord old;
  // The same bit makes frame() write the lock and the decoder read it. Version 20 is the first
  // that carries it.
  old.flags = 0x20;
  old.lock.enabled = false;
  old.lock.rule_exist = true;
  // The order is mode, days, years, so this retention lasts two years and no days.
  old.lock.rule.defaultRetention = {"COMPLIANCE", 0, 2};
  ZIBBucketInfo locked = decoded(old.frame(20));
  EXPECT_FALSE(locked.obj_lock.enabled);
  EXPECT_TRUE(locked.obj_lock.rule_exist);
  EXPECT_EQ(locked.obj_lock.rule.defaultRetention.years, 2);
}

TEST(BucketInfoBinary, WebsiteAndSyncPolicyAbsenceResetTheMembers) {
  OldRecord old;
  ZIBBucketInfo start;
  start.website_conf.index_doc_suffix = "old.html";
  start.set_sync_policy(policy_with_group("old"));
  // The version 21 frame says "no website" and "no policy", and both clear the start values. In
  // JSON an absent policy and an unused website leave the record as it was.
  ZIBBucketInfo back = decoded(old.frame(21), start);
  EXPECT_EQ(back.website_conf, ZIBBucketWebsiteConf());
  EXPECT_FALSE(back.sync_policy.has_value());

  old.policy = policy_with_group("new");
  ZIBBucketInfo replaced = decoded(old.frame(21), start);
  ASSERT_TRUE(replaced.sync_policy.has_value());
  // One group is left, so the incoming policy replaced the old one instead of adding to it.
  EXPECT_EQ(replaced.sync_policy->groups.size(), 1u);
  EXPECT_TRUE(replaced.sync_policy->groups.contains("new"));
}

TEST(BucketInfoBinary, SwiftVersioningIsOffBelowVersionSixteen) {
  OldRecord old;
  old.swift_versioning = true;
  old.swift_ver_location = "loc";
  ZIBBucketInfo start;
  start.swift_versioning = true;
  start.swift_ver_location = "stale";
  // frame(15) leaves out both swift fields, so the values set in `old` do not reach the decoder
  // and the stale start values have to be cleared.
  ZIBBucketInfo v15 = decoded(old.frame(15), start);
  EXPECT_FALSE(v15.swift_versioning);
  EXPECT_EQ(v15.swift_ver_location, "");
  ZIBBucketInfo v16 = decoded(old.frame(16), start);
  EXPECT_TRUE(v16.swift_versioning);
  EXPECT_EQ(v16.swift_ver_location, "loc");
}

TEST(BucketInfoBinary, RepeatedMetadataSearchKeyKeepsTheFirstValue) {
  // Builds the wire form of a map by hand: a 32-bit entry count followed by the keys and values in
  // turn.
  list map;
  vorn::encode(uint32_t{2}, map);
  vorn::encode(std::string("k"), map);
  vorn::encode(uint32_t{1}, map);
  vorn::encode(std::string("k"), map);
  vorn::encode(uint32_t{2}, map);
  OldRecord old;
  old.mdsearch_raw = map.to_str();
  list bl;
  bl.append(old.frame(18));
  ZIBBucketInfo back = decoded(bl.to_str());
  // The first value wins here, whereas the JSON reader lets a repeated key take the last one.
  EXPECT_EQ(back.mdsearch_config, (std::map<std::string, uint32_t>{{"k", 1}}));
}

// ---- JSON ----

TEST(BucketInfoJson, EmptyObjectGivesEmptyValuesAndKeepsTheLock) {
  // Starting from a full record makes a kept value visible next to one that was reset.
  ZIBBucketInfo start = full_record();
  start.flags = 0;
  start.obj_lock.enabled = false;
  start.new_bucket_instance_id = "kept";
  ZIBBucketInfo info = from_json("{}", start);
  EXPECT_EQ(info.bucket.name, "");
  EXPECT_EQ(info.bucket.explicit_placement, zib_data_placement_target());
  EXPECT_EQ(std::get<zib_user>(info.owner), zib_user());
  EXPECT_EQ(nanos(info.creation_time), 0u);
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(info.zonegroup, "");
  EXPECT_EQ(info.placement_rule, zib_placement_rule());
  EXPECT_FALSE(info.has_instance_obj);
  EXPECT_EQ(info.quota, ZIBQuotaInfo());
  // An absent shard count reads as 0, not as the 1 of a new record.
  EXPECT_EQ(info.layout.current_index.layout.normal.num_shards, 0u);
  EXPECT_EQ(info.layout.current_index.layout.normal.hash_type, zib::BucketHashType::Mod);
  EXPECT_EQ(info.layout.current_index.layout.type, zib::BucketIndexType::Normal);
  EXPECT_FALSE(info.requester_pays);
  EXPECT_FALSE(info.has_website);
  EXPECT_FALSE(info.swift_versioning);
  EXPECT_EQ(info.swift_ver_location, "");
  EXPECT_TRUE(info.mdsearch_config.empty());
  EXPECT_EQ(info.reshard_status, 0);
  // The JSON reader does not restore this id, although dump() writes it.
  EXPECT_EQ(info.new_bucket_instance_id, "kept");
  // The record had a policy: an absent one leaves it.
  EXPECT_FALSE(info.empty_sync_policy());
  EXPECT_FALSE(info.obj_lock.enabled);
  EXPECT_TRUE(info.obj_lock.rule_exist);
  // Read only when has_website is true.
  EXPECT_EQ(info.website_conf.index_doc_suffix, "index.html");
}

TEST(BucketInfoJson, RegionStandsInForAnEmptyZonegroup) {
  struct Case {
    const char* json;
    const char* zonegroup;
  };
  // An empty zonegroup counts the same as an absent one, so the third case falls back to "r". When
  // both names hold text, as in the second case, zonegroup wins.
  const Case cases[] = {
      {R"({"region": "r"})", "r"},
      {R"({"zonegroup": "z", "region": "r"})", "z"},
      {R"({"zonegroup": "", "region": "r"})", "r"},
      {R"({"zonegroup": ""})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(from_json(c.json).zonegroup, c.zonegroup) << c.json;
}

TEST(BucketInfoJson, PlacementRuleSplitsAtTheFirstSlash) {
  struct Case {
    const char* text;
    zib_placement_rule rule;
  };
  // Only the first slash separates, so "name/a/b" gives the class "a/b". Without a slash the class
  // becomes empty, which also has to clear the stale one.
  const Case cases[] = {
      {"name/a/b", {"name", "a/b"}},
      {"/cls", {"", "cls"}},
      {"name", {"name", ""}},
      {"", {"", ""}},
  };
  for (const Case& c : cases) {
    ZIBBucketInfo start;
    start.placement_rule = {"stale", "stale"};
    const std::string json = std::string(R"({"placement_rule": ")") + c.text + "\"}";
    EXPECT_EQ(from_json(json, start).placement_rule, c.rule) << c.text;
  }
}

TEST(BucketInfoJson, ObjectLockIsReadOnlyWithItsFlagBit) {
  ZIBBucketInfo start;
  start.obj_lock.enabled = false;
  start.obj_lock.rule_exist = true;

  // The value 32 is bit 0x20. The bit is set but the lock itself is absent, so the lock goes back
  // to its defaults: enabled, and without a rule.
  ZIBBucketInfo flagged = from_json(R"({"flags": 32})", start);
  EXPECT_TRUE(flagged.obj_lock.enabled);
  EXPECT_FALSE(flagged.obj_lock.rule_exist);

  ZIBBucketInfo read = from_json(
      R"({"flags": 32, "obj_lock": {"enabled": false, "rule_exist": true,
          "rule": {"defaultRetention": {"mode": "GOVERNANCE", "days": 3}}}})");
  EXPECT_FALSE(read.obj_lock.enabled);
  EXPECT_TRUE(read.obj_lock.rule_exist);
  EXPECT_EQ(read.obj_lock.rule.defaultRetention.days, 3);

  // With the bit clear, even a lock that is present in the text is ignored and the start record's
  // lock stays.
  ZIBBucketInfo ignored = from_json(R"({"flags": 0, "obj_lock": {"enabled": true}})", start);
  EXPECT_FALSE(ignored.obj_lock.enabled);
  EXPECT_TRUE(ignored.obj_lock.rule_exist);
}

TEST(BucketInfoJson, WebsiteIsReadOnlyWhenInUse) {
  ZIBBucketInfo start;
  start.website_conf.index_doc_suffix = "kept.html";
  EXPECT_EQ(from_json(R"({"has_website": false, "website_conf": {"index_doc_suffix": "x"}})", start)
                .website_conf.index_doc_suffix,
            "kept.html");
  EXPECT_EQ(from_json(R"({"has_website": true, "website_conf": {"index_doc_suffix": "x"}})", start)
                .website_conf.index_doc_suffix,
            "x");
  // In use but without a configuration: the start value is replaced by an empty one rather than
  // kept.
  EXPECT_EQ(from_json(R"({"has_website": true})", start).website_conf, ZIBBucketWebsiteConf());
}

TEST(BucketInfoJson, SyncPolicyWithoutGroupsLeavesTheRecordsPolicy) {
  ZIBBucketInfo start;
  start.set_sync_policy(policy_with_group("old"));
  // An empty group list counts as no policy at all, so it does not clear the one the record has.
  ZIBBucketInfo kept = from_json(R"({"sync_policy": {"groups": []}})", start);
  ASSERT_TRUE(kept.sync_policy.has_value());
  EXPECT_TRUE(kept.sync_policy->groups.contains("old"));

  const std::string json =
      std::string(R"({"sync_policy": )") + to_json(policy_with_group("new")) + "}";
  ZIBBucketInfo replaced = from_json(json, start);
  ASSERT_TRUE(replaced.sync_policy.has_value());
  // A count of 1 shows that the incoming policy replaced "old" and was not merged with it.
  EXPECT_EQ(replaced.sync_policy->groups.size(), 1u);
  EXPECT_TRUE(replaced.sync_policy->groups.contains("new"));
}

TEST(BucketInfoJson, RepeatedMetadataSearchKeyTakesTheLastValue) {
  // The third entry has no key and is stored under the empty one, so it does not disturb "k".
  ZIBBucketInfo info = from_json(
      R"({"mdsearch_config": [{"key": "k", "val": 1}, {"key": "k", "val": 2}, {"val": 7}]})");
  EXPECT_EQ(info.mdsearch_config, (std::map<std::string, uint32_t>{{"", 7}, {"k", 2}}));
}

TEST(BucketInfoJson, OneByteMembersKeepTheLowestByte) {
  // Only the value modulo 256 is kept: 257 becomes 1 for Indexless, 256 becomes 0 for Mod, and 258
  // becomes 2.
  ZIBBucketInfo info =
      from_json(R"({"index_type": 257, "bi_shard_hash_type": 256, "reshard_status": 258})");
  EXPECT_EQ(info.layout.current_index.layout.type, zib::BucketIndexType::Indexless);
  EXPECT_EQ(info.layout.current_index.layout.normal.hash_type, zib::BucketHashType::Mod);
  EXPECT_EQ(info.reshard_status, 2);
}

TEST(BucketInfoJson, ErrorsNameTheMember) {
  struct Case {
    const char* json;
    const char* prefix;
  };
  // Each level of nesting puts its member name in front, so a bad size inside the quota reads
  // "quota: max_size: ". Only this prefix is compared; the text behind it describes the failed
  // value.
  const Case cases[] = {
      {R"({"flags": "many"})", "flags: "},
      {R"({"creation_time": "yesterday"})", "creation_time: failed to decode real_time"},
      {R"({"quota": {"max_size": "x"}})", "quota: max_size: "},
      {R"({"has_website": true, "website_conf": {"redirect_all": {"http_redirect_code": "x"}}})",
       "website_conf: redirect_all: "},
  };
  for (const Case& c : cases) {
    ZIBBucketInfo info;
    JSONObj root;
    ASSERT_TRUE(root.parse(c.json));
    try {
      info.decode_json(&root);
      ADD_FAILURE() << "no error for " << c.json;
    } catch (const JSONDecoder::err& e) {
      EXPECT_EQ(std::string_view(e.what()).substr(0, std::strlen(c.prefix)), c.prefix) << e.what();
    }
  }
}

TEST(BucketInfoJson, DumpWritesTheFixedKeysInOrder) {
  ZIBBucketInfo plain;
  // Another bit than 0x20 is set, so obj_lock has to stay out. The record has no website or policy
  // either, so the three optional keys are all missing.
  plain.flags = 0x400;
  EXPECT_EQ(json_keys(to_json(plain)),
            (std::vector<std::string>{
                "bucket", "creation_time", "owner", "flags", "zonegroup", "placement_rule",
                "has_instance_obj", "quota", "num_shards", "bi_shard_hash_type", "requester_pays",
                "has_website", "swift_versioning", "swift_ver_location", "index_type",
                "mdsearch_config", "reshard_status", "new_bucket_instance_id"}));
  // The optional keys have fixed places: website_conf directly after has_website, then sync_policy
  // and obj_lock at the end.
  EXPECT_EQ(json_keys(to_json(full_record())), (std::vector<std::string>{"bucket",
                                                                         "creation_time",
                                                                         "owner",
                                                                         "flags",
                                                                         "zonegroup",
                                                                         "placement_rule",
                                                                         "has_instance_obj",
                                                                         "quota",
                                                                         "num_shards",
                                                                         "bi_shard_hash_type",
                                                                         "requester_pays",
                                                                         "has_website",
                                                                         "website_conf",
                                                                         "swift_versioning",
                                                                         "swift_ver_location",
                                                                         "index_type",
                                                                         "mdsearch_config",
                                                                         "reshard_status",
                                                                         "new_bucket_instance_id",
                                                                         "sync_policy",
                                                                         "obj_lock"}));
}

TEST(BucketInfoJson, DumpValueForms) {
  ZIBBucketInfo info = full_record();
  info.placement_rule = {"rule", "STANDARD"};
  info.owner = zib_account_id("ZIB12345678901234567");
  EXPECT_EQ(json_member(info, "owner"), "ZIB12345678901234567");
  EXPECT_EQ(json_member(info, "placement_rule"), "rule");
  EXPECT_EQ(json_member(info, "flags"), "1057");
  EXPECT_EQ(json_member(info, "num_shards"), "17");
  EXPECT_EQ(json_member(info, "reshard_status"), "2");
  // The time was set with 123456789 nanoseconds; the text cuts this to six digits, .123456,
  // without rounding.
  EXPECT_EQ(json_member(info, "creation_time"), "2023-11-14T22:13:20.123456+0000");
  EXPECT_EQ(json_member(info, "mdsearch_config"), R"([{"key":"a","val":1},{"key":"b","val":2}])");
}

TEST(BucketInfoJson, DumpReadBackRestoresTheWrittenMembers) {
  ZIBBucketInfo original = full_record();
  original.placement_rule = {"rule", "STANDARD"};
  original.layout.current_index.layout.type = zib::BucketIndexType::Indexless;
  const std::string text = to_json(original);
  ZIBBucketInfo back = from_json(text);
  // The comparison is between dump texts, so it cannot see what dump() leaves out. The two cleared
  // members are the ones that do not survive reading: the new instance id is not read back, and
  // the STANDARD class is not in the text.
  EXPECT_EQ(to_json(back), to_json([&] {
              ZIBBucketInfo expected = original;
              expected.new_bucket_instance_id.clear();
              expected.placement_rule.storage_class.clear();
              return expected;
            }()));
  EXPECT_EQ(back.new_bucket_instance_id, "");
  EXPECT_EQ(back.placement_rule, (zib_placement_rule{"rule", ""}));
  EXPECT_EQ(std::get<zib_user>(back.owner), std::get<zib_user>(original.owner));
  EXPECT_EQ(back.quota, original.quota);
  EXPECT_EQ(back.layout.current_index.layout.normal.num_shards, 17u);
  EXPECT_EQ(back.layout.current_index.layout.normal.min_num_shards, 1u);  // not carried
  EXPECT_EQ(back.layout.current_index.gen, 0u);                           // not carried
  EXPECT_EQ(back.layout.current_index.layout.type, zib::BucketIndexType::Indexless);
}

// ---- the listing entry, the placement pair and the samples ----

TEST(BucketEnt, PlacementRuleDumpsItsTextForm) {
  struct Case {
    zib_placement_rule rule;
    const char* text;
  };
  // Only the exact spelling STANDARD is left out of the text; "standard" counts as a class of its
  // own. An empty class adds no slash.
  const Case cases[] = {
      {{"rule", "STANDARD"}, "rule"},
      {{"rule", "COLD"}, "rule/COLD"},
      {{"rule", "standard"}, "rule/standard"},
      {{"rule", ""}, "rule"},
      {{"", ""}, ""},
  };
  for (const Case& c : cases) {
    ZIBBucketEnt ent;
    ent.placement_rule = c.rule;
    EXPECT_EQ(json_member(ent, "placement_rule"), c.text);
  }
}

TEST(BucketEnt, DumpWritesMembersInOrderWithMtimeAsTimeValue) {
  ZIBBucketEnt ent = ZIBBucketEnt::generate_test_instances().front();
  // The five nanoseconds are below the six digits printed, so the expected text ends in .000000.
  ent.mtime = at(3 * kNs + 5);
  const std::string text = to_json(ent);
  EXPECT_EQ(json_keys(text), (std::vector<std::string>{"bucket", "size", "size_rounded", "mtime",
                                                       "count", "placement_rule"}));
  EXPECT_EQ(json_member(ent, "mtime"), "1970-01-01T00:00:03.000000+0000");
  EXPECT_EQ(json_member(ent, "size"), "1024");
  EXPECT_EQ(json_member(ent, "size_rounded"), "4096");
  EXPECT_EQ(json_member(ent, "count"), "1");
  ZIBBucketEnt zero;
  EXPECT_EQ(json_member(zero, "mtime"), "1970-01-01T00:00:00.000000+0000");
}

TEST(BucketPlacement, DumpWritesBucketBeforePlacementRule) {
  zib_bucket_placement pair;
  // The members are set in the opposite order from the expected keys; the order comes from dump()
  // alone.
  pair.placement_rule = {"rule", "COLD"};
  pair.bucket.name = "b";
  EXPECT_EQ(json_keys(to_json(pair)), (std::vector<std::string>{"bucket", "placement_rule"}));
  EXPECT_EQ(json_member(pair, "placement_rule"), "rule/COLD");
}

TEST(BucketInfoSamples, ListsTheDocumentedInstances) {
  const auto infos = ZIBBucketInfo::generate_test_instances();
  ASSERT_EQ(infos.size(), 2u);
  const ZIBBucketInfo& first = infos.front();
  EXPECT_EQ(first.bucket.tenant, "tenant");
  EXPECT_EQ(first.bucket.name, "bucket");
  EXPECT_EQ(first.bucket.marker, "marker");
  EXPECT_EQ(first.bucket.bucket_id, "10");
  EXPECT_EQ(first.bucket.explicit_placement.data_pool.name, "pool");
  EXPECT_EQ(first.bucket.explicit_placement.index_pool.name, ".index_pool");
  // The sample owner is an account, so comparing with a user named "owner" would fail.
  EXPECT_EQ(first.owner, zib_owner(zib_account_id("owner")));
  EXPECT_EQ(first.flags, 1u);
  // Both samples have an 11-shard index with one matching log of generation 0; the second one
  // differs by its empty bucket.
  for (const ZIBBucketInfo& info : infos) {
    EXPECT_EQ(info.layout.current_index.layout.normal.num_shards, 11u);
    ASSERT_EQ(info.layout.logs.size(), 1u);
    EXPECT_EQ(info.layout.logs[0], in_index_log(0, 11));
  }
  EXPECT_EQ(infos.back().bucket.name, "");

  const auto ents = ZIBBucketEnt::generate_test_instances();
  ASSERT_EQ(ents.size(), 2u);
  EXPECT_EQ(ents.front().bucket.bucket_id, "10");
  EXPECT_EQ(ents.front().size, 1024u);
  EXPECT_EQ(ents.front().size_rounded, 4096u);
  EXPECT_EQ(ents.front().count, 1u);
  // The last entry is a default one, which covers the case of an empty listing entry.
  EXPECT_EQ(ents.back().size, 0u);
}

}  // namespace
