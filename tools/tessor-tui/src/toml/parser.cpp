#include <fmt/format.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "lexer.hpp"
#include "tessor_tui/toml/parse.hpp"
#include "tree_access.hpp"

namespace tessor_tui::toml {

std::string ParseError::message() const { return fmt::format("{} at line {} column {}", description, line, column); }

namespace {

// The offset of the first byte that is not part of valid UTF-8, or npos.
std::size_t first_invalid_utf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return i;
    }
    if (i + len > n) return i;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return i;
      cp = (cp << 6) | (p[i + k] & 0x3f);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff))) {
      return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

// The bytes items_ahead looks at; it passes over every other one.
constexpr auto kItemsAheadStop = [] {
  std::array<bool, 256> stop{};
  for (const char c : std::string_view("[]{},\"'\n#")) stop[static_cast<unsigned char>(c)] = true;
  return stop;
}();

// One part of a key as read: its text, and its name (the text itself for a
// bare key, else the unescaped string).
struct KeyPart {
  std::string unescaped;
  std::string_view raw;
  bool bare = false;
  [[nodiscard]] std::string_view name() const noexcept { return bare ? raw : std::string_view(unescaped); }
};

std::string join_names(const std::vector<KeyPart>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i > 0) out += '.';
    out += parts[i].name();
  }
  return out;
}

class Parser {
 public:
  explicit Parser(std::string_view src)
      : src_(src),
        arena_(NodeArena::make(std::min(src.size(), kMostArenaBytes / kArenaBytesPerByte) * kArenaBytesPerByte +
                               src.size() + kLeastArenaBytes)) {
    // A copy of the text that the tables read keep their lines in, so that
    // a table left as read prints as one piece.
    if (!src.empty()) {
      if (void* copy = arena_->take(src.size())) {
        std::memcpy(copy, src.data(), src.size());
        copy_ = static_cast<const char*>(copy);
      }
    }
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser() { arena_->drop(); }

  std::expected<Document, ParseError> run() {
    if (const std::size_t bad = first_invalid_utf8(src_); bad != std::string_view::npos) {
      fail(ParseErrorKind::Encoding, "invalid UTF-8", bad);
      return std::unexpected(*err_);
    }
    if (const std::size_t lf = src_.find('\n'); lf != std::string_view::npos && lf > 0 && src_[lf - 1] == '\r') {
      TreeAccess::newline(doc_) = "\r\n";
    }
    TreeAccess::set_root(doc_, arena_);
    section_ = &doc_.root();
    TreeAccess::source_size(doc_) = src_.size();
    const bool read = statements();
    arena_->seal();
    if (!read) return std::unexpected(*err_);
    return std::move(doc_);
  }

 private:
  bool fail(ParseErrorKind kind, std::string description, std::size_t at) {
    ParseError e;
    e.kind = kind;
    e.description = std::move(description);
    at = std::min(at, src_.size());
    e.line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
      if (src_[i] == '\n') {
        ++e.line;
        line_start = i + 1;
      }
    }
    e.column = 1;
    for (std::size_t i = line_start; i < at; ++i) {
      if ((static_cast<unsigned char>(src_[i]) & 0xc0) != 0x80) ++e.column;
    }
    err_ = std::move(e);
    return false;
  }
  bool fail(const lex::Fault& f) { return fail(ParseErrorKind::Syntax, f.what, f.at); }

  std::uint64_t next_position() { return ++statements_ << 32; }

  // Counts one more key or array element against kMaxItems.
  bool count_item(std::size_t at) {
    if (++items_ <= kMaxItems) return true;
    return fail(ParseErrorKind::Limit, fmt::format("more than {} keys and array elements", kMaxItems), at);
  }

  // The text from `from` to `to` (offsets within it, from <= to).
  [[nodiscard]] std::string_view span(std::size_t from, std::size_t to) const noexcept {
    return {src_.data() + from, to - from};
  }

