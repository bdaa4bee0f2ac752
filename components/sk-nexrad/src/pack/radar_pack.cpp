// The radar sweep pack container on the shared pack file.
#include "sk_nexrad/pack/radar_pack.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/text/debug_quote.hpp"
#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/hash/sha256.hpp"
#include "base/result.hpp"
#include "pack/container.hpp"
#include "pack/payload.hpp"
#include "sk_obs/common.hpp"

namespace sk_nexrad {
namespace {

std::span<const std::byte> text_bytes(const std::string& s) {
  return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

std::expected<void, NexradError> check_schema(const PackMeta& meta) {
  const std::string& schema = meta.schema;
  if (schema != kSweepsSchemaV1 && schema != kSweepsSchemaV2 && schema != kSweepsSchemaV3) {
    return std::unexpected(invalid_data_error("radar sweep pack declares schema " + base::debug_quote(schema) +
                                              ", expected " + base::debug_quote(kSweepsSchemaV1) + ", " +
                                              base::debug_quote(kSweepsSchemaV2) + " or " +
                                              base::debug_quote(kSweepsSchemaV3)));
  }
  const bool censored = schema != kSweepsSchemaV1;
  for (const SweepEntry& s : meta.sweeps) {
    for (const MomentEntry& m : s.moments) {
      if (m.censor_array.has_value() != censored) {
        return std::unexpected(invalid_data_error(
            fmt::format("radar sweep pack declares schema {} but sweep {} moment {} {} a censor plane; the schema "
                        "string and the arrays must agree",
                        base::debug_quote(schema), s.sweep_index, m.product, censored ? "is missing" : "carries")));
      }
    }
  }
  if (meta.params.censor_flags != censored) {
    return std::unexpected(invalid_data_error("radar sweep pack declares schema " + base::debug_quote(schema) +
                                              " but params.censor_flags is " +
                                              (meta.params.censor_flags ? "true" : "false")));
  }
  return {};
}

// The members that the reader takes as plain numbers, where a value that is
// not finite would be written as null and refused on reading: such a pack is
// refused before a byte of it is written, naming the member. The limits of
// params read null as unbounded and the Nyquist velocity reads null as
// absent, so they are not checked.
std::expected<void, NexradError> check_finite_members(const PackMeta& meta) {
  auto refuse = [](const std::string& member, double value) {
    return std::unexpected(invalid_data_error(
        fmt::format("radar sweep pack {} is {}; the pack reader refuses a value that is not finite there, so the "
                    "pack is not written",
                    member, base::num::display_float(value))));
  };
  const std::pair<const char*, double> site[] = {
      {"site.lat_deg", meta.site.lat_deg}, {"site.lon_deg", meta.site.lon_deg}, {"site.alt_m", meta.site.alt_m}};
  for (const auto& [member, value] : site) {
    if (!std::isfinite(value)) return refuse(member, value);
  }
  for (const SweepEntry& s : meta.sweeps) {
    if (!std::isfinite(s.elevation_angle_deg)) {
      return refuse(fmt::format("sweep {} elevation_angle_deg", s.sweep_index), s.elevation_angle_deg);
    }
    for (const MomentEntry& m : s.moments) {
      if (!std::isfinite(m.first_gate_range_m)) {
        return refuse(fmt::format("sweep {} moment {} first_gate_range_m", s.sweep_index, m.product),
                      m.first_gate_range_m);
      }
      if (!std::isfinite(m.gate_size_m)) {
        return refuse(fmt::format("sweep {} moment {} gate_size_m", s.sweep_index, m.product), m.gate_size_m);
      }
    }
  }
  return {};
}

}  // namespace

namespace {

// The start of a pack file: the 64-byte header for a payload of
// `payload_bytes` and the compact metadata that follows it.
struct PackHead {
  std::array<std::byte, pack::kHeaderBytes> header{};
  std::string metadata;
};

std::expected<PackHead, NexradError> encode_pack_head(const PackMeta& meta, std::uint64_t payload_bytes) {
  TESSOR_TRY(check_finite_members(meta));
  PackHead head;
  head.metadata.reserve(128);
  serialize_pack_meta(meta, head.metadata);
  const auto header = pack::encode_pack_header(kRadarPackMagic, head.metadata.size(), payload_bytes);
  if (!header) return std::unexpected(invalid_data_error(header.error().message()));
  head.header = *header;
  return head;
}

}  // namespace

std::expected<std::vector<std::byte>, NexradError> encode_radar_sweep_pack(const PackMeta& meta,
                                                                           std::span<const std::byte> payload) {
  TESSOR_ASSIGN_OR_RETURN(const PackHead head, encode_pack_head(meta, payload.size()));
  std::vector<std::byte> file;
  file.reserve(head.header.size() + head.metadata.size() + payload.size());
  const std::span<const std::byte> text = text_bytes(head.metadata);
  file.insert(file.end(), head.header.begin(), head.header.end());
  file.insert(file.end(), text.begin(), text.end());
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

namespace {

// The one writer of every form: the header and the metadata, then the
// payload's pieces where they lie (small ones gathered into batches), then
// the atomic commit. With `digested` (the metadata itself) and a pending
// digest, the metadata goes out with a stand-in digest of the same length
// and is written again over it once the digest is ready.
std::expected<std::uint64_t, NexradError> write_pack_pieces(const std::filesystem::path& path, const PackMeta& meta,
                                                            std::span<const std::span<const std::byte>> pieces,
                                                            PackMeta* digested, const PendingRadarDigest* digest) {
  auto io_error = [](const base::fs::SysError& e) { return NexradError{ErrorKind::Io, "i/o error: " + e.located()}; };
  std::uint64_t payload_bytes = 0;
  for (const auto& piece : pieces) payload_bytes += piece.size();
  if (digested != nullptr) digested->content_sha256.assign(64, '0');
  TESSOR_ASSIGN_OR_RETURN(const PackHead head, encode_pack_head(meta, payload_bytes));
  auto writer = base::fs::AtomicFileWriter::open(path, base::fs::Parents::Create);
  if (!writer) return std::unexpected(io_error(writer.error()));
  if (auto w = writer->write(head.header); !w) return std::unexpected(io_error(w.error()));
  if (auto w = writer->write(text_bytes(head.metadata)); !w) return std::unexpected(io_error(w.error()));

  // Small pieces are gathered into a batch so that they do not each cost a
  // write; a piece of a quarter batch or more goes out where it lies.
  constexpr std::size_t kBatch = std::size_t{1} << 20;
  std::vector<std::byte> batch(kBatch);
  std::size_t filled = 0;
  // The disk is handed what has been written every few megabytes, so that it
  // works beside the writes and the commit's flush finds little left to do.
  constexpr std::size_t kWriteback = std::size_t{16} << 20;
  std::size_t unsent = 0;
  auto write = [&](std::span<const std::byte> bytes) -> std::expected<void, base::fs::SysError> {
    auto w = writer->write(bytes);
    if (w && (unsent += bytes.size()) >= kWriteback) {
      writer->start_writeback();
      unsent = 0;
    }
    return w;
  };
  auto flush = [&]() -> std::expected<void, base::fs::SysError> {
    const std::span<const std::byte> ready(batch.data(), filled);
    filled = 0;
    return write(ready);
  };
  for (std::span<const std::byte> piece : pieces) {
    if (piece.size() >= kBatch / 4) {
      if (filled > 0) {
        if (auto w = flush(); !w) return std::unexpected(io_error(w.error()));
      }
      if (auto w = write(piece); !w) return std::unexpected(io_error(w.error()));
      continue;
    }
    if (piece.size() > kBatch - filled) {
      if (auto w = flush(); !w) return std::unexpected(io_error(w.error()));
    }
    if (piece.empty()) continue;  // an empty piece may have no address at all
    std::memcpy(batch.data() + filled, piece.data(), piece.size());
    filled += piece.size();
  }
  if (filled > 0) {
    if (auto w = flush(); !w) return std::unexpected(io_error(w.error()));
  }
  writer->start_writeback();
  if (digested != nullptr) {
    digested->content_sha256 = digest->get();
    std::string final_text;
    final_text.reserve(head.metadata.size());
    serialize_pack_meta(*digested, final_text);
    if (final_text.size() != head.metadata.size()) {
      return std::unexpected(invalid_data_error("pack metadata changed length when its digest was filled in"));
    }
    if (auto w = writer->write_at(pack::kHeaderBytes, text_bytes(final_text)); !w) {
      return std::unexpected(io_error(w.error()));
    }
  }
  if (auto c = writer->commit(); !c) return std::unexpected(io_error(c.error()));
  return pack::kHeaderBytes + head.metadata.size() + payload_bytes;
}

}  // namespace

std::expected<std::uint64_t, NexradError> write_radar_sweep_pack(const std::filesystem::path& path,
                                                                 const PackMeta& meta,
                                                                 std::span<const std::byte> payload) {
  const std::span<const std::byte> whole[] = {payload};
  return write_pack_pieces(path, meta, whole, nullptr, nullptr);
}

std::expected<std::uint64_t, NexradError> write_radar_sweep_pack(const std::filesystem::path& path,
                                                                 const PackMeta& meta,
                                                                 std::span<const std::span<const std::byte>> pieces) {
  return write_pack_pieces(path, meta, pieces, nullptr, nullptr);
}

std::expected<std::uint64_t, NexradError> write_radar_sweep_pack(const std::filesystem::path& path, PackMeta& meta,
                                                                 std::span<const std::span<const std::byte>> pieces,
                                                                 const PendingRadarDigest& digest) {
  if (!digest.valid()) return write_pack_pieces(path, meta, pieces, nullptr, nullptr);
  return write_pack_pieces(path, meta, pieces, &meta, &digest);
}

namespace {

// The smallest usable value (finite and positive) of a per-radial Nyquist
// array already proven to lie inside the payload, or none.
using NyquistMinimum = std::function<std::optional<float>(const ArrayEntry&)>;

// Whether a sweep's per-radial Nyquist array passes the checks that need no
// payload byte: its name, type, shape and extent.
std::expected<void, NexradError> check_nyquist_entry(const SweepEntry& s, const PackMeta& meta, std::uint64_t p) {
  const std::string& name = *s.nyquist_by_radial_array;
  const auto it = meta.arrays.find(name);
  if (it == meta.arrays.end()) {
    return std::unexpected(invalid_data_error(
        fmt::format("radar sweep pack sweep {} names per-radial Nyquist array {}, which is not in the array index",
                    s.sweep_index, base::debug_quote(name))));
  }
  const ArrayEntry& a = it->second;
  if (a.dtype != "<f4" || a.shape.size() != 1 || a.shape[0] != s.radial_count) {
    return std::unexpected(invalid_data_error(
        fmt::format("radar sweep pack sweep {} per-radial Nyquist array {} is {} {}, expected \"<f4\" [{}]",
                    s.sweep_index, base::debug_quote(name), a.dtype, pack::shape_text(a.shape), s.radial_count)));
  }
  const auto want = base::checked_mul<std::uint64_t>(s.radial_count, 4);
  if (!want || a.bytes != *want || !base::range_within(a.offset, a.bytes, p)) {
    return std::unexpected(invalid_data_error(
        fmt::format("radar sweep pack sweep {} per-radial Nyquist array {} declares {} bytes at offset {} inside a "
                    "{}-byte payload",
                    s.sweep_index, base::debug_quote(name), a.bytes, a.offset, p)));
  }
  return {};
}

std::expected<void, NexradError> check_nyquist_with(const PackMeta& meta, std::uint64_t p,
                                                    const NyquistMinimum& minimum) {
  for (const SweepEntry& s : meta.sweeps) {
    if (!s.nyquist_by_radial_array) continue;
    TESSOR_TRY(check_nyquist_entry(s, meta, p));
    const std::optional<float> smallest = minimum(meta.arrays.at(*s.nyquist_by_radial_array));
    if (!smallest) {
      return std::unexpected(invalid_data_error(
          fmt::format("radar sweep pack sweep {} carries a per-radial Nyquist array with no usable value in it; a "
                      "present array asserts the originals were kept",
                      s.sweep_index)));
    }
    if (!s.nyquist_velocity_ms) {
      return std::unexpected(invalid_data_error(
          fmt::format("radar sweep pack sweep {} carries per-radial Nyquist values bottoming out at {} but declares "
                      "no nyquist_velocity_ms; the scalar is defined as that array's minimum",
                      s.sweep_index, base::num::display_float(*smallest))));
    }
    if (!(std::fabs(*s.nyquist_velocity_ms - static_cast<double>(*smallest)) <= 0.001)) {
      return std::unexpected(invalid_data_error(fmt::format(
          "radar sweep pack sweep {} declares nyquist_velocity_ms {} but its per-radial array bottoms out "
          "at {}; the scalar is defined as that array's minimum",
          s.sweep_index, base::num::display_float(*s.nyquist_velocity_ms), base::num::display_float(*smallest))));
    }
  }
  return {};
}

// Folds one value into a running minimum of usable values.
void fold_usable(float v, std::optional<float>& smallest) {
  if (std::isfinite(v) && v > 0.0F && (!smallest || v < *smallest)) smallest = v;
}

// A per-radial Nyquist array's running minimum while the payload streams by.
struct StreamedMinimum {
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
  std::optional<float> smallest;
  std::array<std::byte, 4> partial{};  // the start of a value cut by a chunk boundary
  std::size_t have = 0;

  // The payload bytes [at, at + chunk.size()).
  void take(std::uint64_t at, std::span<const std::byte> chunk) {
    const std::uint64_t begin = std::max(at, offset), end = std::min(at + chunk.size(), offset + bytes);
    for (std::uint64_t i = begin; i < end; ++i) {
      partial[have++] = chunk[i - at];
      if (have == 4) {
        float v = 0.0F;
        std::memcpy(&v, partial.data(), 4);
        fold_usable(v, smallest);
        have = 0;
      }
    }
  }
};

}  // namespace

std::expected<void, NexradError> check_radial_nyquist_arrays(const PackMeta& meta, std::span<const std::byte> payload) {
  return check_nyquist_with(meta, payload.size(), [&](const ArrayEntry& a) {
    std::optional<float> smallest;
    for (std::uint64_t at = a.offset; at < a.offset + a.bytes; at += 4) {
      float v = 0.0F;
      std::memcpy(&v, payload.data() + at, 4);
      fold_usable(v, smallest);
    }
    return smallest;
  });
}

namespace {

// The payload a just-written pack should hold: the pieces it was written
// from and the digest taken of them.
struct ExpectedPayload {
  std::span<const std::span<const std::byte>> pieces;
  std::string_view digest;
};

// Compares the payload bytes read with the pieces, front to back.
class PayloadMatcher {
 public:
  explicit PayloadMatcher(std::span<const std::span<const std::byte>> pieces) : pieces_(pieces) {}

  // The next chunk of the payload read: whether it equals the pieces' next
  // bytes. Once it does not, the matcher is not used again.
  bool take(std::span<const std::byte> chunk) {
    while (!chunk.empty() && piece_ < pieces_.size()) {
      const std::span<const std::byte> rest = pieces_[piece_].subspan(within_);
      const std::size_t n = std::min(rest.size(), chunk.size());
      if (n != 0 && std::memcmp(rest.data(), chunk.data(), n) != 0) return false;
      chunk = chunk.subspan(n);
      within_ += n;
      if (within_ == pieces_[piece_].size()) {
        ++piece_;
        within_ = 0;
      }
    }
    return chunk.empty();
  }
  // Whether every byte of the pieces has been matched.
  [[nodiscard]] bool complete() const { return piece_ == pieces_.size(); }
  // Feeds the first `n` bytes of the pieces to `hasher`.
  void hash_prefix(base::sha256::Hasher& hasher, std::uint64_t n) const {
    for (std::span<const std::byte> piece : pieces_) {
      if (n == 0) break;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), n));
      hasher.update(piece.first(take));
      n -= take;
    }
  }

