"""Expected contents of the built-in research catalogue, hardware profiles and plot presets.

check_catalogue.py compares the documents with these tables. Ids, titles and numbers here are the
catalogue's own; editing a document without editing its table (or the reverse) fails the check.
"""

# Families in order: id, title, description, submodes, recommended configurations.
FAMILIES = [
    ("general", "Everyday forecast",
     "Build a regional reference, then ask what finer geography or denser sampling changes.",
     ["general-regional"],
     ["regional-evolution.reference", "local-contrast.transect", "regional-evolution.front"]),
    ("supercell", "Supercells & severe storms",
     "Separate hail growth, hail survival, rotating storms, initiation and long-lived convective wind systems.",
     ["severe-hail", "severe-rotation", "severe-organized"],
     ["hail-growth.environment", "rotation.structure", "derecho.corridor"]),
    ("tropical", "Hurricanes & tropical weather",
     "Study an existing cyclone's track, pressure/wind evolution, rainbands and landfall environment.",
     ["tropical-vortex", "tropical-rain-land"],
     ["tropical-track.steering", "tropical-intensity.evolution", "tropical-rainbands.envelope"]),
    ("hypothetical_tropical", "Scenario & hurricane lab",
     "Compare documented source scenarios and supported initial-state changes against an unchanged control.",
     ["scenario-sensitivity"],
     ["scenario-convection.gentle", "scenario-tropical-input.source", "scenario-convection.stronger"]),
    ("winter", "Snow, ice & blizzards",
     "Study snow bands, lake influence, precipitation transitions and concurrent winter wind.",
     ["winter-snow", "winter-mixed-wind"],
     ["snow-band.shield", "lake-snow.fetch", "ice-transition.thermal"]),
    ("flood", "Heavy rain & flooding",
     "Study where atmospheric rainfall accumulates and which transport or convective process sustains it.",
     ["rain-convection", "rain-transport"],
     ["rain-training.anchor", "atmospheric-river.transport", "monsoon-rain.cycle"]),
    ("fire", "Fire weather",
     "Compare atmospheric drying, wind, overnight recovery and weakly precipitating convection.",
     ["fire-boundary-layer", "fire-convection"],
     ["fire-drywind.overlap", "fire-recovery.night", "fire-dry-convection.environment"]),
    ("wind", "Wind & damaging gusts",
     "Distinguish pressure-gradient wind, convective outflow and nighttime low-level flow.",
     ["wind-large-scale", "wind-convective"],
     ["synoptic-gust.gradient", "lowlevel-jet.night", "downburst.environment"]),
    ("temperature", "Heat, cold & frost",
     "Study humid heat, cold-air advection and local nocturnal cooling separately.",
     ["thermal-extremes", "thermal-night"],
     ["heat-humidity.daynight", "cold-advection.airmass", "radiation-frost.night"]),
    ("aviation", "Clouds, fog & aviation weather",
     "Investigate fog regimes and low-level wind structure with explicit history-field requirements.",
     ["cloud-fog", "cloud-winds"],
     ["radiation-fog.overnight", "advection-fog.supply", "aviation-shear.profiles"]),
    ("terrain", "Mountains & local terrain",
     "Connect resolved terrain to precipitation, downslope flow and valley cold pools.",
     ["terrain-barrier", "terrain-valleys"],
     ["orographic-rain.barrier", "downslope-flow.crossbarrier", "valley-coldpool.formation"]),
    ("coastal", "Coasts & sea breezes",
     "Study shoreline circulations, coastal convergence and marine low cloud.",
     ["coastal-circulation", "coastal-cloud"],
     ["sea-breeze.day", "coastal-convergence.boundary", "marine-stratus.supply"]),
]

# Submodes in order: id, family, title, description, leaves, recommended configurations.
SUBMODES = [
    ("general-regional", "general", "Regional learning",
     "Regional evolution and local contrasts share a common source-control approach.",
     ["regional-evolution", "local-contrast"],
     ["regional-evolution.reference", "local-contrast.transect", "regional-evolution.front"]),
    ("severe-hail", "supercell", "Hail",
     "Separate conditions for hail growth aloft from melting and surface survival.",
     ["hail-growth", "hail-survival"],
     ["hail-growth.environment", "hail-survival.airmasses", "hail-growth.structure"]),
    ("severe-rotation", "supercell", "Supercell rotation",
     "Study persistent rotating updrafts and their storm-relative environment.",
     ["rotation"],
     ["rotation.environment", "rotation.structure", "rotation.follow"]),
    ("severe-organized", "supercell", "Initiation & organized systems",
     "Follow initiation into organized convection, including a separate derecho research path.",
     ["convective-initiation", "derecho"],
     ["convective-initiation.boundary", "derecho.corridor", "convective-initiation.fine"]),
    ("tropical-vortex", "tropical", "Vortex evolution",
     "Track and intensity are related but require different coverage and sampling.",
     ["tropical-track", "tropical-intensity"],
     ["tropical-track.steering", "tropical-intensity.evolution", "tropical-track.fixed"]),
    ("tropical-rain-land", "tropical", "Rainbands & landfall",
     "Study precipitation asymmetry and the storm's encounter with land.",
     ["tropical-rainbands", "tropical-landfall"],
     ["tropical-rainbands.envelope", "tropical-landfall.approach", "tropical-rainbands.training"]),
    ("scenario-sensitivity", "hypothetical_tropical", "Controlled comparisons",
     "Supported warm bubbles and externally supplied tropical scenarios have separate launch requirements.",
     ["scenario-convection", "scenario-tropical-input"],
     ["scenario-convection.gentle", "scenario-tropical-input.source", "scenario-convection.stronger"]),
    ("winter-snow", "winter", "Snow organization",
     "Contrast synoptic snow bands with lake-generated bands.",
     ["snow-band", "lake-snow"],
     ["snow-band.shield", "lake-snow.fetch", "snow-band.band"]),
    ("winter-mixed-wind", "winter", "Mixed phase & wind",
     "Thermal transitions and the overlap of snow with wind need separate evidence.",
     ["ice-transition", "blizzard"],
     ["ice-transition.thermal", "blizzard.overlap", "ice-transition.edge"]),
    ("rain-convection", "flood", "Convective rainfall",
     "Training and monsoon convection need storm lifecycle and accumulation views.",
     ["rain-training", "monsoon-rain"],
     ["rain-training.anchor", "monsoon-rain.cycle", "rain-training.redevelopment"]),
    ("rain-transport", "flood", "Moisture transport",
     "Cover the atmospheric-river supply corridor and its landfall terrain.",
     ["atmospheric-river"],
     ["atmospheric-river.transport", "atmospheric-river.barrier", "atmospheric-river.replay"]),
    ("fire-boundary-layer", "fire", "Dryness & wind",
     "Compare the daytime dry/windy overlap with humidity recovery overnight.",
     ["fire-drywind", "fire-recovery"],
     ["fire-drywind.overlap", "fire-recovery.night", "fire-drywind.terrain"]),
    ("fire-convection", "fire", "Dry convection",
     "Explore convective precipitation efficiency and outflow in dry air.",
     ["fire-dry-convection"],
     ["fire-dry-convection.environment", "fire-dry-convection.outflow", "fire-dry-convection.replay"]),
    ("wind-large-scale", "wind", "Pressure flow & low-level jets",
     "Separate synoptic pressure-gradient flow from diurnally varying flow aloft.",
     ["synoptic-gust", "lowlevel-jet"],
     ["synoptic-gust.gradient", "lowlevel-jet.night", "synoptic-gust.front"]),
    ("wind-convective", "wind", "Downbursts & outflow",
     "Study a convective wind pulse on the storm's time and space scales.",
     ["downburst"],
     ["downburst.environment", "downburst.pulse", "downburst.replay"]),
    ("thermal-extremes", "temperature", "Heat & cold air masses",
     "Compare humid heat and advected cold air with their larger-scale controls.",
     ["heat-humidity", "cold-advection"],
     ["heat-humidity.daynight", "cold-advection.airmass", "heat-humidity.humidity"]),
    ("thermal-night", "temperature", "Nighttime cooling",
     "Resolve the timing and spatial contrasts of a radiative cooling period.",
     ["radiation-frost"],
     ["radiation-frost.night", "radiation-frost.valley", "radiation-frost.dawn"]),
    ("cloud-fog", "aviation", "Fog regimes",
     "Separate in-place radiative cooling from transported marine or land fog.",
     ["radiation-fog", "advection-fog"],
     ["radiation-fog.overnight", "advection-fog.supply", "radiation-fog.dawn"]),
    ("cloud-winds", "aviation", "Low-level shear",
     "Explore wind changes with height and time near the lower boundary layer.",
     ["aviation-shear"],
     ["aviation-shear.profiles", "aviation-shear.transition", "aviation-shear.terrain"]),
    ("terrain-barrier", "terrain", "Barrier weather",
     "Compare upwind, crest and lee precipitation or wind.",
     ["orographic-rain", "downslope-flow"],
     ["orographic-rain.barrier", "downslope-flow.crossbarrier", "orographic-rain.ridge"]),
    ("terrain-valleys", "terrain", "Valley cold pools",
     "Study low-level cooling and persistence within resolved terrain.",
     ["valley-coldpool"],
     ["valley-coldpool.formation", "valley-coldpool.erosion", "valley-coldpool.persistence"]),
    ("coastal-circulation", "coastal", "Breezes & convergence",
     "Study the daily shoreline circulation and its interaction with other boundaries.",
     ["sea-breeze", "coastal-convergence"],
     ["sea-breeze.day", "coastal-convergence.boundary", "sea-breeze.front"]),
    ("coastal-cloud", "coastal", "Marine low cloud",
     "Study marine cloud arrival, inland penetration and daytime retreat.",
     ["marine-stratus"],
     ["marine-stratus.supply", "marine-stratus.inland", "marine-stratus.replay"]),
]

