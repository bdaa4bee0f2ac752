// The checks of one listing page and the small routines beside them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/s3.hpp"
#include "test_support/sweep.hpp"

namespace {

// Builds ListObjectsV2 bodies as plain text and compares what net::parse_listing_page answers with
// expected values or the exact wording of a refusal. An Entry supplies one Contents element and a
// Page adds the elements of the root; with() edits a default Page, and xml() prints the result
// without escaping, so a test writes its own entities. The default page fits a request for bucket
// bkt and prefix p/ with no delimiter, which lets a row change just the part it is about. The
// later tests call the key, count, bucket name and address routines directly, then run the parser
// over cut, altered and oversized pages.
struct Entry {
  std::string key = "p/a";
  std::optional<std::string> size = "1";
  std::optional<std::string> modified = "2024-05-01T12:00:00.000Z";
  std::string extra = "";
};

// A page of bucket "bkt"; every part can be replaced.
struct Page {
  // Starts with its own space because xml() appends it straight after the element name. An empty
  // string therefore gives a root with no attributes at all.
  std::string root_attrs = R"( xmlns="http://s3.amazonaws.com/doc/2006-03-01/")";
  // For this and the other optional parts, none leaves the element out, while an empty string
  // writes an element with no text. The parser answers the two differently, so an edit has to pick
  // the right one: reset() for a missing element, "" for a blank one.
  std::optional<std::string> name = "bkt";
  std::optional<std::string> prefix = "p/";
  std::optional<std::string> delimiter;
  std::optional<std::string> truncated = "false";
  std::optional<std::string> token;
  std::optional<std::string> key_count;  // none: counted
  std::optional<std::string> max_keys = "1000";
  // One default entry, so an unedited page counts one object. Tests that edit entries[0] rely on
  // it being there.
  std::vector<Entry> entries{Entry{}};
  std::vector<std::string> rolled;
  // Raw markup placed after everything else, just before the root closes.
  std::string extra;

  // Prints the elements in a fixed order. That order matters beyond looks: the cut at 120 bytes in
  // EveryPageCheckHasItsText lands inside the KeyCount element only while the parts before it keep
  // their order and length.
  [[nodiscard]] std::string xml() const {
    std::string s = "<ListBucketResult" + root_attrs + ">";
    // Appends one element to s, or nothing when the value is none. It captures s by reference, so
    // the calls below and the direct appends in the loop build the same string in sequence.
    const auto el = [&](const char* n, const std::optional<std::string>& v) {
      if (v) s += std::string("<") + n + ">" + *v + "</" + n + ">";
    };
    el("Name", name);
    el("Prefix", prefix);
    el("Delimiter", delimiter);
    // Without an explicit key_count the page counts itself, objects plus rolled-up prefixes, so
    // adding an entry does not set off the count check by accident. The default page gives 1 + 0 =
    // 1. A test of the count check sets key_count to disagree.
    el("KeyCount", key_count ? key_count : std::optional(std::to_string(entries.size() + rolled.size())));
    el("MaxKeys", max_keys);
    el("IsTruncated", truncated);
    el("NextContinuationToken", token);
    for (const auto& e : entries) {
      // The key is a plain string, so the Key element is written even when it is empty. The row
      // with key "" therefore tests a blank Key, not an absent one.
      s += "<Contents><Key>" + e.key + "</Key>";
      el("LastModified", e.modified);
      s += "<ETag>&quot;x&quot;</ETag>";
      el("Size", e.size);
      // The extra markup follows Size inside the same Contents. That is what makes an extra Size
      // element a duplicate and lets an Owner sit where the schema expects one.
      s += e.extra + "<StorageClass>STANDARD</StorageClass></Contents>";
    }
    // Each prefix gets a CommonPrefixes element of its own, so two prefixes add 2 to the count.
    for (const auto& r : rolled) s += "<CommonPrefixes><Prefix>" + r + "</Prefix></CommonPrefixes>";
    return s + extra + "</ListBucketResult>";
  }
};

// Takes a callable that edits the page in place and hands the page back by value, so a row can
// build its body in one expression. Every call starts from a fresh default, and no edit leaks into
// another row.
template <class F>
Page with(F edit) {
  Page p;
  edit(p);
  return p;
}

}  // namespace

