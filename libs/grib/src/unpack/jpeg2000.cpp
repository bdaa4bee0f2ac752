// Template 5.40: a JPEG 2000 code stream decoded with OpenJPEG from memory.
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "packel/unpack.hpp"

namespace packel {
namespace {

struct MemoryStream {
  const std::uint8_t* data;
  std::uint64_t size;
  std::uint64_t pos;
};

OPJ_SIZE_T stream_read(void* out, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (s->pos >= s->size) return static_cast<OPJ_SIZE_T>(-1);
  const std::uint64_t left = s->size - s->pos;
  const OPJ_SIZE_T take = n < left ? n : static_cast<OPJ_SIZE_T>(left);
  std::memcpy(out, s->data + s->pos, take);
  s->pos += take;
  return take;
}

OPJ_OFF_T stream_skip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  const auto target = static_cast<std::int64_t>(s->pos) + n;
  if (target < 0) {
    s->pos = 0;
  } else if (static_cast<std::uint64_t>(target) > s->size) {
    s->pos = s->size;
  } else {
    s->pos = static_cast<std::uint64_t>(target);
  }
  return n;
}

OPJ_BOOL stream_seek(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (n < 0 || static_cast<std::uint64_t>(n) > s->size) return OPJ_FALSE;
  s->pos = static_cast<std::uint64_t>(n);
  return OPJ_TRUE;
}

void quiet(const char*, void*) {}

// At most one code stream is decoded at a time in the process.
std::mutex& jpeg2000_lock() {
  static std::mutex m;
  return m;
}

struct Decoder {
  opj_stream_t* stream = nullptr;
  opj_codec_t* codec = nullptr;
  opj_image_t* image = nullptr;
  ~Decoder() {
    if (image) opj_image_destroy(image);
    if (codec) opj_destroy_codec(codec);
    if (stream) opj_stream_destroy(stream);
  }
};

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The tiles the code stream's SIZ marker segment declares (it follows the
// SOC marker, in a JP2 file inside the code stream box), or none when it
// is not found or not consistent (the decoder then refuses it).
std::optional<std::uint64_t> declared_tiles(std::span<const std::uint8_t> payload) {
  static constexpr std::uint8_t kSocSiz[4] = {0xFF, 0x4F, 0xFF, 0x51};
  const auto at = std::search(payload.begin(), payload.end(), std::begin(kSocSiz), std::end(kSocSiz));
  if (payload.end() - at < 42) return std::nullopt;
  const std::uint8_t* p = &*at + 4;  // Lsiz
  const std::uint64_t x = be32(p + 4), y = be32(p + 8), x0 = be32(p + 12), y0 = be32(p + 16);
  const std::uint64_t tw = be32(p + 20), th = be32(p + 24), tx0 = be32(p + 28), ty0 = be32(p + 32);
  if (tw == 0 || th == 0 || x <= x0 || y <= y0 || tx0 > x0 || ty0 > y0) return std::nullopt;
  return ((x - tx0 + tw - 1) / tw) * ((y - ty0 + th - 1) / th);
}

}  // namespace

