/*
 * Turns permission bit masks into comma-joined names and name lists back into masks, and edits,
 * checks and serializes a user's capability map. Writing goes through zib_flags_to_str and a table
 * ended by a zero row, while reading goes through parse_flag_list and a span of rows. Capability
 * texts pass from for_each_cap to add_cap or remove_cap, then to get_cap and parse_cap_perm, so
 * both edits share one parser and one type check.
 */
#include "zib/records/user_caps.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "common/str_list.h"
#include "include/json_codec.h"
#include "zib/acl/acl.h"
#include "zib/ids/text.h"

namespace {

constexpr std::string_view kNone = "<none>";

constexpr zib_name_to_flag kCapPermNames[] = {
    {"*", ZIB_CAP_ALL},
    {"read", ZIB_CAP_READ},
    {"write", ZIB_CAP_WRITE},
};
// The "*" row has to stay first: the writer takes rows greedily, so mask 3 gives "*" here, but
// would give "read, write" with the single bits ahead of it.
constexpr zib_flags_desc kCapPermDescs[] = {
    {ZIB_CAP_ALL, "*"},
    {ZIB_CAP_READ, "read"},
    {ZIB_CAP_WRITE, "write"},
    {0, nullptr},
};

constexpr zib_name_to_flag kOpTypeNames[] = {
    {"*", ZIB_OP_TYPE_ALL},
    {"read", ZIB_OP_TYPE_READ},
    {"write", ZIB_OP_TYPE_WRITE},
    {"delete", ZIB_OP_TYPE_DELETE},
};
// There is no "*" row, so the full mask 7 is written as "read, write, delete", which kOpTypeNames
// reads back to 7.
constexpr zib_flags_desc kOpTypeDescs[] = {
    {ZIB_OP_TYPE_READ, "read"},
    {ZIB_OP_TYPE_WRITE, "write"},
    {ZIB_OP_TYPE_DELETE, "delete"},
    {0, nullptr},
};

// Wider rows come before the bits they contain. Mask 7 fails the full-control row, matches
// read-write and leaves 4, which gives "read-write, read-acp".
constexpr zib_flags_desc kAclPermDescs[] = {
    {PERM_FULL_CONTROL, "full-control"},
    {PERM_READ | PERM_WRITE, "read-write"},
    {PERM_READ, "read"},
    {PERM_WRITE, "write"},
    {PERM_READ_ACP, "read-acp"},
    {PERM_WRITE_ACP, "write-acp"},
    {0, nullptr},
};

constexpr std::array<std::string_view, 18> kCapTypes = {
    "user",      "users",       "buckets",   "metadata",      "info",
    "usage",     "zone",        "bilog",     "mdlog",         "datalog",
    "roles",     "user-policy", "amz-cache", "oidc-provider", "user-info-without-keys",
    "ratelimit", "accounts",    "dedup",
};

// Appends into a fixed buffer, keeping it zero-terminated and cutting what does not fit.
class BoundedWriter {
 public:
  BoundedWriter(char* buf, size_t len) : buf_(buf), len_(len) {
    if (len_ > 0) buf_[0] = '\0';
  }

  // False once the buffer is full and the text was cut.
  bool append(std::string_view s) {
    if (len_ == 0) return false;
    // pos_ never exceeds len_ - 1, so with len_ at least 1 this cannot wrap; the byte held back is
    // for the terminator.
    const size_t room = len_ - 1 - pos_;
    const size_t n = std::min(room, s.size());
    std::memcpy(buf_ + pos_, s.data(), n);
    pos_ += n;
    buf_[pos_] = '\0';
    return n == s.size();
  }

