/*
 * Keeps a per-thread chain of nested places, each with a callback that runs at most once: early,
 * when leave_drawing_stage is called under the innermost place, or else on destruction.
 */
#include "skarvel_render/product/drawing_stage.hpp"

#include <utility>

namespace skarvel::render {

namespace {

thread_local DrawingStagePlace* t_place = nullptr;

}  // namespace

DrawingStagePlace::DrawingStagePlace(std::function<void()> release) : release_(std::move(release)), outer_(t_place) {
  t_place = this;
}

DrawingStagePlace::~DrawingStagePlace() {
  t_place = outer_;
  if (release_) std::exchange(release_, nullptr)();
}

void leave_drawing_stage() {
  if (t_place == nullptr || !t_place->release_) return;
  std::exchange(t_place->release_, nullptr)();
}

}  // namespace skarvel::render