DecodeResult decode_jpeg2000_values(Bytes payload, const Grib2DataRepresentation& s5, std::uint64_t expected_count) {
  if (payload.empty()) return std::vector<double>{};
  static constexpr std::uint8_t kJp2Box[12] = {0, 0, 0, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  static constexpr std::uint8_t kJp2Magic[4] = {0x0D, 0x0A, 0x87, 0x0A};
  static constexpr std::uint8_t kJ2k[4] = {0xFF, 0x4F, 0xFF, 0x51};
  OPJ_CODEC_FORMAT format;
  if ((payload.size() >= 12 && std::memcmp(payload.data(), kJp2Box, 12) == 0) ||
      (payload.size() >= 4 && std::memcmp(payload.data(), kJp2Magic, 4) == 0)) {
    format = OPJ_CODEC_JP2;
  } else if (payload.size() >= 4 && std::memcmp(payload.data(), kJ2k, 4) == 0) {
    format = OPJ_CODEC_J2K;
  } else {
    return std::unexpected(std::string("JPEG2000 format detection failed: Can't detect image format from bytes"));
  }

  // Every tile has at least one tile-part, each at least an SOT marker
  // segment and an SOD marker (14 bytes); the decoder sets up every tile
  // the header declares while reading it, so a header declaring more tiles
  // than the code stream could hold is refused first.
  if (const auto tiles = declared_tiles(payload); tiles && *tiles > payload.size() / 14) {
    return std::unexpected(
        fmt::format("JPEG2000 code stream declares {} tiles, more than its {} bytes can hold", *tiles, payload.size()));
  }

  std::lock_guard<std::mutex> guard(jpeg2000_lock());
  MemoryStream mem{payload.data(), payload.size(), 0};
  Decoder d;
  d.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  if (!d.stream) return std::unexpected(std::string("Failed to create JPEG2000 stream"));
  opj_stream_set_read_function(d.stream, stream_read);
  opj_stream_set_skip_function(d.stream, stream_skip);
  opj_stream_set_seek_function(d.stream, stream_seek);
  opj_stream_set_user_data(d.stream, &mem, nullptr);
  opj_stream_set_user_data_length(d.stream, payload.size());
  d.codec = opj_create_decompress(format);
  if (!d.codec) return std::unexpected(std::string("Failed to create JPEG2000 decoder"));
  opj_set_info_handler(d.codec, quiet, nullptr);
  opj_set_warning_handler(d.codec, quiet, nullptr);
  opj_set_error_handler(d.codec, quiet, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(d.codec, &params)) return std::unexpected(std::string("Failed to setup JPEG2000 decoder"));
  if (!opj_read_header(d.stream, d.codec, &d.image)) {
    return std::unexpected(std::string("Failed to read JPEG2000 header"));
  }
  // Every quality layer of every tile is at least one packet of at least
  // one bit, and the decoder walks each of them: a header declaring more
  // than the code stream's bits could hold is refused before that work
  // (tens of thousands of layers in a few hundred bytes take seconds).
  if (opj_codestream_info_v2_t* info = opj_get_cstr_info(d.codec)) {
    const std::uint64_t packets =
        std::uint64_t{info->tw} * info->th * std::max<std::uint32_t>(info->m_default_tile_info.numlayers, 1);
    opj_destroy_cstr_info(&info);
    if (packets > 8 * std::uint64_t{payload.size()}) {
      return std::unexpected(fmt::format(
          "JPEG2000 code stream declares {} packets (tiles times quality layers), more than its {} bytes can hold",
          packets, payload.size()));
    }
  }
  if (expected_count != 0 && d.image && d.image->numcomps > 0) {
    // An image larger than the field can never be placed; refuse it before
    // decoding rather than allocating for it.
    const std::uint64_t w = d.image->x1 - d.image->x0;
    const std::uint64_t h = d.image->y1 - d.image->y0;
    if (w * h > expected_count) {
      return std::unexpected(std::string("JPEG2000 image is larger than the field it encodes"));
    }
  }
  if (!opj_decode(d.codec, d.stream, d.image) || !opj_end_decompress(d.codec, d.stream)) {
    return std::unexpected(std::string("JPEG2000 decode failed"));
  }
  if (!d.image || d.image->numcomps == 0 || !d.image->comps) {
    return std::unexpected(std::string("JPEG2000 image has no components"));
  }
  const opj_image_comp_t& c = d.image->comps[0];
  if (!c.data) return std::unexpected(std::string("JPEG2000 component has no data"));
  const std::uint64_t count = std::uint64_t{c.w} * c.h;
  std::vector<std::int64_t> ints(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < ints.size(); ++i) ints[i] = c.data[i];
  return scale_packed_values(ints, s5);
}

}  // namespace packel