 private:
  std::span<const std::span<const std::byte>> pieces_;
  std::size_t piece_ = 0;
  std::size_t within_ = 0;
};

// The reader's steps, in order, on a file of `file_bytes` bytes read front to
// back through `read`. With `whole` (the file itself, held by the caller) the
// payload is proven where it lies; otherwise it streams through SHA-256 and
// the per-radial Nyquist minima a chunk at a time.
std::expected<StreamedRadarPack, NexradError> prove_streamed(std::uint64_t file_bytes, const PackSource& read,
                                                             const std::optional<ExpectedPayload>& expected,
                                                             std::optional<std::span<const std::byte>> whole) {
  std::array<std::byte, pack::kHeaderBytes> head{};
  const std::size_t head_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(file_bytes, head.size()));
  TESSOR_TRY(read(std::span(head).first(head_bytes)));
  const auto header = pack::parse_pack_header(std::span(head).first(head_bytes), file_bytes, kRadarPackMagic);
  if (!header) return std::unexpected(invalid_data_error(pack::header_error_text(header.error(), pack::kRadarWords)));
  std::vector<std::byte> metadata(header->metadata_len);
  TESSOR_TRY(read(metadata));
  auto meta = parse_pack_meta(std::string_view(reinterpret_cast<const char*>(metadata.data()), metadata.size()));
  if (!meta) return std::unexpected(NexradError{ErrorKind::Json, meta.error().message()});
  TESSOR_TRY(check_schema(*meta));

