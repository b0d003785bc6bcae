// ConfFile: the text of one configuration file, parsed into sections of key/value pairs.
// The format:
//   # comment            (also ';'; a comment may follow a value after a blank)
//   [global]             (a section; "[client]" and "[client.admin]" are read as well)
//   log file = /var/log/vorn.log
//   setuser = "vorn"     (double quotes keep blanks, '#' and ';' inside the value)
// Blanks, dashes and underscores are the same in keys ("log file" is "log_file"); the last of
// two equal keys in a section wins. A plain value, not shared between threads while parsed.
#pragma once

#include <map>
#include <string>
#include <string_view>

class ConfFile {
 public:
  using section_t = std::map<std::string, std::string, std::less<>>;

  // Parses `text` (named `origin` in errors), replacing what was held. Returns 0, or -EDOM
  // with *err = "<origin>:<line>: <reason>" and nothing held.
  int parse_buffer(std::string_view text, std::string_view origin, std::string* err);
  // Reads and parses the file. Returns 0, -EDOM as above, or the negative errno value of a
  // file that cannot be read (*err = "cannot read '<path>': <error>").
  int parse_file(const std::string& path, std::string* err);

  // The section named `name`, or null.
  const section_t* find_section(std::string_view name) const;

  // "log-file" and "log file" become "log_file".
  static std::string normalize_key(std::string_view key);

 private:
  std::map<std::string, section_t, std::less<>> sections;
};
