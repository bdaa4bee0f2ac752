// Typed records: read (and write) a C++ struct through a field table.
//
// A record is one table of fields in declaration order. Each field has a
// name, a requirement (required / optional / default) and a member (or a
// reader and writer of your own). The table gives exact error texts:
//
//   invalid type: {found}, expected struct X
//   invalid length N, expected struct X with K elements     (positional form)
//   unknown field `k`, expected one of `a`, `b`, `c`         (deny_unknown)
//   duplicate field `k`
//   missing field `k`
//   invalid type: floating point `5.0`, expected u16
//   invalid value: integer `65536`, expected u16
//   unknown variant `x`, expected one of `a`, `b`             (enums)
//
// Found texts: "null" (ReaderOptions::null_found_text, e.g. "unit value"),
// "boolean `true`", "integer `7`", "floating point `0.5`", string "abc"
// (debug form), "sequence", "map".
//
// A record is read from an object, or from an array holding the fields in
// declaration order (trailing fields with defaults may be left off). Unknown
// keys are skipped unless the record denies them. A repeated key fails at
// the second occurrence. std::optional members are optional: absent or null
// gives none. Defaults apply only to absent keys; null stays refused.
// Only fields with Presence::Default may be left off the end of the
// positional form; give an optional member Presence::Default
// (json::field("profile", &R::profile, json::Presence::Default)) when it may
// be left off there too (absent and null still give none).
//
// Declaring a record (in a header, next to the struct):
//
//   struct FrameIdentity {
//     std::string case_id;
//     std::optional<std::uint16_t> member;
//     std::int64_t valid_unix = 0;
//     std::uint64_t lead_seconds = 0;
//   };
//   const json::Record<FrameIdentity>& json_record(json::Tag<FrameIdentity>);
//
// and in its source file:
//
//   const json::Record<FrameIdentity>& json_record(json::Tag<FrameIdentity>) {
//     using F = FrameIdentity;
//     static const json::Record<F> r{"FrameIdentity", {
//         json::field("case_id", &F::case_id),
//         json::field("member", &F::member),                     // optional
//         json::field("valid_unix", &F::valid_unix),
//         json::field("lead_seconds", &F::lead_seconds, std::uint64_t{0}),  // default
//     }};  // a third argument json::RecordOptions{.deny_unknown = true} refuses unknown keys
//     return r;
//   }
//
// Then:
//   auto id = json::from_text<FrameIdentity>(bytes);   // std::expected<FrameIdentity, json::Error>
//   if (!id) return fail("grid meta JSON: " + id.error().message());
//   auto again = json::from_value<FrameIdentity>(value);  // same texts, no position
//   std::string s = json::write_text(*id, json::Layout::Pretty);
//   json::Reader r(bytes); auto x = json::read<FrameIdentity>(r);  // inside a reader of your own
//
// Records nest: a member whose type has a json_record (found by
// argument-dependent lookup) is read as a record. Also supported as member
// types: bool, std::string, std::filesystem::path, every integer type,
// float, double, std::optional<T>, std::vector<T>, std::array<T, N>,
// std::pair<A, B>, std::map<std::string, T>, std::map<Integer, T> (keys are
// integers in quotes; a later duplicate replaces the earlier),
// json::Value, and enumerations with a json_enum table:
//
//   enum class Phase { Prepared, BackupMoved };
//   const json::EnumTable<Phase>& json_enum(json::Tag<Phase>);   // {"PublishPhase", {{"prepared", Phase::Prepared}, ...}}
//
// Unit variants are read from "name" or {"name": null}. Tagged unions with
// struct variants use json_variants (see VariantTable below). Anything else:
// json::field_with(name, presence, reader, writer), or a Codec<T> of your
// own for the type.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace json {

template <class T>
struct Tag {};

enum class Presence : std::uint8_t { Required, Optional, Default };

template <class T, class Enable = void>
struct Codec;  // read(Reader&, T&) and write(Writer&, const T&)

template <class R>
struct Field {
  std::string name;
  Presence presence = Presence::Required;
  // How a none optional is written (records written through write()).
  NoneRule none_rule = NoneRule::NullIfNone;
  std::function<std::expected<void, Error>(Reader&, R&)> read;
  // Applied when the key is absent (optional: none; default: the default).
  std::function<void(R&)> set_absent;
  // Whether the member is none (optional members); empty otherwise.
  std::function<bool(const R&)> is_none;
  // Writes the value (not the key); empty for read-only fields.
  std::function<void(Writer&, const R&)> write;

