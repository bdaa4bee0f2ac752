/*
 * Holds a fixed table of forecast presets, each with its wording, search words and starting
 * choices, and gives read-only access to it as a whole, by id or by position. The table is built
 * at compile time and never changes, so the lookups share no mutable state, need no set-up call
 * and can be used in any order. The views and pointers handed out refer straight into the table
 * and stay valid for the whole run of the program. A lookup that finds nothing answers with a null
 * pointer, not with a default preset.
 */
#include "tessor_tui/main/modes/task_mode.hpp"

#include <array>

namespace tessor_tui::main {
namespace {

// Values are matched to the fields of TaskMode by position, so a new or moved field there means
// editing every row. The short numeric strings must agree by hand with the summary text beside
// them: "3,3" goes with 12 to 4 to 1.33 km (12 / 3 = 4, 4 / 3 = 1.33), an empty string with the 12
// km root alone, and "6" with 6 hours. Adding a row needs a larger kTaskModeCount, or the build
// fails; with too few rows the tail is filled with value-initialized entries and no error.
// Adjacent literals join without a separator, hence the space before each closing quote.
constexpr std::array<TaskMode, kTaskModeCount> kTaskModes{{
    {"general", "Everyday forecast", "A clear first forecast, from region to results",
     "general beginner first learn weather", "general", "", "6", "12 km root \u00b7 6 hours \u00b7 General plots",
     "Choose a region and UTC cycle. Start with one domain; add finer nests in Domains when you need them. The "
     "engine sizes the grid for your GPU.",
     "The source supplies the initial weather. Check and Plan validate the saved configuration before launch.", false,
     false},
    {"supercell", "Supercells & severe storms", "Storm structure, rotation and a finer child forecast",
     "supercell massive tornado severe convection thunderstorm hail downscale", "tornado", "3,3", "6",
     "12 \u2192 4 \u2192 1.33 km \u00b7 6 hours \u00b7 Severe plots",
     "Start a nested forecast, or downscale an archived parent around your storm. For an existing nest, Domains "
     "exposes rotation/echo tracking and explicit birth/retirement criteria.",
     "Grid spacing is an editable starting point, not a tornado forecast. Archived downscaling requires the parent's "
     "physics evidence and an explicit boundary-cadence choice.",
     true, false},
    {"tropical", "Hurricanes & tropical weather", "Pressure, wind, rain and storm-following nests",
     "hurricane cyclone typhoon tropical track vortex", "hurricane", "3", "12",
     "12 \u2192 4 km \u00b7 12 hours \u00b7 Tropical plots",
     "Cover the storm and its expected path with the parent domain. Open Tracking for an existing child nest to "
     "review the pressure-vortex search. Track-file output remains available in complete TOML settings.",
     "A tropical plot set does not create a cyclone or enable tracking. Those depend on the initial state and the "
     "explicit domain settings.",
     true, false},
    {"hypothetical_tropical", "Hypothetical hurricane lab", "Explore a clearly labelled what-if storm scenario",
     "fantasy fictional hypothetical hurricane scenario what if experiment alternate", "hurricane", "3", "12",
     "Scenario workspace \u00b7 tropical plots \u00b7 explicit source and cycle",
     "Use your scenario's existing TOML and forcing, or create a labelled starting configuration to edit. Then set a "
     "child nest's pressure tracking in Domains. Keep the source run for comparison.",
     "This workspace does not insert or relocate a hurricane. A new configuration begins from its chosen source; "
     "changed weather must come from your actual scenario inputs and supported settings.",
     true, true},
    {"winter", "Snow, ice & blizzards", "Precipitation type, temperature and strong winter winds",
     "winter blizzard snow ice freezing sleet lake effect", "snow", "3", "12",
     "12 \u2192 4 km \u00b7 12 hours \u00b7 Winter plots",
     "Include the storm's approach and terrain in your region. Review the temperature profile, precipitation type and "
     "wind together; extend the run window explicitly when needed.",
     "Snow and accumulation products depend on saved fields and valid output times. Blowing-snow visibility is not "
     "implied by this mode.",
     true, false},
    {"flood", "Heavy rain & flooding", "Rainfall totals, moisture transport and storm evolution",
     "rain flood flooding atmospheric river monsoon rainfall", "rain", "3", "12",
     "12 \u2192 4 km \u00b7 12 hours \u00b7 Rain plots",
     "Include the upstream moisture source and the whole area of interest. Compare total rainfall with time-window "
     "accumulations and the storm's motion.",
     "Rainfall is atmospheric output. River flow, inundation and flood depth require a separate hydrologic model.",
     true, false},
    {"fire", "Fire weather", "Dry air, gusts, heat and terrain-driven flow",
     "fire wildfire smoke red flag dry humidity fuel", "fire", "3", "6",
     "12 \u2192 4 km \u00b7 6 hours \u00b7 Fire-weather plots",
     "Place terrain and upwind flow inside the domain. Inspect humidity, temperature, sustained wind and gusts "
     "through the period of interest.",
     "Atmospheric fire weather only: this mode does not simulate ignition, fuel moisture, wildfire spread or smoke "
     "transport.",
     true, false},
    {"wind", "Wind & damaging gusts", "Surface flow, pressure gradients and peak winds",
     "wind gust derecho squall gale damaging downslope", "wind", "3", "6",
     "12 \u2192 4 km \u00b7 6 hours \u00b7 Wind plots",
     "Include terrain and the upstream pressure pattern. Examine gusts alongside resolved flow and storm structure; "
     "add a finer child where justified.",
     "Gust diagnostics and grid-scale wind differ. This mode does not resolve the wind around individual buildings.",
     true, false},
    {"temperature", "Heat, cold & frost", "Near-surface temperature, moisture and overnight change",
     "temperature heat cold frost freeze hot wave agriculture", "temperature", "", "12",
     "12 km root \u00b7 12 hours \u00b7 Temperature plots",
     "Choose a UTC start and duration spanning the daytime peak or overnight minimum. Add local terrain detail if "
     "your question needs it.",
     "Surface diagnostics describe model grid cells; local shelter, irrigation and urban effects may be unresolved.",
     false, false},
    {"aviation", "Clouds, fog & aviation weather", "Cloud structure, moisture and winds aloft",
     "aviation fog clouds cloud ceiling flight visibility airport", "aviation", "3", "6",
     "12 \u2192 4 km \u00b7 6 hours \u00b7 Cloud and wind plots",
     "Explore cloud cover, low-level saturation and winds through the atmosphere. Keep your full route or region "
     "within the parent domain.",
     "Research weather fields, not flight clearance or a certified ceiling/visibility forecast. This mode does not "
     "add an icing model.",
     false, false},
    {"terrain", "Mountains & local terrain", "Orographic rain, valley conditions and downslope flow",
     "mountain terrain valley orographic downslope foehn alpine", "terrain", "3", "6",
     "12 \u2192 4 km \u00b7 6 hours \u00b7 Terrain-weather plots",
     "Include the upstream slope, crest and downstream area. Use Geography to select actual terrain data, and "
     "Domains to review a finer child.",
     "A finer requested grid does not improve the underlying terrain data. Inspect the actual preparation and "
     "resolved topography.",
     true, false},
    {"coastal", "Coasts & sea breezes", "Land-sea contrasts, coastal wind and convection",
     "coast coastal marine sea breeze lake shore sea fog", "coastal", "3", "12",
     "12 \u2192 4 km \u00b7 12 hours \u00b7 Coastal-weather plots",
     "Keep land, coastline and offshore flow in the region. Span the heating cycle to inspect a sea breeze; review "
     "the source's surface state.",
     "Atmospheric coastal weather only. This mode does not model tides, storm surge or ocean waves.", false, false},
}};

}  // namespace

// The span's length is part of its type, so callers can rely on kTaskModeCount entries at compile
// time. It copies nothing, and its order is the row order above, the same one that task_mode_at
// counts in.
std::span<const TaskMode, kTaskModeCount> task_modes() { return kTaskModes; }

// Goes through the table from the front and returns the first entry whose id is exactly equal,
// case included: "supercell" finds its entry, "Supercell" does not. Ids therefore have to stay
// unique, since a later duplicate could never be reached from here.
const TaskMode* research_family_descriptor(std::string_view id) {
  for (const TaskMode& mode : kTaskModes) {
    // The address is that of the table's own entry because the loop variable is a reference.
    // Looping by value would return a pointer to a local copy that is gone after the return.
    if (mode.id == id) return &mode;
  }
  // An unknown id is an ordinary result, so callers must test the pointer before using it.
  return nullptr;
}

// Valid positions run from 0 to kTaskModes.size() - 1, and anything beyond gives null instead of
// reading past the array. The index is unsigned, so a -1 converted to it becomes a huge number and
// gives null too. A position is tied to the row order: inserting a row shifts those after it,
// while an id keeps finding the same entry.
const TaskMode* task_mode_at(std::size_t index) { return index < kTaskModes.size() ? &kTaskModes[index] : nullptr; }

}  // namespace tessor_tui::main
