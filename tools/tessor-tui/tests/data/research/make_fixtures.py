#!/usr/bin/python3
"""Writes the small research catalogue fixtures of the research tests.

usage: make_fixtures.py OUTPUT_DIR

small_catalogue.json: all twelve families, a few submodes, leaves and their
three configurations each, with the ids, titles, methods and geometry of the
built-in catalogue's tables and short prose of its kind. Some leaves are out
of submode order, one text holds an en dash and one a sharp s, so the
browser's grouping and its Unicode filtering are exercised.
bad_*.json: documents the catalogue reader refuses.
"""

import json
import os
import sys

FAMILIES = [
    ("general", "Everyday forecast", ["general-regional"]),
    ("supercell", "Supercells & severe storms", ["severe-hail", "severe-rotation"]),
    ("tropical", "Hurricanes & tropical weather", ["tropical-vortex"]),
    ("hypothetical_tropical", "Scenario & hurricane lab", ["scenario-sensitivity"]),
    ("winter", "Snow, ice & blizzards", ["winter-snow"]),
    ("flood", "Heavy rain & flooding", ["rain-convection", "rain-transport"]),
    ("fire", "Fire weather", ["fire-boundary-layer"]),
    ("wind", "Wind & damaging gusts", ["wind-convective"]),
    ("temperature", "Heat, cold & frost", ["thermal-night"]),
    ("aviation", "Clouds, fog & aviation weather", ["cloud-winds"]),
    ("terrain", "Mountains & local terrain", ["terrain-valleys"]),
    ("coastal", "Coasts & sea breezes", ["coastal-cloud"]),
]

SUBMODES = [
    ("general-regional", "general", "Regional learning", ["regional-evolution"]),
    ("severe-hail", "supercell", "Hail", ["hail-growth", "hail-survival"]),
    ("severe-rotation", "supercell", "Supercell rotation", ["rotation"]),
    ("tropical-vortex", "tropical", "Vortex evolution", ["tropical-track"]),
    ("scenario-sensitivity", "hypothetical_tropical", "Controlled comparisons",
     ["scenario-convection", "scenario-tropical-input"]),
    ("winter-snow", "winter", "Snow organization", ["lake-snow"]),
    ("rain-convection", "flood", "Convective rainfall", ["rain-training", "monsoon-rain"]),
    ("rain-transport", "flood", "Moisture transport", ["atmospheric-river"]),
    ("fire-boundary-layer", "fire", "Dryness & wind", ["fire-recovery"]),
    ("wind-convective", "wind", "Downbursts & outflow", ["downburst"]),
    ("thermal-night", "temperature", "Nighttime cooling", ["radiation-frost"]),
    ("cloud-winds", "aviation", "Low-level shear", ["aviation-shear"]),
    ("terrain-valleys", "terrain", "Valley cold pools", ["valley-coldpool"]),
    ("coastal-cloud", "coastal", "Marine low cloud", ["marine-stratus"]),
]