  const std::uint64_t p = header->payload_len;
  if (whole) {
    const std::span<const std::byte> payload = whole->last(static_cast<std::size_t>(p));
    const std::string digest = sk_obs::digest_sha256_hex(payload);
    if (digest != meta->content_sha256) {
      return std::unexpected(invalid_data_error("radar sweep pack payload digest mismatch: metadata says " +
                                                meta->content_sha256 + ", bytes hash to " + digest));
    }
    TESSOR_TRY(check_radial_nyquist_arrays(*meta, payload));
    return StreamedRadarPack{std::move(*meta), p};
  }
  // The Nyquist arrays that will be read once the digest holds, one running
  // minimum per array, kept while the payload goes by.
  std::map<std::string, StreamedMinimum> minima;
  for (const SweepEntry& s : meta->sweeps) {
    if (!s.nyquist_by_radial_array || !check_nyquist_entry(s, *meta, p)) continue;
    const ArrayEntry& a = meta->arrays.at(*s.nyquist_by_radial_array);
    StreamedMinimum m;
    m.offset = a.offset;
    m.bytes = a.bytes;
    minima.try_emplace(*s.nyquist_by_radial_array, m);
  }
  // A payload that matches the pieces it was written from byte for byte
  // hashes to the digest taken of those pieces: it is compared instead of
  // hashed a second time, as long as the metadata names that digest.
  std::optional<PayloadMatcher> matcher;
  if (expected && meta->content_sha256 == expected->digest) matcher.emplace(expected->pieces);
  base::sha256::Hasher hasher;
  std::vector<std::byte> chunk(std::min<std::uint64_t>(p, std::uint64_t{1} << 20));
  for (std::uint64_t at = 0; at < p;) {
    const auto piece = std::span(chunk).first(static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), p - at)));
    TESSOR_TRY(read(piece));
    if (matcher && !matcher->take(piece)) {
      // The bytes before this chunk equal the pieces': hashed from there,
      // they and the rest of the file make the digest the bytes have.
      matcher->hash_prefix(hasher, at);
      matcher.reset();
    }
    if (!matcher) hasher.update(piece);
    for (auto& [name, m] : minima) m.take(at, piece);
    at += piece.size();
  }
  std::string digest;
  if (matcher && matcher->complete()) {
    digest = std::string(expected->digest);
  } else {
    if (matcher) matcher->hash_prefix(hasher, p);  // pieces longer than the payload: its bytes are their start
    digest = hasher.finish_hex();
  }
  if (digest != meta->content_sha256) {
    return std::unexpected(invalid_data_error("radar sweep pack payload digest mismatch: metadata says " +
                                              meta->content_sha256 + ", bytes hash to " + digest));
  }
  TESSOR_TRY(check_nyquist_with(*meta, p, [&](const ArrayEntry& a) {
    for (const auto& [name, m] : minima) {
      if (m.offset == a.offset && m.bytes == a.bytes) return m.smallest;
    }
    return std::optional<float>{};
  }));
  return StreamedRadarPack{std::move(*meta), p};
}

}  // namespace

