/*
 * Composes the exception's text once, at construction, so that what() only returns a stored
 * string; the annotation is used only when the handler itself stopped the parse.
 */
#include "zib/policy/policy.h"

#include <fmt/format.h>
#include <rapidjson/error/en.h>

namespace zib::IAM {

PolicyParseException::PolicyParseException(const rapidjson::ParseResult& result,
                                           std::string_view annotation)
    : pr(result),
      msg(fmt::format("At character offset {}, {}", result.Offset(),
                      result.Code() == rapidjson::kParseErrorTermination
                          ? annotation
                          : std::string_view(rapidjson::GetParseError_En(result.Code())))) {}

}  // namespace zib::IAM
