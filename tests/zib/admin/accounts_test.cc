/*
 * Runs the account administration calls against an in-memory store and checks return code, error
 * text, formatted output and stored state together. Each call takes an AdminOpState with the
 * request, finds or builds the account in the store, and sends its output through a flusher that a
 * recording subclass captures. The store can be told to return chosen results for a named
 * operation and keeps a log of its calls, so the tests can also show which operations were not
 * reached. Failures are negative errno values, and not every failure comes with a text.
 */
#include "zib/admin/accounts.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "common/test_context.h"
#include "log/dout_prefix.h"
#include "log/subsystem_map.h"
#include "sal/memory_store.h"
#include "support/json_forms.h"

namespace {

using json_forms::FilteringFormatter;
using zib::account::AdminOpState;
using zib::sal::MemoryStore;

// Twenty bytes, the letters ZIB and seventeen digits, which is the form that create accepts for a
// given id.
constexpr const char* kAcct = "ZIB00000000000000042";

// Keeps each flush's output apart and counts the start calls that reach do_start.
class RecordingFlusher : public ZIBFormatterFlusher {
 public:
  // The base class keeps the same formatter pointer that the command writes to, so the formatter
  // has to outlive the flusher.
  explicit RecordingFlusher(vorn::Formatter* f) : ZIBFormatterFlusher(f) {}
  std::vector<std::string> chunks;
  int starts = 0;

  // Joins the chunks without separators. A JSON document may be spread over several flushes, and
  // only the joined text can be parsed as a whole.
  std::string output() const {
    std::string all;
    for (const auto& c : chunks) all += c;
    return all;
  }

 protected:
  // Taking the text also empties the formatter, so each chunk holds just what was written since
  // the previous flush.
  void do_flush() override { chunks.push_back(formatter->flush_to_string()); }
  void do_start(int r) override {
    EXPECT_EQ(0, r);
    ++starts;
  }
};

class AccountAdminTest : public ::testing::Test {
 protected:
  // The account is seeded with put_account, which does not count as a store_account call. Tests
  // that expect no store_account calls rely on that.
  AccountAdminTest() : store(ctx.cct()), dpp(ctx.cct(), vorn_subsys_zib, "acct: "), flusher(&f) {
    ZIBAccountInfo info;
    info.tenant = "t1";
    info.name = "acme";
    info.email = "ops@acme.test";
    store.put_account(kAcct, info);
  }

  // Uses EXPECT because the fatal ASSERT macros can't be used in a function that returns a value.
  // After a parse failure the caller still gets an object, and the raw text is in the failure
  // message.
  std::unique_ptr<JSONObj> parse_output() const {
    auto obj = std::make_unique<JSONObj>();
    EXPECT_TRUE(obj->parse(flusher.output())) << flusher.output();
    return obj;
  }
  // Reads the output back through the record's own decoder, so comparing the result with the
  // stored account covers the written fields in one step.
  ZIBAccountInfo output_account() const {
    ZIBAccountInfo info;
    info.decode_json(parse_output().get());
    return info;
  }

  // The tenant is t1, the same as the account's, so the user with id u1 appears in listings and
  // messages as t1$u1.
  void add_user(const std::string& id, uint32_t type = TYPE_ZIB, const std::string& path = "/") {
    ZIBUserInfo u;
    u.user_id = zib_user("t1", id);
    u.account_id = zib_account_id(kAcct);
    u.type = type;
    u.path = path;
    store.put_user(u);
  }
  // The bucket belongs to the account and not to a user, which is what makes the account's removal
  // and statistics calls find it.
  void add_bucket(const std::string& name) {
    ZIBBucketInfo info;
    info.bucket.tenant = "t1";
    info.bucket.name = name;
    info.owner = zib_account_id(kAcct);
    store.put_bucket(info);
  }

  static zib_bucket bucket_key(const std::string& name) {
    zib_bucket b;
    b.tenant = "t1";
    b.name = name;
    return b;
  }

  // Gives the page size asked for in each listing call, in call order, so a test can check how a
  // maximum was split into pages.
  std::vector<int64_t> list_user_counts() const {
    std::vector<int64_t> out;
    for (const auto& c : store.call_log())
      if (c.op == "list_account_users") out.push_back(c.max);
    return out;
  }

