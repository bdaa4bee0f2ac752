// The frameset writer of decode: one frame per valid time drawn from the
// decoded source, its fields streamed to frames.f64 and described in
// frames.json.
#pragma once

#include <functional>
#include <optional>
#include <map>

#include "json/value.hpp"
#include "mapped_engine/inputs/request.hpp"
#include "mapped_engine/frames/frames.hpp"
#include "mapped_engine/source/source.hpp"
#include "mapped_engine/window/window.hpp"

namespace mapped_engine {

// What a composed frameset adds to each frame drawn from the primary source:
// the member text its frames are written under (the source's own keys when
// none), the joined fields, and a last step before the frameset is published.
struct FrameJoin {
  std::optional<std::string> member;
  std::function<Outcome<AssembledSource>(AssembledSource, const ValidTimeKey&)> frame;
  std::function<Outcome<void>()> before_publish;
  // Right after frames.f64 and frames.json are in place, before a signal
  // can end the program: the set's last file.
  std::function<Outcome<void>()> after_publish;
};

// With a window channel, every frame is offered to the requester first and
// cut as it answers.
Outcome<json::Value> write_frameset(const std::string& output, const MappingDocument& mapping,
                                    const InputDigests& digests, DecodedSource& source,
                                    const WindowChannel* window = nullptr, const FrameJoin* join = nullptr);

// The frameset of a composition: write_frameset with the composition's join.
Outcome<json::Value> write_composed_frameset(const std::string& output, const MappingDocument& mapping,
                                             const InputDigests& digests, DecodedSource& source,
                                             const WindowChannel* window, const FrameJoin& join);

// The exchange over the process's own streams: the request lines go out
// among the progress lines through the sink, the replies come in on the
// standard input. The sink must outlive the channel.
WindowChannel stdio_window_channel(const ProgressSink& sink);

// decode: mapping, input list, digests, optional manifest check, the
// validated source, the "assemble" event, the frameset and the receipt.
Outcome<json::Value> run_decode(const EngineRequest& request, const ProgressSink& sink);

}  // namespace mapped_engine
