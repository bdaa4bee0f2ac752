#!/usr/bin/python3
"""Checks the built-in research workspace catalogue, the hardware profiles and the plot presets.

The documents are plain data that nothing validates at run time, so this script holds them to the
catalogue's rules: the tables in catalogue_tables.py (ids, titles, numbers, fixed texts) and the
structural rules below (counts, order, references, geometry, prose limits). It prints every broken
rule and exits 1 when there is one.

Usage: check_catalogue.py [--catalogue FILE] [--hardware FILE] [--presets FILE]
"""

import argparse
import json
import math
import os
import re
import sys
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catalogue_tables as T  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
METHODS = {"R": "regional", "N": "nested", "M": "moving_nest", "A": "archived_downscale",
           "C": "controlled_scenario"}
METHOD_COUNTS = {"regional": 16, "nested": 67, "moving_nest": 5, "archived_downscale": 23,
                 "controlled_scenario": 3}
REQUIRES_EXISTING_STATE = 29
SUPPLIED_SCENARIO_LEAF = "scenario-tropical-input"
FAMILY_ORDER = ["general", "supercell", "tropical", "hypothetical_tropical", "winter", "flood", "fire", "wind",
                "temperature", "aviation", "terrain", "coastal"]
TOP_KEYS = ["schema_version", "catalog_id", "status", "note", "citations", "families", "submodes", "leaves",
            "configurations"]
FAMILY_KEYS = ["id", "title", "description", "recommended_config_ids", "submode_ids"]
SUBMODE_KEYS = ["id", "family_id", "title", "description", "recommended_config_ids", "leaf_ids"]
LEAF_KEYS = ["id", "submode_id", "title", "description", "research_objective", "plot_preset", "keywords",
             "configuration_ids"]
CITATION_KEYS = ["id", "title", "publisher", "url", "accessed", "supports"]
CONFIGURATION_KEYS = ["id", "leaf_id", "title", "research_question", "method", "plot_preset", "geometry",
                      "diagnostics", "input_requirements", "tracker", "scenario", "comparison", "limitations",
                      "citation_ids", "requires_existing_state", "validation_status"]
GEOMETRY_KEYS = ["root_dx_km", "nest_ratios", "forecast_hours", "history_interval_s", "extent_intent",
                 "preferred_finest_dx_km", "minimum_root_span_km", "minimum_domain_span_km"]
TRACKER_KEYS = ["kind", "field", "units", "level_hpa", "threshold", "fallback_threshold", "cadence_seconds",
                "notes"]
SCENARIO_KEYS = ["operation", "amplitude_k", "center_height_m", "radius_km", "depth_m", "rh_preserve",
                 "placement"]
GEOMETRY_VALUES = {
    "root_dx_km": {12, 4},
    "forecast_hours": {3, 6, 12, 24, 36, 48},
    "history_interval_s": {300, 900, 1800},
    "minimum_root_span_km": {250, 300, 400, 500, 600, 700, 800, 900, 1000, 1200},
}
NEST_RATIOS = [[], [3], [3, 3]]
ACCESSED = "2026-09-06"
EN_DASH = "\u2013"
# Texts that carry an en dash; no other text of the catalogue leaves ASCII.
EN_DASH_LEAF_EXTENTS = {"derecho"}
EN_DASH_COMPARISONS = {"aviation-shear.profiles"}
LIMITS = {"title": 30, "research_question": 92, "comparison": 136}
# Further-analysis sentences that explain a requested plot: a configuration carries the sentence exactly
# when its diagnostics request one of these products.
SENTENCE_PRODUCTS = [
    ("The wind maximum uses stored 10 m wind snapshots.", {"10m_wind_run_max", "10m_wind_1h_max"}),
    ("The requested cloud panel shows low, middle and high layer cloud cover.", {"cloud_cover_levels"}),
    ("The stored 700-500 hPa lapse-rate plot uses plain temperature.", {"var:wrf_lapse_rate_700_500"}),
    ("The stored 0-3 km lapse-rate plot uses plain temperature.", {"var:wrf_lapse_rate_0_3km"}),
]