// Pages that look odd and still have to be accepted, with the values they must yield.
TEST(S3Page, AcceptedPages) {
  auto good = net::parse_listing_page(
      with([](Page& p) {
        // Four tolerances at once. The entity in the key is decoded, "+5" parses as 5,
        // LastModified keeps its outer spaces, and "x" passes as a time because the value is not
        // parsed as a date. The second entry shows that ChecksumAlgorithm may repeat within one
        // Contents, unlike Size, which is refused when doubled.
        p.entries = {Entry{"p/a&amp;b", "+5", " 2024-05-01T12:00:00.000Z "},
                     Entry{"p/c", "0", "x",
                           "<ChecksumAlgorithm>CRC32</ChecksumAlgorithm>"
                           "<ChecksumAlgorithm>SHA1</ChecksumAlgorithm><Owner><ID>1</ID></Owner>"}};
        p.truncated = "true";
        // The token comes back with its spaces, since it has to be returned to the server exactly
        // as given. Only a token that is nothing but whitespace counts as absent.
        p.token = " tok ";
        // A Delimiter element alone does not refuse a page when the request sent no delimiter;
        // CommonPrefixes would. The line breaks around it show that whitespace directly inside the
        // root is accepted, where visible text is not.
        p.extra = "\n  <Delimiter>stray</Delimiter>\n";
      }).xml(),
      "bkt", "p/", std::nullopt);
  // The fatal check has to come first: the lines below dereference the result, which holds a page
  // only on success.
  ASSERT_TRUE(good) << good.error();
  ASSERT_EQ(good->objects.size(), 2u);
  EXPECT_EQ(good->objects[0], (net::ListedObject{"p/a&b", 5, " 2024-05-01T12:00:00.000Z "}));
  EXPECT_EQ(good->objects[1].size, 0u);
  EXPECT_TRUE(good->truncated);
  EXPECT_EQ(good->next_token, " tok ");
  // A complete page whose token element is blank; the empty prefix.
  auto blank = net::parse_listing_page(with([](Page& p) {
                                         // truncated stays "false" here, so the blank token has to
                                         // read as none. Read as a real token, it would contradict
                                         // a page that says it is complete.
                                         p.token = "  ";
                                         // The empty element matches the empty prefix of the
                                         // request, and each key starts with an empty prefix, so
                                         // p/a is still inside it.
                                         p.prefix = "";
                                       }).xml(),
                                       "bkt", "", std::nullopt);
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_FALSE(blank->next_token);
  // A delimiter page: KeyCount counts objects and rolled-up prefixes.
  auto rolled = net::parse_listing_page(with([](Page& p) {
                                          p.delimiter = "/";
                                          p.entries = {Entry{"p/1"}, Entry{"p/2"}, Entry{"p/3"}};
                                          p.rolled = {"p/x/", "p/y/"};
                                          // Three entries and two prefixes, 3 + 2 = 5. Counting
                                          // objects alone would give 3 and refuse this page.
                                          p.key_count = "5";
                                        }).xml(),
                                        "bkt", "p/", "/");
  ASSERT_TRUE(rolled) << rolled.error();
  // The prefixes are reported in document order, with their trailing delimiter kept.
  EXPECT_EQ(rolled->prefixes, (std::vector<std::string>{"p/x/", "p/y/"}));
}

