#include "log/escape.h"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

namespace {

using Keep = zib::LogEscaped::Keep;

// How many bytes of the control character at text[i] there are (1, or 2 for C1); 0 when there
// is none or `keep` keeps it.
size_t control_at(std::string_view text, size_t i, Keep keep) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20) {
    if (keep == Keep::line_breaks &&
        (c == '\n' || c == '\t' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))) {
      return 0;
    }
    return 1;
  }
  if (c == 0x7f) return 1;
  if (c == 0xc2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9f) return 2;
  }
  return 0;
}

// Whether the backslash at text[i] would read as the start of an escape.
bool backslash_starts_escape(std::string_view text, size_t i, Keep keep) {
  if (i + 1 == text.size()) return false;
  if (control_at(text, i + 1, keep) != 0) return true;
  if (keep == Keep::line_breaks) return false;
  switch (text[i + 1]) {
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
    case 'u':
    case '\\':
      return true;
    default:
      return false;
  }
}

// The visible form of the control character at text[i], `n` bytes long.
std::string_view visible_form(std::string_view text, size_t i, size_t n, char (&buf)[7]) {
  const auto c = static_cast<unsigned char>(text[n == 2 ? i + 1 : i]);
  switch (c) {
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      buf[0] = '\\';
      buf[1] = 'u';
      buf[2] = '0';
      buf[3] = '0';
      buf[4] = kHex[c >> 4];
      buf[5] = kHex[c & 0xf];
      return {buf, 6};
    }
  }
}

// The position of the first byte that the escape changes, or npos.
size_t first_change(std::string_view text, Keep keep) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Most bytes are printable ASCII other than a backslash; only the rest need a closer look.
    if (c >= 0x20 && c < 0x7f && c != '\\') continue;
    if (c == '\\' ? backslash_starts_escape(text, i, keep) : control_at(text, i, keep) != 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Writes `text` escaped through `put(std::string_view)`, in runs between the bytes it changes.
template <typename Put>
void escape_into(std::string_view text, Keep keep, Put&& put) {
  size_t start = first_change(text, keep);
  if (start == std::string_view::npos) {
    put(text);
    return;
  }
  put(text.substr(0, start));
  size_t run = start;
  char buf[7];
  for (size_t i = start; i < text.size();) {
    const char c = text[i];
    size_t n = 0;
    if (c == '\\') {
      if (backslash_starts_escape(text, i, keep)) {
        put(text.substr(run, i - run));
        put("\\\\");
        run = i + 1;
      }
      ++i;
    } else if ((n = control_at(text, i, keep)) != 0) {
      put(text.substr(run, i - run));
      put(visible_form(text, i, n, buf));
      i += n;
      run = i;
    } else {
      ++i;
    }
  }
  put(text.substr(run));
}

}  // namespace

std::string zib_escape_control_chars(std::string_view text) {
  return zib::LogEscaped(text, Keep::nothing).str();
}

namespace zib {

std::string LogEscaped::str() const {
  std::string out;
  escape_into(text_, keep_, [&out](std::string_view s) { out.append(s); });
  return out;
}

std::ostream& operator<<(std::ostream& out, const LogEscaped& e) {
  escape_into(e.text(), e.kept(), [&out](std::string_view s) {
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
  });
  return out;
}

std::ostream& operator<<(std::ostream& out, const LogEscapedCopy& e) { return out << e.view(); }

}  // namespace zib

fmt::format_context::iterator fmt::formatter<zib::LogEscaped>::format(const zib::LogEscaped& e,
                                                                      format_context& ctx) const {
  auto out = ctx.out();
  escape_into(e.text(), e.kept(),
              [&out](std::string_view s) { out = std::copy(s.begin(), s.end(), out); });
  return out;
}
