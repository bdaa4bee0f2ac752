// The research browser's rows, texts, filter and moves.
#include "tessor_tui/research_browser/navigation.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/text/utf8.hpp"
#include "json/writer.hpp"
#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/research/configuration.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::research_browser {

namespace {

using research::json_string_field;

const json::Value kNull;
const std::string kEmpty;

const json::Value& member_or_null(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member ? *member : kNull;
}

std::size_t level_slot(ResearchLevel level) { return static_cast<std::size_t>(level); }

// The lower-cased words of a filter, split at Unicode white space.
std::vector<std::string> filter_words(std::string_view filter) {
  const std::string lower = term::unicode::to_lower(filter);
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < lower.size();) {
    const auto d = base::utf8::decode_next(lower, i);
    const std::size_t length = d.length == 0 ? 1 : d.length;
    if (term::unicode::is_white_space(d.cp)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(lower, i, length);
    }
    i += length;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool words_occur(const std::vector<std::string>& words, std::string_view lower_text) {
  for (const std::string& word : words) {
    if (lower_text.find(word) == std::string_view::npos) return false;
  }
  return true;
}

// The first element of the array whose `id` equals the value.
std::optional<std::size_t> first_with_id(const json::Value::Array& array, const json::Value& id) {
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (member_or_null(array[i], "id") == id) return i;
  }
  return std::nullopt;
}

// The catalogue family of a descriptor (the reading checked that every
// descriptor id has one).
const json::Value& catalog_family(const research::ResearchDocuments& docs, std::string_view id) {
  for (const json::Value& family : research::research_catalog_array(docs, "families")) {
    const json::Value* own = family.find("id");
    if (own && own->as_string() && *own->as_string() == id) return family;
  }
  return kNull;
}

// Composes a search text from the parts the index already holds.
class TextBuilder {
 public:
  explicit TextBuilder(const ResearchIndex& index) : index_(index) {}

  std::string own(ResearchRow row) const { return research_item_own_text(research_catalog_index(index_, row)); }

  std::string head(ResearchRow row) const { return own(row) + " " + research_item_label(index_, row); }

 private:
  const ResearchIndex& index_;
};

}  // namespace

ResearchIndex::ResearchIndex(const research::ResearchDocuments& docs, std::span<const FamilyDescriptor, 12> families)
    : docs_(&docs),
      families_(families),
      submodes_(&research::research_catalog_array(docs, "submodes")),
      leaves_(&research::research_catalog_array(docs, "leaves")),
      configurations_(&research::research_catalog_array(docs, "configurations")) {
  const TextBuilder builder(*this);
  // Own texts of leaves and configurations, then the texts bottom up.
  std::vector<std::string> leaf_own(leaves_->size());
  for (std::size_t l = 0; l < leaves_->size(); ++l) leaf_own[l] = research_item_own_text((*leaves_)[l]);
  std::vector<std::string> configuration_own(configurations_->size());
  for (std::size_t c = 0; c < configurations_->size(); ++c)
    configuration_own[c] = research_item_own_text((*configurations_)[c]);

  auto& configuration_texts = texts_[level_slot(ResearchLevel::Configuration)];
  configuration_texts.resize(configurations_->size());
  for (std::size_t c = 0; c < configurations_->size(); ++c) {
    std::string text = builder.head({ResearchLevel::Configuration, c});
    if (auto leaf = first_with_id(*leaves_, member_or_null((*configurations_)[c], "leaf_id"))) text += leaf_own[*leaf];
    configuration_texts[c] = std::move(text);
  }
  auto& leaf_texts = texts_[level_slot(ResearchLevel::Leaf)];
  leaf_texts.resize(leaves_->size());
  for (std::size_t l = 0; l < leaves_->size(); ++l) {
    std::string text = builder.head({ResearchLevel::Leaf, l});
    const json::Value& id = member_or_null((*leaves_)[l], "id");
    for (std::size_t c = 0; c < configurations_->size(); ++c) {
      if (member_or_null((*configurations_)[c], "leaf_id") == id) text += configuration_own[c];
    }
    leaf_texts[l] = std::move(text);
  }
  auto& submode_texts = texts_[level_slot(ResearchLevel::Submode)];
  submode_texts.resize(submodes_->size());
  for (std::size_t s = 0; s < submodes_->size(); ++s) {
    std::string text = builder.head({ResearchLevel::Submode, s});
    for (std::size_t l = 0; l < leaves_->size(); ++l) {
      if (leaf_belongs_to_submode((*submodes_)[s], (*leaves_)[l])) text += leaf_texts[l];
    }
    submode_texts[s] = std::move(text);
  }
  auto& family_texts = texts_[level_slot(ResearchLevel::Family)];
  family_texts.resize(12);
  for (std::size_t f = 0; f < 12; ++f) {
    std::string text = builder.head({ResearchLevel::Family, f});
    for (std::size_t s = 0; s < submodes_->size(); ++s) {
      if (submode_belongs_to_family(*this, f, (*submodes_)[s])) text += submode_texts[s];
    }
    family_texts[f] = std::move(text);
    const FamilyDescriptor& d = families_[f];
    root_lower_[f] = term::unicode::to_lower(std::string(d.title) + " " + std::string(d.tagline) + " " +
                                             std::string(d.keywords) + " " + family_texts[f]);
  }
  for (std::size_t level = 0; level < 4; ++level) {
    lower_[level].reserve(texts_[level].size());
    for (const std::string& text : texts_[level]) lower_[level].push_back(term::unicode::to_lower(text));
  }
}

