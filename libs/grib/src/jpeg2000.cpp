// Template 5.40: a JPEG 2000 code stream decoded with OpenJPEG from memory.
#include <openjpeg.h>

#include <cstring>
#include <mutex>

#include "packel/unpack.hpp"

namespace packel {
namespace {

// The read cursor that the three stream callbacks share through their user pointer. It borrows the
// payload without owning it, so the bytes must outlive the stream. The callbacks keep pos between
// 0 and size, which is what makes the subtraction in stream_read unable to wrap.
struct MemoryStream {
  const std::uint8_t* data;
  std::uint64_t size;
  std::uint64_t pos;
};

OPJ_SIZE_T stream_read(void* out, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  // OpenJPEG takes the all-ones size as the end of the stream; a count of 0 would not say that.
  if (s->pos >= s->size) return static_cast<OPJ_SIZE_T>(-1);
  const std::uint64_t left = s->size - s->pos;
  // A request that runs past the end is cut short: with size 10 and pos 8, asking for 4 bytes
  // copies 2.
  const OPJ_SIZE_T take = n < left ? n : static_cast<OPJ_SIZE_T>(left);
  std::memcpy(out, s->data + s->pos, take);
  s->pos += take;
  return take;
}

OPJ_OFF_T stream_skip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  // The sum is signed so that a backward skip past the start shows up as negative and is clamped
  // to 0. A skip past the end stops at size, and the next read then reports the end.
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
  // The offset is absolute. An offset equal to size is accepted, and a refused seek leaves pos
  // where it was.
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

// Owns the OpenJPEG handles so that each early return below frees whatever had been created by
// then; members still null are skipped. A copy would free the same handles twice.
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

}  // namespace

DecodeResult decode_jpeg2000_values(Bytes payload, const Grib2DataRepresentation& s5, std::uint64_t expected_count) {
  // An empty payload is a success with no values, not an error, and returns before the lock is
  // taken.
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

  // Declared before the decoder, so the lock is released only after the handles have been
  // destroyed.
  std::lock_guard<std::mutex> guard(jpeg2000_lock());
  MemoryStream mem{payload.data(), payload.size(), 0};
  Decoder d;
  d.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  if (!d.stream) return std::unexpected(std::string("Failed to create JPEG2000 stream"));
  opj_stream_set_read_function(d.stream, stream_read);
  opj_stream_set_skip_function(d.stream, stream_skip);
  opj_stream_set_seek_function(d.stream, stream_seek);
  // The null free function leaves mem alone when the stream is destroyed, as it lives on this
  // stack frame.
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
  if (expected_count != 0 && d.image && d.image->numcomps > 0) {
    // An image larger than the field can never be placed; refuse it before
    // decoding rather than allocating for it.
    const std::uint64_t w = d.image->x1 - d.image->x0;
    // Both extents are held in 64 bits, so their product cannot overflow. A 200 by 100 image
    // against 10000 expected values is refused, a smaller image passes, and an expected count of 0
    // turns the test off.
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
  // Widening c.w first makes the multiplication 64-bit. Only the first component is read; further
  // ones are ignored.
  const std::uint64_t count = std::uint64_t{c.w} * c.h;
  std::vector<std::int64_t> ints(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < ints.size(); ++i) ints[i] = c.data[i];
  return scale_packed_values(ints, s5);
}

}  // namespace packel
