// Writing and publishing the frame stream and its header.
#include "mapped_engine/frameset/files.hpp"
#include "base/program/ending_signals.hpp"
#include "base/result.hpp"

#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "json/writer.hpp"
#include "mapped_engine/common/digests.hpp"

namespace mapped_engine {

namespace {

// Writes field values to a staged stream file, hashing them on the way, and puts the stream and
// its JSON header in place under their final names. A FramesetStream goes through create, any
// number of write_values calls, finish and then publish; the running offset and hash it keeps tie
// the header's records to the bytes written. The JSON builders below describe that same layout.
Refusal refuse_output(std::string message) { return refuse(RefusalClass::MissingInput, std::move(message)); }

std::string path_text(const std::filesystem::path& p) { return base::fs::display_path(p); }

json::Value shape_json(std::span<const std::uint64_t> shape) {
  json::Value::Array a;
  for (const auto n : shape) a.emplace_back(n);
  return a;
}

json::Value texts_json(std::span<const std::string> texts) {
  json::Value::Array a;
  for (const auto& t : texts) a.emplace_back(t);
  return a;
}

}  // namespace

// Nothing appears under the final stream name yet; the values go to a staged file until publish
// renames it.
Outcome<FramesetStream> FramesetStream::create(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // When no error code was set but the path is still not a directory, ENOTDIR supplies the reason
  // for the message.
  if (ec || !std::filesystem::is_directory(folder))
    return std::unexpected(refuse_output("cannot create output directory " + path_text(folder) + ": " +
                                         base::fs::os_error_text(ec ? ec.value() : ENOTDIR)));
  FramesetStream s;
  s.folder_ = folder;
  const auto target = folder / kFramesStreamName;
  auto created = base::fs::StagedFile::create(target);
  if (!created)
    return std::unexpected(
        refuse_output("cannot write " + path_text(target) + ": " + base::fs::os_error_text(created.error().code)));
  s.stream_ = std::move(*created);
  return s;
}

// Appends the values as little-endian 64-bit floats and returns the byte offset where they begin.
// On a new stream, 10 values return 0 and move the offset to 80; 5 more return 80 and move it to
// 120. An empty span writes nothing and returns the current offset. After a failure the hash may
// cover bytes that were not written, so the stream cannot be continued.
Outcome<std::uint64_t> FramesetStream::write_values(std::span<const double> values) {
  const std::uint64_t start = offset_;
  std::vector<std::byte> chunk;
  // The buffer is sized for the largest chunk needed, so a short field does not allocate a full
  // one; the last chunk uses just its first n * 8 bytes.
  chunk.resize(std::min(values.size(), kStreamChunkValues) * 8);
  for (std::size_t at = 0; at < values.size(); at += kStreamChunkValues) {
    const std::size_t n = std::min(kStreamChunkValues, values.size() - at);
    for (std::size_t k = 0; k < n; ++k) {
      std::uint64_t bits = std::bit_cast<std::uint64_t>(values[at + k]);
      // Swapping on big-endian machines keeps both file and digest the same on every platform.
      if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
      std::memcpy(chunk.data() + k * 8, &bits, 8);
    }
    const std::span<const std::byte> bytes(chunk.data(), n * 8);
    hasher_.update(bytes);
    if (auto w = base::fs::write_all(stream_.fd(), bytes); !w)
      return std::unexpected(
          refuse_output("cannot write the frame stream: " + base::fs::os_error_text(w.error().code)));
    offset_ += n * 8;
  }
  return start;
}

// Closes the hash over everything written so far. Values written after this would be in the file
// but not in the digest.
Outcome<std::string> FramesetStream::finish() {
  if (auto s = base::fs::fsync_file(stream_.fd()); !s)
    return std::unexpected(refuse_output("cannot flush the frame stream: " + base::fs::os_error_text(s.error().code)));
  digest_ = hex_digest(hasher_.finish());
  return *digest_;
}

// Expects header_text to describe the finished stream already. Errors before the first rename
// leave the final names untouched; later ones do not undo a rename that has been made.
Outcome<void> FramesetStream::publish(std::string_view header_text, const std::function<Outcome<void>()>& then) {
  // A caller that needed the digest for its header has called finish already, and the hash must
  // not be finished twice.
  if (!digest_) {
    TESSOR_TRY(finish());
  }
  const auto stream_path = folder_ / kFramesStreamName;
  const auto header_path = folder_ / kFramesHeaderName;
  const auto cannot_write_header = [&](int code) {
    return std::unexpected(
        refuse_output("cannot write " + path_text(header_path) + ": " + base::fs::os_error_text(code)));
  };
  // The header is written whole first, so that the two renames follow one
  // another.
  auto header = base::fs::StagedFile::create(header_path);
  if (!header) return cannot_write_header(header.error().code);
  const auto* bytes = reinterpret_cast<const std::byte*>(header_text.data());
  if (auto w = base::fs::write_all(header->fd(), {bytes, header_text.size()}); !w)
    return cannot_write_header(w.error().code);
  if (auto s = base::fs::fsync_file(header->fd()); !s) return cannot_write_header(s.error().code);
  if (auto c = header->close(); !c) return cannot_write_header(c.error().code);
  // The stream was flushed by finish(); its descriptor goes before the renames.
  (void)stream_.close();
  // The two renames and what follows them are not cut apart by a signal.
  const base::SignalHold hold;
  // The stream goes first, so that a new header never appears before the values it describes.
  if (auto r = base::fs::rename_replace(stream_.path(), stream_path); !r)
    return std::unexpected(
        refuse_output("cannot write " + path_text(stream_path) + ": " + base::fs::os_error_text(r.error().code)));
  stream_.published();
  if (auto r = base::fs::rename_replace(header->path(), header_path); !r) return cannot_write_header(r.error().code);
  header->published();
  // Syncing the folder makes the renames themselves durable; the earlier fsync calls covered only
  // the files' contents.
  if (auto d = base::fs::sync_directory(folder_); !d)
    return std::unexpected(refuse_output("cannot flush the frame stream: " + base::fs::os_error_text(d.error().code)));
  // Runs while signals are still held and both files are in place. Its error becomes the result,
  // but the published files stay.
  if (then) return then();
  return {};
}

json::Value stream_record(std::uint64_t bytes, std::string sha256) {
  json::Value::Object o;
  o.emplace("bytes", bytes);
  // States the byte order and width that write_values produces.
  o.emplace("dtype", "<f8");
  o.emplace("path", std::string(kFramesStreamName));
  o.emplace("sha256", std::move(sha256));
  return o;
}

// Offset and length count bytes within the stream, while shape counts values, so length is 8 times
// the product of the shape.
json::Value stream_field_entry_json(const StreamFieldEntry& e) {
  json::Value::Object o;
  o.emplace("axes", texts_json(e.axes));
  o.emplace("dtype", "<f8");
  o.emplace("length", e.length);
  o.emplace("location", e.location);
  o.emplace("missing_count", e.missing_count);
  o.emplace("name", e.name);
  o.emplace("offset", e.offset);
  // Present only for a field that was cut to a window; it keeps the shape, digest and missing
  // count of the whole field beside those of the written part.
  if (e.original) {
    json::Value::Object orig;
    orig.emplace("missing_count", e.original->missing_count);
    orig.emplace("sha256", e.original->sha256);
    orig.emplace("shape", shape_json(e.original->shape));
    orig.emplace("validation", "complete-canonical-field-before-window-v1");
    o.emplace("original", std::move(orig));
  }
  o.emplace("sha256", e.sha256);
  o.emplace("shape", shape_json(e.shape));
  o.emplace("source_references", texts_json(e.source_references));
  o.emplace("staggering", e.staggering);
  o.emplace("units", e.units);
  return o;
}

std::string frameset_header_text(const json::Value& header) {
  return json::to_text(header, json::Layout::Pretty, json::FloatForm::JsonPlus, false);
}

}  // namespace mapped_engine
