/*
 * Builds JSON or XML text in a memory buffer. Open, dump and close calls append to one string,
 * while a stack of open sections tells the writer how to place the next item. A value begun with
 * dump_stream stays pending until a later call writes or flushes, so those paths finish it before
 * adding their own output. Flushing empties the buffer but keeps the stack, which lets a document
 * leave in pieces.
 */
#include "common/formatter.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/hex.h"

namespace vorn {

namespace {

// Escapes the five characters that may not stand as themselves in XML text or attribute values.
void append_xml_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
}

void append_start_tag(std::string& out, std::string_view name, const char* ns) {
  // The end tag skips an empty name in the same way, so the pair stays balanced.
  if (name.empty()) return;
  out.push_back('<');
  out += name;
  if (ns) {
    out += " xmlns=\"";
    append_xml_escaped(out, ns);
    out.push_back('"');
  }
  out.push_back('>');
}

void append_end_tag(std::string& out, std::string_view name) {
  if (name.empty()) return;
  out += "</";
  out += name;
  out.push_back('>');
}

// printf-style text of a value.
std::string format_va(const char* fmt, va_list ap) {
  va_list ap2;
  // The first vsnprintf uses up `ap`, so a second pass needs its own copy.
  va_copy(ap2, ap);
  char small[256];
  // The result excludes the terminator: 255 characters still fit the small buffer, while 256 need
  // the second pass.
  const int n = std::vsnprintf(small, sizeof(small), fmt, ap);
  std::string text;
  if (n < 0) {
    // An invalid format yields an empty value rather than garbage.
  } else if (static_cast<size_t>(n) < sizeof(small)) {
    text.assign(small, n);
  } else {
    text.resize(n);
    // The extra byte is the string's own terminator position, which vsnprintf overwrites with the
    // same zero.
    std::vsnprintf(text.data(), text.size() + 1, fmt, ap2);
  }
  va_end(ap2);
  return text;
}

}  // namespace

FormatterFeature::~FormatterFeature() = default;

Formatter::~Formatter() = default;

void Formatter::open_object_section_in_ns(std::string_view name, const char* /*ns*/) {
  open_object_section(name);
}

void Formatter::open_array_section_in_ns(std::string_view name, const char* /*ns*/) {
  open_array_section(name);
}

void Formatter::dump_bool(std::string_view name, bool value) {
  // This takes the quoted path, so a writer that tells strings from literals must override it, as
  // JSONFormatter does.
  dump_format(name, "%s", value ? "true" : "false");
}

void Formatter::dump_format(std::string_view name, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // A va_list can be handed on to a virtual method, so the writer's dump_format_va does the real
  // work for both variadic forms.
  dump_format_va(name, nullptr, true, fmt, ap);
  va_end(ap);
}

void Formatter::dump_format_unquoted(std::string_view name, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  dump_format_va(name, nullptr, false, fmt, ap);
  va_end(ap);
}

std::string Formatter::flush_to_string() {
  std::ostringstream os;
  flush(os);
  return std::move(os).str();
}

FormatterFeature* Formatter::get_external_feature_handler(std::string_view /*feature*/) {
  return nullptr;
}

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    // Plain char may be signed; a UTF-8 byte such as 0xC3 would then be negative, pass the test
    // below 0x20 and be escaped by mistake.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          append_hex(out, u);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

BufferedFormatter::BufferedFormatter(bool pretty) : pretty_(pretty) {}

BufferedFormatter::~BufferedFormatter() = default;

void BufferedFormatter::newline_and_indent(size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 4, ' ');
}

void BufferedFormatter::close_section() {
  finish_pending_string();
  if (stack_.empty()) return;  // unbalanced close: nothing to end
  // Moved out first because pop_back destroys the entry. After the pop, the stack size is the
  // parent's depth, which is where the closing mark belongs: closing the second of two open
  // sections indents by four blanks.
  const Section s = std::move(stack_.back());
  stack_.pop_back();
  // A section without items closes on the line it was opened on, as in {}.
  if (pretty_ && s.items > 0) newline_and_indent(stack_.size());
  write_section_end(s);
  if (pretty_ && stack_.empty()) out_.push_back('\n');
}