# leaf id, submode, title, preset, keywords, span, configurations
# (suffix, title, method, root, ratios, hours, interval)
LEAVES = [
    ("regional-evolution", "general-regional", "Regional weather evolution", "general",
     "first forecast fronts cycle", 600,
     [("reference", "Regional reference", "R", 12, [], 12, 900),
      ("front", "Frontal passage detail", "N", 12, [3], 6, 300),
      ("diurnal", "Full diurnal context", "R", 12, [], 24, 1800)]),
    ("hail-growth", "severe-hail", "Hail-growth environment", "tornado", "hail growth updraft supercooled", 400,
     [("environment", "Growth-layer context", "N", 12, [3], 6, 900),
      ("structure", "Persistent updraft proxy", "N", 12, [3, 3], 3, 300),
      ("archive", "Short hail-case replay", "A", 4, [3], 3, 300)]),
    ("hail-survival", "severe-hail", "Hail melting & survival", "tornado", "hail melting wetbulb freezing level", 400,
     [("airmasses", "Warm versus cool inflow", "N", 12, [3], 6, 900),
      ("transition", "Low-level echo evolution", "N", 12, [3, 3], 3, 300),
      ("replay", "Boundary-crossing replay", "A", 4, [3], 3, 300)]),
    ("rotation", "severe-rotation", "Supercell rotation", "tornado", "supercell rotation tornado helicity", 600,
     [("environment", "Shear and buoyancy context", "N", 12, [3], 6, 900),
      ("structure", "Fixed fine structure", "N", 12, [3, 3], 3, 300),
      ("follow", "Follow the rotating updraft", "M", 12, [3, 3], 6, 300)]),
    ("tropical-track", "tropical-vortex", "Track & steering", "hurricane", "hurricane typhoon cyclone track steering",
     1200,
     [("steering", "Broad steering reference", "R", 12, [], 24, 900),
      ("fixed", "Fixed coastal corridor", "N", 12, [3], 24, 900),
      ("follow", "Pressure-centre follower", "M", 12, [3], 24, 300)]),
    ("scenario-convection", "scenario-sensitivity", "Warm-bubble sensitivity", "tornado",
     "warm bubble scenario hypothetical initiation perturbation", 300,
     [("gentle", "1 K thermal perturbation", "C", 12, [3], 3, 300),
      ("stronger", "2 K amplitude comparison", "C", 12, [3], 3, 300),
      ("humidity", "Preserve-RH comparison", "C", 12, [3], 3, 300)]),
    ("scenario-tropical-input", "scenario-sensitivity", "Supplied tropical scenario", "hurricane",
     "hypothetical hurricane fantasy scenario source forcing", 1200,
     [("source", "Supplied-source baseline", "R", 12, [], 24, 900),
      ("coast", "Scenario landfall detail", "N", 12, [3], 12, 300),
      ("follow", "Follow supplied vortex", "M", 12, [3], 24, 300)]),
    ("lake-snow", "winter-snow", "Lake-effect bands", "snow", "lake effect snow fetch band lake temperature", 300,
     [("fetch", "Lake-fetch environment", "N", 12, [3], 12, 900),
      ("band", "Shoreline-band detail", "N", 12, [3, 3], 6, 300),
      ("replay", "Lake-state controlled replay", "A", 4, [3], 6, 300)]),
    ("rain-training", "rain-convection", "Training thunderstorms", "rain", "training backbuilding flash flood rain", 500,
     [("anchor", "Training-region reference", "N", 12, [3], 12, 300),
      ("redevelopment", "Fixed redevelopment child", "N", 12, [3, 3], 6, 300),
      ("replay", "Dense-cadence rain replay", "A", 4, [3], 6, 300)]),
    ("atmospheric-river", "rain-transport", "Atmospheric-river landfall", "rain",
     "atmospheric river moisture transport orographic rain", 1200,
     [("transport", "Moisture-corridor context", "R", 12, [], 36, 900),
      ("barrier", "Coastal-barrier precipitation", "N", 12, [3], 24, 900),
      ("replay", "Mountain-interval replay", "A", 4, [3], 12, 300)]),
    ("monsoon-rain", "rain-convection", "Monsoon convection", "rain", "monsoon moisture convection terrain rain", 700,
     [("cycle", "Monsoon diurnal cycle", "N", 12, [3], 24, 900),
      ("terrain", "Terrain initiation detail", "N", 12, [3, 3], 6, 300),
      ("replay", "Afternoon archived child", "A", 4, [3], 6, 300)]),
    ("fire-recovery", "fire-boundary-layer", "Overnight humidity recovery", "fire",
     "humidity recovery overnight fire inversion", 300,
     [("night", "Sunset-to-sunrise reference", "R", 12, [], 24, 900),
      ("slope", "Ridge-valley recovery", "N", 12, [3], 12, 300),
      ("replay", "Nocturnal terrain replay", "A", 4, [3], 12, 300)]),
    ("downburst", "wind-convective", "Downburst & gust-front pulse", "wind", "downburst microburst gust front dcape", 300,
     [("environment", "Downdraft context", "N", 12, [3], 6, 300),
      ("pulse", "Short pulse detail", "N", 12, [3, 3], 3, 300),
      ("replay", "Outflow archived replay", "A", 4, [3], 3, 300)]),
    ("radiation-frost", "thermal-night", "Radiative frost environment", "temperature",
     "frost radiation freeze minimum temperature agriculture", 250,
     [("night", "Clear-night reference", "R", 12, [], 24, 900),
      ("valley", "Terrain cooling contrasts", "N", 12, [3], 24, 300),
      ("dawn", "Dawn-transition detail", "N", 12, [3, 3], 6, 300)]),
    ("aviation-shear", "cloud-winds", "Low-level wind shear", "aviation", "aviation llws low level jet inversion shear",
     600,
     [("profiles", "Nighttime profile context", "R", 12, [], 24, 900),
      ("transition", "Morning shear transition", "N", 12, [3], 12, 300),
      ("terrain", "Terrain-modified shear", "N", 12, [3, 3], 6, 300)]),
    ("valley-coldpool", "terrain-valleys", "Valley cold-pool persistence", "terrain",
     "valley cold pool inversion drainage fog terrain", 250,
     [("formation", "One-night basin context", "N", 12, [3], 24, 900),
      ("erosion", "Morning erosion detail", "N", 12, [3, 3], 12, 300),
      ("persistence", "Two-night persistence", "N", 12, [3], 48, 1800)]),
    ("marine-stratus", "coastal-cloud", "Marine stratus penetration", "coastal", "marine layer stratus coast low cloud fog",
     400,
     [("supply", "Marine-layer daily context", "N", 12, [3], 24, 900),
      ("inland", "Inland-edge detail", "N", 12, [3, 3], 12, 300),
      ("replay", "Marine-layer replay", "A", 4, [3], 12, 300)]),
]

