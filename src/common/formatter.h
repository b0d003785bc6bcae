// Structured output writers: the abstract vorn::Formatter that every record's dump() writes
// through, the JSON writer vorn::JSONFormatter, the XML writer vorn::XMLFormatter (both built on
// vorn::BufferedFormatter), and the
// JSONEncodeFilter feature that lets a formatter take over how chosen value types are written
// (used by encode_json).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace vorn {

// Base of the optional extensions a formatter may carry, looked up by name through
// Formatter::get_external_feature_handler.
class FormatterFeature {
 public:
  virtual ~FormatterFeature();
};

// Writes one structured document: sections (objects and arrays) holding named values.
// Names of items directly inside an array, and of items outside any section, are not written
// by formats that have no place for them (JSON). A formatter is not safe to share between
// threads.
class Formatter {
 public:
  Formatter() = default;
  Formatter(const Formatter&) = delete;
  Formatter& operator=(const Formatter&) = delete;
  virtual ~Formatter();

  virtual void open_object_section(std::string_view name) = 0;
  virtual void open_array_section(std::string_view name) = 0;
  // Namespaced sections, for formats that have namespaces; the default ignores `ns`.
  virtual void open_object_section_in_ns(std::string_view name, const char* ns);
  virtual void open_array_section_in_ns(std::string_view name, const char* ns);
  virtual void close_section() = 0;

  virtual void dump_null(std::string_view name) = 0;
  virtual void dump_unsigned(std::string_view name, uint64_t value) = 0;
  virtual void dump_int(std::string_view name, int64_t value) = 0;
  virtual void dump_float(std::string_view name, double value) = 0;
  virtual void dump_string(std::string_view name, std::string_view text) = 0;
  // The default writes "true" or "false" through dump_format with "%s".
  virtual void dump_bool(std::string_view name, bool value);
  // Returns a stream whose text becomes the value of `name` (as a string) once the next
  // formatter call or flush happens. The stream stays valid until then.
  virtual std::ostream& dump_stream(std::string_view name) = 0;

  // printf-style value, written as a string.
  void dump_format(std::string_view name, const char* fmt, ...)
      __attribute__((format(printf, 3, 4)));
  // printf-style value, written as is (the caller vouches that the text is valid in place).
  void dump_format_unquoted(std::string_view name, const char* fmt, ...)
      __attribute__((format(printf, 3, 4)));
  virtual void dump_format_va(std::string_view name, const char* ns, bool quoted, const char* fmt,
                              va_list ap) = 0;

  // Appends text to the output as is.
  virtual void write_raw_data(std::string_view data) = 0;

  // Writes everything produced so far to `os` and empties the buffer; open sections stay open.
  virtual void flush(std::ostream& os) = 0;
  std::string flush_to_string();
  // Drops all output and open sections.
  virtual void reset() = 0;
  // Length of the output not yet flushed.
  virtual size_t get_len() const = 0;

  // Named extension of this formatter, or null; the base offers none. Under
  // "JSONEncodeFilter" a formatter may return a ::JSONEncodeFilter.
  virtual FormatterFeature* get_external_feature_handler(std::string_view feature);
};

// What the JSON and XML writers share: the output buffer, the stack of open sections, the
// pending dump_stream value and the number writers. Each writer supplies how an item, a string
// and the end of a section are written. Not safe to share between threads.
class BufferedFormatter : public Formatter {
 public:
  ~BufferedFormatter() override;

  void close_section() override;

  void dump_unsigned(std::string_view name, uint64_t value) override;
  void dump_int(std::string_view name, int64_t value) override;
  void dump_float(std::string_view name, double value) override;
  void dump_string(std::string_view name, std::string_view text) override;
  std::ostream& dump_stream(std::string_view name) override;
  void write_raw_data(std::string_view data) override;

  void flush(std::ostream& os) override;
  void reset() override;
  // A pending dump_stream value is not counted until it is written.
  size_t get_len() const override;

 protected:
  // A writer keeps what it needs to close the section: its name (XML) or its kind (JSON).
  struct Section {
    std::string name;
    bool is_array;
    size_t items;
  };

  explicit BufferedFormatter(bool pretty);

  // Each writes the next item `name`, after any pending dump_stream value. `raw` is already in
  // output form; `text` is a string the writer quotes or escapes.
  virtual void write_value(std::string_view name, std::string_view raw) = 0;
  virtual void write_string(std::string_view name, std::string_view text) = 0;
  // Writes the closing mark of `s`, which has just left the stack.
  virtual void write_section_end(const Section& s) = 0;

  // Writes the pending dump_stream value, if any, as a string.
  void finish_pending_string();
  void newline_and_indent(size_t depth);

  const bool pretty_;
  std::string out_;
  std::vector<Section> stack_;

 private:
  bool pending_ = false;
  std::string pending_name_;
  std::ostringstream pending_stream_;
};

