// Permission vocabularies shown to administrators as words: a user's administrative capabilities
// (ZIBUserCaps), the user's operation mask and the names of ACL permission bits, with the shared
// writer and reader between bit masks and name lists. The user and sub-user records use them for
// their JSON forms; the admin interface uses the capability checks and edits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "zib/ids/error_codes.h"

namespace vorn {
class Formatter;
}
class JSONObj;

// Capability permission bits.
inline constexpr uint32_t ZIB_CAP_READ = 0x1;
inline constexpr uint32_t ZIB_CAP_WRITE = 0x2;
inline constexpr uint32_t ZIB_CAP_ALL = ZIB_CAP_READ | ZIB_CAP_WRITE;

// Operation mask bits of a user record.
inline constexpr uint32_t ZIB_OP_TYPE_READ = 0x01;
inline constexpr uint32_t ZIB_OP_TYPE_WRITE = 0x02;
inline constexpr uint32_t ZIB_OP_TYPE_DELETE = 0x04;
inline constexpr uint32_t ZIB_OP_TYPE_ALL =
    ZIB_OP_TYPE_READ | ZIB_OP_TYPE_WRITE | ZIB_OP_TYPE_DELETE;

// A row of a writer's name table; a table ends with a row whose mask is 0.
struct zib_flags_desc {
  uint32_t mask;
  const char* str;
};

// A row of a reader's name table.
struct zib_name_to_flag {
  const char* type_name;
  uint32_t flag;
};

// Writes `mask` as the names of `table` joined by ", ". Rows are taken in table order; a row
// is written when all its bits are still in the mask, and its bits then leave the mask. Bits no
// row names are ignored; a mask with nothing written (0 included) gives "<none>". The text is
// always zero-terminated within `len` bytes, cut short when it does not fit; `len` 0 writes
// nothing.
void zib_flags_to_str(const zib_flags_desc* table, uint32_t mask, char* buf, size_t len);

// The OR of the bits of every row whose name equals (case-sensitively) a word of `str`, the
// words split as get_str_list does by default (";", ",", "=", blank, tab). Unknown words are
// ignored. Always 0.
int parse_flag_list(std::span<const zib_name_to_flag> table, std::string_view str, uint32_t* mask);

// Operation mask from names "*" (all), "read", "write", "delete". Always 0.
int zib_parse_op_type_list(std::string_view str, uint32_t* op_mask);
// Operation mask as "read", "write", "delete" joined by ", ", or "<none>".
void op_type_to_str(uint32_t mask, char* buf, size_t len);

// ACL permission mask as "full-control", "read-write", "read", "write", "read-acp",
// "write-acp" (in that order of preference) joined by ", ", or "<none>".
void zib_perm_to_str(uint32_t mask, char* buf, size_t len);
// ACL permission bits of a word, compared without regard to case: "" 0, "read" 1, "write" 2,
// "readwrite" 3, "full" 15; anything else 0xFF00 (the invalid permission). `str` must not be
// null.
uint32_t zib_str_to_perm(const char* str);

// One element of the capabilities' JSON array.
struct ZIBUserCap {
  std::string type;
  uint32_t perm = 0;

  // "type" and "perm" (permission words), both optional.
  void decode_json(JSONObj* obj);
};

// A user's administrative capabilities: read/write bits per capability type. A capability text
// is "type=perm[, perm...]" with perm words "*", "read", "write". Plain value; may be read from
// several threads at once but not changed while read.
struct ZIBUserCaps {
  std::map<std::string, uint32_t> caps;

  // Adds the bits of one capability text to its type's entry, creating the entry (also with no
  // bits). 0 or -ERR_INVALID_CAP, with nothing changed.
  int add_cap(std::string_view cap);
  // Takes the capability's bits from its type's entry and drops an entry left with no bits; a
  // type without entry is no error. 0 or -ERR_INVALID_CAP, with nothing changed.
  int remove_cap(std::string_view cap);
  // add_cap / remove_cap for each ";"-separated item in order; the first error stops the walk
  // (earlier items stay applied). An empty text is one empty item, so it fails.
  int add_from_string(std::string_view str);
  int remove_from_string(std::string_view str);

  // 0 when `cap` has an entry holding every bit of `perm`, else -1. `cap` is not validated.
  int check_cap(std::string_view cap, uint32_t perm) const;

  // One of the 18 capability types, compared exactly.
  static bool is_valid_cap_type(std::string_view tp);
  // Splits "type=perm..." into the trimmed type and the bits of the words after "=" (0 when
  // nothing follows it). A text without "=" leaves `type` as given. 0, or -ERR_INVALID_CAP
  // when the type is not valid.
  static int get_cap(std::string_view cap, std::string& type, uint32_t* perm);
  // Bits of the permission words "*", "read", "write"; unknown words ignored. Always 0.
  static int parse_cap_perm(std::string_view str, uint32_t* perm);

  // An array section `name` of "cap" objects {"type", "perm"} in type order; "perm" is the
  // words of the bits ("*", "read", "write") or "<none>".
  void dump(vorn::Formatter* f) const { dump(f, "caps"); }
  void dump(vorn::Formatter* f, std::string_view name) const;
  // Reads the array: each item sets its type's entry (a later item of a type replaces an
  // earlier one); entries of types not named stay. JSONDecoder::err passes through.
  void decode_json(JSONObj* obj);

  // Two empty sets (the second after add_cap of texts without a type, which are refused).
  static std::list<ZIBUserCaps> generate_test_instances();

  friend bool operator==(const ZIBUserCaps&, const ZIBUserCaps&) = default;
};

// Writes the capabilities as dump(f, name) does; consults no "JSONEncodeFilter".
void encode_json(std::string_view name, const ZIBUserCaps& caps, vorn::Formatter* f);