  // A line break at pos_: its length (1 or 2), or 0.
  [[nodiscard]] std::size_t line_break() const {
    if (pos_ < src_.size() && src_[pos_] == '\n') return 1;
    if (pos_ + 1 < src_.size() && src_[pos_] == '\r' && src_[pos_ + 1] == '\n') return 2;
    return 0;
  }

  // A comment from "#" to the end of its line (the line break not taken).
  bool comment() {
    ++pos_;
    while (pos_ < src_.size()) {
      const auto c = static_cast<unsigned char>(src_[pos_]);
      if (c == '\n' || (c == '\r' && line_break() == 2)) return true;
      if (lex::is_forbidden_control(c)) {
        return fail(ParseErrorKind::Syntax,
                    fmt::format("{} is not allowed in a comment", lex::describe_byte(src_, pos_)), pos_);
      }
      ++pos_;
    }
    return true;
  }

  // Blanks, line breaks and comments between array elements.
  bool array_space() {
    while (pos_ < src_.size()) {
      const char c = src_[pos_];
      if (lex::is_blank(c)) {
        ++pos_;
      } else if (const std::size_t lb = line_break(); lb > 0) {
        pos_ += lb;
      } else if (c == '#') {
        if (!comment()) return false;
      } else {
        break;
      }
    }
    return true;
  }

  // What follows a statement: blanks, an optional comment, then a line break
  // or the end of the text. Sets the suffix and the line break.
  bool statement_end(std::string_view& suffix, std::string_view& eol) {
    const std::size_t start = pos_;
    lex::skip_blanks(src_, pos_);
    if (pos_ < src_.size() && src_[pos_] == '#' && !comment()) return false;
    suffix = span(start, pos_);
    if (pos_ >= src_.size()) {
      eol = {};
      return true;
    }
    const std::size_t lb = line_break();
    if (lb == 0) {
      return fail(ParseErrorKind::Syntax,
                  fmt::format("expected a line break after the statement, found {}", lex::describe_byte(src_, pos_)),
                  pos_);
    }
    eol = span(pos_, pos_ + lb);
    pos_ += lb;
    return true;
  }

  // Reads a dotted key into `parts`, reusing the names already there.
  bool key(std::vector<KeyPart>& parts) {
    std::size_t n = 0;
    while (true) {
      const std::size_t start = pos_;
      if (n == parts.size()) parts.emplace_back();
      KeyPart& part = parts[n++];
      part.bare = pos_ < src_.size() && lex::is_bare_key_char(src_[pos_]);
      if (part.bare) {
        // Bare keys are their own names: no copy.
        const char* p = src_.data() + pos_ + 1;
        const char* const end = src_.data() + src_.size();
        while (p != end && lex::is_bare_key_char(*p)) ++p;
        pos_ = static_cast<std::size_t>(p - src_.data());
      } else if (auto r = lex::key_part(src_, pos_, part.unescaped); !r) {
        return fail(r.error());
      }
      part.raw = span(start, pos_);
      std::size_t p = pos_;
      lex::skip_blanks(src_, p);
      if (p >= src_.size() || src_[p] != '.') {
        parts.resize(n);
        return true;
      }
      ++p;
      lex::skip_blanks(src_, p);
      pos_ = p;
    }
  }

  bool too_deep(std::size_t depth, std::size_t at) {
    if (depth <= kMaxNesting) return false;
    fail(ParseErrorKind::Limit, fmt::format("nesting deeper than {} levels", kMaxNesting), at);
    return true;
  }

  // Why a key/value statement cannot go through or into the item at `path`.
  bool refuse_item(const Item& item, const std::string& path, std::size_t at) {
    if (item.is_array_of_tables()) {
      return fail(ParseErrorKind::Structure, fmt::format("cannot add keys to the array of tables `{}`", path), at);
    }
    if (const Value* v = item.as_value(); v && v->is_inline_table()) {
      return fail(ParseErrorKind::Structure, fmt::format("cannot add keys to the inline table `{}`", path), at);
    }
    return fail(ParseErrorKind::Structure, fmt::format("key `{}` is already defined", path), at);
  }