class Report:
    def __init__(self):
        self.errors = []

    def check(self, ok, message):
        if not ok:
            self.errors.append(message)
        return ok

    def equal(self, got, want, what):
        return self.check(got == want, f"{what}: {got!r} should be {want!r}")

    def guarded(self, what, check, *args):
        """Runs one check; a value of the wrong shape deep inside is reported as a broken rule."""
        try:
            check(*args)
        except (TypeError, AttributeError, KeyError, IndexError, ValueError) as e:
            self.errors.append(f"{what}: malformed ({type(e).__name__}: {e})")


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def load(path, r):
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        r.check(False, f"{path}: {e.strerror}")
        return None
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        r.check(False, f"{path}: not UTF-8 ({e})")
        return None
    try:
        doc = json.loads(text)
    except json.JSONDecodeError as e:
        r.check(False, f"{path}: not JSON ({e})")
        return None
    # The documents are kept in one canonical form: two-space indentation, members in document order,
    # UTF-8 characters as they are, one line feed at the end.
    r.check(text == json.dumps(doc, indent=2, ensure_ascii=False) + "\n",
            f"{os.path.basename(path)}: not in the canonical two-space JSON layout ending in one line feed")
    return doc


def id_of(entry):
    return entry.get("id") if isinstance(entry, dict) else None


def check_keys(r, obj, keys, what, optional_last=None):
    if not r.check(isinstance(obj, dict), f"{what}: not an object"):
        return False
    got = list(obj)
    want = list(keys)
    if optional_last and optional_last in obj:
        want.append(optional_last)
    return r.equal(got, want, f"{what}: members")


def check_ids_unique(r, entries, what):
    ids = [id_of(e) for e in entries if isinstance(e, dict)]
    dup = [i for i, n in Counter(ids).items() if n > 1]
    r.check(not dup, f"{what}: duplicated ids {dup}")


