// The strict XML reader: the accepted subset agrees with expat, every refused
// construct has its own text, and hostile bodies end in an answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "net/xml.hpp"
#include "test_support/sweep.hpp"

namespace fs = std::filesystem;

namespace {

// The document in the oracle's JSON form.
std::string model_json(const net::XmlDocument& d) {
  // The result is compared with the oracle's line as a string, so the order of the keys and the
  // form of each value are part of the contract. A change here needs the same change in the oracle
  // script.
  json::Writer w;
  w.begin_object();
  w.key("elements");
  w.begin_array();
  for (const auto& e : d.elements) {
    w.begin_object();
    w.key("parent");
    // A parent is an index into the elements array, and an element without one is written as null.
    // Leaving the key out would not match the oracle's form.
    if (e.parent)
      w.u64(*e.parent);
    else
      w.null();
    w.key("name");
    w.string(e.name);
    w.key("attributes");
    w.begin_array();
    // Attributes are written as name and value pairs in an array, which keeps their document order
    // visible in the comparison. An object keyed by name would not promise that.
    for (const auto& a : e.attributes) {
      w.begin_array();
      w.string(a.name);
      w.string(a.value);
      w.end_array();
    }
    w.end_array();
    w.key("text");
    // The text is the element's own character data with its pieces joined, so whitespace between
    // children shows up here as well.
    w.string(e.text);
    w.key("has_children");
    w.boolean(e.has_children);
    w.end_object();
  }
  w.end_array();
  w.key("roots");
  w.begin_array();
  // Roots are indices too. A document with one root element gives a single 0, because the root is
  // the first element opened.
  for (auto r : d.roots) w.u64(r);
  w.end_array();
  w.end_object();
  return w.take();
}

// Runs the expat oracle over the documents; one answer line per document.
std::vector<std::string> expat_answers(const std::vector<std::string>& docs, const char* tag) {
  // The tag and the process id keep the two tests, and test processes running at the same time,
  // out of each other's files.
  const auto dir = fs::temp_directory_path() / (std::string("tessor-xml-") + tag + "-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left behind.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string cmd = "/usr/bin/python3 " + std::string(tessor_source_dir) + "/libs/net/tests/xml_expat.py";
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // Counting from 1000 gives names of equal width, so sorting them by name gives the same order
    // as the documents.
    const auto p = dir / (std::to_string(1000 + i) + ".xml");
    // Binary mode keeps the bytes as they are, which matters for documents about line endings and
    // encodings. The temporary stream closes at the end of the statement, so the file is complete
    // before the command runs.
    std::ofstream(p, std::ios::binary) << docs[i];
    cmd += " " + p.string();
  }
  std::vector<std::string> lines;
  // When the command cannot be started or prints nothing, the result is an empty list. Nothing is
  // reported here, so callers have to compare the number of answers with the number of documents
  // before indexing.
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    std::string line;
    // The character is held in an int so that EOF stays distinct from a byte of value 255.
    for (int c; (c = std::fgetc(f)) != EOF;) {
      if (c == '\n') {
        // A line counts only once its newline has arrived, so output that stops in the middle of a
        // line gives one answer fewer, not a shortened one.
        lines.push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    ::pclose(f);
  }
  fs::remove_all(dir);
  return lines;
}

// A small listing that uses all five defined entities, in element text. It serves as the first
// accepted document and as the body for the cuts and flips. The newline after the declaration
// gives one more place where a cut leaves a blank document.
const char* kListing =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    "\n"
    R"(<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>noaa-mrms-pds</Name>)"
    R"(<Prefix>CONUS/</Prefix><KeyCount>1</KeyCount><MaxKeys>1000</MaxKeys><IsTruncated>false</IsTruncated>)"
    R"(<Contents><Key>CONUS/a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos;</Key>)"
    R"(<LastModified>2024-05-01T12:01:02.000Z</LastModified><ETag>&quot;0f3c&quot;</ETag><Size>42</Size>)"
    R"(<StorageClass>STANDARD</StorageClass></Contents></ListBucketResult>)";

}  // namespace

// Checks the reader against expat on documents both accept, then pins the cases where comparing
// the trees is not enough.
TEST(Xml, AcceptedDocumentsMatchExpat) {
  // The documents touch the edges of the accepted subset: both quotation marks, whitespace around
  // the equals sign and before the end of a tag, a greater-than sign inside a value, prefixed
  // names, characters of two to four bytes, and brackets that come close to the forbidden
  // end-of-CDATA sequence without forming it.
  const std::vector<std::string> docs{
      kListing,
      "<a/>",
      "<a></a>",
      "  \n<a>\t x </a>\n\t ",
      R"(<?xml version="1.0"?><a/>)",
      R"(<?xml version='1.10' encoding='utf-8' standalone='no'?><r/>)",
      R"(<?xml version="1.0" encoding="Utf-8" standalone="yes"?><r/>)",
      "<r><a>one</a>\n  <b x=\"1\" y='2'/>\n  <c>t<d>u</d>v</c></r>",
      "<r a=\"x&amp;y&lt;&gt;&quot;&apos;\" b='\"' c=\"'\"/>",
      "<r a=\"t\tab\nline\" b=\"&lt;tag&gt;\">x &gt; y</r>",
      "<r a = \"spaced\" \n b\n=\n'lines'  ></r  >",
      "<r x=\"a>b\">gt inside a value</r>",
      "<s3:Key xmlns:s3=\"urn:x\">prefixed names are raw</s3:Key>",
      "<r>caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\xA7 \xE2\x80\xA8</r>",
      "<r>]] &gt; ]]</r>",
      "<r><e/><e/><e></e></r>",
      "<a><b><c><d><e><f>deep</f></e></d></c></b></a>",
  };
  const auto answers = expat_answers(docs, "accepted");
  // Has to be fatal: the loop indexes answers by document, and a failed oracle run returns fewer
  // lines.
  ASSERT_EQ(answers.size(), docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(docs[i]);
    auto d = net::parse_xml_document(docs[i]);
    ASSERT_TRUE(d) << d.error();
    // The oracle starts the line of a document it could read with "OK ". Comparing the whole line
    // therefore checks both that expat accepted the document and that the trees agree.
    EXPECT_EQ("OK " + model_json(*d), answers[i]);
  }
  // The reader keeps CR in text (expat turns CR LF into LF).
  auto cr = net::parse_xml_document("<r>a\r\nb</r>");
  ASSERT_TRUE(cr);
  // Because of this difference from expat, a document with a carriage return in its text cannot go
  // into the list above.
  EXPECT_EQ(cr->elements[0].text, "a\r\nb");
  // A value's CR LF is one space, as in expat.
  auto attr = net::parse_xml_document("<r v=\"a\r\nb\rc\"/>");
  ASSERT_TRUE(attr);
  // The carriage return and line feed pair becomes one space, and the lone carriage return
  // another, so the value reads a, space, b, space, c. Two spaces after the a would mean the pair
  // was converted byte by byte.
  EXPECT_EQ(attr->elements[0].attributes[0].value, "a b c");
  // Empty and blank documents have no root.
  for (const char* blank : {"", " \t\r\n", "<?xml version=\"1.0\"?>\n"}) {
    auto b = net::parse_xml_document(blank);
    ASSERT_TRUE(b) << b.error();
    // A successful parse does not promise a root, so a caller has to test roots before using the
    // first one. The page parser meets this with an empty body, which it reports as 0 bytes that
    // are not a listing.
    EXPECT_TRUE(b->roots.empty());
    EXPECT_TRUE(b->elements.empty());
  }
}

// Constructs expat reads and this reader refuses, each with its text.
TEST(Xml, ConstructsExpatTakesAndWeRefuse) {
  // The phrase several refusals share, kept in one place so that the rows differ only in what is
  // special to them.
  const std::string skipped = "a region a <Contents> entry can be carried out of the roster inside";
  struct Case {
    std::string doc;
    std::string text;
  };
  // Comments inside and outside the root have different texts, and so do a processing instruction
  // and a declaration. The character reference rows show that where the reader is gets named for
  // text, as "within an unterminated r element", but not for an attribute value, whose own tag is
  // still being read.
  const std::vector<Case> cases{
      {"<r><!-- x --></r>",
       "the document carries a comment inside <r>; S3 sends none, a region a parser skips is " + skipped +
           ", and comment markup between an element's tags is markup that would otherwise be read back as part of its "
           "value"},
      {"<!-- x --><r/>",
       "the document carries a comment outside its root element; S3 sends none anywhere, and a region a parser skips "
       "is " +
           skipped +
           " -- re-verification #7 shortened the roster by exactly this move, with a verbatim entry in a prolog "
           "comment and <KeyCount> lowered to agree"},
      {"<r><?pi data?></r>",
       "the document carries a <?pi ...?> processing instruction; S3 sends none of them and this "
       "client will not interpret one, and a region a parser skips is " +
           skipped},
      {"<!DOCTYPE r><r/>",
       "the document carries a <!...> declaration (DOCTYPE, CDATA or entity); S3 sends none of "
       "them and this client will not interpret one"},
      {"<r><![CDATA[x]]></r>",
       "the document carries a <!...> declaration (DOCTYPE, CDATA or entity); S3 sends none of "
       "them and this client will not interpret one"},
      {"<r>&#65;</r>",
       "the document carries undeclared or malformed XML entity reference \"&#65;\"; only &amp;, &lt;, &gt;, &quot; "
       "and &apos; are defined, within an unterminated <r> element"},
      {"<r a=\"&#x41;\"/>",
       "the document carries undeclared or malformed XML entity reference \"&#x41;\"; only "
       "&amp;, &lt;, &gt;, &quot; and &apos; are defined"},
      {"\xEF\xBB\xBF<r/>", "the document carries text outside its root element (\"\\u{feff}\")"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>",
       "the document's <?xml ...?> declaration states encoding=\"ISO-8859-1\"; this client reads an S3 ListObjectsV2 "
       "response as UTF-8 and only as UTF-8 -- the body is decoded before the declaration is looked at and nothing "
       "here transcodes -- so a body that declares itself in another encoding is a body this client would read in a "
       "way the document says is wrong, and two readings of one page are two different rosters. S3 labels its "
       "ListObjectsV2 responses UTF-8"},
  };
  // All documents go to the oracle in one run, which starts the interpreter once and not once per
  // row.
  std::vector<std::string> docs;
  for (const auto& c : cases) docs.push_back(c.doc);
  const auto answers = expat_answers(docs, "refused");
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].doc);
    // Proves that the row belongs here: expat reads the document, so the refusal below is the
    // reader's own, stricter choice. A document that expat refuses too goes into
    // EveryRefusalHasItsText.
    EXPECT_TRUE(answers[i].starts_with("OK ")) << answers[i];
    auto d = net::parse_xml_document(cases[i].doc);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), cases[i].text);
  }
}

