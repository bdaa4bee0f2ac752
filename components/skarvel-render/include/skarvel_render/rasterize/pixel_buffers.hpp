// Spare pixel buffers of the drawing threads: a map's canvas and its field
// layer are taken from the thread's spares and handed back once the map is
// encoded, so that a batch does not allocate (and fault in) a few megabytes
// of fresh memory for every map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skarvel::render {

// How many spares a thread keeps, and how many bytes at most (all its
// spares together).
inline constexpr std::size_t kSparePixelBuffers = 4;
inline constexpr std::size_t kSparePixelBufferBytes = std::size_t{64} << 20;

// A buffer of `bytes` bytes whose contents are left as they were (a spare of
// this thread that is large enough, else a new one): the caller writes every
// byte it reads.
std::vector<std::uint8_t> take_pixel_buffer(std::size_t bytes);
// The same, every byte set to zero.
std::vector<std::uint8_t> take_zeroed_pixel_buffer(std::size_t bytes);
// Keeps the buffer as a spare of this thread; past either bound the smallest
// spares (this one among them) are freed.
void give_back_pixel_buffer(std::vector<std::uint8_t>&& buffer);
// The number of spares this thread keeps now.
std::size_t spare_pixel_buffers();

}  // namespace skarvel::render
