// Fuzz target: a file through the pack reader of the observation packs --
// header, metadata document, array index and the per-array proof. Every
// input ends in a pack or a refusal with a text.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "json/value.hpp"
#include "pack/container.hpp"
#include "pack/payload.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = std::as_bytes(std::span(data, size));
  auto view = pack::parse_pack(file, pack::kObsMagic);
  if (!view) {
    check(!pack::header_error_text(view.error(), pack::kObsWords).empty());
    return 0;
  }
  check(64 + view->metadata.size() + view->payload.size() == size);
  auto meta =
      json::parse_value(std::string_view(reinterpret_cast<const char*>(view->metadata.data()), view->metadata.size()));
  if (!meta) return 0;
  const json::Value* arrays = meta->find("arrays");
  if (!arrays) return 0;
  auto index = pack::read_array_index(*arrays, {.null_found_text = "unit value"});
  if (!index) {
    check(!index.error().message().empty());
    return 0;
  }
  auto proof = pack::check_array_entries(*index, view->payload.size());
  if (proof) {
    for (const auto& [name, e] : *index) check(e.offset + e.bytes <= view->payload.size());
  } else {
    check(!proof.error().empty());
  }
  return 0;
}
