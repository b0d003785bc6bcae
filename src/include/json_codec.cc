/*
 * Builds the decoder's errors; each enclosing field prefixes its name, giving texts like "a: b:
 * missing mandatory field c".
 */
#include "include/json_codec.h"

JSONDecoder::err::err(const std::string& message) : std::runtime_error(message) {}

JSONDecoder::err::~err() = default;

void JSONDecoder::throw_missing(std::string_view name) {
  throw err("missing mandatory field " + std::string(name));
}

void JSONDecoder::throw_nested(std::string_view name, const err& inner) {
  throw err(std::string(name) + ": " + inner.what());
}
