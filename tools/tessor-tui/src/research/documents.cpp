// Reading the research catalogue and the hardware profiles, the field read
// modes and the look-ups.
#include "tessor_tui/research/documents.hpp"

#include <array>

#include "base/num.hpp"
#include "json/writer.hpp"

namespace tessor_tui::research {

// The position in this table is the number that research_family_number returns, for example 0 for
// general and 2 for tropical. Reordering the entries renumbers the families, and each id listed
// here must also be in the catalogue or reading it fails.
const std::string_view kResearchFamilyIds[kResearchFamilyCount] = {
    "general",  "supercell", "tropical", "hypothetical_tropical", "winter", "flood", "fire", "wind", "temperature",
    "aviation", "terrain",   "coastal"};

namespace {

constexpr std::array<std::string_view, 5> kTopLevelArrays = {"citations", "families", "submodes", "leaves",
                                                             "configurations"};

// Gives json_array_field something lasting to refer to when there is no array to return.
const json::Value::Array kNoElements;

// The first object of the array whose string `id` equals the id.
const json::Value* find_by_id(const json::Value::Array& array, std::string_view id, std::size_t* position) {
  // Entries without a string id are skipped, and with duplicate ids the first one wins. The
  // position is written only on a match, so the caller's variable is otherwise left unchanged.
  for (std::size_t i = 0; i < array.size(); ++i) {
    const json::Value* own = array[i].find("id");
    const std::string* text = own ? own->as_string() : nullptr;
    if (text && *text == id) {
      if (position) *position = i;
      return &array[i];
    }
  }
  return nullptr;
}

}  // namespace

std::optional<std::size_t> research_family_number(std::string_view id) {
  for (std::size_t i = 0; i < kResearchFamilyCount; ++i) {
    if (kResearchFamilyIds[i] == id) return i;
  }
  return std::nullopt;
}

// Checks the shape that later look-ups count on: all the top-level arrays, then an entry for each
// known family. Families beyond the known ones are accepted, and the contents of the other arrays
// are not examined.
std::expected<json::Value, std::string> read_research_catalog(std::string_view text) {
  auto doc = json::parse_value(text);
  if (!doc) return std::unexpected("bundled research catalog: " + doc.error().message());
  for (std::string_view key : kTopLevelArrays) {
    const json::Value* member = doc->find(key);
    if (!member || !member->as_array()) return std::unexpected(std::string("catalog array"));
  }
  // The loop above has shown that this member exists and is an array, so both dereferences hold.
  // The reference points into doc and must not be used after doc is moved out below.
  const json::Value::Array& families = *doc->find("families")->as_array();
  for (std::string_view id : kResearchFamilyIds) {
    if (!find_by_id(families, id, nullptr)) return std::unexpected(std::string("family catalog"));
  }
  return std::move(*doc);
}

// Checks only that the text parses. Readers of the profiles must cope with missing members, which
// the field functions below do through their fallbacks.
std::expected<json::Value, std::string> read_hardware_profiles(std::string_view text) {
  auto doc = json::parse_value(text);
  if (!doc) return std::unexpected("bundled hardware profiles: " + doc.error().message());
  return std::move(*doc);
}

std::expected<ResearchDocuments, std::string> read_research_documents(std::string_view catalog_text,
                                                                      std::string_view profiles_text) {
  auto catalog = read_research_catalog(catalog_text);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  auto profiles = read_hardware_profiles(profiles_text);
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  return ResearchDocuments{std::move(*catalog), std::move(*profiles)};
}

// A missing member, one of another type and a truly empty string all give the same empty result.
std::string json_string_field(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  const std::string* text = member ? member->as_string() : nullptr;
  return text ? *text : std::string();
}

double json_number_field(const json::Value& value, std::string_view key, double fallback) {
  const json::Value* member = value.find(key);
  if (!member) return fallback;
  return member->as_f64().value_or(fallback);
}

// Accepts only a value stored as U64, which is what makes the std::get below valid. A number
// stored as another kind gives the fallback, even if it is whole.
std::uint64_t json_unsigned_field(const json::Value& value, std::string_view key, std::uint64_t fallback) {
  const json::Value* member = value.find(key);
  if (!member || member->kind() != json::Value::Kind::U64) return fallback;
  return std::get<std::uint64_t>(member->variant());
}

// The result refers into value, or to the shared empty array, so it must not outlive value.
const json::Value::Array& json_array_field(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  const json::Value::Array* array = member ? member->as_array() : nullptr;
  return array ? *array : kNoElements;
}

// A string member comes back in its JSON form, with quotes. A missing member reads the same as an
// explicit null.
std::string json_text_field(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  if (!member) return "null";
  return json::to_text(*member);
}

const json::Value::Array& research_catalog_array(const ResearchDocuments& docs, std::string_view key) {
  // The reading checked the five top-level arrays; any other key has none.
  return json_array_field(docs.catalog, key);
}

const json::Value* research_configuration_by_id(const ResearchDocuments& docs, std::string_view id) {
  return find_by_id(research_catalog_array(docs, "configurations"), id, nullptr);
}

// The inverse of research_configuration_at while the catalogue is unchanged. The starting 0 is
// never returned for an unknown id, because a failed search returns nullopt first.
std::optional<std::size_t> research_configuration_index(const ResearchDocuments& docs, std::string_view id) {
  std::size_t position = 0;
  if (!find_by_id(research_catalog_array(docs, "configurations"), id, &position)) return std::nullopt;
  return position;
}

// An index past the end gives null. The pointer, like those from the look-ups by id, refers into
// docs and is valid only while docs lives unchanged.
const json::Value* research_configuration_at(const ResearchDocuments& docs, std::size_t index) {
  const json::Value::Array& all = research_catalog_array(docs, "configurations");
  return index < all.size() ? &all[index] : nullptr;
}

const json::Value* research_citation_by_id(const ResearchDocuments& docs, std::string_view id) {
  return find_by_id(research_catalog_array(docs, "citations"), id, nullptr);
}

}  // namespace tessor_tui::research
