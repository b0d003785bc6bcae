// JSON form helpers for record tests: a formatter with a "JSONEncodeFilter" of its own, the
// compact JSON text of what a record's dump writes, and reading a text back into a record or
// into the error its decoder throws.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/formatter.h"
#include "common/json_obj.h"
#include "include/json_codec.h"

namespace json_forms {

// A JSON formatter offering its own "JSONEncodeFilter", for the writers that hand a value to the
// formatter's filter first: register types on `filter`. `asked` lists every feature name a
// writer asked for, in order.
struct FilteringFormatter : vorn::JSONFormatter {
  JSONEncodeFilter filter;
  std::vector<std::string> asked;
  vorn::FormatterFeature* get_external_feature_handler(std::string_view name) override {
    asked.emplace_back(name);
    return name == "JSONEncodeFilter" ? &filter : nullptr;
  }
};

// The members `v.dump` writes, inside one compact JSON object.
template <class T>
std::string to_json(const T& v, vorn::Formatter* f = nullptr) {
  vorn::JSONFormatter plain;
  if (f == nullptr) f = &plain;
  f->open_object_section("");
  v.dump(f);
  f->close_section();
  std::ostringstream os;
  f->flush(os);
  return os.str();
}

// Parses `text` (which must be valid JSON) and reads it into `v`.
template <class T>
void from_json(const std::string& text, T& v) {
  JSONObj obj;
  ASSERT_TRUE(obj.parse(text)) << obj.parse_error();
  v.decode_json(&obj);
}

// The error that reading `text` into a fresh T ends with: the reader's parse_error() when the
// text does not parse, the text of the JSONDecoder::err the decoder throws, or "".
template <class T>
std::string decode_error(const std::string& text, T v = T()) {
  JSONObj obj;
  if (!obj.parse(text)) return obj.parse_error();
  try {
    v.decode_json(&obj);
  } catch (const JSONDecoder::err& e) {
    return e.what();
  }
  return "";
}

}  // namespace json_forms