# Leaves in order: id, submode, title, plot preset, keywords, description.
LEAVES = [
    ("regional-evolution", "general-regional", "Regional weather evolution", "general",
     "first forecast fronts cycle",
     "Relate the source's pressure pattern, fronts and precipitation to the local forecast window."),
    ("local-contrast", "general-regional", "Local weather contrasts", "general",
     "local terrain neighborhood",
     "Measure differences between adjacent resolved terrain, land or coastal areas."),
    ("hail-growth", "severe-hail", "Hail-growth environment", "tornado",
     "hail growth updraft supercooled",
     "Relate buoyancy, shear and storm persistence to conditions that can support hail growth aloft."),
    ("hail-survival", "severe-hail", "Hail melting & survival", "tornado",
     "hail melting wetbulb freezing level",
     "Separate hail-favorable storm structure aloft from the thermodynamic path toward the surface."),
    ("rotation", "severe-rotation", "Supercell rotation", "tornado",
     "supercell rotation tornado helicity",
     "Study storm-relative environment and persistent modeled rotating updrafts."),
    ("convective-initiation", "severe-organized", "Convective initiation", "tornado",
     "initiation dryline cap warm bubble",
     "Test where and when the resolved atmosphere first develops organized echoes."),
    ("derecho", "severe-organized", "Derecho & bowing systems", "wind",
     "derecho bow echo squall line cold pool damaging wind",
     "Study the persistence and propagation of an organized convective wind system over its full corridor."),
    ("tropical-track", "tropical-vortex", "Track & steering", "hurricane",
     "hurricane typhoon cyclone track steering",
     "Compare a source cyclone's motion with the evolving surrounding flow."),
    ("tropical-intensity", "tropical-vortex", "Pressure & wind evolution", "hurricane",
     "intensity rapid intensification eyewall pressure",
     "Study how modeled central pressure, surface wind and convective structure change together."),
    ("tropical-rainbands", "tropical-rain-land", "Rainband asymmetry", "hurricane",
     "tropical rainband asymmetry shear rain",
     "Relate modeled rainband organization and accumulation to the cyclone environment."),
    ("tropical-landfall", "tropical-rain-land", "Landfall wind & rain", "hurricane",
     "landfall hurricane coast terrain wind rain",
     "Separate storm-scale motion from local atmospheric changes as the cyclone encounters land."),
    ("scenario-convection", "scenario-sensitivity", "Warm-bubble sensitivity", "tornado",
     "warm bubble scenario hypothetical initiation perturbation",
     "Measure the response to a clearly specified initial theta perturbation relative to an unchanged prepared control."),
    ("scenario-tropical-input", "scenario-sensitivity", "Supplied tropical scenario", "hurricane",
     "hypothetical hurricane fantasy scenario source forcing",
     "Explore an explicitly supplied tropical source scenario while preserving its unchanged source/control history."),
    ("snow-band", "winter-snow", "Synoptic snow bands", "snow",
     "snow band deformation winter storm",
     "Relate organized winter precipitation to the cyclone, thermal field and moisture."),
    ("lake-snow", "winter-snow", "Lake-effect bands", "snow",
     "lake effect snow fetch band lake temperature",
     "Study band placement under flow across an unfrozen or partly frozen lake."),
    ("ice-transition", "winter-mixed-wind", "Freezing rain & sleet", "snow",
     "freezing rain sleet ice pellets warm nose",
     "Study the atmospheric transition between liquid and frozen precipitation."),
    ("blizzard", "winter-mixed-wind", "Snow and strong wind", "snow",
     "blizzard snow wind blowing snow",
     "Study the overlap and timing of snowfall with modeled strong surface winds."),
    ("rain-training", "rain-convection", "Training thunderstorms", "rain",
     "training backbuilding flash flood rain",
     "Study repeated convective rainfall over a fixed region."),
    ("atmospheric-river", "rain-transport", "Atmospheric-river landfall", "rain",
     "atmospheric river moisture transport orographic rain",
     "Connect the upstream moisture corridor to precipitation and phase over coastal terrain."),
    ("monsoon-rain", "rain-convection", "Monsoon convection", "rain",
     "monsoon moisture convection terrain rain",
     "Study the daily development and movement of convection in a moist monsoon regime."),
    ("fire-drywind", "fire-boundary-layer", "Dry and windy overlap", "fire",
     "fire weather humidity wind dry red flag",
     "Measure when dry near-surface air and strong flow coincide."),
    ("fire-recovery", "fire-boundary-layer", "Overnight humidity recovery", "fire",
     "humidity recovery overnight fire inversion",
     "Study the timing and spatial variation of nighttime moisture and wind recovery."),
    ("fire-dry-convection", "fire-convection", "Dry convection & outflow", "fire",
     "dry lightning dry thunderstorm outflow virga",
     "Study convection whose atmospheric rain production and surface wetting differ."),
    ("synoptic-gust", "wind-large-scale", "Pressure-gradient wind", "wind",
     "synoptic wind gale pressure gradient",
     "Study widespread surface wind under an evolving synoptic pressure gradient."),
    ("lowlevel-jet", "wind-large-scale", "Nocturnal low-level jet", "wind",
     "low level jet nocturnal moisture transport shear",
     "Study the nighttime evolution of lower-tropospheric flow and its surface connection."),
    ("downburst", "wind-convective", "Downburst & gust-front pulse", "wind",
     "downburst microburst gust front dcape",
     "Study short-lived convective outflow and its thermodynamic context."),
    ("heat-humidity", "thermal-extremes", "Humid heat & warm nights", "temperature",
     "heat wave humidity warm night heat index",
     "Compare daytime heat, humidity and incomplete overnight cooling across a full daily cycle."),
    ("cold-advection", "thermal-extremes", "Cold-air outbreak", "temperature",
     "cold outbreak arctic front wind chill freeze",
     "Study the arrival and persistence of a cold air mass with its wind field."),
    ("radiation-frost", "thermal-night", "Radiative frost environment", "temperature",
     "frost radiation freeze minimum temperature agriculture",
     "Study clear-night cooling and its relation to moisture, cloud and local terrain."),
    ("radiation-fog", "cloud-fog", "Radiation fog lifecycle", "aviation",
     "radiation fog valley dawn visibility",
     "Study low-level saturation, cloud growth and dissipation during a nocturnal cooling cycle."),
    ("advection-fog", "cloud-fog", "Advection fog transport", "aviation",
     "advection fog sea fog marine cold surface",
     "Study moist low-level air passing over a colder surface and its inland or alongshore movement."),
    ("aviation-shear", "cloud-winds", "Low-level wind shear", "aviation",
     "aviation llws low level jet inversion shear",
     "Study time-varying wind differences through the lowest atmosphere."),
    ("orographic-rain", "terrain-barrier", "Orographic precipitation", "terrain",
     "orographic rain snow mountain barrier rain shadow",
     "Compare precipitation upwind, over a barrier and in its lee under changing flow."),
    ("downslope-flow", "terrain-barrier", "Downslope wind & warming", "terrain",
     "downslope foehn chinook mountain wave santa ana",
     "Study cross-barrier flow and the resulting lee-side wind and thermal contrasts."),
    ("valley-coldpool", "terrain-valleys", "Valley cold-pool persistence", "terrain",
     "valley cold pool inversion drainage fog terrain",
     "Study the formation, retention and erosion of a resolved valley cold pool."),
    ("sea-breeze", "coastal-circulation", "Sea-breeze lifecycle", "coastal",
     "sea breeze land breeze coast lake breeze",
     "Study the daily development, inland movement and evening change of a shoreline circulation."),
    ("coastal-convergence", "coastal-circulation", "Coastal convergence & storms", "coastal",
     "coastal convergence sea breeze collision thunderstorm",
     "Study convection near a breeze front or interacting coastal boundary."),
    ("marine-stratus", "coastal-cloud", "Marine stratus penetration", "coastal",
     "marine layer stratus coast low cloud fog",
     "Study marine low cloud arrival, inland extent and daytime retreat."),
]