TEST(Xml, EveryRefusalHasItsText) {
  const std::string skipped = "a region a <Contents> entry can be carried out of the roster inside";
  const std::string entity_tail = "; only &amp;, &lt;, &gt;, &quot; and &apos; are defined";
  // Builds the text for a declaration value that breaks its production. The first argument is the
  // name and value as the document writes them, undecoded, so the row with a character reference
  // in its version expects that reference back literally.
  const auto grammar = [&](const std::string& nv, const std::string& production) {
    return "the document's <?xml ...?> declaration states " + nv + ", which XML 1.0's " + production +
           " does not admit -- and this production is literal characters, not an AttValue, so no entity reference is "
           "permitted there and none is decoded here. A declaration value held to no grammar is an unbounded region "
           "nothing reads, which is " +
           skipped;
  };
  // Used both for a known name in the wrong place and for a name the declaration does not have, as
  // the version and lang rows show.
  const std::string order_tail =
      "; XML 1.0 declares version, then an optional encoding, then an optional standalone, in that order and once "
      "each";
  const std::string version_num = "VersionNum ::= '1.' [0-9]+";
  const std::string enc_name = "EncName ::= [A-Za-z] ([A-Za-z0-9._] | '-')*";
  struct Case {
    std::string doc;
    std::string text;
  };
  // An empty text marks a document that must be accepted. The other rows also fix which check
  // answers first: an unknown encoding name in valid form gets the UTF-8 text, while 8bit fails
  // the name grammar before that and before the missing version is noticed. Control characters are
  // printed as escapes, so an escape byte in a body cannot reach a terminal through the message.
  const std::vector<Case> cases{
      {"text<r/>", "the document carries text outside its root element (\"text\")"},
      {"<r/>\n tail \n", "the document carries text after its root element (\"tail\")"},
      {"<r/>tail<x/>", "the document carries text outside its root element (\"tail\")"},
      // Text at the very end is text after the root, also when no root was
      // ever seen.
      {"just text", "the document carries text after its root element (\"just text\")"},
      {"<?xml version=\"1.0\"?>\nService Unavailable\n",
       "the document carries text after its root element (\"Service Unavailable\")"},
      {"<r>a]]>b</r>",
       "the document carries a literal ']]>' in character data, within an unterminated <r> element; XML 1.0 forbids "
       "the sequence there outside a CDATA section and this reader has none, so this body failed a check S3 output "
       "cannot fail"},
      {"<r><k>&bogus;</k></r>", "the document carries undeclared or malformed XML entity reference \"&bogus;\"" +
                                    entity_tail +
                                    ", within an unterminated <k> element, inside an unterminated <r> element"},
      {"<r>a & b</r>", "the document carries undeclared or malformed XML entity reference \"& b\"" + entity_tail +
                           ", within an unterminated <r> element"},
      {"<r a=\"x&y\"/>", "the document carries undeclared or malformed XML entity reference \"&y\\\"\"" + entity_tail},
      {"<r&amp;x/>", ""},  // the name is raw: accepted as "r&amp;x"
      {"<r a=\"1\" b=\"&lt\"/>",
       "the document carries undeclared or malformed XML entity reference \"&lt\\\"\"" + entity_tail},
      {"<r", "the document ends inside an unterminated tag, within no open element"},
      {"<r><", "the document ends inside an unterminated tag, within an unterminated <r> element"},
      {"<r><k a=\">", "the document ends inside an unterminated tag, within an unterminated <r> element"},
      {"<>", "the document carries a tag with no name"},
      {"< \t/>", "the document carries a tag with no name"},
      {"</r>", "</r> closes an element that was never opened"},
      {"<r></ k >", "</k> closes an element that was never opened; the innermost open element is <r>"},
      {"<r/><s/>",
       "the document carries a second root element <s> after <r>; XML has exactly one, and a body that "
       "appends one has appended something to the listing"},
      {"<a><b><c>cut",
       "the document ends inside an unterminated <c> element, inside an unterminated <b> element, "
       "inside an unterminated <a> element"},
      {"<r =\"1\"/>", "the document carries an attribute with no name in a start tag"},
      {"<r a=\"1\"b=\"2\"/>",
       "the document carries attribute \"b\" with no whitespace before it; XML 1.0 separates "
       "one attribute from the last with S, so this body failed a check S3 output cannot fail"},
      {"<r a/>", "the document carries attribute \"a\" with no value"},
      {"<r a b=\"1\"/>", "the document carries attribute \"a\" with no value"},
      {"<r a=1/>", "the document carries attribute \"a\" with an unquoted value"},
      {"<r a=/>", "the document carries attribute \"a\" with an unquoted value"},
      // The ">" scan pairs the quote in the name; the attribute split does not.
      {"<r a=\"x\" b'=\"y'/>", "the document carries attribute \"b'\" with a value that never closes its quote"},
      {"<r a=\"<\"/>",
       "the document carries a raw '<' inside the value of attribute \"a\"; XML 1.0's AttValue "
       "production forbids it, so this body failed a check S3 output cannot fail -- and an attribute "
       "value is a region nothing reads and nothing bounds, which is " +
           skipped},
      {"<r a=\"1\" a='2'/>",
       "the document declares attribute \"a\" twice in one start tag; XML 1.0 gives an element "
       "at most one attribute of each name, and which of the two is the answer is not something "
       "this client will pick"},
      {"<r><?xml", "the document ends inside an unterminated <?...?> declaration"},
      {"<?XML version=\"1.0\"?><r/>",
       "the document carries a <?XML ...?> processing instruction; S3 sends none of "
       "them and this client will not interpret one, and a region a parser skips is " +
           skipped},
      {"<?"
       "?><r/>",
       "the document carries a <? ...?> processing instruction; S3 sends none of them and this client "
       "will not interpret one, and a region a parser skips is " +
           skipped},
      {"\n<?xml version=\"1.0\"?><r/>",
       "the document carries an <?xml ...?> declaration at byte 1; XML 1.0 permits the declaration only at the very "
       "start of the document, so this body failed a check S3 output cannot fail -- and a region a parser skips is " +
           skipped},
      {"<?xml version=\"1.0\" <r?><r/>",
       "the document's <?xml ...?> declaration carries markup ('<'); XML 1.0 gives the declaration a version, an "
       "encoding and a standalone statement and nothing else, so this body failed a check S3 output cannot fail -- "
       "and a region a parser skips is " +
           skipped},
      {"<?xml version=\"1.0\" version=\"1.0\"?><r/>",
       "in the document's <?xml ...?> declaration, the document declares attribute \"version\" twice in one start "
       "tag; XML 1.0 gives an element at most one attribute of each name, and which of the two is the answer is not "
       "something this client will pick"},
      {"<?xml encoding=\"UTF-8\" version=\"1.0\"?><r/>",
       "the document's <?xml ...?> declaration carries \"version\"" + order_tail},
      {"<?xml version=\"1.0\" lang=\"en\"?><r/>",
       "the document's <?xml ...?> declaration carries \"lang\"" + order_tail},
      {"<?xml?><r/>", "the document's <?xml ...?> declaration states no version; XML 1.0 requires one"},
      {"<?xml standalone=\"no\"?><r/>",
       "the document's <?xml ...?> declaration states no version; XML 1.0 requires one"},
      {"<?xml version=\"2.0\"?><r/>", grammar("version=\"2.0\"", version_num)},
      {"<?xml version=\"1.\"?><r/>", grammar("version=\"1.\"", version_num)},
      {"<?xml version=\"1.0a\"?><r/>", grammar("version=\"1.0a\"", version_num)},
      {"<?xml version=\"\"?><r/>", grammar("version=\"\"", version_num)},
      {"<?xml version=\"1&#48;\"?><r/>", grammar("version=\"1&#48;\"", version_num)},
      {"<?xml version=\"1.0\" encoding=\"8bit\"?><r/>", grammar("encoding=\"8bit\"", enc_name)},
      {"<?xml version=\"1.0\" encoding=\"\"?><r/>", grammar("encoding=\"\"", enc_name)},
      {"<?xml encoding=\"8bit\"?><r/>", grammar("encoding=\"8bit\"", enc_name)},
      {"<?xml version=\"1.0\" standalone=\"Yes\"?><r/>", grammar("standalone=\"Yes\"", "SDDecl ::= 'yes' | 'no'")},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>",
       "the document's <?xml ...?> declaration states encoding=\"UTF-16\"; this client reads an S3 ListObjectsV2 "
       "response as UTF-8 and only as UTF-8 -- the body is decoded before the declaration is looked at and nothing "
       "here transcodes -- so a body that declares itself in another encoding is a body this client would read in a "
       "way the document says is wrong, and two readings of one page are two different rosters. S3 labels its "
       "ListObjectsV2 responses UTF-8"},
      {"<r><!",
       "the document carries a <!...> declaration (DOCTYPE, CDATA or entity); S3 sends none of them and this "
       "client will not interpret one"},
      {"<r><!-",
       "the document carries a <!...> declaration (DOCTYPE, CDATA or entity); S3 sends none of them and this "
       "client will not interpret one"},
      {"<r>\x01\"q\"\\</r>x", "the document carries text after its root element (\"x\")"},
      {"<r/> \x1b[1m", "the document carries text after its root element (\"\\u{1b}[1m\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto d = net::parse_xml_document(c.doc);
    // Handles the row that is accepted, then skips the checks below, which need an error.
    if (c.text.empty()) {
      EXPECT_TRUE(d) << d.error();
      continue;
    }
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), c.text);
  }
}

