/*
 * Feeds XML text to expat, whose start, text and end events grow a tree of elements linked by
 * plain pointers, then converts between element text and C++ values. init() must succeed before
 * parse(), because it installs the handlers and the parser pointer they cast back. The handlers
 * share current_element, the innermost open element, and success, which parse() resets and
 * returns. The parser's two pools own the elements, so nothing found in the tree may be used once
 * the parser is gone. The readers throw ZIBXMLDecoder::err on bad text; the writers go straight to
 * a formatter.
 */
#include "zib/xml/xml.h"

#include <expat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "buffer/error.h"
#include "common/assert.h"
#include "common/formatter.h"
#include "common/real_clock.h"
#include "common/utime.h"
#include "zib/ids/text.h"
#include "zib/ids/user.h"

// ---- XMLObjIter ----

XMLObjIter::~XMLObjIter() = default;

void XMLObjIter::set(const map_iter_t& first, const map_iter_t& last) {
  cur_ = first;
  end_ = last;
}

XMLObj* XMLObjIter::get_next() {
  // Value-initialised iterators compare equal, so a range that was never set ends here too.
  if (cur_ == end_) return nullptr;
  XMLObj* obj = cur_->second;
  ++cur_;
  return obj;
}

bool XMLObjIter::get_name(std::string& name) const {
  if (cur_ == end_) return false;
  name = cur_->first;
  return true;
}

// ---- XMLObj ----

XMLObj::~XMLObj() = default;

bool XMLObj::xml_end(const char* /*el*/) { return true; }

// Expat may deliver one run of text in several pieces, hence append rather than assign. The length
// test also keeps a negative value from becoming a huge size_t.
void XMLObj::xml_handle_data(const char* s, int len) {
  if (len > 0) data.append(s, static_cast<size_t>(len));
}

bool XMLObj::xml_start(XMLObj* parent_obj, const char* el, const char** attr) {
  parent = parent_obj;
  obj_type = el;
  // Walks name and value pairs: for a, 1, b, 2, null it reads indexes 0 and 2, then stops at the
  // null in index 4. The strings are copied because expat's pointers are good only during the
  // callback.
  for (int i = 0; attr && attr[i] && attr[i + 1]; i += 2) {
    attributes.insert_or_assign(std::string(attr[i]), std::string(attr[i + 1]));
  }
  return true;
}

// Only links downwards: the child's parent pointer is set by xml_start, so call_xml_start has to
// do both.
void XMLObj::add_child(std::string_view el, XMLObj* child) {
  // A multimap inserts an equal key after those already held, keeping document order.
  children.emplace(std::string(el), child);
}

XMLObjIter XMLObj::find(std::string_view name) {
  XMLObjIter iter;
  auto [first, last] = children.equal_range(name);
  iter.set(first, last);
  return iter;
}

XMLObjIter XMLObj::find_first() {
  XMLObjIter iter;
  iter.set(children.begin(), children.end());
  return iter;
}

XMLObj* XMLObj::find_first(std::string_view name) {
  // Of several children under one name, the first in document order is the lower bound.
  auto it = children.lower_bound(name);
  // The lower bound is the first key not less than the name, which may be a different one: looking
  // for "Rule" where only "Rules" exists lands on "Rules", so the key has to be compared.
  if (it == children.end() || it->first != name) return nullptr;
  return it->second;
}

bool XMLObj::get_attr(std::string_view name, std::string& value) const {
  auto it = attributes.find(name);
  if (it == attributes.end()) return false;
  value = it->second;
  return true;
}

std::ostream& operator<<(std::ostream& out, const XMLObj& obj) {
  return out << obj.obj_type << ": " << obj.data;
}

// ---- ZIBXMLParser ----

namespace {

constexpr char kUnit[] = "src/zib/zib_xml";

ZIBXMLParser* parser_of(void* user_data) { return static_cast<ZIBXMLParser*>(user_data); }

}  // namespace

// Creation can fail and leave a null handle; the constructor does not report it, init() does.
ZIBXMLParser::ZIBXMLParser() : expat_handle(XML_ParserCreate(nullptr)) {}

ZIBXMLParser::~ZIBXMLParser() {
  if (expat_handle) XML_ParserFree(expat_handle);
  std::free(input_buffer);
  // One flat pass over each pool, however deeply the document was nested; no element is
  // reached through a children link.
  factory_elements.clear();
  // The parser's own children map is destroyed later, with the base class; by then it holds stale
  // pointers, which is harmless because destroying the map never follows them.
  plain_elements.clear();
}