std::expected<RadarPackView, NexradError> prove_radar_sweep_pack(std::span<const std::byte> file) {
  std::size_t at = 0;
  const PackSource read = [&](std::span<std::byte> into) -> std::expected<void, NexradError> {
    if (into.size() > file.size() - at)
      return std::unexpected(invalid_data_error("radar sweep pack read past its end"));
    if (!into.empty()) std::memcpy(into.data(), file.data() + at, into.size());
    at += into.size();
    return {};
  };
  TESSOR_ASSIGN_OR_RETURN(StreamedRadarPack proved, prove_streamed(file.size(), read, std::nullopt, file));
  return RadarPackView{std::move(proved.meta), file.last(static_cast<std::size_t>(proved.payload_bytes))};
}

std::expected<LoadedRadarPack, NexradError> read_radar_sweep_pack(std::span<const std::byte> file) {
  TESSOR_ASSIGN_OR_RETURN(RadarPackView view, prove_radar_sweep_pack(file));
  LoadedRadarPack out;
  out.meta = std::move(view.meta);
  out.storage.assign(view.payload.begin(), view.payload.end());
  out.payload = out.storage;
  return out;
}

std::expected<LoadedRadarPack, NexradError> read_radar_sweep_pack(std::vector<std::byte>&& file) {
  TESSOR_ASSIGN_OR_RETURN(RadarPackView view, prove_radar_sweep_pack(file));
  LoadedRadarPack out;
  out.meta = std::move(view.meta);
  const std::size_t at = static_cast<std::size_t>(view.payload.data() - file.data());
  out.storage = std::move(file);
  out.payload = std::span<const std::byte>(out.storage).subspan(at, view.payload.size());
  return out;
}