# Configurations in order, three per leaf: leaf, minimum root span km, then per configuration
# suffix, title, method code, root spacing km, nest ratios, forecast hours, history interval s.
CONFIGURATIONS = [
    ("regional-evolution", 600, [
        ("reference", "Regional reference", "R", 12, [], 12, 900),
        ("front", "Frontal passage detail", "N", 12, [3], 6, 300),
        ("diurnal", "Full diurnal context", "R", 12, [], 24, 1800),
    ]),
    ("local-contrast", 300, [
        ("transect", "Regional contrast map", "R", 12, [], 24, 1800),
        ("terrain", "Resolved geography child", "N", 12, [3], 12, 900),
        ("archive", "Archived local replay", "A", 4, [3], 6, 300),
    ]),
    ("hail-growth", 400, [
        ("environment", "Growth-layer context", "N", 12, [3], 6, 900),
        ("structure", "Persistent updraft proxy", "N", 12, [3, 3], 3, 300),
        ("archive", "Short hail-case replay", "A", 4, [3], 3, 300),
    ]),
    ("hail-survival", 400, [
        ("airmasses", "Warm versus cool inflow", "N", 12, [3], 6, 900),
        ("transition", "Low-level echo evolution", "N", 12, [3, 3], 3, 300),
        ("replay", "Boundary-crossing replay", "A", 4, [3], 3, 300),
    ]),
    ("rotation", 600, [
        ("environment", "Shear and buoyancy context", "N", 12, [3], 6, 900),
        ("structure", "Fixed fine structure", "N", 12, [3, 3], 3, 300),
        ("follow", "Follow the rotating updraft", "M", 12, [3, 3], 6, 300),
    ]),
    ("convective-initiation", 500, [
        ("boundary", "Boundary and inhibition", "N", 12, [3], 6, 300),
        ("fine", "Live initiation child", "N", 12, [3, 3], 3, 300),
        ("archive", "Dense-boundary replay", "A", 4, [3], 3, 300),
    ]),
    ("derecho", 800, [
        ("corridor", "Whole-system corridor", "N", 12, [3], 12, 300),
        ("segment", "Bowing-segment detail", "N", 12, [3, 3], 3, 300),
        ("follow", "Follow an echo segment", "M", 12, [3, 3], 6, 300),
    ]),
    ("tropical-track", 1200, [
        ("steering", "Broad steering reference", "R", 12, [], 24, 900),
        ("fixed", "Fixed coastal corridor", "N", 12, [3], 24, 900),
        ("follow", "Pressure-centre follower", "M", 12, [3], 24, 300),
    ]),
    ("tropical-intensity", 800, [
        ("evolution", "Pressure-wind baseline", "N", 12, [3], 24, 900),
        ("core", "Inner-core structure", "N", 12, [3, 3], 6, 300),
        ("follow", "Moving core experiment", "M", 12, [3, 3], 12, 300),
    ]),
    ("tropical-rainbands", 800, [
        ("envelope", "Rainband envelope", "N", 12, [3], 12, 900),
        ("training", "Fixed outer-band child", "N", 12, [3, 3], 6, 300),
        ("archive", "Rainband interval replay", "A", 4, [3], 6, 300),
    ]),
    ("tropical-landfall", 1000, [
        ("approach", "Approach-to-inland context", "N", 12, [3], 24, 900),
        ("coast", "Fixed landfall detail", "N", 12, [3, 3], 6, 300),
        ("replay", "Coastal archived replay", "A", 4, [3], 6, 300),
    ]),
    ("scenario-convection", 300, [
        ("gentle", "1 K thermal perturbation", "C", 12, [3], 3, 300),
        ("stronger", "2 K amplitude comparison", "C", 12, [3], 3, 300),
        ("humidity", "Preserve-RH comparison", "C", 12, [3], 3, 300),
    ]),
    ("scenario-tropical-input", 1200, [
        ("source", "Supplied-source baseline", "R", 12, [], 24, 900),
        ("coast", "Scenario landfall detail", "N", 12, [3], 12, 300),
        ("follow", "Follow supplied vortex", "M", 12, [3], 24, 300),
    ]),
    ("snow-band", 900, [
        ("shield", "Storm and snow shield", "N", 12, [3], 24, 900),
        ("band", "Fixed snow-band child", "N", 12, [3, 3], 6, 300),
        ("archive", "Snow-band replay", "A", 4, [3], 6, 300),
    ]),
    ("lake-snow", 300, [
        ("fetch", "Lake-fetch environment", "N", 12, [3], 12, 900),
        ("band", "Shoreline-band detail", "N", 12, [3, 3], 6, 300),
        ("replay", "Lake-state controlled replay", "A", 4, [3], 6, 300),
    ]),
    ("ice-transition", 600, [
        ("thermal", "Thermal-layer context", "N", 12, [3], 24, 900),
        ("edge", "Transition-edge detail", "N", 12, [3, 3], 6, 300),
        ("archive", "Mixed-phase replay", "A", 4, [3], 6, 300),
    ]),
    ("blizzard", 900, [
        ("overlap", "Regional snow-wind overlap", "N", 12, [3], 24, 900),
        ("passage", "Peak-passage sampling", "N", 12, [3, 3], 6, 300),
        ("replay", "Winter-wind local replay", "A", 4, [3], 6, 300),
    ]),
    ("rain-training", 500, [
        ("anchor", "Training-region reference", "N", 12, [3], 12, 300),
        ("redevelopment", "Fixed redevelopment child", "N", 12, [3, 3], 6, 300),
        ("replay", "Dense-cadence rain replay", "A", 4, [3], 6, 300),
    ]),
    ("atmospheric-river", 1200, [
        ("transport", "Moisture-corridor context", "R", 12, [], 36, 900),
        ("barrier", "Coastal-barrier precipitation", "N", 12, [3], 24, 900),
        ("replay", "Mountain-interval replay", "A", 4, [3], 12, 300),
    ]),
    ("monsoon-rain", 700, [
        ("cycle", "Monsoon diurnal cycle", "N", 12, [3], 24, 900),
        ("terrain", "Terrain initiation detail", "N", 12, [3, 3], 6, 300),
        ("replay", "Afternoon archived child", "A", 4, [3], 6, 300),
    ]),
    ("fire-drywind", 600, [
        ("overlap", "Regional dry-wind timing", "N", 12, [3], 24, 900),
        ("terrain", "Terrain-channel detail", "N", 12, [3, 3], 6, 300),
        ("replay", "Dry-wind interval replay", "A", 4, [3], 6, 300),
    ]),
    ("fire-recovery", 300, [
        ("night", "Sunset-to-sunrise reference", "R", 12, [], 24, 900),
        ("slope", "Ridge-valley recovery", "N", 12, [3], 12, 300),
        ("replay", "Nocturnal terrain replay", "A", 4, [3], 12, 300),
    ]),
    ("fire-dry-convection", 400, [
        ("environment", "Dry-layer environment", "N", 12, [3], 12, 900),
        ("outflow", "Outflow-pulse detail", "N", 12, [3, 3], 3, 300),
        ("replay", "Short dry-storm replay", "A", 4, [3], 3, 300),
    ]),
    ("synoptic-gust", 1000, [
        ("gradient", "Broad pressure-gradient run", "R", 12, [], 24, 900),
        ("front", "Frontal-gust child", "N", 12, [3], 12, 300),
        ("replay", "Local wind exposure replay", "A", 4, [3], 6, 300),
    ]),
    ("lowlevel-jet", 1000, [
        ("night", "Evening-to-morning corridor", "R", 12, [], 24, 900),
        ("coupling", "Morning surface coupling", "N", 12, [3], 12, 300),
        ("replay", "Focused jet-profile replay", "A", 4, [3], 12, 300),
    ]),
    ("downburst", 300, [
        ("environment", "Downdraft context", "N", 12, [3], 6, 300),
        ("pulse", "Short pulse detail", "N", 12, [3, 3], 3, 300),
        ("replay", "Outflow archived replay", "A", 4, [3], 3, 300),
    ]),
    ("heat-humidity", 800, [
        ("daynight", "Day and night reference", "R", 12, [], 24, 1800),
        ("humidity", "Humid-heat local contrast", "N", 12, [3], 24, 900),
        ("persistence", "Two-day persistence", "R", 12, [], 48, 1800),
    ]),
    ("cold-advection", 1200, [
        ("airmass", "Cold-air mass evolution", "R", 12, [], 36, 900),
        ("arrival", "Frontal arrival detail", "N", 12, [3], 12, 300),
        ("night", "Post-front first night", "N", 12, [3], 24, 900),
    ]),
    ("radiation-frost", 250, [
        ("night", "Clear-night reference", "R", 12, [], 24, 900),
        ("valley", "Terrain cooling contrasts", "N", 12, [3], 24, 300),
        ("dawn", "Dawn-transition detail", "N", 12, [3, 3], 6, 300),
    ]),
    ("radiation-fog", 250, [
        ("overnight", "Overnight fog environment", "N", 12, [3], 12, 900),
        ("dawn", "Dawn dissipation child", "N", 12, [3, 3], 6, 300),
        ("cycle", "Complete fog-cycle reference", "R", 12, [], 24, 900),
    ]),
    ("advection-fog", 500, [
        ("supply", "Moist-air supply context", "R", 12, [], 24, 900),
        ("arrival", "Fixed fog-arrival child", "N", 12, [3], 12, 300),
        ("coast", "Shoreline penetration detail", "N", 12, [3, 3], 6, 300),
    ]),
    ("aviation-shear", 600, [
        ("profiles", "Nighttime profile context", "R", 12, [], 24, 900),
        ("transition", "Morning shear transition", "N", 12, [3], 12, 300),
        ("terrain", "Terrain-modified shear", "N", 12, [3, 3], 6, 300),
    ]),
    ("orographic-rain", 600, [
        ("barrier", "Barrier-scale reference", "N", 12, [3], 24, 900),
        ("ridge", "Ridge precipitation detail", "N", 12, [3, 3], 12, 300),
        ("replay", "Exact-terrain replay", "A", 4, [3], 12, 300),
    ]),
    ("downslope-flow", 400, [
        ("crossbarrier", "Cross-barrier environment", "N", 12, [3], 12, 900),
        ("lee", "Fixed lee-side child", "N", 12, [3, 3], 6, 300),
        ("replay", "Downslope episode replay", "A", 4, [3], 6, 300),
    ]),
    ("valley-coldpool", 250, [
        ("formation", "One-night basin context", "N", 12, [3], 24, 900),
        ("erosion", "Morning erosion detail", "N", 12, [3, 3], 12, 300),
        ("persistence", "Two-night persistence", "N", 12, [3], 48, 1800),
    ]),
    ("sea-breeze", 300, [
        ("day", "Full heating-cycle reference", "N", 12, [3], 24, 900),
        ("front", "Breeze-front detail", "N", 12, [3, 3], 12, 300),
        ("return", "Evening land-breeze transition", "N", 12, [3], 12, 300),
    ]),
    ("coastal-convergence", 400, [
        ("boundary", "Coastal-boundary context", "N", 12, [3], 12, 300),
        ("collision", "Boundary-interaction child", "N", 12, [3, 3], 6, 300),
        ("replay", "Coastal initiation replay", "A", 4, [3], 6, 300),
    ]),
    ("marine-stratus", 400, [
        ("supply", "Marine-layer daily context", "N", 12, [3], 24, 900),
        ("inland", "Inland-edge detail", "N", 12, [3, 3], 12, 300),
        ("replay", "Marine-layer replay", "A", 4, [3], 12, 300),
    ]),
]