  Field&& omit_if_none() && {
    none_rule = NoneRule::OmitIfNone;
    return std::move(*this);
  }
};

struct RecordOptions {
  bool deny_unknown = false;
  bool positional = true;  // accept the positional array form
  // The expectation text; empty means "struct " + name.
  std::string expecting = {};
};

template <class R>
struct Record {
  std::string name;
  std::vector<Field<R>> fields;
  RecordOptions options;

  Record(std::string n, std::vector<Field<R>> f, RecordOptions o = {})
      : name(std::move(n)), fields(std::move(f)), options(std::move(o)) {}

  [[nodiscard]] std::string expecting() const {
    return options.expecting.empty() ? "struct " + name : options.expecting;
  }
};

template <class E>
struct EnumTable {
  std::string name;
  std::vector<std::pair<std::string, E>> variants;
};

// A tagged union: variants are unit variants ("name" or {"name": null}) or
// struct variants ({"name": {...}} or {"name": [...]}); a bare string naming
// a struct variant gives "invalid type: unit variant, expected struct variant".
template <class T>
struct VariantCase {
  std::string name;
  bool unit = true;
  // Unit: sets the value. Struct: reads the variant's content at the cursor.
  std::function<void(T&)> set_unit;
  std::function<std::expected<void, Error>(Reader&, T&)> read_struct;
};

template <class T>
struct VariantTable {
  std::string name;
  std::vector<VariantCase<T>> cases;
  // Writes a value (the caller's layout: "name" or {"name": {...}}).
  std::function<void(Writer&, const T&)> write;
};

template <class T>
VariantCase<T> unit_variant(std::string name, T value) {
  return {std::move(name), true, [v = std::move(value)](T& t) { t = v; }, {}};
}
// A struct variant held as S inside T (for example a std::variant member);
// its record's expectation should be "struct variant Union::Name".
template <class T, class S>
VariantCase<T> struct_variant(std::string name, const Record<S>& rec);

// ---------------------------------------------------------------- helpers
namespace detail {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::vector<std::string_view>& names);
std::string unknown_field_text(std::string_view key, const std::vector<std::string_view>& names);
std::string unknown_variant_text(std::string_view key, const std::vector<std::string_view>& names);

struct FieldInfo {
  std::string_view name;
  Presence presence;
};

// The record algorithm, independent of the member types.
class RecordSink {
 public:
  virtual std::expected<void, Error> read_field(Reader& r, std::size_t i) = 0;
  virtual void absent(std::size_t i) = 0;

 protected:
  ~RecordSink() = default;
};

std::expected<void, Error> read_record_erased(Reader& r, std::string_view expecting,
                                              const std::vector<FieldInfo>& fields, const RecordOptions& options,
                                              RecordSink& sink);

// Unit / struct variant dispatch, independent of the value type.
struct VariantInfo {
  std::string_view name;
  bool unit;
};
class VariantSink {
 public:
  virtual void set_unit(std::size_t i) = 0;
  virtual std::expected<void, Error> read_struct(Reader& r, std::size_t i) = 0;

 protected:
  ~VariantSink() = default;
};
std::expected<void, Error> read_variant_erased(Reader& r, const std::vector<VariantInfo>& cases, VariantSink& sink);

// Integer-keyed map keys.
std::expected<std::uint64_t, Error> unsigned_key(Reader& r, std::string_view key, std::uint64_t max,
                                                 std::string_view expected);
std::expected<std::int64_t, Error> signed_key(Reader& r, std::string_view key, std::int64_t min, std::int64_t max,
                                              std::string_view expected);

// "u16", "i64", ...
template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

// The "fewer elements" / trailing-comma ending of a fixed-length sequence.
std::expected<void, Error> end_fixed_array(Reader& r, std::size_t expected_len);

}  // namespace detail

template <class T>
concept HasRecord = requires {
  { json_record(Tag<T>{}) } -> std::convertible_to<const Record<T>&>;
};
template <class T>
concept HasEnum = requires {
  { json_enum(Tag<T>{}) } -> std::convertible_to<const EnumTable<T>&>;
};
template <class T>
concept HasVariants = requires {
  { json_variants(Tag<T>{}) } -> std::convertible_to<const VariantTable<T>&>;
};

