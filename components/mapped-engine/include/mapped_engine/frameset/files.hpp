// The two files of a frameset: "frames.f64", one headerless stream of
// little-endian doubles, and "frames.json", the header that says where each
// field of each frame lies in it. The stream is written to a temporary
// sibling while the frames are produced; publication writes frames.json to a
// temporary sibling of its own, renames the stream and then the header into
// place and synchronises the folder, so a run that is refused or killed
// never leaves a header over a partial stream, and one ended by a signal
// (whose way out waits for the two renames, base::SignalHold) leaves
// neither temporary nor a stream without its header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "json/value.hpp"
#include "mapped_engine/inputs/request.hpp"
#include "mapped_engine/common/refusal.hpp"

namespace mapped_engine {

inline constexpr std::string_view kFramesStreamName = "frames.f64";
inline constexpr std::string_view kFramesHeaderName = "frames.json";
inline constexpr std::string_view kWindowedFramesetSchema = "nimbra-mapped-windowed-frameset-v1";
// Values per conversion chunk (1 MiB of bytes).
inline constexpr std::size_t kStreamChunkValues = 131072;

class FramesetStream {
 public:
  // Creates the folder when needed and opens a temporary sibling of
  // frames.f64 inside it.
  static Outcome<FramesetStream> create(const std::filesystem::path& folder);

  // A moved-from stream owns no temporary file.
  FramesetStream(FramesetStream&& other) noexcept = default;
  FramesetStream& operator=(FramesetStream&&) = delete;
  FramesetStream(const FramesetStream&) = delete;
  FramesetStream& operator=(const FramesetStream&) = delete;
  // An unpublished stream removes its temporary file.
  ~FramesetStream() = default;

  // Appends the values (exact bit patterns, little-endian) and feeds the
  // digest; returns the offset of the first value.
  Outcome<std::uint64_t> write_values(std::span<const double> values);
  [[nodiscard]] std::uint64_t offset() const noexcept { return offset_; }
  // Synchronises the stream to disk; returns the stream's SHA-256.
  Outcome<std::string> finish();
  // Writes the header text to a temporary sibling of frames.json, then,
  // under a base::SignalHold (so that no signal ends the program between
  // them), renames the stream to frames.f64 and the header to frames.json,
  // synchronises the folder and runs `then` (the set's last file, if any).
  Outcome<void> publish(std::string_view header_text, const std::function<Outcome<void>()>& then = {});

 private:
  FramesetStream() = default;
  std::filesystem::path folder_;
  base::fs::StagedFile stream_;  // frames.f64 under its temporary name
  base::sha256::Hasher hasher_;
  std::uint64_t offset_ = 0;
  std::optional<std::string> digest_;
};

// The stream record: bytes, dtype "<f8", path "frames.f64", sha256.
json::Value stream_record(std::uint64_t bytes, std::string sha256);

// One field of one frame as its stream entry names it.
struct StreamFieldEntry {
  std::string name;
  std::string units;
  std::vector<std::string> axes;
  std::string location;
  std::string staggering;
  std::vector<std::string> source_references;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::vector<std::uint64_t> shape;
  std::string sha256;
  std::uint64_t missing_count = 0;
  // Present for a field cut by an atmospheric window: the complete field.
  struct Original {
    std::uint64_t missing_count = 0;
    std::string sha256;
    std::vector<std::uint64_t> shape;
  };
  std::optional<Original> original;
};

json::Value stream_field_entry_json(const StreamFieldEntry& entry);

// The frames.json text: two-blank indentation, keys in byte order, no final
// line break; non-finite doubles are null.
std::string frameset_header_text(const json::Value& header);

}  // namespace mapped_engine