# Citations in order: id, title, number of configurations citing it.
CITATIONS = [
    ("nssl-hail", "Severe Weather 101: Hail Forecasting", 6),
    ("zanthe-ulvorn", "The Dependence of Numerically Simulated Convective Storms on Vertical Wind Shear and Buoyancy (1982)", 9),
    ("pellam-resolution", "Resolution Requirements for the Simulation of Deep Moist Convection (2003)", 9),
    ("quisten-derecho", "A Proposed Revision to the Definition of Derecho (2016)", 3),
    ("nssl-storms", "Severe Weather 101: Thunderstorm Basics", 18),
    ("aoml-modeling", "Hurricane Modeling and Prediction Program", 12),
    ("aoml-field", "2023 Hurricane Field Program: Introduction", 6),
    ("nws-winter-profile", "What Causes a Wintry Mix of Precipitation?", 15),
    ("nws-lake-snow", "What Is Lake Effect Snow?", 3),
    ("nssl-flood", "Severe Weather 101: Flood Forecasting", 15),
    ("noaa-ar", "What Are Atmospheric Rivers?", 6),
    ("nws-dry-storm", "Fire Weather Topics: Dry Thunderstorms", 3),
    ("nws-fire-patterns", "Fire Weather Threat Categories", 6),
    ("nws-downslope", "Unexpected Warming Induced by Foehn Winds in the Lee of the Smoky Mountains", 3),
    ("nws-jet", "Temperatures: Low Level Jet", 6),
    ("nws-wind", "Prevailing Winds: Flight Environment", 24),
    ("nws-heat", "Heat Index", 3),
    ("nws-frost", "Dew and Frost Development", 9),
    ("nws-radiation-fog", "Radiation Fog", 3),
    ("nws-advection-fog", "Advection Fog", 6),
    ("nws-valley", "Mountain/Valley Fog", 6),
    ("nws-seabreeze", "NWS Charleston Science: Sea Breeze", 6),
    ("nws-lake-breeze", "Weather in Action: Lake Shadow/Breeze", 3),
    ("native-downscale", "Tessor Offline Downscaling", 23),
    ("native-tracking", "Tessor Domain Tracking Controls", 5),
    ("native-corridor", "Tessor CLI Options", 5),
    ("native-scenario", "Tessor Zededari Vaz Controls", 6),
    ("native-output", "Tessor Plot Presets", 114),
    ("native-tiles", "Tessor Tiling a Domain", 0),
]

