#include "common/json_obj.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <type_traits>

#include "common/formatter.h"
#include "common/real_clock.h"
#include "include/json_codec.h"
#include "log/escape.h"

namespace {

// Deeper documents are refused: every walk of the tree (destruction, get_data) recurses
// once per level, and no record nests anywhere near this.
constexpr size_t kMaxDepth = 512;

// The value as shown in an error text, which may reach a log line: long values are cut short,
// control characters escaped.
std::string shown(std::string_view data) {
  constexpr size_t kMax = 64;
  std::string out = "'";
  out += zib_escape_control_chars(data.substr(0, kMax));
  if (data.size() > kMax) out += "...";
  out += '\'';
  return out;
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
// `members_` the member names each open object holds so far, with where each ends in the text:
// views of the children's names (of `key_` while its value is still to come).
//
// Repeated names are found without hashing, since the text chooses the names and so their hash
// values: a key is compared with the names before it while its object is small, and the names of
// a larger object are sorted when it closes. A repeat in a large object is thus seen only later
// in the text, so whenever the reader stops, the earliest repeat in the objects still open is
// reported, as if the reader had stopped there.
class JSONObj::Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  // `in` is the stream the reader reads: a memory stream is read in place, not through a copy,
  // so its position after a key is the offset the reader reports when Key() refuses it.
  Builder(JSONObj* root, const rapidjson::MemoryStream* in) : root_(root), in_(in) {}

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
    const Member m(key_, in_->Tell());
    const size_t first = stack_.back().first_member;
    const bool repeat = members_.size() - first < kScannedMembers &&
                        std::any_of(members_.begin() + first, members_.end(),
                                    [&m](const Member& o) { return o.same_name(m); });
    members_.push_back(m);
    return !repeat;
  }
  bool StartObject() { return open(Type::Object); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Type::Array); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  bool too_deep() const { return too_deep_; }

  // A member name, with eight of its bytes as a number so that most pairs of names compare
  // without reading them: all bytes of a name up to eight long, the last eight of a longer one.
  struct Member {
    std::string_view name;
    uint64_t word;
    size_t end;  // offset just after the name in the text

    Member(std::string_view n, size_t end) : name(n), word(word_of(n)), end(end) {}
    bool same_name(const Member& o) const {
      return word == o.word && name.size() == o.name.size() && name == o.name;
    }
    // Orders by name, in some order, then by place.
    bool operator<(const Member& o) const {
      if (word != o.word) return word < o.word;
      if (name.size() != o.name.size()) return name.size() < o.name.size();
      const int c = name.compare(o.name);
      return c < 0 || (c == 0 && end < o.end);
    }
    static uint64_t word_of(std::string_view n) {
      const char* p = n.data();
      const size_t k = n.size();
      if (k >= 8) return load<uint64_t>(p + k - 8);
      if (k >= 4) return uint64_t{load<uint32_t>(p)} << 32 | load<uint32_t>(p + k - 4);
      if (k > 0) return uint64_t{byte(p[0])} << 16 | byte(p[k / 2]) << 8 | byte(p[k - 1]);
      return 0;
    }
    template <class T>
    static T load(const char* p) {
      T v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    static uint64_t byte(char c) { return static_cast<unsigned char>(c); }
  };
  // After the reader stopped: the earliest member of an open object that repeats a name before
  // it in that object, if any. Reorders the members.
  std::optional<Member> first_repeat() {
    std::optional<Member> found;
    for (size_t i = 0; i < stack_.size(); ++i) {
      const size_t end = i + 1 < stack_.size() ? stack_[i + 1].first_member : members_.size();
      std::optional<Member> r = repeat_in(stack_[i].first_member, end);
      if (r && (!found || r->end < found->end)) found = r;
    }
    return found;
  }

 private:
  // Members compared one by one against the names before them; past this many, sorted.
  static constexpr size_t kScannedMembers = 32;

  struct Frame {
    JSONObj* node;
    size_t first_member;  // index in members_
  };

  JSONObj* next_node() {
    if (stack_.empty()) return root_;
    JSONObj* parent = stack_.back().node;
    auto child = std::make_unique<JSONObj>();
    if (parent->type_ == Type::Object) {
      child->name_ = std::move(key_);
      // From now on a view of the child's own name, which stays where it is while the tree
      // grows.
      members_.back().name = child->name_;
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
    stack_.push_back({n, members_.size()});
    return true;
  }
  bool close() {
    const Frame& f = stack_.back();
    // Left open on a repeat, for first_repeat() to report.
    if (members_.size() - f.first_member > kScannedMembers &&
        repeat_in(f.first_member, members_.size())) {
      return false;
    }
    members_.erase(members_.begin() + f.first_member, members_.end());
    stack_.pop_back();
    return true;
  }
  // The earliest of members_[first, end) (one object's) that repeats a name before it. Sorting
  // puts each name's first place at the head of its run.
  std::optional<Member> repeat_in(size_t first, size_t end) {
    const auto b = members_.begin() + first;
    const auto e = members_.begin() + end;
    std::sort(b, e);
    std::optional<Member> found;
    for (auto it = b; it != e; ++it) {
      if (it != b && it->same_name(*(it - 1)) && (!found || it->end < found->end)) found = *it;
    }
    return found;
  }

  JSONObj* root_;
  const rapidjson::MemoryStream* in_;
  boost::container::small_vector<Frame, 16> stack_;
  boost::container::small_vector<Member, 64> members_;
  std::string key_;
  bool too_deep_ = false;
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
  rapidjson::MemoryStream ms(text.data(), text.size());
  Builder builder(this, &ms);
  rapidjson::Reader reader;
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult r = reader.Parse<kFlags>(ms, builder);
  if (r) return true;
  size_t offset = r.Offset();
  std::string reason;
  if (std::optional<Builder::Member> repeat = builder.first_repeat()) {
    offset = repeat->end;
    reason = "repeated member name " + shown(repeat->name);
  } else if (builder.too_deep()) {
    reason = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
  } else {
    reason = rapidjson::GetParseError_En(r.Code());
  }
  clear();
  parse_error_ = "offset " + std::to_string(offset) + ": " + reason;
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
