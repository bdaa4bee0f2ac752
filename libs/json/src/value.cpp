/*
 * Turns JSON text into a document tree, in full or narrowed to chosen top-level members, and
 * answers typed queries on the tree. Parsing drives a Reader: read_value_into runs the shared tree
 * walk with ValueTree as its policy, which decides where members land and which number kind is
 * stored. The path-based functions first read the file under a size cap, then parse, and reduce a
 * parse error to one fixed sentence without its position.
 */
#include "json/value.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

#include <unistd.h>

#include "base/fs.hpp"

#include "read_tree.hpp"

namespace json {

// Integers above 2^53 may round: 18446744073709551615 comes back as 18446744073709551616.0.
std::optional<double> Value::as_f64() const noexcept {
  switch (kind()) {
    case Kind::U64:
      return static_cast<double>(std::get<std::uint64_t>(v_));
    case Kind::I64:
      return static_cast<double>(std::get<std::int64_t>(v_));
    case Kind::F64:
      return std::get<double>(v_);
    default:
      return std::nullopt;
  }
}

// A double is refused even when whole, so 5.0 gives nullopt. A non-negative I64 is accepted, since
// the same number can be held under either integer kind.
std::optional<std::uint64_t> Value::as_u64() const noexcept {
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  if (const auto* i = std::get_if<std::int64_t>(&v_); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

// The range test comes before the cast: 9223372036854775807 converts, 9223372036854775808 gives
// nullopt instead of turning negative.
std::optional<std::int64_t> Value::as_i64() const noexcept {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&v_);
      u && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

// Null means either "not an object" or "no such key". The pointer refers into this value's own
// storage and must not outlive it.
const Value* Value::find(std::string_view key) const noexcept {
  const auto* o = as_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

// A missing key yields a reference to one shared static, so the result can be used without a null
// check.
const Value& Value::at_or_null(std::string_view key) const noexcept {
  static const Value kAbsent;
  const Value* v = find(key);
  return v != nullptr ? *v : kAbsent;
}

std::string_view kind_name(const Value& v) noexcept {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return "boolean";
    case Value::Kind::U64:
    case Value::Kind::I64:
    case Value::Kind::F64:
      return "number";
    case Value::Kind::String:
      return "string";
    case Value::Kind::Array:
      return "array";
    case Value::Kind::Object:
      return "object";
  }
  return "null";
}

namespace {

struct ValueTree {
  static Value& add_member(Value::Object& obj, std::string_view key) {
    // Members written in key order (the usual case for generated files) go
    // to the end without a search; a repeated key keeps the last value.
    if (obj.empty() || std::string_view(std::prev(obj.end())->first) < key) {
      return obj.emplace_hint(obj.end(), std::string(key), Value())->second;
    }
    // One search serves both outcomes: it finds the repeated key, or the place where the new one
    // belongs.
    const auto it = obj.lower_bound(key);
    if (it != obj.end() && it->first == key) {
      // Cleared before the new value is read into the slot, so nothing of the earlier value stays
      // behind.
      it->second = Value();
      return it->second;
    }
    return obj.emplace_hint(it, std::string(key), Value())->second;
  }
  // Accepts whatever comes, because add_member already settles repeated keys.
  static std::expected<void, Error> check_member(Reader&, const Value::Object&) { return {}; }
  static std::optional<Value> from_number(const Number& n) {
    switch (n.kind) {
      case Number::Kind::U64:
        return Value(n.u);
      case Number::Kind::I64:
        return Value(n.i);
      case Number::Kind::F64:
        return Value(n.f);
    }
    return std::nullopt;
  }
};

}  // namespace

std::expected<void, Error> read_value_into(Reader& r, Value& out) {
  return detail::read_tree_into<Value, ValueTree>(r, out);
}

std::expected<Value, Error> read_value(Reader& r) {
  Value v;
  TESSOR_TRY(read_value_into(r, v));
  return v;
}

std::expected<Value, Error> parse_value(std::string_view bytes) {
  return read_document(bytes, [](Reader& r) { return read_value(r); });
}

// Keeps the top-level members named in keep: with keep = {"b"}, {"a":1,"b":2} gives {"b":2}. A
// valid document that is not an object gives a default Value, not an error.
std::expected<Value, Error> parse_value_members(std::string_view bytes, std::span<const std::string_view> keep) {
  Reader r(bytes);
  const auto b = r.peek_ws();
  // Empty input takes this branch too, so that the skip reports the error.
  if (!b || *b != '{') {
    TESSOR_TRY(r.skip_value_within_budget());
    TESSOR_TRY(r.finish());
    return Value();
  }
  // The steps read_value takes for an object, the dropped members skipped.
  TESSOR_TRY(r.begin_object("a map"));
  Value out{Value::Object{}};
  Value::Object& obj = *out.as_object();
  bool first = true;
  std::string scratch;
  // A view refilled on each turn; add_member copies it into a string of its own.
  std::string_view key;
  for (;;) {
    TESSOR_ASSIGN_OR_RETURN(const bool more, r.next_key_view(first, scratch, key));
    if (!more) break;
    TESSOR_TRY(r.colon());
    if (std::ranges::find(keep, key) != keep.end()) {
      TESSOR_TRY(read_value_into(r, ValueTree::add_member(obj, key)));
    } else {
      TESSOR_TRY(r.skip_value_within_budget());
    }
  }
  TESSOR_TRY(r.end_object());
  TESSOR_TRY(r.finish());
  return out;
}

namespace {

// The file's bytes, at most cap (more gives "JSON document is too large.").
std::expected<std::string, std::string> read_capped(const std::filesystem::path& path, std::uint64_t cap) {
  // A FIFO, a device or a socket in the document's place is refused: the open
  // of a FIFO would wait until some writer came.
  auto fd = base::fs::open_read_document(path);
  if (!fd) {
    return std::unexpected("Cannot read " + base::fs::display_path(path) + ": " +
                           base::fs::open_failure_text(fd.error()));
  }
  std::string bytes;
  // Reading one byte past the cap tells a full file from an oversized one: with cap 10, an 11-byte
  // file stops at 11 and is refused. The largest cap is left alone because adding 1 would wrap to
  // 0 and nothing would be read.
  const std::uint64_t want = cap == std::numeric_limits<std::uint64_t>::max() ? cap : cap + 1;
  char buf[65536];
  while (bytes.size() < want) {
    const std::uint64_t room = want - bytes.size();
    const std::size_t chunk = room < sizeof buf ? static_cast<std::size_t>(room) : sizeof buf;
    const ssize_t n = ::read(fd->get(), buf, chunk);
    if (n < 0) {
      // A signal interrupted the read before any data came; try again.
      if (errno == EINTR) continue;
      return std::unexpected(base::fs::os_error_text(errno));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  if (bytes.size() > cap) return std::unexpected(std::string("JSON document is too large."));
  return bytes;
}

}  // namespace

std::expected<Value, std::string> read_json_document(const std::filesystem::path& path, std::uint64_t cap) {
  auto bytes = read_capped(path, cap);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto v = parse_value(*bytes);
  if (!v) return std::unexpected(std::string("Invalid JSON document."));
  // The move is needed because the error types differ: returning *v plainly would copy the whole
  // tree.
  return std::move(*v);
}

std::expected<Value, std::string> read_json_document(const std::filesystem::path& path, std::uint64_t cap,
                                                     std::span<const std::string_view> keep) {
  auto bytes = read_capped(path, cap);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto v = parse_value_members(*bytes, keep);
  if (!v) return std::unexpected(std::string("Invalid JSON document."));
  return std::move(*v);
}

}  // namespace json
