// The Archive II framing check.
#include "sk_nexrad/volume/framing.hpp"

#include <cstring>
#include <string>

#include <fmt/format.h>

#include "base/text/debug_quote.hpp"
#include "base/text/utf8.hpp"
#include "base/result.hpp"
#include "beamly/level2.hpp"
#include "codec/codec.hpp"

namespace sk_nexrad {
namespace {

// Checks that a Level-II volume is tiled exactly by its records, from the 24-byte header to the
// last byte, before anything decodes it. check_level2_framing undoes a gzip wrapper if there is
// one and passes the plain bytes to check_volume_framing, which tests size and leading bytes and
// then picks one of two walkers. Both walkers start just past the header, add to the counters of a
// shared Framing, and stop at the first record that does not fit. The Framing reaches the caller
// on success; a failed walk returns its error instead.
constexpr std::uint64_t kVolumeHeader = 24;
constexpr std::uint64_t kFixedRecord = 2432;

// Big-endian read with no bounds check: the caller must know that at + 4 does not pass the end.
std::uint32_t be32(std::span<const std::byte> b, std::uint64_t at) {
  return (std::to_integer<std::uint32_t>(b[at]) << 24) | (std::to_integer<std::uint32_t>(b[at + 1]) << 16) |
         (std::to_integer<std::uint32_t>(b[at + 2]) << 8) | std::to_integer<std::uint32_t>(b[at + 3]);
}

// A span too short for the text gives false, so this may be called at any offset near the end.
bool starts_with(std::span<const std::byte> b, std::uint64_t at, std::string_view text) {
  return b.size() >= at + text.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

std::expected<void, NexradError> walk_ldm_blocks(std::span<const std::byte> v, Framing& f) {
  const std::uint64_t length = v.size();
  std::uint64_t o = kVolumeHeader;
  for (std::uint64_t i = 0;; ++i) {
    const std::uint32_t word = be32(v, o);
    if (word == 0) {
      return std::unexpected(invalid_data_error(
          fmt::format("corrupt Level-II volume: LDM block {} at offset {} declares zero bytes", i, o)));
    }
    // The sign of the length word is ignored: |L| data bytes follow.
    const auto signed_word = static_cast<std::int32_t>(word);
    // Widening to 64 bits before negating keeps the most negative word valid: 0xFFFFFFF0 is -16
    // and gives 16, and 0x80000000 gives 2147483648, which 32 signed bits cannot hold.
    const std::uint64_t n = signed_word < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(std::int64_t{signed_word})
                                            : std::uint64_t{word};
    const std::uint64_t d = o + 4;
    // Compared with what remains instead of testing d + n against the length, so the error can
    // report the same figure.
    if (n > length - d) {
      return std::unexpected(invalid_data_error(
          fmt::format("truncated Level-II volume: LDM block {} at offset {} declares {} bytes but only {} remain", i, o,
                      n, length - d)));
    }
    // The n > 2 test keeps the signature inside this block. A 2-byte block holding "BZ" could
    // otherwise match with the first byte of the next length word.
    if (n > 2 && starts_with(v, d, "BZh")) ++f.bzip2_block_count;
    ++f.block_count;
    const std::uint64_t end = d + n;
    // Success means ending exactly on the last byte. One to three bytes left over are an error,
    // and four or more are read as the next length word, which is what keeps be32 in bounds on the
    // next pass.
    if (end == length) return {};
    if (length - end < 4) {
      return std::unexpected(invalid_data_error(
          fmt::format("truncated Level-II volume: {} trailing bytes at offset {} cannot hold a 4-byte LDM block length",
                      length - end, end)));
    }
    o = end;
  }
}

std::expected<void, NexradError> walk_messages(std::span<const std::byte> v, Framing& f) {
  const std::uint64_t length = v.size();
  std::uint64_t o = kVolumeHeader;
  std::uint64_t radials = 0;
  std::uint64_t legacy_radials = 0;
  while (o < length) {
    if (length - o < 16) {
      return std::unexpected(invalid_data_error(fmt::format(
          "truncated Level-II volume: {} trailing bytes at offset {} cannot hold a message header, and this volume has "
          "no LDM block table to check instead (the first block after the header does not carry a bzip2 stream, so it "
          "was read as an uncompressed message stream)",
          length - o, o)));
    }
    // The type is byte 15 of the message, which is why fewer than 16 remaining bytes are refused
    // above.
    const int type = std::to_integer<int>(v[o + 15]);
    const bool radial = type == 31;
    const std::uint64_t size =
        (std::to_integer<std::uint64_t>(v[o + 12]) << 8) | std::to_integer<std::uint64_t>(v[o + 13]);
    // A type 31 message has its own length, counted in 2-byte units without the first 12 bytes:
    // size 1216 gives 2 * 1216 + 12 = 2444. Other types take a fixed 2432 bytes whatever size they
    // declare. Even size 0 gives 12, so the loop moves forward on each pass.
    const std::uint64_t r = radial ? 2 * size + 12 : kFixedRecord;
    if (r > length - o) {
      return std::unexpected(invalid_data_error(
          fmt::format("truncated Level-II volume: the message at offset {} declares {} bytes but only {} remain", o, r,
                      length - o)));
    }
    ++f.message_count;
    radials += radial ? 1 : 0;
    legacy_radials += type == 1 ? 1 : 0;
    o += r;
  }
  // Type 1 radials cause a refusal just when no type 31 radial was found; a volume holding both
  // passes.
  if (radials == 0 && legacy_radials > 0)
    return std::unexpected(invalid_data_error(beamly::legacy_volume_refusal(legacy_radials)));
  if (radials == 0) {
    return std::unexpected(invalid_data_error(
        fmt::format("corrupt Level-II volume: {} messages tile the file and none is a Message-31 radial; there is no "
                    "moment data here to observe",
                    f.message_count)));
  }
  return {};
}

}  // namespace

std::expected<FramedVolume, NexradError> check_level2_framing(std::span<const std::byte> file) {
  auto expanded = codec::gunzip_if_wrapped(file, "gzip-wrapped Level-II volume");
  if (!expanded) return std::unexpected(invalid_data_error(std::move(expanded.error().text)));
  FramedVolume out;
  const bool wrapped = expanded->has_value();
  if (wrapped) {
    out.expanded = std::move(**expanded);
    // The view must be taken from out.expanded after the move, since the local buffer ends with
    // this function. In the other branch it refers to the caller's bytes, which must outlive the
    // result.
    out.bytes = out.expanded;
  } else {
    out.bytes = file;
  }
  TESSOR_ASSIGN_OR_RETURN(out.framing, check_volume_framing(out.bytes, wrapped, file.size()));
  return out;
}

std::expected<Framing, NexradError> check_volume_framing(std::span<const std::byte> v, bool gzip_wrapped,
                                                         std::uint64_t source_bytes) {
  if (v.size() < kVolumeHeader) {
    return std::unexpected(invalid_data_error(
        fmt::format("not a Level-II volume: {} bytes, the 24-byte volume header alone needs more", v.size())));
  }
  // Tested before the magic so that a caller who skipped the expansion gets this message and not
  // the one about unexpected leading bytes.
  if (starts_with(v, 0, "\x1f\x8b")) {
    return std::unexpected(invalid_data_error(
        "gzip-wrapped Level-II volume reached the framing check still compressed; gunzip_if_wrapped should have "
        "expanded it first"));
  }
  Framing f;
  // The size check above makes these 8 bytes readable. The lossy conversion lets arbitrary bytes
  // appear in the error text.
  f.magic = base::utf8::lossy(std::string_view(reinterpret_cast<const char*>(v.data()), 8));
  if (!starts_with(v, 0, "AR2V") && !starts_with(v, 0, "ARCH")) {
    return std::unexpected(invalid_data_error("not a Level-II volume: leading bytes " + base::debug_quote(f.magic) +
                                              ", expected AR2V.... or ARCH...."));
  }
  if (beamly::ldm_blocks_expected(v)) {
    f.layout = "ldm-bzip2";
    if (auto r = walk_ldm_blocks(v, f); !r) return std::unexpected(r.error());
  } else {
    f.layout = "uncompressed-messages";
    if (auto r = walk_messages(v, f); !r) return std::unexpected(r.error());
  }
  f.gzip_wrapped = gzip_wrapped;
  f.bytes = v.size();
  f.source_bytes = source_bytes;
  return f;
}

}  // namespace sk_nexrad