// Reads one T at the cursor.
template <class T>
std::expected<void, Error> read_into(Reader& r, T& out) {
  return Codec<T>::read(r, out);
}
template <class T>
std::expected<T, Error> read(Reader& r) {
  T out{};
  TESSOR_TRY(Codec<T>::read(r, out));
  return out;
}
template <class T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

// A whole document holding one T.
template <class T>
std::expected<T, Error> from_text(std::string_view bytes, ReaderOptions options = {}) {
  return read_document(
      bytes, [](Reader& r) { return read<T>(r); }, std::move(options));
}

// The same reading from an existing Value: same texts, no position.
std::string value_mode_text(const Value& v);
template <class T>
std::expected<T, Error> from_value(const Value& v, ReaderOptions options = {}) {
  options.value_mode = true;
  const std::string text = value_mode_text(v);
  return from_text<T>(text, std::move(options));
}

template <class T>
std::string write_text(const T& v, Layout layout = Layout::Compact, FloatForm form = FloatForm::JsonPlus,
                       bool final_lf = false) {
  Writer w(layout, form);
  Codec<T>::write(w, v);
  return w.take(final_lf);
}

// Reads a record with an explicit table (also for records without json_record).
template <class R>
std::expected<void, Error> read_record_into(Reader& r, const Record<R>& rec, R& out) {
  struct Sink final : detail::RecordSink {
    const Record<R>& rec;
    R& out;
    Sink(const Record<R>& rc, R& o) : rec(rc), out(o) {}
    std::expected<void, Error> read_field(Reader& rd, std::size_t i) override { return rec.fields[i].read(rd, out); }
    void absent(std::size_t i) override {
      if (rec.fields[i].set_absent) rec.fields[i].set_absent(out);
    }
  } sink(rec, out);
  std::vector<detail::FieldInfo> info;
  info.reserve(rec.fields.size());
  for (const auto& f : rec.fields) info.push_back({f.name, f.presence});
  return detail::read_record_erased(r, rec.expecting(), info, rec.options, sink);
}
template <class R>
std::expected<R, Error> read_record(Reader& r, const Record<R>& rec) {
  R out{};
  TESSOR_TRY(read_record_into(r, rec, out));
  return out;
}
template <class R>
std::expected<R, Error> record_from_text(std::string_view bytes, const Record<R>& rec, ReaderOptions options = {}) {
  return read_document(
      bytes, [&](Reader& r) { return read_record(r, rec); }, std::move(options));
}
template <class R>
std::expected<R, Error> record_from_value(const Value& v, const Record<R>& rec, ReaderOptions options = {}) {
  options.value_mode = true;
  const std::string text = value_mode_text(v);
  return record_from_text(text, rec, std::move(options));
}

// One member: the key, then the value through its codec.
template <class T>
void write_member(Writer& w, std::string_view key, const T& v) {
  w.key(key);
  Codec<T>::write(w, v);
}
// An optional member: none is written as null (NullIfNone) or left out
// (OmitIfNone).
template <class T>
void write_optional_member(Writer& w, std::string_view key, const std::optional<T>& v, NoneRule rule) {
  if (!v && rule == NoneRule::OmitIfNone) return;
  w.key(key);
  if (v)
    Codec<T>::write(w, *v);
  else
    w.null();
}

// Writes a record as an object, fields in declaration order.
template <class R>
void write_record(Writer& w, const Record<R>& rec, const R& v) {
  w.begin_object();
  for (const auto& f : rec.fields) {
    if (!f.write) continue;
    if (f.is_none && f.is_none(v)) {
      if (f.none_rule == NoneRule::OmitIfNone) continue;
      w.key(f.name);
      w.null();
      continue;
    }
    w.key(f.name);
    f.write(w, v);
  }
  w.end_object();
}