bool ZIBXMLParser::init() {
  if (!expat_handle) return false;
  XML_SetElementHandler(expat_handle, &ZIBXMLParser::call_xml_start, &ZIBXMLParser::call_xml_end);
  XML_SetCharacterDataHandler(expat_handle, &ZIBXMLParser::call_xml_handle_data);
  // No S3 document has a document type declaration; refusing it refuses every entity
  // declaration with it, so no input can make expat expand entities.
  XML_SetStartDoctypeDeclHandler(
      expat_handle, [](void* user_data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        parser_of(user_data)->abort_parse();
      });
  // Each handler casts this pointer back without a check, so it must be the ZIBXMLParser itself
  // and be set before the first parse.
  XML_SetUserData(expat_handle, this);
  init_called = true;
  return true;
}

void ZIBXMLParser::abort_parse() {
  success = false;
  // XML_FALSE makes the stop final rather than resumable, so XML_Parse returns an error and
  // parse() takes its failure path.
  XML_StopParser(expat_handle, XML_FALSE);
}

XMLObj* ZIBXMLParser::alloc_obj(const char* /*el*/) { return nullptr; }

bool ZIBXMLParser::parse(const char* buf, int len, int done) {
  if (!init_called) vorn::__vorn_assert_fail("init_called", kUnit, __LINE__, __PRETTY_FUNCTION__);
  if (len < 0) return false;
  // Compares by subtraction because the sum itself could overflow an int: with 2147483637 bytes
  // kept, a chunk of 10 still fits and one of 11 is refused.
  if (len > INT_MAX - input_length) {
    // The kept input would no longer fit its length: treated like a failed allocation.
    std::free(input_buffer);
    input_buffer = nullptr;
    return false;
  }
  const int old_length = input_length;
  const size_t new_size = static_cast<size_t>(old_length) + static_cast<size_t>(len);
  if (new_size > 0) {
    // The result goes to a separate pointer because a failed realloc returns null and leaves the
    // old block allocated; overwriting input_buffer would lose the only pointer to it.
    char* grown = static_cast<char*>(std::realloc(input_buffer, new_size));
    if (!grown) {
      std::free(input_buffer);
      input_buffer = nullptr;
      return false;
    }
    input_buffer = grown;
    if (len > 0) std::memcpy(input_buffer + old_length, buf, static_cast<size_t>(len));
    input_length += len;
  }

  // Reset for each chunk, so the result speaks only of this call; the handlers clear it while
  // XML_Parse runs.
  success = true;
  // A closing call with no bytes, before anything was kept, has no buffer, so expat gets an empty
  // string instead of null.
  const char* chunk = input_buffer ? input_buffer + old_length : "";
  if (XML_Parse(expat_handle, chunk, len, done) == XML_STATUS_ERROR) {
    std::fprintf(stderr, "Parse error at line %d:\n%s\n",
                 static_cast<int>(XML_GetCurrentLineNumber(expat_handle)),
                 XML_ErrorString(XML_GetErrorCode(expat_handle)));
    success = false;
    return false;
  }
  // XML_Parse can succeed on well-formed text although an element's xml_end refused its content;
  // only this flag carries that refusal.
  return success;
}

// The handlers run inside expat's C frames: nothing may be thrown through them, so an
// exception from an element class or an allocation stops the parse as a failure.

void ZIBXMLParser::call_xml_start(void* user_data, const char* el, const char** attr) {
  ZIBXMLParser* p = parser_of(user_data);
  try {
    XMLObj* obj = p->alloc_obj(el);
    if (obj) {
      p->factory_elements.emplace_back(obj);
    } else {
      // A deque does not move its elements when it grows at the end, so the pointers already held
      // in parent and children links stay valid.
      obj = &p->plain_elements.emplace_back();
    }
    // For the document element current_element is null, so its get_parent() is null even though it
    // is added below as the parser's child.
    obj->xml_start(p->current_element, el, attr);
    if (p->current_element) {
      p->current_element->add_child(el, obj);
    } else {
      p->add_child(el, obj);
    }
    p->current_element = obj;
  } catch (...) {
    p->abort_parse();
  }
}

void ZIBXMLParser::call_xml_end(void* user_data, const char* el) {
  ZIBXMLParser* p = parser_of(user_data);
  XMLObj* cur = p->current_element;
  if (!cur) return;  // only after an aborted start tag
  try {
    XMLObj* parent_obj = cur->get_parent();
    if (!cur->xml_end(el)) {
      // Expat is not stopped here: the rest of the chunk is still read, and parse() returns false
      // at its end.
      p->success = false;
      return;
    }
    // Steps back out one level: in <a><b/></a> the end of b makes a current, and the end of a
    // makes it null again.
    p->current_element = parent_obj;
  } catch (...) {
    p->abort_parse();
  }
}

