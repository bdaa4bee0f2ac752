// The filter pipeline, the registry, and the deflate, shuffle and
// Fletcher-32 filters.
#include <cstring>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "layra/internal/chunk_read.hpp"
#include "layra/internal/format.hpp"
#include "base/result.hpp"

namespace layra {

namespace {

// Undoes a chunk's filters, last applied first, with each output becoming the next input.
// apply_filter_pipeline picks each decoder from the registry, or from the built-in switch when it
// has none, and passes it the element size and output limits in a FilterContext. The default
// registry's entries lead back to the same switch. Shuffle followed by deflate has a shortcut that
// bypasses this dispatch. Codec errors are turned into HDF5 errors on the way out.
Result<Bytes> from_codec(std::expected<codec::Bytes, codec::CodecError> r) {
  if (!r) {
    switch (r.error().kind) {
      case codec::CodecErrorKind::Truncated:
        return std::unexpected(
            text_error(Hdf5ErrorKind::DecompressionFailed, "DEFLATE decompression failed: truncated deflate stream"));
      case codec::CodecErrorKind::TooLarge:
      case codec::CodecErrorKind::SizeMismatch:
        return std::unexpected(text_error(Hdf5ErrorKind::DecompressionFailed,
                                          "DEFLATE decompression failed: output larger than the chunk"));
      default:
        return std::unexpected(
            text_error(Hdf5ErrorKind::DecompressionFailed, "DEFLATE decompression failed: corrupt deflate stream"));
    }
  }
  Bytes out(r->size());
  // The copy is skipped when empty, as memcpy must not be given a null pointer even for zero
  // bytes.
  if (!r->empty()) std::memcpy(out.data(), r->data(), r->size());
  return out;
}

}  // namespace

// A deflate stream yields at most 1032 bytes per byte it holds (a 258-byte
// match coded in two bits); a chunk declared larger cannot come out of it.
constexpr std::uint64_t kDeflateMostExpansion = 1032;

// Inflates straight into a buffer of the exact size when the context gives one that the stream
// could plausibly fill, and otherwise into a growing buffer capped at output_limit. For an exact
// size of 1048576 the quotient is 1016, so the input needs at least 1008 bytes to take the exact
// path.
Result<Bytes> deflate_filter_decode(std::span<const std::uint8_t> input, const FilterContext& ctx) {
  auto in = std::as_bytes(input);
  // The chunk's nominal size is allocated up front only when the stream can
  // fill it; otherwise the output grows with what the stream really holds,
  // and the size check after the pipeline reports the short chunk.
  if (ctx.exact_output && *ctx.exact_output / kDeflateMostExpansion <= in.size() + 8) {
    Bytes out;
    try {
      // The size comes from the file's description of the chunk, so a failed allocation is
      // reported as bad data instead of escaping as an exception.
      out.resize(*ctx.exact_output);
    } catch (const std::bad_alloc&) {
      return std::unexpected(invalid_data("decoded chunk cannot be allocated"));
    }
    auto r = codec::zlib_inflate_exact(in, std::as_writable_bytes(std::span<std::uint8_t>(out)));
    if (r) return out;
    if (r.error().kind == codec::CodecErrorKind::SizeMismatch) {
      // Not the size the chunk needs; report it as the exact-size check
      // after the pipeline would.
      auto g = codec::zlib_inflate(in, ctx.output_limit);
      return from_codec(std::move(g));
    }
    // Inflating again with the larger limit lets a more telling error come out, such as too much
    // output. If that run succeeds, the truncation is still reported.
    if (r.error().kind == codec::CodecErrorKind::Truncated) {
      auto g = codec::zlib_inflate(in, ctx.output_limit);
      if (!g) return from_codec(std::move(g));
      return std::unexpected(
          text_error(Hdf5ErrorKind::DecompressionFailed, "DEFLATE decompression failed: truncated deflate stream"));
    }
    return from_codec(std::unexpected(r.error()));
  }
  return from_codec(codec::zlib_inflate(in, ctx.output_limit));
}

Bytes shuffle_filter_decode(std::span<const std::uint8_t> input, std::uint64_t s) {
  Bytes out(input.size());
  unshuffle_into(input, s, out.data());
  return out;
}

// Checks the sum held in the last four bytes, little-endian, and returns the data without them.
Result<Bytes> verify_fletcher32(std::span<const std::uint8_t> input) {
  if (input.size() < 4) {
    return std::unexpected(text_error(Hdf5ErrorKind::FilterPipelineFailed, "data too short for Fletcher-32 checksum"));
  }
  const std::uint64_t d = input.size() - 4;
  const std::uint8_t* p = input.data() + d;
  const std::uint32_t stored =
      std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
  std::uint32_t sum1 = 0;
  std::uint32_t sum2 = 0;
  std::uint64_t words = d / 2;
  const std::uint8_t* q = input.data();
  while (words > 0) {
    // Folding can wait 360 words because sum2 still fits: starting from zero, 360 words of 0xFFFF
    // bring it to 64980 * 65535 = 4258464300, below 2^32. A longer run risks wrapping, which would
    // change the result.
    std::uint64_t run = std::min<std::uint64_t>(words, 360);
    words -= run;
    for (; run > 0; --run, q += 2) {
      sum1 += (std::uint32_t{q[0]} << 8) | q[1];
      sum2 += sum1;
    }
    // Adding the high half to the low half keeps the value modulo 65535, since 65536 leaves a
    // remainder of 1.
    sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
    sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
  }
  // An odd last byte counts as the high half of a word whose low half is zero: 0xAB adds 0xAB00.
  if (d % 2) {
    sum1 += std::uint32_t{*q} << 8;
    sum2 += sum1;
    sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
    sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
  }
  // One fold can leave a carry: 0x1FFFF folds to 0x10000, and again to 1. Both sums must fit 16
  // bits before they are joined.
  sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
  sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
  const std::uint32_t computed = (sum2 << 16) | sum1;
  if (computed != stored) return std::unexpected(checksum_mismatch(stored, computed));
  return Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(d));
}

