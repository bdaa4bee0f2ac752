// Printing: the root's key/value lines first, then every header table in the
// order of its header (tables made here follow the tables before them in the
// tree), each followed by its key/value lines in statement order.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "format.hpp"
#include "lexer.hpp"
#include "tessor_tui/toml/document.hpp"
#include "tree_access.hpp"

namespace tessor_tui::toml {

namespace {

bool is_bare(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), lex::is_bare_key_char);
}

std::string_view repr(const Entry& e, std::string& scratch) {
  if (!e.key_repr.empty()) return e.key_repr.view();
  if (is_bare(e.key)) return e.key;
  scratch = format::key(e.key);
  return scratch;
}

// The text being printed: appends of small pieces without the checks of
// std::string::append, into a buffer grown by doubling.
class Sink {
 public:
  void reserve(std::size_t n) {
    if (n > buf_.size()) resize(n);
  }
  [[gnu::always_inline]] Sink& operator+=(std::string_view s) {
    const std::size_t n = s.size();
    if (buf_.size() - len_ < n) grow(n);
    char* to = buf_.data() + len_;
    if (n <= 16) {
      detail::copy_small(to, s.data(), n);
    } else {
      std::memcpy(to, s.data(), n);
    }
    len_ += n;
    return *this;
  }
  [[gnu::always_inline]] Sink& operator+=(char c) {
    if (len_ == buf_.size()) grow(1);
    buf_.data()[len_++] = c;
    return *this;
  }
  [[nodiscard]] bool empty() const noexcept { return len_ == 0; }
  [[nodiscard]] char back() const noexcept { return buf_[len_ - 1]; }
  std::string take() && {
    buf_.resize(len_);
    len_ = 0;
    return std::move(buf_);
  }

 private:
  void grow(std::size_t more) { resize(std::max(buf_.size() * 2, len_ + more + 64)); }
  // Room without filling it: every byte up to len_ is written before it is read.
  void resize(std::size_t n) {
    buf_.resize_and_overwrite(n, [](char*, std::size_t size) { return size; });
  }

  std::string buf_;
  std::size_t len_ = 0;
};

class Printer {
 public:
  explicit Printer(std::string_view newline) : nl_(newline) {}

  Sink out;

  void document(const Table& root, const std::string& trailing) {
    tree(root);
    out += trailing;
  }

  // A table's keys and sub-tables, with headers relative to it.
  void tree(const Table& t) {
    section(t);
    order_headers(t);
    for (const Header& h : headers_) header(h);
  }

  // Whether the headers of `t` and of the tables below it are the last ones
  // printed below `root` (false when `t` prints no header at all).
  bool prints_last(const Table& root, const Table& t) {
    watched_ = &t;
    order_headers(root);
    const std::size_t count = watched_to_ - watched_from_;
    if (count == 0 || count > headers_.size()) return false;
    return std::all_of(headers_.end() - static_cast<std::ptrdiff_t>(count), headers_.end(),
                       [&](const Header& h) { return h.found_at >= watched_from_ && h.found_at < watched_to_; });
  }

  void value(const Value& v, std::string_view default_prefix, std::string_view default_suffix) {
    const Decor& d = v.decor();
    out += d.prefix ? *d.prefix : default_prefix;
    body(v);
    out += d.suffix ? *d.suffix : default_suffix;
  }

