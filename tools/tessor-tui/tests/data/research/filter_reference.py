#!/usr/bin/python3
"""The research browser's row lists and word filter, written anew in Python
from the browser's rule, as the reference of the C++ browser.

usage: filter_reference.py CATALOGUE DESCRIPTORS OUTPUT [COUNT [SEED]]

CATALOGUE is a research catalogue document, DESCRIPTORS a JSON array of the
twelve family descriptors ({"id", "title", "tagline", "keywords"}) in family
number order. Writes OUTPUT: {"paths": [...], "queries": [...], "rows":
[[rows of path p for query q, ...] for q]}, where a path and a row list are
lists of [level, index] pairs (level 0 family, 1 submode, 2 leaf,
3 configuration). COUNT random queries (default 1000) are made from the
catalogue's own words, cut, re-cased and joined by Unicode white space,
with a few characters whose lower case is special.

Made without a cache, a Catalogue composes and lower-cases every text when a
row list asks for it, as the rule describes; the reference run caches the
lower-cased texts, which do not depend on the query.
"""

import json
import random
import sys

# The White_Space property.
WHITE_SPACE = {chr(c) for c in [9, 10, 11, 12, 13, 32, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B), 0x2028, 0x2029,
                                 0x202F, 0x205F, 0x3000]}
METHOD_LABELS = {
    "nested": "Focused nested forecast",
    "regional": "Regional coverage",
    "moving_nest": "Feature-following nest",
    "archived_downscale": "Archived-parent downscale",
    "controlled_scenario": "Controlled initial-state experiment",
}
FAMILY, SUBMODE, LEAF, CONFIGURATION = 0, 1, 2, 3


def lower(text):
    # Full case mapping of each character, without context rules.
    return "".join(c.lower() for c in text)


def words(text):
    out, word = [], []
    for c in lower(text):
        if c in WHITE_SPACE:
            if word:
                out.append("".join(word))
            word = []
        else:
            word.append(c)
    if word:
        out.append("".join(word))
    return out


def member(item, key):
    return item.get(key) if isinstance(item, dict) else None


def string_field(item, key):
    v = member(item, key)
    return v if isinstance(v, str) else ""


def json_text(item, key):
    if not isinstance(item, dict) or key not in item:
        return "null"
    return json.dumps(item[key], ensure_ascii=False, separators=(",", ":"), sort_keys=True)


def method_label(item):
    m = member(item, "method")
    return METHOD_LABELS.get(m, "Research configuration") if isinstance(m, str) else "Research configuration"


def same(a, b):
    # JSON value equality (a boolean is no number here).
    return type(a) is type(b) and a == b