// Pins the fields of the tree directly, without the oracle, along with the helpers callers can use
// on their own.
TEST(Xml, TreeFieldsAndHelpers) {
  auto d = net::parse_xml_document("<r> <a/> <b>x<c/>y</b> </r>");
  ASSERT_TRUE(d);
  // Elements are stored in the order their tags open: r is 0, a is 1, b is 2 and c is 3. The
  // indices below depend on it.
  ASSERT_EQ(d->elements.size(), 4u);
  // Three separate spaces, before a, between a and b, and after b, joined into one text. The
  // children leave no mark in it, so the position of text relative to children is lost.
  EXPECT_EQ(d->elements[0].text, "   ");
  EXPECT_TRUE(d->elements[0].has_children);
  EXPECT_FALSE(d->elements[1].has_children);
  EXPECT_EQ(d->elements[1].parent, 0u);
  EXPECT_EQ(d->elements[2].text, "xy");
  // The parent of c is b, at index 2. A parent has a smaller index than its children, since its
  // tag opens first.
  EXPECT_EQ(d->elements[3].parent, 2u);
  // Only the XML whitespace characters are trimmed. The no-break space, bytes C2 A0, is content
  // and stays, together with the plain space in front of it.
  EXPECT_EQ(net::trim_xml_whitespace("\t\r\n x \xC2\xA0\n"), "x \xC2\xA0");
  // With nothing open the description still gives a phrase that can follow "within", as in the row
  // for a document that ends in its first tag.
  EXPECT_EQ(net::describe_open_elements({}, {}), "no open element");
  // Takes the part of a tag after the name. A tab separates attributes as well as a space does,
  // and spaces around the equals sign are not part of the name or value.
  auto attrs = net::parse_tag_attributes(" a=\"1\"\tb = '2' ");
  ASSERT_TRUE(attrs);
  ASSERT_EQ(attrs->size(), 2u);
  EXPECT_EQ((*attrs)[1].name, "b");
  EXPECT_EQ((*attrs)[1].value, "2");
  EXPECT_EQ(net::decode_xml_entities("a&amp;b&lt;c"), "a&b<c");
  // UTF-8 in any of its spellings.
  for (const char* enc : {"utf8", "UTF8", "Utf-8", "uTf-8"})
    EXPECT_TRUE(net::parse_xml_document(std::string("<?xml version=\"1.0\" encoding=\"") + enc + "\"?><r/>")) << enc;
}

