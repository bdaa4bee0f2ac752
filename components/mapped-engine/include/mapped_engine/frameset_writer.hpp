// The frameset writer of decode: one frame per valid time drawn from the
// decoded source, its fields streamed to frames.f64 and described in
// frames.json.
#pragma once

#include "json/value.hpp"
#include "mapped_engine/engine.hpp"
#include "mapped_engine/frames.hpp"
#include "mapped_engine/source.hpp"

namespace mapped_engine {

struct WindowChannel;

// With a window channel, every frame is offered to the requester first and
// cut as it answers.
Outcome<json::Value> write_frameset(const std::string& output, const MappingDocument& mapping,
                                    const InputDigests& digests, DecodedSource& source,
                                    const WindowChannel* window = nullptr);

// decode: mapping, input list, digests, optional manifest check, the
// validated source, the "assemble" event, the frameset and the receipt.
Outcome<json::Value> run_decode(const EngineRequest& request, const ProgressSink& sink);

}  // namespace mapped_engine
