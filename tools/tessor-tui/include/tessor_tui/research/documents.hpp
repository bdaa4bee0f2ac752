// The research workspace catalogue and the hardware profile document: their
// reading, the field read modes every research screen uses and the look-ups
// by id and position.
//
// Both documents are generic JSON trees, never typed records: every reader
// takes a field by key when it needs it, and a missing key, a parent that is
// not an object or a value of another type reads as the reader's default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace tessor_tui::research {

// The two documents, read and checked. Read-only once made.
struct ResearchDocuments {
  json::Value catalog;   // "tessor-research-workspaces-v1"
  json::Value profiles;  // "tessor.research.hardware-profiles.v1"
};

// The twelve family ids, in family number order (general 0 to coastal 11).
inline constexpr std::size_t kResearchFamilyCount = 12;
extern const std::string_view kResearchFamilyIds[kResearchFamilyCount];

// The family number of a family id, or none.
std::optional<std::size_t> research_family_number(std::string_view id);

// Reads a catalogue text. A text that is no JSON document fails with
// "bundled research catalog: " and the reader's error; a document whose
// `families`, `submodes`, `leaves`, `configurations` or `citations` is not
// an array fails with "catalog array"; one that lacks a family of the twelve
// ids fails with "family catalog".
std::expected<json::Value, std::string> read_research_catalog(std::string_view text);

// Reads a hardware profile text; a text that is no JSON document fails with
// "bundled hardware profiles: " and the reader's error.
std::expected<json::Value, std::string> read_hardware_profiles(std::string_view text);

// Both documents, or the first failure above.
std::expected<ResearchDocuments, std::string> read_research_documents(std::string_view catalog_text,
                                                                      std::string_view profiles_text);

// The built-in documents, read on first use (once, also under concurrent
// first calls) and then shared. A built-in text that fails to read stops the
// program with its message: only a faulty build can do that.
const ResearchDocuments& research_documents();
// The built-in catalogue and hardware profiles alone, read the same way.
const json::Value& research_catalog();
const json::Value& hardware_profiles();

// ---- read modes

// The string under the key, else "".
std::string json_string_field(const json::Value& value, std::string_view key);
// Any number under the key as a double, else the default.
double json_number_field(const json::Value& value, std::string_view key, double fallback);
// Only an unsigned integer under the key, else the default.
std::uint64_t json_unsigned_field(const json::Value& value, std::string_view key, std::uint64_t fallback);
// The array under the key, else an empty one.
const json::Value::Array& json_array_field(const json::Value& value, std::string_view key);
// The value under the key as compact JSON text: integers in decimal, floats
// in their shortest round-trip form (a whole value keeps ".0"), strings in
// quotes, "null" for an absent key.
std::string json_text_field(const json::Value& value, std::string_view key);

// ---- look-ups (scans from the first entry; ids compare byte for byte)

// The array under a top-level catalogue key ("families", "submodes",
// "leaves", "configurations", "citations"); the reading checked that each
// is one.
const json::Value::Array& research_catalog_array(const ResearchDocuments& docs, std::string_view key);
// The first configuration object whose string `id` equals the id.
const json::Value* research_configuration_by_id(const ResearchDocuments& docs, std::string_view id);
// The position of that configuration.
std::optional<std::size_t> research_configuration_index(const ResearchDocuments& docs, std::string_view id);
// The configuration at a position, or none past the end.
const json::Value* research_configuration_at(const ResearchDocuments& docs, std::size_t index);
// The first citation object whose string `id` equals the id.
const json::Value* research_citation_by_id(const ResearchDocuments& docs, std::string_view id);

}  // namespace tessor_tui::research
