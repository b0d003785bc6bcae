/*
 * Streams a policy's JSON into the parser's SAX callbacks, accepting comments and handing numbers
 * over as written text.
 */
#include <rapidjson/reader.h>

#include "zib/policy/parser.h"

namespace zib::IAM {

rapidjson::ParseResult read_policy(rapidjson::StringStream& ss, PolicyParser& parser) {
  rapidjson::Reader reader;
  return reader.Parse<rapidjson::kParseCommentsFlag | rapidjson::kParseNumbersAsStringsFlag>(
      ss, parser);
}

}  // namespace zib::IAM
