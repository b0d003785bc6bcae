/*
 * Converts a bucket's object ownership setting between its enum value and its text, XML and binary
 * forms. One name table serves both to_string and parse, and the XML writer and reader go through
 * those two, so they share the same spellings. The binary form stores the enum's number in a
 * versioned frame instead of the name. get_object_ownership decodes that frame from the attribute
 * map and turns a missing attribute or a buffer error into ObjectWriter.
 */
#include "zib/xml/ownership_controls.h"

#include <array>
#include <utility>

#include "buffer/error.h"
#include "common/formatter.h"
#include "include/encoding.h"
#include "zib/xml/xml.h"

namespace zib::s3 {

namespace {

// A new enumerator needs a row here and a larger array size; without the row to_string prints it
// as "invalid" and parse cannot produce it.
constexpr std::array<std::pair<ObjectOwnership, std::string_view>, 3> kNames = {{
    {ObjectOwnership::BucketOwnerEnforced, "BucketOwnerEnforced"},
    {ObjectOwnership::BucketOwnerPreferred, "BucketOwnerPreferred"},
    {ObjectOwnership::ObjectWriter, "ObjectWriter"},
}};

constexpr uint8_t kOwnershipControlsVersion = 1;

}  // namespace

std::string_view to_string(ObjectOwnership value) {
  for (const auto& [v, name] : kNames) {
    if (v == value) return name;
  }
  return "invalid";
}

bool parse(std::string_view text, ObjectOwnership& value, std::string& error) {
  for (const auto& [v, name] : kNames) {
    if (text == name) {
      value = v;
      return true;
    }
  }
  // This text spells the names out separately from kNames, so the two must be changed together.
  error =
      "ObjectOwnership must be one of BucketOwnerEnforced | BucketOwnerPreferred | ObjectWriter";
  return false;
}

void OwnershipControls::dump_xml(vorn::Formatter* f) const {
  f->open_object_section("Rule");
  encode_xml("ObjectOwnership", std::string(to_string(object_ownership)), f);
  f->close_section();
}

bool OwnershipControls::decode_xml(XMLObj* element, std::string& error) {
  XMLObj* rule = element->find_first("Rule");
  if (rule == nullptr) {
    error = "Missing required element Rule";
    return false;
  }
  XMLObj* ownership = rule->find_first("ObjectOwnership");
  if (ownership == nullptr) {
    error = "Missing required element ObjectOwnership";
    return false;
  }
  return parse(ownership->get_data(), object_ownership, error);
}

void encode(const OwnershipControls& controls, vorn::buffer::list& bl, uint64_t /*features*/) {
  ENCODE_START(kOwnershipControlsVersion, 1, bl);
  // The enumerator's number is the stored format, so renumbering the enum would change what
  // existing attributes mean: byte 1 reads back as BucketOwnerPreferred.
  vorn::encode(static_cast<uint8_t>(controls.object_ownership), bl);
  ENCODE_FINISH(bl);
}

void decode(OwnershipControls& controls, vorn::buffer::list::const_iterator& p) {
  DECODE_START(kOwnershipControlsVersion, p, kOwnershipControlsDecodeSignature);
  uint8_t value;
  vorn::decode(value, p);
  controls.object_ownership = static_cast<ObjectOwnership>(value);
  DECODE_FINISH(p);
}

ObjectOwnership get_object_ownership(const std::map<std::string, vorn::buffer::list>& attrs) {
  auto it = attrs.find(std::string(kOwnershipControlsAttr));
  if (it == attrs.end()) return ObjectOwnership::ObjectWriter;
  OwnershipControls controls;
  try {
    auto p = it->second.cbegin();
    decode(controls, p);
  } catch (const vorn::buffer::error&) {
    return ObjectOwnership::ObjectWriter;
  }
  return controls.object_ownership;
}

}  // namespace zib::s3