def check_catalogue(doc, r):
    if not check_keys(r, doc, TOP_KEYS, "catalogue"):
        return
    r.equal(doc["schema_version"], 1, "schema_version")
    r.check(is_int(doc["schema_version"]), "schema_version: not an integer")
    r.equal(doc["catalog_id"], T.CATALOGUE_ID, "catalog_id")
    r.equal(doc["status"], "development", "status")
    r.equal(doc["note"], T.CATALOGUE_NOTE, "note")
    for key in TOP_KEYS[4:]:
        if not r.check(isinstance(doc[key], list), f"{key}: not an array"):
            return
    r.equal(len(doc["families"]), 12, "number of families")
    r.equal(len(doc["submodes"]), 23, "number of submodes")
    r.equal(len(doc["leaves"]), 38, "number of leaves")
    r.equal(len(doc["configurations"]), 114, "number of configurations")
    r.equal(len(doc["citations"]), 29, "number of citations")
    for key in TOP_KEYS[4:]:
        check_ids_unique(r, doc[key], key)

    preset_ids = [p[0] for p in T.PRESETS]
    families = {f.get("id"): f for f in doc["families"] if isinstance(f, dict)}
    submodes = {s.get("id"): s for s in doc["submodes"] if isinstance(s, dict)}
    leaves = {l.get("id"): l for l in doc["leaves"] if isinstance(l, dict)}
    configs = {c.get("id"): c for c in doc["configurations"] if isinstance(c, dict)}
    citations = {c.get("id"): c for c in doc["citations"] if isinstance(c, dict)}

    # Families: the controller's twelve, in its numbering order, as tabled.
    r.equal([id_of(f) for f in doc["families"]], FAMILY_ORDER, "family order")
    for f, (fid, title, desc, subs, rec) in zip(doc["families"], T.FAMILIES):
        what = f"family {fid}"
        if not check_keys(r, f, FAMILY_KEYS, what):
            continue
        r.equal(f["id"], fid, f"{what}: id")
        r.equal(f["title"], title, f"{what}: title")
        r.equal(f["description"], desc, f"{what}: description")
        r.equal(f["submode_ids"], subs, f"{what}: submode_ids")
        r.equal(f["recommended_config_ids"], rec, f"{what}: recommended_config_ids")
        r.check(1 <= len(f["submode_ids"]) <= 3, f"{what}: needs 1 to 3 submodes")
        for s in f["submode_ids"]:
            if r.check(s in submodes, f"{what}: unknown submode {s}"):
                r.equal(submodes[s].get("family_id"), fid, f"{what}: family of its submode {s}")

    for s, (sid, fam, title, desc, lvs, rec) in zip(doc["submodes"], T.SUBMODES):
        what = f"submode {sid}"
        if not check_keys(r, s, SUBMODE_KEYS, what):
            continue
        r.equal(s["id"], sid, f"{what}: id")
        r.equal(s["family_id"], fam, f"{what}: family_id")
        r.check(fam in families, f"{what}: unknown family {fam}")
        r.equal(s["title"], title, f"{what}: title")
        r.equal(s["description"], desc, f"{what}: description")
        r.equal(s["leaf_ids"], lvs, f"{what}: leaf_ids")
        r.equal(s["recommended_config_ids"], rec, f"{what}: recommended_config_ids")
        r.check(1 <= len(s["leaf_ids"]) <= 2, f"{what}: needs 1 or 2 leaves")
        for l in s["leaf_ids"]:
            if r.check(l in leaves, f"{what}: unknown leaf {l}"):
                r.equal(leaves[l].get("submode_id"), sid, f"{what}: submode of its leaf {l}")
    # Every submode belongs to exactly the family that lists it.
    listed = Counter(s for f in doc["families"] if isinstance(f, dict) for s in f.get("submode_ids", []))
    r.check(all(listed[s] == 1 for s in submodes), "every submode is listed by exactly one family")

    # Leaves: document order is not grouped by submode; configurations follow the leaves.
    table_configs = {}
    for leaf_id, span, rows in T.CONFIGURATIONS:
        table_configs[leaf_id] = (span, rows)
    r.equal([id_of(l) for l in doc["leaves"]], [l[0] for l in T.LEAVES], "leaf order")
    r.equal([c[0] for c in T.CONFIGURATIONS], [l[0] for l in T.LEAVES], "configuration table follows leaf order")
    for l, (lid, sub, title, preset, words, desc) in zip(doc["leaves"], T.LEAVES):
        what = f"leaf {lid}"
        if not check_keys(r, l, LEAF_KEYS, what):
            continue
        r.equal(l["id"], lid, f"{what}: id")
        r.equal(l["submode_id"], sub, f"{what}: submode_id")
        r.check(sub in submodes, f"{what}: unknown submode {sub}")
        r.equal(l["title"], title, f"{what}: title")
        r.equal(l["plot_preset"], preset, f"{what}: plot_preset")
        r.check(preset in preset_ids, f"{what}: unknown plot preset {preset}")
        r.equal(l["keywords"], words.split(), f"{what}: keywords")
        r.check(3 <= len(l["keywords"]) <= 9 and all(re.fullmatch(r"[a-z]+", w) for w in l["keywords"]),
                f"{what}: keywords must be 3 to 9 lower-case single words")
        r.equal(l["description"], desc, f"{what}: description")
        r.equal(l["research_objective"], l["description"], f"{what}: research_objective repeats the description")
        rows = table_configs.get(lid, (0, []))[1]
        r.equal(l["configuration_ids"], [f"{lid}.{row[0]}" for row in rows], f"{what}: configuration_ids")

    expected_order = [f"{lid}.{row[0]}" for lid, _, rows in T.CONFIGURATIONS for row in rows]
    r.equal([id_of(c) for c in doc["configurations"]], expected_order,
            "configurations: three per leaf, leaf by leaf in leaf order")

    check_recommended(r, families, submodes, leaves, configs)
    check_configurations(r, doc, leaves, citations, preset_ids, table_configs)
    check_citations(r, doc, citations)
    check_text(r, doc)


def family_of(cid, leaves, submodes, configs):
    c = configs.get(cid)
    if c is None:
        return None, None
    leaf = leaves.get(c.get("leaf_id"))
    if leaf is None:
        return None, None
    sub = submodes.get(leaf.get("submode_id"))
    return (sub.get("family_id") if sub else None), leaf.get("submode_id")


def check_recommended(r, families, submodes, leaves, configs):
    for fid, f in families.items():
        rec = f.get("recommended_config_ids", [])
        r.check(len(rec) == 3 and len(set(rec)) == 3, f"family {fid}: needs three distinct recommendations")
        for cid in rec:
            if r.check(cid in configs, f"family {fid}: unknown recommended configuration {cid}"):
                r.equal(family_of(cid, leaves, submodes, configs)[0], fid,
                        f"family {fid}: recommended {cid} lies in family")
    for sid, s in submodes.items():
        rec = s.get("recommended_config_ids", [])
        r.check(len(rec) == 3 and len(set(rec)) == 3, f"submode {sid}: needs three distinct recommendations")
        for cid in rec:
            if r.check(cid in configs, f"submode {sid}: unknown recommended configuration {cid}"):
                r.equal(family_of(cid, leaves, submodes, configs)[1], sid,
                        f"submode {sid}: recommended {cid} lies in submode")


