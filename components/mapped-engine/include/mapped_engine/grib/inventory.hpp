// The record inventory report: the raw identity of every GRIB2 field record
// of the inputs, without a mapping.
#pragma once

#include <string_view>

#include "json/value.hpp"
#include "mapped_engine/inputs/request.hpp"
#include "packel/grib2.hpp"

namespace mapped_engine {

// The name printed for a GRIB2 fixed-surface type code.
std::string_view level_type_name(std::uint8_t code) noexcept;
// One record entry: 39 members, every one a text.
json::Value inventory_record_entry(const packel::Grib2Message& m, std::uint64_t index);
Outcome<json::Value> run_inventory(const EngineRequest& request);

}  // namespace mapped_engine
