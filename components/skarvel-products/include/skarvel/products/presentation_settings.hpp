// Presentation choices shared by every product lane: the chrome scale, title
// suffix and supersampling of the environment, the process-wide wind
// streamline override and initial-condition disclosure, the run subtitle,
// and a few small helpers.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "skarvel/model_id.hpp"
#include "skarvel/products/plot_design.hpp"

namespace skarvel::products {

// SKARVEL_CHROME_SCALE: parsed without trimming, 0.9 when unset, unparsable
// or NaN, clamped to 0.75 .. 2.0.
float chrome_scale_from_env();
// SKARVEL_SUPERSAMPLE_FACTOR: digits with one optional "+", no trimming;
// anything else, 0 or more than 32 bits give 1.
std::uint32_t supersample_factor_from_env();
// SKARVEL_SUPERSAMPLE_SHARPEN: "1", "true", "yes", "on" after trimming.
bool supersample_sharpen_from_env();
// SKARVEL_TITLE_SUFFIX S: "title (S)"; the title unchanged without a suffix.
std::string title_with_suffix(std::string_view title);
std::string apply_title_suffix(std::string title);

enum class StreamlineOverride : std::uint8_t { Unset, On, Off };
void set_wind_streamline_override(StreamlineOverride state);
StreamlineOverride wind_streamline_override();

// Trimmed; empty or none clears the disclosure.
void set_initial_condition_disclosure(std::optional<std::string> text);
std::optional<std::string> current_initial_condition_disclosure();

// "Init 06/15 12Z | F018 | Valid 06/16 06Z | GFS".
std::string format_run_time_labels(ModelId model, std::string_view run_date, std::uint8_t cycle_hour,
                                   std::uint16_t forecast_hour, std::string_view step_label);
std::string run_subtitle_for_forecast_hour(ModelId model, std::string_view run_date, std::uint8_t cycle_hour,
                                           std::uint16_t forecast_hour);

std::string label_with_note(std::string label, const std::optional<std::string>& note);

std::string sha256_hex_of_bytes(std::span<const std::byte> bytes);
// The digest of the file's whole content, with the length of that content
// (the bytes hashed).
std::expected<base::sha256::FileDigest, base::fs::SysError> file_sha256_hex(const std::filesystem::path& path);

// The fixed scale of range products: 0 .. 40.5 step 0.5 over nine stops.
ColorScale range_color_scale();

}  // namespace skarvel::products
