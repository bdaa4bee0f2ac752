// A two-entry research catalogue and plot presets for the guide tests.
#pragma once

#include "json/value.hpp"
#include "tessor_tui/guide/guide.hpp"

namespace tessor_tui::guide::testing {

// Diagnostics mixes strings with the number 7, so code that joins product names has to skip an
// entry: the plot prefill test expects "slp,wind10m". Only "storm-lab" gets a title; any other id
// leaves the key out, which exercises the label of an untitled configuration.
inline json::Value fake_configuration(std::string_view id) {
  json::Value::Object geometry{{"nest_ratios", json::Value(json::Value::Array{3, 2})},
                               {"forecast_hours", json::Value(1.5)}};
  json::Value::Object object{{"id", json::Value(id)},
                             {"geometry", json::Value(std::move(geometry))},
                             {"diagnostics", json::Value(json::Value::Array{"slp", 7, "wind10m"})}};
  if (id == "storm-lab") object.emplace("title", json::Value("Storm lab"));
  return json::Value(std::move(object));
}

inline GuideCatalog fake_catalog() {
  GuideCatalog catalog;
  // An id other than these two gives nullopt, although fake_configuration itself would build an
  // object for it.
  catalog.find_research_configuration = [](std::string_view id) -> std::optional<json::Value> {
    if (id == "storm-lab" || id == "untitled") return fake_configuration(id);
    return std::nullopt;
  };
  catalog.research_leaf_for_configuration = [](const json::Value&) -> std::optional<std::string> {
    return std::string("tropical");
  };
  catalog.find_plot_preset_products = [](std::string_view preset) -> std::optional<std::string> {
    if (preset == "hurricane") return std::string("slp,wind10m,rain");
    return std::nullopt;
  };
  return catalog;
}

}  // namespace tessor_tui::guide::testing
