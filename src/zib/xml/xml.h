// The XML layer under every S3 document: an element tree (XMLObj) built by an event-driven
// parser over expat (ZIBXMLParser), and the field codecs that read named fields out of that tree
// (ZIBXMLDecoder::decode_xml, decode_xml_obj) and write named values through a formatter
// (encode_xml). Used by the website, object lock, ownership controls and ACL documents.
#pragma once

#include <deque>
#include <iosfwd>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "buffer/list.h"
#include "common/real_clock.h"

namespace vorn {
class Formatter;
}
class utime_t;
struct zib_user;
struct XML_ParserStruct;

class XMLObj;

// A half-open range of one element's children. A default-constructed iterator is an empty
// range. It holds positions into the element's children, so it is valid only as long as the
// parser that owns the element.
class XMLObjIter {
 public:
  using map_t = std::multimap<std::string, XMLObj*, std::less<>>;
  using map_iter_t = map_t::iterator;

  XMLObjIter() = default;
  virtual ~XMLObjIter();

  void set(const map_iter_t& first, const map_iter_t& last);
  // The element at the current position, advancing by one; null once the range is exhausted.
  XMLObj* get_next();
  // The name under which the next element (the one get_next would return) is held, without
  // advancing; false at the end of the range.
  bool get_name(std::string& name) const;

 private:
  map_iter_t cur_{};
  map_iter_t end_{};
};

// One element of a parsed document: its name as written (prefix included, no namespace
// processing), its own character data (every chunk expat reported while it was the current
// element, untrimmed; text of child elements is not part of it), its attributes and its
// children. Children are ordered by name (byte-wise) and, within a name, by document order.
//
// Elements are created and owned by a ZIBXMLParser; `parent` and `children` are plain links
// into that parser's pool, valid until the parser is destroyed. An element class derives from
// XMLObj and overrides xml_end to check and convert its content. Not safe to share between
// threads while parsing; a finished tree may be read by several threads.
class XMLObj {
 public:
  XMLObj() = default;
  XMLObj(const XMLObj&) = delete;
  XMLObj& operator=(const XMLObj&) = delete;

  // Called once when the element's end tag is seen, after every child's xml_end. Returning
  // false fails the whole parse; the element then stays the current one, so the data and end
  // tags that follow go to it until an xml_end call accepts. The base accepts.
  virtual bool xml_end(const char* el);
  // Appends `len` bytes of character data to the element's data, unchanged.
  virtual void xml_handle_data(const char* s, int len);
  // Never destroys the children: they belong to the parser.
  virtual ~XMLObj();

  // Records the parent and the name and copies the attributes (alternating name and value,
  // ended by a null pointer; a repeated name keeps the last value). Always true.
  bool xml_start(XMLObj* parent, const char* el, const char** attr);

  // Adds `child` under `el`, after any children already held under that name.
  void add_child(std::string_view el, XMLObj* child);

  // The children named exactly `name`, in document order (empty range when none).
  XMLObjIter find(std::string_view name);
  // All children, ordered by name and then document order.
  XMLObjIter find_first();
  // The first child named exactly `name` in document order, or null.
  XMLObj* find_first(std::string_view name);

  // Copies the value of the attribute named exactly `name` and returns true; false (with
  // `value` untouched) when there is none.
  bool get_attr(std::string_view name, std::string& value) const;

  const std::string& get_data() const { return data; }
  const std::string& get_obj_type() const { return obj_type; }
  XMLObj* get_parent() const { return parent; }

  // Writes the element name, ": " and the character data.
  friend std::ostream& operator<<(std::ostream& out, const XMLObj& obj);

 protected:
  XMLObj* parent = nullptr;
  std::string obj_type;
  std::string data;
  XMLObjIter::map_t children;
  std::map<std::string, std::string, std::less<>> attributes;
};

// Parses one XML document into a tree of XMLObj and is itself the tree's root: the document
// element becomes its only child. Usage: construct, init(), parse() with the whole text and
// done=1 (or several chunks, done on the last), then find_first("RootName") and read; the tree
// lives as long as the parser.
//
// A subclass chooses element classes by overriding alloc_obj. Documents that carry a document
// type declaration (and with it any entity declarations) are refused, so entity expansion
// cannot be used to amplify the input. Syntax errors are reported on standard error as
// "Parse error at line N:\n<expat's text>\n". One parser is used by one thread at a time.
class ZIBXMLParser : public XMLObj {
 public:
  ZIBXMLParser();
  ~ZIBXMLParser() override;

  // Registers the event handlers. False when the expat parser could not be created.
  bool init();
  // Feeds one chunk; `done` is non-zero for the last one. False on a syntax error, on an
  // element rejected by its xml_end during this call, or when the input cannot be kept
  // (no memory, negative length, or more than 2^31-1 bytes in total). Calling it before
  // init() is a usage error that ends the process.
  bool parse(const char* buf, int len, int done);

  // Element factory: a new heap object for element names the subclass knows, which the parser
  // then owns; null for a plain XMLObj. An exception thrown here or by an element's xml_end
  // does not pass through expat: it stops the parse, which then fails.
  virtual XMLObj* alloc_obj(const char* el);

  // Expat's handlers; `user_data` is the parser.
  static void call_xml_start(void* user_data, const char* el, const char** attr);
  static void call_xml_end(void* user_data, const char* el);
  static void call_xml_handle_data(void* user_data, const char* s, int len);

 private:
  // Stops parsing of the current chunk with an error (used for refused input).
  void abort_parse();