void ZIBXMLParser::call_xml_handle_data(void* user_data, const char* s, int len) {
  ZIBXMLParser* p = parser_of(user_data);
  if (!p->current_element) return;
  try {
    p->current_element->xml_handle_data(s, len);
  } catch (...) {
    p->abort_parse();
  }
}

// ---- ZIBXMLDecoder ----

ZIBXMLDecoder::err::err(const std::string& message) : std::runtime_error(message) {}

ZIBXMLDecoder::err::~err() = default;

void ZIBXMLDecoder::throw_missing(std::string_view name) {
  throw err("missing mandatory field " + std::string(name));
}

// Each enclosing decode_xml adds its name in front: "failed to parse number" becomes "Days: failed
// to parse number", then "Rule: Days: failed to parse number".
void ZIBXMLDecoder::throw_nested(std::string_view name, const err& inner) {
  throw err(std::string(name) + ": " + inner.what());
}

// ---- value readers ----

namespace {

constexpr char kParseNumber[] = "failed to parse number";

// Only white space may follow the number up to the text's end, and there must be one. The
// conversion stops at a zero byte, so one left before the text's end counts as trailing
// garbage rather than ending the text.
bool only_space_after(const char* start, const char* end, const char* text_end) {
  // The conversion did not move, so the text was empty, blank or did not start with a number.
  if (end == start) return false;
  for (; end != text_end; ++end) {
    // isspace is undefined for negative values other than EOF, which a plain char above 127 may
    // be; the cast prevents that.
    if (!std::isspace(static_cast<unsigned char>(*end))) return false;
  }
  return true;
}

// Converts with `conv` (a strto* function), storing the result in `val` at once, and throws
// `range_text` or `syntax_text` as the conversion fails.
template <class V, class Conv>
void convert(V& val, XMLObj* obj, Conv conv, V lo, V hi, const char* range_text,
             const char* syntax_text) {
  const std::string& text = obj->get_data();
  const char* start = text.c_str();
  char* end = nullptr;
  // The strto functions set errno on failure but never clear it, so an old ERANGE would make a
  // valid extreme value look out of range.
  errno = 0;
  val = conv(start, &end, 10);
  const int e = errno;
  // An extreme value alone is no error: the text of LONG_MAX leaves errno at 0 and passes, while a
  // larger number gives LONG_MAX with ERANGE. This test comes before the syntax check, so an
  // oversized number followed by letters reports range_text.
  if ((e == ERANGE && (val == lo || val == hi)) || (e != 0 && val == 0)) {
    throw ZIBXMLDecoder::err(range_text);
  }
  if (!only_space_after(start, end, start + text.size())) throw ZIBXMLDecoder::err(syntax_text);
}

}  // namespace

void decode_xml_obj(unsigned long& val, XMLObj* obj) {
  // The unsigned conversion has only its maximum as the range extreme.
  convert<unsigned long>(val, obj, std::strtoul, ULONG_MAX, ULONG_MAX, "failed to number",
                         kParseNumber);
}

void decode_xml_obj(unsigned int& val, XMLObj* obj) {
  unsigned long l = 0;
  decode_xml_obj(l, obj);
  // Where long has 64 bits, 4294967296 converts cleanly and is caught only here. The local l keeps
  // val unchanged on any failure.
  if (l > UINT_MAX) throw ZIBXMLDecoder::err("unsigned integer out of range");
  val = static_cast<unsigned int>(l);
}

void decode_xml_obj(long& val, XMLObj* obj) {
  convert<long>(val, obj, std::strtol, LONG_MIN, LONG_MAX, kParseNumber, kParseNumber);
}

void decode_xml_obj(int& val, XMLObj* obj) {
  long l = 0;
  decode_xml_obj(l, obj);
  if (l < INT_MIN || l > INT_MAX) throw ZIBXMLDecoder::err("integer out of range");
  val = static_cast<int>(l);
}

void decode_xml_obj(long long& val, XMLObj* obj) {
  convert<long long>(val, obj, std::strtoll, LLONG_MIN, LLONG_MAX, kParseNumber, kParseNumber);
}

void decode_xml_obj(unsigned long long& val, XMLObj* obj) {
  convert<unsigned long long>(val, obj, std::strtoull, ULLONG_MAX, ULLONG_MAX, kParseNumber,
                              kParseNumber);
}