const std::string& ResearchIndex::search_text(ResearchRow row) const {
  const auto& texts = texts_[level_slot(row.level)];
  return row.index < texts.size() ? texts[row.index] : kEmpty;
}

const std::string& ResearchIndex::lower_search_text(ResearchRow row) const {
  const auto& texts = lower_[level_slot(row.level)];
  return row.index < texts.size() ? texts[row.index] : kEmpty;
}

const ResearchIndex& builtin_research_index() {
  // A function-local static is made once, even on concurrent first use.
  static const ResearchIndex index(research::research_documents(), main::task_modes());
  return index;
}

const json::Value& research_catalog_index(const ResearchIndex& index, ResearchRow row) {
  switch (row.level) {
    case ResearchLevel::Family:
      return row.index < 12 ? catalog_family(index.documents(), index.family(row.index).id) : kNull;
    case ResearchLevel::Submode:
      return row.index < index.submodes().size() ? index.submodes()[row.index] : kNull;
    case ResearchLevel::Leaf:
      return row.index < index.leaves().size() ? index.leaves()[row.index] : kNull;
    case ResearchLevel::Configuration:
      return row.index < index.configurations().size() ? index.configurations()[row.index] : kNull;
  }
  return kNull;
}

std::string research_item_label(const ResearchIndex& index, ResearchRow row) {
  const json::Value& item = research_catalog_index(index, row);
  std::string title = json_string_field(item, "title");
  switch (row.level) {
    case ResearchLevel::Family:
      return title;
    case ResearchLevel::Submode:
      return title + "  \xE2\x80\xBA";
    case ResearchLevel::Leaf: {
      const auto ids = main::json_string_list(item, "configuration_ids");
      return title + "  \xC2\xB7 " + std::to_string(ids.size()) + " setups \xE2\x80\xBA";
    }
    case ResearchLevel::Configuration:
      return title + "  \xC2\xB7 " + research::research_method_label(item);
  }
  return title;
}

std::string research_item_description(const ResearchIndex& index, ResearchRow row) {
  const json::Value& item = research_catalog_index(index, row);
  switch (row.level) {
    case ResearchLevel::Family: {
      if (row.index >= 12) return {};
      const FamilyDescriptor& d = index.family(row.index);
      return std::string(d.tagline) + "\n\n" + json_string_field(item, "description") + "\n\n" +
             std::string(d.guidance);
    }
    case ResearchLevel::Submode:
    case ResearchLevel::Leaf:
      return json_string_field(item, "description");
    case ResearchLevel::Configuration:
      return research::research_configuration_details(index.documents(), item);
  }
  return {};
}

std::string research_item_own_text(const json::Value& item) {
  std::string out;
  for (std::string_view key : {"title", "description", "keywords", "research_question", "research_objective", "id"}) {
    out += research::json_text_field(item, key);
    out += ' ';
  }
  out += research::research_method_label(item);
  return out;
}

std::string research_item_search_text(const ResearchIndex& index, ResearchRow row) { return index.search_text(row); }

bool submode_belongs_to_family(const ResearchIndex& index, std::size_t family, const json::Value& submode) {
  if (family >= 12) return false;
  const json::Value* id = submode.find("family_id");
  return id && id->as_string() && *id->as_string() == index.family(family).id;
}

bool leaf_belongs_to_submode(const json::Value& submode, const json::Value& leaf) {
  return member_or_null(leaf, "submode_id") == member_or_null(submode, "id");
}

void append_configuration_rows(const ResearchIndex& index, std::vector<ResearchRow>& rows, const json::Value& item,
                               std::string_view key) {
  for (const std::string_view id : main::json_string_list(item, key)) {
    if (auto c = research::research_configuration_index(index.documents(), id))
      rows.push_back({ResearchLevel::Configuration, *c});
  }
}

bool family_offers_downscale(const ResearchIndex& index, std::optional<std::size_t> family) {
  return family && *family < 12 && index.family(*family).downscale;
}

bool research_filter_matches(const ResearchBrowserState& state, std::string_view text) {
  const auto words = filter_words(state.filter);
  if (words.empty()) return true;
  return words_occur(words, term::unicode::to_lower(text));
}

