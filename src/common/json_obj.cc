#include "common/json_obj.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <type_traits>
#include <unordered_set>

#include "common/formatter.h"
#include "common/real_clock.h"
#include "include/json_codec.h"

namespace {

// Deeper documents are refused: every walk of the tree (destruction, get_data) recurses
// once per level, and no record nests anywhere near this.
constexpr size_t kMaxDepth = 512;

// The value as shown in an error text: long values are cut short.
std::string shown(const std::string& data) {
  constexpr size_t kMax = 64;
  if (data.size() <= kMax) return "'" + data + "'";
  return "'" + data.substr(0, kMax) + "...'";
}

template <class T>
void decode_integer(T& val, JSONObj* obj) {
  const std::string data = obj->get_data();
  T v{};
  const char* end = data.data() + data.size();
  auto [ptr, ec] = std::from_chars(data.data(), end, v);
  if (ec == std::errc::result_out_of_range && ptr == end) {
    throw JSONDecoder::err("integer out of range: " + shown(data));
  }
  if (ec != std::errc() || ptr != end || data.empty()) {
    throw JSONDecoder::err(
        (std::is_signed_v<T> ? "invalid integer: " : "invalid unsigned integer: ") + shown(data));
  }
  val = v;
}

}  // namespace

JSONObjIter::JSONObjIter(const Children* children, std::string_view name, bool filtered)
    : children_(children), filtered_(filtered), name_(name) {
  skip_unmatched();
}

void JSONObjIter::skip_unmatched() {
  if (!filtered_) return;
  while (pos_ < children_->size() && (*children_)[pos_]->get_name() != name_) ++pos_;
}

JSONObjIter& JSONObjIter::operator++() {
  if (!end()) {
    ++pos_;
    skip_unmatched();
  }
  return *this;
}

// Builds the tree from the reader's events; `stack_` holds the open objects and arrays, and
// `names_` the member names each of them holds so far (none for an array).
class JSONObj::Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  explicit Builder(JSONObj* root) : root_(root) {}

  bool Null() { return scalar(Type::Null, "null"); }
  bool Bool(bool b) { return scalar(Type::Bool, b ? "true" : "false"); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    return scalar(Type::Number, std::string_view(s, n));
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    return scalar(Type::String, std::string_view(s, n));
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    key_.assign(s, n);
    if (names_.back().contains(key_)) {
      repeated_ = true;
      return false;
    }
    return true;
  }
  bool StartObject() { return open(Type::Object); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Type::Array); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  bool too_deep() const { return too_deep_; }
  // The member name that an object repeated, when that stopped the reader.
  const std::string* repeated_name() const { return repeated_ ? &key_ : nullptr; }

 private:
  JSONObj* next_node() {
    if (stack_.empty()) return root_;
    JSONObj* parent = stack_.back();
    auto child = std::make_unique<JSONObj>();
    if (parent->type_ == Type::Object) {
      child->name_ = std::move(key_);
      // A view of the child's own name, which stays where it is while the tree grows.
      names_.back().insert(child->name_);
    }
    parent->children_.push_back(std::move(child));
    return parent->children_.back().get();
  }
  bool scalar(Type t, std::string_view data) {
    JSONObj* n = next_node();
    n->type_ = t;
    n->data_.assign(data);
    return true;
  }
  bool open(Type t) {
    if (stack_.size() >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    JSONObj* n = next_node();
    n->type_ = t;
    stack_.push_back(n);
    names_.emplace_back();
    return true;
  }
  bool close() {
    stack_.pop_back();
    names_.pop_back();
    return true;
  }

  JSONObj* root_;
  std::vector<JSONObj*> stack_;
  std::vector<std::unordered_set<std::string_view>> names_;
  std::string key_;
  bool too_deep_ = false;
  bool repeated_ = false;
};

JSONObj::JSONObj() = default;

JSONObj::~JSONObj() = default;

void JSONObj::clear() {
  name_.clear();
  type_ = Type::Null;
  data_ = "null";
  children_.clear();
  parse_error_.clear();
}

bool JSONObj::parse(std::string_view text) {
  clear();
  if (text.find('\0') != std::string_view::npos) {
    parse_error_ = "NUL byte in JSON text at offset " + std::to_string(text.find('\0'));
    return false;
  }
  Builder builder(this);
  rapidjson::MemoryStream ms(text.data(), text.size());
  rapidjson::Reader reader;
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult r = reader.Parse<kFlags>(ms, builder);
  if (r) return true;
  std::string reason;
  if (builder.too_deep()) {
    reason = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
  } else if (const std::string* name = builder.repeated_name()) {
    reason = "repeated member name " + shown(*name);
  } else {
    reason = rapidjson::GetParseError_En(r.Code());
  }
  clear();
  parse_error_ = "offset " + std::to_string(r.Offset()) + ": " + reason;
  return false;
}

void JSONObj::append_json(std::string& out) const {
  switch (type_) {
    case Type::String:
      vorn::append_json_string(out, data_);
      return;
    case Type::Object:
    case Type::Array: {
      const bool obj = type_ == Type::Object;
      out.push_back(obj ? '{' : '[');
      bool first = true;
      for (const auto& c : children_) {
        if (!first) out.push_back(',');
        first = false;
        if (obj) {
          vorn::append_json_string(out, c->name_);
          out.push_back(':');
        }
        c->append_json(out);
      }
      out.push_back(obj ? '}' : ']');
      return;
    }
    default:
      out += data_;
  }
}

