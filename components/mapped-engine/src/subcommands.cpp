#include "mapped_engine/engine.hpp"

namespace mapped_engine {

Subcommands engine_subcommands() {
  Subcommands s;
  return s;
}

}  // namespace mapped_engine
