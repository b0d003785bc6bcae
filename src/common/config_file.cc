/*
 * Reads a configuration file into memory and splits it line by line into sections of normalized
 * keys and text values. parse_file gathers the bytes and hands them to parse_buffer, which fills a
 * local map and moves it into sections once the last line has passed. A failure there leaves no
 * sections, while a file that cannot be read leaves the earlier ones in place.
 */
#include "common/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/errno.h"
#include "common/safe_io.h"

namespace {

// Counting '\r' as a blank lets trim clean up lines that end in CR LF.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Cuts a comment that starts after a blank; a comment sign inside a word stays.
std::string_view cut_comment(std::string_view s) {
  for (size_t i = 1; i < s.size(); ++i) {
    if ((s[i] == '#' || s[i] == ';') && is_blank(s[i - 1])) return s.substr(0, i);
  }
  return s;
}

// The value of a "key = value" line, quotes removed; false with *reason on a bad quote.
bool parse_value(std::string_view raw, std::string* out, std::string* reason) {
  raw = trim(raw);
  if (raw.empty() || raw.front() != '"') {
    *out = std::string(trim(cut_comment(raw)));
    return true;
  }
  // There are no escapes: the next quote closes the value, and only a comment may follow it.
  auto close = raw.find('"', 1);
  if (close == std::string_view::npos) {
    *reason = "unterminated quoted value";
    return false;
  }
  std::string_view after = trim(raw.substr(close + 1));
  if (!after.empty() && after.front() != '#' && after.front() != ';') {
    *reason = "unexpected text after quoted value";
    return false;
  }
  *out = std::string(raw.substr(1, close - 1));
  return true;
}

}  // namespace

std::string ConfFile::normalize_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  bool in_blanks = false;
  // Only blanks are merged, so "log" and "file" with three blanks between them give "log_file",
  // but "log--file" gives "log__file".
  for (char c : trim(key)) {
    if (is_blank(c)) {
      // A run of blanks is one separator.
      if (!in_blanks) out += '_';
      in_blanks = true;
      continue;
    }
    in_blanks = false;
    out += c == '-' ? '_' : c;
  }
  return out;
}

int ConfFile::parse_buffer(std::string_view text, std::string_view origin, std::string* err) {
  sections.clear();
  std::map<std::string, section_t, std::less<>> parsed;
  // Map nodes do not move, so this pointer stays good as sections are added. A header seen twice
  // leads back to the same section, and its keys are merged.
  section_t* current = nullptr;
  unsigned lineno = 0;
  auto fail = [&](const std::string& reason) {
    *err = std::string(origin) + ":" + std::to_string(lineno) + ": " + reason;
    return -EDOM;
  };
  while (!text.empty()) {
    ++lineno;
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);

    line = trim(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      std::string_view head = trim(cut_comment(line));
      // A lone "[" fails here too, so head has at least two characters when two are subtracted
      // from its size below.
      if (head.back() != ']') return fail("expected ']' at the end of the section header");
      std::string_view name = trim(head.substr(1, head.size() - 2));
      if (name.empty()) return fail("empty section name");
      current = &parsed[std::string(name)];
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected '[section]' or 'key = value'");
    std::string key = normalize_key(line.substr(0, eq));
    if (key.empty()) return fail("missing key before '='");
    if (!current) return fail("'" + key + "' is outside of any section");
    std::string value, reason;
    if (!parse_value(line.substr(eq + 1), &value, &reason)) return fail(reason);
    (*current)[key] = std::move(value);
  }
  sections = std::move(parsed);
  return 0;
}

int ConfFile::parse_file(const std::string& path, std::string* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved before the message is built, which could change errno.
    int r = -errno;
    *err = "cannot read '" + path + "': " + cpp_strerror(r);
    return r;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = safe_read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      *err = "cannot read '" + path + "': " + cpp_strerror(static_cast<int>(n));
      return static_cast<int>(n);
    }
    text.append(buf, static_cast<size_t>(n));
    // A short count is taken as the end of the file, so this relies on safe_read filling the
    // buffer until then. A file of exactly 4096 bytes takes a second read, which returns 0.
    if (static_cast<size_t>(n) < sizeof buf) break;
  }
  ::close(fd);
  return parse_buffer(text, path, err);
}

// The pointer is good until the next parse replaces the sections.
const ConfFile::section_t* ConfFile::find_section(std::string_view name) const {
  auto it = sections.find(name);
  return it == sections.end() ? nullptr : &it->second;
}
