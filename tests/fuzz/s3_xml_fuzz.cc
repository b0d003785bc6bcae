// S3 XML documents a client uploads: the access control policy (read through parse_policy
// against the in-memory store), the website, object-lock, retention, legal hold and ownership
// documents, and the parser itself fed in several chunks. A reader refuses bad documents only
// by its result or its ZIBXMLDecoder::err; what it accepts writes out as a document that reads
// back, and from the second reading on the written text no longer changes. Chunked parsing
// gives the same verdict and the same tree as parsing the whole text at once. A redirect
// location built from an accepted website holds no control byte, and an accepted object-lock
// rule has a positive period.
// Input: one selector byte (modulo 8: 0 access control policy, 1 website, 2 object lock,
// 3 retention, 4 legal hold, 5 ownership controls, 6 the plain parser in chunks, 7 the access
// control policy parser in chunks), then the document (in chunks: the cut points first).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/formatter.h"
#include "log/dout_prefix.h"
#include "support/fuzz_fixture.h"
#include "zib/request/acl_s3.h"
#include "zib/request/errors.h"
#include "zib/xml/object_lock.h"
#include "zib/xml/ownership_controls.h"
#include "zib/xml/website.h"
#include "zib/xml/xml.h"

namespace {

// ---- access control policy ----

int read_policy(zib::sal::Driver* store, std::string_view doc, ZIBAccessControlPolicy& policy) {
  const NoDoutPrefix dpp(fuzz::context(), 41);
  std::string err;
  return zib::s3::parse_policy(&dpp, null_yield, store, doc, policy, err);
}

std::string write_policy(const ZIBAccessControlPolicy& policy) {
  std::ostringstream out;
  zib::s3::write_policy_xml(policy, out);
  return out.str();
}

void access_control_policy(std::string_view doc) {
  zib::sal::MemoryStore* store = &fuzz::store();
  ZIBAccessControlPolicy first;
  const int r = read_policy(store, doc, first);
  if (r != 0) {
    if (r != -EINVAL && r != -ERR_UNRESOLVABLE_EMAIL) std::abort();
    return;
  }
  first.is_public(nullptr);
  // Every owner and grantee read resolved in the store, so the written document reads back.
  ZIBAccessControlPolicy second;
  if (read_policy(store, write_policy(first), second) != 0) std::abort();
  const std::string text = write_policy(second);
  ZIBAccessControlPolicy third;
  if (read_policy(store, text, third) != 0) std::abort();
  if (!(third == second) || write_policy(third) != text) std::abort();
}

// ---- documents read through decode_xml ----

// The document element of `doc`, or null when the text does not parse.
XMLObj* parse_whole(ZIBXMLParser& parser, std::string_view doc) {
  if (!parser.init() || !parser.parse(doc.data(), static_cast<int>(doc.size()), 1)) {
    return nullptr;
  }
  return parser.find_first().get_next();
}

template <class T>
std::string write_xml(const T& value) {
  vorn::XMLFormatter f;
  f.open_object_section("Document");
  value.dump_xml(&f);
  f.close_section();
  return f.flush_to_string();
}

// Reads `doc` into `value`: false when it does not parse or the decoder refuses it.
template <class T>
bool read_xml(std::string_view doc, T& value) {
  ZIBXMLParser parser;
  XMLObj* root = parse_whole(parser, doc);
  if (!root) return false;
  try {
    value.decode_xml(root);
  } catch (const ZIBXMLDecoder::err&) {
    return false;
  }
  return true;
}

// A value read from a document writes a document that reads back; the text of the second
// writing comes back unchanged from the third.
template <class T>
void check_written(const T& value) {
  T second{};
  if (!read_xml(write_xml(value), second)) std::abort();
  const std::string text = write_xml(second);
  T third{};
  if (!read_xml(text, third) || write_xml(third) != text) std::abort();
}

template <class T, class Use>
void document(std::string_view doc, Use use) {
  T value{};
  if (!read_xml(doc, value)) return;
  use(value);
  check_written(value);
}

void use_website(const ZIBBucketWebsiteConf& conf) {
  std::vector<std::string> keys = {"", "a", "dir/", "index.html", "docs/x"};
  for (const auto& rule : conf.routing_rules.rules) {
    keys.push_back(rule.condition.key_prefix_equals + "k");
  }
  for (const auto& key : keys) {
    std::string effective;
    conf.get_effective_key(key, &effective, false);
    conf.get_effective_key(key, &effective, true);
    for (int code : {0, 404, 503}) {
      ZIBBWRoutingRule rule;
      if (!conf.should_redirect(key, code, &rule)) continue;
      std::string location;
      int redirect_code = 0;
      rule.apply_rule("http", "h.example", key, &location, &redirect_code);
      // No text of the document may split the Location header.
      for (const char c : location) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) std::abort();
      }
    }
  }
}

