// Fuzz target: the object-key side of acquisition. Each line of the input is
// an object key; every line goes through the volume-name and chunk-key
// parsers and the cache path mapping, and the lines that parse as chunk keys
// are validated together as one volume's chunk list. Any input must give a
// parse, a refusal or nothing, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sk_nexrad/acquisition/archive.hpp"
#include "sk_nexrad/acquisition/live.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<sk_nexrad::LiveChunk> chunks;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view key = text.substr(from, end - from);
    (void)sk_nexrad::parse_volume_key_name(key);
    (void)sk_nexrad::object_file_name(key);
    (void)sk_nexrad::archive_cache_path("cache", "unidata-nexrad-level2", key);
    if (const auto chunk = sk_nexrad::parse_chunk_key(key)) {
      sk_nexrad::LiveChunk c;
      c.object.key = std::string(key);
      c.object.size = key.size();
      c.sequence = chunk->sequence;
      c.kind = chunk->kind;
      chunks.push_back(std::move(c));
    }
    from = end + 1;
  }
  (void)sk_nexrad::validate_chunk_list(std::move(chunks));
  return 0;
}