 private:
  char* buf_;
  size_t len_;
  size_t pos_ = 0;
};

// Applies `fn` to each ";"-separated item; there is always a first item, and a trailing ";"
// starts none.
template <class Fn>
int for_each_cap(std::string_view str, Fn fn) {
  size_t pos = 0;
  do {
    // "a;;b" calls fn with "a", an empty item and "b"; "a;b;" stops after "b" because pos then
    // equals the size.
    const size_t end = str.find(';', pos);
    const int r = fn(str.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (r < 0) return r;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  } while (pos < str.size());
  return 0;
}

}  // namespace

void zib_flags_to_str(const zib_flags_desc* table, uint32_t mask, char* buf, size_t len) {
  BoundedWriter out(buf, len);
  bool written = false;
  for (const zib_flags_desc* row = table; mask != 0 && row->mask != 0; ++row) {
    if ((mask & row->mask) != row->mask) continue;
    if (written && !out.append(", ")) return;
    if (!out.append(row->str)) return;
    written = true;
    // Cleared bits keep narrower rows further down from naming them again.
    mask &= ~row->mask;
  }
  if (!written) out.append(kNone);
}

int parse_flag_list(std::span<const zib_name_to_flag> table, std::string_view str, uint32_t* mask) {
  std::list<std::string> words;
  get_str_list(str, words);
  // Collected apart and then assigned, so the caller's old mask is replaced, not extended; an
  // empty list gives 0.
  uint32_t v = 0;
  for (const std::string& w : words) {
    for (const zib_name_to_flag& row : table) {
      if (w == row.type_name) v |= row.flag;
    }
  }
  *mask = v;
  return 0;
}

int zib_parse_op_type_list(std::string_view str, uint32_t* op_mask) {
  return parse_flag_list(kOpTypeNames, str, op_mask);
}

void op_type_to_str(uint32_t mask, char* buf, size_t len) {
  zib_flags_to_str(kOpTypeDescs, mask, buf, len);
}

void zib_perm_to_str(uint32_t mask, char* buf, size_t len) {
  zib_flags_to_str(kAclPermDescs, mask, buf, len);
}

uint32_t zib_str_to_perm(const char* str) {
  const std::string_view s(str);
  if (s.empty()) return PERM_NONE;
  if (zib_iequals(s, "read")) return PERM_READ;
  if (zib_iequals(s, "write")) return PERM_WRITE;
  if (zib_iequals(s, "readwrite")) return PERM_READ | PERM_WRITE;
  if (zib_iequals(s, "full")) return PERM_FULL_CONTROL;
  return PERM_INVALID;
}

void ZIBUserCap::decode_json(JSONObj* obj) {
  JSONDecoder::decode_json("type", type, obj);
  std::string perm_str;
  JSONDecoder::decode_json("perm", perm_str, obj);
  ZIBUserCaps::parse_cap_perm(perm_str, &perm);
}

bool ZIBUserCaps::is_valid_cap_type(std::string_view tp) {
  return std::find(kCapTypes.begin(), kCapTypes.end(), tp) != kCapTypes.end();
}

int ZIBUserCaps::parse_cap_perm(std::string_view str, uint32_t* perm) {
  return parse_flag_list(kCapPermNames, str, perm);
}

int ZIBUserCaps::get_cap(std::string_view cap, std::string& type, uint32_t* perm) {
  // Only the first "=" divides type from words: "users=read, write" gives type "users" and bits 3.
  const size_t eq = cap.find('=');
  if (eq != std::string_view::npos) {
    type = std::string(zib_trim_whitespace(cap.substr(0, eq)));
  }
  if (!is_valid_cap_type(type)) return -ERR_INVALID_CAP;
  uint32_t bits = 0;
  if (eq != std::string_view::npos && eq + 1 < cap.size()) {
    parse_cap_perm(cap.substr(eq + 1), &bits);
  }
  *perm = bits;
  return 0;
}

int ZIBUserCaps::add_cap(std::string_view cap) {
  std::string type;
  uint32_t perm = 0;
  const int r = get_cap(cap, type, &perm);
  if (r < 0) return r;
  // operator[] starts a new entry at 0 and the OR keeps earlier bits, so "users=read" followed by
  // "users=write" ends at 3.
  caps[type] |= perm;
  return 0;
}

int ZIBUserCaps::remove_cap(std::string_view cap) {
  std::string type;
  uint32_t perm = 0;
  const int r = get_cap(cap, type, &perm);
  if (r < 0) return r;
  auto it = caps.find(type);
  if (it == caps.end()) return 0;
  // With 3 stored, removing read leaves 2 and the entry stays; removing write as well gives 0 and
  // erases it.
  it->second &= ~perm;
  if (it->second == 0) caps.erase(it);
  return 0;
}

int ZIBUserCaps::add_from_string(std::string_view str) {
  return for_each_cap(str, [this](std::string_view cap) { return add_cap(cap); });
}

int ZIBUserCaps::remove_from_string(std::string_view str) {
  return for_each_cap(str, [this](std::string_view cap) { return remove_cap(cap); });
}

int ZIBUserCaps::check_cap(std::string_view cap, uint32_t perm) const {
  auto it = caps.find(std::string(cap));
  if (it == caps.end()) return -1;
  // Every requested bit must be present: an entry of 1 fails a request for 3. A perm of 0 passes
  // for a type that has an entry.
  return (it->second & perm) == perm ? 0 : -1;
}

void ZIBUserCaps::dump(vorn::Formatter* f, std::string_view name) const {
  f->open_array_section(name);
  for (const auto& [type, perm] : caps) {
    f->open_object_section("cap");
    encode_json("type", type, f);
    char buf[32];  // the longest text is "<none>"
    zib_flags_to_str(kCapPermDescs, perm, buf, sizeof(buf));
    encode_json("perm", std::string_view(buf), f);
    f->close_section();
  }
  f->close_section();
}

void ZIBUserCaps::decode_json(JSONObj* obj) {
  // Decoding into a local list first means a throw leaves caps as it was.
  std::list<ZIBUserCap> items;
  decode_json_obj(items, obj);
  for (const ZIBUserCap& item : items) caps[item.type] = item.perm;
}

std::list<ZIBUserCaps> ZIBUserCaps::generate_test_instances() {
  std::list<ZIBUserCaps> o;
  o.emplace_back();
  ZIBUserCaps& refused = o.emplace_back();
  // Without "=" the type stays empty and get_cap refuses it, so both calls leave the set empty.
  refused.add_cap("read");
  refused.add_cap("write");
  return o;
}

void encode_json(std::string_view name, const ZIBUserCaps& caps, vorn::Formatter* f) {
  caps.dump(f, name);
}
