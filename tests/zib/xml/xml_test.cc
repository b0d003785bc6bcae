/*
 * Pins the parser that turns XML text into a tree of XMLObj nodes, and the hooks through which
 * subclasses take part. After init(), text enters through one or more parse() calls, the last one
 * flagged as final. A start tag gets its node from alloc_obj, text collects in the current node,
 * and an end tag calls xml_end, which can refuse. The tree is read with find, find_first and
 * iterators, and its nodes are freed with the parser. Every kind of failure makes parse() return
 * false; malformed input also prints to stderr, a refusal does not.
 */
#include "zib/xml/xml.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Parses `text` in one final chunk with a fresh init()ed parser.
bool parse_all(ZIBXMLParser& p, std::string_view text) {
  // Calls init() itself, so callers pass a parser that has not been set up. The parser stays with
  // the caller because the tree lives in it.
  EXPECT_TRUE(p.init());
  return p.parse(text.data(), static_cast<int>(text.size()), 1);
}

// The names of all elements of a range, in iteration order.
std::vector<std::string> names_of(XMLObjIter iter) {
  // The iterator is taken by value, so draining it here leaves the caller's own position alone.
  std::vector<std::string> out;
  while (XMLObj* o = iter.get_next()) out.push_back(o->get_obj_type());
  return out;
}

// Returns the texts instead of the names, which lets a test tell children of the same name apart.
std::vector<std::string> data_of(XMLObjIter iter) {
  std::vector<std::string> out;
  while (XMLObj* o = iter.get_next()) out.push_back(o->get_data());
  return out;
}

TEST(XMLParser, DocumentElementIsTheParsersOnlyChildWithoutParent) {
  ZIBXMLParser p;
  // The XML declaration and the line break after the root produce no nodes, so the root is the
  // single child of the parser. Its parent is null and not the parser, which lets upward walks end
  // there.
  ASSERT_TRUE(parse_all(p, R"(<?xml version="1.0" encoding="UTF-8"?>
<AccessControlPolicy><Owner><ID>x</ID></Owner></AccessControlPolicy>
)"));
  XMLObj* root = p.find_first("AccessControlPolicy");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->get_parent(), nullptr);
  EXPECT_EQ(root->get_obj_type(), "AccessControlPolicy");
  EXPECT_EQ(names_of(p.find_first()), std::vector<std::string>{"AccessControlPolicy"});
  EXPECT_EQ(p.find_first("Owner"), nullptr);  // only direct children are found

  XMLObj* owner = root->find_first("Owner");
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->get_parent(), root);
  XMLObj* id = owner->find_first("ID");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->get_parent(), owner);
  EXPECT_EQ(id->get_data(), "x");
}