bool family_matches_filter(const ResearchIndex& index, const ResearchBrowserState& state, std::size_t family) {
  if (family >= 12) return false;
  return words_occur(filter_words(state.filter), index.lower_root_text(family));
}

std::vector<ResearchRow> research_browser_rows(const ResearchIndex& index, const ResearchBrowserState& state) {
  std::vector<ResearchRow> rows;
  if (state.path.empty()) {
    for (std::size_t f = 0; f < 12; ++f) {
      if (family_matches_filter(index, state, f)) rows.push_back({ResearchLevel::Family, f});
    }
    return rows;
  }
  const ResearchRow last = state.path.back();
  const json::Value& item = research_catalog_index(index, last);
  switch (last.level) {
    case ResearchLevel::Family:
      for (std::size_t s = 0; s < index.submodes().size(); ++s) {
        if (submode_belongs_to_family(index, last.index, index.submodes()[s]))
          rows.push_back({ResearchLevel::Submode, s});
      }
      append_configuration_rows(index, rows, item, "recommended_config_ids");
      break;
    case ResearchLevel::Submode:
      for (std::size_t l = 0; l < index.leaves().size(); ++l) {
        if (leaf_belongs_to_submode(item, index.leaves()[l])) rows.push_back({ResearchLevel::Leaf, l});
      }
      append_configuration_rows(index, rows, item, "recommended_config_ids");
      break;
    case ResearchLevel::Leaf:
      append_configuration_rows(index, rows, item, "configuration_ids");
      break;
    case ResearchLevel::Configuration:
      return rows;
  }
  // The index keeps each row's search text lower-cased already.
  std::erase_if(rows,
                [&](const ResearchRow& row) { return !research_filter_matches(state, index.lower_search_text(row)); });
  return rows;
}

std::optional<std::size_t> current_research_family(const ResearchIndex& index, const ResearchBrowserState& state) {
  if (!state.path.empty()) {
    if (state.path.front().level == ResearchLevel::Family) return static_cast<std::size_t>(state.path.front().index);
    return std::nullopt;
  }
  const auto rows = research_browser_rows(index, state);
  if (state.selected >= rows.size()) return std::nullopt;
  return static_cast<std::size_t>(rows[state.selected].index);
}

void open_research_row(const ResearchIndex& index, ResearchBrowserState& state, std::uint64_t row) {
  const auto rows = research_browser_rows(index, state);
  if (row >= rows.size()) return;
  state.path.push_back(rows[row]);
  state.filter.clear();
  state.selected = 0;
  state.scroll = 0;
  state.details_open = false;
}

void select_research_family(ResearchBrowserState& state, std::uint64_t family) {
  if (family > 11) return;
  state.path = {{ResearchLevel::Family, family}};
  state.filter.clear();
  state.note.clear();
  state.selected = 0;
  state.scroll = 0;
  state.details_open = false;
}

void position_research_browser(const ResearchIndex& index, ResearchBrowserState& state, std::uint64_t configuration) {
  if (configuration >= index.configurations().size()) return;
  const json::Value& c = index.configurations()[configuration];
  const auto family_id = research::research_family_for_configuration(index.documents(), c);
  if (!family_id) return;
  const auto family = research::research_family_number(*family_id);
  if (!family) return;
  // The leaf and submode exist for every configuration that has a family.
  const auto leaf = first_with_id(index.leaves(), member_or_null(c, "leaf_id"));
  if (!leaf) return;
  const auto submode = first_with_id(index.submodes(), member_or_null(index.leaves()[*leaf], "submode_id"));
  if (!submode) return;
  state.path = {{ResearchLevel::Family, *family},
                {ResearchLevel::Submode, *submode},
                {ResearchLevel::Leaf, *leaf},
                {ResearchLevel::Configuration, configuration}};
  state.filter.clear();
  state.note.clear();
  state.selected = 0;
  state.scroll = 0;
  state.details_open = false;
}

void append_research_filter(ResearchBrowserState& state, std::string_view text) {
  if (state.details_open) return;
  if (!state.path.empty() && state.path.back().level == ResearchLevel::Configuration) return;
  std::size_t count = 0;
  for (std::size_t i = 0; i < state.filter.size();) {
    const auto d = base::utf8::decode_next(state.filter, i);
    i += d.length == 0 ? 1 : d.length;
    ++count;
  }
  for (std::size_t i = 0; i < text.size() && count < kFilterLimit;) {
    const auto d = base::utf8::decode_next(text, i);
    i += d.length == 0 ? 1 : d.length;
    if (term::unicode::is_control(d.cp)) continue;
    base::utf8::append(state.filter, d.cp);
    ++count;
  }
  state.selected = 0;
}

}  // namespace tessor_tui::research_browser