METHODS = {"R": "regional", "N": "nested", "M": "moving_nest", "A": "archived_downscale", "C": "controlled_scenario"}

TRACKERS = {
    "rotation.follow": ("uh", "m2/s2", None, 50, 25,
                        "Case-review starting signal: 50 m2/s2 UH, with required 25 dBZ echo fallback before rotation "
                        "develops."),
    "tropical-track.follow": ("pressure", "m", 850, 20, None, "Follow the 850 hPa height minimum of the vortex."),
    "scenario-tropical-input.follow": ("pressure", "m", 850, 20, None, "Follow the supplied vortex's 850 hPa minimum."),
}

SCENARIOS = {
    "scenario-convection.gentle": (1.0, 1500.0, 10.0, 1500.0, False),
    "scenario-convection.stronger": (2.0, 1500.0, 10.0, 1500.0, False),
    "scenario-convection.humidity": (1.0, 1500.0, 10.0, 1500.0, True),
}

CITATIONS = [
    ("nws-wind", "Prevailing Winds: Flight Environment", "https://www.weather.gov/source/zhu/ZHU_Training_Page/winds/"),
    ("zanthe-ulvorn", "The Dependence of Numerically Simulated Convective Storms on Vertical Wind Shear and "
     "Buoyancy (1982)", "https://doi.org/10.1175/1520-0493(1982)110<0504:TDONSC>2.0.CO;2"),
    ("native-output", "Tessor Plot Presets", "docs/tessor-tui/plot-presets.md"),
    ("native-tracking", "Tessor Domain Tracking Controls", "docs/tessor-tui/tracking.md"),
    ("native-tiles", "Tessor Tiling a Domain", "docs/tessor-tui/tiles.md"),
]


def configuration(leaf_id, preset, span, extent, entry):
    suffix, title, code, root, ratios, hours, interval = entry
    cid = f"{leaf_id}.{suffix}"
    method = METHODS[code]
    finest = root
    for r in ratios:
        finest = finest / r
    c = {
        "id": cid,
        "leaf_id": leaf_id,
        "title": title,
        "research_question": f"What does the {title.lower()} show about this question?",
        "method": method,
        "plot_preset": preset,
        "geometry": {
            "root_dx_km": root,
            "nest_ratios": ratios,
            "forecast_hours": hours,
            "history_interval_s": interval,
            "extent_intent": extent,
            "preferred_finest_dx_km": finest,
            "minimum_root_span_km": span,
            "minimum_domain_span_km": f"Proposed root planning minimum {span} km in each horizontal direction. "
                                      f"{extent} Increase coverage for the actual case; the minimum is not an "
                                      "accuracy guarantee.",
        },
        "diagnostics": ["mslp_10m_winds", "2m_temperature", "total_qpf", "var:wrf_lapse_rate_700_500"],
        "input_requirements": ["A supported source and explicit UTC cycle.",
                               "Save the fields needed by the listed native diagnostics."],
        "tracker": None,
        "scenario": None,
        "comparison": "Compare source and model at matched valid times.",
        "limitations": ["One run samples one realization.", "The stated settings are proposed experiment settings."],
        "citation_ids": ["nws-wind", "native-output"],
        "requires_existing_state": code in ("A", "C") or leaf_id == "scenario-tropical-input",
        "validation_status": "unvalidated",
    }
    if cid in TRACKERS:
        field, units, level, threshold, fallback, notes = TRACKERS[cid]
        c["tracker"] = {"kind": "feature_follow", "field": field, "units": units, "level_hpa": level,
                        "threshold": threshold, "fallback_threshold": fallback, "cadence_seconds": 300,
                        "notes": notes}
        c["citation_ids"] = ["zanthe-ulvorn", "native-output", "native-tracking", "missing-citation"]
    if cid in SCENARIOS:
        amplitude, height, radius, depth, rh = SCENARIOS[cid]
        c["scenario"] = {"operation": "warm_bubble", "amplitude_k": amplitude, "center_height_m": height,
                         "radius_km": radius, "depth_m": depth, "rh_preserve": rh,
                         "placement": "user-selected domain centre"}
    if code == "N" and suffix in ("front", "band", "transition"):
        c["further_analysis"] = [
            "Precipitation-type categories are not supplied by the current Tessor history renderer.",
            "The requested cloud panel shows low, middle and high layer cloud cover."]
    return c


