// The basemap linework and fills that the maps of a WRF run will draw, the
// fonts, and the projected frames of the batch's maps, made on a thread of
// their own while the run is imported: the first map would otherwise wait
// for them.
#pragma once

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "brindle_weather/batch_request.hpp"
#include "brindle_weather/store_render.hpp"

namespace sk_reruraro {

// The batch the frames are made for: its request (product selection, map
// size and domain are read) and the caches it will render with.
struct BatchFramesAhead {
  brindle_weather::BatchRenderRequest request;
  brindle_weather::BatchSharedCaches caches;
};

// Starts the loading for the domain of the first input's first time (none
// when there is no input or no thread can be had; the thread ends quietly
// when the file does not open or has no usable coordinates). With `frames`,
// the thread then builds the batch's frames into its caches, for the grid
// and projection the import stores the run on; memory it cannot have ends
// it quietly, as a file that does not open does. What is made is what the
// maps make themselves when first drawn: a map asking meanwhile waits for
// the same work, and nothing drawn depends on which thread did it. The
// thread is joined when the handle goes.
std::optional<std::jthread> start_basemap_warm_up(const std::vector<std::filesystem::path>& inputs,
                                                  std::optional<BatchFramesAhead> frames = std::nullopt);

}  // namespace sk_reruraro
