// The volume layer of the Level II decoder: the 24-byte volume header, the
// LDM block table, parallel bzip2 expansion of the blocks, and the walk over
// the message stream.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/checked.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "beamly/level2.hpp"
#include "codec/codec.hpp"
#include "level2/message31.hpp"
#include "level2/stream.hpp"
#include "par/pool.hpp"

namespace beamly {
namespace {

using level2::refused;

constexpr std::size_t kVolumeHeader = 24;
constexpr std::uint64_t kFixedRecord = 2432;  // every record of a type other than 31

struct BlockDescriptor {
  std::uint64_t data_offset = 0;  // in the input, 4 bytes past the length word
  std::uint64_t length = 0;
  bool bzip2 = false;
};

bool has_prefix(std::span<const std::byte> bytes, std::string_view prefix) noexcept {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

bool framed(std::span<const std::byte> bytes) noexcept {
  return has_prefix(bytes, "AR2V") || has_prefix(bytes, "ARCH");
}

// |L| of the signed big-endian length word at `at`; -2^31 gives 2^31.
std::uint64_t block_length_at(std::span<const std::byte> bytes, std::uint64_t at) noexcept {
  const auto word = static_cast<std::int32_t>(level2::u32_at(bytes, at));
  return word < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(static_cast<std::int64_t>(word))
                  : static_cast<std::uint64_t>(word);
}

// Whole blocks from byte 24 on; an incomplete tail is dropped.
std::vector<BlockDescriptor> block_table(std::span<const std::byte> bytes) {
  std::vector<BlockDescriptor> blocks;
  const std::uint64_t size = bytes.size();
  std::uint64_t p = kVolumeHeader;
  while (p + 4 <= size) {
    const std::uint64_t n = block_length_at(bytes, p);
    if (n > size - p - 4) break;
    const bool bz = n >= 2 && has_prefix(bytes.subspan(p + 4), "BZ");
    blocks.push_back({p + 4, n, bz});
    p += 4 + n;
  }
  return blocks;
}

par::Pool& process_pool() {
  static par::Pool pool(0, "beamly-");
  return pool;
}

Level2Error ceiling_refusal(std::size_t ceiling) {
  return refused(fmt::format(
      "corrupt Level-II volume: the LDM blocks expand past the {}-byte ceiling; refusing rather than decompressing "
      "without bound",
      ceiling));
}

// The message stream of an LDM-blocked volume: the input's first 24 bytes,
// then every block's output in block order, in one buffer of its exact size.
struct ExpandedStream {
  std::unique_ptr<std::byte[]> data;
  std::size_t size = 0;
};

std::expected<ExpandedStream, Level2Error> expand_blocks(std::span<const std::byte> bytes,
                                                         const DecodeOptions& options) {
  const std::vector<BlockDescriptor> blocks = block_table(bytes);
  const std::size_t ceiling = options.expansion_ceiling;
  // Every task writes only its own slot; the shared ceiling bounds what all
  // of them together hold at any moment. Outputs grow by pieces, never
  // copying what they hold, and each piece goes back to the system once it
  // is in the stream.
  std::vector<codec::PieceBytes> outputs(blocks.size());
  codec::SharedCeiling shared(ceiling);
  const std::function<std::expected<void, Level2Error>(std::size_t)> expand =
      [&](std::size_t i) -> std::expected<void, Level2Error> {
    const BlockDescriptor& d = blocks[i];
    if (!d.bzip2) return {};
    auto out = codec::bzip2_decompress_pieces(bytes.subspan(d.data_offset, d.length), ceiling, false, &shared);
    if (!out) {
      if (out.error().kind == codec::CodecErrorKind::TooLarge) return std::unexpected(ceiling_refusal(ceiling));
      return std::unexpected(refused(
          fmt::format("corrupt Level-II volume: the bzip2 LDM block at offset {} ({} bytes) will not decompress: {}",
                      d.data_offset, d.length, out.error().text)));
    }
    outputs[i] = std::move(*out);
    return {};
  };
  par::Pool& pool = options.pool != nullptr ? *options.pool : process_pool();
  const auto joined = pool.try_for_each_index<Level2Error>(blocks.size(), expand);
  // Whether the blocks together pass the ceiling does not depend on which
  // task ran first, so it is decided before any single block's failure.
  if (shared.passed()) return std::unexpected(ceiling_refusal(ceiling));
  if (!joined) return std::unexpected(joined.error());

  // Each block's place in the stream follows from the sizes before it; the
  // blocks are then copied to their places (and released) in parallel.
  std::vector<std::size_t> at(blocks.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    at[i] = kVolumeHeader + total;
    total += blocks[i].bzip2 ? outputs[i].size() : blocks[i].length;
    if (total > ceiling) return std::unexpected(ceiling_refusal(ceiling));
  }
  ExpandedStream stream;
  stream.size = kVolumeHeader + total;
  stream.data.reset(new std::byte[stream.size]);
  std::memcpy(stream.data.get(), bytes.data(), kVolumeHeader);
  pool.for_each_index(blocks.size(), [&](std::size_t i) {
    if (blocks[i].bzip2) {
      outputs[i].drain_into(stream.data.get() + at[i]);
      return;
    }
    const auto part = bytes.subspan(blocks[i].data_offset, blocks[i].length);
    if (!part.empty()) std::memcpy(stream.data.get() + at[i], part.data(), part.size());
  });
  return stream;
}

bool ascii_alnum(char32_t c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Bytes 20-23 when they trim to four ASCII letters or digits; otherwise the
// fifth to eighth characters of the tape name (0006 for AR2V0006.001).
std::string station_id_of(std::span<const std::byte> stream) {
  const std::string_view header(reinterpret_cast<const char*>(stream.data()), kVolumeHeader);
  const std::u32string icao = base::utf8::decode(base::utf8::trim(base::utf8::lossy(header.substr(20, 4))));
  if (icao.size() == 4 && std::all_of(icao.begin(), icao.end(), ascii_alnum)) return base::utf8::encode(icao);
  const std::u32string tape = base::utf8::decode(base::utf8::lossy(header.substr(0, 12)));
  if (tape.size() <= 4) return {};
  return base::utf8::encode(std::u32string_view(tape).substr(4, 4));
}

// The records the walk reaches: the offsets of the type-31 records, and how
// many whole records of type 1 (the digital radar data of legacy volumes)
// it stepped over. Records of types other than 31 are stepped over by their
// fixed length, a radial by its message size. The walk stops where it would
// stop, and after a radial whose message size the parser is bound to refuse.
struct WalkedRecords {
  std::vector<std::uint64_t> radials;
  std::uint64_t legacy_radials = 0;
};

WalkedRecords walk_records(std::span<const std::byte> stream) {
  WalkedRecords out;
  const std::uint64_t t = stream.size();
  const std::uint64_t stop = t >= 16 ? t - 16 : 0;
  std::uint64_t o = kVolumeHeader;
  while (o < stop) {
    // A record whose message header is cut off ends the walk quietly.
    if (o + 28 > t) break;
    const std::uint8_t type = level2::u8_at(stream, o + 15);
    if (type != 31) {
      if (o + kFixedRecord > t) break;
      out.legacy_radials += type == 1 ? 1 : 0;
      o += kFixedRecord;
      continue;
    }
    out.radials.push_back(o);
    const std::uint64_t size = 2 * std::uint64_t{level2::u16_at(stream, o + 12)};
    if (size <= 16 || o + 12 + size > t) break;
    o += 12 + size;
  }
  return out;
}

// Radials parsed per task: enough to amortise a task, few enough to spread
// a volume's records over every worker.
constexpr std::size_t kRadialsPerTask = 128;

std::expected<Level2Volume, Level2Error> walk_stream(std::span<const std::byte> stream, const DecodeOptions& options) {
  if (stream.size() < kVolumeHeader) return std::unexpected(refused("failed to fill whole buffer"));
  Level2Volume volume;
  volume.volume_date = level2::u16_at(stream, 14);
  volume.volume_time_ms = level2::u32_at(stream, 16);
  volume.station_id = station_id_of(stream);

  // The records are independent: they are parsed in parallel, each task
  // into its own slots and gate store, and then taken in stream order, so
  // that the first refusal in that order is the answer whatever the
  // scheduling.
  const WalkedRecords records = walk_records(stream);
  const std::vector<std::uint64_t>& offsets = records.radials;
  const std::size_t tasks = (offsets.size() + kRadialsPerTask - 1) / kRadialsPerTask;
  std::vector<std::expected<level2::ParsedRadial, Level2Error>> parsed(
      offsets.size(), std::unexpected(refused("failed to fill whole buffer")));
  std::vector<GateStore> stores(tasks);
  par::Pool& pool = options.pool != nullptr ? *options.pool : process_pool();
  pool.for_each_index(tasks, [&](std::size_t task) {
    const std::size_t begin = task * kRadialsPerTask;
    const std::size_t end = std::min(offsets.size(), begin + kRadialsPerTask);
    // Every gate takes at least one byte of its record and five in the
    // store, so five times the records' bytes bound the task's gates.
    const std::uint64_t last = end < offsets.size() ? offsets[end] : stream.size();
    stores[task].reserve(5 * (last - offsets[begin]));
    for (std::size_t i = begin; i < end; ++i) {
      parsed[i] = level2::parse_message31(stream, offsets[i], stores[task]);
      if (!parsed[i]) break;  // nothing after a refusal is read
    }
  });
  for (GateStore& store : stores) volume.gates.adopt(std::move(store));

  std::vector<WalkedRadial> radials;
  radials.reserve(offsets.size());
  for (auto& p : parsed) {
    if (!p) return std::unexpected(std::move(p.error()));
    if (!volume.site) {
      volume.site = p->site;
    } else if (!(p->site == *volume.site)) {
      return std::unexpected(refused(
          fmt::format("corrupt Level-II volume: two Message-31 radials disagree about the radar's own position — one "
                      "VOL block says {}, another says {}. One antenna cannot be in two places; the volume is not one "
                      "radar's volume",
                      vol_site_debug(*volume.site), vol_site_debug(p->site))));
    }
    radials.push_back(std::move(p->walked));
  }
  if (radials.empty() && records.legacy_radials > 0) {
    return std::unexpected(refused(legacy_volume_refusal(records.legacy_radials)));
  }
  if (radials.empty()) {
    return std::unexpected(refused(fmt::format(
        "corrupt Level-II volume: {} bytes of message stream carried no Message-31 radial. Either the framing was "
        "misread or the volume holds no moment data; neither is an observation set",
        stream.size())));
  }
  TESSOR_ASSIGN_OR_RETURN(volume.sweeps, group_radials_into_sweeps(std::move(radials)));
  return volume;
}

}  // namespace

std::string legacy_volume_refusal(std::uint64_t legacy_radials) {
  return fmt::format(
      "unsupported Level-II volume: the volume holds {} legacy Message-1 radials and no Message-31 radial. Message 1 "
      "carries the digital radar data of volumes recorded before about 2008 (tape headers AR2V0001 and ARCHIVE2); the "
      "file is sound, but this decoder reads Message 31 only and has no moment data to observe in it",
      legacy_radials);
}

bool ldm_blocks_expected(std::span<const std::byte> bytes) noexcept {
  if (!framed(bytes) || bytes.size() < 31) return false;
  const std::uint64_t n = block_length_at(bytes, kVolumeHeader);
  return n >= 3 && n <= bytes.size() - 28 && has_prefix(bytes.subspan(28), "BZh");
}

std::expected<std::vector<std::byte>, Level2Error> expand_message_stream(std::span<const std::byte> bytes,
                                                                         const DecodeOptions& options) {
  if (framed(bytes) && bytes.size() < kVolumeHeader) {
    return std::unexpected(refused("Data too short for volume header"));
  }
  if (!ldm_blocks_expected(bytes)) return std::vector<std::byte>(bytes.begin(), bytes.end());
  TESSOR_ASSIGN_OR_RETURN(ExpandedStream stream, expand_blocks(bytes, options));
  return std::vector<std::byte>(stream.data.get(), stream.data.get() + stream.size);
}

std::expected<Level2Volume, Level2Error> decode_level2_volume(std::span<const std::byte> bytes,
                                                              const DecodeOptions& options) {
  if (framed(bytes) && bytes.size() < kVolumeHeader) {
    return std::unexpected(refused("Data too short for volume header"));
  }
  if (!ldm_blocks_expected(bytes)) return walk_stream(bytes, options);
  TESSOR_ASSIGN_OR_RETURN(ExpandedStream stream, expand_blocks(bytes, options));
  return walk_stream(std::span<const std::byte>(stream.data.get(), stream.size), options);
}

}  // namespace beamly