// Texts number the children in document order, and the full range comes back as 3, 2, 5, 1, 4.
// Code that needs the order between children of different names cannot get it from find_first().
TEST(XMLParser, ChildrenAreOrderedByNameThenDocumentOrder) {
  ZIBXMLParser p;
  ASSERT_TRUE(parse_all(p, "<r><b>1</b><a>2</a><B>3</B><b>4</b><a>5</a></r>"));
  XMLObj* r = p.find_first("r");
  ASSERT_NE(r, nullptr);
  // Byte-wise name order ("B" < "a" < "b"), document order within a name.
  EXPECT_EQ(data_of(r->find_first()), (std::vector<std::string>{"3", "2", "5", "1", "4"}));
  EXPECT_EQ(data_of(r->find("b")), (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(r->find_first("b")->get_data(), "1");
  EXPECT_EQ(r->find_first("a")->get_data(), "2");
  EXPECT_EQ(r->find_first("A"), nullptr);  // names are case-sensitive
  // An unknown name gives an empty range. An empty name is looked up like another name and matches
  // nothing, unlike find_first() without an argument, which ranges over all children.
  EXPECT_EQ(data_of(r->find("c")), std::vector<std::string>{});
  EXPECT_EQ(r->find_first(""), nullptr);
}

TEST(XMLParser, IteratorPeeksNameWithoutAdvancing) {
  ZIBXMLParser p;
  // y is written first, but x comes first in the range because of the name order.
  ASSERT_TRUE(parse_all(p, "<r><y/><x/></r>"));
  XMLObjIter it = p.find_first("r")->find_first();
  std::string name = "untouched";
  ASSERT_TRUE(it.get_name(name));
  EXPECT_EQ(name, "x");
  ASSERT_TRUE(it.get_name(name));
  EXPECT_EQ(name, "x");
  EXPECT_EQ(it.get_next()->get_obj_type(), "x");
  ASSERT_TRUE(it.get_name(name));
  EXPECT_EQ(name, "y");
  EXPECT_EQ(it.get_next()->get_obj_type(), "y");
  // At the end of the range get_name returns false and leaves its output alone, and get_next keeps
  // returning null on repeated calls. A default-constructed iterator behaves like a finished one.
  name = "kept";
  EXPECT_FALSE(it.get_name(name));
  EXPECT_EQ(name, "kept");
  EXPECT_EQ(it.get_next(), nullptr);
  EXPECT_EQ(it.get_next(), nullptr);

  XMLObjIter empty;
  EXPECT_EQ(empty.get_next(), nullptr);
  EXPECT_FALSE(empty.get_name(name));
}

TEST(XMLParser, CharacterDataIsOwnTextJoinedUntrimmedWithEntitiesResolved) {
  struct Case {
    const char* doc;
    const char* data;
  };
  // Text on both sides of a child is joined, so "pre" and "post" give "prepost" while "inner"
  // stays with b. Indentation between children counts as text too. &#65; and &#x42; are the
  // decimal and hexadecimal forms of A and B.
  const Case cases[] = {
      {"<a>pre<b>inner</b>post</a>", "prepost"},
      {"<a>\n  <b>x</b>\n  <b>y</b>\n</a>", "\n  \n  \n"},
      {"<a>  padded  </a>", "  padded  "},
      {"<a>x &amp; y &lt;z&gt; &quot;&apos; &#65;&#x42;</a>", "x & y <z> \"' AB"},
      {"<a>line1\r\nline2</a>", "line1\nline2"},  // expat normalises line ends
      {"<a><![CDATA[<not a tag>]]></a>", "<not a tag>"},
      {"<a>caf\xc3\xa9</a>", "caf\xc3\xa9"},
      {"<a/>", ""},
      {"<a></a>", ""},
  };
  for (const auto& c : cases) {
    ZIBXMLParser p;
    ASSERT_TRUE(parse_all(p, c.doc)) << c.doc;
    XMLObj* a = p.find_first("a");
    ASSERT_NE(a, nullptr) << c.doc;
    EXPECT_EQ(a->get_data(), c.data) << c.doc;
  }
}

TEST(XMLParser, AttributesAreFoundOnlyUnderTheirWrittenName) {
  ZIBXMLParser p;
  // Prefixes are not resolved: "xsi:type" is the complete name, and asking for "type" finds
  // nothing. Entities in values are resolved, and a failed lookup leaves the output string as it
  // was.
  ASSERT_TRUE(parse_all(p, R"(<Grantee xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
                           R"(xsi:type="Group" plain='a&amp;b'/>)"));
  XMLObj* g = p.find_first("Grantee");
  ASSERT_NE(g, nullptr);
  std::string v;
  EXPECT_TRUE(g->get_attr("xsi:type", v));
  EXPECT_EQ(v, "Group");
  EXPECT_TRUE(g->get_attr("xmlns:xsi", v));  // declarations are plain attributes
  EXPECT_EQ(v, "http://www.w3.org/2001/XMLSchema-instance");
  EXPECT_TRUE(g->get_attr("plain", v));
  EXPECT_EQ(v, "a&b");
  v = "untouched";
  EXPECT_FALSE(g->get_attr("type", v));
  EXPECT_FALSE(g->get_attr("XSI:TYPE", v));
  EXPECT_EQ(v, "untouched");
}

TEST(XMLObj, StartRecordsParentNameAndLastOfRepeatedAttributes) {
  XMLObj parent;
  XMLObj obj;
  // Laid out as expat passes attributes: names and values in turn, ended by a null pointer. The
  // parser reports a repeated attribute as an error, so the last-one-wins rule is reached by
  // calling xml_start directly.
  const char* attrs[] = {"k", "1", "other", "x", "k", "2", nullptr};
  EXPECT_TRUE(obj.xml_start(&parent, "Elem", attrs));
  EXPECT_EQ(obj.get_parent(), &parent);
  EXPECT_EQ(obj.get_obj_type(), "Elem");
  std::string v;
  EXPECT_TRUE(obj.get_attr("k", v));
  EXPECT_EQ(v, "2");

  obj.xml_handle_data("ab", 2);
  // Calls append, and the given length decides how much is taken: one byte of "cdef" makes "abc".
  obj.xml_handle_data("cdef", 1);
  std::ostringstream os;
  os << obj;
  EXPECT_EQ(os.str(), "Elem: abc");

  // The accessors also work on an object that never had xml_start called.
  XMLObj fresh;
  EXPECT_EQ(fresh.get_parent(), nullptr);
  EXPECT_EQ(fresh.get_obj_type(), "");
  EXPECT_EQ(fresh.get_data(), "");
  EXPECT_EQ(fresh.find_first("x"), nullptr);
}

TEST(XMLParser, TwoChunksBuildTheSameTreeAsOne) {
  const std::string doc = "<r a=\"1\"><x>hello wo</x><x>rld</x><y>t&amp;t</y></r>";
  // Cuts the document at every inner byte, so the break also falls inside tags, an attribute
  // value, the entity and text. Text that arrives in pieces has to be joined again.
  for (size_t cut = 1; cut < doc.size(); ++cut) {
    ZIBXMLParser p;
    ASSERT_TRUE(p.init());
    ASSERT_TRUE(p.parse(doc.data(), static_cast<int>(cut), 0)) << cut;
    ASSERT_TRUE(p.parse(doc.data() + cut, static_cast<int>(doc.size() - cut), 1)) << cut;
    XMLObj* r = p.find_first("r");
    ASSERT_NE(r, nullptr) << cut;
    EXPECT_EQ(data_of(r->find("x")), (std::vector<std::string>{"hello wo", "rld"})) << cut;
    EXPECT_EQ(r->find_first("y")->get_data(), "t&t") << cut;
    std::string a;
    EXPECT_TRUE(r->get_attr("a", a));
    EXPECT_EQ(a, "1");
  }
}

// An element class that records every xml_end call and refuses as told.
struct Recorder {
  // Filled by the objects and counted up by their destructors, so a Recorder must outlive the
  // parser that owns them.
  std::vector<std::string> ends;
  int destroyed = 0;
};

class RecordingObj : public XMLObj {
 public:
  RecordingObj(Recorder* rec, int refusals) : rec_(rec), refusals_(refusals) {}
  ~RecordingObj() override { ++rec_->destroyed; }
  bool xml_end(const char* el) override {
    // An entry reads as object name, closing tag, text and number of children. "Bad<-Root:x/1"
    // means that Bad, holding "x" and one child, was offered the end tag of Root.
    rec_->ends.push_back(get_obj_type() + "<-" + el + ":" + get_data() + "/" +
                         std::to_string(count_children()));
    // Counts down, so an object created with 1 refuses its first end tag and accepts the next one.
    if (refusals_ > 0) {
      --refusals_;
      return false;
    }
    return true;
  }

 private:
  size_t count_children() {
    size_t n = 0;
    XMLObjIter it = find_first();
    while (it.get_next()) ++n;
    return n;
  }
  Recorder* rec_;
  int refusals_;
};

// Makes a RecordingObj for every name but "plain"; "Bad" refuses once.
class RecordingParser : public ZIBXMLParser {
 public:
  explicit RecordingParser(Recorder* rec) : rec_(rec) {}
  XMLObj* alloc_obj(const char* el) override {
    // Returning null makes the parser use a plain XMLObj, which leaves no entry in the record. An
    // object returned from here is deleted by the parser.
    if (std::strcmp(el, "plain") == 0) return nullptr;
    return new RecordingObj(rec_, std::strcmp(el, "Bad") == 0 ? 1 : 0);
  }

 private:
  Recorder* rec_;
};

TEST(XMLParser, EndHandlersRunChildrenFirstWithCompleteContent) {
  Recorder rec;
  {
    RecordingParser p(&rec);
    ASSERT_TRUE(parse_all(p, "<R>r<A>a<B>b</B></A><plain>p</plain><C/>s</R>"));
    // Children end before their parents, and R sees both pieces of its text and all three
    // children, though "plain" itself has no entry.
    EXPECT_EQ(rec.ends, (std::vector<std::string>{"B<-B:b/0", "A<-A:a/1", "C<-C:/0", "R<-R:rs/3"}));
    // Factory objects and plain ones are both linked into the tree.
    EXPECT_EQ(p.find_first("R")->find_first("plain")->get_data(), "p");
    EXPECT_EQ(rec.destroyed, 0);
  }
  EXPECT_EQ(rec.destroyed, 4);  // every factory object, once, through its own destructor
}

TEST(XMLParser, RejectedElementFailsParseSilentlyAndStaysCurrent) {
  Recorder rec;
  {
    RecordingParser p(&rec);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse_all(p, "<Root><Bad>x</Bad><Next>n</Next></Root>"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The refused element stays current: the next element becomes its child and the root's
    // end tag is offered to it.
    EXPECT_EQ(rec.ends,
              (std::vector<std::string>{"Bad<-Bad:x/0", "Next<-Next:n/0", "Bad<-Root:x/1"}));
    XMLObj* root = p.find_first("Root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->find_first("Next"), nullptr);
    EXPECT_NE(root->find_first("Bad")->find_first("Next"), nullptr);
  }
  EXPECT_EQ(rec.destroyed, 3);
}

// Bad refuses in the first chunk, and the second chunk returns true although the document was
// refused. A caller feeding chunks must check every result, not only the last.
TEST(XMLParser, RejectionIsReportedOnlyByTheChunkThatSawIt) {
  Recorder rec;
  RecordingParser p(&rec);
  ASSERT_TRUE(p.init());
  const std::string first = "<Root><Bad></Bad>";
  const std::string second = "<plain/></Root>";
  EXPECT_FALSE(p.parse(first.data(), static_cast<int>(first.size()), 0));
  EXPECT_TRUE(p.parse(second.data(), static_cast<int>(second.size()), 1));
}

TEST(XMLParser, MalformedInputReportsLineAndExpatTextOnStderr) {
  using namespace std::string_literals;
  struct Case {
    std::string doc;
    const char* message;
  };
  const Case cases[] = {
      {"", "Parse error at line 1:\nno element found\n"},
      {"<a>\n<b></a>", "Parse error at line 2:\nmismatched tag\n"},
      {"<a>\n\n<b>", "Parse error at line 3:\nno element found\n"},
      {"<a/>\n<b/>", "Parse error at line 2:\njunk after document element\n"},
      {"<a>&bogus;</a>", "Parse error at line 1:\nundefined entity\n"},
      {"<a x='1' x='2'/>", "Parse error at line 1:\nduplicate attribute\n"},
      {"<a>\x01</a>", "Parse error at line 1:\nnot well-formed (invalid token)\n"},
      {"<a>\xff\xfe</a>", "Parse error at line 1:\nnot well-formed (invalid token)\n"},
      {"just text", "Parse error at line 1:\nsyntax error\n"},
      // A zero byte, raw, escaped or in another encoding, so that no document hands one to a
      // reader that takes a C string.
      {"<a>1\0x</a>"s, "Parse error at line 1:\nnot well-formed (invalid token)\n"},
      {"<a x='1\0'/>"s, "Parse error at line 1:\nnot well-formed (invalid token)\n"},
      {"<a>1&#0;x</a>", "Parse error at line 1:\nreference to invalid character number\n"},
      {"<a>1&#x0;x</a>", "Parse error at line 1:\nreference to invalid character number\n"},
      {"<a x='&#0;'/>", "Parse error at line 1:\nreference to invalid character number\n"},
      {"<?xml version=\"1.1\"?><a>&#0;</a>",
       "Parse error at line 1:\nreference to invalid character number\n"},
      // UTF-16 little-endian with its byte order mark: "<a>", U+0000, "</a>".
      {"\xff\xfe<\0a\0>\0\0\0<\0/\0a\0>\0"s,
       "Parse error at line 1:\nnot well-formed (invalid token)\n"},
  };
  for (const auto& c : cases) {
    ZIBXMLParser p;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse_all(p, c.doc)) << c.doc;
    // Compares the whole output, so a second message or additional text would fail as well.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.doc;
  }
}

// The first call was flagged as final, so expat takes no more input even though the new text is
// well formed.
TEST(XMLParser, InputAfterTheFinalChunkIsRefused) {
  ZIBXMLParser p;
  ASSERT_TRUE(parse_all(p, "<a/>"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(p.parse("<b/>", 4, 1));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Parse error at line 1:\nparsing finished\n");
}

TEST(XMLParser, DocumentTypeDeclarationsAreRefusedSoNoEntityIsExpanded) {
  const char* const docs[] = {
      // Exponential entity expansion.
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE lolz [\n"
      " <!ENTITY lol \"lol\">\n"
      " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
      " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
      "]>\n"
      "<lolz>&lol3;</lolz>",
      // External entity.
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>",
      // A bare declaration.
      "<!DOCTYPE a><a>text</a>",
  };
  // The bare declaration fails too, so the refusal depends on the declaration itself and not on
  // entities inside it. The empty tree shows that parsing stopped before the root element was
  // started.
  for (const char* doc : docs) {
    ZIBXMLParser p;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse_all(p, doc)) << doc;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Parse error at line"), std::string::npos) << doc;
    EXPECT_NE(err.find("parsing aborted"), std::string::npos) << err;
    EXPECT_EQ(names_of(p.find_first()), std::vector<std::string>{});  // stopped before any
  }
}

TEST(XMLParser, DeepNestingParsesAndIsFreedWithoutRecursion) {
  constexpr int kDepth = 200000;
  std::string doc;
  // Each level takes 7 bytes, 3 for the start tag and 4 for the end tag; the spare 16 leave room
  // for the "x".
  doc.reserve(kDepth * 7 + 16);
  for (int i = 0; i < kDepth; ++i) doc += "<e>";
  doc += "x";
  for (int i = 0; i < kDepth; ++i) doc += "</e>";
  {
    ZIBXMLParser p;
    ASSERT_TRUE(parse_all(p, doc));
    XMLObj* o = p.find_first("e");
    int depth = 0;
    // Walks down with a loop, as the test itself must not recurse 200000 levels. The first element
    // is found before counting, so the steps are one fewer than the elements.
    while (XMLObj* next = o->find_first("e")) {
      o = next;
      ++depth;
    }
    EXPECT_EQ(depth, kDepth - 1);
    EXPECT_EQ(o->get_data(), "x");
  }
  {
    // Unfinished: the tree is destroyed mid-way through as safely.
    ZIBXMLParser p;
    ASSERT_TRUE(p.init());
    // kDepth * 3 bytes are exactly the start tags. Every element is still open when the parser is
    // destroyed, and the call succeeds because the chunk is not flagged as final.
    EXPECT_TRUE(p.parse(doc.data(), kDepth * 3, 0));
  }
}

TEST(XMLParser, LengthsThatCannotBeKeptAreRefused) {
  ZIBXMLParser p;
  ASSERT_TRUE(p.init());
  // A refused negative length leaves the parser usable, as the next call shows.
  EXPECT_FALSE(p.parse("<a>", -1, 0));
  ASSERT_TRUE(p.parse("<a>", 3, 0));
  // The total would pass 2^31-1 bytes: refused before the chunk is read.
  static const char one = 'x';
  // Three bytes are already counted, so INT_MAX more would exceed the limit. The pointer covers a
  // single byte, which works only because the length is checked before the data is read.
  EXPECT_FALSE(p.parse(&one, INT_MAX, 0));
}

// Element classes and factories that throw must not unwind through expat.
class ThrowingParser : public ZIBXMLParser {
 public:
  explicit ThrowingParser(const char* where) : where_(where) {}
  XMLObj* alloc_obj(const char* el) override {
    // Only the element "boom" triggers a throw, either while its node is created or at its end
    // tag. Other names get a plain node.
    if (std::strcmp(where_, "alloc") == 0 && std::strcmp(el, "boom") == 0) {
      throw std::runtime_error("alloc");
    }
    if (std::strcmp(where_, "end") == 0 && std::strcmp(el, "boom") == 0) {
      struct Throwing : XMLObj {
        bool xml_end(const char*) override { throw std::runtime_error("end"); }
      };
      return new Throwing;
    }
    return nullptr;
  }

 private:
  // Kept as a bare pointer, so the string must outlive the parser; the test passes literals.
  const char* where_;
};

// An exception becomes a false result plus expat's "parsing aborted" text, whereas a false from
// xml_end prints nothing. The documents place the failing element inside a root, as an empty root
// and as a root with text.
TEST(XMLParser, ExceptionFromElementClassFailsTheParse) {
  for (const char* where : {"alloc", "end"}) {
    for (const char* doc : {"<r><boom>t</boom><after/></r>", "<boom/>", "<boom>t</boom>"}) {
      ThrowingParser p(where);
      testing::internal::CaptureStderr();
      EXPECT_FALSE(parse_all(p, doc)) << where << " " << doc;
      EXPECT_NE(testing::internal::GetCapturedStderr().find("parsing aborted"), std::string::npos);
    }
  }
}

TEST(XMLParserDeathTest, ParseBeforeInitEndsTheProcess) {
  // This style runs the test binary again for the child process instead of only forking, which
  // avoids trouble with threads already running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is matched against the child's stderr. The number is left open so that edits to
  // the source file do not break the test, and the parentheses are escaped because it is a regular
  // expression.
  EXPECT_DEATH(
      {
        ZIBXMLParser p;
        p.parse("<a/>", 4, 1);
      },
      "src/zib/zib_xml: [0-9]+: FAILED vorn_assert\\(init_called\\)");
}

}  // namespace