def finest_spacing(root, ratios):
    v = float(root)
    for x in ratios:
        v /= x
    return v


def check_configurations(r, doc, leaves, citations, preset_ids, table_configs):
    methods = Counter()
    requires = []
    further = Counter()
    with_further = 0
    inputs = set()
    limits = set()
    cited = Counter()
    diagnostics_used = set()
    titles = Counter()
    trackers = {t[0]: t for t in T.TRACKERS}
    bubbles = {b[0]: b for b in T.BUBBLES}
    further_sentences = {s for _, s in T.FURTHER_ANALYSIS}
    rows = {f"{lid}.{row[0]}": (span, row) for lid, (span, rs) in table_configs.items() for row in rs}
    leaf_geometry = {}

    for c in doc["configurations"]:
        cid = c.get("id") if isinstance(c, dict) else None
        what = f"configuration {cid}"
        if not check_keys(r, c, CONFIGURATION_KEYS, what, optional_last="further_analysis"):
            continue
        leaf = leaves.get(c["leaf_id"])
        if not r.check(leaf is not None, f"{what}: unknown leaf {c['leaf_id']}"):
            continue
        r.check(cid.startswith(c["leaf_id"] + ".") and len(cid) > len(c["leaf_id"]) + 1,
                f"{what}: id is the leaf id, a point and a suffix")
        span, row = rows.get(cid, (None, None))
        if not r.check(row is not None, f"{what}: not in the configuration table"):
            continue
        _, title, code, root, ratios, hours, interval = row
        method = METHODS[code]
        r.equal(c["title"], title, f"{what}: title")
        titles[c["title"]] += 1
        for key, limit in LIMITS.items():
            r.check(isinstance(c[key], str) and 0 < len(c[key]) <= limit, f"{what}: {key} longer than {limit}")
        r.equal(c["method"], method, f"{what}: method")
        methods[c["method"]] += 1
        r.equal(c["plot_preset"], leaf.get("plot_preset"), f"{what}: plot_preset is the leaf's")
        r.check(c["plot_preset"] in preset_ids, f"{what}: unknown plot preset")
        r.equal(c["validation_status"], "unvalidated", f"{what}: validation_status")
        r.check(isinstance(c["requires_existing_state"], bool), f"{what}: requires_existing_state not a boolean")
        if c["requires_existing_state"]:
            requires.append(cid)
        should_require = method in ("archived_downscale", "controlled_scenario") or \
            c["leaf_id"] == SUPPLIED_SCENARIO_LEAF
        r.equal(c["requires_existing_state"], should_require, f"{what}: requires_existing_state")

        g = c["geometry"]
        if check_keys(r, g, GEOMETRY_KEYS, f"{what}: geometry"):
            r.equal((g["root_dx_km"], g["nest_ratios"], g["forecast_hours"], g["history_interval_s"],
                     g["minimum_root_span_km"]), (root, ratios, hours, interval, span), f"{what}: geometry numbers")
            for key, allowed in GEOMETRY_VALUES.items():
                r.check(g[key] in allowed and is_int(g[key]), f"{what}: {key} {g[key]!r} outside {sorted(allowed)}")
            r.check(g["nest_ratios"] in NEST_RATIOS, f"{what}: nest_ratios {g['nest_ratios']!r}")
            r.check(is_number(g["preferred_finest_dx_km"]) and
                    g["preferred_finest_dx_km"] == finest_spacing(g["root_dx_km"], g["nest_ratios"]),
                    f"{what}: preferred_finest_dx_km is root_dx_km divided by the product of nest_ratios")
            r.check(g["preferred_finest_dx_km"] in (12, 4, 1.3333333333333333),
                    f"{what}: preferred_finest_dx_km {g['preferred_finest_dx_km']!r}")
            r.check(isinstance(g["extent_intent"], str) and re.fullmatch(r"[A-Z][^.]*\.", g["extent_intent"]),
                    f"{what}: extent_intent is one sentence")
            r.equal(g["minimum_domain_span_km"],
                    f"Proposed root planning minimum {g['minimum_root_span_km']} km in each horizontal direction. "
                    f"{g['extent_intent']} Increase coverage for the actual case; the minimum is not an accuracy "
                    "guarantee.", f"{what}: minimum_domain_span_km")
            shared = (g["minimum_root_span_km"], g["extent_intent"])
            first = leaf_geometry.setdefault(c["leaf_id"], shared)
            r.equal(shared, first, f"{what}: span and extent shared by the leaf's configurations")
            r.equal(method == "regional", g["nest_ratios"] == [], f"{what}: regional exactly when there are no nests")

        d = c["diagnostics"]
        r.check(isinstance(d, list) and 4 <= len(d) <= 7 and len(set(d)) == len(d),
                f"{what}: diagnostics need 4 to 7 distinct ids")
        for p in d:
            r.check(p in T.DIAGNOSTICS, f"{what}: unknown diagnostic {p}")
        diagnostics_used.update(d)

        ins, lims = c["input_requirements"], c["limitations"]
        r.check(3 <= len(ins) <= 5 and all(isinstance(s, str) and s for s in ins), f"{what}: 3 to 5 inputs")
        r.check(2 <= len(lims) <= 5 and all(isinstance(s, str) and s for s in lims), f"{what}: 2 to 5 limitations")
        for s in T.FIXED_INPUTS["all"] + T.FIXED_INPUTS[method]:
            r.check(s in ins, f"{what}: missing the input requirement {s[:60]!r}")
        for s in T.FIXED_LIMITATIONS["all"] + T.FIXED_LIMITATIONS[method]:
            r.check(s in lims, f"{what}: missing the limitation {s[:60]!r}")
        inputs.update(ins)
        limits.update(lims)

        cits = c["citation_ids"]
        r.check(2 <= len(cits) <= 5 and len(set(cits)) == len(cits), f"{what}: 2 to 5 distinct citations")
        for s in T.FIXED_CITATIONS["all"] + T.FIXED_CITATIONS[method]:
            r.check(s in cits, f"{what}: missing the citation {s}")
        if c["leaf_id"] == SUPPLIED_SCENARIO_LEAF:
            r.check("native-scenario" in cits, f"{what}: a supplied scenario cites native-scenario")
        for s in cits:
            r.check(s in citations, f"{what}: unknown citation {s}")
            cited[s] += 1

        t = c["tracker"]
        if cid in trackers:
            _, field, units, level, threshold, fallback, notes = trackers[cid]
            if check_keys(r, t, TRACKER_KEYS, f"{what}: tracker"):
                r.equal(t, {"kind": "feature_follow", "field": field, "units": units, "level_hpa": level,
                            "threshold": threshold, "fallback_threshold": fallback, "cadence_seconds": 300,
                            "notes": notes}, f"{what}: tracker")
        else:
            r.equal(t, None, f"{what}: tracker")
        r.equal(cid in trackers, method == "moving_nest", f"{what}: a tracker exactly on a moving nest")

        s = c["scenario"]
        if cid in bubbles:
            _, amplitude, rh = bubbles[cid]
            if check_keys(r, s, SCENARIO_KEYS, f"{what}: scenario"):
                want = dict(T.BUBBLE_COMMON, amplitude_k=amplitude, rh_preserve=rh)
                r.equal({k: s[k] for k in SCENARIO_KEYS}, {k: want[k] for k in SCENARIO_KEYS}, f"{what}: scenario")
        else:
            r.equal(s, None, f"{what}: scenario")
        r.equal(cid in bubbles, method == "controlled_scenario", f"{what}: a warm bubble exactly on a scenario")

        if "further_analysis" in c:
            fa = c["further_analysis"]
            with_further += 1
            r.check(isinstance(fa, list) and 1 <= len(fa) <= 4 and len(set(fa)) == len(fa),
                    f"{what}: further_analysis holds 1 to 4 distinct sentences")
            for sentence in fa:
                r.check(sentence in further_sentences, f"{what}: unknown further-analysis sentence {sentence!r}")
                further[sentence] += 1
            r.check(fa == [s for _, s in T.FURTHER_ANALYSIS if s in fa], f"{what}: further_analysis out of order")
        for start, products in SENTENCE_PRODUCTS:
            carries = any(s.startswith(start) for s in c.get("further_analysis", []))
            r.equal(carries, bool(products & set(d)),
                    f"{what}: carries {start!r} exactly when it plots {sorted(products)}")

    for key, n in METHOD_COUNTS.items():
        r.equal(methods[key], n, f"number of {key} configurations")
    r.equal(len(requires), REQUIRES_EXISTING_STATE, "configurations that require existing state")
    r.equal(len(T.TRACKERS), 5, "feature followers in the table")
    r.equal(len(T.BUBBLES), 3, "warm bubbles in the table")
    r.equal(with_further, T.FURTHER_ANALYSIS_CONFIGURATIONS, "configurations with further_analysis")
    for n, sentence in T.FURTHER_ANALYSIS:
        r.equal(further[sentence], n, f"configurations carrying {sentence[:50]!r}")
    r.equal(len(inputs), T.DISTINCT_INPUTS, "distinct input requirements")
    r.equal(len(limits), T.DISTINCT_LIMITATIONS, "distinct limitations")
    r.equal(sorted(diagnostics_used), sorted(T.DIAGNOSTICS), "diagnostics used across the catalogue")
    r.check(all(n == 1 for n in titles.values()), "configuration titles are unique")
    for cid, title, n in T.CITATIONS:
        r.equal(cited[cid], n, f"configurations citing {cid}")

    by_id = {c.get("id"): c for c in doc["configurations"] if isinstance(c, dict)}
    for full in T.FULL_CONFIGURATIONS:
        got = by_id.get(full["id"])
        r.check(got == full and list(got or {}) == list(full), f"configuration {full['id']}: differs from its table")