Result<Bytes> apply_builtin_filter(const FilterDescription& f, std::span<const std::uint8_t> input,
                                   const FilterContext& ctx) {
  switch (f.id) {
    case 1:
      return deflate_filter_decode(input, ctx);
    case 2:
      return shuffle_filter_decode(input, ctx.element_size);
    case 3:
      return verify_fletcher32(input);
    // This text appears when the switch is called without a registry. The default registry has no
    // entry for 4, so there the error names the filter id instead.
    case 4:
      return std::unexpected(text_error(Hdf5ErrorKind::UnsupportedFilter, "szip"));
    case 5:
      return nbit_filter_decode(input, f.client_data, ctx.output_limit);
    case 6:
      return scaleoffset_filter_decode(input, f.client_data, ctx.output_limit);
    case 32004:
      return lz4_filter_decode(input, ctx.output_limit);
    default:
      return std::unexpected(text_error(Hdf5ErrorKind::UnsupportedFilter, fmt::format("filter id {}", f.id)));
  }
}

Result<Bytes> apply_registered_filter(const FilterRegistry& registry, const FilterDescription& f,
                                      std::span<const std::uint8_t> input, const FilterContext& ctx) {
  // There is no fallback to the built-in switch: a filter absent from the registry is unsupported.
  auto it = registry.decoders.find(f.id);
  if (it == registry.decoders.end()) {
    return std::unexpected(text_error(Hdf5ErrorKind::UnsupportedFilter, fmt::format("filter id {}", f.id)));
  }
  return it->second(f, input, ctx);
}

FilterRegistry default_filter_registry() {
  FilterRegistry r;
  // While this is set, apply_filter_pipeline may run shuffle and deflate without consulting
  // decoders. A registry that replaces entry 1 or 2 must clear it for the replacement to be used.
  r.builtin_decoders = true;
  for (std::uint16_t id : {1, 2, 3, 5, 6, 32004}) {
    r.decoders[id] = [](const FilterDescription& f, std::span<const std::uint8_t> in, const FilterContext& ctx) {
      return apply_builtin_filter(f, in, ctx);
    };
  }
  return r;
}

Result<Bytes> apply_filter_pipeline(std::span<const std::uint8_t> input, const std::vector<FilterDescription>& filters,
                                    std::uint32_t mask, std::uint64_t element_size, const FilterRegistry* registry,
                                    std::uint64_t expected_size) {
  const std::size_t n = filters.size();
  // A set mask bit means that filter was skipped when the chunk was written. The modulo keeps the
  // shift below 32, so filter 32 shares bit 0.
  auto active = [&](std::size_t i) { return ((mask >> (i % 32)) & 1U) == 0; };
  // The common pair shuffle + deflate inflates into a reused per-thread
  // buffer and unshuffles straight into the result.
  const bool builtin_pair =
      n == 2 && mask == 0 && filters[0].id == 2 && filters[1].id == 1 && (!registry || registry->builtin_decoders);
  // The cap of 64 MiB bounds what each thread's scratch buffer keeps between calls, as it never
  // shrinks.
  if (builtin_pair && expected_size > 0 && expected_size <= (std::uint64_t{1} << 26)) {
    thread_local Bytes scratch;
    if (scratch.size() < expected_size) scratch.resize(expected_size);
    auto dest = std::span<std::uint8_t>(scratch).first(expected_size);
    auto r = codec::zlib_inflate_exact(std::as_bytes(input), std::as_writable_bytes(dest));
    // Failure is not reported here. The general path below decodes from the start and yields the
    // error, or the output of a different size.
    if (r) return shuffle_filter_decode(dest, element_size);
  }
  // Decoders may produce a little more than the chunk (packed headers);
  // nothing larger than this is ever allocated.
  const std::uint64_t limit = expected_size + std::min<std::uint64_t>(expected_size, 1 << 20) + 4096;
  Bytes current;
  bool have = false;
  for (std::size_t k = n; k-- > 0;) {
    if (!active(k)) continue;
    FilterContext ctx;
    ctx.element_size = element_size;
    ctx.output_limit = limit;
    // Shuffle keeps the length, so if nothing but shuffles remain to be undone, this filter's
    // output must already be the chunk's size. With shuffle, deflate and Fletcher-32, deflate gets
    // exact_output and Fletcher-32 does not. Skipped filters do not count.
    bool only_shuffle_below = true;
    for (std::size_t j = 0; j < k; ++j) {
      if (active(j) && filters[j].id != 2) only_shuffle_below = false;
    }
    if (only_shuffle_below) ctx.exact_output = expected_size;
    std::span<const std::uint8_t> in = have ? std::span<const std::uint8_t>(current) : input;
    TESSOR_ASSIGN_OR_RETURN(auto out, registry ? apply_registered_filter(*registry, filters[k], in, ctx)
                                               : apply_builtin_filter(filters[k], in, ctx));
    // Checked again here because a decoder need not heed output_limit; the shuffle decoder is not
    // even passed it.
    if (out.size() > limit) return std::unexpected(invalid_data("filter output exceeds the chunk size"));
    current = std::move(out);
    have = true;
  }
  // With no active filter the stored bytes are the chunk. The result's size is not compared with
  // expected_size here.
  if (!have) return Bytes(input.begin(), input.end());
  return current;
}

}  // namespace layra