TEST(Xml, CutsAndFlipsOfAListingEndInAnAnswer) {
  const std::string doc = kListing;
  const auto bytes = std::as_bytes(std::span(doc.data(), doc.size()));
  // Counts the documents that parse, so the test can tell a cut that was refused from one that
  // slipped through.
  std::size_t accepted = 0;
  const auto check = [&](std::span<const std::byte> b) {
    auto d = net::parse_xml_document(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    if (d) {
      ++accepted;
    } else {
      // Any text will do here; the exact wordings are pinned by the tests above.
      EXPECT_FALSE(d.error().empty());
    }
  };
  test_support::for_each_truncation(bytes, check);
  // Only the cuts that end between the declaration and the root (blank
  // documents) or the empty document parse.
  EXPECT_LE(accepted, 3u);
  // Runs after the bound on accepted has been checked, because this sweep adds to the same
  // counter, and a flipped byte in ordinary text often leaves a valid document. The bound of three
  // covers the cuts at 0, 38 and 39 bytes: nothing, the declaration, and the declaration with its
  // newline.
  test_support::for_each_flip(bytes, check);
}

TEST(Xml, DeepUnclosedDocumentsNameTheInnermostFewAndCountTheRest) {
  const std::string a = "an unterminated <a> element";
  std::string eight;
  // Joins eight descriptions with ", inside " and no separator before the first. Eight is how many
  // open elements a message names before it only counts.
  for (int i = 0; i < 8; ++i) eight += (i ? ", inside " : "") + a;
  struct Case {
    std::size_t open;
    std::string text;
  };
  // Exactly eight open elements need no count, and the ninth brings in the tail. For 100,000 the
  // tail reports 100,000 - 8 = 99,992 more, so the message stays short however deep the document
  // is.
  const std::vector<Case> cases{
      {8, "the document ends inside " + eight},
      {9, "the document ends inside " + eight + ", inside 1 more unterminated elements (9 in all)"},
      {100'000, "the document ends inside " + eight + ", inside 99992 more unterminated elements (100000 in all)"},
  };
  for (const auto& c : cases) {
    std::string doc;
    // Three bytes for each opening tag, so the largest document is built without growing the
    // string again and again.
    doc.reserve(3 * c.open);
    for (std::size_t i = 0; i < c.open; ++i) doc += "<a>";
    auto d = net::parse_xml_document(doc);
    ASSERT_FALSE(d) << c.open;
    // A failure shows the start of a long text, not all of it.
    EXPECT_EQ(d.error().size() > 2 * c.text.size() ? d.error().substr(0, c.text.size()) + "..." : d.error(), c.text)
        << c.open << " open, " << d.error().size() << " bytes";
  }
  // The other messages that say where they are use the same description.
  auto bad = net::parse_xml_document("<r>" + std::string(20 * 3, ' ') + "<a><a><a><a><a><a><a><a><a><a>&x;<b/>");
  // Eleven elements are open when the bad entity is met, one r and ten a. The innermost eight are
  // named, all of them a, and r is among the three that are only counted.
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().ends_with(", within " + eight + ", inside 3 more unterminated elements (11 in all)"))
      << bad.error();
}

TEST(Xml, ManyAttributesOnOneTagAreCheckedForDuplicatesInOnePass) {
  // 850,000 attributes in 9 MB, the size of a hostile page under the body
  // limit: all distinct, then the same with the last naming one seen before.
  constexpr std::size_t kCount = 850'000;
  std::string doc = "<r";
  // An attribute takes at most 11 bytes: a space, the letter, six digits, the equals sign and two
  // quotation marks. Twelve for each leaves room for the start of the tag.
  doc.reserve(12 * kCount);
  for (std::size_t i = 0; i < kCount; ++i) doc += " a" + std::to_string(i) + "=\"\"";
  // The sum is a new string, so doc keeps its open tag for the second document. Comparing every
  // pair of names would take about 360 billion comparisons, so a reader that did so would show up
  // here as a test that does not finish in reasonable time.
  auto d = net::parse_xml_document(doc + "/>");
  ASSERT_TRUE(d) << d.error();
  ASSERT_EQ(d->elements.size(), 1u);
  EXPECT_EQ(d->elements[0].attributes.size(), kCount);
  // The attributes keep document order, so the last one is the highest number.
  EXPECT_EQ(d->elements[0].attributes.back().name, "a849999");
  // The repeated name was first seen about halfway through, so comparing neighbours or just the
  // first and last would miss it. The value and the quotation marks differ from the first use,
  // which shows that the name alone decides.
  auto twice = net::parse_xml_document(doc + " a424242='x'/>");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(),
            "the document declares attribute \"a424242\" twice in one start tag; XML 1.0 gives an element at most one "
            "attribute of each name, and which of the two is the answer is not something this client will pick");
}