# Plot presets in order: id, label, description, products.
PRESETS = [
    ("general", "General",
     "24 everyday surface, precipitation, upper-air and storm-environment plots.",
     ["composite_reflectivity", "1km_reflectivity", "2m_temperature", "2m_dewpoint",
      "2m_relative_humidity", "10m_wind_speed_and_direction", "10m_wind_gusts", "mslp_10m_winds",
      "total_qpf", "qpf_1h", "precipitation_type", "cloud_cover",
      "precipitable_water", "850mb_temperature_height_winds", "850mb_height_winds", "700mb_rh_height_winds",
      "500mb_height_winds", "300mb_height_winds", "sbcape", "mlcape",
      "sbcin", "bulk_shear_0_6km", "srh_0_1km", "uh_2to5km"]),
    ("tornado", "Tornado / severe",
     "Storm structure and severe-weather environment; these diagnostics do not predict individual tornadoes.",
     ["composite_reflectivity", "1km_reflectivity", "composite_reflectivity_uh", "uh_2to5km",
      "uh_2to5km_run_max", "sbcape", "mlcape", "mucape",
      "sbcin", "mlcin", "sblcl", "srh_0_1km",
      "srh_0_3km", "bulk_shear_0_1km", "bulk_shear_0_6km", "ehi_0_1km",
      "ehi_0_3km", "stp_fixed", "dcape", "lapse_rate_0_3km",
      "lapse_rate_700_500", "2m_dewpoint_10m_winds", "10m_wind_speed_and_direction", "mslp_10m_winds",
      "total_qpf"]),
    ("hurricane", "Hurricane / tropical",
     "Model pressure, wind, moisture and rainfall; selecting these plots does not create a hurricane or provide official track guidance.",
     ["mslp_10m_winds", "10m_wind_speed_and_direction", "10m_wind_gusts", "10m_wind_run_max",
      "composite_reflectivity", "1km_reflectivity", "total_qpf", "qpf_1h",
      "qpf_6h", "precipitable_water", "2m_temperature", "2m_dewpoint",
      "2m_relative_humidity", "theta_e_2m_10m_winds", "850mb_height_winds", "850mb_absolute_vorticity_height_winds",
      "700mb_rh_height_winds", "500mb_height_winds", "200mb_height_winds", "bulk_shear_0_6km",
      "sbcape", "cloud_cover"]),
    ("snow", "Snow / winter",
     "Precipitation type, cold-air profiles, snow depth and snow water equivalent when stored.",
     ["precipitation_type", "categorical_snow", "categorical_freezing_rain", "categorical_ice_pellets",
      "wetbulb_2m", "2m_temperature", "2m_dewpoint", "2m_relative_humidity",
      "wind_chill_2m", "10m_wind_speed_and_direction", "10m_wind_gusts", "mslp_10m_winds",
      "composite_reflectivity", "total_qpf", "qpf_1h", "850mb_temperature_height_winds",
      "700mb_temperature_height_winds", "700mb_rh_height_winds", "500mb_height_winds", "var:SNOWH",
      "var:SNOW"]),
    ("rain", "Rain / flooding",
     "Rainfall, moisture and forcing; QPF is precipitation, not a flood-depth forecast.",
     ["composite_reflectivity", "1km_reflectivity", "total_qpf", "qpf_1h",
      "qpf_6h", "qpf_12h", "qpf_24h", "precipitation_type",
      "categorical_rain", "precipitable_water", "2m_dewpoint", "2m_relative_humidity",
      "theta_e_2m_10m_winds", "mslp_10m_winds", "10m_wind_speed_and_direction", "850mb_height_winds",
      "700mb_rh_height_winds", "500mb_height_winds", "sbcape", "mlcape",
      "cloud_cover"]),
    ("wind", "Wind",
     "Surface wind and gusts, pressure patterns, upper-air flow and wind-related diagnostics.",
     ["10m_wind_speed_and_direction", "10m_wind_gusts", "10m_wind_run_max", "10m_wind_1h_max",
      "mslp_10m_winds", "850mb_height_winds", "700mb_height_winds", "500mb_height_winds",
      "300mb_height_winds", "250mb_height_winds", "200mb_height_winds", "bulk_shear_0_1km",
      "bulk_shear_0_6km", "dcape", "2m_temperature_10m_winds", "2m_dewpoint_10m_winds",
      "composite_reflectivity", "wind_chill_2m", "sbcape", "lapse_rate_0_3km"]),
    ("fire", "Fire weather",
     "Atmospheric dryness, wind and precipitation; the composite is a weather diagnostic, not wildfire ignition, fuel or fire-spread modelling.",
     ["fire_weather_composite", "2m_relative_humidity_10m_winds", "10m_wind_gusts", "10m_wind_1h_max",
      "vpd_2m", "dewpoint_depression_2m", "2m_temperature", "2m_dewpoint",
      "total_qpf", "qpf_24h", "dcape", "lapse_rate_0_3km",
      "850mb_height_winds", "terrain_height"]),
    ("temperature", "Heat / cold",
     "Temperature, heat indices, wind chill and daily range; indices have different applicable conditions, and daily plots need a full time window.",
     ["2m_temperature", "heat_index_2m", "apparent_temperature_2m", "wetbulb_2m",
      "wind_chill_2m", "2m_dewpoint", "2m_relative_humidity", "10m_wind_speed_and_direction",
      "2m_temp_0_24h_max", "2m_temp_0_24h_min", "2m_temp_0_24h_range", "cloud_cover",
      "total_qpf", "850mb_temperature_height_winds"]),
    ("aviation", "Fog / aviation weather",
     "Visibility, low cloud, moisture, wind and storm context when stored; these plots do not determine flight categories or provide a flight briefing.",
     ["visibility", "low_cloud_cover", "cloud_cover_levels", "dewpoint_depression_2m",
      "2m_relative_humidity", "2m_temperature", "2m_dewpoint", "10m_wind_speed_and_direction",
      "10m_wind_gusts", "mslp_10m_winds", "precipitation_type", "composite_reflectivity",
      "bulk_shear_0_1km"]),
    ("terrain", "Mountain / terrain weather",
     "Terrain, surface weather and flow above the ground; local slopes and valleys are represented only at the selected model resolution.",
     ["terrain_height", "10m_wind_speed_and_direction", "10m_wind_gusts", "2m_temperature",
      "2m_dewpoint", "2m_relative_humidity", "mslp_10m_winds", "850mb_height_winds",
      "700mb_height_winds", "700mb_rh_height_winds", "total_qpf", "precipitation_type",
      "wetbulb_2m", "lapse_rate_0_3km"]),
    ("coastal", "Coastal weather",
     "Coastal wind, pressure, cloud and rain; this atmospheric model does not calculate waves, tides, storm surge or inundation.",
     ["terrain_height", "mslp_10m_winds", "10m_wind_speed_and_direction", "10m_wind_gusts",
      "2m_temperature_10m_winds", "2m_dewpoint_10m_winds", "2m_relative_humidity_10m_winds", "low_cloud_cover",
      "visibility", "total_qpf", "qpf_1h", "composite_reflectivity",
      "precipitable_water", "850mb_height_winds"]),
]


