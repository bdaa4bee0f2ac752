// Finished PNGs published off the render threads. A render thread that
// writes its own map then waits for the disk, for the flush of the file and
// of its folder, before it can begin the next map; with a publisher bound to
// it, the PNG goes to the publisher's own threads instead and the render
// thread goes on at once. Whoever reports the map waits for its file first,
// so a map is still only reported once it is in place under its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <span>
#include <vector>

#include "skarvel_render/request/render_error.hpp"

namespace skarvel::products {

// What publish_png gave for one file handed to a publisher.
using PublishOutcome = std::shared_future<std::expected<void, render::RenderError>>;

class PngPublisher {
 public:
  // `threads` threads of its own and room for `max_pending` files at once
  // (each at least one): a file handed over beyond that waits for room, so
  // the bytes held stay bounded.
  PngPublisher(std::size_t threads, std::size_t max_pending);
  // Publishes every file handed over before it returns.
  ~PngPublisher();
  PngPublisher(const PngPublisher&) = delete;
  PngPublisher& operator=(const PngPublisher&) = delete;

  // publish_png(path, bytes), on one of the publisher's threads.
  PublishOutcome submit(std::filesystem::path path, std::vector<std::uint8_t> bytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Binds a publisher to the current thread for the scope's life: the PNGs
// that render_product_map_timed and save_composed_canvas publish meanwhile
// go to it, and the scope keeps their outcomes. Scopes nest: the end
// restores the outer binding.
class PublishingScope {
 public:
  explicit PublishingScope(PngPublisher& publisher);
  ~PublishingScope();
  PublishingScope(const PublishingScope&) = delete;
  PublishingScope& operator=(const PublishingScope&) = delete;

  // The scope bound to the current thread, if any.
  static PublishingScope* current();
  void hand_over(std::filesystem::path path, std::vector<std::uint8_t> bytes);
  // The outcomes of the files handed over so far, in order; the scope keeps
  // none of them after.
  std::vector<PublishOutcome> take();
  // Waits until the files handed over so far under this path are written
  // (or failed); the first failure among them, if any. The outcomes stay
  // for take().
  std::expected<void, render::RenderError> settle(const std::filesystem::path& path) const;

 private:
  PngPublisher& publisher_;
  std::vector<PublishOutcome> outcomes_;
  std::vector<std::filesystem::path> paths_;  // of outcomes_, one for one
  PublishingScope* outer_ = nullptr;
};

// Waits for every outcome; the first failure among them, if any.
std::expected<void, render::RenderError> wait_published(std::span<const PublishOutcome> outcomes);

}  // namespace skarvel::products