def check_citations(r, doc, citations):
    r.equal([id_of(c) for c in doc["citations"]], [c[0] for c in T.CITATIONS], "citation order")
    for c, (cid, title, _) in zip(doc["citations"], T.CITATIONS):
        what = f"citation {cid}"
        if not check_keys(r, c, CITATION_KEYS, what):
            continue
        r.equal(c["title"], title, f"{what}: title")
        r.equal(c["accessed"], ACCESSED, f"{what}: accessed")
        for key in ("publisher", "url", "supports"):
            r.check(isinstance(c[key], str) and c[key].strip() == c[key] and c[key], f"{what}: {key} empty")
        r.check(re.fullmatch(r"[A-Z].*\.", c["supports"]) is not None, f"{what}: supports is one sentence")
        if cid.startswith("native-"):
            r.check(re.fullmatch(r"[a-z0-9_./-]+", c["url"]) is not None and not c["url"].startswith("/"),
                    f"{what}: a system source names a relative path")
        else:
            r.check(c["url"].startswith("https://"), f"{what}: a public source names an https link")


def check_text(r, doc):
    """Only the tabled texts carry an en dash; everything else is ASCII."""
    def walk(v, path):
        if isinstance(v, dict):
            for k, x in v.items():
                yield from walk(x, path + [k])
        elif isinstance(v, list):
            for i, x in enumerate(v):
                yield from walk(x, path + [i])
        elif isinstance(v, str):
            yield path, v

    allowed = set()
    for c in doc["configurations"]:
        if not isinstance(c, dict):
            continue
        if c.get("leaf_id") in EN_DASH_LEAF_EXTENTS:
            allowed.add((c.get("id"), "extent_intent"))
            allowed.add((c.get("id"), "minimum_domain_span_km"))
        if c.get("id") in EN_DASH_COMPARISONS:
            allowed.add((c.get("id"), "comparison"))
    seen = set()
    for path, s in walk(doc, []):
        if s.isascii():
            continue
        key = None
        if path[0] == "configurations" and isinstance(path[1], int):
            key = (id_of(doc["configurations"][path[1]]), path[-1])
        r.check(key in allowed and set(c for c in s if not c.isascii()) == {EN_DASH},
                f"{'/'.join(map(str, path))}: unexpected non-ASCII text")
        if key in allowed:
            seen.add(key)
    r.equal(sorted(seen), sorted(allowed), "texts carrying an en dash")