CATALOGUE_ID = "tessor-research-workspaces-v1"
CATALOGUE_NOTE = (
    "Scientific recommendations for review, not measured hardware-fit or forecast-skill claims. "
    "Geometry and cadence are experiment-design starting points; native sizing determines actual dimensions, "
    "fit and headroom. Every configuration begins unvalidated until source-bound execution evidence is recorded "
    "separately. Cite primary sources for physical questions; chosen numerical settings are catalog design "
    "hypotheses.")

# The plot product ids a configuration may list as diagnostics; together the configurations use all of them.
DIAGNOSTICS = [
    "10m_wind_1h_max", "10m_wind_run_max", "10m_wind_speed_and_direction", "1km_reflectivity",
    "200mb_height_winds", "2m_dewpoint", "2m_dewpoint_10m_winds", "2m_relative_humidity",
    "2m_relative_humidity_10m_winds", "2m_temp_0_24h_max", "2m_temp_0_24h_min", "2m_temperature",
    "2m_temperature_10m_winds", "500mb_height_winds", "700mb_height_winds", "700mb_rh_height_winds",
    "700mb_temperature_height_winds", "850mb_height_winds", "850mb_temperature_height_winds", "bulk_shear_0_1km",
    "bulk_shear_0_6km", "cloud_cover_levels", "composite_reflectivity", "composite_reflectivity_uh",
    "low_cloud_cover", "mlcape", "mlcin", "mslp_10m_winds",
    "mucape", "precipitable_water", "qpf_1h", "qpf_6h",
    "sbcape", "srh_0_1km", "terrain_height", "total_qpf",
    "uh_2to5km", "uh_2to5km_run_max", "var:wrf_lapse_rate_0_3km", "var:wrf_lapse_rate_700_500",
]