class Catalogue:
    def __init__(self, doc, descriptors, cache=False):
        # With `cache`, each lower-cased search text is composed once: the
        # texts do not depend on the query, so the rows stay the same.
        self.cache = {} if cache else None
        self.doc = doc
        self.descriptors = descriptors
        self.submodes = doc["submodes"]
        self.leaves = doc["leaves"]
        self.configurations = doc["configurations"]

    def item(self, level, index):
        if level == FAMILY:
            fid = self.descriptors[index]["id"]
            return next(f for f in self.doc["families"] if isinstance(member(f, "id"), str) and f["id"] == fid)
        return [None, self.submodes, self.leaves, self.configurations][level][index]

    def label(self, level, index):
        item = self.item(level, index)
        title = string_field(item, "title")
        if level == FAMILY:
            return title
        if level == SUBMODE:
            return title + "  \u203a"
        if level == LEAF:
            ids = member(item, "configuration_ids")
            n = sum(1 for i in ids if isinstance(i, str)) if isinstance(ids, list) else 0
            return f"{title}  \u00b7 {n} setups \u203a"
        return f"{title}  \u00b7 {method_label(item)}"

    def own(self, item):
        keys = ("title", "description", "keywords", "research_question", "research_objective", "id")
        return " ".join([json_text(item, k) for k in keys] + [method_label(item)])

    def submode_in_family(self, f, submode):
        fid = member(submode, "family_id")
        return isinstance(fid, str) and fid == self.descriptors[f]["id"]

    def leaf_in_submode(self, submode, leaf):
        return same(member(leaf, "submode_id"), member(submode, "id"))

    def search_text(self, level, index):
        item = self.item(level, index)
        text = self.own(item) + " " + self.label(level, index)
        if level == FAMILY:
            for s, sub in enumerate(self.submodes):
                if self.submode_in_family(index, sub):
                    text += self.search_text(SUBMODE, s)
        elif level == SUBMODE:
            for l, leaf in enumerate(self.leaves):
                if self.leaf_in_submode(item, leaf):
                    text += self.search_text(LEAF, l)
        elif level == LEAF:
            for c in self.configurations:
                if same(member(c, "leaf_id"), member(item, "id")):
                    text += self.own(c)
        else:
            for leaf in self.leaves:
                if same(member(leaf, "id"), member(item, "leaf_id")):
                    text += self.own(leaf)
                    break
        return text

    def root_text(self, f):
        d = self.descriptors[f]
        return " ".join([d["title"], d["tagline"], d["keywords"], self.search_text(FAMILY, f)])

    def configuration_rows(self, item, key):
        rows = []
        ids = member(item, key)
        for i in ids if isinstance(ids, list) else []:
            if not isinstance(i, str):
                continue
            for c, conf in enumerate(self.configurations):
                if isinstance(member(conf, "id"), str) and conf["id"] == i:
                    rows.append([CONFIGURATION, c])
                    break
        return rows

    def rows(self, path, query):
        ws = words(query)

        def passes(key, make):
            if self.cache is None:
                low = lower(make())
            else:
                low = self.cache.get(key)
                if low is None:
                    low = self.cache[key] = lower(make())
            return all(w in low for w in ws)

        if not path:
            return [[FAMILY, f] for f in range(12) if passes(("root", f), lambda: self.root_text(f))]
        level, index = path[-1]
        item = self.item(level, index)
        if level == FAMILY:
            rows = [[SUBMODE, s] for s, sub in enumerate(self.submodes) if self.submode_in_family(index, sub)]
            rows += self.configuration_rows(item, "recommended_config_ids")
        elif level == SUBMODE:
            rows = [[LEAF, l] for l, leaf in enumerate(self.leaves) if self.leaf_in_submode(item, leaf)]
            rows += self.configuration_rows(item, "recommended_config_ids")
        elif level == LEAF:
            rows = self.configuration_rows(item, "configuration_ids")
        else:
            return []
        return [r for r in rows if passes(tuple(r), lambda: self.search_text(*r))]

    def paths(self):
        out = [[]]
        for f in range(12):
            out.append([[FAMILY, f]])
            for s, sub in enumerate(self.submodes):
                if not self.submode_in_family(f, sub):
                    continue
                out.append([[FAMILY, f], [SUBMODE, s]])
                for l, leaf in enumerate(self.leaves):
                    if self.leaf_in_submode(sub, leaf):
                        out.append([[FAMILY, f], [SUBMODE, s], [LEAF, l]])
        return out


SPACES = [" ", " ", " ", "  ", "\u00a0", "\u3000", "\u2003", "\u202f", "\u1680", "\u2028"]
ODD = ["\u00df", "\u0130", "\u03a3", "\u2013", "\u00e9", "\u00c9", "\u1e9e", "K", "\u212a", "\u0131"]


def make_queries(catalogue, count, seed):
    rng = random.Random(seed)
    vocabulary = sorted({w for f in range(12) for w in lower(catalogue.root_text(f)).replace('"', " ").split()
                         if len(w) > 1})
    queries = ["", " ", "\u3000 \u00a0"]
    while len(queries) < count:
        parts = []
        for _ in range(rng.choice([1, 1, 1, 2, 2, 3])):
            w = rng.choice(vocabulary)
            roll = rng.random()
            if roll < 0.35 and len(w) > 3:
                a = rng.randrange(0, len(w) - 2)
                w = w[a:a + rng.randrange(2, len(w) - a + 1)]
            elif roll < 0.45:
                w = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randrange(1, 4)))
            elif roll < 0.5:
                w = w + rng.choice(ODD)
            case = rng.random()
            if case < 0.2:
                w = w.upper()
            elif case < 0.35:
                w = w.title()
            parts.append(w)
        sep = rng.choice(SPACES)
        q = sep.join(parts)
        if rng.random() < 0.2:
            q = rng.choice(SPACES) + q + rng.choice(SPACES)
        queries.append(q[:160])
    return queries


def main():
    catalogue_path, descriptors_path, output = sys.argv[1:4]
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    seed = int(sys.argv[5]) if len(sys.argv) > 5 else 74
    with open(catalogue_path, encoding="utf-8") as f:
        doc = json.load(f)
    with open(descriptors_path, encoding="utf-8") as f:
        descriptors = json.load(f)
    catalogue = Catalogue(doc, descriptors, cache=True)
    paths = catalogue.paths()
    queries = make_queries(catalogue, count, seed)
    rows = [[catalogue.rows(p, q) for p in paths] for q in queries]
    with open(output, "w", encoding="utf-8") as f:
        json.dump({"paths": paths, "queries": queries, "rows": rows}, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