// ---------------------------------------------------------------- fields
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Required, or optional when M is std::optional.
template <class R, class M>
Field<R> field(std::string name, M R::*member) {
  Field<R> f;
  f.name = std::move(name);
  f.read = [member](Reader& r, R& out) { return Codec<M>::read(r, out.*member); };
  f.write = [member](Writer& w, const R& v) { Codec<M>::write(w, v.*member); };
  if constexpr (IsOptional<M>::value) {
    f.presence = Presence::Optional;
    f.set_absent = [member](R& out) { (out.*member).reset(); };
    f.is_none = [member](const R& v) { return !(v.*member).has_value(); };
  }
  return f;
}
// With an explicit requirement: Presence::Default keeps the value that R{}
// holds when the key is absent.
template <class R, class M>
Field<R> field(std::string name, M R::*member, Presence presence) {
  Field<R> f = field(std::move(name), member);
  f.presence = presence;
  if (presence == Presence::Default) f.set_absent = nullptr;
  return f;
}
// With a default value for an absent key.
template <class R, class M, class D>
requires std::convertible_to<D, M> &&
    (!std::same_as<std::remove_cvref_t<D>, Presence>)Field<R> field(std::string name, M R::*member, D default_value) {
  Field<R> f = field(std::move(name), member);
  f.presence = Presence::Default;
  f.set_absent = [member, d = M(std::move(default_value))](R& out) { out.*member = d; };
  return f;
}
// An integer member whose expectation text differs from its type's
// ("usize" for a u64 count).
template <class R, class I>
requires std::integral<I> Field<R> integer_field(std::string name, I R::*member, std::string expected,
                                                 Presence presence = Presence::Required) {
  Field<R> f = field(std::move(name), member, presence);
  f.read = [member, expected](Reader& r, R& out) -> std::expected<void, Error> {
    if constexpr (std::is_signed_v<I>) {
      TESSOR_ASSIGN_OR_RETURN(auto v,
                              r.read_signed(std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), expected));
      out.*member = static_cast<I>(v);
    } else {
      TESSOR_ASSIGN_OR_RETURN(auto v, r.read_unsigned(std::numeric_limits<I>::max(), expected));
      out.*member = static_cast<I>(v);
    }
    return {};
  };
  return f;
}
template <class R>
Field<R> usize_field(std::string name, std::uint64_t R::*member, Presence presence = Presence::Required) {
  return integer_field(std::move(name), member, "usize", presence);
}
// A field read and written by functions of your own. The reader is called
// at the value (white space not yet skipped); null handling is yours.
template <class R>
Field<R> field_with(std::string name, Presence presence, std::function<std::expected<void, Error>(Reader&, R&)> reader,
                    std::function<void(Writer&, const R&)> writer = {}, std::function<void(R&)> set_absent = {}) {
  Field<R> f;
  f.name = std::move(name);
  f.presence = presence;
  f.read = std::move(reader);
  f.write = std::move(writer);
  f.set_absent = std::move(set_absent);
  return f;
}

template <class T, class S>
VariantCase<T> struct_variant(std::string name, const Record<S>& rec) {
  VariantCase<T> c;
  c.name = std::move(name);
  c.unit = false;
  c.read_struct = [&rec](Reader& r, T& out) -> std::expected<void, Error> {
    S s{};
    if (auto e = read_record_into(r, rec, s); !e) return e;
    out = std::move(s);
    return {};
  };
  return c;
}

