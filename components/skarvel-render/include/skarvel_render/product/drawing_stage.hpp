// The drawing stage of a batch: a fixed number of maps draw at once while the
// finished canvases of earlier maps are encoded and written beside them.
#pragma once

#include <functional>

namespace skarvel::render {

// Binds a place in the drawing stage to the current thread for the scope's
// life. leave_drawing_stage() (called by the renderer once a map is drawn and
// only its encoding and writing remain) runs `release` once; the scope's end
// runs it if nothing did. Scopes nest: the end restores the outer binding.
class DrawingStagePlace {
 public:
  explicit DrawingStagePlace(std::function<void()> release);
  ~DrawingStagePlace();
  DrawingStagePlace(const DrawingStagePlace&) = delete;
  DrawingStagePlace& operator=(const DrawingStagePlace&) = delete;

 private:
  std::function<void()> release_;
  DrawingStagePlace* outer_ = nullptr;
  friend void leave_drawing_stage();
};

// Gives up the current thread's place, if it holds one; otherwise nothing.
void leave_drawing_stage();

}  // namespace skarvel::render