# Sentences every configuration of a method carries ("all": every configuration), and its citations.
FIXED_INPUTS = {
    "all": ["Save the fields needed by the listed native diagnostics; a plot request does not create missing history inputs."],
    "regional": ["Keep upstream forcing and the complete region of interest inside the root; review coverage after native sizing."],
    "nested": ["Review whole-tree containment, terrain/source compatibility, time-step ratios and live coupling in the native plan."],
    "moving_nest": ["Prepare child-resolution statics across the movement corridor; verify the selected source route supports that preparation.",
        "Review tracker units, case-specific thresholds, search bounds, overlap, maximum shifts, cooldown and 300 s evaluation cadence against the native clock/history contract."],
    "archived_downscale": ["Provide a continuous parent history interval plus nimbra restart physics evidence or the supported stock-WRF namelist route. Plan parent history at 900 s or denser; these fast-evolution comparisons prefer 300 s where available.",
        "Choose the boundary-cadence ceiling explicitly. Supply exact child-grid surface fields when finer land, coast or terrain information is part of the question."],
    "controlled_scenario": ["Use a supported prepared tree with at least two domains; preserve a fresh t=0 control with identical forcing and physics.",
        "Select a bubble centre inside the root; review radius and vertical support against the actual grid.",
        "Run the unchanged and perturbed cases from the same fresh initial state; the supported prepared tree route must admit the bubble block before forecast launch."],
}
FIXED_LIMITATIONS = {
    "all": ["The stated spacing, span, duration and cadence are proposed experiment settings. Native creation, preparation, memory checks and source-bound execution evidence must qualify the actual run."],
    "regional": [],
    "nested": [],
    "moving_nest": ["Movement retains a fixed-size child within a finite prepared parent corridor; it does not provide unlimited travel, recover missing parent features or make dormant nests free in VRAM."],
    "archived_downscale": ["An archived child uses finite-cadence boundary forcing and needs adjustment time. Sequential refinement cannot reconstruct information absent from the parent or substitute for live nesting through convective initiation.",
        "Only the archived child runs concurrently in this method; archive storage, parent production and child-surface preparation still cost resources."],
    "controlled_scenario": ["A warm bubble is an imposed local theta change, not balanced storm insertion. It applies at initialization, not as a restart-state edit; route acceptance must be checked before launch.",
        "The three recommendations isolate amplitude or RH-preservation changes. No successful launch or physical validation is implied until both control and perturbation receipts exist."],
}
FIXED_CITATIONS = {"all": ["native-output"], "regional": [], "nested": [], "moving_nest": ["native-tracking", "native-corridor"], "archived_downscale": ["native-downscale"], "controlled_scenario": ["native-scenario"]}
DISTINCT_INPUTS = 48
DISTINCT_LIMITATIONS = 44

# Further-analysis sentences with the number of configurations carrying each.
FURTHER_ANALYSIS = [
    (27, "The wind maximum uses stored 10 m wind snapshots. It is not a gust diagnostic; gust magnitude or a gust swath requires separate analysis or observations."),
    (18, "Precipitation-type categories are not supplied by the current Tessor history renderer. Temperature and moisture plots provide environmental context; rain/snow/freezing-rain/ice-pellet classification requires separate analysis or observations."),
    (9, "The requested cloud panel shows low, middle and high layer cloud cover. It does not calculate total cloud fraction."),
    (9, "The current Tessor history renderer does not produce DCAPE. Moisture and temperature context cannot establish downdraft energy; that parcel calculation requires separate analysis."),
    (9, "Low cloud cover and near-surface humidity describe the fog environment, not visibility distance. Visibility and verified fog boundaries require separate analysis or observations."),
    (6, "The stored 700-500 hPa lapse-rate plot uses plain temperature. It is not the virtual-temperature lapse rate; the virtual-temperature quantity requires separate analysis."),
    (6, "The current Tessor history renderer does not produce 2 m wet-bulb temperature. Air temperature and humidity are context only; wet-bulb temperature requires a separate calculation."),
    (6, "Air temperature and 10 m wind are shown separately. Wind chill is not calculated by this history-rendering path and requires separate analysis."),
    (6, "Air temperature and relative humidity are context only. Vapour-pressure deficit is not calculated by this history-rendering path and requires separate analysis."),
    (6, "The stored 0-3 km lapse-rate plot uses plain temperature. It is not the virtual-temperature lapse rate; the virtual-temperature quantity requires separate analysis."),
    (6, "Air temperature and dewpoint are shown separately. Dewpoint depression is not calculated by this history-rendering path and requires separate analysis."),
    (3, "The plots show temperature, dewpoint and winds separately. The current Tessor history renderer does not calculate 2 m equivalent potential temperature; that quantity requires separate analysis."),
    (3, "Air temperature and relative humidity are shown separately. Heat index is not calculated by this history-rendering path and requires separate analysis."),
    (1, "The comparison uses resolved 10 m wind snapshots. Surface gusts are not calculated by this history-rendering path and require separate analysis or observations."),
    (1, "This six-hour dawn study does not supply a 24-hour minimum. Inspect its saved 2 m temperatures over the stated window; use a full-day study for a daily minimum."),
]
FURTHER_ANALYSIS_CONFIGURATIONS = 79

# Feature followers: configuration, field, units, level hPa, threshold, fallback threshold, notes.
TRACKERS = [
    ("rotation.follow", "uh", "m2/s2", None, 50, 25,
     "Case-review starting signal: 50 m2/s2 UH, with required 25 dBZ echo fallback before rotation develops. This is neither a tornado threshold nor a guarantee of storm identity. Review fallback periods, competing cells, search bounds and corridor."),
    ("derecho.follow", "reflectivity", "dBZ", None, 35, None,
     "Case-review starting signal: 35 dBZ echo threshold. This tracks a selected echo region, not a gust front, derecho identity, hail size or rainfall maximum. Review cell switches, search bounds and corridor."),
    ("tropical-track.follow", "pressure", "m", 850, 20, None,
     "Case-review starting signal: 20 m height depression on the 850 hPa surface, not 20 hPa or central pressure. Sea-level pressure tracking requires level_hpa=0 and a separately reviewed absolute hPa ceiling. Review competing lows, search limits, shift bounds and the static corridor."),
    ("tropical-intensity.follow", "pressure", "m", 850, 20, None,
     "Case-review starting signal: 20 m height depression on the 850 hPa surface, not 20 hPa or central pressure. Sea-level pressure tracking requires level_hpa=0 and a separately reviewed absolute hPa ceiling. Review competing lows, search limits, shift bounds and the static corridor."),
    ("scenario-tropical-input.follow", "pressure", "m", 850, 20, None,
     "Case-review starting signal: 20 m height depression on the 850 hPa surface, not 20 hPa or central pressure. Sea-level pressure tracking requires level_hpa=0 and a separately reviewed absolute hPa ceiling. Review competing lows, search limits, shift bounds and the static corridor."),
]

# Warm bubbles: configuration, amplitude K, preserve RH.
BUBBLES = [("scenario-convection.gentle", 1, False), ("scenario-convection.stronger", 2, False), ("scenario-convection.humidity", 1, True)]
BUBBLE_COMMON = {"operation": "warm_bubble", "center_height_m": 1500, "radius_km": 10, "depth_m": 1500,
                 "placement": "user-selected domain centre"}


