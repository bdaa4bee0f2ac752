/*
 * Walks a bucket's ListObjectsV2 listing page by page and returns one roster of objects and
 * rolled-up prefixes, or an error and no roster. list_bucket_objects builds a URL with
 * listing_url, fetches it through the Agent, checks that the body is UTF-8 and passes it to
 * parse_listing_page, which reads the XML, holds it to a fixed element schema and then compares it
 * with the request. The token a page yields goes into the next URL, and a page without one ends
 * the walk. Nothing mutable is kept between calls; the static tables are constant.
 */
#include "net/s3.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "base/text/debug_quote.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"

namespace net {
namespace {

// Keeps a missing element apart from an empty one in error texts: nullopt prints None, while an
// empty string prints as a quoted value inside Some().
std::string optional_text(const std::optional<std::string>& v) {
  return v ? "Some(" + base::echo_quote(*v) + ")" : "None";
}

// The ListObjectsV2 element schema: each name's content model.
struct ChildRule {
  std::string_view name;
  bool repeatable;
};
// A text_only model has an empty children list and refuses child elements. The others list the
// children they allow, and their own text may be white space only.
struct ContentModel {
  std::string_view name;
  bool text_only;
  std::vector<ChildRule> children;
};

// The table is built on the first call and not changed afterwards, so the pointers model_of
// returns into it stay valid. The string views refer to literals.
const std::vector<ContentModel>& listing_schema() {
  static const std::vector<ContentModel> schema = [] {
    std::vector<ContentModel> s{
        {"ListBucketResult",
         false,
         {{"IsTruncated", false},
          {"Contents", true},
          {"Name", false},
          {"Prefix", false},
          {"Delimiter", false},
          {"MaxKeys", false},
          {"CommonPrefixes", true},
          {"EncodingType", false},
          {"KeyCount", false},
          {"ContinuationToken", false},
          {"NextContinuationToken", false},
          {"StartAfter", false}}},
        {"Contents",
         false,
         {{"ChecksumAlgorithm", true},
          {"ChecksumType", false},
          {"ETag", false},
          {"Key", false},
          {"LastModified", false},
          {"Owner", false},
          {"RestoreStatus", false},
          {"Size", false},
          {"StorageClass", false}}},
        {"Owner", false, {{"DisplayName", false}, {"ID", false}}},
        {"RestoreStatus", false, {{"IsRestoreInProgress", false}, {"RestoreExpiryDate", false}}},
        {"CommonPrefixes", false, {{"Prefix", false}}},
    };
    // These are the leaves. A name added to a children list above needs a model as well, either
    // here or as its own entry; without one validate_element would accept the child under its
    // parent and then refuse it as undeclared.
    for (std::string_view t : {"IsTruncated",
                               "Name",
                               "Prefix",
                               "Delimiter",
                               "MaxKeys",
                               "EncodingType",
                               "KeyCount",
                               "ContinuationToken",
                               "NextContinuationToken",
                               "StartAfter",
                               "ChecksumAlgorithm",
                               "ChecksumType",
                               "ETag",
                               "Key",
                               "LastModified",
                               "Size",
                               "StorageClass",
                               "DisplayName",
                               "ID",
                               "IsRestoreInProgress",
                               "RestoreExpiryDate"})
      s.push_back({t, true, {}});
    return s;
  }();
  return schema;
}

// The deepest nesting of the schema: <ListBucketResult>, <Contents>,
// <Owner>, <ID>. One level more is left to the schema's own checks (a child
// of a text-only element); anything deeper is refused as it opens.
constexpr std::size_t kListingSchemaDepth = 4;

// Models are found by name alone, whatever the parent, so <Prefix> under the root and <Prefix>
// under <CommonPrefixes> share one entry. Returns nullptr for an unknown name.
const ContentModel* model_of(std::string_view name) {
  for (const auto& m : listing_schema())
    if (m.name == name) return &m;
  return nullptr;
}

// Direct children of every element, in document order.
std::vector<std::vector<std::size_t>> children_of(const XmlDocument& doc) {
  // One slot per element, so a leaf gets an empty list and any element index can be looked up
  // directly. A root has no parent and appears in no list.
  std::vector<std::vector<std::size_t>> out(doc.elements.size());
  for (std::size_t i = 0; i < doc.elements.size(); ++i)
    if (doc.elements[i].parent) out[*doc.elements[i].parent].push_back(i);
  return out;
}

// Checks one element against its model, then recurses into its children, and stops at the first
// refusal. A child is descended into only after its parent's rule has admitted it, so the
// recursion goes no deeper than the schema nests. Since the names in the child lists have models
// of their own, the missing-model refusal can only strike the element the walk starts from.
std::expected<void, std::string> validate_element(const XmlDocument& doc,
                                                  const std::vector<std::vector<std::size_t>>& children,
                                                  std::size_t element) {
  const XmlElement& el = doc.elements[element];
  const ContentModel* model = model_of(el.name);
  if (!model) {
    return std::unexpected("<" + base::echo_cut(el.name) +
                           "> has no declared content model in the ListObjectsV2 element schema; this client will not "
                           "walk an element it cannot describe, because an element it cannot describe is an element a "
                           "<Contents> entry can be hidden inside");
  }
  // Holds views of the names in doc, which outlives this call. Repeats of a repeatable child are
  // added too, but the list is searched only for names that may occur once.
  std::vector<std::string_view> seen;
  for (std::size_t c : children[element]) {
    const std::string& child = doc.elements[c].name;
    if (model->text_only) {
      return std::unexpected("unexpected <" + base::echo_cut(child) + "> direct child of <" + base::echo_cut(el.name) +
                             ">; <" + base::echo_cut(el.name) +
                             "> is a text-only element in the ListObjectsV2 element schema and carries no element "
                             "children at all, so this document is not a structurally valid object roster");
    }
    const auto rule = std::find_if(model->children.begin(), model->children.end(),
                                   [&](const ChildRule& r) { return r.name == child; });
    if (rule == model->children.end()) {
      return std::unexpected("unexpected <" + base::echo_cut(child) + "> direct child of <" + base::echo_cut(el.name) +
                             ">; it is not in the ListObjectsV2 element schema, so this document is not a structurally "
                             "valid object roster");
    }
    if (!rule->repeatable && std::find(seen.begin(), seen.end(), child) != seen.end()) {
      return std::unexpected("the document declares <" + base::echo_cut(child) + "> more than once in one <" +
                             base::echo_cut(el.name) +
                             "> element; which of them is the answer is not something this client will pick");
    }
    seen.push_back(child);
    if (auto v = validate_element(doc, children, c); !v) return v;
  }
  // White space between tags is layout and passes, so an indented listing is accepted. Other text
  // directly inside, say, <Contents> is refused, because no later step would read it.
  if (!model->text_only && !trim_xml_whitespace(el.text).empty()) {
    return std::unexpected(
        "<" + base::echo_cut(el.name) +
        "> is an element-content element in the ListObjectsV2 element schema, so its own character data is not a "
        "value this client reads -- yet it carries the text " +
        base::echo_quote(trim_xml_whitespace(el.text)) +
        ", and a region nothing reads and nothing bounds is a region a <Contents> entry can be carried out of the "
        "roster inside");
  }
  return {};
}

// Scans the given child indices for one name and has three outcomes: an absent child succeeds with
// nullopt, a present one succeeds with its text, which may be empty, and a repeated one or one
// with children of its own is an error. Callers that need the value must therefore test for
// nullopt themselves.
std::expected<std::optional<std::string>, std::string> unique_child(const XmlDocument& doc,
                                                                    const std::vector<std::size_t>& kids,
                                                                    std::size_t parent, std::string_view name) {
  std::optional<std::size_t> taken;
  for (std::size_t c : kids) {
    if (doc.elements[c].name != name) continue;
    // The scan goes on after the first match, since stopping there would let a second element with
    // the same name pass unnoticed.
    if (taken) {
      return std::unexpected("the document declares <" + std::string(name) + "> more than once in one <" +
                             base::echo_cut(doc.elements[parent].name) +
                             "> element; which of them is the answer is not something this client will pick");
    }
    taken = c;
  }
  if (!taken) return std::optional<std::string>{};
  if (doc.elements[*taken].has_children) {
    return std::unexpected("the document's <" + std::string(name) +
                           "> element carries child elements where a value was expected");
  }
  return std::optional<std::string>(doc.elements[*taken].text);
}

enum class CountFault { Empty, InvalidDigit, PosOverflow };

// Parses an unsigned decimal that must fill the whole text. One leading '+' is accepted, so "+5"
// gives 5, but "+" alone, "-1" and " 5" are InvalidDigit. Leading zeros are allowed.
std::expected<std::uint64_t, CountFault> parse_count(std::string_view text) {
  if (text.empty()) return std::unexpected(CountFault::Empty);
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return std::unexpected(CountFault::InvalidDigit);
  }
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(CountFault::InvalidDigit);
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently. The largest value
    // is 18446744073709551615: with v at 1844674407370955161, a last digit of 5 gives a limit of
    // 1844674407370955161 and passes, while 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::unexpected(CountFault::PosOverflow);
    v = v * 10 + d;
  }
  return v;
}

