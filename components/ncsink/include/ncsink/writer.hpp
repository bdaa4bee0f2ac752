// One classic file while it is being written. The data goes to a temporary
// sibling of the target; finish() checks that nothing is missing, stores the
// record count, syncs and renames the file into place. A writer released
// without a successful finish() removes its temporary file, leaving the path
// as it was, and says so on standard error ("ncsink: PATH was dropped
// without finish(); its data was discarded and nothing was written to
// PATH").
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ncsink/error.hpp"
#include "ncsink/layout.hpp"
#include "ncsink/schema.hpp"

namespace ncsink {

// The values of one write call: packed values of `type` in the machine's
// native byte order (no alignment needed).
struct Payload {
  ClassicType type = ClassicType::Byte;
  std::span<const std::byte> bytes;

  [[nodiscard]] std::uint64_t count() const noexcept { return bytes.size() / element_size(type); }

  static Payload chars(std::string_view text) { return {ClassicType::Char, std::as_bytes(std::span(text))}; }
  static Payload of(std::span<const std::int8_t> v) { return {ClassicType::Byte, std::as_bytes(v)}; }
  static Payload of(std::span<const std::uint8_t> v) { return {ClassicType::UByte, std::as_bytes(v)}; }
  static Payload of(std::span<const std::int16_t> v) { return {ClassicType::Short, std::as_bytes(v)}; }
  static Payload of(std::span<const std::uint16_t> v) { return {ClassicType::UShort, std::as_bytes(v)}; }
  static Payload of(std::span<const std::int32_t> v) { return {ClassicType::Int, std::as_bytes(v)}; }
  static Payload of(std::span<const std::uint32_t> v) { return {ClassicType::UInt, std::as_bytes(v)}; }
  static Payload of(std::span<const std::int64_t> v) { return {ClassicType::Int64, std::as_bytes(v)}; }
  static Payload of(std::span<const std::uint64_t> v) { return {ClassicType::UInt64, std::as_bytes(v)}; }
  static Payload of(std::span<const float> v) { return {ClassicType::Float, std::as_bytes(v)}; }
  static Payload of(std::span<const double> v) { return {ClassicType::Double, std::as_bytes(v)}; }
};

// How finish() publishes the file: over whatever is at the path, or only
// when nothing is there yet.
enum class Publish { Replace, NoReplace };

// Size of the write buffer.
inline constexpr std::size_t kWriteBufferSize = 1048576;

class ClassicWriter {
 public:
  // Computes the layout (refusals leave the file system untouched), then
  // creates the temporary file with the header in the write buffer. The
  // schema is consumed either way.
  static std::expected<ClassicWriter, NcWriteError> create(std::string path, ClassicSchema schema,
                                                           Publish publish = Publish::Replace);

  ClassicWriter(ClassicWriter&&) noexcept;
  ClassicWriter& operator=(ClassicWriter&&) noexcept;
  ClassicWriter(const ClassicWriter&) = delete;
  ClassicWriter& operator=(const ClassicWriter&) = delete;
  // Releases an unfinished writer: warning line, temporary file removed.
  ~ClassicWriter();

  // A whole non-record variable.
  std::expected<void, NcWriteError> write_fixed_var_data(std::uint64_t variable_id, const Payload& payload);
  // One record of a record variable; records may come in any order.
  std::expected<void, NcWriteError> write_record(std::uint64_t record, std::uint64_t variable_id,
                                                 const Payload& payload);
  // One more than the highest record index written so far.
  [[nodiscard]] std::uint64_t num_records() const noexcept;
  // Consumes the writer whether it succeeds or fails.
  std::expected<void, NcWriteError> finish() &&;

  [[nodiscard]] const ClassicSchema& schema() const noexcept;
  [[nodiscard]] const ClassicLayout& layout() const noexcept;
  // Where the bytes go until finish().
  [[nodiscard]] const std::filesystem::path& temp_path() const noexcept;

  struct State;

 private:
  explicit ClassicWriter(std::unique_ptr<State> s) noexcept;
  std::unique_ptr<State> s_;
};

}  // namespace ncsink