def catalogue():
    leaves, configurations = [], []
    for leaf_id, submode, title, preset, keywords, span, entries in LEAVES:
        extent = f"Cover the {title.lower()} region and its upstream flow."
        if leaf_id == "aviation-shear":
            extent = "Cover the airfield approach \u2013 both runways \u2013 and the nearby terrain."
        description = f"Study the {title.lower()} with a source-bound control."
        if leaf_id == "valley-coldpool":
            description += " Tested in the Gro\u00dfes Walsertal."
        leaves.append({"id": leaf_id, "submode_id": submode, "title": title, "description": description,
                       "research_objective": description, "plot_preset": preset, "keywords": keywords.split(),
                       "configuration_ids": [f"{leaf_id}.{e[0]}" for e in entries]})
        configurations += [configuration(leaf_id, preset, span, extent, e) for e in entries]
    ids_of_submode = {s[0]: [c["id"] for c in configurations
                             if next(l for l in leaves if l["id"] == c["leaf_id"])["submode_id"] == s[0]]
                      for s in SUBMODES}
    submodes = [{"id": sid, "family_id": fid, "title": title, "description": f"The {title.lower()} studies.",
                 "recommended_config_ids": ids_of_submode[sid][:3], "leaf_ids": leaf_ids}
                for sid, fid, title, leaf_ids in SUBMODES]
    families = []
    for fid, title, submode_ids in FAMILIES:
        ids = [i for s in submode_ids for i in ids_of_submode[s]]
        # A family lists a configuration of its second submode, or a later one of its first.
        recommended = [ids[0], ids[-1], ids[1]]
        families.append({"id": fid, "title": title, "description": f"Research questions of {title.lower()}.",
                         "recommended_config_ids": recommended, "submode_ids": submode_ids})
    # Ids the browser skips: unknown and non-string entries.
    families[0]["recommended_config_ids"].append("no-such.configuration")
    leaves[0]["configuration_ids"].append(7)
    return {
        "schema_version": 1,
        "catalog_id": "tessor-research-workspaces-v1",
        "status": "development",
        "note": "Scientific recommendations for review.",
        "citations": [{"id": i, "title": t, "publisher": "fixture", "url": u, "accessed": "2026-09-06",
                       "supports": "Fixture source."} for i, t, u in CITATIONS],
        "families": families,
        "submodes": submodes,
        "leaves": leaves,
        "configurations": configurations,
    }


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    out = sys.argv[1]
    doc = catalogue()
    write(os.path.join(out, "small_catalogue.json"), json.dumps(doc, indent=2, ensure_ascii=False) + "\n")
    write(os.path.join(out, "bad_not_json.json"), '{"families": [}\n')
    write(os.path.join(out, "bad_trailing.json"), '{"families": []} x\n')
    # Small documents with the top-level arrays, each with one fault.
    families = [{"id": fid, "title": title} for fid, title, _ in FAMILIES]
    base = {"citations": [], "families": families, "submodes": [], "leaves": [], "configurations": []}
    write(os.path.join(out, "bad_leaves_object.json"), json.dumps(dict(base, leaves={"rotation": {}})) + "\n")
    write(os.path.join(out, "bad_no_citations.json"),
          json.dumps({k: v for k, v in base.items() if k != "citations"}) + "\n")
    write(os.path.join(out, "bad_missing_family.json"), json.dumps(dict(base, families=families[:-1])) + "\n")
    write(os.path.join(out, "bad_family_id_number.json"),
          json.dumps(dict(base, families=families[:-1] + [{"id": 11, "title": "Coasts"}])) + "\n")

if __name__ == "__main__":
    main()
