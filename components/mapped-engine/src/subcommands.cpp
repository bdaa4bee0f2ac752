/*
 * Fills the table of entry points that connects the decode, inventory and inspect subcommands to
 * their run functions.
 */
#include "mapped_engine/engine.hpp"
#include "mapped_engine/frameset_writer.hpp"
#include "mapped_engine/inspection.hpp"
#include "mapped_engine/inventory.hpp"

namespace mapped_engine {

Subcommands engine_subcommands() {
  Subcommands s;
  s.decode = run_decode;
  s.inventory = run_inventory;
  s.inspect = run_inspect;
  return s;
}

}  // namespace mapped_engine
