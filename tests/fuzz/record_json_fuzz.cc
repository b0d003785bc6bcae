// The records' JSON forms: user, bucket, account and group records, sync policy, quota, rate
// limits, and the layout, website and object-lock members of the bucket record. Each reader
// refuses values that do not fit only with JSONDecoder::err; what it reads writes out as JSON
// that reads back without error, and from the second reading on the written text (and the
// record, where it compares) no longer changes. Input: one JSON document, read by every record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/json_codec.h"
#include "support/fuzz_fixture.h"
#include "zib/records/account_info.h"
#include "zib/records/bucket_info.h"
#include "zib/records/bucket_layout.h"
#include "zib/records/group_info.h"
#include "zib/records/quota.h"
#include "zib/records/ratelimit.h"
#include "zib/records/sync_policy.h"
#include "zib/records/user_info.h"
#include "zib/xml/object_lock.h"
#include "zib/xml/website.h"

namespace {

// A record's members in one object, as the record's dump writes them.
template <class T>
std::string dump_text(const T& v) {
  vorn::JSONFormatter f;
  f.open_object_section("");
  v.dump(&f);
  f.close_section();
  return f.flush_to_string();
}

template <class T>
void dump_read(T& v, JSONObj* obj) {
  v.decode_json(obj);
}

// The layout has free codecs and is written as a named member.
std::string layout_text(const zib::BucketLayout& l) {
  vorn::JSONFormatter f;
  f.open_object_section("");
  encode_json("layout", l, &f);
  f.close_section();
  return f.flush_to_string();
}

void layout_read(zib::BucketLayout& l, JSONObj* obj) { JSONDecoder::decode_json("layout", l, obj); }

template <class T>
bool same(const T& a, const T& b) {
  if constexpr (requires { a == b; }) {
    return a == b;
  } else {
    return true;
  }
}

// Reads a T from `root`; when that succeeds, the text it writes must read back, and the second
// and third readings must agree.
template <class T, class Read, class Write>
void check(JSONObj* root, Read read, Write write) {
  T v{};
  try {
    read(v, root);
  } catch (const JSONDecoder::err&) {
    return;
  }
  const auto reread = [&](const std::string& text, T& out) {
    JSONObj back;
    if (!back.parse(text)) std::abort();
    try {
      read(out, &back);
    } catch (const JSONDecoder::err&) {
      std::abort();
    }
  };
  T second{};
  reread(write(v), second);
  const std::string text = write(second);
  T third{};
  reread(text, third);
  if (write(third) != text || !same(second, third)) std::abort();
}

template <class T>
void check_dump(JSONObj* root) {
  check<T>(root, dump_read<T>, dump_text<T>);
}

// A key item names its sub-user after the first ":" of its "user" text, so the keys of a user
// whose own text holds ":" do not read back as written; such records are only read.
void check_user(JSONObj* root) {
  ZIBUserInfo v;
  try {
    v.decode_json(root);
  } catch (const JSONDecoder::err&) {
    return;
  }
  if (v.user_id.to_str().find(':') != std::string::npos &&
      !(v.access_keys.empty() && v.swift_keys.empty())) {
    dump_text(v);
    return;
  }
  check_dump<ZIBUserInfo>(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::InputScope scope;
  JSONObj root;
  if (!root.parse(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  check_user(&root);
  check_dump<ZIBBucketInfo>(&root);
  check_dump<ZIBAccountInfo>(&root);
  check_dump<ZIBGroupInfo>(&root);
  check_dump<zib_sync_policy_info>(&root);
  check_dump<ZIBQuotaInfo>(&root);
  check_dump<ZIBRateLimitInfo>(&root);
  check_dump<ZIBBucketWebsiteConf>(&root);
  check_dump<ZIBObjectLock>(&root);
  check<zib::BucketLayout>(&root, layout_read, layout_text);
  return 0;
}