# The two configurations written out in full, member by member, in document order.
FULL_CONFIGURATIONS = [
    {
        "id": "regional-evolution.reference",
        "leaf_id": "regional-evolution",
        "title": "Regional reference",
        "research_question": "How does the regional pressure and rainfall pattern evolve?",
        "method": "regional",
        "plot_preset": "general",
        "geometry": {
            "root_dx_km": 12,
            "nest_ratios": [],
            "forecast_hours": 12,
            "history_interval_s": 900,
            "extent_intent": "Cover the region plus the approaching pressure and frontal pattern.",
            "preferred_finest_dx_km": 12,
            "minimum_root_span_km": 600,
            "minimum_domain_span_km": "Proposed root planning minimum 600 km in each horizontal direction. Cover the region plus the approaching pressure and frontal pattern. Increase coverage for the actual case; the minimum is not an accuracy guarantee."
        },
        "diagnostics": [
            "mslp_10m_winds",
            "2m_temperature",
            "total_qpf",
            "500mb_height_winds"
        ],
        "input_requirements": [
            "A supported source and explicit UTC cycle; retain the source fields for comparison.",
            "Save the fields needed by the listed native diagnostics; a plot request does not create missing history inputs.",
            "Keep upstream forcing and the complete region of interest inside the root; review coverage after native sizing."
        ],
        "tracker": None,
        "scenario": None,
        "comparison": "Compare source and model at matched valid times.",
        "limitations": [
            "One short regional run samples one realization; it does not establish forecast skill.",
            "The stated spacing, span, duration and cadence are proposed experiment settings. Native creation, preparation, memory checks and source-bound execution evidence must qualify the actual run."
        ],
        "citation_ids": [
            "nws-wind",
            "native-output"
        ],
        "requires_existing_state": False,
        "validation_status": "unvalidated"
    },
    {
        "id": "rotation.follow",
        "leaf_id": "rotation",
        "title": "Follow the rotating updraft",
        "research_question": "Can a UH follower keep the rotating updraft and inflow within the child?",
        "method": "moving_nest",
        "plot_preset": "tornado",
        "geometry": {
            "root_dx_km": 12,
            "nest_ratios": [
                3,
                3
            ],
            "forecast_hours": 6,
            "history_interval_s": 300,
            "extent_intent": "Cover storm inflow and the full plausible path, including alternative cells within the search corridor.",
            "preferred_finest_dx_km": 1.3333333333333333,
            "minimum_root_span_km": 600,
            "minimum_domain_span_km": "Proposed root planning minimum 600 km in each horizontal direction. Cover storm inflow and the full plausible path, including alternative cells within the search corridor. Increase coverage for the actual case; the minimum is not an accuracy guarantee."
        },
        "diagnostics": [
            "uh_2to5km",
            "uh_2to5km_run_max",
            "srh_0_1km",
            "bulk_shear_0_6km",
            "composite_reflectivity_uh"
        ],
        "input_requirements": [
            "Use a source case that supports convection and save fields required for UH and shear.",
            "Save the fields needed by the listed native diagnostics; a plot request does not create missing history inputs.",
            "Prepare child-resolution statics across the movement corridor; verify the selected source route supports that preparation.",
            "Review tracker units, case-specific thresholds, search bounds, overlap, maximum shifts, cooldown and 300 s evaluation cadence against the native clock/history contract."
        ],
        "tracker": {
            "kind": "feature_follow",
            "field": "uh",
            "units": "m2/s2",
            "level_hpa": None,
            "threshold": 50,
            "fallback_threshold": 25,
            "cadence_seconds": 300,
            "notes": "Case-review starting signal: 50 m2/s2 UH, with required 25 dBZ echo fallback before rotation develops. This is neither a tornado threshold nor a guarantee of storm identity. Review fallback periods, competing cells, search bounds and corridor."
        },
        "scenario": None,
        "comparison": "Compare track fixes, fallback periods and UH paths against a fixed child.",
        "limitations": [
            "UH is a grid-scale rotating-updraft diagnostic, not a tornado, tornado intensity or damage prediction.",
            "The stated spacing, span, duration and cadence are proposed experiment settings. Native creation, preparation, memory checks and source-bound execution evidence must qualify the actual run.",
            "Movement retains a fixed-size child within a finite prepared parent corridor; it does not provide unlimited travel, recover missing parent features or make dormant nests free in VRAM."
        ],
        "citation_ids": [
            "zanthe-ulvorn",
            "pellam-resolution",
            "native-output",
            "native-tracking",
            "native-corridor"
        ],
        "requires_existing_state": False,
        "validation_status": "unvalidated"
    }
]

HARDWARE_SCHEMA = "tessor.research.hardware-profiles.v1"
HARDWARE_STATUS = "unvalidated-candidate-policy"
HARDWARE_POLICY = (
    "Class selects geometry and vertical detail, never capacity. With no --vram-gib, measure actual total and free "
    "memory. Preserve recipe duration, cadence and minimum study extent; refuse a fitted footprint below that "
    "minimum. Controlled scenarios retain their declared ladder and 49 levels across classes.")
HARDWARE_INTENT_RULE = (
    "No nests: regional. Otherwise preferred_finest_dx_km >= 3: mesoscale. Otherwise: storm. Controlled scenarios "
    "preserve exact geometry.")

# Hardware classes in order: class, vertical levels, then (root spacing km, nest ratios) for the regional,
# mesoscale and storm ladders, the wider storm context ladder or None, its minimum root span km or None.
HARDWARE_CLASSES = [
    ("8", 49, (12, []), (12, [3]), (4, [4]), (12, [4, 3]), 500),
    ("12", 49, (9, []), (12, [3]), (4, [4]), (12, [4, 3]), 500),
    ("16", 49, (6, []), (9, [3]), (12, [4, 3]), None, None),
    ("24", 49, (3, []), (12, [3, 2]), (12, [4, 3]), None, None),
    ("32", 64, (3, []), (12, [3, 2]), (12, [4, 3]), None, None),
]
HARDWARE_TRADEOFFS = {
    "8": "Local fine studies use a compact 4 to 1 km pair. Studies requiring at least 500 km of root context use "
         "12 to 3 to 1 km: a coarser context domain buys coverage while preserving the fine focus. Native sizing "
         "enforces the required study span.",
    "12": "Regional studies request 9 km spacing. Fine studies requiring at least 500 km of root context use 12 to "
          "3 to 1 km; local studies retain a compact 4 to 1 km pair. Available memory determines actual coverage.",
    "16": "Three-domain storm studies add a 12 km context domain around 3 km and 1 km nests; resident cost and "
          "preparation increase.",
    "24": "Regional studies request 3 km spacing; mesoscale studies add a 2 km inner nest. Storm studies spend "
          "available memory on fitted coverage.",
    "32": "The 24 GiB horizontal ladders with 64 vertical levels; extra vertical detail consumes memory and runtime, "
          "and actual free memory still controls coverage.",
}

PRESETS_SCHEMA = "nimbra-tui-plot-presets-v1"
PRESETS_DEFAULT = "general"
PRESETS_NOTE = (
    "Plot requests only. Availability depends on saved history fields and forecast times; the renderer reports "
    "missing inputs. No preset changes physics, history output, or forecast settings.")
