// The one escape for outside text on a log line or a terminal: names and values from requests,
// claims and tags of tokens, ids from documents and stored records, the checker's policy and
// arguments. Escaped text can neither end the line it stands in and forge another, nor move a
// terminal's cursor. Every layer's log lines and the checker's output use it. Stateless.
#pragma once

#include <fmt/core.h>

#include <iosfwd>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// The control characters are C0 (0x00-0x1F), DEL and, in UTF-8, C1 (0xC2 0x80 to 0xC2 0x9F).
// Each is written in a visible form: \b \f \n \r \t, or \u00XX (lowercase hex). A backslash of
// the text is doubled where it would read as the start of such a form: before "b", "f", "n",
// "r", "t", "u", a backslash or a control character. Every other byte is written as it is, so a
// text without control characters and without such backslashes is written unchanged, quotes
// included.
std::string zib_escape_control_chars(std::string_view text);

namespace zib {

// Outside text ready to be written escaped to a stream or through {fmt}: written as it is when
// it needs no escape, without a copy. A view: the text must outlive it.
class LogEscaped {
 public:
  // How much of the text's own layout is kept.
  enum class Keep {
    nothing,
    // Line feeds, tabs and the carriage return of a CR LF stay as they are: for a multi-line
    // document (a policy) shown as it was written. No backslash reads as an escape then but one
    // before an escaped byte, which alone is doubled.
    line_breaks,
  };

  constexpr LogEscaped(std::string_view text, Keep keep) : text_(text), keep_(keep) {}

  std::string_view text() const { return text_; }
  Keep kept() const { return keep_; }

  // The escaped text.
  std::string str() const;

 private:
  std::string_view text_;
  Keep keep_;
};

// The same for a text it holds: the print form of a value, or a temporary string.
class LogEscapedCopy {
 public:
  explicit LogEscapedCopy(std::string text) : text_(std::move(text)) {}

  LogEscaped view() const { return LogEscaped(text_, LogEscaped::Keep::nothing); }
  std::string str() const { return view().str(); }

 private:
  std::string text_;
};

std::ostream& operator<<(std::ostream& out, const LogEscaped& e);
std::ostream& operator<<(std::ostream& out, const LogEscapedCopy& e);

// Outside text for a log line: the text, or the print form of any other value, escaped by
// zib_escape_control_chars when written.
template <typename T>
auto log_escaped(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return LogEscaped(std::string_view(value), LogEscaped::Keep::nothing);
  } else {
    std::ostringstream out;
    out << value;
    return LogEscapedCopy(std::move(out).str());
  }
}

inline LogEscapedCopy log_escaped(std::string&& value) { return LogEscapedCopy(std::move(value)); }

// A multi-line document of outside text, written with its line breaks and tabs.
constexpr LogEscaped log_escaped_lines(std::string_view document) {
  return LogEscaped(document, LogEscaped::Keep::line_breaks);
}

}  // namespace zib

template <>
struct fmt::formatter<zib::LogEscaped> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  format_context::iterator format(const zib::LogEscaped& e, format_context& ctx) const;
};

template <>
struct fmt::formatter<zib::LogEscapedCopy> : fmt::formatter<zib::LogEscaped> {
  format_context::iterator format(const zib::LogEscapedCopy& e, format_context& ctx) const {
    return fmt::formatter<zib::LogEscaped>::format(e.view(), ctx);
  }
};