void use_object_lock(const ZIBObjectLock& lock) {
  using tp = vorn::real_clock::time_point;
  // An accepted default retention has a positive period, so it never dates a lock back.
  const DefaultRetention& r = lock.rule.defaultRetention;
  if (lock.rule_exist && r.days <= 0 && r.years <= 0) std::abort();
  for (tp start : {tp(), tp(std::chrono::seconds(1700000000)), tp::max()}) {
    const tp until = lock.get_lock_until_date(start);
    if (lock.rule_exist && until <= start && start != tp::max()) std::abort();
  }
}

// Ownership controls report a refusal through their result, not by throwing.
void ownership_controls(std::string_view doc) {
  const auto read = [](std::string_view text, zib::s3::OwnershipControls& value) {
    ZIBXMLParser parser;
    XMLObj* root = parse_whole(parser, text);
    std::string error;
    return root && value.decode_xml(root, error);
  };
  zib::s3::OwnershipControls value;
  if (!read(doc, value)) return;
  zib::s3::OwnershipControls back;
  if (!read(write_xml(value), back) || !(back == value)) std::abort();
}

// ---- the parser in chunks ----

// Makes every element an element of its own class, so that the attributes can be compared.
class AttributeParser : public ZIBXMLParser {
 public:
  class Element : public XMLObj {
   public:
    const auto& attrs() const { return attributes; }
  };
  XMLObj* alloc_obj(const char*) override { return new Element; }
};

// The tree under `root` as text: each element's name, data and (when visible) attributes,
// children in their stored order. Iterative: a deeply nested document must not exhaust the
// stack.
std::string tree_text(XMLObj* root) {
  std::string out;
  std::vector<std::pair<XMLObj*, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [obj, depth] = stack.back();
    stack.pop_back();
    out += std::to_string(depth) + '<' + obj->get_obj_type() + '>' +
           std::to_string(obj->get_data().size()) + ':' + obj->get_data();
    if (const auto* e = dynamic_cast<const AttributeParser::Element*>(obj)) {
      for (const auto& [name, value] : e->attrs()) out += ' ' + name + '=' + value;
    }
    out += '\n';
    std::vector<XMLObj*> children;
    XMLObjIter it = obj->find_first();
    while (XMLObj* child = it.get_next()) children.push_back(child);
    for (auto c = children.rbegin(); c != children.rend(); ++c) stack.emplace_back(*c, depth + 1);
  }
  return out;
}

bool parse_chunks(ZIBXMLParser& parser, std::string_view doc,
                  const std::vector<std::size_t>& cuts) {
  if (!parser.init()) return false;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    if (!parser.parse(doc.data() + from, static_cast<int>(cut - from), 0)) return false;
    from = cut;
  }
  return parser.parse(doc.data() + from, static_cast<int>(doc.size() - from), 1);
}

// Input: the number of pieces (1 to 8) in one byte, each cut point but the last as two
// little-endian bytes, then the document. `make` gives a fresh parser of the class under test.
template <class Make>
void chunked(std::string_view in, Make make) {
  if (in.empty()) return;
  const std::size_t pieces = static_cast<unsigned char>(in[0]) % 8 + 1;
  in.remove_prefix(1);
  std::vector<std::size_t> raw;
  for (std::size_t i = 1; i < pieces && in.size() >= 2; ++i) {
    raw.push_back(static_cast<unsigned char>(in[0]) | static_cast<unsigned char>(in[1]) << 8);
    in.remove_prefix(2);
  }
  const std::string_view doc = in;
  std::vector<std::size_t> cuts;
  for (std::size_t c : raw) cuts.push_back(c % (doc.size() + 1));
  std::sort(cuts.begin(), cuts.end());

  const auto whole = make();
  const bool whole_ok = whole->init() && whole->parse(doc.data(), static_cast<int>(doc.size()), 1);
  const auto split = make();
  const bool split_ok = parse_chunks(*split, doc, cuts);
  if (whole_ok != split_ok) std::abort();
  if (whole_ok && tree_text(whole.get()) != tree_text(split.get())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const fuzz::InputScope scope;
  const std::string_view doc(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0:
      access_control_policy(doc);
      break;
    case 1:
      document<ZIBBucketWebsiteConf>(doc, use_website);
      break;
    case 2:
      document<ZIBObjectLock>(doc, use_object_lock);
      break;
    case 3:
      document<ZIBObjectRetention>(doc, [](const ZIBObjectRetention&) {});
      break;
    case 4:
      document<ZIBObjectLegalHold>(doc, [](const ZIBObjectLegalHold& h) { h.is_enabled(); });
      break;
    case 5:
      ownership_controls(doc);
      break;
    case 6:
      chunked(doc, [] { return std::make_unique<AttributeParser>(); });
      break;
    case 7:
      chunked(doc, [] { return std::make_unique<ZIBACLXMLParser_S3>(fuzz::context()); });
      break;
  }
  return 0;
}
