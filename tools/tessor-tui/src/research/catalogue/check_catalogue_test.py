#!/usr/bin/python3
"""check_catalogue.py finds each kind of broken rule in otherwise sound documents, and survives
documents of the wrong shape."""

import copy
import json
import os
import sys
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_catalogue  # noqa: E402


def read(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


CATALOGUE = read(os.path.join(HERE, "research_workspaces.json"))
HARDWARE = read(os.path.join(HERE, "hardware_profiles.json"))
PRESETS = read(os.path.join(HERE, "..", "..", "plotsettings", "plot_presets.json"))


def config(doc, cid):
    return next(c for c in doc["configurations"] if c["id"] == cid)


def move_further_analysis_first(doc):
    c = config(doc, "hail-growth.environment")
    items = list(c.items())
    c.clear()
    c.update([i for i in items if i[0] == "further_analysis"] + [i for i in items if i[0] != "further_analysis"])


# (what is broken, how, a text the report must contain)
CATALOGUE_CASES = [
    ("configuration order", lambda d: d["configurations"].insert(0, d["configurations"].pop(1)),
     "three per leaf, leaf by leaf"),
    ("finest spacing", lambda d: config(d, "rotation.follow")["geometry"].update(preferred_finest_dx_km=1.33),
     "preferred_finest_dx_km is root_dx_km divided"),
    ("span sentence", lambda d: config(d, "rotation.follow")["geometry"].update(
        minimum_domain_span_km="Proposed root planning minimum 600 km."), "minimum_domain_span_km"),
    ("leaf span shared", lambda d: [config(d, "rotation.structure")["geometry"].update(
        extent_intent="Cover the storm.", minimum_domain_span_km=(
            "Proposed root planning minimum 600 km in each horizontal direction. Cover the storm. Increase "
            "coverage for the actual case; the minimum is not an accuracy guarantee."))],
     "span and extent shared by the leaf's configurations"),
    ("further_analysis not last", move_further_analysis_first, "hail-growth.environment: members"),
    ("further_analysis dropped", lambda d: config(d, "hail-growth.environment").pop("further_analysis"),
     "configurations with further_analysis: 78 should be 79"),
    ("further_analysis sentence unknown", lambda d: config(d, "blizzard.overlap")["further_analysis"].append(
        "Snow depth is not drawn."), "unknown further-analysis sentence"),
    ("recommended outside the family", lambda d: d["families"][0]["recommended_config_ids"].__setitem__(
        2, "rotation.follow"), "recommended rotation.follow lies in family"),
    ("recommended outside the submode", lambda d: d["submodes"][1]["recommended_config_ids"].__setitem__(
        2, "rotation.follow"), "recommended rotation.follow lies in submode"),
    ("unknown citation", lambda d: config(d, "regional-evolution.reference")["citation_ids"].__setitem__(
        0, "nws-missing"), "unknown citation nws-missing"),
    ("citation count", lambda d: config(d, "regional-evolution.front")["citation_ids"].insert(0, "nssl-hail"),
     "configurations citing nssl-hail: 7 should be 6"),
    ("existing state", lambda d: config(d, "regional-evolution.front").update(requires_existing_state=True),
     "configurations that require existing state: 30 should be 29"),
    ("method", lambda d: config(d, "regional-evolution.diurnal").update(method="nested"),
     "number of nested configurations: 68 should be 67"),
    ("tracker", lambda d: config(d, "derecho.follow")["tracker"].update(threshold=40), "derecho.follow: tracker"),
    ("tracker on a fixed nest", lambda d: config(d, "derecho.segment").update(
        tracker=copy.deepcopy(config(d, "derecho.follow")["tracker"])), "derecho.segment: tracker"),
    ("warm bubble", lambda d: config(d, "scenario-convection.humidity")["scenario"].update(rh_preserve=False),
     "scenario-convection.humidity: scenario"),
    ("fixed sentence", lambda d: config(d, "rotation.follow")["input_requirements"].pop(3),
     "rotation.follow: missing the input requirement"),
    ("diagnostic outside the list", lambda d: config(d, "downburst.pulse")["diagnostics"].append("dcape"),
     "unknown diagnostic dcape"),
    ("plot without its sentence", lambda d: config(d, "sea-breeze.day")["diagnostics"].append("cloud_cover_levels"),
     "sea-breeze.day: carries 'The requested cloud panel"),
    ("title", lambda d: config(d, "sea-breeze.day").update(title="Sea breeze"), "sea-breeze.day: title"),
    ("question too long", lambda d: config(d, "sea-breeze.day").update(research_question="Why " + "x" * 90 + "?"),
     "research_question longer than 92"),
    ("keyword", lambda d: d["leaves"][0]["keywords"].append("Fronts"), "leaf regional-evolution: keywords"),
    ("objective", lambda d: d["leaves"][3].update(research_objective="Study hail."),
     "research_objective repeats the description"),
    ("unknown leaf", lambda d: d["submodes"][0]["leaf_ids"].append("nowhere"), "unknown leaf nowhere"),
    ("family order", lambda d: d["families"].insert(0, d["families"].pop(1)), "family order"),
    ("non-ASCII text", lambda d: config(d, "sea-breeze.day").update(comparison="Compare caf\u00e9 winds."),
     "unexpected non-ASCII text"),
    ("en dash lost", lambda d: config(d, "aviation-shear.profiles").update(
        comparison=config(d, "aviation-shear.profiles")["comparison"].replace("\u2013", "-")),
     "texts carrying an en dash"),
    ("reference configuration", lambda d: config(d, "regional-evolution.reference")["diagnostics"].reverse(),
     "regional-evolution.reference: differs from its table"),
]

HARDWARE_CASES = [
    ("ladder", lambda d: d["profiles"]["24"]["mesoscale"].update(nest_ratios=[3]), "hardware class 24: mesoscale"),
    ("levels", lambda d: d["profiles"]["32"].update(nz=49), "hardware class 32: nz"),
    ("storm context", lambda d: d["profiles"]["16"].update(storm_context={"root_dx_km": 12, "nest_ratios": [4, 3]}),
     "hardware class 16: members"),
    ("class order", lambda d: d.update(profiles=dict(reversed(list(d["profiles"].items())))), "hardware classes"),
]

PRESET_CASES = [
    ("product list", lambda d: d["presets"][3]["products"].pop(), "plot preset product counts"),
    ("product order", lambda d: d["presets"][1]["products"].reverse(), "plot preset tornado: products"),
    ("label", lambda d: d["presets"][0].update(label="Everyday"), "plot preset general: label"),
]


class CheckCatalogueTest(unittest.TestCase):
    def test_the_documents_keep_their_rules(self):
        self.assertEqual(check_catalogue.check_documents(CATALOGUE, HARDWARE, PRESETS), [])

    def run_cases(self, cases, position):
        for name, mutate, expected in cases:
            with self.subTest(name):
                docs = [copy.deepcopy(CATALOGUE), copy.deepcopy(HARDWARE), copy.deepcopy(PRESETS)]
                mutate(docs[position])
                errors = check_catalogue.check_documents(*docs)
                self.assertTrue(any(expected in e for e in errors), f"{expected!r} not in {errors}")

    def test_catalogue_faults_are_reported(self):
        self.run_cases(CATALOGUE_CASES, 0)

    def test_hardware_faults_are_reported(self):
        self.run_cases(HARDWARE_CASES, 1)

    def test_preset_faults_are_reported(self):
        self.run_cases(PRESET_CASES, 2)

    def test_wrong_shapes_are_reported_without_a_crash(self):
        shapes = [
            ([], None, None), ({}, None, None), (dict(CATALOGUE, configurations={}), None, None),
            (dict(CATALOGUE, configurations=["x"] + CATALOGUE["configurations"][1:]), None, None),
            (dict(CATALOGUE, leaves=[None] * 38), None, None),
            (None, {"schema": 1}, None), (None, dict(HARDWARE, profiles={"8": []}), None),
            (None, None, dict(PRESETS, presets=[{}] * 11)),
        ]
        for i, docs in enumerate(shapes):
            with self.subTest(i):
                self.assertNotEqual(check_catalogue.check_documents(*docs), [])

    def test_layout_is_canonical(self):
        r = check_catalogue.Report()
        path = os.path.join(HERE, "research_workspaces.json")
        self.assertIsNotNone(check_catalogue.load(path, r))
        self.assertEqual(r.errors, [])


if __name__ == "__main__":
    unittest.main()
