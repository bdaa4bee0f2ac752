#!/usr/bin/python3
# Writes edits.json: the result of each edit of tests/toml/edits_test.cpp
# made with tomlkit on a round-trip corpus file. "compare" says how the
# test compares: "bytes" (replacements and removals: the text must be
# equal), "insert" (the data must equal tomlkit's and every line of the file
# must still be there, in order) or "data" (the data must equal tomlkit's; the
# layout differs on purpose and is pinned by the unit tests).
# Run: /usr/bin/python3 make_edits.py  (from this folder)
import datetime
import json

import tomlkit


def el(d, key, i):
    return d[key][i]


def bubble(lat):
    t = tomlkit.table()
    for k, v in [("center_lat", lat), ("center_lon", -97.0), ("center_height_m", 1500.0), ("radius_km", 8.0),
                 ("depth_m", 1000.0), ("amplitude_k", 2.0), ("rh_preserve", True)]:
        t[k] = v
    return t


def add_child(d):
    t = tomlkit.table()
    for k, v in [("grid_id", 4), ("parent_id", 1), ("specified", False), ("nested", True), ("nx", 99)]:
        t[k] = v
    d["domain"].append(t)


def inline_spawn(d):
    t = tomlkit.inline_table()
    t["trigger"] = "time"
    d["domain"][0]["spawn"] = t


def implicit_perturbation(d):
    p = tomlkit.table(is_super_table=True)
    aot = tomlkit.aot()
    aot.append(bubble(36.5))
    p["bubbles"] = aot
    d["perturbation"] = p


def rebuild_bubbles(d):
    d["perturbation"]["bubbles"][0]["center_lat"] = 36.0
    d["perturbation"]["bubbles"].append(bubble(37.0))


CASES = [
    ("replace-string-keeps-comment", "forecast.toml", "bytes", lambda d: d["fetch"].__setitem__("era5_provider", "arco")),
    ("replace-int-by-whole-float", "forecast.toml", "bytes", lambda d: d["shared"].__setitem__("nz", 41.0)),
    ("replace-dotted-value", "forecast.toml", "bytes", lambda d: el(d, "domain", 1)["follow"].__setitem__("threshold", 80.0)),
    ("replace-array-element", "forecast.toml", "bytes",
     lambda d: d["case_data"]["forcing"].__setitem__(0, "inputs/era5-combined.nc")),
    ("replace-inline-member", "forecast.toml", "bytes", lambda d: d["shared"]["physics"].__setitem__("pbl", "ysu")),
    ("replace-nested-inline-member", "forecast.toml", "bytes",
     lambda d: d["shared"]["physics"]["sfclay"].__setitem__("scheme", 1)),
    ("replace-array-value", "forecast.toml", "bytes", lambda d: d["relocation"]["follow"].__setitem__("level_hpa", [850, 700])),
    ("replace-datetime", "forecast.toml", "bytes",
     lambda d: d["experiment"].__setitem__("start_time", datetime.datetime(2026, 5, 21, 0, 0, 0))),
    ("replace-float-form", "forecast.toml", "bytes", lambda d: el(d, "domain", 0).__setitem__("dy", 12000.0)),
    ("replace-in-inline-value", "forecast.toml", "bytes", lambda d: el(d, "domain", 2)["rearm"].__setitem__("max_firings", 3)),
    ("replace-in-sub-table", "forecast.toml", "bytes", lambda d: el(d, "domain", 1)["spawn"].__setitem__("at_s", 3600)),
    ("replace-crlf", "crlf.toml", "bytes", lambda d: d["fetch"].__setitem__("era5_provider", "arco")),
    ("remove-key", "forecast.toml", "bytes", lambda d: d["shared"].__delitem__("nz")),
    ("remove-last-key-of-table", "forecast.toml", "bytes", lambda d: d["fetch"].__delitem__("cycle")),
    ("remove-sub-table", "forecast.toml", "bytes", lambda d: el(d, "domain", 1).__delitem__("spawn")),
    ("remove-last-element", "forecast.toml", "bytes", lambda d: d["domain"].__delitem__(2)),
    ("remove-root-key-with-sub-tables", "forecast.toml", "bytes", lambda d: d.__delitem__("relocation")),
    ("remove-dotted-table", "forecast.toml", "bytes", lambda d: el(d, "domain", 1).__delitem__("follow")),
    ("remove-sub-table-of-table", "forecast.toml", "bytes", lambda d: d["relocation"].__delitem__("follow")),
    ("remove-dotted-key", "forecast.toml", "bytes", lambda d: d["relocation"].__delitem__("containment")),
    ("remove-inline-value", "forecast.toml", "bytes", lambda d: el(d, "domain", 2).__delitem__("rearm")),
    ("remove-crlf-element", "crlf.toml", "bytes", lambda d: d["domain"].__delitem__(2)),
    ("remove-array-element", "forecast.toml", "bytes", lambda d: d["case_data"]["levels"].__delitem__(1)),
    ("remove-inline-array-first", "bubbles_inline.toml", "bytes", lambda d: d["perturbation"]["bubbles"].__delitem__(0)),
    ("remove-inline-array-middle", "bubbles_inline.toml", "bytes", lambda d: d["perturbation"]["bubbles"].__delitem__(1)),
    ("remove-inline-array-last", "bubbles_inline.toml", "bytes", lambda d: d["perturbation"]["bubbles"].__delitem__(2)),
    ("remove-element-with-comment-above", "forecast.toml", "data", lambda d: d["domain"].__delitem__(1)),
    ("remove-last-table-keeps-trailing-notes", "forecast.toml", "data", lambda d: d.__delitem__("perturbation")),
    ("replace-dotted-table-by-value", "forecast.toml", "data", lambda d: el(d, "domain", 1).__setitem__("follow", 3)),
    ("replace-sub-table-by-value", "forecast.toml", "data", lambda d: el(d, "domain", 1).__setitem__("spawn", 3)),
    ("remove-inline-member", "forecast.toml", "data", lambda d: d["shared"]["physics"].__delitem__("cu")),
    ("append-inline-member", "forecast.toml", "data", lambda d: d["shared"]["physics"].__setitem__("new", 1)),
    ("rebuild-array-of-tables", "forecast.toml", "data", rebuild_bubbles),
    ("append-key", "forecast.toml", "insert", lambda d: d["fetch"].__setitem__("new_key", 1)),
    ("append-key-crlf", "crlf.toml", "insert", lambda d: d["fetch"].__setitem__("new_key", 1)),
    ("append-to-dotted-table", "forecast.toml", "insert", lambda d: el(d, "domain", 1)["follow"].__setitem__("level_hpa", 850)),
    ("create-inline-intermediate", "forecast.toml", "insert", inline_spawn),
    ("append-array-of-tables-element", "forecast.toml", "insert", add_child),
    ("add-implicit-table", "no_perturbation.toml", "insert", implicit_perturbation),
]


def main():
    out = {}
    for name, fixture, compare, op in CASES:
        with open("roundtrip/" + fixture, newline="") as f:
            doc = tomlkit.parse(f.read())
        op(doc)
        out[name] = {"fixture": fixture, "compare": compare, "expected": doc.as_string()}
    with open("edits.json", "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=1, sort_keys=True)
        f.write("\n")
    print(len(out), "edits")


if __name__ == "__main__":
    main()