void BufferedFormatter::dump_unsigned(std::string_view name, uint64_t value) {
  // Room for the longest result: 20 digits here, or a sign and 19 digits in dump_int. to_chars
  // writes no terminator, so r.ptr gives the length.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), value);
  write_value(name, std::string_view(buf, r.ptr - buf));
}

void BufferedFormatter::dump_int(std::string_view name, int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), value);
  write_value(name, std::string_view(buf, r.ptr - buf));
}

void BufferedFormatter::dump_float(std::string_view name, double value) {
  char buf[32];
  // Without a precision, to_chars picks the shortest text that reads back as the same double, so
  // 0.1 stays 0.1; the longest takes 24 characters.
  auto r = std::to_chars(buf, buf + sizeof(buf), value);
  write_value(name, std::string_view(buf, r.ptr - buf));
}

void BufferedFormatter::dump_string(std::string_view name, std::string_view text) {
  write_string(name, text);
}

std::ostream& BufferedFormatter::dump_stream(std::string_view name) {
  // Two dump_stream calls in a row share one stream, so the first value must be written before the
  // stream is emptied for the second.
  finish_pending_string();
  pending_ = true;
  // Copied because the caller's view may be gone by the time the value is written.
  pending_name_.assign(name);
  pending_stream_.str(std::string());
  // str() replaces the text only; clear() resets error flags left by earlier use, which would
  // block further output.
  pending_stream_.clear();
  return pending_stream_;
}

void BufferedFormatter::finish_pending_string() {
  if (!pending_) return;
  // Must be cleared before write_string, which calls this method again and would otherwise recurse
  // without end.
  pending_ = false;
  write_string(pending_name_, pending_stream_.view());
  // Emptied only after the write, since view() points into the stream's own buffer.
  pending_stream_.str(std::string());
}

void BufferedFormatter::write_raw_data(std::string_view data) {
  finish_pending_string();
  // Raw text is not counted as an item, so it gets no separator, and a JSON item after it gets a
  // comma only when counted items came before.
  out_ += data;
}

void BufferedFormatter::flush(std::ostream& os) {
  finish_pending_string();
  os << out_;
  out_.clear();
}

void BufferedFormatter::reset() {
  // Unlike flush, the open sections go too, and a pending value is dropped unwritten.
  out_.clear();
  stack_.clear();
  pending_ = false;
  pending_name_.clear();
  pending_stream_.str(std::string());
  pending_stream_.clear();
}

size_t BufferedFormatter::get_len() const { return out_.size(); }

JSONFormatter::JSONFormatter(bool pretty) : BufferedFormatter(pretty) {}

JSONFormatter::~JSONFormatter() = default;

void JSONFormatter::begin_item(std::string_view name) {
  if (stack_.empty()) return;
  Section& s = stack_.back();
  // Tests the count before this item: the first gets no comma, later ones do, as in {"a":1,"b":2}.
  if (s.items++ > 0) out_.push_back(',');
  if (pretty_) newline_and_indent(stack_.size());
  if (!s.is_array) {
    append_json_string(out_, name);
    out_ += pretty_ ? ": " : ":";
  }
}

void JSONFormatter::write_value(std::string_view name, std::string_view raw) {
  finish_pending_string();
  begin_item(name);
  out_ += raw;
}

void JSONFormatter::write_string(std::string_view name, std::string_view text) {
  finish_pending_string();
  begin_item(name);
  append_json_string(out_, text);
}

void JSONFormatter::write_section_end(const Section& s) { out_.push_back(s.is_array ? ']' : '}'); }

void JSONFormatter::open_section(std::string_view name, bool is_array) {
  finish_pending_string();
  // Runs before the push so that the comma, indentation and key are placed by the parent section,
  // not by the one being opened.
  begin_item(name);
  out_.push_back(is_array ? '[' : '{');
  // The name stays empty because a JSON end mark depends on the kind alone.
  stack_.push_back(Section{{}, is_array, 0});
}

void JSONFormatter::open_object_section(std::string_view name) { open_section(name, false); }

