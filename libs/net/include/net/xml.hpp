// A strict reader for the XML of object-store listings. It accepts exactly
// what a ListObjectsV2 response holds: an optional XML declaration at byte 0
// (version 1.x, encoding UTF-8 in any spelling, standalone yes or no), one
// root element, nested elements with attributes, character data and the five
// predefined entity references. It refuses everything else a tolerant parser
// would skip or interpret -- comments, processing instructions, DOCTYPE,
// CDATA, character references, undeclared entities, a second root, text
// outside the root, a misplaced or ill-formed declaration -- each with a
// message that says why. Names are raw (no namespace processing), texts are
// entity-decoded but untrimmed, and no depth, count or length limit is set:
// the caller bounds the body, and may hand in what its own schema admits
// (XmlAdmission) so that a body it would refuse is refused at the first tag
// that shows it. One forward pass, no recursion, no state. Duplicate
// attributes are found in time linear in the tag's length.
//
// XML white space is TAB, LF, CR and SPACE only. Texts from the document are
// shown in messages in their debug-quoted form (base/debug_quote.hpp).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

struct XmlAttribute {
  std::string name;   // as written
  std::string value;  // TAB, LF, CR and CR LF made one space each, then entity-decoded
};

struct XmlElement {
  std::optional<std::size_t> parent;  // the innermost element open when this one started; none for the root
  std::string name;                   // as written in the tag
  // Every run of character data directly inside the element, decoded and
  // joined in document order (white space between children included).
  std::string text;
  std::vector<XmlAttribute> attributes;
  bool has_children = false;
};

// Elements in the order their tags occur (children after their parent);
// roots holds the one root, or nothing for an empty or blank document.
struct XmlDocument {
  std::vector<XmlElement> elements;
  std::vector<std::size_t> roots;
};

// What the caller's schema admits, asked while the document is read. Each
// hook gives nothing to go on, or the refusal that ends the read; that text
// is returned unchanged, in place of any refusal the rest of the document
// would have earned. An empty hook admits everything.
struct XmlAdmission {
  // Every start tag, once its name is read: the name and the number of
  // elements open around it (0 for the root).
  std::function<std::optional<std::string>(std::string_view name, std::size_t depth)> element;
  // Every attribute of a start tag, in the order written, once its value is
  // read and before it is compared with the ones before it: the element's
  // name, whether the element is the root, and the attribute's name.
  std::function<std::optional<std::string>(std::string_view element, bool root, std::string_view attribute)> attribute;
};

// The document, or the refusal message. The input must already be UTF-8
// (it is not checked here: the caller decodes the body).
std::expected<XmlDocument, std::string> parse_xml_document(std::string_view text, const XmlAdmission& admission = {});

// The text with &amp; &lt; &gt; &quot; &apos; replaced, or "the document
// carries undeclared or malformed XML entity reference {ref}; only &amp;,
// &lt;, &gt;, &quot; and &apos; are defined", where ref runs from the "&"
// to the next ";" (included) or to the end of the text.
std::expected<std::string, std::string> decode_xml_entities(std::string_view text);

// One attribute of a start tag, as views into the tag.
struct RawAttribute {
  std::string_view name;
  std::string_view value;  // between the quotes, uninterpreted
};
// The attributes of the text after an element name (or after "xml" in the
// declaration), or the refusal message.
std::expected<std::vector<RawAttribute>, std::string> parse_tag_attributes(std::string_view text);

// "an unterminated <a> element, inside an unterminated <b> element", the
// innermost open element first; "no open element" for an empty stack. Past
// kDescribedOpenElements the rest are counted, not named: "..., inside 12
// more unterminated elements (20 in all)".
inline constexpr std::size_t kDescribedOpenElements = 8;
std::string describe_open_elements(const std::vector<XmlElement>& elements, const std::vector<std::size_t>& stack);

// The text without leading and trailing TAB, LF, CR and SPACE.
std::string_view trim_xml_whitespace(std::string_view text) noexcept;

}  // namespace net