// Text that is neither word must be a whole int: "2" gives true, "0" gives false, and "yes" throws
// the number reader's error.
void decode_xml_obj(bool& val, XMLObj* obj) {
  const std::string& s = obj->get_data();
  if (zib_iequals(s, "true")) {
    val = true;
    return;
  }
  if (zib_iequals(s, "false")) {
    val = false;
    return;
  }
  int i = 0;
  decode_xml_obj(i, obj);
  val = i != 0;
}

void decode_xml_obj(vorn::buffer::list& val, XMLObj* obj) {
  vorn::buffer::list text;
  text.append(obj->get_data());
  // Decoding into a local list leaves val as it was when the text is not valid base64.
  vorn::buffer::list decoded;
  try {
    decoded.decode_base64(text);
  } catch (const vorn::buffer::error&) {
    throw ZIBXMLDecoder::err("failed to decode base64");
  }
  val = std::move(decoded);
}

void decode_xml_obj(utime_t& val, XMLObj* obj) {
  uint64_t epoch = 0;
  uint64_t nsec = 0;
  if (utime_t::parse_date(obj->get_data(), &epoch, &nsec) != 0) {
    throw ZIBXMLDecoder::err("failed to decode utime_t");
  }
  uint64_t sec = epoch & 0xffffffffu;
  if (nsec >= vorn::kNanosPerSecond) {
    sec += nsec / vorn::kNanosPerSecond;
    nsec %= vorn::kNanosPerSecond;
  }
  // The carry can pass 32 bits, and the cast below would wrap it to a small time: 4294967295 s
  // with 1500000000 ns carries to 4294967296 and is held at 4294967295, with 500000000 ns left.
  if (sec > UINT32_MAX) sec = UINT32_MAX;
  val = utime_t(static_cast<uint32_t>(sec), static_cast<uint32_t>(nsec));
}

void decode_xml_obj(vorn::real_time& val, XMLObj* obj) {
  uint64_t epoch = 0;
  uint64_t nsec = 0;
  if (utime_t::parse_date(obj->get_data(), &epoch, &nsec) != 0) {
    throw ZIBXMLDecoder::err("failed to decode real_time");
  }
  // No carry is needed as the time is a single nanosecond count: 2 s and 5 ns become 2000000005.
  val = vorn::real_time(vorn::real_clock::duration(epoch * vorn::kNanosPerSecond + nsec));
}

// ---- value writers ----

void encode_xml(std::string_view name, const std::string& val, vorn::Formatter* f) {
  f->dump_string(name, val);
}

void encode_xml(std::string_view name, std::string_view val, vorn::Formatter* f) {
  f->dump_string(name, val);
}

// Needed beside the string forms: without it a literal would pick the bool overload, since pointer
// to bool is a standard conversion and ranks above building a string, and would be written as
// "True".
void encode_xml(std::string_view name, const char* val, vorn::Formatter* f) {
  f->dump_string(name, val);
}

void encode_xml(std::string_view name, int val, vorn::Formatter* f) { f->dump_int(name, val); }

// Each integer width has its own overload so that calls match exactly; with only the int and long
// long forms, a long argument would be ambiguous.
void encode_xml(std::string_view name, long val, vorn::Formatter* f) { f->dump_int(name, val); }

void encode_xml(std::string_view name, long long val, vorn::Formatter* f) {
  f->dump_int(name, val);
}

void encode_xml(std::string_view name, unsigned int val, vorn::Formatter* f) {
  f->dump_unsigned(name, val);
}

void encode_xml(std::string_view name, unsigned long val, vorn::Formatter* f) {
  f->dump_unsigned(name, val);
}

void encode_xml(std::string_view name, unsigned long long val, vorn::Formatter* f) {
  f->dump_unsigned(name, val);
}

void encode_xml(std::string_view name, bool val, vorn::Formatter* f) {
  // The capital letter does not hinder reading back, as the bool reader ignores case.
  f->dump_string(name, val ? "True" : "False");
}

void encode_xml(std::string_view name, const vorn::buffer::list& val, vorn::Formatter* f) {
  vorn::buffer::list b64;
  val.encode_base64(b64);
  // The view points into b64, which therefore has to live until dump_string returns.
  f->dump_string(name, b64.view());
}

void encode_xml(std::string_view name, const utime_t& val, vorn::Formatter* f) {
  val.gmtime(f->dump_stream(name), false);
}

void encode_xml(std::string_view name, const zib_user& val, vorn::Formatter* f) {
  f->dump_string(name, val.to_str());
}
