// Stored binary frames read back from outside: each decoder must refuse bad bytes only with
// a vorn::buffer::error, without large allocations, and what it accepts must encode to a frame
// that decodes to the same value. Input: one selector byte, then the frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "buffer/error.h"
#include "buffer/list.h"
#include "zib/ids/bucket.h"
#include "zib/ids/obj.h"
#include "zib/ids/owner.h"
#include "zib/ids/pool.h"
#include "zib/ids/user.h"
#include "zib/policy/managed_policy.h"

namespace {

using vorn::buffer::list;

// Encodes `v`, decodes that frame into a fresh value and checks it encodes to the same bytes.
template <class T, class Enc, class Dec>
void round_trip(const T& v, Enc enc, Dec dec) {
  // The decoder runs here outside any try block, so an exception on bytes the encoder has just
  // produced escapes and ends the fuzz run as a failure.
  list first;
  enc(v, first);
  T back{};
  auto p = first.cbegin();
  dec(back, p);
  list second;
  enc(back, second);
  // Comparing the two encodings, not the values, means T needs no operator==. The fuzzer's own
  // bytes are not compared, so an accepted frame may encode differently from how it arrived.
  if (!(first == second)) std::abort();
}

template <class T, class Enc, class Dec>
void run(const list& in, Enc enc, Dec dec) {
  T v{};
  auto p = in.cbegin();
  // Only the first decode may refuse. The round trip stays outside the try, so a buffer error
  // there is not mistaken for bad input.
  try {
    dec(v, p);
  } catch (const vorn::buffer::error&) {
    return;
  }
  round_trip(v, enc, dec);
}

void print_bucket(const zib_bucket& b) {
  std::ostringstream os;
  os << b << b.get_key() << b.get_key('\0', '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a selector byte, data[0] would read past the input and size - 1 would wrap to a huge
  // length.
  if (size < 1) return 0;
  list in;
  in.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The modulo gives every byte value a case: 13 % 8 is 5, which picks zib_obj.
  switch (data[0] % 8) {
    case 0:
      run<zib_user>(
          in, [](const zib_user& u, list& bl) { u.encode(bl); },
          [](zib_user& u, list::const_iterator& p) {
            // Printing sits inside the decode callback, so it runs on the value read from the
            // input and again on the one the round trip reads back.
            u.decode(p);
            u.to_str();
          });
      break;
    case 1:
      run<zib_owner>(
          in, [](const zib_owner& o, list& bl) { vorn::versioned_variant::encode(o, bl); },
          [](zib_owner& o, list::const_iterator& p) {
            vorn::versioned_variant::decode(o, p);
            to_string(o);
          });
      break;
    case 2:
      run<zib_pool>(
          in, [](const zib_pool& pool, list& bl) { pool.encode(bl); },
          [](zib_pool& pool, list::const_iterator& p) {
            pool.decode(p);
            pool.to_str();
          });
      break;
    case 3:
      run<zib_bucket>(
          in, [](const zib_bucket& b, list& bl) { b.encode(bl); },
          [](zib_bucket& b, list::const_iterator& p) {
            b.decode(p);
            print_bucket(b);
          });
      break;
    case 4:
      run<zib_bucket_shard>(
          in, [](const zib_bucket_shard& s, list& bl) { encode(s, bl); },
          [](zib_bucket_shard& s, list::const_iterator& p) {
            decode(s, p);
            s.get_key();
          });
      break;
    // Decoded without run(), so nothing is encoded or compared here. The break in the handler
    // leaves the switch, which keeps a partly decoded object from being printed.
    case 5: {
      zib_obj o;
      auto p = in.cbegin();
      try {
        o.decode(p);
      } catch (const vorn::buffer::error&) {
        break;
      }
      print_bucket(o.bucket);
      o.key.get_oid();
      break;
    }
    case 6: {
      zib_raw_obj r;
      auto p = in.cbegin();
      // Refusal and success both end at the break below; an exception of another type would still
      // escape.
      try {
        r.decode_from_zib_obj(p);
      } catch (const vorn::buffer::error&) {
      }
      break;
    }
    case 7:
      run<zib::IAM::ManagedPolicies>(
          in, [](const zib::IAM::ManagedPolicies& m, list& bl) { zib::IAM::encode(m, bl); },
          [](zib::IAM::ManagedPolicies& m, list::const_iterator& p) { zib::IAM::decode(m, p); });
      break;
  }
  return 0;
}
