// GRIB2 value unpacking: one parsed message into one double per grid point,
// NaN (0x7FF8000000000000) where the bitmap marks a point absent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packel/grib2.hpp"

namespace packel {

// MSB-first bit cursor over bytes it does not own.
class PackedBitReader {
 public:
  explicit PackedBitReader(Bytes bytes) noexcept : bytes_(bytes) {}
  std::expected<std::uint64_t, std::string> read_bits(unsigned n);
  // Moves on by n bits (at most to the end).
  void skip(std::uint64_t n) noexcept { pos_ += n < remaining() ? n : remaining(); }
  void align_to_byte() noexcept { pos_ = (pos_ + 7) & ~std::uint64_t{7}; }
  [[nodiscard]] std::uint64_t position() const noexcept { return pos_; }
  [[nodiscard]] std::uint64_t remaining() const noexcept {
    std::uint64_t total = std::uint64_t{bytes_.size()} * 8;
    return pos_ >= total ? 0 : total - pos_;
  }
  [[nodiscard]] Bytes bytes() const noexcept { return bytes_; }

 private:
  Bytes bytes_;
  std::uint64_t pos_ = 0;
};

// Unpacks one message's values.
Result<std::vector<double>> unpack_grib2_values(const Grib2Message& message);

// (X * 2^E + R) * 10^(-D), in that order, for every integer.
std::vector<double> scale_packed_values(const std::vector<std::int64_t>& integers,
                                        const Grib2DataRepresentation& section5);

// Decoders by template; each takes the payload and Section 5.
using DecodeResult = std::expected<std::vector<double>, std::string>;
DecodeResult unpack_simple_packing(Bytes payload, const Grib2DataRepresentation& s5);
DecodeResult unpack_complex_packing(Bytes payload, const Grib2DataRepresentation& s5);
DecodeResult unpack_spatial_differencing(Bytes payload, const Grib2DataRepresentation& s5);
DecodeResult unpack_ccsds_packing(Bytes payload, const Grib2DataRepresentation& s5);
DecodeResult unpack_spectral_simple(Bytes payload, const Grib2DataRepresentation& s5);
DecodeResult unpack_spectral_complex(Bytes payload, const Grib2DataRepresentation& s5);
DecodeResult unpack_log_preprocessed(Bytes payload, const Grib2DataRepresentation& s5);
DecodeResult unpack_run_length(Bytes payload, const Grib2DataRepresentation& s5, std::uint64_t grid_points);
// expected_count bounds the image before it is decoded (0: no bound).
DecodeResult decode_jpeg2000_values(Bytes payload, const Grib2DataRepresentation& s5, std::uint64_t expected_count = 0);
DecodeResult decode_png_values(Bytes payload, const Grib2DataRepresentation& s5, std::uint64_t expected_count = 0);

// The CCSDS block decoder: unsigned samples (as signed 64-bit integers).
std::expected<std::vector<std::int64_t>, std::string> decode_ccsds_values(Bytes payload, unsigned bits_per_sample,
                                                                          unsigned block_size,
                                                                          unsigned reference_sample_interval,
                                                                          unsigned options_mask,
                                                                          std::uint64_t output_limit_bytes);

}  // namespace packel
