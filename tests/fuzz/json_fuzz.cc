// JSON records from outside: the tree reader refuses malformed text by its result, the record
// readers refuse values that do not fit only with JSONDecoder::err, and what they read writes
// out as JSON that reads back to the same record (after the reader's own normalisation).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/json_codec.h"
#include "zib/ids/bucket.h"
#include "zib/ids/obj.h"
#include "zib/ids/pool.h"
#include "zib/ids/user.h"

namespace {

void walk(const JSONObj* node, int depth) {
  node->get_data();
  if (depth > 3) return;
  for (auto it = node->find_first(); !it.end(); ++it) walk(*it, depth + 1);
}

// A read that may refuse the node only with JSONDecoder::err.
template <class T, class Read>
void guarded(JSONObj* root, Read read) {
  T v{};
  try {
    read(v, root);
  } catch (const JSONDecoder::err&) {
  }
}

template <class T>
std::string to_json(const T& v) {
  vorn::JSONFormatter f;
  encode_json("v", v, &f);
  return f.flush_to_string();
}

// Reads a T from `root` with `read`; when that succeeds, writes it out and reads it back twice:
// the second and third texts must agree.
template <class T, class Read>
void check(JSONObj* root, Read read) {
  T v{};
  try {
    read(v, root);
  } catch (const JSONDecoder::err&) {
    return;
  }
  std::string text = to_json(v);
  for (int round = 0; round < 2; ++round) {
    JSONObj back;
    if (!back.parse(text)) std::abort();
    T w{};
    read(w, &back);
    std::string again = to_json(w);
    if (round == 1 && again != text) std::abort();
    text = std::move(again);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  JSONObj root;
  if (!root.parse(std::string_view(reinterpret_cast<const char*>(data), size))) {
    if (root.parse_error().empty()) std::abort();
    return 0;
  }
  walk(&root, 0);
  root.get_array_elements();
  check<zib_bucket>(&root, [](zib_bucket& b, JSONObj* o) { b.decode_json(o); });
  guarded<zib_bucket>(&root,
                      [](zib_bucket& b, JSONObj* o) { JSONDecoder::decode_json("bucket", b, o); });
  // The user text form drops a "$" that starts an id after a tenant: no round trip.
  guarded<zib_user>(&root, [](zib_user& u, JSONObj* o) { decode_json_obj(u, o); });
  guarded<zib_user>(&root,
                    [](zib_user& u, JSONObj* o) { JSONDecoder::decode_json("user", u, o, true); });
  check<zib_obj_key>(&root, [](zib_obj_key& k, JSONObj* o) { k.decode_json(o); });
  guarded<zib_obj_key>(&root,
                       [](zib_obj_key& k, JSONObj* o) { JSONDecoder::decode_json("key", k, o); });
  check<zib_pool>(&root, [](zib_pool& p, JSONObj* o) { decode_json_obj(p, o); });
  check<zib_raw_obj>(&root, [](zib_raw_obj& r, JSONObj* o) { r.decode_json(o); });
  return 0;
}
