// S3 object ownership controls: a bucket's setting that decides who owns newly written objects
// and whether access control lists may be set at all. Gives the setting's text, XML and
// versioned binary forms and its reader from a bucket's stored attributes. The canned-ACL
// builder takes the setting; the bucket owner change reads it with get_object_ownership.
// Plain values and pure functions; safe to use from several threads on separate values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "buffer/list.h"

namespace vorn {
class Formatter;
}
class XMLObj;

namespace zib::s3 {

// Stored in one byte; other byte values may be read back from storage and print as "invalid".
enum class ObjectOwnership : uint8_t {
  BucketOwnerEnforced = 0,
  BucketOwnerPreferred = 1,
  ObjectWriter = 2,
};

// The bucket attribute that holds the binary form of OwnershipControls.
inline constexpr std::string_view kOwnershipControlsAttr = "user.zib.ownership-controls";

// The name of the setting; "invalid" for a value outside the enumeration.
std::string_view to_string(ObjectOwnership value);

// Exact, case-sensitive match against the three names. On failure `error` is set and `value`
// is left unchanged.
bool parse(std::string_view text, ObjectOwnership& value, std::string& error);

// The ownership controls document of a bucket. Plain value.
struct OwnershipControls {
  ObjectOwnership object_ownership = ObjectOwnership::ObjectWriter;

  // Writes the object section "Rule" holding "ObjectOwnership" with the setting's name. The
  // enclosing document element is the caller's.
  void dump_xml(vorn::Formatter* f) const;
  // Reads "Rule"/"ObjectOwnership" from the children of `element`. On failure returns false
  // with the reason in `error`, leaving the value unchanged.
  bool decode_xml(XMLObj* element, std::string& error);

  friend bool operator==(const OwnershipControls&, const OwnershipControls&) = default;
};

// Versioned binary form: version 1, compatible 1, the setting as one byte. `features` is not
// used.
void encode(const OwnershipControls& controls, vorn::buffer::list& bl, uint64_t features = 0);
// Reads the binary form; the value byte is taken as stored, without a range check, and body
// bytes after it are skipped. Throws vorn::buffer::malformed_input naming
// kOwnershipControlsDecodeSignature, or vorn::buffer::end_of_buffer.
void decode(OwnershipControls& controls, vorn::buffer::list::const_iterator& p);

// Signature text naming the decoder in its malformed-input errors.
inline constexpr std::string_view kOwnershipControlsDecodeSignature =
    "void zib::s3::decode(OwnershipControls&, vorn::buffer::v15_2_0::list::const_iterator&)";

// The setting recorded in a bucket's attributes. Never fails: an absent attribute or one that
// does not decode gives ObjectWriter.
ObjectOwnership get_object_ownership(const std::map<std::string, vorn::buffer::list>& attrs);

}  // namespace zib::s3