  // Appends to `table` the key of `part` holding `item` (a new table or array of tables).
  Entry& add_key(Table& table, const KeyPart& part, Item item) {
    Entry made;
    made.key = part.name();
    if (!part.bare) made.key_repr = part.raw;
    made.item = std::move(item);
    return TreeAccess::append(table, std::move(made));
  }

  // Makes the entry of a key/value statement in `table`, through dotted
  // tables made for its leading parts (`pending` collects them), with its key
  // set. Null when the key cannot go there: the error is set then, and is
  // reported once the statement has been read, errors inside the value first.
  Entry* claim(Table& table, const std::vector<KeyPart>& parts, std::size_t at, std::vector<Table*>* pending) {
    Table* t = &table;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      Entry* e = TreeAccess::find(*t, parts[i].name());
      if (e == nullptr) {
        e = &add_key(*t, parts[i], TreeAccess::table_item(TableKind::Dotted, arena_));
      } else if (Table* sub = e->item.as_table()) {
        if (TreeAccess::explicit_flag(*sub)) {
          fail(ParseErrorKind::Structure,
               fmt::format("table `{}` is already defined and cannot be extended with dotted keys",
                           join_names(parts, i + 1)),
               at);
          return nullptr;
        }
      } else {
        refuse_item(e->item, join_names(parts, i + 1), at);
        return nullptr;
      }
      t = e->item.as_table();
      if (pending != nullptr) pending->push_back(t);
    }
    if (const Entry* e = TreeAccess::find(*t, parts.back().name()); e != nullptr) {
      fail(ParseErrorKind::Structure, fmt::format("duplicate key `{}`", join_names(parts, parts.size())), at);
      return nullptr;
    }
    Entry& entry = TreeAccess::append_key(*t, parts.back().name());
    if (!parts.back().bare) entry.key_repr = parts.back().raw;
    return &entry;
  }

  // The layout around "=" of a key/value statement.
  struct KeyLayout {
    std::string_view raw;           // the whole key as written
    std::string_view suffix;        // blanks before "="
    std::string_view value_prefix;  // blanks after "="
  };

  // A key, the blanks around "=" and "=" itself, for a key/value statement
  // whose table sits at `depth`.
  bool key_and_equals(std::vector<KeyPart>& parts, std::size_t depth, std::size_t& key_start, KeyLayout& layout) {
    key_start = pos_;
    if (!count_item(key_start) || !key(parts)) return false;
    if (too_deep(depth + parts.size() - 1, key_start)) return false;
    layout.raw = span(key_start, pos_);
    const std::size_t key_end = pos_;
    lex::skip_blanks(src_, pos_);
    layout.suffix = span(key_end, pos_);
    if (pos_ >= src_.size() || src_[pos_] != '=') {
      return fail(ParseErrorKind::Syntax,
                  fmt::format("expected `=` after the key, found {}", lex::describe_byte(src_, pos_)), pos_);
    }
    ++pos_;
    const std::size_t vs = pos_;
    lex::skip_blanks(src_, pos_);
    layout.value_prefix = span(vs, pos_);
    return true;
  }

  // The entry a statement is read into: the one claimed, or `refused` when
  // the key was refused.
  static Entry& statement_entry(Entry* claimed, std::unique_ptr<Entry>& refused, std::string_view prefix,
                                const std::vector<KeyPart>& parts, const KeyLayout& layout) {
    if (claimed == nullptr) {
      refused = std::make_unique<Entry>();
      claimed = refused.get();
    }
    claimed->prefix.emplace(prefix);
    // A one-part key written bare prints from its name: no copy kept.
    if (parts.size() != 1 || !parts.front().bare) claimed->key_raw = layout.raw;
    claimed->key_parts = static_cast<std::uint16_t>(parts.size());
    claimed->key_suffix.emplace(layout.suffix);
    return *claimed;
  }

  // Reads a value into `out` (a blank value).
  bool value(std::size_t depth, Value& out) {
    const std::size_t start = pos_;
    if (pos_ >= src_.size()) return fail(ParseErrorKind::Syntax, "expected a value", pos_);
    const char c = src_[pos_];
    if (c == '"' || c == '\'') {
      const bool multi = src_.substr(pos_).starts_with(c == '"' ? "\"\"\"" : "'''");
      std::string text;
      lex::Scan r =
          c == '"' ? (multi ? lex::multiline_basic_string(src_, pos_, text) : lex::basic_string(src_, pos_, text))
                   : (multi ? lex::multiline_literal_string(src_, pos_, text) : lex::literal_string(src_, pos_, text));
      if (!r) return fail(r.error());
      const StringStyle style = c == '"' ? (multi ? StringStyle::MultilineBasic : StringStyle::Basic)
                                         : (multi ? StringStyle::MultilineLiteral : StringStyle::Literal);
      TreeAccess::set_string(out, span(start, pos_), std::move(text), style);
      return true;
    }
    if (c == '[') return array(depth, out);
    if (c == '{') return inline_table(depth, out);
    lex::Scalar s;
    if (auto r = lex::scalar(src_, pos_, s); !r) {
      return fail(r.error().limit ? ParseErrorKind::Limit : ParseErrorKind::Syntax, r.error().what, r.error().at);
    }
    TreeAccess::set_scalar(out, s.kind, span(start, pos_));
    switch (s.kind) {
      case ValueKind::Boolean:
        TreeAccess::set_boolean(out, s.boolean);
        break;
      case ValueKind::Integer:
        TreeAccess::set_integer(out, s.integer);
        break;
      case ValueKind::Float:
        TreeAccess::set_float(out, s.floating);
        break;
      default:
        TreeAccess::set_datetime(out, s.datetime);
        break;
    }
    return true;
  }

  bool array(std::size_t depth, Value& out) {
    if (too_deep(depth, pos_)) return false;
    ++pos_;
    // The array is made where it stays before its elements, which follow it
    // in the arena, so that printing walks the nodes in the order placed.
    Array& a = TreeAccess::make_array(out, arena_);
    std::size_t s = pos_;
    if (!array_space()) return false;
    if (pos_ < src_.size() && src_[pos_] == ']') {
      if (pos_ > s) a.trailing.emplace(span(s, pos_));
      ++pos_;
      return true;
    }
    // Room for the elements, read where they stay.
    a.values.reserve(items_ahead());
    while (true) {
      const std::string_view prefix = span(s, pos_);
      if (!count_item(pos_)) return false;
      Value& v = a.values.emplace_back(TreeAccess::blank_tag());
      if (!value(depth + 1, v)) return false;
      v.decor().prefix.emplace(prefix);
      s = pos_;
      if (!array_space()) return false;
      const std::string_view after = span(s, pos_);
      if (pos_ < src_.size() && src_[pos_] == ']') {
        v.decor().suffix.emplace();
        a.trailing.emplace(after);
        ++pos_;
        return true;
      }
      if (pos_ >= src_.size() || src_[pos_] != ',') {
        return fail(ParseErrorKind::Syntax,
                    fmt::format("expected `,` or `]` in the array, found {}", lex::describe_byte(src_, pos_)), pos_);
      }
      v.decor().suffix.emplace(after);
      ++pos_;
      s = pos_;
      if (!array_space()) return false;
      if (pos_ < src_.size() && src_[pos_] == ']') {
        a.trailing_comma = true;
        a.trailing.emplace(span(s, pos_));
        ++pos_;
        return true;
      }
    }
  }

  bool inline_table(std::size_t depth, Value& out) {
    if (too_deep(depth, pos_)) return false;
    ++pos_;
    Table& t = TreeAccess::make_inline_table(out, arena_);
    std::size_t s = pos_;
    lex::skip_blanks(src_, pos_);
    if (pos_ < src_.size() && src_[pos_] == '}') {
      if (pos_ > s) t.trailing().emplace(span(s, pos_));
      ++pos_;
      return true;
    }
    TreeAccess::reserve(t, items_ahead());
    // Sized once for every level, so that no deeper table moves this one's.
    if (inline_parts_.empty()) inline_parts_.resize(kMaxNesting + 1);
    std::vector<KeyPart>& parts = inline_parts_[depth];
    while (true) {
      const std::string_view prefix = span(s, pos_);
      std::size_t key_start = 0;
      KeyLayout layout;
      if (!key_and_equals(parts, depth, key_start, layout)) return false;
      Entry* claimed = claim(t, parts, key_start, nullptr);
      std::unique_ptr<Entry> refused;  // made only when the key is refused
      Entry& entry = statement_entry(claimed, refused, prefix, parts, layout);
      Value& v = TreeAccess::hold_value(entry.item);
      if (!value(depth + parts.size(), v)) return false;
      v.decor().prefix.emplace(layout.value_prefix);
      s = pos_;
      lex::skip_blanks(src_, pos_);
      const std::string_view after = span(s, pos_);
      const bool last = pos_ < src_.size() && src_[pos_] == '}';
      if (!last && (pos_ >= src_.size() || src_[pos_] != ',')) {
        return fail(ParseErrorKind::Syntax,
                    fmt::format("expected `,` or `}}` in the inline table, found {}", lex::describe_byte(src_, pos_)),
                    pos_);
      }
      v.decor().suffix.emplace(last ? std::string_view() : after);
      entry.position = next_position();
      if (claimed == nullptr) return false;
      ++pos_;
      if (last) {
        t.trailing().emplace(after);
        return true;
      }
      s = pos_;
      lex::skip_blanks(src_, pos_);
    }
  }

  bool key_value(std::size_t line_start) {
    std::vector<KeyPart>& parts = statement_parts_;
    const std::string_view prefix = span(line_start, pos_);
    std::size_t key_start = 0;
    KeyLayout layout;
    if (!key_and_equals(parts, section_depth_, key_start, layout)) return false;
    Entry* claimed = claim(*section_, parts, key_start, &pending_);
    std::unique_ptr<Entry> refused;  // made only when the key is refused
    Entry& entry = statement_entry(claimed, refused, prefix, parts, layout);
    Value& v = TreeAccess::hold_value(entry.item);
    if (!value(section_depth_ + parts.size(), v)) return false;
    std::string_view suffix;
    std::string_view eol;
    if (!statement_end(suffix, eol)) return false;
    v.decor().prefix.emplace(layout.value_prefix);
    v.decor().suffix.emplace(suffix);
    entry.eol.emplace(eol);
    entry.position = next_position();
    return claimed != nullptr;
  }

  // The key/value lines of the section being read end at `end`: a header
  // table keeps them.
  void end_section(std::size_t end) {
    if (copy_ != nullptr && section_ != &doc_.root() && section_->kind() == TableKind::Header) {
      TreeAccess::set_lines_as_read(*section_, std::string_view(copy_ + section_start_, end - section_start_));
    }
  }

  bool header(std::size_t line_start) {
    end_section(line_start);
    const std::size_t header_start = pos_;
    const bool array_header = pos_ + 1 < src_.size() && src_[pos_ + 1] == '[';
    pos_ += array_header ? 2 : 1;
    const std::size_t inner_start = pos_;
    lex::skip_blanks(src_, pos_);
    std::vector<KeyPart>& parts = statement_parts_;
    if (!key(parts)) return false;
    lex::skip_blanks(src_, pos_);
    const std::string_view inner = span(inner_start, pos_);
    const std::string_view close = array_header ? "]]" : "]";
    if (!src_.substr(pos_).starts_with(close)) {
      return fail(
          ParseErrorKind::Syntax,
          fmt::format("expected `{}` at the end of the header, found {}", close, lex::describe_byte(src_, pos_)), pos_);
    }
    pos_ += close.size();
    if (too_deep(parts.size(), header_start) || !count_item(header_start)) return false;
    std::string_view suffix;
    std::string_view eol;
    if (!statement_end(suffix, eol)) return false;

    // Tables made by dotted keys of the section that ends here are closed.
    for (Table* t : pending_) TreeAccess::explicit_flag(*t) = true;
    pending_.clear();

    const std::string path = join_names(parts, parts.size());
    Table* t = &doc_.root();
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      Entry* e = TreeAccess::find(*t, parts[i].name());
      if (e == nullptr) {
        e = &add_key(*t, parts[i], TreeAccess::table_item(TableKind::Implicit, arena_));
        t = e->item.as_table();
      } else if (Table* sub = e->item.as_table()) {
        t = sub;
      } else if (ArrayOfTables* a = e->item.as_array_of_tables()) {
        t = &TreeAccess::tables(*a).back();
      } else {
        const Value* v = e->item.as_value();
        const std::string at = join_names(parts, i + 1);
        return fail(ParseErrorKind::Structure,
                    v->is_inline_table() ? fmt::format("cannot add tables to the inline table `{}`", at)
                    : v->is_array()      ? fmt::format("cannot add tables to the array `{}`", at)
                                         : fmt::format("key `{}` already holds a value", at),
                    header_start);
      }
    }

    auto fill = [&](Table& table) {
      TreeAccess::kind(table) = TableKind::Header;
      TreeAccess::explicit_flag(table) = true;
      table.decor().prefix = span(line_start, header_start);
      table.decor().suffix = suffix;
      TreeAccess::header_raw(table) = inner;
      TreeAccess::header_eol(table).emplace(eol);
      TreeAccess::set_position(table, next_position());
      TreeAccess::reserve(table, table.size() + statements_ahead());
    };
    const KeyPart& last = parts.back();
    Entry* e = TreeAccess::find(*t, last.name());
    if (!array_header) {
      if (e == nullptr) {
        e = &add_key(*t, last, TreeAccess::table_item(TableKind::Header, arena_));
      } else if (Table* sub = e->item.as_table()) {
        if (TreeAccess::explicit_flag(*sub)) {
          return fail(ParseErrorKind::Structure, fmt::format("table `{}` is defined twice", path), header_start);
        }
      } else if (e->item.is_array_of_tables()) {
        return fail(ParseErrorKind::Structure, fmt::format("`{}` is already an array of tables", path), header_start);
      } else {
        return fail(ParseErrorKind::Structure, fmt::format("key `{}` already holds a value", path), header_start);
      }
      section_ = e->item.as_table();
      fill(*section_);
    } else {
      if (e == nullptr) {
        e = &add_key(*t, last, TreeAccess::tables_item(arena_));
      } else if (!e->item.is_array_of_tables()) {
        return fail(ParseErrorKind::Structure, fmt::format("`{}` is not an array of tables", path), header_start);
      }
      auto& tables = TreeAccess::tables(*e->item.as_array_of_tables());
      tables.emplace_back(TableKind::Header, arena_);
      section_ = &tables.back();
      fill(*section_);
    }
    section_depth_ = parts.size();
    section_start_ = pos_;
    return true;
  }

  // A guess at the number of elements or members of the array or inline
  // table being read (its first one at pos_), so that they are placed once:
  // one more than the commas outside nested brackets and strings before the
  // closing bracket, when that bracket stands on the same line within a short
  // reach; else a few. Only a hint, so strings are skipped roughly.
  std::size_t items_ahead() const {
    constexpr std::size_t kReach = 256;
    constexpr std::size_t kFew = 4;
    const std::size_t end = std::min(src_.size(), pos_ + kReach);
    std::size_t commas = 0;
    std::size_t depth = 0;
    for (std::size_t at = pos_; at < end; ++at) {
      if (!kItemsAheadStop[static_cast<unsigned char>(src_[at])]) continue;
      switch (src_[at]) {
        case '[':
        case '{':
          ++depth;
          break;
        case ']':
        case '}':
          if (depth == 0) return commas + 1;
          --depth;
          break;
        case ',':
          if (depth == 0) ++commas;
          break;
        case '"':
        case '\'':
          for (const char quote = src_[at++]; at < end && src_[at] != quote; ++at) {
            if (src_[at] == '\n') return kFew;
            if (quote == '"' && src_[at] == '\\') ++at;
          }
          break;
        case '\n':
        case '#':
          return kFew;
        default:
          break;
      }
    }
    return kFew;
  }

  // A guess at the number of keys of the section that starts here, so that its
  // entries are placed once: the lines up to the next line opening with "["
  // that are neither blank nor comments. Lines that continue an array or a
  // string count too; the guess is capped.
  std::size_t statements_ahead() const {
    constexpr std::size_t kMostReserved = 64;
    std::size_t n = 0;
    std::size_t at = pos_;
    while (at < src_.size() && n < kMostReserved) {
      const std::size_t eol = src_.find('\n', at);
      const std::size_t end = eol == std::string_view::npos ? src_.size() : eol;
      std::size_t first = at;
      while (first < end && (src_[first] == ' ' || src_[first] == '\t')) ++first;
      if (first < end) {
        if (src_[first] == '[') break;
        if (src_[first] != '#' && src_[first] != '\r') ++n;
      }
      if (eol == std::string_view::npos) break;
      at = eol + 1;
    }
    return n;
  }

  bool statements() {
    std::size_t gap = 0;  // start of the text not yet given to a statement
    if (src_.starts_with("\xef\xbb\xbf")) {
      return fail(ParseErrorKind::Syntax, "a byte order mark is not allowed at the start of the text", 0);
    }
    while (true) {
      lex::skip_blanks(src_, pos_);
      if (pos_ >= src_.size()) break;
      const char c = src_[pos_];
      if (const std::size_t lb = line_break(); lb > 0) {
        pos_ += lb;
        continue;
      }
      if (c == '#') {
        if (!comment()) return false;
        continue;
      }
      if (c == '[') {
        if (!header(gap)) return false;
      } else if (lex::is_bare_key_char(c) || c == '"' || c == '\'') {
        if (!key_value(gap)) return false;
      } else {
        return fail(
            ParseErrorKind::Syntax,
            fmt::format("expected a key, a table header or a comment, found {}", lex::describe_byte(src_, pos_)), pos_);
      }
      gap = pos_;
    }
    end_section(gap);
    TreeAccess::trailing(doc_) = std::string(src_.substr(gap));
    return true;
  }

  // Room for the nodes of a text: about what a configuration dense in inline
  // tables and arrays takes per byte; more nodes take ordinary allocations.
  static constexpr std::size_t kArenaBytesPerByte = 24;
  static constexpr std::size_t kLeastArenaBytes = 4096;
  static constexpr std::size_t kMostArenaBytes = std::size_t{1} << 30;

  std::string_view src_;
  NodeArena* arena_;
  std::size_t pos_ = 0;
  std::uint64_t statements_ = 0;
  std::size_t items_ = 0;
  Document doc_;
  Table* section_ = nullptr;
  std::size_t section_depth_ = 0;
  std::size_t section_start_ = 0;  // where its key/value lines start
  const char* copy_ = nullptr;     // the text's copy in the arena
  std::vector<Table*> pending_;
  std::optional<ParseError> err_;
  // Scratch reused across statements: the key parts of a statement and those
  // of inline table members per nesting level.
  std::vector<KeyPart> statement_parts_;
  std::vector<std::vector<KeyPart>> inline_parts_;
};

}  // namespace

std::expected<Document, ParseError> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace tessor_tui::toml