// A JSON writer. Compact output has no blanks; pretty output indents by four blanks, puts
// ": " between a key and its value and ends with a line feed when the outermost section closes.
// Floats that are not finite (which JSON cannot hold) are written as null.
class JSONFormatter : public BufferedFormatter {
 public:
  explicit JSONFormatter(bool pretty = false);
  ~JSONFormatter() override;

  void open_object_section(std::string_view name) override;
  void open_array_section(std::string_view name) override;

  void dump_null(std::string_view name) override;
  void dump_float(std::string_view name, double value) override;
  // A JSON true or false.
  void dump_bool(std::string_view name, bool value) override;
  void dump_format_va(std::string_view name, const char* ns, bool quoted, const char* fmt,
                      va_list ap) override;

 protected:
  void write_value(std::string_view name, std::string_view raw) override;
  void write_string(std::string_view name, std::string_view text) override;
  void write_section_end(const Section& s) override;

 private:
  void open_section(std::string_view name, bool is_array);
  // Writes the separator, indentation and (inside an object) the quoted key of the next item.
  void begin_item(std::string_view name);
};

// An XML writer. Every named value is an element of that name holding the value's text; every
// section, object or array alike, is an element of its name holding its items (so an array
// "RoutingRules" of "RoutingRule" objects is <RoutingRules><RoutingRule>..</RoutingRule>..).
// A namespaced section or value carries an xmlns="ns" attribute. Text and attribute values are
// escaped (&amp; &lt; &gt; &quot; &apos;); element names are written as given, and an empty
// name writes the content without a tag. No XML declaration is written. Compact output has
// no white space between tags; pretty output puts every element on a line of its own,
// indented by four blanks per level, and ends with a line feed when the outermost section
// closes. dump_bool writes "true" or "false" (the base form).
class XMLFormatter : public BufferedFormatter {
 public:
  explicit XMLFormatter(bool pretty = false);
  ~XMLFormatter() override;

  void open_object_section(std::string_view name) override;
  void open_array_section(std::string_view name) override;
  void open_object_section_in_ns(std::string_view name, const char* ns) override;
  void open_array_section_in_ns(std::string_view name, const char* ns) override;

  // An element with no content.
  void dump_null(std::string_view name) override;
  // `quoted` false writes the text unescaped; `ns` adds an xmlns attribute to the element.
  void dump_format_va(std::string_view name, const char* ns, bool quoted, const char* fmt,
                      va_list ap) override;

 protected:
  void write_value(std::string_view name, std::string_view raw) override;
  void write_string(std::string_view name, std::string_view text) override;
  void write_section_end(const Section& s) override;

 private:
  void open_section(std::string_view name, const char* ns);
  // Writes a whole element; `raw` is already escaped.
  void write_element(std::string_view name, const char* ns, std::string_view raw);
  void begin_item();
};

// Appends `text` to `out` as a quoted JSON string: quote, backslash and control characters
// are escaped; other bytes (UTF-8 included) are copied as they are.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vorn

// The "JSONEncodeFilter" formatter feature: per-type writers that take over encode_json for
// the registered value types. A formatter offers one by returning it from
// get_external_feature_handler("JSONEncodeFilter"), for example:
//   struct FilteringFormatter : vorn::JSONFormatter {
//     JSONEncodeFilter filter;
//     vorn::FormatterFeature* get_external_feature_handler(std::string_view n) override {
//       return n == "JSONEncodeFilter" ? &filter : nullptr;
//     }
//   };
// Registration is not thread-safe; lookups on an unchanging filter are.
class JSONEncodeFilter : public vorn::FormatterFeature {
 public:
  class Handler {
   public:
    virtual ~Handler();
    // Writes the value at `value` (of the type the handler was registered for) as `name`.
    virtual void encode(std::string_view name, const void* value, vorn::Formatter* f) const = 0;
  };

  ~JSONEncodeFilter() override;

  // Registers `handler` for the type `type`, replacing an earlier one.
  void register_handler(std::type_index type, std::unique_ptr<Handler> handler);

  // Registers a callable taking (std::string_view name, const T& value, vorn::Formatter* f).
  template <class T, class Fn>
  void register_type(Fn fn) {
    struct FnHandler : Handler {
      explicit FnHandler(Fn fn) : fn(std::move(fn)) {}
      void encode(std::string_view name, const void* value, vorn::Formatter* f) const override {
        fn(name, *static_cast<const T*>(value), f);
      }
      Fn fn;
    };
    register_handler(std::type_index(typeid(T)), std::make_unique<FnHandler>(std::move(fn)));
  }

  // The handler for `type`, or null.
  const Handler* find(std::type_index type) const;

  // Writes `value` through its handler and returns true, or returns false when none is
  // registered for T.
  template <class T>
  bool encode_json(std::string_view name, const T& value, vorn::Formatter* f) const {
    const Handler* h = find(std::type_index(typeid(T)));
    if (!h) return false;
    h->encode(name, &value, f);
    return true;
  }

 private:
  std::unordered_map<std::type_index, std::unique_ptr<Handler>> handlers_;
};
