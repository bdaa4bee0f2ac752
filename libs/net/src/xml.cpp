/*
 * Reads an XML text in one forward pass into a flat list of elements linked by parent index, and
 * refuses whatever lies outside a small subset of XML. The parser jumps from one '<' to the next
 * and keeps a stack of the elements still open. Character data and attribute values pass through
 * the entity decoder, start tags through the caller's optional admission hooks and then the
 * attribute splitter, and the declaration through its own grammar check. The first refusal ends
 * the read and comes back as a message in std::unexpected, so a caller gets a whole document or
 * none.
 */
#include "net/xml.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/text/debug_quote.hpp"

namespace net {
namespace {

// Shared tail of the refusals that name a skipped region.
constexpr std::string_view kSmuggled = "a region a <Contents> entry can be carried out of the roster inside";

// Just the four characters of XML's S production. std::isspace would also take vertical tab and
// form feed and would depend on the locale.
bool is_ws(char c) noexcept { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// With no whitespace left this gives npos, which callers hand straight to substr(0, npos) to get
// the whole view, so a tag name that ends its tag needs no special case.
std::size_t find_ws(std::string_view s, std::size_t from = 0) noexcept {
  for (std::size_t i = from; i < s.size(); ++i)
    if (is_ws(s[i])) return i;
  return std::string_view::npos;
}

// A blank or empty input gives an empty view, because substr accepts a start equal to the size.
std::string_view skip_ws(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size() && is_ws(s[i])) ++i;
  return s.substr(i);
}

std::string entity_refusal(std::string_view reference) {
  return "the document carries undeclared or malformed XML entity reference " + base::echo_quote(reference) +
         "; only &amp;, &lt;, &gt;, &quot; and &apos; are defined";
}

std::string attribute_message(std::string_view name, std::string_view what) {
  return "the document carries attribute " + base::echo_quote(name) + " " + std::string(what);
}

// TAB, LF and CR become one space each, CR LF one space in all.
std::string normalise_attribute(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // The pair has to be tested before the single characters, or CR LF would give two spaces. The
    // extra step of i passes over the LF, so "a\r\nb" becomes "a b".
    if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else {
      out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    }
  }
  return out;
}

std::string declaration_grammar(std::string_view name, std::string_view value, std::string_view production) {
  return "the document's <?xml ...?> declaration states " + base::echo_cut(name) + "=" + base::echo_quote(value) +
         ", which XML 1.0's " + std::string(production) +
         " does not admit -- and this production is literal characters, not an AttValue, so no entity reference is "
         "permitted there and none is decoded here. A declaration value held to no grammar is an unbounded region "
         "nothing reads, which is " +
         std::string(kSmuggled);
}

bool ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// At least three characters are needed so that a digit follows the dot: "1.0" and "1.10" pass,
// "1." and "2.0" do not.
bool version_num(std::string_view v) noexcept {
  if (v.size() < 3 || !v.starts_with("1.")) return false;
  for (char c : v.substr(2))
    if (!ascii_digit(c)) return false;
  return true;
}

// The first character must be a letter: "UTF-8" passes, "8859-1" does not. This tests just the
// shape of the name; whether it names UTF-8 is asked separately, so each failure has its own
// message.
bool enc_name(std::string_view v) noexcept {
  if (v.empty() || !ascii_letter(v.front())) return false;
  for (char c : v.substr(1))
    if (!ascii_letter(c) && !ascii_digit(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

// U, T, F, an optional hyphen and 8, in any ASCII case.
bool is_utf8_name(std::string_view v) noexcept {
  auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  // The length is tested first, which keeps the indexing within the view. "utf-8" and "UTF8" pass,
  // "UTF_8" does not.
  if (v.size() == 5 && up(v[0]) == 'U' && up(v[1]) == 'T' && up(v[2]) == 'F' && v[3] == '-' && v[4] == '8') return true;
  return v.size() == 4 && up(v[0]) == 'U' && up(v[1]) == 'T' && up(v[2]) == 'F' && v[3] == '8';
}

// The pseudo-attributes of the declaration body after "xml", in order.
std::expected<void, std::string> check_declaration(std::string_view after_xml) {
  // The text must start right behind "xml" with its whitespace kept, since the splitter refuses an
  // attribute that has none before it. Values come back raw, so a reference inside one fails the
  // grammar checks below.
  auto attrs = parse_tag_attributes(after_xml);
  if (!attrs) return std::unexpected("in the document's <?xml ...?> declaration, " + attrs.error());
  static constexpr std::array<std::string_view, 3> kOrder{"version", "encoding", "standalone"};
  // Index in kOrder of the last name accepted. The search starts one past it, so a name out of
  // order finds no match: after version and standalone, last is 2, and a following encoding has
  // nothing left to search. Skipping encoding is fine, as standalone is still ahead of version.
  int last = -1;
  for (const auto& a : *attrs) {
    int found = -1;
    for (int i = last + 1; i < static_cast<int>(kOrder.size()); ++i) {
      if (a.name == kOrder[static_cast<std::size_t>(i)]) {
        found = i;
        break;
      }
    }
    if (found < 0) {
      return std::unexpected("the document's <?xml ...?> declaration carries " + base::echo_quote(a.name) +
                             "; XML 1.0 declares version, then an optional encoding, then an optional standalone, "
                             "in that order and once each");
    }
    last = found;
    if (found == 0 && !version_num(a.value))
      return std::unexpected(declaration_grammar(a.name, a.value, "VersionNum ::= '1.' [0-9]+"));
    if (found == 1) {
      if (!enc_name(a.value))
        return std::unexpected(declaration_grammar(a.name, a.value, "EncName ::= [A-Za-z] ([A-Za-z0-9._] | '-')*"));
      if (!is_utf8_name(a.value)) {
        return std::unexpected(
            "the document's <?xml ...?> declaration states encoding=" + base::echo_quote(a.value) +
            "; this client reads an S3 ListObjectsV2 response as UTF-8 and only as UTF-8 -- the body is decoded before "
            "the declaration is looked at and nothing here transcodes -- so a body that declares itself in another "
            "encoding is a body this client would read in a way the document says is wrong, and two readings of one "
            "page are two different rosters. S3 labels its ListObjectsV2 responses UTF-8");
      }
    }
    if (found == 2 && a.value != "yes" && a.value != "no")
      return std::unexpected(declaration_grammar(a.name, a.value, "SDDecl ::= 'yes' | 'no'"));
  }
  // The loop lets a declaration begin with encoding, because skipping ahead in kOrder is allowed
  // there. This check afterwards is what makes version compulsory, and it also covers a
  // declaration with no attributes.
  if (attrs->empty() || attrs->front().name != "version")
    return std::unexpected(
        std::string("the document's <?xml ...?> declaration states no version; XML 1.0 requires one"));
  return {};
}

}  // namespace

// Gives a view into the caller's text, not a copy. Both loops stop where the ends meet, so blank
// text yields an empty view.
std::string_view trim_xml_whitespace(std::string_view text) noexcept {
  std::size_t a = 0, b = text.size();
  while (a < b && is_ws(text[a])) ++a;
  while (b > a && is_ws(text[b - 1])) --b;
  return text.substr(a, b - a);
}

// Names the open elements from the innermost outwards, for use in messages. The stack holds
// indexes into elements, and each must be valid. The count of names is capped, so deep nesting
// cannot make a message grow without bound: with a cap of 3 and 5 open elements, three are named,
// then "2 more unterminated elements (5 in all)".
std::string describe_open_elements(const std::vector<XmlElement>& elements, const std::vector<std::size_t>& stack) {
  if (stack.empty()) return "no open element";
  std::string out;
  const std::size_t named = std::min(stack.size(), kDescribedOpenElements);
  for (std::size_t i = 0; i < named; ++i) {
    if (!out.empty()) out += ", inside ";
    out += "an unterminated <" + base::echo_cut(elements[stack[stack.size() - 1 - i]].name) + "> element";
  }
  if (named < stack.size()) {
    out += ", inside " + std::to_string(stack.size() - named) + " more unterminated elements (" +
           std::to_string(stack.size()) + " in all)";
  }
  return out;
}

// Decodes in a single pass from left to right and does not look again at what it wrote, so
// "&amp;lt;" becomes "&lt;" and not "<". Numeric references such as "&#38;" are refused like
// unknown names, and so is a bare '&'.
std::expected<std::string, std::string> decode_xml_entities(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kRefs{
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    const std::string_view rest = text.substr(amp);
    bool done = false;
    for (const auto& [ref, ch] : kRefs) {
      if (rest.starts_with(ref)) {
        out += ch;
        // Continue behind the whole reference; the decoded '&' is already in out and is not
        // searched.
        i = amp + ref.size();
        done = true;
        break;
      }
    }
    if (!done) {
      // Quote just the reference when a semicolon ends it, as "&nbsp;" out of "a &nbsp; b";
      // without one there is no end to find, and the rest of the text is handed over.
      const std::size_t semi = rest.find(';');
      return std::unexpected(entity_refusal(semi == std::string_view::npos ? rest : rest.substr(0, semi + 1)));
    }
  }
  return out;
}

namespace {

// Asked for each attribute once its value is read; a text ends the read.
using AttributeGate = std::function<std::optional<std::string>(std::string_view name)>;

// The names met so far in one start tag: a plain scan while they are few,
// a hash set once they are many, so a tag of n attributes costs O(n).
class SeenNames {
 public:
  // Whether the name was met before; remembers it either way.
  bool repeat(std::string_view name) {
    // The first 16 different names are compared one by one. Once names_ is full, the next call
    // moves on to the set, and names_ stays as it is from then on.
    if (set_.empty() && names_.size() < kScanned) {
      if (std::find(names_.begin(), names_.end(), name) != names_.end()) return true;
      names_.push_back(name);
      return false;
    }
    // Happens once: after the copy set_ is no longer empty, so neither this line nor the scan
    // above runs again. The entries are views, so the text of the tag must outlive this object.
    if (set_.empty()) set_.insert(names_.begin(), names_.end());
    return !set_.insert(name).second;
  }

 private:
  static constexpr std::size_t kScanned = 16;
  std::vector<std::string_view> names_;
  std::unordered_set<std::string_view> set_;
};

// Each round takes one attribute off the front of rest: whitespace, a name up to whitespace or
// '=', the '=', then a quoted value. It leaves rest just behind the closing quote. Names and
// values are views into text, with entities still encoded and whitespace as written. The gate may
// be null or an empty function; both mean that names are not asked about.
std::expected<std::vector<RawAttribute>, std::string> split_attributes(std::string_view text,
                                                                       const AttributeGate* gate) {
  std::vector<RawAttribute> out;
  SeenNames seen;
  std::string_view rest = text;
  for (;;) {
    if (trim_xml_whitespace(rest).empty()) return out;
    // Must be noted before skip_ws removes the evidence. In a="1"b="2" the second round starts at
    // 'b', so spaced is false and the tag is refused. front() is valid here because a blank rest
    // has already returned.
    const bool spaced = is_ws(rest.front());
    rest = skip_ws(rest);
    std::size_t end = 0;
    while (end < rest.size() && !is_ws(rest[end]) && rest[end] != '=') ++end;
    const std::string_view name = rest.substr(0, end);
    // The name ran to the end of the text with no '=' behind it, as in a tag with a bare word.
    if (end == rest.size()) return std::unexpected(attribute_message(name, "with no value"));
    if (name.empty())
      return std::unexpected(std::string("the document carries an attribute with no name in a start tag"));
    if (!spaced) {
      return std::unexpected(attribute_message(
          name,
          "with no whitespace before it; XML 1.0 separates one attribute from the last with S, so this body "
          "failed a check S3 output cannot fail"));
    }
    rest = skip_ws(rest.substr(end));
    // Whitespace is allowed around '=', so the sign is looked for only after skipping it. In a
    // b="1" the character found after "a" is 'b', and "a" is refused for having no value.
    if (rest.empty() || rest.front() != '=') return std::unexpected(attribute_message(name, "with no value"));
    rest = skip_ws(rest.substr(1));
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\''))
      return std::unexpected(attribute_message(name, "with an unquoted value"));
    const char quote = rest.front();
    // The search starts at 1 to pass the opening quote and looks for the same kind, so "it's" is
    // one value. For "ab" in quotes close is 3, and the value is the 2 characters from index 1.
    const std::size_t close = rest.find(quote, 1);
    if (close == std::string_view::npos)
      return std::unexpected(attribute_message(name, "with a value that never closes its quote"));
    const std::string_view value = rest.substr(1, close - 1);
    if (value.find('<') != std::string_view::npos) {
      return std::unexpected(
          "the document carries a raw '<' inside the value of attribute " + base::echo_quote(name) +
          "; XML 1.0's AttValue production forbids it, so this body failed a check S3 output cannot fail -- and an "
          "attribute value is a region nothing reads and nothing bounds, which is " +
          std::string(kSmuggled));
    }
    // The gate is asked before the repeat check, so for a name that is both unwelcome and repeated
    // the caller's own message is the one returned.
    if (gate && *gate) {
      if (auto refusal = (*gate)(name)) return std::unexpected(std::move(*refusal));
    }
    if (seen.repeat(name)) {
      return std::unexpected("the document declares attribute " + base::echo_quote(name) +
                             " twice in one start tag; XML 1.0 gives an element at most one attribute of each name, "
                             "and which of the two is the answer is not something this client will pick");
    }
    out.push_back({name, value});
    rest = rest.substr(close + 1);
  }
}

}  // namespace

// The plain form without a gate. The returned views point into text, which must stay alive as long
// as they are used, and the values are not decoded.
std::expected<std::vector<RawAttribute>, std::string> parse_tag_attributes(std::string_view text) {
  return split_attributes(text, nullptr);
}

// Hooks left empty in admission are not called. Empty or blank text, or a declaration alone, is no
// error here: it gives a document whose roots list is empty, so a caller that needs a root must
// look for one.
std::expected<XmlDocument, std::string> parse_xml_document(std::string_view text, const XmlAdmission& admission) {
  XmlDocument doc;
  // Indexes into doc.elements of the elements still open, innermost last. Indexes and not
  // pointers, because the vector may move its elements as it grows.
  std::vector<std::size_t> stack;
  std::size_t pos = 0;
  const auto open_text = [&] { return describe_open_elements(doc.elements, stack); };
  for (;;) {
    const std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) break;
    // Character data before the markup.
    const std::string_view run = text.substr(pos, lt - pos);
    if (stack.empty() && !trim_xml_whitespace(run).empty()) {
      return std::unexpected("the document carries text outside its root element (" +
                             base::echo_quote(trim_xml_whitespace(run)) + ")");
    }
    // Looked for in the raw run, before decoding, so "]]&gt;" is accepted and decodes to the three
    // characters that are refused when written literally.
    if (run.find("]]>") != std::string_view::npos) {
      return std::unexpected(
          "the document carries a literal ']]>' in character data, within " + open_text() +
          "; XML 1.0 forbids the sequence there outside a CDATA section and this reader has none, so this body failed "
          "a check S3 output cannot fail");
    }
    if (!run.empty()) {
      auto decoded = decode_xml_entities(run);
      if (!decoded) return std::unexpected(decoded.error() + ", within " + open_text());
      // Appended, not assigned, because child elements split the text into several runs: in
      // <a>x<b/>y</a> the element a ends up with "xy". Outside the root the run can only be
      // whitespace and is dropped.
      if (!stack.empty()) doc.elements[stack.back()].text += *decoded;
    }
    const std::string_view markup = text.substr(lt);
    if (markup.starts_with("<?")) {
      // Starting two characters on keeps the '?' of the opening from serving as the closing one
      // too, so "<?>" counts as unterminated.
      const std::size_t q = text.find("?>", lt + 2);
      if (q == std::string_view::npos)
        return std::unexpected(std::string("the document ends inside an unterminated <?...?> declaration"));
      const std::string_view body = text.substr(lt + 2, q - lt - 2);
      // The whole word up to whitespace is compared, and case counts, so "xml-stylesheet" and
      // "XML" are both refused as other targets.
      const std::string_view target = body.substr(0, find_ws(body));
      if (target != "xml") {
        return std::unexpected("the document carries a <?" + base::echo_cut(target) +
                               " ...?> processing instruction; S3 sends none of them and this client will not "
                               "interpret one, and a region a parser skips is " +
                               std::string(kSmuggled));
      }
      // The text check above lets whitespace through before the root, so this is the test that
      // refuses a declaration after so much as one newline. It also rules out a second
      // declaration.
      if (lt != 0) {
        return std::unexpected("the document carries an <?xml ...?> declaration at byte " + std::to_string(lt) +
                               "; XML 1.0 permits the declaration only at the very start of the document, so this "
                               "body failed a check S3 output cannot fail -- and a region a parser skips is " +
                               std::string(kSmuggled));
      }
      if (body.find('<') != std::string_view::npos) {
        return std::unexpected(
            "the document's <?xml ...?> declaration carries markup ('<'); XML 1.0 gives the declaration a version, an "
            "encoding and a standalone statement and nothing else, so this body failed a check S3 output cannot fail "
            "-- and a region a parser skips is " +
            std::string(kSmuggled));
      }
      // Drops "xml" and keeps the whitespace behind it, which the attribute splitter requires. The
      // target test above guarantees the three characters exist.
      if (auto d = check_declaration(body.substr(3)); !d) return std::unexpected(d.error());
      pos = q + 2;
      continue;
    }
    // Has to come before the "<!" test below, which would match a comment as well and report it as
    // a declaration.
    if (markup.size() >= 4 && markup.starts_with("<!--")) {
      if (!stack.empty()) {
        return std::unexpected(
            "the document carries a comment inside <" + base::echo_cut(doc.elements[stack.back()].name) +
            ">; S3 sends none, a region a parser skips is " + std::string(kSmuggled) +
            ", and comment markup between an element's tags is markup that would otherwise be read back as part of its "
            "value");
      }
      return std::unexpected(
          "the document carries a comment outside its root element; S3 sends none anywhere, and a region a parser "
          "skips is " +
          std::string(kSmuggled) +
          " -- re-verification #7 shortened the roster by exactly this move, with a verbatim entry in a prolog comment "
          "and <KeyCount> lowered to agree");
    }
    if (markup.starts_with("<!")) {
      return std::unexpected(std::string(
          "the document carries a <!...> declaration (DOCTYPE, CDATA or entity); S3 sends none of them and this client "
          "will not interpret one"));
    }
    // A tag: its end is the first ">" outside quotes.
    std::size_t gt = std::string_view::npos;
    // Holds the quote character that is open, or 0. A '>' inside a quoted value does not end the
    // tag, so <a b="x>y"> ends at its second '>'. The other kind of quote inside a value is plain
    // text.
    char in_quote = 0;
    for (std::size_t i = lt + 1; i < text.size(); ++i) {
      const char c = text[i];
      if (in_quote) {
        if (c == in_quote) in_quote = 0;
      } else if (c == '"' || c == '\'') {
        in_quote = c;
      } else if (c == '>') {
        gt = i;
        break;
      }
    }
    if (gt == std::string_view::npos)
      return std::unexpected("the document ends inside an unterminated tag, within " + open_text());
    std::string_view content = text.substr(lt + 1, gt - lt - 1);
    pos = gt + 1;
    if (content.starts_with("/")) {
      // Whitespace around the name is dropped, so </a > closes <a>. Everything else in the tag
      // counts as part of the name, so an end tag with an attribute matches no element and is
      // refused.
      const std::string name(trim_xml_whitespace(content.substr(1)));
      if (stack.empty()) return std::unexpected("</" + base::echo_cut(name) + "> closes an element that was never opened");
      // Only the innermost open element may be closed. In <a><b></a> the stack top is b, so the
      // end tag is refused instead of closing both.
      const std::size_t inner = stack.back();
      stack.pop_back();
      if (doc.elements[inner].name != name) {
        return std::unexpected("</" + base::echo_cut(name) +
                               "> closes an element that was never opened; the innermost open element is <" +
                               base::echo_cut(doc.elements[inner].name) + ">");
      }
      continue;
    }
    // The slash is cut off before the name is read, so <a/> and <a> both give "a". The flag is
    // needed at the end, where an empty element must not go on the stack.
    const bool empty_element = content.ends_with("/");
    if (empty_element) content.remove_suffix(1);
    const std::string_view from_name = skip_ws(content);
    const std::string_view name = from_name.substr(0, find_ws(from_name));
    if (name.empty()) return std::unexpected(std::string("the document carries a tag with no name"));
    if (admission.element) {
      // The second argument is the depth: 0 for a root element, 1 for its children. The hook runs
      // before any attribute is looked at, so its refusal comes ahead of complaints about the rest
      // of the tag.
      if (auto refusal = admission.element(name, stack.size())) return std::unexpected(std::move(*refusal));
    }
    // The decoded text is thrown away; the call is made for its error. It covers the whole tag, so
    // a bad reference in an element or attribute name is refused too, not just one in a value.
    if (auto e = decode_xml_entities(from_name); !e) return std::unexpected(e.error());
    AttributeGate gate;
    if (admission.attribute) {
      // root is captured by value, as the state before this element joins the stack. The
      // references and views it holds last long enough because the gate is used only within this
      // round of the loop.
      gate = [&admission, name, root = stack.empty()](std::string_view attribute) {
        return admission.attribute(name, root, attribute);
      };
    }
    // The name stops at whitespace or at the end, so what remains is empty or starts with
    // whitespace, and the first attribute passes the splitter's spacing check.
    auto raw = split_attributes(from_name.substr(name.size()), &gate);
    if (!raw) return std::unexpected(raw.error());
    XmlElement el;
    el.name = std::string(name);
    el.attributes.reserve(raw->size());
    for (const auto& a : *raw) {
      // Raw line breaks and tabs are gone after the first step, and none of the five references
      // decodes to one, so a stored value holds no TAB, LF or CR.
      auto value = decode_xml_entities(normalise_attribute(a.value));
      if (!value) return std::unexpected(value.error());
      el.attributes.push_back({std::string(a.name), std::move(*value)});
    }
    if (!stack.empty()) {
      el.parent = stack.back();
      doc.elements[stack.back()].has_children = true;
    } else if (!doc.roots.empty()) {
      return std::unexpected(
          "the document carries a second root element <" + base::echo_cut(el.name) + "> after <" +
          base::echo_cut(doc.elements[doc.roots.front()].name) +
          ">; XML has exactly one, and a body that appends one has appended something to the listing");
    } else {
      // The size before the push below is the index this element is about to get, so this line
      // must run first.
      doc.roots.push_back(doc.elements.size());
    }
    doc.elements.push_back(std::move(el));
    // An empty element has no end tag to take it off again; pushed here, it would adopt everything
    // that follows it.
    if (!empty_element) stack.push_back(doc.elements.size() - 1);
  }
  if (!stack.empty()) return std::unexpected("the document ends inside " + open_text());
  // No '<' is left behind pos, so this is pure character data, and with the stack empty it can
  // belong to no element.
  const std::string_view rest = trim_xml_whitespace(text.substr(pos));
  // Text at the very end, also where no root element was ever seen.
  if (!rest.empty())
    return std::unexpected("the document carries text after its root element (" + base::echo_quote(rest) + ")");
  return doc;
}

}  // namespace net