def check_hardware(doc, r):
    if not check_keys(r, doc, ["schema", "status", "policy", "intent_rule", "profiles"], "hardware profiles"):
        return
    r.equal(doc["schema"], T.HARDWARE_SCHEMA, "hardware schema")
    r.equal(doc["status"], T.HARDWARE_STATUS, "hardware status")
    r.equal(doc["policy"], T.HARDWARE_POLICY, "hardware policy")
    r.equal(doc["intent_rule"], T.HARDWARE_INTENT_RULE, "hardware intent_rule")
    profiles = doc["profiles"]
    if not r.check(isinstance(profiles, dict), "hardware profiles: profiles not an object"):
        return
    r.equal(list(profiles), [c[0] for c in T.HARDWARE_CLASSES], "hardware classes")
    for name, nz, regional, mesoscale, storm, context, context_min in T.HARDWARE_CLASSES:
        p = profiles.get(name)
        what = f"hardware class {name}"
        keys = ["nz", "regional", "mesoscale", "storm"]
        if context is not None:
            keys += ["storm_context", "storm_context_minimum_km"]
        if not check_keys(r, p, keys + ["tradeoff"], what):
            continue
        r.check(is_int(p["nz"]) and p["nz"] >= 0, f"{what}: nz is an unsigned integer")
        r.equal(p["nz"], nz, f"{what}: nz")
        for key, ladder in (("regional", regional), ("mesoscale", mesoscale), ("storm", storm),
                            ("storm_context", context)):
            if ladder is None:
                continue
            root, ratios = ladder
            if check_keys(r, p[key], ["root_dx_km", "nest_ratios"], f"{what}: {key}"):
                r.equal((p[key]["root_dx_km"], p[key]["nest_ratios"]), (root, ratios), f"{what}: {key}")
        if context is not None:
            r.equal(p["storm_context_minimum_km"], context_min, f"{what}: storm_context_minimum_km")
        r.equal(p["tradeoff"], T.HARDWARE_TRADEOFFS[name], f"{what}: tradeoff")
        # The storm ladders reach about 1 km; the ratios multiply out to whole spacings.
        for key in ("storm", "storm_context"):
            if key in p:
                finest = finest_spacing(p[key]["root_dx_km"], p[key]["nest_ratios"])
                r.check(math.isclose(finest, 1.0), f"{what}: {key} reaches 1 km")


