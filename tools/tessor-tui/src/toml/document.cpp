#include "tessor_tui/toml/document.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>

#include "base/hash/fnv.hpp"
#include "format.hpp"
#include "tree_access.hpp"

namespace tessor_tui::toml {

// ---- Value ----

Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

Value Value::string(std::string text) {
  std::string raw = format::basic_string(text);
  return TreeAccess::string(std::move(raw), std::move(text), StringStyle::Basic);
}

Value Value::integer(std::int64_t v) {
  Value out = TreeAccess::scalar(ValueKind::Integer, std::to_string(v));
  out.integer_ = v;
  return out;
}

Value Value::floating(double v) {
  Value out = TreeAccess::scalar(ValueKind::Float, format::floating(v));
  out.float_ = v;
  return out;
}

Value Value::boolean(bool v) {
  Value out = TreeAccess::scalar(ValueKind::Boolean, v ? "true" : "false");
  out.boolean_ = v;
  return out;
}

Value Value::datetime(const Datetime& dt) {
  Datetime d = dt;
  if (!d.date && !d.time) d.time = Time{};
  if (!d.date || !d.time) d.offset.reset();
  const ValueKind kind = d.date && d.time ? (d.offset ? ValueKind::OffsetDateTime : ValueKind::LocalDateTime)
                         : d.date         ? ValueKind::LocalDate
                                          : ValueKind::LocalTime;
  Value out = TreeAccess::scalar(kind, format::datetime(d));
  out.payload_ = d;
  return out;
}

Value Value::array() { return TreeAccess::array(Array{}); }

Value Value::inline_table() { return TreeAccess::inline_table(Table(TableKind::Inline)); }

bool Value::is_datetime() const noexcept {
  return kind_ == ValueKind::OffsetDateTime || kind_ == ValueKind::LocalDateTime || kind_ == ValueKind::LocalDate ||
         kind_ == ValueKind::LocalTime;
}

std::optional<std::int64_t> Value::as_integer() const noexcept {
  if (!is_integer()) return std::nullopt;
  return integer_;
}

std::optional<double> Value::as_float() const noexcept {
  if (!is_float()) return std::nullopt;
  return float_;
}

std::optional<bool> Value::as_bool() const noexcept {
  if (!is_boolean()) return std::nullopt;
  return boolean_;
}

void replace_value(Value& target, Value v) {
  v.decor() = std::move(target.decor());
  target = std::move(v);
}

namespace {

// The offset just past the first line break of `s`, or npos.
std::size_t after_first_line_break(std::string_view s) noexcept {
  const std::size_t lf = s.find('\n');
  return lf == std::string_view::npos ? lf : lf + 1;
}

// `s` without the blanks after its last line break (all of it without one).
std::string_view without_indent(std::string_view s) noexcept {
  const std::size_t lf = s.rfind('\n');
  return lf == std::string_view::npos ? std::string_view() : s.substr(0, lf + 1);
}

std::string_view without_leading_blanks(std::string_view s) noexcept {
  const std::size_t b = s.find_first_not_of(" \t");
  return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

// What stands between the removed element's predecessor and the text that
// followed the removed element's comma (`next`), once the element goes.
std::string joined_gap(std::string_view removed_prefix, std::string_view next, bool first) {
  const std::size_t lb = after_first_line_break(next);
  if (lb != std::string_view::npos) {
    // The comma ended its line: the element's line goes, unless the element
    // shares that line with earlier ones, whose line then keeps its end.
    if (first || removed_prefix.find('\n') != std::string_view::npos) {
      return std::string(without_indent(removed_prefix)) + std::string(next.substr(lb));
    }
    return std::string(next);
  }
  return std::string(removed_prefix) + std::string(without_leading_blanks(next));
}

}  // namespace

void remove_element(Array& a, std::size_t i) {
  const std::size_t n = a.values.size();
  if (i >= n) return;
  const std::string prefix(a.values[i].decor().prefix.value_or(i == 0 ? "" : " "));
  if (i + 1 < n) {
    Decor& next = a.values[i + 1].decor();
    next.prefix = joined_gap(prefix, next.prefix.value_or(" "), i == 0);
  } else if (a.trailing_comma) {
    a.trailing = joined_gap(prefix, a.trailing.value_or(""), i == 0);
  } else if (const std::size_t lb = after_first_line_break(prefix); lb != std::string::npos) {
    // The last element on a line of its own: the line goes; the text after
    // the previous comma (up to its line end) now follows the previous element.
    const std::string_view t = a.trailing ? std::string_view(*a.trailing) : std::string_view();
    const std::size_t tlb = after_first_line_break(t);
    a.trailing = std::string(std::string_view(prefix).substr(0, lb)) +
                 std::string(tlb == std::string_view::npos ? t : t.substr(tlb));
  }
  a.values.erase(a.values.begin() + static_cast<std::ptrdiff_t>(i));
  if (a.values.empty()) {
    a.trailing_comma = false;
    if (a.trailing && a.trailing->find_first_not_of(" \t") == std::string::npos) a.trailing.reset();
  }
}

// ---- Item ----

Item::Item(Value v) : v_(std::move(v)) {}
Item::Item(Table t) : v_(Box<Table>(std::move(t))) {}
Item::Item(ArrayOfTables a) : v_(Box<ArrayOfTables>(std::move(a))) {}

Table* Item::as_table_like() noexcept {
  if (Table* t = as_table()) return t;
  if (Value* v = as_value()) return v->as_inline_table();
  return nullptr;
}
const Table* Item::as_table_like() const noexcept {
  if (const Table* t = as_table()) return t;
  if (const Value* v = as_value()) return v->as_inline_table();
  return nullptr;
}

namespace {

// A table of any kind as an inline table: its entries become values with the
// default layout of an inline table.
Table to_inline(Table t) {
  Table out(TableKind::Inline);
  for (Entry& e : t.entries()) {
    Entry n;
    n.key = std::move(e.key);
    n.key_repr = std::move(e.key_repr);
    n.position = e.position;
    const bool was_value = e.item.is_value();
    Value v = std::move(e.item).into_value();
    if (!was_value) v.decor() = Decor{};
    n.item = std::move(v);
    TreeAccess::append(out, std::move(n));
  }
  return out;
}

}  // namespace

Value Item::into_value() && {
  if (Value* v = as_value()) return std::move(*v);
  if (Table* t = as_table()) {
    if (t->is_inline()) return TreeAccess::inline_table(std::move(*t));
    return TreeAccess::inline_table(to_inline(std::move(*t)));
  }
  Value arr = Value::array();
  if (ArrayOfTables* a = as_array_of_tables()) {
    for (Table& t : a->tables()) arr.as_array()->values.push_back(TreeAccess::inline_table(to_inline(std::move(t))));
  }
  return arr;
}

// ---- Table ----

namespace {

constexpr std::size_t kIndexFrom = 8;

// FNV-1a over the key's bytes from a basis spread from the seed (inline:
// short keys make no call), mixed at the end so that the low bits the index
// takes depend on every byte. Keys made to collide under one seed spread out
// under another.
inline std::uint64_t seeded_hash(std::string_view key, std::uint32_t seed) noexcept {
  std::uint64_t h = base::fnv::update64(base::fnv::kOffset64 ^ (seed * 0x9e3779b97f4a7c15ULL), key);
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  return h;
}

std::size_t key_hash(std::string_view key, std::uint32_t seed) noexcept {
  return static_cast<std::size_t>(seeded_hash(key, seed));
}

// The largest statement position of the keys printed with this table (its
// own values and those of its dotted and implicit sub-tables).
std::uint64_t last_position(const Table& t) {
  std::uint64_t m = 0;
  for (const Entry& e : t.entries()) {
    if (e.item.is_value()) {
      m = std::max(m, e.position);
    } else if (const Table* sub = e.item.as_table();
               sub && (sub->kind() == TableKind::Dotted || sub->kind() == TableKind::Implicit)) {
      m = std::max(m, last_position(*sub));
    }
  }
  return m;
}

void forget_places(Item& item);

// The smallest statement position of the values of a dotted table, 0 if none.
std::uint64_t first_position(const Table& t) {
  std::uint64_t m = std::numeric_limits<std::uint64_t>::max();
  for (const Entry& e : t.entries()) {
    if (e.item.is_value()) {
      m = std::min(m, e.position);
    } else if (const Table* sub = e.item.as_table(); sub && sub->kind() == TableKind::Dotted) {
      if (const std::uint64_t f = first_position(*sub); f != 0) m = std::min(m, f);
    }
  }
  return m == std::numeric_limits<std::uint64_t>::max() ? 0 : m;
}

void forget_places(Item& item) {
  auto forget = [](Table& t) {
    TreeAccess::set_position(t, 0);
    for (Entry& e : t.entries()) forget_places(e.item);
  };
  if (Table* t = item.as_table()) forget(*t);
  if (ArrayOfTables* a = item.as_array_of_tables()) {
    for (Table& t : a->tables()) forget(t);
  }
}

}  // namespace

std::uint64_t key_index_hash(std::string_view key, std::uint32_t seed) noexcept { return seeded_hash(key, seed); }

Table::Table(TableKind kind) : kind_(kind) {}

Table::Table(TableKind kind, NodeArena* arena)
    : kind_(kind), seed_(arena != nullptr ? arena->key_seed() : 0), entries_(NodeAllocator<Entry>(arena)) {}

Table::HeaderLayout& Table::header() {
  if (!header_) header_ = Box<HeaderLayout>(HeaderLayout{}, entries_.get_allocator().arena());
  return *header_;
}

const Decor& Table::decor() const noexcept {
  static const Decor kNone;
  return header_ ? header_->decor : kNone;
}
// A copy prints from its keys (the lines read belong to the original's
// text) and looks through all of them for tables.
Table::Table(const Table& o)
    : kind_(o.kind_),
      explicit_(o.explicit_),
      holds_tables_(true),
      seed_(o.seed_),
      entries_(o.entries_),
      index_(o.index_),
      header_(o.header_),
      trailing_(o.trailing_) {}
Table::Table(Table&& o) noexcept
    : kind_(o.kind_),
      explicit_(o.explicit_),
      as_read_(std::exchange(o.as_read_, false)),
      holds_tables_(o.holds_tables_),
      seed_(o.seed_),
      entries_(std::move(o.entries_)),
      index_(std::move(o.index_)),
      header_(std::move(o.header_)),
      trailing_(std::move(o.trailing_)) {}
Table& Table::operator=(const Table& o) {
  if (this != &o) {
    Table copy(o);
    *this = std::move(copy);
  }
  return *this;
}
Table& Table::operator=(Table&& o) noexcept {
  if (this != &o) {
    kind_ = o.kind_;
    explicit_ = o.explicit_;
    as_read_ = std::exchange(o.as_read_, false);
    holds_tables_ = o.holds_tables_;
    seed_ = o.seed_;
    entries_ = std::move(o.entries_);
    index_ = std::move(o.index_);
    header_ = std::move(o.header_);
    trailing_ = std::move(o.trailing_);
  }
  return *this;
}
Table::~Table() = default;

void Table::rebuild_index() {
  index_.clear();
  if (entries_.size() <= kIndexFrom) return;
  if (seed_ == 0) seed_ = fresh_key_seed();
  // Sized for the room the entries have, so that a table read with its keys
  // reserved builds its index once.
  const std::size_t cap = std::bit_ceil(std::max(entries_.size(), entries_.capacity()) * 2);
  index_.assign(cap, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t h = key_hash(entries_[i].key, seed_) & (cap - 1);
    while (index_[h] != 0) h = (h + 1) & (cap - 1);
    index_[h] = static_cast<std::uint32_t>(i + 1);
  }
}

const Entry* Table::find(std::string_view key) const noexcept {
  if (index_.empty()) {
    for (const Entry& e : entries_) {
      if (e.key == key) return &e;
    }
    return nullptr;
  }
  const std::size_t mask = index_.size() - 1;
  for (std::size_t h = key_hash(key, seed_) & mask; index_[h] != 0; h = (h + 1) & mask) {
    const Entry& e = entries_[index_[h] - 1];
    if (e.key == key) return &e;
  }
  return nullptr;
}

std::size_t Table::index_probes(std::string_view key) const noexcept {
  if (index_.empty()) return 1;
  const std::size_t mask = index_.size() - 1;
  std::size_t probes = 1;
  for (std::size_t h = key_hash(key, seed_) & mask; index_[h] != 0; h = (h + 1) & mask, ++probes) {
    if (entries_[index_[h] - 1].key == key) break;
  }
  return probes;
}

Entry* Table::find(std::string_view key) noexcept {
  return const_cast<Entry*>(static_cast<const Table*>(this)->find(key));
}

Entry& Table::append(Entry&& e) {
  if (e.item.is_table() || e.item.is_array_of_tables()) holds_tables_ = true;
  // Most tables hold a few keys: one allocation for the first four.
  if (entries_.capacity() == 0) entries_.reserve(4);
  entries_.push_back(std::move(e));
  index_last();
  return entries_.back();
}

Entry& Table::append_key(std::string_view key) {
  if (entries_.capacity() == 0) entries_.reserve(4);
  entries_.emplace_back().key.append(key);
  index_last();
  return entries_.back();
}

void Table::index_last() {
  const std::size_t n = entries_.size();
  if (n > kIndexFrom) {
    if (index_.empty() || n * 2 > index_.size()) {
      rebuild_index();
    } else {
      const std::size_t mask = index_.size() - 1;
      std::size_t h = key_hash(entries_.back().key, seed_) & mask;
      while (index_[h] != 0) h = (h + 1) & mask;
      index_[h] = static_cast<std::uint32_t>(n);
    }
  }
}

Item* Table::get(std::string_view key) noexcept {
  as_read_ = false;
  holds_tables_ = true;
  Entry* e = find(key);
  return e ? &e->item : nullptr;
}

const Item* Table::get(std::string_view key) const noexcept {
  const Entry* e = find(key);
  return e ? &e->item : nullptr;
}

Item& Table::set(std::string_view key, Item item) {
  as_read_ = false;
  holds_tables_ = true;
  if (kind_ == TableKind::Inline && !item.is_value()) item = Item(std::move(item).into_value());
  // A root table put under a key becomes an ordinary table with a header.
  if (Table* t = item.as_table(); t && t->kind() == TableKind::Root) t->kind_ = TableKind::Header;
  if (Entry* e = find(key)) {
    if (e->item.is_value() && item.is_value()) {
      replace_value(*e->item.as_value(), std::move(*item.as_value()));
      return e->item;
    }
    if (item.is_value()) {
      // A table replaced by a value: the key takes the default layout where
      // the dotted keys stood, or after the table's last key.
      std::uint64_t position = 0;
      if (const Table* t = e->item.as_table(); t && t->kind() == TableKind::Dotted) position = first_position(*t);
      if (position == 0) position = last_position(*this) + 1;
      e->item = std::move(item);
      e->prefix.reset();
      e->key_raw.reset();
      e->key_parts = 0;
      e->key_suffix.reset();
      e->eol.reset();
      e->position = position;
      return e->item;
    }
    e->item = std::move(item);
    return e->item;
  }
  Entry e;
  e.key = std::string(key);
  e.position = last_position(*this) + 1;
  // A table under a new key is printed after the tables before it, not where
  // the table it was copied from stood.
  forget_places(item);
  e.item = std::move(item);
  return append(std::move(e)).item;
}

bool Table::remove(std::string_view key) {
  as_read_ = false;
  const Entry* e = find(key);
  if (e == nullptr) return false;
  entries_.erase(entries_.begin() + (e - entries_.data()));
  rebuild_index();
  return true;
}

// ---- ArrayOfTables ----

Table& ArrayOfTables::push(Table t) {
  if (t.kind() != TableKind::Header) TreeAccess::kind(t) = TableKind::Header;
  tables_.push_back(std::move(t));
  return tables_.back();
}

void ArrayOfTables::remove(std::size_t i) {
  if (i < tables_.size()) tables_.erase(tables_.begin() + static_cast<std::ptrdiff_t>(i));
}

// ---- Document ----

Document::Document() : root_(TableKind::Root) {}

}  // namespace tessor_tui::toml
