// Attributes: gathering an object's attribute messages (compact and dense),
// the attribute record, and reading its value as numbers or text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "layra/error.hpp"
#include "layra/file.hpp"
#include "layra/types.hpp"

namespace layra {

struct Hdf5Attribute {
  std::string name;
  // [] scalar, [0] null, the current dimensions of a simple dataspace.
  std::vector<std::uint64_t> shape;
  Bytes data;
  Datatype datatype;
  // Set when the value is a single variable-length string whose heap
  // object could not be read; text reads then fail with this error.
  std::optional<Hdf5Error> unresolved;
  // Set when `data` holds the resolved bytes of a single variable-length
  // string instead of its stored reference.
  bool vlen_resolved = false;
};

// Compact attribute messages in header order, then the dense ones in the
// order of the first usable index tree. A dense record that cannot be read
// fails the gathering with InvalidData. The dense records decode at most
// `decode_limit` bytes of a filtered heap in all (give the file's read
// limit, OpenOptions::max_read_bytes).
Result<std::vector<AttributeMessage>> collect_attribute_messages(const ObjectHeader& header,
                                                                 const StorageBackend& storage,
                                                                 std::uint8_t size_of_offsets,
                                                                 std::uint8_t size_of_lengths,
                                                                 std::uint64_t decode_limit = kDefaultMaxReadBytes);

// Two attributes of one name on one object leave it unknown which one is
// meant: InvalidData "{owner} holds two attributes named '{name}'" (owner:
// "group /how", "dataset data").
Status check_unique_attribute_names(const std::vector<AttributeMessage>& messages, std::string_view owner);

Hdf5Attribute attribute_from_message(const AttributeMessage& message, const StorageBackend& storage,
                                     std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);
std::vector<Hdf5Attribute> attributes_from_messages(std::vector<AttributeMessage> messages,
                                                    const StorageBackend& storage, std::uint8_t size_of_offsets,
                                                    std::uint8_t size_of_lengths);

// The bytes a variable-length reference names (cut to its length); empty
// for index 0 or an undefined address; none when it cannot be resolved.
// The length a reference holds counts elements: the cut is right for
// sequences of 1-byte elements (variable-length strings), which are all
// its callers read.
std::optional<Bytes> resolve_vlen_value(std::span<const std::uint8_t> value, const StorageBackend& storage,
                                        std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);

std::uint64_t attribute_element_count(const Hdf5Attribute& a);

// The reads of an attribute's value. An attribute whose datatype cannot be
// read (an undefined version, fixed-point bits outside the element) lists
// with the object that holds it; each of its reads fails with the datatype's
// error (check_datatype_readable).
// One typed read per element type (i8, u8, i16, u16, i32, u32, i64, u64,
// f32, f64).
template <class T>
Result<std::vector<T>> attribute_read_values(const Hdf5Attribute& a);

// The single value of a numeric attribute widened to f64: fixed-point of 1,
// 2, 4 or 8 bytes (either sign and byte order), floating-point of 4 or 8
// bytes. TypeMismatch otherwise: expected "f32 or f64" for another float
// size, "numeric" for another class, "scalar" when it holds not one value.
Result<double> attribute_as_f64(const Hdf5Attribute& a);
// The first element of a numeric attribute widened to f64, for the same
// datatypes as attribute_as_f64 and with its refusals of other datatypes;
// an attribute of any number of elements gives its first. A numeric
// attribute of no element fails with InvalidData "attribute '{name}' holds
// no value", one whose bytes end before the first with the element
// decoder's error.
Result<double> read_f64(const Hdf5Attribute& a);

// Element `index` of an attribute's value bytes as type T, in the
// datatype's byte order (element decoder of the typed reads). A datatype
// that T cannot read fails with the decoder's error first; bytes that end
// before the element fail with InvalidData "attribute data too short: need
// {(index + 1) * size of T} bytes, have {length}".
template <class T>
Result<T> decode_attribute_element(const Datatype& datatype, std::span<const std::uint8_t> data, std::uint64_t index);

Result<std::string> attribute_read_string(const Hdf5Attribute& a);
Result<std::vector<std::string>> attribute_read_string_array(const Hdf5Attribute& a);

// Every element of a variable-length string attribute (a VarLen over a
// 1-byte FixedPoint, or a variable-size String), each read from the global
// heap. A reference that cannot be resolved fails with InvalidData.
Result<std::vector<std::string>> attribute_read_vlen_strings(const Hdf5Attribute& a, const StorageBackend& storage,
                                                             std::uint8_t size_of_offsets,
                                                             std::uint8_t size_of_lengths);

Result<std::string> decode_fixed_string(std::span<const std::uint8_t> bytes, StringPadding padding);
Result<std::string> decode_vlen_string(std::span<const std::uint8_t> bytes);
// The text of one variable-length string reference (index 0 or an
// undefined address give the empty text; a missing heap object fails).
Result<std::string> vlen_string_from_reference(std::span<const std::uint8_t> reference, const StorageBackend& storage,
                                               std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
                                               StringPadding padding);

extern template Result<std::int8_t> decode_attribute_element<std::int8_t>(const Datatype&,
                                                                          std::span<const std::uint8_t>, std::uint64_t);
extern template Result<std::uint8_t> decode_attribute_element<std::uint8_t>(const Datatype&,
                                                                            std::span<const std::uint8_t>,
                                                                            std::uint64_t);
extern template Result<std::int16_t> decode_attribute_element<std::int16_t>(const Datatype&,
                                                                            std::span<const std::uint8_t>,
                                                                            std::uint64_t);
extern template Result<std::uint16_t> decode_attribute_element<std::uint16_t>(const Datatype&,
                                                                              std::span<const std::uint8_t>,
                                                                              std::uint64_t);
extern template Result<std::int32_t> decode_attribute_element<std::int32_t>(const Datatype&,
                                                                            std::span<const std::uint8_t>,
                                                                            std::uint64_t);
extern template Result<std::uint32_t> decode_attribute_element<std::uint32_t>(const Datatype&,
                                                                              std::span<const std::uint8_t>,
                                                                              std::uint64_t);
extern template Result<std::int64_t> decode_attribute_element<std::int64_t>(const Datatype&,
                                                                            std::span<const std::uint8_t>,
                                                                            std::uint64_t);
extern template Result<std::uint64_t> decode_attribute_element<std::uint64_t>(const Datatype&,
                                                                              std::span<const std::uint8_t>,
                                                                              std::uint64_t);
extern template Result<float> decode_attribute_element<float>(const Datatype&, std::span<const std::uint8_t>,
                                                              std::uint64_t);
extern template Result<double> decode_attribute_element<double>(const Datatype&, std::span<const std::uint8_t>,
                                                                std::uint64_t);
extern template Result<std::vector<std::int8_t>> attribute_read_values<std::int8_t>(const Hdf5Attribute&);
extern template Result<std::vector<std::uint8_t>> attribute_read_values<std::uint8_t>(const Hdf5Attribute&);
extern template Result<std::vector<std::int16_t>> attribute_read_values<std::int16_t>(const Hdf5Attribute&);
extern template Result<std::vector<std::uint16_t>> attribute_read_values<std::uint16_t>(const Hdf5Attribute&);
extern template Result<std::vector<std::int32_t>> attribute_read_values<std::int32_t>(const Hdf5Attribute&);
extern template Result<std::vector<std::uint32_t>> attribute_read_values<std::uint32_t>(const Hdf5Attribute&);
extern template Result<std::vector<std::int64_t>> attribute_read_values<std::int64_t>(const Hdf5Attribute&);
extern template Result<std::vector<std::uint64_t>> attribute_read_values<std::uint64_t>(const Hdf5Attribute&);
extern template Result<std::vector<float>> attribute_read_values<float>(const Hdf5Attribute&);
extern template Result<std::vector<double>> attribute_read_values<double>(const Hdf5Attribute&);

}  // namespace layra