const char* count_fault_word(CountFault f) {
  switch (f) {
    case CountFault::Empty:
      return "Empty";
    case CountFault::InvalidDigit:
      return "InvalidDigit";
    case CountFault::PosOverflow:
      return "PosOverflow";
  }
  // Reached only by a value outside the enumerators; it keeps the function from running off its
  // end without a return.
  return "InvalidDigit";
}

bool blank(std::string_view s) { return base::utf8::trim(s).empty(); }

// A visible-ASCII (and tab) Date header that parses as an HTTP date.
std::optional<base::time::Instant> server_date_of(std::string_view v) {
  // Bytes of 0x80 and above are refused whether char is signed or not: as signed they are negative
  // and fall below 0x20, as unsigned they lie above 0x7e.
  for (char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  auto t = base::time::parse_http_date(base::utf8::trim(v));
  if (!t) return std::nullopt;
  return *t;
}

std::string bytes_text(const Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

}  // namespace

// Percent-encodes each byte outside the unreserved set, so "a/b c" becomes "a%2Fb%20c". Text
// beyond ASCII is encoded byte by byte: a two-byte UTF-8 character C3 A9 becomes "%C3%A9".
std::string encode_query_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The loop variable must be unsigned. With a signed char, a byte of 0x80 or more would make c >>
  // 4 negative and index in front of kHex.
  for (unsigned char c : text) {
    const bool pass = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (pass) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The prefix is sent even when empty, whereas delimiter and token are left out on nullopt. An
// empty delimiter is not the same as none: it still sends "&delimiter=". For the prefix "a/b" with
// neither of the two, the query is "?list-type=2&prefix=a%2Fb&max-keys=1000".
std::string listing_url(const endpoints::ObjectStore& store, std::string_view bucket, std::string_view prefix,
                        std::optional<std::string_view> delimiter, std::optional<std::string_view> token) {
  std::string url = store.bucket_url(bucket) + "?list-type=2&prefix=" + encode_query_value(prefix) + "&max-keys=1000";
  if (delimiter) url += "&delimiter=" + encode_query_value(*delimiter);
  // Tokens are opaque text and may hold '+', '/' or '='. Unencoded, a '+' can be read as a space
  // in a query, and the store would then see a different token.
  if (token) url += "&continuation-token=" + encode_query_value(*token);
  return url;
}

std::string s3_object_url(std::string_view bucket, std::string_view key, const endpoints::ObjectStore& store) {
  return store.object_url(bucket, key);
}

// Drops the reason for a failure. The <Size> check calls parse_count directly because its message
// names the fault.
std::optional<std::uint64_t> parse_listing_count(std::string_view text) {
  auto v = parse_count(text);
  if (!v) return std::nullopt;
  return *v;
}

// Returns the reason a key cannot be turned into a path under the cache directory, or nullopt if
// it can. The reason is worded to follow "which" in the caller's message.
std::optional<std::string_view> key_localization_refusal(std::string_view key) {
  if (key.find('\\') != std::string_view::npos)
    return "carries a backslash, which is a path separator on the platform this client caches on";
  if (key.find(':') != std::string_view::npos)
    return "carries a colon, which names a drive or an alternate data stream on the platform this client caches on";
  if (!key.empty() && key.front() == '/')
    return "begins with '/', which localizes to a path from the filesystem root rather than to one under the cache";
  // Splits on '/' and tests each piece, including the one after the last slash. "a/../b" is
  // refused at its second piece, "a//b" and "a/" for an empty piece, and an empty key for its
  // single empty piece. A name that merely contains dots, such as "a..b", passes.
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = key.find('/', start);
    const std::string_view piece = key.substr(start, slash == std::string_view::npos ? key.npos : slash - start);
    if (piece == ".") return "carries a '.' path segment";
    if (piece == "..") return "carries a '..' path segment, which walks back out of the cache directory";
    if (piece.empty()) return "carries an empty path segment";
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

// Builds the child index once for the whole document, so the recursion looks children up instead
// of rescanning the elements.
std::expected<void, std::string> validate_listing_schema(const XmlDocument& doc, std::size_t element) {
  return validate_element(doc, children_of(doc), element);
}

std::expected<std::optional<std::string>, std::string> unique_child_text(const XmlDocument& doc, std::size_t parent,
                                                                         std::string_view name) {
  // Elements come in tag order, so the parent's subtree is the run after it
  // of elements whose own parent lies inside that subtree.
  std::vector<std::size_t> kids;
  // With parent 2, elements 3 (parent 2) and 4 (parent 3) belong to the subtree, and element 5
  // with parent 0 ends the scan. Reading a child of one <Contents> thus costs only that entry's
  // few elements; reading a child of the root runs over the whole document.
  for (std::size_t i = parent + 1; i < doc.elements.size(); ++i) {
    const auto& up = doc.elements[i].parent;
    if (!up || *up < parent) break;
    if (*up == parent) kids.push_back(i);
  }
  return unique_child(doc, kids, parent, name);
}

// Words the answer to a 401 or 403. With no advice it points to credentials alone; with advice it
// also names another bucket to try.
std::string listing_access_refused_message(std::string_view bucket, std::string_view prefix, long status,
                                           const std::optional<AccessAdvice>& advice) {
  std::string text = "s3://" + std::string(bucket) + "/ answered HTTP " + std::to_string(status) +
                     " to an anonymous ListObjectsV2 for " + base::echo_quote(prefix) +
                     ". The bucket is not granting s3:ListBucket without credentials, so no ";
  if (!advice) return text + "window or retry will change the answer; supply credentials out of band.";
  // If the default bucket refused, the alternative is suggested. Any other bucket, the alternative
  // included, gets the default as its suggestion, so the bucket that just refused is not offered
  // again as long as the two names differ.
  const std::string& suggested = bucket == advice->default_bucket ? advice->alternative_bucket : advice->default_bucket;
  return text + "site, window or retry will change the answer. Try --bucket " + suggested +
         ", or supply credentials out of band. (On 2026-07-30 " + advice->alternative_bucket +
         " refused anonymous list *and* get, and " + advice->default_bucket +
         " served both, which is why the default is what it is.)";
}

// Returns the name trimmed and in lower case, so callers should use the result and not their
// input: " My-Data " comes back as "my-data". "ab" is too short and "data-" ends on a hyphen, so
// both are refused. The error quotes the text as it was given.
std::expected<std::string, std::string> check_bucket_name(std::string_view text) {
  std::string name = base::utf8::trim(text);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  bool ok = name.size() >= 3 && name.size() <= 63;
  for (char c : name) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
  // front() and back() need a non-empty string, which the length test above has established once
  // ok is still true.
  if (ok) {
    const auto edge = [](char c) { return c == '-' || c == '.'; };
    ok = !edge(name.front()) && !edge(name.back());
  }
  if (!ok) return std::unexpected("malformed S3 bucket name " + base::echo_quote(text));
  return name;
}

// Turns one response body into a page, or explains why it is refused. The order matters: the XML
// is read under the admission rules, then come the root name, the namespace and the schema, and
// only then are values read and compared with the request. No entry is skipped to rescue a page;
// one bad entry fails the whole page.
std::expected<ListingPage, std::string> parse_listing_page(std::string_view body, std::string_view bucket,
                                                           std::string_view prefix,
                                                           std::optional<std::string_view> delimiter) {
  const std::string b(bucket), p(prefix), qp = base::echo_quote(prefix);
  const auto listing_fail = [&](const std::string& m) { return std::unexpected("S3 listing for " + qp + ": " + m); };
  // What the element schema can never admit ends the read at its tag, so a
  // body that carries it costs no more than the bytes before it.
  bool refused_by_schema = false;
  XmlAdmission admission;
  admission.element = [&](std::string_view name, std::size_t depth) -> std::optional<std::string> {
    // Depth counts from zero, so the root is 0 and <ID> under <Owner> is 3. Depth 4, a child of
    // <ID>, is let through for validate_element to refuse by name, and depth 5 is stopped here and
    // reported as 6 elements deep.
    if (depth < kListingSchemaDepth + 1) return std::nullopt;
    refused_by_schema = true;
    return "the document opens <" + base::echo_cut(name) + "> " + std::to_string(depth + 1) +
           " elements deep; the ListObjectsV2 element schema nests none deeper than " +
           std::to_string(kListingSchemaDepth) +
           " (<ListBucketResult>, <Contents>, <Owner>, <ID>), so this document is not a structurally valid object "
           "roster";
  };
  admission.attribute = [&](std::string_view element, bool root,
                            std::string_view attribute) -> std::optional<std::string> {
    // The exemption is for the root alone and does not look at the root's name, which is checked
    // after reading. An xmlns on an inner element is refused, so the namespace found on the root
    // cannot be overridden further down.
    if (root && attribute == "xmlns") return std::nullopt;
    refused_by_schema = true;
    return "unexpected attribute " + base::echo_quote(attribute) + " on <" + base::echo_cut(element) +
           ">; the ListObjectsV2 response syntax declares none there. An attribute this client does not read is a "
           "claim about the entry it would honour by ignoring, which is how <Contents deleted=\"true\"> becomes a "
           "volume in the roster";
  };
  auto doc = parse_xml_document(body, admission);
  // Both cases arrive as a failed read. The flag separates a document the two callbacks turned
  // away from one that is not well-formed, which gets the message about a body cut short.
  if (!doc && refused_by_schema) return listing_fail(doc.error());
  if (!doc) {
    return std::unexpected("S3 did not return well-formed XML for " + b + "/" + p + ": " + doc.error() + ". " +
                           std::to_string(body.size()) +
                           " bytes of a document that does not close is not a roster: the objects that were cut off "
                           "with the closing tag are exactly the ones a short roster silently omits");
  }
  const auto children = children_of(*doc);
  // A well-formed error document lands here. Its <Code> and <Message> are quoted if they can be
  // read; a missing, repeated or nested one leaves the string empty, and the page is refused
  // either way.
  if (doc->roots.empty() || doc->elements[doc->roots.front()].name != "ListBucketResult") {
    std::string code, message;
    if (!doc->roots.empty()) {
      const std::size_t r = doc->roots.front();
      if (auto c = unique_child(*doc, children[r], r, "Code"); c && *c) code = **c;
      if (auto m = unique_child(*doc, children[r], r, "Message"); m && *m) message = **m;
    }
    return std::unexpected("S3 did not return a ListObjectsV2 listing for " + b + "/" + p + " (code " +
                           base::echo_quote(code) + ", message " + base::echo_quote(message) + "); " +
                           std::to_string(body.size()) +
                           " bytes of body that is not a <ListBucketResult> is not a roster of zero objects");
  }
  const std::size_t root = doc->roots.front();
  const std::string ns = base::echo_quote(kS3Namespace);
  bool has_xmlns = false;
  // The reader admitted no attribute but the root's xmlns.
  {
    const XmlElement& el = doc->elements[root];
    for (const auto& a : el.attributes) {
      has_xmlns = true;
      // Tested apart from the mismatch below so that xmlns="" gets its own explanation; the
      // comparison with kS3Namespace would refuse it too, but with a less exact message.
      if (a.value.empty()) {
        return listing_fail("attribute " + base::echo_quote(a.name) + " on <" + base::echo_cut(el.name) +
                            "> declares " + base::echo_quote(a.value) +
                            ", which in XML is the statement that the element is in NO namespace at all; the "
                            "ListObjectsV2 response syntax declares " +
                            ns + " there, and this element schema is a transcription of that one namespace");
      }
      if (a.value != kS3Namespace) {
        return listing_fail("attribute " + base::echo_quote(a.name) + " on <" + base::echo_cut(el.name) +
                            "> declares " + base::echo_quote(a.value) +
                            "; the ListObjectsV2 response syntax declares " + ns +
                            " there, and this element schema is a transcription of that one namespace -- a document "
                            "that says it is in another is not the document this client can read");
      }
    }
  }
  if (!has_xmlns) {
    return listing_fail("<" + base::echo_cut(doc->elements[root].name) + "> declares no " + base::echo_quote("xmlns") +
                        " attribute; the ListObjectsV2 response syntax declares " + ns +
                        " there, and this element schema is a transcription of that one namespace -- a document that "
                        "says nothing about the namespace it is in is no more the document this client can read than "
                        "one that says it is in another");
  }
  // This has to come before the values are read. Once it passes, <Contents> and <CommonPrefixes>
  // can appear only as direct children of the root, so the loops over children[root] below see all
  // of them.
  if (auto v = validate_listing_schema(*doc, root); !v) return listing_fail(v.error());
  // Named children are read through unique_child_text; its refusals name the request.
  const auto child = [&](std::size_t parent,
                         std::string_view name) -> std::expected<std::optional<std::string>, std::string> {
    auto v = unique_child_text(*doc, parent, name);
    if (!v) return std::unexpected("S3 listing for " + qp + ": " + v.error());
    return v;
  };
  TESSOR_ASSIGN_OR_RETURN(const std::optional<std::string> name, child(root, "Name"));
  // Compared byte for byte, so the caller's spelling counts: a bucket passed in upper case does
  // not match a listing that names it in lower case. check_bucket_name yields the lower-case form.
  if (!name || *name != bucket) {
    return std::unexpected("S3 listing names bucket " + optional_text(name) + ", this request was for " +
                           base::echo_quote(bucket));
  }
  TESSOR_ASSIGN_OR_RETURN(const std::optional<std::string> echoed, child(root, "Prefix"));
  // An empty prefix still needs the element: <Prefix/> reads as an empty string and matches, while
  // a missing <Prefix> is refused.
  if (!echoed || *echoed != prefix) {
    return std::unexpected("S3 listing echoes prefix " + optional_text(echoed) + ", this request was for " + qp +
                           "; a listing of some other key space cannot answer this one");
  }
  ListingPage page;
  std::vector<std::size_t> rollups;
  for (std::size_t c : children[root])
    if (doc->elements[c].name == "CommonPrefixes") rollups.push_back(c);
  // Roll-ups are an error without a delimiter and are collected with one. In the second case the
  // echoed delimiter must equal the one sent before any roll-up is read.
  if (!delimiter) {
    if (!rollups.empty()) {
      return std::unexpected("S3 listing for " + qp +
                             " carries <CommonPrefixes>, so it was rolled up on a delimiter this client never sent. "
                             "The objects under those prefixes are not in the page and would be missing from the "
                             "roster");
    }
  } else {
    TESSOR_ASSIGN_OR_RETURN(const std::optional<std::string> delim, child(root, "Delimiter"));
    if (!delim || *delim != *delimiter) {
      return std::unexpected("S3 listing echoes delimiter " + optional_text(delim) + ", this request sent " +
                             base::echo_quote(*delimiter) +
                             "; the roll-up boundary decides which prefixes the page reports and which objects it "
                             "withholds, so a page rolled up on some other boundary does not answer this request");
    }
    for (std::size_t cp : rollups) {
      TESSOR_ASSIGN_OR_RETURN(const std::optional<std::string> rolled, child(cp, "Prefix"));
      if (!rolled || rolled->empty())
        return std::unexpected("S3 listing for " + qp + " has a <CommonPrefixes> entry with no <Prefix>");
      // With prefix "2024/" and delimiter "/", a roll-up "2024/05/" is accepted and "2023/12/" is
      // refused.
      if (!rolled->starts_with(prefix)) {
        return std::unexpected("S3 listing for " + qp + " rolled up " + base::echo_quote(*rolled) +
                               ", which is outside the prefix that was requested");
      }
      page.prefixes.push_back(*rolled);
    }
  }
  TESSOR_ASSIGN_OR_RETURN(const std::optional<std::string> truncated, child(root, "IsTruncated"));
  if (!truncated || (*truncated != "true" && *truncated != "false")) {
    return std::unexpected("S3 listing for " + qp + " declares IsTruncated " + optional_text(truncated) +
                           "; without an explicit true/false there is no way to tell a complete page from one whose "
                           "continuation token went missing, and the difference is silently-dropped volumes");
  }
  page.truncated = *truncated == "true";
  TESSOR_ASSIGN_OR_RETURN(const std::optional<std::string> token, child(root, "NextContinuationToken"));
  // A token of white space counts as absent, but a usable one is stored untrimmed, because it has
  // to go back to the store exactly as it came.
  const bool usable = token && !blank(*token);
  if (page.truncated && !usable) {
    return std::unexpected("S3 listing for " + qp +
                           " says it is truncated but carries no usable NextContinuationToken; the rest of the objects "
                           "are unreachable and stopping here would report a short roster as a complete one");
  }
  if (!page.truncated && usable) {
    return std::unexpected("S3 listing for " + qp + " says it is complete and still carries NextContinuationToken " +
                           base::echo_quote(*token) + "; the page contradicts itself about whether more objects exist");
  }
  // After the two checks above, next_token is set exactly when the page is truncated.
  // list_bucket_objects relies on this and looks at next_token alone to decide whether to go on.
  if (usable) page.next_token = *token;
  for (std::size_t c : children[root]) {
    if (doc->elements[c].name != "Contents") continue;
    TESSOR_ASSIGN_OR_RETURN(const std::optional<std::string> key, child(c, "Key"));
    if (!key || key->empty()) return std::unexpected("S3 listing for " + qp + " has a <Contents> entry with no <Key>");
    const std::string qk = base::echo_quote(*key);
    if (!key->starts_with(prefix)) {
      return std::unexpected("S3 listing for " + qp + " returned key " + qk +
                             ", which is outside the prefix that was requested");
    }
    // Must precede key_localization_refusal, which would also refuse "a/" but would describe it as
    // an empty path segment.
    if (key->ends_with("/")) {
      return std::unexpected("S3 listing for " + qp + " returned key " + qk +
                             ", a directory placeholder rather than an object. A prefix counted as an object is a "
                             "zero-byte entry in a roster of volumes");
    }
    if (auto reason = key_localization_refusal(*key)) {
      return std::unexpected(
          "S3 listing for " + qp + " returned key " + qk + ", which " + std::string(*reason) +
          ". A listed key is localized one segment at a time into the cache directory, so a key that names its way out "
          "of that directory is a key this client will not localize: the bytes it would write land outside the cache "
          "root, or in another bucket's slot inside it, and every other check the roster makes of a key -- the prefix "
          "it starts with, the volume name it ends with -- passes on one of these");
    }
    TESSOR_ASSIGN_OR_RETURN(const std::optional<std::string> size, child(c, "Size"));
    if (!size) {
      return std::unexpected(
          "S3 listing entry " + qk +
          " carries no <Size>. The listed size is what the downloaded byte count is checked "
          "against, so defaulting it to zero disarms that check and lets a truncated object through");
    }
    // A present but empty <Size> gets past the test above and fails here as Empty. "0" is a valid
    // size.
    auto bytes = parse_count(*size);
    if (!bytes) {
      return std::unexpected("S3 listing entry " + qk +
                             " declares an unparseable <Size>: " + count_fault_word(bytes.error()));
    }
    TESSOR_ASSIGN_OR_RETURN(const std::optional<std::string> modified, child(c, "LastModified"));
    // The date is only required to be non-blank. It is kept as the text the store sent and is not
    // parsed here.
    if (!modified || blank(*modified)) {
      return std::unexpected("S3 listing entry " + qk +
                             " carries no <LastModified>; it travels into the receipt as the object's identity in "
                             "time, and an empty string there is a fact nobody stated");
    }
    page.objects.push_back({*key, *bytes, *modified});
  }
  TESSOR_ASSIGN_OR_RETURN(const std::optional<std::string> key_count, child(root, "KeyCount"));
  // A missing element and an unparseable one both end as nullopt and share one message.
  const auto kc = key_count ? parse_listing_count(*key_count) : std::nullopt;
  if (!kc) {
    return std::unexpected("S3 listing for " + qp +
                           " carries no parseable <KeyCount>; it is the bucket's own count of what it put in this "
                           "page, and without it a body that arrived short still parses");
  }
  // KeyCount covers objects and roll-ups together: a page with 3 <Contents> and 2 <CommonPrefixes>
  // must declare 5. The comparison can only come here, after both lists are filled.
  if (*kc != page.objects.size() + page.prefixes.size()) {
    return std::unexpected("S3 listing for " + qp + " declares KeyCount " + std::to_string(*kc) + " and carries " +
                           std::to_string(page.objects.size()) + " parseable objects and " +
                           std::to_string(page.prefixes.size()) +
                           " rolled-up prefixes; the page is not what it says it is");
  }
  TESSOR_ASSIGN_OR_RETURN(const std::optional<std::string> max_keys, child(root, "MaxKeys"));
  const auto mk = max_keys ? parse_listing_count(*max_keys) : std::nullopt;
  if (!mk) return std::unexpected("S3 listing for " + qp + " carries no parseable <MaxKeys>");
  // Compared with the page's own MaxKeys and not with the 1000 that listing_url asks for, so a
  // store that applies a lower cap still passes as long as it keeps to it.
  if (*kc > *mk) {
    return std::unexpected("S3 listing for " + qp + " declares KeyCount " + std::to_string(*kc) + " over MaxKeys " +
                           std::to_string(*mk));
  }
  return page;
}

// Fetches pages until one has no next token. A failure on any page returns an error and discards
// the pages gathered so far, so a caller does not receive a partial roster. Page count and held
// bytes are both bounded by the request.
std::expected<ObjectRoster, ListingError> list_bucket_objects(const Agent& agent, const ListingRequest& request,
                                                              const endpoints::ObjectStore& store) {
  const auto invalid = [](std::string text) {
    return std::unexpected(ListingError{ListingErrorKind::InvalidData, 0, std::move(text), {}});
  };
  const std::optional<std::string_view> delimiter =
      request.delimiter ? std::optional<std::string_view>(*request.delimiter) : std::nullopt;
  ObjectRoster roster;
  std::uint64_t pages = 0;
  // The token for the next request, unset for the first page. spent holds the tokens followed so
  // far, including this one.
  std::optional<std::string> current;
  std::vector<std::string> spent;
  std::uint64_t held = 0;  // the roster's texts with their records, and the spent tokens
  for (;;) {
    const std::string url = listing_url(store, request.bucket, request.prefix, delimiter,
                                        current ? std::optional<std::string_view>(*current) : std::nullopt);
    auto r = agent.get(url, {.range = std::nullopt, .body_limit = kListingBodyLimit, .fail_on_status = true});
    if (!r) {
      const HttpError& e = r.error();
      // An HTTP status is kept apart from a failed transfer so that the caller gets the number.
      // 401 and 403 get the access wording, other statuses a plain one; the client's own text
      // travels along in the last field.
      if (e.kind == HttpErrorKind::Status) {
        std::string text =
            e.status == 401 || e.status == 403
                ? listing_access_refused_message(request.bucket, request.prefix, e.status, request.advice)
                : "s3://" + request.bucket + "/ answered HTTP " + std::to_string(e.status) +
                      " to a ListObjectsV2 for " + base::echo_quote(request.prefix);
        return std::unexpected(ListingError{ListingErrorKind::Status, e.status, std::move(text), e.text});
      }
      return std::unexpected(ListingError{ListingErrorKind::Transport, 0, e.text, e.text});
    }
    // Takes the first Date header that parses. If a page has none or a malformed one, the next
    // page gets its chance; once set, the value is not replaced.
    if (!roster.server_date) {
      if (auto d = r->header("date")) roster.server_date = server_date_of(*d);
    }
    const std::string body = bytes_text(r->body);
    // Runs before the XML is read, so parse_listing_page and its messages work on valid UTF-8. The
    // failure is reported as Transport and not as InvalidData.
    if (auto bad = base::utf8::first_error(body))
      return std::unexpected(ListingError{ListingErrorKind::Transport, 0, "io: " + *bad, {}});
    auto page = parse_listing_page(body, request.bucket, request.prefix, delimiter);
    if (!page) return invalid(std::move(page.error()));
    // Must run before the moves below, which leave the page's strings unspecified. Each entry
    // counts its fixed record plus its text, so many short keys also use up the limit. The page is
    // already in memory at this point; the limit stops it from being added to the roster.
    for (const ListedObject& o : page->objects) held += sizeof(ListedObject) + o.key.size() + o.last_modified.size();
    for (const std::string& rolled : page->prefixes) held += sizeof(std::string) + rolled.size();
    if (held > request.max_roster_bytes) {
      return invalid("S3 listing for " + base::echo_quote(request.prefix) + " holds more than " +
                     std::to_string(request.max_roster_bytes) +
                     " bytes of keys, dates, rolled-up prefixes and continuation tokens at page " +
                     std::to_string(pages + 1) + " (" + std::to_string(roster.objects.size() + page->objects.size()) +
                     " objects so far); refusing rather than holding a roster without bound");
    }
    roster.objects.insert(roster.objects.end(), std::make_move_iterator(page->objects.begin()),
                          std::make_move_iterator(page->objects.end()));
    roster.prefixes.insert(roster.prefixes.end(), std::make_move_iterator(page->prefixes.begin()),
                           std::make_move_iterator(page->prefixes.end()));
    ++pages;
    // The only successful way out. It comes before the page limit, so a listing that ends on
    // exactly the last permitted page is returned and not refused.
    if (!page->next_token) return roster;
    const std::string& next = *page->next_token;
    // The current token is also in spent, so the search below would catch this case too; testing
    // it first gives the more exact message.
    if (current && next == *current) {
      return invalid("S3 listing did not advance: page " + std::to_string(pages) +
                     " was fetched with continuation token " + base::echo_quote(next) +
                     " and handed back the same token. Following it re-reads the page just read; ignoring it drops "
                     "every object after this page from the roster");
    }
    // Catches longer cycles. If page 1 hands back A, page 2 hands back B and page 3 hands back A
    // again, the walk ends at page 3 instead of running on to the page limit.
    if (std::find(spent.begin(), spent.end(), next) != spent.end()) {
      return invalid("S3 listing looped: page " + std::to_string(pages) + " handed back continuation token " +
                     base::echo_quote(next) +
                     ", which this walk has already spent. The listing is revisiting pages, so no roster it produces "
                     "is complete");
    }
    // With max_pages at 2, the walk is refused when the second page still carries a token, before
    // a third request is sent. The test follows the fetch, so even a limit of 0 fetches one page.
    if (pages >= request.max_pages) {
      return invalid("S3 listing ran past " + std::to_string(request.max_pages) +
                     " pages and is still truncated; refusing rather than paginating without end");
    }
    // Counted here but compared with the limit only after the next page has been read.
    held += sizeof(std::string) + next.size();
    spent.push_back(next);
    // A copy is needed because next refers into page, which is destroyed at the end of this pass.
    current = next;
  }
}

// Convenience form with the fixed page limit. It passes no access advice, so a 401 or 403 is
// reported without suggesting another bucket. The views are copied into the request, which owns
// its strings for the whole walk.
std::expected<ObjectRoster, ListingError> list_s3_prefix(const Agent& agent, std::string_view bucket,
                                                         std::string_view prefix,
                                                         std::optional<std::string_view> delimiter,
                                                         const endpoints::ObjectStore& store) {
  ListingRequest request{std::string(bucket), std::string(prefix),
                         delimiter ? std::optional<std::string>(std::string(*delimiter)) : std::nullopt, std::nullopt,
                         kListingPageLimit};
  return list_bucket_objects(agent, request, store);
}

}  // namespace net