TEST(S3Page, EveryPageCheckHasItsText) {
  // The namespace with its quotation marks included, the way the refusals print it.
  const std::string ns = "\"http://s3.amazonaws.com/doc/2006-03-01/\"";
  // The opening shared by refusals that come from the element schema. Refusals of the XML reader
  // and of the later page checks open with wording of their own, so their rows spell out the whole
  // text.
  const std::string lf = "S3 listing for \"p/\": ";
  struct Case {
    std::string body;
    std::string text;
    // Comes last with a default so that most rows can give two values. Rows that name "/" are the
    // ones whose request sent a delimiter.
    std::optional<std::string> delimiter = std::nullopt;
  };
  // The root tag takes 66 bytes, Name 16 and Prefix 19, which puts KeyCount at byte 101. Its
  // opening tag and the digit end at 112, so a cut at 120 leaves eight bytes of the closing tag.
  // The expected text therefore reports an unterminated tag within KeyCount, within the root.
  const std::string cut = Page{}.xml().substr(0, 120);
  // Texts are compared whole, byte counts included, so changing a body means counting again: the
  // Error body is 74 bytes long. A message taken from a body is printed with its quotation marks
  // escaped. Bodies with no root or another root get the "did not return a listing" text, while a
  // listing root with a wrong namespace or child gets the schema's. For Size, none, blank, a bad
  // digit and 18446744073709551616, one past the largest 64-bit value, each have their own answer.
  const std::vector<Case> cases{
      {cut,
       "S3 did not return well-formed XML for bkt/p/: the document ends inside an unterminated tag, within an "
       "unterminated <KeyCount> element, inside an unterminated <ListBucketResult> element. 120 bytes of a document "
       "that does not "
       "close is not a roster: the objects that were cut off with the closing tag are exactly the ones a short "
       "roster silently omits"},
      // Every refusal of the reader carries the note, whatever it refused.
      {"<!DOCTYPE x><ListBucketResult/>",
       "S3 did not return well-formed XML for bkt/p/: the document carries a <!...> declaration (DOCTYPE, CDATA or "
       "entity); S3 sends none of them and this client will not interpret one" +
           std::string(
               ". 31 bytes of a document that does not close is not a roster: the objects that were cut off with the "
               "closing tag are exactly the ones a short roster silently omits")},
      {"<ListBucketResult><!-- x --></ListBucketResult>",
       "S3 did not return well-formed XML for bkt/p/: the document carries a comment inside <ListBucketResult>; S3 "
       "sends none, a region a parser skips is a region a <Contents> entry can be carried out of the roster inside, "
       "and comment markup between an element's tags is markup that would otherwise be read back as part of its "
       "value" +
           std::string(
               ". 47 bytes of a document that does not close is not a roster: the objects that were cut off with the "
               "closing tag are exactly the ones a short roster silently omits")},
      {"<ListBucketResult></ListBucketResult><Other/>",
       "S3 did not return well-formed XML for bkt/p/: the document carries a second root element <Other> after "
       "<ListBucketResult>; XML has exactly one, and a body that appends one has appended something to the "
       "listing" +
           std::string(
               ". 45 bytes of a document that does not close is not a roster: the objects that were cut off with the "
               "closing tag are exactly the ones a short roster silently omits")},
      {"<ListBucketResult><Name>b</Name>",
       "S3 did not return well-formed XML for bkt/p/: the document ends inside an unterminated <ListBucketResult> "
       "element. 32 bytes of a document that does not close is not a roster: the objects that were cut off with "
       "the closing tag are exactly the ones a short roster silently omits"},
      {"<?xml version=\"1.0\"",
       "S3 did not return well-formed XML for bkt/p/: the document ends inside an unterminated <?...?> declaration. "
       "19 bytes of a document that does not close is not a roster: the objects that were cut off with the closing "
       "tag are exactly the ones a short roster silently omits"},
      {"<Error><Code>AccessDenied</Code><Message>Access \"Denied\"</Message></Error>",
       "S3 did not return a ListObjectsV2 listing for bkt/p/ (code \"AccessDenied\", message \"Access "
       "\\\"Denied\\\"\"); "
       "74 bytes of body that is not a <ListBucketResult> is not a roster of zero objects"},
      {"<Other/>",
       "S3 did not return a ListObjectsV2 listing for bkt/p/ (code \"\", message \"\"); 8 bytes of body "
       "that is not a <ListBucketResult> is not a roster of zero objects"},
      {"",
       "S3 did not return a ListObjectsV2 listing for bkt/p/ (code \"\", message \"\"); 0 bytes of body that is "
       "not a <ListBucketResult> is not a roster of zero objects"},
      {with([](Page& p) { p.root_attrs = ""; }).xml(),
       lf + "<ListBucketResult> declares no \"xmlns\" attribute; the ListObjectsV2 response syntax declares " + ns +
           " there, and this element schema is a transcription of that one namespace -- a document that says nothing "
           "about the namespace it is in is no more the document this client can read than one that says it is in "
           "another"},
      {with([](Page& p) { p.root_attrs = " xmlns=\"\""; }).xml(),
       lf +
           "attribute \"xmlns\" on <ListBucketResult> declares \"\", which in XML is the statement that the element "
           "is in NO namespace at all; the ListObjectsV2 response syntax declares " +
           ns + " there, and this element schema is a transcription of that one namespace"},
      {with([](Page& p) { p.root_attrs = " xmlns=\"urn:other\""; }).xml(),
       lf +
           "attribute \"xmlns\" on <ListBucketResult> declares \"urn:other\"; the ListObjectsV2 response syntax "
           "declares " +
           ns +
           " there, and this element schema is a transcription of that one namespace -- a document that says it "
           "is in another is not the document this client can read"},
      {with([](Page& p) { p.entries[0].extra = "<Size>2</Size>"; }).xml(),
       lf + "the document declares <Size> more than once in one <Contents> element; which of them is the answer is "
            "not something this client will pick"},
      {with([](Page& p) { p.entries[0].extra = "<Deleted>true</Deleted>"; }).xml(),
       lf + "unexpected <Deleted> direct child of <Contents>; it is not in the ListObjectsV2 element schema, so this "
            "document is not a structurally valid object roster"},
      {with([](Page& p) { p.entries[0].extra = "<Owner><ID><X/></ID></Owner>"; }).xml(),
       lf + "unexpected <X> direct child of <ID>; <ID> is a text-only element in the ListObjectsV2 element schema "
            "and carries no element children at all, so this document is not a structurally valid object roster"},
      {with([](Page& p) { p.entries[0].extra = " hidden "; }).xml(),
       lf + "<Contents> is an element-content element in the ListObjectsV2 element schema, so its own character data "
            "is not a value this client reads -- yet it carries the text \"hidden\", and a region nothing reads and "
            "nothing bounds is a region a <Contents> entry can be carried out of the roster inside"},
      {with([](Page& p) { p.name.reset(); }).xml(), "S3 listing names bucket None, this request was for \"bkt\""},
      {with([](Page& p) { p.name = "other"; }).xml(),
       "S3 listing names bucket Some(\"other\"), this request was for \"bkt\""},
      {with([](Page& p) { p.prefix.reset(); }).xml(),
       "S3 listing echoes prefix None, this request was for \"p/\"; a listing of some other key space cannot answer "
       "this one"},
      {with([](Page& p) { p.rolled = {"p/x/"}; }).xml(),
       "S3 listing for \"p/\" carries <CommonPrefixes>, so it was rolled up on a delimiter this client never sent. "
       "The objects under those prefixes are not in the page and would be missing from the roster"},
      {Page{}.xml(),
       "S3 listing echoes delimiter None, this request sent \"/\"; the roll-up boundary decides which prefixes the "
       "page reports and which objects it withholds, so a page rolled up on some other boundary does not answer this "
       "request",
       "/"},
      {with([](Page& p) {
         // The delimiter has to match the request here, or the echo check would answer first and
         // the prefix check would not be reached.
         p.delimiter = "/";
         p.rolled = {""};
       }).xml(),
       "S3 listing for \"p/\" has a <CommonPrefixes> entry with no <Prefix>", "/"},
      {with([](Page& p) {
         p.delimiter = "/";
         // The prefix has the right form and ends in the delimiter, so what is left to refuse is
         // that q/ does not start with p/.
         p.rolled = {"q/"};
       }).xml(),
       "S3 listing for \"p/\" rolled up \"q/\", which is outside the prefix that was requested", "/"},
      {with([](Page& p) { p.truncated = "True"; }).xml(),
       "S3 listing for \"p/\" declares IsTruncated Some(\"True\"); without an explicit true/false there is no way to "
       "tell a complete page from one whose continuation token went missing, and the difference is silently-dropped "
       "volumes"},
      {with([](Page& p) { p.truncated = " true"; }).xml(),
       "S3 listing for \"p/\" declares IsTruncated Some(\" true\"); without an explicit true/false there is no way to "
       "tell a complete page from one whose continuation token went missing, and the difference is silently-dropped "
       "volumes"},
      {with([](Page& p) { p.truncated.reset(); }).xml(),
       "S3 listing for \"p/\" declares IsTruncated None; without an explicit true/false there is no way to tell a "
       "complete page from one whose continuation token went missing, and the difference is silently-dropped volumes"},
      {with([](Page& p) {
         p.truncated = "true";
         // A token of one space is not usable, so a truncated page carrying it is refused just as
         // one with no token would be. Following it would ask for no particular next page.
         p.token = " ";
       }).xml(),
       "S3 listing for \"p/\" says it is truncated but carries no usable NextContinuationToken; the rest of the "
       "objects are unreachable and stopping here would report a short roster as a complete one"},
      {with([](Page& p) { p.token = "t"; }).xml(),
       "S3 listing for \"p/\" says it is complete and still carries NextContinuationToken \"t\"; the page "
       "contradicts itself about whether more objects exist"},
      {with([](Page& p) { p.entries[0].key = ""; }).xml(),
       "S3 listing for \"p/\" has a <Contents> entry with no <Key>"},
      {with([](Page& p) { p.entries[0].key = "q/a"; }).xml(),
       "S3 listing for \"p/\" returned key \"q/a\", which is outside the prefix that was requested"},
      {with([](Page& p) {
         // Size 0 is valid and LastModified keeps its default, so the refusal comes from the
         // trailing slash of the key alone.
         p.entries[0] = Entry{"p/dir/", "0"};
       }).xml(),
       "S3 listing for \"p/\" returned key \"p/dir/\", a directory placeholder rather than an object. A prefix "
       "counted as an object is a zero-byte entry in a roster of volumes"},
      {with([](Page& p) { p.entries[0].key = "p/..\\x"; }).xml(),
       "S3 listing for \"p/\" returned key \"p/..\\\\x\", which carries a backslash, which is a path separator on the "
       "platform this client caches on. A listed key is localized one segment at a time into the cache directory, "
       "so a key that names its way out of that directory is a key this client will not localize: the bytes it "
       "would write land outside the cache root, or in another bucket's slot inside it, and every other check the "
       "roster makes of a key -- the prefix it starts with, the volume name it ends with -- passes on one of these"},
      {with([](Page& p) { p.entries[0].size.reset(); }).xml(),
       "S3 listing entry \"p/a\" carries no <Size>. The listed size is what the downloaded byte count is checked "
       "against, so defaulting it to zero disarms that check and lets a truncated object through"},
      {with([](Page& p) { p.entries[0].size = ""; }).xml(),
       "S3 listing entry \"p/a\" declares an unparseable <Size>: Empty"},
      {with([](Page& p) { p.entries[0].size = "12a"; }).xml(),
       "S3 listing entry \"p/a\" declares an unparseable <Size>: InvalidDigit"},
      {with([](Page& p) { p.entries[0].size = "-1"; }).xml(),
       "S3 listing entry \"p/a\" declares an unparseable <Size>: InvalidDigit"},
      {with([](Page& p) { p.entries[0].size = "18446744073709551616"; }).xml(),
       "S3 listing entry \"p/a\" declares an unparseable <Size>: PosOverflow"},
      {with([](Page& p) { p.entries[0].modified = " \t"; }).xml(),
       "S3 listing entry \"p/a\" carries no <LastModified>; it travels into the receipt as the object's identity in "
       "time, and an empty string there is a fact nobody stated"},
      {with([](Page& p) { p.key_count = " 1"; }).xml(),
       "S3 listing for \"p/\" carries no parseable <KeyCount>; it is the bucket's own count of what it put in this "
       "page, and without it a body that arrived short still parses"},
      {with([](Page& p) { p.key_count = "2"; }).xml(),
       "S3 listing for \"p/\" declares KeyCount 2 and carries 1 parseable objects and 0 rolled-up prefixes; the page "
       "is not what it says it is"},
      {with([](Page& p) { p.max_keys.reset(); }).xml(), "S3 listing for \"p/\" carries no parseable <MaxKeys>"},
      {with([](Page& p) { p.max_keys = "0"; }).xml(), "S3 listing for \"p/\" declares KeyCount 1 over MaxKeys 0"},
  };
  for (const auto& c : cases) {
    // Puts the body into the failure output, since all rows share the same two checks.
    SCOPED_TRACE(c.body);
    auto r = net::parse_listing_page(c.body, "bkt", "p/",
                                     c.delimiter ? std::optional<std::string_view>(*c.delimiter) : std::nullopt);
    // An accepted body ends the whole test, because there is no error to read. A wrong text only
    // marks the row as failed, and the loop goes on.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
}

// What the element schema can never admit is refused at the tag that shows
// it, before the rest of the body is read: an attribute other than the
// root's xmlns, and elements nested deeper than the schema nests any.
TEST(S3Page, WhatTheSchemaCannotAdmitIsRefusedAtItsTag) {
  const std::string lf = "S3 listing for \"p/\": ";
  const std::string attribute_tail =
      "; the ListObjectsV2 response syntax declares none there. An attribute this client does not read is a claim "
      "about the entry it would honour by ignoring, which is how <Contents deleted=\"true\"> becomes a volume in the "
      "roster";
  // Ends after the closing quotation mark of xmlns and before the end of the tag, so that a row
  // can add more attributes or close the tag itself.
  const std::string open = R"(<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/")";
  // 850,000 attributes on the root in 9 MB, then a body that never closes.
  std::string many = open;
  // The names a0, a1, a2 and so on are all different, so the duplicate check has nothing to
  // report. The expected text names a0, the first one, which shows that the answer comes from the
  // first attribute that is not admitted.
  for (int i = 0; i < 850'000; ++i) many += " a" + std::to_string(i) + "=\"\"";
  // The root is left open on purpose. A parser that read on to the end would answer with the
  // unterminated element instead.
  many += "><Name>bkt</Name>";
  const std::string deep_tail =
      " elements deep; the ListObjectsV2 element schema nests none deeper than 4 (<ListBucketResult>, <Contents>, "
      "<Owner>, <ID>), so this document is not a structurally valid object roster";
  std::string nested = open + ">";
  // About 10 MB of opening tags. With the root as level 1, the fifth of them is level 6 and is
  // refused there, with the rest of the body unread.
  for (int i = 0; i < 3'400'000; ++i) nested += "<a>";
  struct Case {
    std::string body;
    std::string text;
  };
  // Depth is refused at level 6, not 5. An X inside ID is level 5 and gets the more exact message
  // that ID is text-only, and a Y inside that X is level 6 and gets the depth message. In the
  // xmlns row the second copy is a duplicate, which the reader itself refuses, so that text also
  // carries the byte count, 85.
  const std::vector<Case> cases{
      {many, lf + "unexpected attribute \"a0\" on <ListBucketResult>" + attribute_tail},
      {with([](Page& p) { p.entries[0].extra = "<Owner deleted=\"true\"><ID>x</ID></Owner>"; }).xml(),
       lf + "unexpected attribute \"deleted\" on <Owner>" + attribute_tail},
      // The root's xmlns is admitted; twice it is the reader's refusal, with the note every reader refusal
      // of a page carries.
      {open + " xmlns=\"x\"><Contents",
       "S3 did not return well-formed XML for bkt/p/: the document declares attribute \"xmlns\" twice in one start "
       "tag; XML 1.0 gives an element at most one attribute of each name, and which of the two is the answer is not "
       "something this client will pick. 85 bytes of a document that does not close is not a roster: the objects "
       "that were cut off with the closing tag are exactly the ones a short roster silently omits"},
      {"<ListBucketResult><Contents xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">",
       lf + "unexpected attribute \"xmlns\" on <Contents>" + attribute_tail},
      {nested, lf + "the document opens <a> 6" + deep_tail},
      {with([](Page& p) { p.entries[0].extra = "<Owner><ID><X><Y/></X></ID></Owner>"; }).xml(),
       lf + "the document opens <Y> 6" + deep_tail},
      // One deeper than the schema: its own checks speak for it.
      {with([](Page& p) { p.entries[0].extra = "<Owner><ID><X/></ID></Owner>"; }).xml(),
       lf + "unexpected <X> direct child of <ID>; <ID> is a text-only element in the ListObjectsV2 element schema "
            "and carries no element children at all, so this document is not a structurally valid object roster"},
  };
  for (const auto& c : cases) {
    // Cut to 200 bytes because two of the bodies run to megabytes and would flood the output of a
    // failure.
    SCOPED_TRACE(c.body.substr(0, 200));
    auto r = net::parse_listing_page(c.body, "bkt", "p/", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
}

TEST(S3Page, KeyRefusalOrderCountsAndBucketNames) {
  // Pairs a key with the reason it is refused, or none when it may be cached. Several keys break
  // more than one rule, and the row fixes which is named: a\..\b reports the backslash, and /a
  // reports the leading slash, not the empty segment before it. The empty key counts as one empty
  // segment.
  const std::vector<std::pair<std::string, std::optional<std::string>>> keys{
      {"a/b.txt", std::nullopt},
      {"a\\..\\b", "carries a backslash, which is a path separator on the platform this client caches on"},
      {"c:/x",
       "carries a colon, which names a drive or an alternate data stream on the platform this client caches on"},
      {"/a", "begins with '/', which localizes to a path from the filesystem root rather than to one under the cache"},
      {"a/./b", "carries a '.' path segment"},
      {"a/../b", "carries a '..' path segment, which walks back out of the cache directory"},
      {"a//b", "carries an empty path segment"},
      {"a/b/", "carries an empty path segment"},
      {"", "carries an empty path segment"},
  };
  for (const auto& [key, reason] : keys) {
    auto r = net::key_localization_refusal(key);
    // Turns the reason into an optional string so that "no refusal" and a text can be compared in
    // one check.
    EXPECT_EQ(r ? std::optional<std::string>(std::string(*r)) : std::nullopt, reason) << key;
  }
  EXPECT_EQ(net::parse_listing_count("+5"), 5u);
  // The largest value 64 bits can hold is still accepted. The list below ends with the next number
  // up, which must give none and not wrap to 0.
  EXPECT_EQ(net::parse_listing_count("18446744073709551615"), 18446744073709551615u);
  // One leading plus is the only decoration allowed. Spaces are not trimmed, and "-0" is refused
  // for its sign even though its value would fit.
  for (const char* bad : {"", "+", "++5", " 5", "5 ", "-0", "0x1", "18446744073709551616"})
    EXPECT_EQ(net::parse_listing_count(bad), std::nullopt) << bad;
  // The name is trimmed and lowercased before it is checked, and the normalized form is what comes
  // back, so a caller should go on with the result and not with its own input.
  EXPECT_EQ(net::check_bucket_name(" My.Bucket-1\t"), "my.bucket-1");
  for (const char* bad : {"ab", "-abc", "abc.", "a_bc", "\xC3\xA9tude", "", std::string(64, 'a').c_str()}) {
    auto r = net::check_bucket_name(bad);
    ASSERT_FALSE(r) << bad;
    // Just the opening of the text is fixed here; the rest may vary with the name.
    EXPECT_TRUE(r.error().starts_with("malformed S3 bucket name \"")) << r.error();
  }
  // A name of 63 letters is still accepted.
  EXPECT_TRUE(net::check_bucket_name(std::string(63, 'a')));
}

TEST(S3Page, AddressesAndQueries) {
  // With no override the bucket becomes part of the host name. With one, the bucket is a path
  // segment after the path of the override, whose trailing slash must not be doubled.
  const auto pub = net::endpoints::object_store_from(std::nullopt);
  const auto local = net::endpoints::object_store_from("https://127.0.0.1:4443/fault/page-2/");
  // The object address keeps the space of the key as it is. The listing address below encodes its
  // prefix instead, slashes included, because there it is a query value.
  EXPECT_EQ(net::s3_object_url("noaa-mrms-pds", "CONUS/a b/c.grib2.gz", pub),
            "https://noaa-mrms-pds.s3.amazonaws.com/CONUS/a b/c.grib2.gz");
  EXPECT_EQ(net::s3_object_url("bkt", "k/x", local), "https://127.0.0.1:4443/fault/page-2/bkt/k/x");
  EXPECT_EQ(net::listing_url(pub, "bkt", "CONUS/x y/", std::nullopt, std::nullopt),
            "https://bkt.s3.amazonaws.com/?list-type=2&prefix=CONUS%2Fx%20y%2F&max-keys=1000");
  // An empty prefix is still sent as an empty parameter, while the delimiter and token appear only
  // when given. The plus of the token has to become %2B, since a bare plus in a query is commonly
  // read as a space, and the server would then get a different token.
  EXPECT_EQ(net::listing_url(local, "bkt", "", "/", "a+b/="),
            "https://127.0.0.1:4443/fault/page-2/bkt?list-type=2&prefix=&max-keys=1000&delimiter=%2F"
            "&continuation-token=a%2Bb%2F%3D");
}

TEST(S3Page, CutsAndFlipsOfAPageEndInAnAnswer) {
  // A truncated page with two objects and a token, so the sweeps also pass through the pairing of
  // IsTruncated and the token.
  const std::string body = with([](Page& p) {
                             p.entries = {Entry{"p/a&amp;b", "5"}, Entry{"p/c", "7"}};
                             p.truncated = "true";
                             p.token = "tok";
                           }).xml();
  // The untouched page has to parse. Otherwise each cut below would be refused for a reason
  // unrelated to the cut.
  ASSERT_TRUE(net::parse_listing_page(body, "bkt", "p/", std::nullopt));
  // A view, not a copy, so body has to outlive both sweeps.
  const auto bytes = std::as_bytes(std::span(body.data(), body.size()));
  const auto check = [](std::span<const std::byte> b) {
    const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
    auto page = net::parse_listing_page(text, "bkt", "p/", std::nullopt);
    if (page) {
      // Holds for any page that is accepted, whatever was altered: a truncated page has a token to
      // go on with, and a complete one has none.
      EXPECT_EQ(page->truncated, page->next_token.has_value());
    } else {
      // An altered byte can lead to many different refusals, so only their common opening is
      // checked.
      EXPECT_TRUE(page.error().starts_with("S3 ")) << page.error();
    }
  };
  // Every cut is refused: a page that does not close is not a roster.
  test_support::for_each_truncation(bytes, [&](std::span<const std::byte> b) {
    check(b);
    // check() alone would be content with an accepted page, so the stricter demand for cuts is
    // made here.
    EXPECT_FALSE(net::parse_listing_page(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), "bkt",
                                         "p/", std::nullopt));
  });
  // Flips are not required to be refused. A size of 5 that turns into 4 is still a valid page, so
  // check() accepts either outcome.
  test_support::for_each_flip(bytes, check);
}

// A name, key or element a page holds is echoed in a refusal cut to its
// first 256 bytes and "…", however long it is in the page.
TEST(S3Page, EchoedNamesAndKeysAreCut) {
  // Far longer than the limit, so a refusal that echoed it in full would miss the size bound below
  // by a wide margin.
  const std::string huge(9'000'000, 'n');
  // 256 bytes of the name followed by the three UTF-8 bytes of the ellipsis.
  const std::string shown = std::string(256, 'n') + "\xE2\x80\xA6";
  struct Case {
    std::string what;
    std::string body;
    std::string echoed;  // as it must appear in the refusal
  };
  // The limit applies to the whole echoed value: the key starts with q/, so 2 + 254 bytes make up
  // the 256. The rows reach the refusal by different routes, through the attribute check, the
  // child check, the prefix check and the reader's report of an element left open.
  const std::vector<Case> cases{
      {"attribute name", with([&](Page& p) { p.root_attrs += " " + huge + "=\"x\""; }).xml(), "\"" + shown + "\""},
      {"element name", with([&](Page& p) { p.extra = "<" + huge + "/>"; }).xml(), "<" + shown + ">"},
      {"key", with([&](Page& p) { p.entries = {Entry{"q/" + huge}}; }).xml(),
       "\"q/" + std::string(254, 'n') + "\xE2\x80\xA6\""},
      {"unclosed element", "<ListBucketResult><" + huge + ">", "<" + shown + ">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = net::parse_listing_page(c.body, "bkt", "p/", std::nullopt);
    ASSERT_FALSE(r);
    // Bounds the message as a whole, which also catches a second, uncut echo elsewhere in the
    // text.
    EXPECT_LT(r.error().size(), 4096u);
    EXPECT_NE(r.error().find(c.echoed), std::string::npos) << r.error().substr(0, 600);
  }
}