void JSONFormatter::open_array_section(std::string_view name) { open_section(name, true); }

void JSONFormatter::dump_null(std::string_view name) { write_value(name, "null"); }

void JSONFormatter::dump_float(std::string_view name, double value) {
  if (!std::isfinite(value)) {
    write_value(name, "null");
    return;
  }
  BufferedFormatter::dump_float(name, value);
}

void JSONFormatter::dump_bool(std::string_view name, bool value) {
  write_value(name, value ? "true" : "false");
}

void JSONFormatter::dump_format_va(std::string_view name, const char* /*ns*/, bool quoted,
                                   const char* fmt, va_list ap) {
  const std::string text = format_va(fmt, ap);
  // With "%.2f" and 1.5, the quoted form writes the string "1.50" and the other the bare number
  // 1.50.
  if (quoted) {
    write_string(name, text);
  } else {
    write_value(name, text);
  }
}

XMLFormatter::XMLFormatter(bool pretty) : BufferedFormatter(pretty) {}

XMLFormatter::~XMLFormatter() = default;

void XMLFormatter::begin_item() {
  if (stack_.empty()) return;
  // XML has no separators; the count only tells close_section whether the end tag needs its own
  // line in pretty output.
  ++stack_.back().items;
  if (pretty_) newline_and_indent(stack_.size());
}

void XMLFormatter::write_element(std::string_view name, const char* ns, std::string_view raw) {
  finish_pending_string();
  begin_item();
  append_start_tag(out_, name, ns);
  out_ += raw;
  append_end_tag(out_, name);
  // Outside any section no close_section call follows to end the line, so the element does it
  // itself.
  if (pretty_ && stack_.empty()) out_.push_back('\n');
}

void XMLFormatter::write_value(std::string_view name, std::string_view raw) {
  write_element(name, nullptr, raw);
}

void XMLFormatter::write_string(std::string_view name, std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  append_xml_escaped(escaped, text);
  write_element(name, nullptr, escaped);
}

void XMLFormatter::write_section_end(const Section& s) { append_end_tag(out_, s.name); }

void XMLFormatter::open_section(std::string_view name, const char* ns) {
  finish_pending_string();
  begin_item();
  append_start_tag(out_, name, ns);
  // The namespace is not kept, since an end tag carries no attributes. The array flag is not read
  // by this writer.
  stack_.push_back(Section{std::string(name), false, 0});
}

void XMLFormatter::open_object_section(std::string_view name) { open_section(name, nullptr); }

void XMLFormatter::open_array_section(std::string_view name) { open_section(name, nullptr); }

void XMLFormatter::open_object_section_in_ns(std::string_view name, const char* ns) {
  open_section(name, ns);
}

void XMLFormatter::open_array_section_in_ns(std::string_view name, const char* ns) {
  open_section(name, ns);
}

// Writes a start and an end tag with nothing between them, not the self-closing form.
void XMLFormatter::dump_null(std::string_view name) { write_element(name, nullptr, {}); }

void XMLFormatter::dump_format_va(std::string_view name, const char* ns, bool quoted,
                                  const char* fmt, va_list ap) {
  const std::string text = format_va(fmt, ap);
  if (!quoted) {
    write_element(name, ns, text);
    return;
  }
  std::string escaped;
  append_xml_escaped(escaped, text);
  write_element(name, ns, escaped);
}

}  // namespace vorn

JSONEncodeFilter::Handler::~Handler() = default;

JSONEncodeFilter::~JSONEncodeFilter() = default;

void JSONEncodeFilter::register_handler(std::type_index type, std::unique_ptr<Handler> handler) {
  // Replacing a handler destroys the earlier one, so a pointer that find() returned for this type
  // must not be used afterwards.
  handlers_.insert_or_assign(type, std::move(handler));
}

const JSONEncodeFilter::Handler* JSONEncodeFilter::find(std::type_index type) const {
  // Matches the exact registered type: a handler for a base class is not found for a derived one.
  // The filter keeps ownership of what is returned.
  auto it = handlers_.find(type);
  return it == handlers_.end() ? nullptr : it->second.get();
}
