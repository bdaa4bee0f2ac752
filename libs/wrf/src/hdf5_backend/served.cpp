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

// Why the dataset of this header is not served, or nothing when it is (and
// when the header is not a dataset's).
std::optional<std::string> unserved(const std::string& name, const layra::ObjectHeader& header) {
  const layra::DataLayout* layout = nullptr;
  for (const auto& m : header.messages) {
    if (const auto* dl = std::get_if<layra::DataLayout>(&m)) layout = dl;
  }
  if (!layout) return std::nullopt;
  const std::string what = "dataset " + name;
  if (std::holds_alternative<layra::CompactLayout>(*layout)) {
    return what + " keeps its values in its object header (compact storage)";
  }
  if (const auto* c = std::get_if<layra::ChunkedLayout>(layout); c && c->index) {
    return what + " indexes its chunks with " + index_name(*c->index) +
           " (this reader reads version-1 B-tree chunk indexes only)";
  }
  for (const auto& m : header.messages) {
    if (const auto* dt = std::get_if<layra::Datatype>(&m)) {
      if (auto t = h5_parse_datatype(*dt); !t) return what + ": " + t.error().text;
    } else if (const auto* fp = std::get_if<layra::FilterPipeline>(&m)) {
      for (const auto& f : fp->filters) {
        if (f.id != 1 && f.id != 2 && f.id != 3) return what + " uses filter id " + std::to_string(f.id);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> h5_text_datasets(const H5Reader& r) {
  std::vector<std::string> out;
  for (const auto& [name, address] : r.var_index) {
    auto header = load_header(r, address);
    if (!header) continue;
    for (const auto& m : (*header)->messages) {
      const auto* dt = std::get_if<layra::Datatype>(&m);
      if (!dt) continue;
      if (auto t = h5_parse_datatype(*dt); t && t->kind == DtypeKind::FixedString) out.push_back(name);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> h5_unserved_dataset(const H5Reader& r) {
  std::vector<std::pair<std::string, std::uint64_t>> links(r.var_index.begin(), r.var_index.end());
  std::sort(links.begin(), links.end());
  for (const auto& [name, address] : links) {
    // A header that cannot be read is left to the read that needs it, which
    // reports it.
    auto header = load_header(r, address);
    if (!header) continue;
    if (auto why = unserved(name, **header)) return why;
  }
  return std::nullopt;
}

}  // namespace morvent::h5