TEST(Xml, TheCallersAdmissionRefusesAtTheFirstTagThatShowsIt) {
  // Records each question put to the admission. The callbacks below hold a reference to it, so it
  // has to outlive their use.
  std::vector<std::string> asked;
  net::XmlAdmission admission;
  // Returning a text refuses the document with that text, and returning none lets the reader go
  // on. The depth counts from 0 at the root.
  admission.element = [&](std::string_view name, std::size_t depth) -> std::optional<std::string> {
    // Logged before the decision, so a refused element also appears in the list and shows exactly
    // where the reading stopped.
    asked.push_back(std::string(name) + "@" + std::to_string(depth));
    if (depth > 2) return "too deep at <" + std::string(name) + ">";
    return std::nullopt;
  };
  // The flag tells whether the element is the root. The page schema needs it, since it admits
  // xmlns there and nowhere else.
  admission.attribute = [&](std::string_view element, bool root,
                            std::string_view attribute) -> std::optional<std::string> {
    asked.push_back(std::string(element) + (root ? "(root)." : ".") + std::string(attribute));
    if (attribute == "bad") return "no " + std::string(attribute) + " on <" + std::string(element) + ">";
    return std::nullopt;
  };
  struct Case {
    std::string doc;
    std::string text;  // empty: accepted
    std::vector<std::string> asked;
  };
  // The element is asked about before its attributes, and those follow in document order. In the
  // second row the first bad attribute ends the parse, so its duplicate is not examined and the
  // missing closing tags go unreported. In the last row the reader refuses b for its missing
  // space, so the log stops after a.
  const std::vector<Case> cases{
      {"<r x='1'><s y='2' z='3'/></r>", "", {"r@0", "r(root).x", "s@1", "s.y", "s.z"}},
      // The refusal is the caller's text, even where the rest of the body
      // would have been refused for something else (it never closes).
      {"<r><s bad='1' bad='2'><t>", "no bad on <s>", {"r@0", "s@1", "s.bad"}},
      {"<r><s><t><u><v>", "too deep at <u>", {"r@0", "s@1", "t@2", "u@3"}},
      // What the reader refuses before the admission is asked stays its own.
      {"<r a=\"1\"b=\"2\"/>",
       "the document carries attribute \"b\" with no whitespace before it; XML 1.0 separates one attribute from the "
       "last with S, so this body failed a check S3 output cannot fail",
       {"r@0", "r(root).a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    // The log is shared by all rows, and without this a row would also see the questions of the
    // rows before it.
    asked.clear();
    auto d = net::parse_xml_document(c.doc, admission);
    if (c.text.empty()) {
      EXPECT_TRUE(d) << d.error();
    } else {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error(), c.text);
    }
    // Checked for accepted and refused documents alike: the list of questions shows how far the
    // reader got, which the error text alone does not.
    EXPECT_EQ(asked, c.asked);
  }
}