def check_presets(doc, r):
    if not check_keys(r, doc, ["schema", "default", "note", "presets"], "plot presets"):
        return
    r.equal(doc["schema"], T.PRESETS_SCHEMA, "plot presets schema")
    r.equal(doc["default"], T.PRESETS_DEFAULT, "plot presets default")
    r.equal(doc["note"], T.PRESETS_NOTE, "plot presets note")
    presets = doc["presets"]
    if not r.check(isinstance(presets, list), "plot presets: presets not an array"):
        return
    r.equal(len(presets), 11, "number of plot presets")
    r.equal([id_of(p) for p in presets], [p[0] for p in T.PRESETS], "plot preset order")
    r.equal([len(p.get("products", [])) for p in presets], [24, 25, 22, 21, 21, 20, 14, 14, 13, 14, 14],
            "plot preset product counts")
    for p, (pid, label, desc, products) in zip(presets, T.PRESETS):
        what = f"plot preset {pid}"
        if not check_keys(r, p, ["id", "label", "description", "products"], what):
            continue
        r.equal(p["label"], label, f"{what}: label")
        r.equal(p["description"], desc, f"{what}: description")
        r.equal(p["products"], products, f"{what}: products")
        r.check(len(set(p["products"])) == len(p["products"]), f"{what}: duplicated products")
        for s in p["products"]:
            r.check(re.fullmatch(r"[a-z0-9_]+|var:[A-Za-z0-9_]+", s) is not None, f"{what}: selector {s!r}")
    r.equal(presets[0].get("id") if presets else None, doc["default"], "the default preset comes first")


def check_documents(catalogue, hardware, presets):
    """Returns the broken rules of the three parsed documents (None skips a document)."""
    r = Report()
    if catalogue is not None:
        r.guarded("catalogue", check_catalogue, catalogue, r)
    if hardware is not None:
        r.guarded("hardware profiles", check_hardware, hardware, r)
    if presets is not None:
        r.guarded("plot presets", check_presets, presets, r)
    return r.errors


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--catalogue", default=os.path.join(HERE, "research_workspaces.json"))
    parser.add_argument("--hardware", default=os.path.join(HERE, "hardware_profiles.json"))
    parser.add_argument("--presets", default=os.path.join(HERE, "..", "..", "plotsettings", "plot_presets.json"))
    args = parser.parse_args(argv)
    r = Report()
    catalogue = load(args.catalogue, r)
    hardware = load(args.hardware, r)
    presets = load(args.presets, r)
    r.errors += check_documents(catalogue, hardware, presets)
    for e in r.errors:
        print(e)
    if r.errors:
        print(f"{len(r.errors)} broken rule(s)")
        return 1
    print("catalogue, hardware profiles and plot presets keep their rules")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
