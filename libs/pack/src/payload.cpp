/*
 * Builds a payload together with its index, and proves that an index read from a file fits its
 * payload. Each push appends the values' bytes and records where they landed, so offsets follow
 * the order of the pushes while the index itself is sorted by name. On reading, the JSON layer
 * only gives the entries their types; whether shape, byte count and extent agree is settled by
 * check_array_entries, which should run before offsets from a file are used to reach into the
 * payload.
 */
#include "pack/payload.hpp"

#include <bit>
#include <cstring>

#include "base/checked.hpp"
#include "base/text/debug_quote.hpp"

namespace pack {

// The record is built once, on the first call, and the returned reference stays valid afterwards.
// Its field order is also the order of the keys written and of the four-value array form.
const json::Record<ArrayEntry>& json_record(json::Tag<ArrayEntry>) {
  using E = ArrayEntry;
  static const json::Record<E> r{"ArrayEntry",
                                 {
                                     json::field("dtype", &E::dtype),
                                     json::field("shape", &E::shape),
                                     json::field("offset", &E::offset),
                                     json::field("bytes", &E::bytes),
                                 }};
  return r;
}

std::expected<ArrayIndex, json::Error> read_array_index(const json::Value& v, json::ReaderOptions options) {
  return json::from_value<ArrayIndex>(v, std::move(options));
}

std::expected<ArrayIndex, json::Error> read_array_index(json::Reader& r) { return json::read<ArrayIndex>(r); }

namespace {

// Appends the values' little-endian bytes in one growth of the buffer.
template <class T>
void append_le(Bytes& payload, std::span<const T> values) {
  // The old size is taken before the resize, and the data pointer after it, since growing may move
  // the buffer.
  const std::size_t at = payload.size();
  payload.resize(at + values.size_bytes());
  if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(payload.data() + at, values.data(), values.size_bytes());
  } else {
    for (std::size_t i = 0; i < values.size(); ++i) {
      auto raw = std::bit_cast<std::array<std::byte, sizeof(T)>>(values[i]);
      for (std::size_t k = 0; k < sizeof(T); ++k) payload[at + i * sizeof(T) + k] = raw[sizeof(T) - 1 - k];
    }
  }
}

template <class T>
void push(PayloadBuilder& b, std::string name, std::span<const T> values, std::vector<std::uint64_t> shape,
          const char* dtype) {
  // Must be read before the append. Pushing 48, 6 and 12 bytes gives offsets 0, 48 and 54; the
  // last is no multiple of 4, so a reader cannot count on aligned floats.
  const std::uint64_t offset = b.payload.size();
  append_le(b.payload, values);
  b.arrays.insert_or_assign(std::move(name), ArrayEntry{dtype, std::move(shape), offset, values.size_bytes()});
}

}  // namespace

void push_f64_array(PayloadBuilder& b, std::string name, std::span<const double> values,
                    std::vector<std::uint64_t> shape) {
  push(b, std::move(name), values, std::move(shape), "<f8");
}

void push_f32_array(PayloadBuilder& b, std::string name, std::span<const float> values,
                    std::vector<std::uint64_t> shape) {
  push(b, std::move(name), values, std::move(shape), "<f4");
}

void push_u8_array(PayloadBuilder& b, std::string name, std::span<const std::uint8_t> values,
                   std::vector<std::uint64_t> shape) {
  push(b, std::move(name), values, std::move(shape), "<u1");
}

std::size_t element_size(std::string_view dtype) noexcept {
  if (dtype == "<f8") return 8;
  if (dtype == "<f4") return 4;
  if (dtype == "<u1") return 1;
  return 0;
}

std::string shape_text(std::span<const std::uint64_t> shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

std::expected<void, std::string> check_array_entries(const ArrayIndex& index, std::uint64_t payload_len,
                                                     std::span<const std::string_view> dtypes) {
  static constexpr std::string_view kObsTypes[] = {"<f8", "<u1"};
  // An empty list selects the default types, so it cannot mean that no type is allowed; "<f4"
  // passes only when the caller lists it.
  if (dtypes.empty()) dtypes = kObsTypes;
  for (const auto& [name, e] : index) {
    // Names and dtypes come from the file: control characters are escaped.
    const auto fail = [&name](std::string rest) {
      return std::unexpected("pack array " + base::debug_escape(name) + " " + rest);
    };
    bool known = false;
    for (auto d : dtypes) known = known || d == e.dtype;
    // A size of 0 marks a type without a known width, refused even if the caller listed it.
    const std::size_t size = element_size(e.dtype);
    if (!known || size == 0)
      return fail("declares dtype " + base::debug_escape(e.dtype) + ", which this build does not write");
    if (e.shape.empty()) return fail("declares no shape");
    std::uint64_t count = 1;
    // The product is checked step by step from the left, so {2^32, 2^32, 0} overflows before its
    // zero is reached, while {0, 2^32, 2^32} gives a count of 0.
    for (std::uint64_t d : e.shape) {
      auto next = base::checked_mul<std::uint64_t>(count, d);
      if (!next) return fail("shape overflows");
      count = *next;
    }
    auto expected = base::checked_mul<std::uint64_t>(count, size);
    if (!expected) return fail("byte count overflows");
    // A shape of [2, 3] in "<f8" is 6 elements and must state 48 bytes.
    if (e.bytes != *expected) {
      return fail("declares shape " + shape_text(e.shape) + " of " + base::debug_escape(e.dtype) + " (" +
                  std::to_string(count) + " elements, " + std::to_string(*expected) + " bytes) but states " +
                  std::to_string(e.bytes) + " bytes");
    }
    // A plain sum could wrap to a small end and pass the test below. An end equal to the payload
    // length is accepted: offset 54 with 12 bytes fits a 66-byte payload, offset 55 does not.
    auto end = base::checked_add<std::uint64_t>(e.offset, e.bytes);
    if (!end) return fail("extent overflows");
    if (*end > payload_len) {
      return fail("spans bytes " + std::to_string(e.offset) + ".." + std::to_string(*end) + " of a " +
                  std::to_string(payload_len) + "-byte payload");
    }
  }
  return {};
}

}  // namespace pack