  XML_ParserStruct* expat_handle;
  char* input_buffer = nullptr;
  int input_length = 0;
  XMLObj* current_element = nullptr;
  std::vector<std::unique_ptr<XMLObj>> factory_elements;
  std::deque<XMLObj> plain_elements;
  bool success = true;
  bool init_called = false;
};

// Readers of one XML field by name.
class ZIBXMLDecoder {
 public:
  // A value that could not be decoded; the text names the field path, outermost first.
  class err : public std::runtime_error {
   public:
    explicit err(const std::string& message);
    ~err() override;
  };

  // Reads the first child of `obj` named `name` into `val` and returns true. When there is no
  // such child: a mandatory field throws err("missing mandatory field " + name); an optional
  // one resets `val` to T() and returns false. An err from inside is thrown again as
  // name + ": " + its text; other exceptions pass unchanged.
  // Text takes the child's character data unchanged; a record type calls its
  // decode_xml(XMLObj*); any other type goes through decode_xml_obj.
  template <class T>
  static bool decode_xml(std::string_view name, T& val, XMLObj* obj, bool mandatory = false);

  [[noreturn]] static void throw_missing(std::string_view name);
  [[noreturn]] static void throw_nested(std::string_view name, const err& inner);
};

// Value readers: decode an element's own character data, throwing ZIBXMLDecoder::err. Each
// reads the whole text: a zero byte in it (no parsed document has one, since expat refuses it
// raw and as a reference, but an element filled through xml_handle_data may) fails the reader
// like any other stray character.
// Integers are base 10; leading white space and a sign are accepted, trailing white space is
// allowed. For the unsigned forms a leading minus yields the value negated modulo 2^64.
// Texts: "failed to parse number" for syntax errors (and range errors of the signed and
// unsigned long long forms), "failed to number" for range errors of unsigned long,
// "integer out of range" / "unsigned integer out of range" for values outside int / unsigned.
void decode_xml_obj(unsigned long& val, XMLObj* obj);
void decode_xml_obj(unsigned int& val, XMLObj* obj);
void decode_xml_obj(long& val, XMLObj* obj);
void decode_xml_obj(int& val, XMLObj* obj);
void decode_xml_obj(long long& val, XMLObj* obj);
void decode_xml_obj(unsigned long long& val, XMLObj* obj);
// "true"/"false" in any letter case (whole text), otherwise an int: non-zero is true.
void decode_xml_obj(bool& val, XMLObj* obj);
// Base64 text; "failed to decode base64" when it is not valid.
void decode_xml_obj(vorn::buffer::list& val, XMLObj* obj);
// A date read by utime_t::parse_date; "failed to decode utime_t" when it cannot be read.
void decode_xml_obj(utime_t& val, XMLObj* obj);
// A date read by utime_t::parse_date; "failed to decode real_time" when it cannot be read.
void decode_xml_obj(vorn::real_time& val, XMLObj* obj);

// Reads every child of `obj` named `name`, in document order, into the sequence `l` (a
// std::list or std::vector, cleared first) with its element type's decode_xml(XMLObj*). An
// error from a child passes unchanged; `l` then holds the entries decoded before it.
template <class Seq>
void do_decode_xml_obj(Seq& l, std::string_view name, XMLObj* obj);

// Value writers: one named value through the formatter (an element with an XML formatter, a
// member with a JSON one).
void encode_xml(std::string_view name, const std::string& val, vorn::Formatter* f);
void encode_xml(std::string_view name, std::string_view val, vorn::Formatter* f);
void encode_xml(std::string_view name, const char* val, vorn::Formatter* f);
void encode_xml(std::string_view name, int val, vorn::Formatter* f);
void encode_xml(std::string_view name, long val, vorn::Formatter* f);
void encode_xml(std::string_view name, long long val, vorn::Formatter* f);
void encode_xml(std::string_view name, unsigned int val, vorn::Formatter* f);
void encode_xml(std::string_view name, unsigned long val, vorn::Formatter* f);
void encode_xml(std::string_view name, unsigned long long val, vorn::Formatter* f);
// "True" or "False".
void encode_xml(std::string_view name, bool val, vorn::Formatter* f);
// Base64 text of the bytes.
void encode_xml(std::string_view name, const vorn::buffer::list& val, vorn::Formatter* f);
// utime_t::gmtime text (UTC).
void encode_xml(std::string_view name, const utime_t& val, vorn::Formatter* f);
// The user's text form.
void encode_xml(std::string_view name, const zib_user& val, vorn::Formatter* f);

// ---- implementation ----

template <class T>
bool ZIBXMLDecoder::decode_xml(std::string_view name, T& val, XMLObj* obj, bool mandatory) {
  XMLObj* child = obj->find_first(name);
  if (!child) {
    if (mandatory) throw_missing(name);
    val = T();
    return false;
  }
  try {
    if constexpr (std::is_same_v<T, std::string>) {
      val = child->get_data();
    } else if constexpr (requires(T & t, XMLObj * o) { t.decode_xml(o); }) {
      val.decode_xml(child);
    } else {
      decode_xml_obj(val, child);
    }
  } catch (const err& e) {
    throw_nested(name, e);
  }
  return true;
}

template <class Seq>
void do_decode_xml_obj(Seq& l, std::string_view name, XMLObj* obj) {
  l.clear();
  XMLObjIter iter = obj->find(name);
  while (XMLObj* child = iter.get_next()) {
    typename Seq::value_type v;
    v.decode_xml(child);
    l.push_back(std::move(v));
  }
}