  // The order of these members matters: they are constructed from top to bottom, and the store and
  // the prefix need the context, just as the flusher needs the formatter.
  vorn::test::ScopedContext ctx;
  MemoryStore store;
  DoutPrefix dpp;
  vorn::JSONFormatter f;
  RecordingFlusher flusher;
  // Shared by the calls of one test and not cleared between them. A test that checks the text
  // after several calls clears it or uses a string of its own, so that an old message can't
  // satisfy the check.
  std::string err;
};

// --- create ---

TEST_F(AccountAdminTest, CreateWithNothingGivenGeneratesAnIdAndStoresTheDefaults) {
  AdminOpState op;
  ASSERT_EQ(0, zib::account::create(&dpp, &store, op, err, flusher, null_yield));

  const ZIBAccountInfo out = output_account();
  // The generated id has the same form that is demanded of a given one: 3 letters and 17 digits
  // make 20 bytes.
  EXPECT_TRUE(std::regex_match(out.id, std::regex("ZIB[0-9]{17}"))) << out.id;
  EXPECT_EQ("", out.name);
  // The id is known only from the output, so the stored record is looked up with it. Checking the
  // optional first keeps a missing account from being dereferenced.
  auto stored = store.account_info(out.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, out);
  EXPECT_EQ("", stored->tenant);
  EXPECT_EQ("", stored->name);
  EXPECT_EQ("", stored->email);
  // The fields are maximum size, maximum objects, enabled flag and raw flag, with -1 as the limit
  // when none is configured.
  EXPECT_EQ((ZIBQuotaInfo{-1, -1, false, false}), stored->quota);
  EXPECT_EQ((ZIBQuotaInfo{-1, -1, false, false}), stored->bucket_quota);
  EXPECT_EQ(1000, stored->max_users);
  EXPECT_EQ(1000, stored->max_roles);
  EXPECT_EQ(1000, stored->max_groups);
  EXPECT_EQ(1000, stored->max_buckets);
  EXPECT_EQ(4, stored->max_access_keys);
  EXPECT_EQ(1, flusher.starts);
  EXPECT_TRUE(flusher.did_flush());
}

TEST_F(AccountAdminTest, CreateTakesGivenFieldsAndDefaultQuotasButNotTheQuotaFields) {
  // Set before create runs, because the defaults are taken from the configuration when the account
  // is made.
  ctx.cct()->_conf.set_val("zib_account_default_quota_max_size", "4096");
  ctx.cct()->_conf.set_val("zib_bucket_default_quota_max_objects", "10");
  AdminOpState op;
  op.account_id = "ZIB12345678901234567";
  op.tenant = "t2";
  op.account_name = "beta";
  op.email = "b@beta.test";
  op.max_users = 5;
  op.max_access_keys = 2;
  // These quota fields are filled in to show that create passes over them: neither the 77 objects
  // nor the disabled flag ends up in the stored account.
  op.quota_scope = "account";
  op.quota_max_objects = 77;
  op.quota_enabled = false;

  ASSERT_EQ(0, zib::account::create(&dpp, &store, op, err, flusher, null_yield));

  auto stored = store.account_info("ZIB12345678901234567");
  ASSERT_TRUE(stored);
  EXPECT_EQ("t2", stored->tenant);
  EXPECT_EQ("beta", stored->name);
  EXPECT_EQ("b@beta.test", stored->email);
  EXPECT_EQ(5, stored->max_users);
  EXPECT_EQ(2, stored->max_access_keys);
  EXPECT_EQ(1000, stored->max_roles);
  // A configured default limit also turns its quota on. The account quota gets 4096 bytes with
  // objects left at -1, the bucket quota gets 10 objects with size left at -1, and both are
  // enabled.
  EXPECT_EQ((ZIBQuotaInfo{4096, -1, true, false}), stored->quota);
  EXPECT_EQ((ZIBQuotaInfo{-1, 10, true, false}), stored->bucket_quota);
  EXPECT_EQ(*stored, output_account());
}

TEST_F(AccountAdminTest, CreateRefusesInvalidNamesAndIdsBeforeStoring) {
  struct Case {
    const char* id;
    const char* name;
    const char* text;
  };
  // The first id has 3 letters and 16 digits, which makes 19 bytes. The XYZ id and the one ending
  // in x have the full 20, so they get past the length check and fail for their own reason.
  const Case cases[] = {
      {"ZIB1234567890123456", "", "account id must be 20 bytes long"},
      {"ZIB1234567890123456", "a$b", "account name must not contain $"},  // name first
      {"XYZ12345678901234567", "", "account id must start with ZIB"},
      {"ZIB1234567890123456x", "", "account id must end with numeric digits"},
      {"", "a:b", "account name must not contain :"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AdminOpState op;
    op.account_id = c.id;
    op.account_name = c.name;
    std::string text;
    EXPECT_EQ(-22, zib::account::create(&dpp, &store, op, text, flusher, null_yield));
    EXPECT_EQ(c.text, text);
  }
  // A refusal happens before anything is stored or started, so a caller sees no partial output
  // next to the error.
  EXPECT_EQ(0, store.calls("store_account"));
  EXPECT_EQ(0, flusher.starts);
  EXPECT_EQ("", flusher.output());
}

TEST_F(AccountAdminTest, CreateNeverOverwritesAnExistingAccount) {
  AdminOpState op;
  op.account_id = kAcct;
  op.account_name = "other";
  // The id is valid but taken, which gives -17 with an empty text. Callers have to go by the code
  // here, as no message explains it.
  EXPECT_EQ(-17, zib::account::create(&dpp, &store, op, err, flusher, null_yield));
  EXPECT_EQ("", err);
  EXPECT_EQ("acme", store.account_info(kAcct)->name);
  EXPECT_EQ("", flusher.output());
}

TEST(FormatterFlusher, StartRunsOnceAndFlushWritesOutWhatTheFormatterHolds) {
  vorn::JSONFormatter f;
  RecordingFlusher flusher(&f);
  EXPECT_FALSE(flusher.did_start());
  flusher.start(0);
  flusher.start(0);
  EXPECT_EQ(1, flusher.starts);
  EXPECT_TRUE(flusher.did_start());
  EXPECT_FALSE(flusher.did_flush());
  // At the top level the name isn't written, so the output is just 1 and not an object with a
  // member n.
  encode_json("n", 1, &f);
  flusher.flush();
  EXPECT_TRUE(flusher.did_flush());
  EXPECT_EQ((std::vector<std::string>{"1"}), flusher.chunks);

  std::ostringstream os;
  vorn::JSONFormatter g;
  ZIBStreamFlusher stream(&g, os);
  g.open_array_section("a");
  encode_json("s", "x", &g);
  g.close_section();
  // This flusher was never started, and its flush still writes the formatter's content to the
  // stream.
  stream.flush();
  EXPECT_EQ("[\"x\"]", os.str());
}

TEST(AccountAdminOutput, TheFormattersEncodeFilterMayTakeOverTheAccountRecord) {
  FilteringFormatter f;
  // The handler replaces the whole record by a string. This works only because info writes the
  // account through the encoder, which consults the formatter's filter.
  f.filter.register_type<ZIBAccountInfo>(
      [](std::string_view name, const ZIBAccountInfo& info, vorn::Formatter* out) {
        out->dump_string(name, "account " + info.name);
      });
  vorn::test::ScopedContext ctx;
  MemoryStore store(ctx.cct());
  ZIBAccountInfo info;
  info.name = "acme";
  store.put_account(kAcct, info);
  DoutPrefix dpp(ctx.cct(), vorn_subsys_zib, "");
  RecordingFlusher flusher(&f);
  AdminOpState op;
  op.account_id = kAcct;
  std::string err;
  ASSERT_EQ(0, zib::account::info(&dpp, &store, op, err, flusher, null_yield));
  EXPECT_EQ("\"account acme\"", flusher.output());
}

// --- info and lookup ---

TEST_F(AccountAdminTest, InfoFindsTheAccountByIdThenNameThenEmail) {
  struct Case {
    const char* what;
    AdminOpState op;
    int expected;
  };
  AdminOpState by_id, by_name, by_email, id_wins, wrong_tenant, missing;
  by_id.account_id = kAcct;
  by_name.tenant = "t1";
  by_name.account_name = "acme";
  by_email.email = "ops@acme.test";
  id_wins.account_id = kAcct;
  // No account has this name. The lookup still succeeds, so once an id is given the name is
  // neither used nor compared.
  id_wins.account_name = "nobody";
  wrong_tenant.account_name = "acme";  // the name is looked up in the empty tenant
  missing.account_id = "ZIB99999999999999999";
  const Case cases[] = {
      {"by id", by_id, 0},
      {"by name", by_name, 0},
      {"by email", by_email, 0},
      {"id before name", id_wins, 0},
      {"name in another tenant", wrong_tenant, -2},
      {"missing id", missing, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what an earlier row left in the formatter and in the chunks, so that the output holds
    // a single document or nothing at all.
    f.reset();
    flusher.chunks.clear();
    std::string text;
    EXPECT_EQ(c.expected, zib::account::info(&dpp, &store, c.op, text, flusher, null_yield));
    EXPECT_EQ("", text);
    if (c.expected == 0) {
      // Whichever key was used, the output has to be the full stored record, not just the fields
      // that were asked for.
      EXPECT_EQ(*store.account_info(kAcct), output_account());
    } else {
      EXPECT_EQ("", flusher.output());
    }
  }
}

TEST_F(AccountAdminTest, LookupWithoutAKeyNamesWhatIsRequired) {
  AdminOpState none;
  AdminOpState email_only;
  email_only.email = "ops@acme.test";
  EXPECT_EQ(-22, zib::account::info(&dpp, &store, none, err, flusher, null_yield));
  EXPECT_EQ("requires --account-id or --account-name or --email", err);
  // Modify and remove refuse a request without a key in the same way as info, with -22.
  EXPECT_EQ(-22, zib::account::modify(&dpp, &store, none, err, flusher, null_yield));
  EXPECT_EQ(-22, zib::account::remove(&dpp, &store, none, err, flusher, null_yield));
  // stats and list_users look up by id or name only.
  for (const AdminOpState& op : {none, email_only}) {
    err.clear();
    EXPECT_EQ(-22, zib::account::stats(&dpp, &store, op, false, false, err, flusher, null_yield));
    EXPECT_EQ("requires account id or name", err);
    err.clear();
    EXPECT_EQ(-22, zib::account::list_users(&dpp, &store, op, "", "", false, 0, false, err, flusher,
                                            null_yield));
    EXPECT_EQ("requires account id or name", err);
  }
  EXPECT_EQ(0, flusher.starts);
  EXPECT_EQ("", flusher.output());
}

// --- modify ---

TEST_F(AccountAdminTest, ModifyAppliesGivenFieldsAndTheQuotaOfAnExactScope) {
  struct Case {
    const char* scope;
    bool account_quota_changes;
    bool bucket_quota_changes;
  };
  // The scope has to match exactly. "Account" with a capital and the empty scope change no quota,
  // yet the call succeeds and the other fields are still applied.
  const Case cases[] = {
      {"account", true, false},
      {"bucket", false, true},
      {"Account", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope);
    // Every row stores the account afresh, because the row before has renamed it and may have
    // changed a quota. The raw flag starts as true, which is not the default, so that losing it
    // would show.
    ZIBAccountInfo before;
    before.tenant = "t1";
    before.name = "acme";
    before.quota.check_on_raw = true;
    before.bucket_quota.check_on_raw = true;
    store.put_account(kAcct, before);

    AdminOpState op;
    op.account_id = kAcct;
    op.tenant = "t1";  // the tenant it already has
    op.account_name = "acme2";
    // Stored as it is given: the name has to pass a check, but this text, which isn't an address,
    // is accepted.
    op.email = "not-checked";
    op.max_buckets = 3;
    op.quota_scope = c.scope;
    // 1 << 20 is 1048576 bytes. No object limit is given, so that limit stays at -1 even in the
    // quota that changes.
    op.quota_max_size = 1 << 20;
    op.quota_enabled = true;
    f.reset();
    flusher.chunks.clear();
    ASSERT_EQ(0, zib::account::modify(&dpp, &store, op, err, flusher, null_yield));

    const ZIBAccountInfo after = *store.account_info(kAcct);
    EXPECT_EQ("acme2", after.name);
    EXPECT_EQ("not-checked", after.email);
    EXPECT_EQ(3, after.max_buckets);
    // A limit that is not given keeps its stored value and isn't set to zero.
    EXPECT_EQ(1000, after.max_users);
    const ZIBQuotaInfo changed{1 << 20, -1, true, true};  // the raw flag stays
    const ZIBQuotaInfo unchanged{-1, -1, false, true};
    EXPECT_EQ(c.account_quota_changes ? changed : unchanged, after.quota);
    EXPECT_EQ(c.bucket_quota_changes ? changed : unchanged, after.bucket_quota);
    EXPECT_EQ(after, output_account());
  }
}

// Both requests find the account by id and are refused before the store is written. The call count
// and the old name show that no part of the change was kept.
TEST_F(AccountAdminTest, ModifyRefusesATenantChangeAndAnInvalidName) {
  struct Case {
    const char* tenant;
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"t9", "", "cannot modify account tenant"},
      {"", "bad$name", "account name must not contain $"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AdminOpState op;
    op.account_id = kAcct;
    op.tenant = c.tenant;
    op.account_name = c.name;
    std::string text;
    EXPECT_EQ(-22, zib::account::modify(&dpp, &store, op, text, flusher, null_yield));
    EXPECT_EQ(c.text, text);
  }
  EXPECT_EQ(0, store.calls("store_account"));
  EXPECT_EQ("acme", store.account_info(kAcct)->name);
  EXPECT_EQ("", flusher.output());
}

TEST_F(AccountAdminTest, ModifyReturnsAStoreFailureWithoutText) {
  // The next store_account call returns this value instead of storing. It has to come back
  // unchanged, with no text and no output.
  store.script("store_account", {-125});
  AdminOpState op;
  // No tenant is given although the account has t1, and the call still gets as far as storing. An
  // absent tenant is not taken as a request to change it.
  op.account_id = kAcct;
  op.max_users = 1;
  EXPECT_EQ(-125, zib::account::modify(&dpp, &store, op, err, flusher, null_yield));
  EXPECT_EQ("", err);
  EXPECT_EQ("", flusher.output());
}

// --- stats ---

TEST_F(AccountAdminTest, StatsSyncsOrResetsThenWritesTheTotals) {
  struct Case {
    bool sync;
    bool reset;
    int syncs;
    int resets;
  };
  const Case cases[] = {
      {false, false, 0, 0}, {true, false, 1, 0}, {false, true, 0, 1}, {true, true, 1, 0}};
  // Statistics are kept for owners, which may be users or accounts, so the account id is wrapped
  // in the owner type.
  const zib_owner owner{zib_account_id(kAcct)};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "sync " << c.sync << " reset " << c.reset);
    vorn::test::ScopedContext local;
    // Each row has its own store, formatter and flusher. Call counts then start at zero, and
    // totals cleared by one row can't affect the next.
    MemoryStore s(local.cct());
    ZIBAccountInfo info;
    info.tenant = "t1";
    s.put_account(kAcct, info);
    MemoryStore::OwnerStats totals;
    totals.stats.size = 100;
    totals.stats.num_objects = 2;
    s.set_owner_stats(owner, totals);
    vorn::JSONFormatter jf;
    RecordingFlusher fl(&jf);
    AdminOpState op;
    op.account_id = kAcct;

    ASSERT_EQ(0, zib::account::stats(&dpp, &s, op, c.sync, c.reset, err, fl, null_yield));
    // When both flags are set both operations run, each of them once.
    EXPECT_EQ(c.syncs, s.calls("complete_flush_stats"));
    EXPECT_EQ(c.resets, s.calls("reset_stats"));

    auto out = std::make_unique<JSONObj>();
    ASSERT_TRUE(out->parse(fl.output())) << fl.output();
    JSONObj* stats = out->find_obj("stats");
    ASSERT_NE(nullptr, stats);
    // A sync or reset of an account without buckets leaves zero totals.
    const bool kept = !c.sync && !c.reset;
    EXPECT_EQ(kept ? "100" : "0", stats->find_obj("size")->get_data());
    EXPECT_EQ(kept ? "2" : "0", stats->find_obj("num_objects")->get_data());
    EXPECT_NE(nullptr, stats->find_obj("size_utilized"));
    EXPECT_NE(nullptr, out->find_obj("last_synced"));
    EXPECT_NE(nullptr, out->find_obj("last_updated"));
  }
}

TEST_F(AccountAdminTest, StatsWritesTheTimesInTheSupportLibrarysForm) {
  MemoryStore::OwnerStats totals;
  // 1700000000 seconds after the epoch is 22:13:20 UTC on 14 November 2023. The expected text adds
  // six fraction digits and a numeric zone offset.
  totals.last_synced = vorn::real_time(std::chrono::seconds(1700000000));
  totals.last_updated = vorn::real_time(std::chrono::seconds(1700000001));
  store.set_owner_stats(zib_account_id(kAcct), totals);
  AdminOpState op;
  op.account_id = kAcct;
  ASSERT_EQ(0, zib::account::stats(&dpp, &store, op, false, false, err, flusher, null_yield));
  // Each time is searched for in the raw output, so the test fixes its exact form but not its
  // place among the other fields.
  for (const char* text : {R"("last_synced":"2023-11-14T22:13:20.000000+0000")",
                           R"("last_updated":"2023-11-14T22:13:21.000000+0000")"}) {
    EXPECT_NE(std::string::npos, flusher.output().find(text)) << flusher.output();
  }
}

TEST_F(AccountAdminTest, StatsNamesEachFailure) {
  struct Case {
    const char* what;
    const char* op;
    int result;
    bool sync;
    bool reset;
    const char* text;
  };
  // Each row names the store operation that fails. Sync fails through list_buckets, since syncing
  // goes through the account's buckets. A failure to load the statistics themselves returns its
  // code with an empty text.
  const Case cases[] = {
      {"lookup", "load_account_by_id", -5, false, false, "failed to load account"},
      {"sync", "list_buckets", -5, true, false, "failed to sync account stats"},
      {"reset", "reset_stats", -5, false, true, "failed to reset account stats"},
      {"load", "load_stats", -5, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store.set_owner_stats(zib_account_id(kAcct), {});
    // The scripted result is used up by one call. The failing account lookup of the first row
    // doesn't return in later rows, which have to load the account to reach their own failure.
    store.script(c.op, {c.result});
    AdminOpState op;
    op.account_id = kAcct;
    std::string text;
    EXPECT_EQ(c.result,
              zib::account::stats(&dpp, &store, op, c.sync, c.reset, text, flusher, null_yield));
    EXPECT_EQ(c.text, text);
  }
  AdminOpState missing;
  missing.account_id = "ZIB99999999999999999";
  // An account that doesn't exist gives the same text as a failed load, so only the code, -2
  // instead of -5, tells the two apart.
  EXPECT_EQ(-2, zib::account::stats(&dpp, &store, missing, false, false, err, flusher, null_yield));
  EXPECT_EQ("failed to load account", err);
  EXPECT_EQ("", flusher.output());
}

// --- list_users ---

TEST_F(AccountAdminTest, ListUsersWithoutMaximumWritesOnlyTheKeysArrayPageByPage) {
  // Starting at 1000 gives all ids four digits, so their order as text is the same as their order
  // as numbers.
  for (int i = 0; i < 250; ++i) add_user(std::string("u").append(std::to_string(1000 + i)));
  AdminOpState op;
  op.account_id = kAcct;
  ASSERT_EQ(0, zib::account::list_users(&dpp, &store, op, "", "", false, 0, false, err, flusher,
                                        null_yield));

  auto out = parse_output();
  ASSERT_TRUE(out->is_array());
  const auto keys = out->get_array_elements();
  ASSERT_EQ(250u, keys.size());
  EXPECT_EQ("t1$u1000", keys.front());
  EXPECT_EQ("t1$u1249", keys.back());
  // Without a maximum each request asks for 100. The 250 users come as 100, 100 and 50, and the
  // listing ends after the third page.
  EXPECT_EQ((std::vector<int64_t>{100, 100, 100}), list_user_counts());
  EXPECT_EQ(4u, flusher.chunks.size());  // one per page, then the closing flush
  EXPECT_EQ(1, flusher.starts);
}

TEST_F(AccountAdminTest, ListUsersWithMaximumAsksForTheRemainderAndWritesTheMarker) {
  for (int i = 0; i < 300; ++i) add_user(std::string("u").append(std::to_string(1000 + i)));
  AdminOpState op;
  // A lookup by name needs the tenant as well, because names are looked up within one tenant.
  op.account_name = "acme";
  op.tenant = "t1";
  ASSERT_EQ(0, zib::account::list_users(&dpp, &store, op, "", "", true, 150, false, err, flusher,
                                        null_yield));
  // The second request asks for 150 - 100 = 50, so no more users are fetched than may be written.
  EXPECT_EQ((std::vector<int64_t>{100, 50}), list_user_counts());
  auto out = parse_output();
  EXPECT_EQ(150u, out->find_obj("keys")->get_array_elements().size());
  const std::string marker = out->find_obj("marker")->get_data();
  // The marker is the last user written: 150 users from u1000 on end at u1149.
  EXPECT_EQ("t1$u1149", marker);

  // The marker continues the listing where it stopped.
  f.reset();
  flusher.chunks.clear();
  // The marker itself is not listed again. The rest runs from u1150 to u1299, which is 150 users
  // and fewer than the 1000 allowed, so the listing is complete and has no marker.
  ASSERT_EQ(0, zib::account::list_users(&dpp, &store, op, "", marker, true, 1000, false, err,
                                        flusher, null_yield));
  auto rest = parse_output();
  const auto keys = rest->find_obj("keys")->get_array_elements();
  ASSERT_EQ(150u, keys.size());
  EXPECT_EQ("t1$u1150", keys.front());
  EXPECT_EQ(nullptr, rest->find_obj("marker"));
}

TEST_F(AccountAdminTest, ListUsersRootOnlyCountsSkippedUsersAgainstTheMaximum) {
  add_user("a-plain");
  add_user("b-plain");
  add_user("c-root", TYPE_ROOT);
  AdminOpState op;
  op.account_id = kAcct;
  // The maximum of 2 is spent on the two plain users, although neither is written. The keys are
  // empty but the marker is present, so a caller must go on while there is a marker and not stop
  // at an empty page.
  ASSERT_EQ(0, zib::account::list_users(&dpp, &store, op, "", "", true, 2, true, err, flusher,
                                        null_yield));
  auto out = parse_output();
  EXPECT_TRUE(out->find_obj("keys")->get_array_elements().empty());
  EXPECT_EQ("t1$b-plain", out->find_obj("marker")->get_data());

  f.reset();
  flusher.chunks.clear();
  // Without a maximum the listing runs on past the plain users and reaches the root user. The
  // output is then the bare array, with no keys member around it.
  ASSERT_EQ(0, zib::account::list_users(&dpp, &store, op, "", "", false, 0, true, err, flusher,
                                        null_yield));
  EXPECT_EQ((std::vector<std::string>{"t1$c-root"}), parse_output()->get_array_elements());
}

TEST_F(AccountAdminTest, ListUsersFollowsThePathPrefix) {
  add_user("dev1", TYPE_ZIB, "/dev/");
  add_user("ops1", TYPE_ZIB, "/ops/");
  AdminOpState op;
  op.account_id = kAcct;
  // The prefix is compared with the user's path and not with its name, so only the user under
  // /dev/ is written.
  ASSERT_EQ(0, zib::account::list_users(&dpp, &store, op, "/dev/", "", false, 0, false, err,
                                        flusher, null_yield));
  EXPECT_EQ((std::vector<std::string>{"t1$dev1"}), parse_output()->get_array_elements());
}

TEST_F(AccountAdminTest, ListUsersTreatsNotFoundAsAnEmptyListing) {
  // A not found result from the listing is taken as the end and not as an error. The call returns
  // 0 and still writes a complete document with an empty keys array.
  store.script("list_account_users", {-2});
  AdminOpState op;
  op.account_id = kAcct;
  ASSERT_EQ(0, zib::account::list_users(&dpp, &store, op, "", "", true, 10, false, err, flusher,
                                        null_yield));
  auto out = parse_output();
  EXPECT_TRUE(out->find_obj("keys")->get_array_elements().empty());
  EXPECT_EQ(nullptr, out->find_obj("marker"));
}

TEST_F(AccountAdminTest, ListUsersFailureAfterAPageLeavesThatPageFlushed) {
  for (int i = 0; i < 150; ++i) add_user(std::string("u").append(std::to_string(1000 + i)));
  // The 0 lets the first call run normally and the -5 fails the second. The first page, u1000 to
  // u1099, has been flushed by then.
  store.script("list_account_users", {0, -5});
  AdminOpState op;
  op.account_id = kAcct;
  EXPECT_EQ(-5, zib::account::list_users(&dpp, &store, op, "", "", false, 0, false, err, flusher,
                                         null_yield));
  EXPECT_EQ("failed to list users", err);
  // There is no closing flush after the failure, so the output is an unfinished document. That is
  // why the chunk is searched as text and not parsed.
  ASSERT_EQ(1u, flusher.chunks.size());
  EXPECT_NE(std::string::npos, flusher.chunks[0].find("t1$u1099"));
}

// --- remove ---

TEST_F(AccountAdminTest, RemoveWithoutPurgeRefusesAnAccountThatOwnsAnything) {
  const zib_account_id acct(kAcct);
  // The fill function puts a single thing into a new store. That ties each refusal to one kind of
  // member, and it shows that a bucket is refused with -17 where the others give -39.
  struct Case {
    const char* what;
    std::function<void(MemoryStore&)> fill;
    int expected;
    const char* text;
  };
  const Case cases[] = {
      {"user",
       [&](MemoryStore& s) {
         ZIBUserInfo u;
         u.user_id = zib_user("t1", "u1");
         u.account_id = acct;
         s.put_user(u);
       },
       -39, "The account cannot be deleted until all users are removed."},
      {"bucket",
       [&](MemoryStore& s) {
         ZIBBucketInfo b;
         b.bucket = bucket_key("b1");
         b.owner = acct;
         s.put_bucket(b);
       },
       -17, "The account cannot be deleted until all buckets are removed."},
      {"role",
       [&](MemoryStore& s) {
         s.put_role({"r1", "role1", "/", "t1", acct});
       },
       -39, "The account cannot be deleted until all roles are removed."},
      {"group",
       [&](MemoryStore& s) {
         s.put_group({"g1", "t1", "grp", "/", acct});
       },
       -39, "The account cannot be deleted until all groups are removed."},
      {"oidc",
       [&](MemoryStore& s) {
         s.put_oidc_provider({"https://idp.test", acct});
       },
       -39, "The account cannot be deleted until all OpenIDConnectProviders are removed."},
      {"topic", [&](MemoryStore& s) { s.put_topic("t1", "news"); }, -39,
       "The account cannot be deleted until all topics are removed."},
  };
  AdminOpState op;
  op.account_id = kAcct;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new store for each row keeps the members of earlier rows out. One left over could cause
    // the refusal instead of the thing being tested.
    vorn::test::ScopedContext local;
    MemoryStore s(local.cct());
    ZIBAccountInfo info;
    info.tenant = "t1";
    s.put_account(kAcct, info);
    c.fill(s);
    std::string text;
    EXPECT_EQ(c.expected, zib::account::remove(&dpp, &s, op, text, flusher, null_yield));
    EXPECT_EQ(c.text, text);
    EXPECT_TRUE(s.account_info(kAcct));
    // Without purge nothing may be taken away before the refusal, so no removal call is allowed in
    // the log. Roles are removed through delete_obj, which is why that name is in the list.
    for (const char* removal :
         {"remove_user", "load_bucket", "remove_bucket", "delete_obj", "remove_group",
          "remove_oidc_provider", "remove_topic", "delete_account"}) {
      EXPECT_EQ(0, s.calls(removal)) << removal;
    }
  }
  EXPECT_EQ("", flusher.output());
}

TEST_F(AccountAdminTest, RemoveOfAnEmptyAccountDeletesIt) {
  AdminOpState op;
  // Removal accepts the email as the only key, as info does. It writes no output on success, so
  // the flusher isn't even started.
  op.email = "ops@acme.test";
  EXPECT_EQ(0, zib::account::remove(&dpp, &store, op, err, flusher, null_yield));
  EXPECT_FALSE(store.account_info(kAcct));
  EXPECT_EQ(0, flusher.starts);
}

TEST_F(AccountAdminTest, RemoveWithPurgeRemovesEverythingThenTheAccount) {
  // The deletion lines are logged at priority 1, as checked below, and this sets the zib level to
  // match.
  ctx.cct()->_conf.set_val("debug_zib", "1");
  add_user("u1");
  add_bucket("b1");
  // An object is put into the bucket so that the purge has to cope with a bucket that isn't empty.
  ASSERT_TRUE(store.put_object(bucket_key("b1"), {"o", "", ""}, zib_account_id(kAcct)));
  store.put_role({"r1", "role1", "/", "t1", zib_account_id(kAcct)});
  store.put_group({"g1", "t1", "grp", "/", zib_account_id(kAcct)});
  store.put_oidc_provider({"https://idp.test/x", zib_account_id(kAcct)});
  store.put_topic("t1", "news");
  AdminOpState op;
  op.account_id = kAcct;
  op.purge = true;

  ASSERT_EQ(0, zib::account::remove(&dpp, &store, op, err, flusher, null_yield));

  EXPECT_FALSE(store.account_info(kAcct));
  EXPECT_FALSE(store.user_info(zib_user("t1", "u1")));
  EXPECT_FALSE(store.bucket_info(bucket_key("b1")));
  EXPECT_FALSE(store.has_role("r1"));
  EXPECT_FALSE(store.has_group("g1"));
  EXPECT_TRUE(store.oidc_providers(kAcct).empty());
  EXPECT_FALSE(store.has_topic("t1", "news"));
  // The lines also fix the order of the purge: users, buckets, roles, groups, providers, topics.
  // Removing the account itself adds no line. The bucket is logged without its tenant, while the
  // user has it.
  EXPECT_EQ((std::vector<std::string>{
                "acct: Deleted account user t1$u1", "acct: Deleted account bucket b1",
                "acct: Deleted account role role1", "acct: Deleted account group g1",
                "acct: Deleted account oidc provider https://idp.test/x",
                "acct: Deleted account topic news"}),
            ctx.texts());
  for (const auto& e : ctx.captured()) EXPECT_EQ(1, e.prio);
  // The provider is removed by its URL without the scheme.
  for (const auto& c : store.call_log()) {
    if (c.op == "remove_oidc_provider") {
      EXPECT_EQ("idp.test/x", c.target);
    }
  }
}

// The names are the account members' own choice: none may end a log line and forge another.
TEST_F(AccountAdminTest, RemoveWithPurgeLogsMemberNamesEscaped) {
  ctx.cct()->_conf.set_val("debug_zib", "1");
  // The second half of this id looks like a complete log line. Written raw it would appear as a
  // deletion that never took place.
  add_user("u\nacct: Deleted account user admin");
  add_bucket("b\r\n1");
  store.put_role({"r1", "role\x1b[2J", "/", "t1", zib_account_id(kAcct)});
  store.put_group({"g\x7f", "t1", "grp", "/", zib_account_id(kAcct)});
  store.put_oidc_provider({"https://idp.test/x\n", zib_account_id(kAcct)});
  // The two bytes c2 9b are the UTF-8 form of the single control character U+009B, so they have to
  // come out as one escape and not as two.
  store.put_topic("t1", "news\xc2\x9b");
  AdminOpState op;
  op.account_id = kAcct;
  op.purge = true;

  ASSERT_EQ(0, zib::account::remove(&dpp, &store, op, err, flusher, null_yield));
  EXPECT_EQ(
      (std::vector<std::string>{
          R"(acct: Deleted account user t1$u\nacct: Deleted account user admin)",
          R"(acct: Deleted account bucket b\r\n1)", R"(acct: Deleted account role role\u001b[2J)",
          R"(acct: Deleted account group g\u007f)",
          R"(acct: Deleted account oidc provider https://idp.test/x\n)",
          R"(acct: Deleted account topic news\u009b)"}),
      ctx.texts());
}

TEST_F(AccountAdminTest, RemoveWithPurgeStopsAtTheFirstFailureKeepingWhatWasRemoved) {
  add_user("u1");
  add_user("u2");
  add_user("u3");
  // The first removal goes through and the second fails, so u1 is gone and u3 is never reached.
  // Nothing is rolled back, and the account stays, so that the call can be repeated for what
  // remains.
  store.script("remove_user", {0, -13});
  AdminOpState op;
  op.account_id = kAcct;
  op.purge = true;
  EXPECT_EQ(-13, zib::account::remove(&dpp, &store, op, err, flusher, null_yield));
  EXPECT_EQ("unable to delete user t1$u2", err);
  EXPECT_FALSE(store.user_info(zib_user("t1", "u1")));
  EXPECT_TRUE(store.user_info(zib_user("t1", "u2")));
  EXPECT_TRUE(store.user_info(zib_user("t1", "u3")));
  EXPECT_TRUE(store.account_info(kAcct));
}

TEST_F(AccountAdminTest, RemoveNamesEachListingAndRemovalFailure) {
  struct Case {
    const char* op;
    const char* text;
  };
  // The texts follow one pattern: listing failures name the kind of member, while failures to load
  // or remove name the single member. The delete_obj row is the removal of a role.
  const Case cases[] = {
      {"list_account_users", "Unable to list account users"},
      {"list_buckets", "Unable to list account buckets"},
      {"list_account_roles", "Unable to list account roles"},
      {"list_account_groups", "Unable to list account groups"},
      {"list_account_oidc_providers", "Unable to list account oidc providers"},
      {"list_account_topics", "Unable to list account topics"},
      {"load_bucket", "unable to load bucket b1"},
      {"remove_bucket", "unable to delete bucket b1"},
      {"delete_obj", "unable to delete role role1"},
      {"remove_group", "unable to delete group g1"},
      {"remove_oidc_provider", "unable to delete oidc provider https://idp.test"},
      {"remove_topic", "unable to delete topic news"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    vorn::test::ScopedContext local;
    MemoryStore s(local.cct());
    // This account has no tenant, so the bucket, the group, the role and the topic are stored with
    // an empty one too. The topic is found through the tenant, as it carries no account id.
    s.put_account(kAcct, ZIBAccountInfo{});
    ZIBBucketInfo b;
    b.bucket.name = "b1";
    b.owner = zib_account_id(kAcct);
    s.put_bucket(b);
    s.put_role({"r1", "role1", "/", "", zib_account_id(kAcct)});
    s.put_group({"g1", "", "grp", "/", zib_account_id(kAcct)});
    s.put_oidc_provider({"https://idp.test", zib_account_id(kAcct)});
    s.put_topic("", "news");
    // Only the named operation fails. The kinds purged before it are removed normally, and
    // whichever step fails, the account itself must remain.
    s.script(c.op, {-5});
    AdminOpState op;
    op.account_id = kAcct;
    op.purge = true;
    std::string text;
    EXPECT_EQ(-5, zib::account::remove(&dpp, &s, op, text, flusher, null_yield));
    EXPECT_EQ(c.text, text);
    EXPECT_TRUE(s.account_info(kAcct));
  }
}

TEST_F(AccountAdminTest, RemoveReturnsTheDeletionResult) {
  // The account is empty, so the checks pass and the call reaches the deletion itself. Its result
  // is returned unchanged and without a text.
  store.script("delete_account", {-125});
  AdminOpState op;
  op.account_id = kAcct;
  EXPECT_EQ(-125, zib::account::remove(&dpp, &store, op, err, flusher, null_yield));
  EXPECT_EQ("", err);
}

}  // namespace
