// The records' stored binary forms: the bucket record (every version it reads) with its quota,
// website, object-lock, sync-policy and layout frames, each of those alone, the object
// retention and legal hold attributes, the ownership controls, and the managed and inline
// policy attributes of users and groups. Each decoder refuses bad bytes only with a
// vorn::buffer::error (the inline policies also with PolicyParseException), without large
// allocations; what it accepts must encode to a frame that decodes to the same value, and
// what it reads must print in its other forms. Input: one selector byte (modulo 12: 0 bucket
// record, 1 quota, 2 website, 3 object lock, 4 retention, 5 legal hold, 6 ownership controls,
// 7 sync policy, 8 layout, 9 managed policies, 10 and 11 inline policies without and with a
// tenant), then the frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "buffer/error.h"
#include "buffer/list.h"
#include "common/formatter.h"
#include "include/json_codec.h"
#include "support/fuzz_fixture.h"
#include "zib/auth/loading.h"
#include "zib/policy/managed_policy.h"
#include "zib/policy/policy.h"
#include "zib/records/bucket_info.h"
#include "zib/records/bucket_layout.h"
#include "zib/records/quota.h"
#include "zib/records/sync_policy.h"
#include "zib/xml/object_lock.h"
#include "zib/xml/ownership_controls.h"
#include "zib/xml/website.h"

namespace {

using vorn::buffer::list;

// Encodes `v`, decodes that frame into a fresh value and checks it encodes to the same bytes.
template <class T, class Enc, class Dec>
void round_trip(const T& v, Enc enc, Dec dec) {
  list first;
  enc(v, first);
  T back{};
  auto p = first.cbegin();
  dec(back, p);
  list second;
  enc(back, second);
  if (!(first == second)) std::abort();
}

// Decodes `in` into a fresh value; when that succeeds, `use` sees the value and the round trip
// is checked.
template <class T, class Enc, class Dec, class Use>
void run(const list& in, Enc enc, Dec dec, Use use) {
  T v{};
  auto p = in.cbegin();
  try {
    dec(v, p);
  } catch (const vorn::buffer::error&) {
    return;
  }
  use(v);
  round_trip(v, enc, dec);
}

// Members as encode/decode pairs.
template <class T>
void member_run(const list& in, auto use) {
  run<T>(
      in, [](const T& v, list& bl) { v.encode(bl); },
      [](T& v, list::const_iterator& p) { v.decode(p); }, use);
}

// Free functions as encode/decode pairs.
template <class T>
void free_run(const list& in, auto use) {
  run<T>(
      in, [](const T& v, list& bl) { encode(v, bl); },
      [](T& v, list::const_iterator& p) { decode(v, p); }, use);
}

template <class T>
void print_json(const T& v) {
  vorn::JSONFormatter f;
  f.open_object_section("");
  v.dump(&f);
  f.close_section();
  f.flush_to_string();
}

template <class T>
void print_xml(const T& v) {
  vorn::XMLFormatter f;
  f.open_object_section("Document");
  v.dump_xml(&f);
  f.close_section();
  f.flush_to_string();
}

void use_bucket(const ZIBBucketInfo& info) {
  print_json(info);
  info.empty_sync_policy();
  if (info.has_website) print_xml(info.website_conf);
  if (info.flags & ZIB_BUCKET_OBJ_LOCK_ENABLED) print_xml(info.obj_lock);
}

// Decoders without an encoder in this system: what they accept must print.
template <class T>
void read_only(const list& in) {
  T v{};
  auto p = in.cbegin();
  try {
    v.decode(p);
  } catch (const vorn::buffer::error&) {
    return;
  }
  print_xml(v);
}

// The policy attributes are read whole and their policies parsed.
template <class Read>
void policies(Read read) {
  std::vector<zib::IAM::Policy> out;
  try {
    read(out);
  } catch (const vorn::buffer::error&) {
  } catch (const zib::IAM::PolicyParseException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const fuzz::InputScope scope;
  list in;
  in.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 12) {
    case 0:
      member_run<ZIBBucketInfo>(in, use_bucket);
      break;
    case 1:
      member_run<ZIBQuotaInfo>(in, [](const ZIBQuotaInfo& q) { print_json(q); });
      break;
    case 2:
      member_run<ZIBBucketWebsiteConf>(in, [](const ZIBBucketWebsiteConf& w) {
        print_json(w);
        print_xml(w);
      });
      break;
    case 3:
      member_run<ZIBObjectLock>(in, [](const ZIBObjectLock& l) {
        print_json(l);
        print_xml(l);
      });
      break;
    case 4:
      read_only<ZIBObjectRetention>(in);
      break;
    case 5:
      read_only<ZIBObjectLegalHold>(in);
      break;
    case 6:
      free_run<zib::s3::OwnershipControls>(in, [](const zib::s3::OwnershipControls& c) {
        zib::s3::to_string(c.object_ownership);
        print_xml(c);
      });
      break;
    case 7:
      member_run<zib_sync_policy_info>(in, [](const zib_sync_policy_info& s) { print_json(s); });
      break;
    case 8:
      free_run<zib::BucketLayout>(in, [](const zib::BucketLayout& l) {
        vorn::JSONFormatter f;
        encode_json("layout", l, &f);
        f.flush_to_string();
      });
      break;
    case 9:
      free_run<zib::IAM::ManagedPolicies>(in, [](const zib::IAM::ManagedPolicies&) {});
      policies([&](std::vector<zib::IAM::Policy>& out) {
        decode_managed_policies(fuzz::context(), in, out);
      });
      break;
    case 10:
    case 11: {
      static const std::string tenant = "t1";
      const std::string* t = data[0] % 12 == 11 ? &tenant : nullptr;
      policies([&](std::vector<zib::IAM::Policy>& out) {
        decode_user_policies(fuzz::context(), in, t, out);
      });
      break;
    }
  }
  return 0;
}