std::string JSONObj::get_data() const {
  if (type_ != Type::Object && type_ != Type::Array) return data_;
  std::string out;
  append_json(out);
  return out;
}

JSONObjIter JSONObj::find_first() const { return JSONObjIter(&children_, {}, false); }

JSONObjIter JSONObj::find_first(std::string_view name) const {
  return JSONObjIter(&children_, name, true);
}

JSONObjIter JSONObj::find(std::string_view name) const { return find_first(name); }

JSONObj* JSONObj::find_obj(std::string_view name) const {
  for (const auto& c : children_) {
    if (c->name_ == name) return c.get();
  }
  return nullptr;
}

std::vector<std::string> JSONObj::get_array_elements() const {
  std::vector<std::string> out;
  out.reserve(children_.size());
  for (const auto& c : children_) out.push_back(c->get_data());
  return out;
}

void decode_json_obj(std::string& val, JSONObj* obj) { val = obj->get_data(); }

void decode_json_obj(bool& val, JSONObj* obj) {
  const std::string data = obj->get_data();
  if (data == "true" || data == "1") {
    val = true;
  } else if (data == "false" || data == "0") {
    val = false;
  } else {
    throw JSONDecoder::err("invalid boolean: " + shown(data));
  }
}

void decode_json_obj(int& val, JSONObj* obj) { decode_integer(val, obj); }
void decode_json_obj(unsigned& val, JSONObj* obj) { decode_integer(val, obj); }
void decode_json_obj(long& val, JSONObj* obj) { decode_integer(val, obj); }
void decode_json_obj(unsigned long& val, JSONObj* obj) { decode_integer(val, obj); }
void decode_json_obj(long long& val, JSONObj* obj) { decode_integer(val, obj); }
void decode_json_obj(unsigned long long& val, JSONObj* obj) { decode_integer(val, obj); }

void decode_json_obj(double& val, JSONObj* obj) {
  const std::string data = obj->get_data();
  double v = 0;
  const char* end = data.data() + data.size();
  auto [ptr, ec] = std::from_chars(data.data(), end, v);
  if (ec == std::errc::result_out_of_range && ptr == end) {
    throw JSONDecoder::err("number out of range: " + shown(data));
  }
  if (ec != std::errc() || ptr != end || data.empty() || !std::isfinite(v)) {
    throw JSONDecoder::err("invalid number: " + shown(data));
  }
  val = v;
}

void encode_json(std::string_view name, const std::string& val, vorn::Formatter* f) {
  f->dump_string(name, val);
}
void encode_json(std::string_view name, std::string_view val, vorn::Formatter* f) {
  f->dump_string(name, val);
}
void encode_json(std::string_view name, const char* val, vorn::Formatter* f) {
  if (val) {
    f->dump_string(name, val);
  } else {
    f->dump_null(name);
  }
}
void encode_json(std::string_view name, bool val, vorn::Formatter* f) { f->dump_bool(name, val); }
void encode_json(std::string_view name, int val, vorn::Formatter* f) { f->dump_int(name, val); }
void encode_json(std::string_view name, unsigned val, vorn::Formatter* f) {
  f->dump_unsigned(name, val);
}
void encode_json(std::string_view name, long val, vorn::Formatter* f) { f->dump_int(name, val); }
void encode_json(std::string_view name, unsigned long val, vorn::Formatter* f) {
  f->dump_unsigned(name, val);
}
void encode_json(std::string_view name, long long val, vorn::Formatter* f) {
  f->dump_int(name, val);
}
void encode_json(std::string_view name, unsigned long long val, vorn::Formatter* f) {
  f->dump_unsigned(name, val);
}
void encode_json(std::string_view name, double val, vorn::Formatter* f) {
  f->dump_float(name, val);
}

void decode_json_obj(utime_t& val, JSONObj* obj) {
  uint64_t epoch = 0, nsec = 0;
  if (utime_t::parse_date(obj->get_data(), &epoch, &nsec) != 0) {
    throw JSONDecoder::err("failed to decode utime_t");
  }
  val = utime_t(static_cast<uint32_t>(epoch), static_cast<uint32_t>(nsec));
}

void decode_json_obj(vorn::real_time& val, JSONObj* obj) {
  uint64_t epoch = 0, nsec = 0;
  if (utime_t::parse_date(obj->get_data(), &epoch, &nsec) != 0 ||
      epoch > (UINT64_MAX - nsec) / vorn::kNanosPerSecond) {
    throw JSONDecoder::err("failed to decode real_time");
  }
  val = vorn::real_time(vorn::real_clock::duration(epoch * vorn::kNanosPerSecond + nsec));
}

void encode_json(std::string_view name, const utime_t& val, vorn::Formatter* f) {
  val.gmtime(f->dump_stream(name));
}

void encode_json(std::string_view name, vorn::real_time val, vorn::Formatter* f) {
  // The utime_t text, with 64-bit seconds so that dates after 2106 print right.
  const uint64_t ns = val.time_since_epoch().count();
  const time_t secs = static_cast<time_t>(ns / vorn::kNanosPerSecond);
  tm bdt;
  gmtime_r(&secs, &bdt);
  char buf[64];
  snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06u+0000", bdt.tm_year + 1900,
           bdt.tm_mon + 1, bdt.tm_mday, bdt.tm_hour, bdt.tm_min, bdt.tm_sec,
           static_cast<unsigned>(ns % vorn::kNanosPerSecond / 1000));
  f->dump_string(name, buf);
}