std::expected<StreamedRadarPack, NexradError> read_radar_sweep_pack(std::uint64_t file_bytes, const PackSource& read) {
  return prove_streamed(file_bytes, read, std::nullopt, std::nullopt);
}

std::expected<StreamedRadarPack, NexradError> read_radar_sweep_pack(std::uint64_t file_bytes, const PackSource& read,
                                                                    std::span<const std::span<const std::byte>> pieces,
                                                                    std::string_view digest) {
  return prove_streamed(file_bytes, read, ExpectedPayload{pieces, digest}, std::nullopt);
}

std::expected<void, NexradError> check_radar_array(std::string_view name, const ArrayEntry& a,
                                                   std::uint64_t payload_bytes) {
  const std::uint64_t end = base::checked_add(a.offset, a.bytes).value_or(std::numeric_limits<std::uint64_t>::max());
  if (end > payload_bytes) {
    return std::unexpected(invalid_data_error(
        fmt::format("pack array {} spans bytes {}..{} of a {}-byte payload", name, a.offset, end, payload_bytes)));
  }
  std::uint64_t width = 0;
  if (a.dtype == "<f4") width = 4;
  if (a.dtype == "|u1") width = 1;
  if (width == 0) {
    return std::unexpected(invalid_data_error(
        fmt::format("pack array {} declares dtype {}, which this build does not write", name, a.dtype)));
  }
  const auto count = base::checked_product<std::uint64_t>(a.shape);
  if (!count) {
    return std::unexpected(invalid_data_error(fmt::format(
        "pack array {} declares shape {}, whose element count overflows 64 bits", name, pack::shape_text(a.shape))));
  }
  const auto expected = base::checked_mul(*count, width);
  if (!expected || *expected != a.bytes) {
    return std::unexpected(invalid_data_error(fmt::format("pack array {} declares shape {} ({} elements) but {} bytes",
                                                          name, pack::shape_text(a.shape), *count, a.bytes)));
  }
  return {};
}

std::expected<std::span<const std::byte>, NexradError> radar_array_bytes(const LoadedRadarPack& pack,
                                                                         std::string_view name) {
  const auto it = pack.meta.arrays.find(std::string(name));
  if (it == pack.meta.arrays.end()) {
    return std::unexpected(invalid_data_error(fmt::format("pack array {} is not in the array index", name)));
  }
  TESSOR_TRY(check_radar_array(name, it->second, pack.payload.size()));
  return pack.payload.subspan(it->second.offset, it->second.bytes);
}

}  // namespace sk_nexrad
