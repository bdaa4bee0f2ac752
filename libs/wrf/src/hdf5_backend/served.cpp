// Whether this reader serves every dataset of an opened file: its storage
// forms (contiguous storage and chunks indexed by a version-1 B-tree), its
// filters (deflate, shuffle, Fletcher-32) and its element types. Decided at
// open, so that a file it does not serve is read by another path from the
// start rather than refused at its first read.
#include <algorithm>
#include <string>
#include <vector>

#include "layra/types.hpp"
#include "reader.hpp"

namespace morvent::h5 {
namespace {

const char* index_name(const layra::ChunkIndex& index) {
  switch (index.index()) {
    case 0:
      return "a single-chunk index";
    case 1:
      return "an implicit index";
    case 2:
      return "a fixed array";
    case 3:
      return "an extensible array";
    default:
      return "a version-2 B-tree";
  }
}

// Why the dataset of the header at `address` is not served, or nothing when
// it is, when the header is not a dataset's, and when it cannot be read
// (the read that needs it reports that).
std::optional<std::string> unserved(const H5Reader& r, const std::string& name, std::uint64_t address) {
  const std::string what = "dataset " + name;
  std::optional<layra::DataLayout> layout;
  // The first element type or filter not served, in header order.
  std::optional<std::string> refused;
  auto walked = h5_walk_messages(r, address, [&](const layra::HeaderMessage& m) -> WrfResult<void> {
    if (const auto* dl = std::get_if<layra::DataLayout>(&m)) {
      layout = *dl;
    } else if (refused) {
      return {};
    } else if (const auto* dt = std::get_if<layra::Datatype>(&m)) {
      if (auto t = h5_parse_datatype(*dt); !t) refused = what + ": " + t.error().text;
    } else if (const auto* fp = std::get_if<layra::FilterPipeline>(&m)) {
      for (const auto& f : fp->filters) {
        if (f.id != 1 && f.id != 2 && f.id != 3) {
          refused = what + " uses filter id " + std::to_string(f.id);
          break;
        }
      }
    }
    return {};
  });
  if (!walked || !layout) return std::nullopt;
  if (std::holds_alternative<layra::CompactLayout>(*layout)) {
    return what + " keeps its values in its object header (compact storage)";
  }
  if (const auto* c = std::get_if<layra::ChunkedLayout>(&*layout); c && c->index) {
    return what + " indexes its chunks with " + index_name(*c->index) +
           " (this reader reads version-1 B-tree chunk indexes only)";
  }
  return refused;
}

}  // namespace

std::vector<std::string> h5_text_datasets(const H5Reader& r) {
  std::vector<std::string> out;
  for (const auto& [name, address] : r.var_index) {
    // A header that cannot be read names no text dataset.
    (void)h5_walk_messages(r, address, [&](const layra::HeaderMessage& m) -> WrfResult<void> {
      const auto* dt = std::get_if<layra::Datatype>(&m);
      if (!dt) return {};
      if (auto t = h5_parse_datatype(*dt); t && t->kind == DtypeKind::FixedString) out.push_back(name);
      return {};
    });
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> h5_unserved_dataset(const H5Reader& r) {
  std::vector<std::pair<std::string, std::uint64_t>> links(r.var_index.begin(), r.var_index.end());
  std::sort(links.begin(), links.end());
  for (const auto& [name, address] : links) {
    if (auto why = unserved(r, name, address)) return why;
  }
  return std::nullopt;
}

}  // namespace morvent::h5