// ---------------------------------------------------------------- codecs
template <>
struct Codec<bool> {
  static std::expected<void, Error> read(Reader& r, bool& out) {
    TESSOR_ASSIGN_OR_RETURN(auto v, r.read_bool());
    out = v;
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
  static std::expected<void, Error> read(Reader& r, std::string& out) {
    TESSOR_ASSIGN_OR_RETURN(auto v, r.read_string());
    out = std::move(v);
    return {};
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

// A path string; one that holds a NUL byte names no file (the system would
// see only the text before it) and is refused:
// "invalid value: string \"a\\0b\", expected a path without NUL bytes".
std::expected<std::filesystem::path, Error> read_path(Reader& r);

template <>
struct Codec<std::filesystem::path> {
  static std::expected<void, Error> read(Reader& r, std::filesystem::path& out) {
    TESSOR_ASSIGN_OR_RETURN(out, read_path(r));
    return {};
  }
  static void write(Writer& w, const std::filesystem::path& v) { w.string(v.native()); }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static std::expected<void, Error> read(Reader& r, I& out) {
    if constexpr (std::is_signed_v<I>) {
      TESSOR_ASSIGN_OR_RETURN(auto v, r.read_signed(std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                                                    detail::integer_name<I>()));
      out = static_cast<I>(v);
    } else {
      TESSOR_ASSIGN_OR_RETURN(auto v, r.read_unsigned(std::numeric_limits<I>::max(), detail::integer_name<I>()));
      out = static_cast<I>(v);
    }
    return {};
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>)
      w.i64(v);
    else
      w.u64(v);
  }
};

template <>
struct Codec<double> {
  static std::expected<void, Error> read(Reader& r, double& out) {
    TESSOR_ASSIGN_OR_RETURN(auto v, r.read_f64("f64"));
    out = v;
    return {};
  }
  static void write(Writer& w, double v) { w.f64(v); }
};

template <>
struct Codec<float> {
  static std::expected<void, Error> read(Reader& r, float& out) {
    TESSOR_ASSIGN_OR_RETURN(auto v, r.read_f64("f32"));
    // Beyond the single-precision range the nearest value is an infinity of
    // the same sign (a plain conversion of such a double is undefined).
    constexpr double kFloatRoundsToInf = 3.4028235677973366e38;  // 2^128 - 2^103
    if (v >= kFloatRoundsToInf) {
      out = std::numeric_limits<float>::infinity();
    } else if (v <= -kFloatRoundsToInf) {
      out = -std::numeric_limits<float>::infinity();
    } else {
      out = static_cast<float>(v);
    }
    return {};
  }
  static void write(Writer& w, float v) { w.f32(v); }
};

template <>
struct Codec<Value> {
  static std::expected<void, Error> read(Reader& r, Value& out) {
    TESSOR_ASSIGN_OR_RETURN(auto v, read_value(r));
    out = std::move(v);
    return {};
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::expected<void, Error> read(Reader& r, std::optional<T>& out) {
    TESSOR_ASSIGN_OR_RETURN(auto n, r.take_null());
    if (n) {
      out.reset();
      return {};
    }
    T v{};
    if (auto e = Codec<T>::read(r, v); !e) return e;
    out = std::move(v);
    return {};
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::expected<void, Error> read(Reader& r, std::vector<T>& out) {
    if (auto e = r.begin_array("a sequence"); !e) return e;
    out.clear();
    bool first = true;
    for (;;) {
      TESSOR_ASSIGN_OR_RETURN(auto more, r.next_element(first));
      if (!more) break;
      T v{};
      if (auto e = Codec<T>::read(r, v); !e) return e;
      out.push_back(std::move(v));
    }
    return r.end_array();
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& x : v) Codec<T>::write(w, x);
    w.end_array();
  }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static std::string expecting() { return "an array of length " + std::to_string(N); }
  static std::expected<void, Error> read(Reader& r, std::array<T, N>& out) {
    if (auto e = r.begin_array(expecting()); !e) return e;
    bool first = true;
    for (std::size_t i = 0; i < N; ++i) {
      TESSOR_ASSIGN_OR_RETURN(auto more, r.next_element(first));
      if (!more) {
        r.close_peeked();
        return std::unexpected(r.error("invalid length " + std::to_string(i) + ", expected " + expecting()));
      }
      if (auto e = Codec<T>::read(r, out[i]); !e) return e;
    }
    return detail::end_fixed_array(r, N);
  }
  static void write(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const auto& x : v) Codec<T>::write(w, x);
    w.end_array();
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static std::expected<void, Error> read(Reader& r, std::pair<A, B>& out) {
    constexpr std::string_view exp = "a tuple of size 2";
    if (auto e = r.begin_array(exp); !e) return e;
    bool first = true;
    for (std::size_t i = 0; i < 2; ++i) {
      TESSOR_ASSIGN_OR_RETURN(auto more, r.next_element(first));
      if (!more) {
        r.close_peeked();
        return std::unexpected(r.error("invalid length " + std::to_string(i) + ", expected a tuple of size 2"));
      }
      auto e = i == 0 ? Codec<A>::read(r, out.first) : Codec<B>::read(r, out.second);
      if (!e) return e;
    }
    return detail::end_fixed_array(r, 2);
  }
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    w.end_array();
  }
};

template <class T, class Cmp>
struct Codec<std::map<std::string, T, Cmp>> {
  static std::expected<void, Error> read(Reader& r, std::map<std::string, T, Cmp>& out) {
    if (auto e = r.begin_object("a map"); !e) return e;
    out.clear();
    bool first = true;
    std::string key;
    for (;;) {
      TESSOR_ASSIGN_OR_RETURN(auto more, r.next_key(first, key));
      if (!more) break;
      if (auto e = r.colon(); !e) return e;
      T v{};
      if (auto e = Codec<T>::read(r, v); !e) return e;
      out.insert_or_assign(key, std::move(v));
    }
    return r.end_object();
  }
  static void write(Writer& w, const std::map<std::string, T, Cmp>& v) {
    w.begin_object();
    for (const auto& [k, x] : v) {
      w.key(k);
      Codec<T>::write(w, x);
    }
    w.end_object();
  }
};

template <class K, class T, class Cmp>
requires(std::is_integral_v<K> && !std::is_same_v<K, bool>) struct Codec<std::map<K, T, Cmp>> {
  static std::expected<void, Error> read(Reader& r, std::map<K, T, Cmp>& out) {
    if (auto e = r.begin_object("a map"); !e) return e;
    out.clear();
    bool first = true;
    std::string key;
    for (;;) {
      TESSOR_ASSIGN_OR_RETURN(auto more, r.next_key(first, key));
      if (!more) break;
      K k{};
      if constexpr (std::is_signed_v<K>) {
        TESSOR_ASSIGN_OR_RETURN(auto v, detail::signed_key(r, key, std::numeric_limits<K>::min(),
                                                           std::numeric_limits<K>::max(), detail::integer_name<K>()));
        k = static_cast<K>(v);
      } else {
        TESSOR_ASSIGN_OR_RETURN(auto v,
                                detail::unsigned_key(r, key, std::numeric_limits<K>::max(), detail::integer_name<K>()));
        k = static_cast<K>(v);
      }
      if (auto e = r.colon(); !e) return e;
      T v{};
      if (auto e = Codec<T>::read(r, v); !e) return e;
      out.insert_or_assign(k, std::move(v));
    }
    return r.end_object();
  }
  static void write(Writer& w, const std::map<K, T, Cmp>& v) {
    w.begin_object();
    for (const auto& [k, x] : v) {
      w.key(std::to_string(k));
      Codec<T>::write(w, x);
    }
    w.end_object();
  }
};

template <class R>
requires HasRecord<R>
struct Codec<R> {
  static std::expected<void, Error> read(Reader& r, R& out) { return read_record_into(r, json_record(Tag<R>{}), out); }
  static void write(Writer& w, const R& v) { write_record(w, json_record(Tag<R>{}), v); }
};

template <class E>
requires HasEnum<E>
struct Codec<E> {
  static std::expected<void, Error> read(Reader& r, E& out) {
    const EnumTable<E>& t = json_enum(Tag<E>{});
    struct Sink final : detail::VariantSink {
      const EnumTable<E>& t;
      E& out;
      Sink(const EnumTable<E>& tt, E& o) : t(tt), out(o) {}
      void set_unit(std::size_t i) override { out = t.variants[i].second; }
      std::expected<void, Error> read_struct(Reader&, std::size_t) override { return {}; }
    } sink(t, out);
    std::vector<detail::VariantInfo> info;
    info.reserve(t.variants.size());
    for (const auto& v : t.variants) info.push_back({v.first, true});
    return detail::read_variant_erased(r, info, sink);
  }
  static void write(Writer& w, const E& v) {
    const EnumTable<E>& t = json_enum(Tag<E>{});
    for (const auto& [name, e] : t.variants) {
      if (e == v) {
        w.string(name);
        return;
      }
    }
    w.null();
  }
};

template <class T>
requires HasVariants<T>
struct Codec<T> {
  static std::expected<void, Error> read(Reader& r, T& out) {
    const VariantTable<T>& t = json_variants(Tag<T>{});
    struct Sink final : detail::VariantSink {
      const VariantTable<T>& t;
      T& out;
      Sink(const VariantTable<T>& tt, T& o) : t(tt), out(o) {}
      void set_unit(std::size_t i) override { t.cases[i].set_unit(out); }
      std::expected<void, Error> read_struct(Reader& rd, std::size_t i) override {
        return t.cases[i].read_struct(rd, out);
      }
    } sink(t, out);
    std::vector<detail::VariantInfo> info;
    info.reserve(t.cases.size());
    for (const auto& c : t.cases) info.push_back({c.name, c.unit});
    return detail::read_variant_erased(r, info, sink);
  }
  static void write(Writer& w, const T& v) {
    const VariantTable<T>& t = json_variants(Tag<T>{});
    if (t.write)
      t.write(w, v);
    else
      w.null();
  }
};

}  // namespace json
