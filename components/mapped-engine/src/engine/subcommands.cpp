/*
 * Fills the handler table that mapped_engine_main dispatches through; an entry left empty there
 * makes its subcommand refused as not available.
 */
#include "mapped_engine/compose/compose.hpp"
#include "mapped_engine/engine/engine.hpp"
#include "mapped_engine/frameset/writer.hpp"
#include "mapped_engine/inspect/inspection.hpp"
#include "mapped_engine/grib/inventory.hpp"

namespace mapped_engine {

Subcommands engine_subcommands() {
  Subcommands s;
  s.decode = run_decode;
  s.compose = run_compose;
  s.inventory = run_inventory;
  s.inspect = run_inspect;
  return s;
}

}  // namespace mapped_engine
