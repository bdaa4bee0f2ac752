#include "mapped_engine/engine.hpp"
#include "mapped_engine/inventory.hpp"

namespace mapped_engine {

Subcommands engine_subcommands() {
  Subcommands s;
  s.inventory = run_inventory;
  return s;
}

}  // namespace mapped_engine
