// The basemap linework and fills that the maps of a WRF run will draw, and
// the fonts, loaded on a thread of their own while the run is imported: the
// first map would otherwise wait for them.
#pragma once

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace sk_reruraro {

// Starts the loading for the domain of the first input's first time (none
// when the file does not open or has no usable coordinates, or no thread
// can be had). What is loaded is what the maps load themselves when first
// drawn: a map asking meanwhile waits for the same load, and nothing drawn
// depends on which thread loaded it. The thread is joined when the handle
// goes.
std::optional<std::jthread> start_basemap_warm_up(const std::vector<std::filesystem::path>& inputs);

}  // namespace sk_reruraro
