// Whole-file reads and writes of sk_asos. Failures carry only the system's
// reason; each caller puts it into its own message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sk_obs::asos {

// Reads a whole regular file, no size bound, handing it to `piece` in
// order in pieces of at most `piece_size` bytes (the view lasts for the
// call). The reason is the system's text ("No such file or directory (os
// error 2)", "Is a directory (os error 21)"); a path holding a NUL byte is
// refused ("the path holds a NUL byte"), as is a file that is not regular.
std::expected<void, std::string> read_file_pieces(const std::string& path, std::size_t piece_size,
                                                  const std::function<void(std::span<const std::byte>)>& piece);

// The whole file in memory.
std::expected<std::vector<std::byte>, std::string> read_whole_file(const std::string& path);

// The same, and the bytes must be UTF-8: else the reason is "stream did not
// contain valid UTF-8". No byte-order mark is removed.
std::expected<std::string, std::string> read_whole_text(const std::string& path);

// The whole file replaced in one step: a temporary sibling written, flushed
// and renamed over the path (the parent directory flushed too). The folder
// must be there already: a missing one fails with the system's text for it
// ("No such file or directory (os error 2)", "Not a directory (os error
// 20)") and nothing is made. On failure the previous file stays as it was.
std::expected<void, std::string> write_whole_file(const std::string& path, std::string_view bytes);

}  // namespace sk_obs::asos