  void body(const Value& v) {
    if (const Array* a = v.as_array()) {
      out += '[';
      const std::size_t n = a->values.size();
      for (std::size_t i = 0; i < n; ++i) {
        value(a->values[i], i == 0 ? "" : " ", "");
        if (i + 1 < n || a->trailing_comma) out += ',';
      }
      out += a->trailing ? *a->trailing : std::string_view();
      out += ']';
      return;
    }
    if (const Table* t = v.as_inline_table()) {
      out += '{';
      // Most inline tables hold plain keys in their order: no sorting needed.
      const auto entries = t->entries();
      const bool plain =
          std::all_of(entries.begin(), entries.end(), [](const Entry& e) { return e.item.is_value(); }) &&
          std::is_sorted(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.position < b.position; });
      // The statements go on the shared stack (nested values push above
      // them), so they are read by index and copied.
      const std::size_t base = kvs_.size();
      if (plain) {
        for (const Entry& e : entries) kvs_.push_back(Kv{e.position, &e, 0, 1});
      } else {
        std::vector<const Entry*> path;
        collect(*t, path, base);
      }
      const std::size_t end = kvs_.size();
      for (std::size_t i = base; i < end; ++i) {
        const Kv kv = kvs_[i];
        out += kv.entry->prefix ? *kv.entry->prefix : std::string_view(" ");
        key(kv);
        out += kv.entry->key_suffix ? *kv.entry->key_suffix : std::string_view(" ");
        out += '=';
        value(*kv.entry->item.as_value(), " ", "");
        if (i + 1 < end) out += ',';
      }
      kvs_.resize(base);
      out += t->trailing() ? *t->trailing() : std::string_view(end == base ? "" : " ");
      out += '}';
      return;
    }
    out += v.raw();
  }

 private:
  // A key/value statement to print: its entry and the entries of the dotted
  // tables between its table and it.
  struct Kv {
    std::uint64_t position;
    const Entry* entry;
    std::size_t path_at;  // into paths_
    std::size_t depth;
  };
  struct Header {
    std::uint64_t order;
    const Table* table;
    bool array_element;
    std::size_t path_at;
    std::size_t depth;
    std::size_t found_at;  // place in tree order
  };

  // Collects the header tables below `t` and sorts them into print order.
  void order_headers(const Table& t) {
    std::vector<const Entry*> path;
    std::uint64_t running = 0;
    headers(t, path, 0, running);
    std::stable_sort(headers_.begin(), headers_.end(),
                     [](const Header& a, const Header& b) { return a.order < b.order; });
  }

  // The headers found in the subtree of `table`, when it is the watched one.
  void note_watched(const Table* table, std::size_t from) {
    if (table != watched_) return;
    watched_from_ = from;
    watched_to_ = headers_.size();
  }

  void ensure_line_start() {
    if (!out.empty() && out.back() != '\n') out += nl_;
  }

  // Appends the statements of `t` to kvs_ (from `base` on) in statement order.
  void collect(const Table& t, std::vector<const Entry*>& path, std::size_t base) {
    for (const Entry& e : t.entries()) {
      if (e.item.is_value()) {
        Kv kv{e.position, &e, 0, path.size() + 1};
        if (!path.empty()) {
          kv.path_at = paths_.size();
          paths_.insert(paths_.end(), path.begin(), path.end());
          paths_.push_back(&e);
        }
        kvs_.push_back(kv);
      } else if (const Table* sub = e.item.as_table();
                 sub && (sub->kind() == TableKind::Dotted || sub->kind() == TableKind::Implicit ||
                         sub->kind() == TableKind::Inline)) {
        path.push_back(&e);
        collect(*sub, path, base);
        path.pop_back();
      }
    }
    const auto from = kvs_.begin() + static_cast<std::ptrdiff_t>(base);
    const auto by_position = [](const Kv& a, const Kv& b) { return a.position < b.position; };
    if (path.empty() && !std::is_sorted(from, kvs_.end(), by_position)) std::stable_sort(from, kvs_.end(), by_position);
  }

  // The key of a statement: as written when it still spells the entry's
  // path, else from the parts' spellings.
  void key(const Kv& kv) {
    const Entry& e = *kv.entry;
    // A one-part key read as written bare keeps no text of its own.
    if (e.key_raw.empty() && e.key_parts == 1 && kv.depth == 1 && e.key_repr.empty()) {
      out += e.key;
      return;
    }
    if (!e.key_raw.empty() && e.key_parts == kv.depth) {
      if (kv.depth == 1) {
        out += e.key_raw.view();
        return;
      }
      names_.clear();
      for (std::size_t i = 0; i < kv.depth; ++i) names_.push_back(paths_[kv.path_at + i]->key);
      if (lex::spells_key(e.key_raw.view(), names_)) {
        out += e.key_raw.view();
        return;
      }
    }
    std::string scratch;
    if (kv.depth == 1) {
      out += repr(e, scratch);
      return;
    }
    for (std::size_t i = 0; i < kv.depth; ++i) {
      if (i > 0) out += '.';
      out += repr(*paths_[kv.path_at + i], scratch);
    }
  }

  void section(const Table& t) {
    // A table still as read prints its lines as they were read.
    if (const std::string_view* lines = TreeAccess::lines_as_read(t)) {
      out += *lines;
      return;
    }
    const std::size_t base = kvs_.size();
    path_.clear();
    collect(t, path_, base);
    const std::size_t end = kvs_.size();
    for (std::size_t i = base; i < end; ++i) {
      const Kv kv = kvs_[i];
      const Entry& e = *kv.entry;
      ensure_line_start();
      if (e.prefix) out += *e.prefix;
      key(kv);
      out += e.key_suffix ? *e.key_suffix : std::string_view(" ");
      out += '=';
      value(*e.item.as_value(), " ", "");
      out += e.eol ? *e.eol : nl_;
    }
    kvs_.resize(base);
  }

  // Collects the header tables below `t` in tree order. `floor` keeps the
  // elements of an array of tables, and their sub-tables, in element order;
  // `running` is the latest place taken so far below t's parent, which a table
  // made here (without a place of its own) follows.
  void headers(const Table& t, std::vector<const Entry*>& path, std::uint64_t floor, std::uint64_t& running) {
    if (!TreeAccess::holds_tables(t)) return;
    for (const Entry& e : t.entries()) {
      if (const Table* sub = e.item.as_table()) {
        if (sub->is_inline()) continue;
        const std::size_t from = headers_.size();
        path.push_back(&e);
        const std::uint64_t own = TreeAccess::position(*sub);
        const std::uint64_t order = std::max(own != 0 ? own : running, floor);
        if (sub->kind() == TableKind::Header) add(sub, false, path, order);
        std::uint64_t below = order;
        headers(*sub, path, floor, below);
        note_watched(sub, from);
        running = std::max(running, below);
        path.pop_back();
      } else if (const ArrayOfTables* a = e.item.as_array_of_tables()) {
        path.push_back(&e);
        std::uint64_t element_floor = floor;
        for (const Table& element : a->tables()) {
          const std::uint64_t own = TreeAccess::position(element);
          const std::uint64_t order = std::max(own != 0 ? own : running, element_floor);
          const std::size_t from = headers_.size();
          add(&element, true, path, order);
          std::uint64_t below = order;
          headers(element, path, order, below);
          note_watched(&element, from);
          running = std::max(running, below);
          element_floor = below;
        }
        path.pop_back();
      }
    }
  }

  void add(const Table* t, bool array_element, const std::vector<const Entry*>& path, std::uint64_t order) {
    headers_.push_back(Header{order, t, array_element, paths_.size(), path.size(), headers_.size()});
    paths_.insert(paths_.end(), path.begin(), path.end());
  }

  void header(const Header& h) {
    const Table& t = *h.table;
    ensure_line_start();
    if (t.decor().prefix) {
      out += *t.decor().prefix;
    } else if (!out.empty()) {
      out += nl_;
    }
    out += h.array_element ? "[[" : "[";
    const std::string_view raw = TreeAccess::header_raw(t);
    bool written = false;
    if (!raw.empty()) {
      names_.clear();
      for (std::size_t i = 0; i < h.depth; ++i) names_.push_back(paths_[h.path_at + i]->key);
      if (lex::spells_key(raw, names_)) {
        out += raw;
        written = true;
      }
    }
    if (!written) {
      std::string scratch;
      for (std::size_t i = 0; i < h.depth; ++i) {
        if (i > 0) out += '.';
        out += repr(*paths_[h.path_at + i], scratch);
      }
    }
    out += h.array_element ? "]]" : "]";
    if (t.decor().suffix) out += *t.decor().suffix;
    const LineEnd* eol = TreeAccess::header_eol(t);
    out += eol && *eol ? **eol : nl_;
    section(t);
  }

  std::string_view nl_;
  std::vector<Header> headers_;
  std::vector<const Entry*> paths_;
  // Scratch reused across statements: the statements being printed (a stack:
  // an inline table's own sit above those of the section holding it), the
  // dotted tables on the way to a statement and the names of a key.
  std::vector<Kv> kvs_;
  std::vector<const Entry*> path_;
  std::vector<std::string_view> names_;
  // The table prints_last asks about, and the tree-order places of its headers.
  const Table* watched_ = nullptr;
  std::size_t watched_from_ = 0;
  std::size_t watched_to_ = 0;
};

// Without blank lines around it.
std::string trim_lines(std::string s) {
  const std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string Document::to_text() const {
  Printer p(newline_);
  p.out.reserve(source_size_ + source_size_ / 8 + 256);
  p.document(root_, trailing_);
  return std::move(p.out).take();
}

bool prints_last(const Document& document, const Table& table) {
  Printer p(document.newline());
  return p.prints_last(document.root(), table);
}

std::string value_text(const Value& v) {
  Printer p("\n");
  p.body(v);
  return std::move(p.out).take();
}

std::string item_text(const Item& item) {
  if (const Value* v = item.as_value()) return value_text(*v);
  if (const Table* t = item.as_table()) {
    Printer p("\n");
    p.tree(*t);
    return trim_lines(std::move(p.out).take());
  }
  if (item.is_array_of_tables()) return value_text(Item(item).into_value());
  return {};
}

std::string entry_text_or_unknown(const Table& table, std::string_view key) {
  const Item* item = table.get(key);
  if (item == nullptr) return "?";
  if (item->is_none()) return {};
  const std::string text = item_text(*item);
  const auto b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

}  // namespace tessor_tui::toml
