"""Stand-in for nimbra.case_catalog, the case catalog module: with
--tui-server it reads one JSON array of arguments per line on standard input
and answers each with one JSON line, as the "case_catalog" section of the
scenario says."""

import json
import os
import sys
import time

from nimbra import _scenario

_ERROR_SCHEMA = "tessor.case-error.v1"
_DEFAULT_CASES = [
    {"id": "C1", "title": "Derecho over Iowa", "summary": "A long-lived bow echo.", "synthetic": False,
     "recommended_source_option": "era5-00",
     "source_options": [{"id": "era5-00", "source": "era5", "cycle_utc": "2020-08-10T00"},
                        {"id": "gfs-06", "source": "gfs", "cycle_utc": "2020-08-10T06"}],
     "geometry": {"grid_spacing_km": 3, "nests": [{"id": 2}]}},
    {"id": "S1", "title": "Warm bubble", "summary": "Idealised.", "synthetic": True,
     "source_options": [{"id": "none", "source": "synthetic", "cycle_utc": "2000-01-01T00"}]},
]


def _option(args, name, default=""):
    return args[args.index(name) + 1] if name in args and args.index(name) + 1 < len(args) else default


def _error(text):
    return {"schema": _ERROR_SCHEMA, "error": text}


def _answer(args, scenario):
    cases = scenario.get("cases", _DEFAULT_CASES)
    verb = args[0] if args else ""
    if verb == "list":
        query = _option(args, "--query").lower()
        offset = int(_option(args, "--offset", "0"))
        limit = int(_option(args, "--limit", "100"))
        found = [c for c in cases if query in c.get("title", "").lower() or query in c.get("id", "").lower()]
        reply = {"total": len(found),
                 "cases": [{k: c[k] for k in ("id", "title", "synthetic") if k in c}
                           for c in found[offset:offset + limit]]}
        source = scenario.get("source", _option(args, "--catalog", None))
        if source is not None:
            reply["provenance"] = {"source": source}
        return reply
    by_id = {c.get("id"): c for c in cases}
    case = by_id.get(args[1] if len(args) > 1 else "")
    if case is None:
        return _error("No case with that id in this catalog.")
    if verb == "show":
        return {"case": case}
    if verb == "preview":
        option = _option(args, "--source-option")
        chosen = [o for o in case.get("source_options", []) if o.get("id") == option]
        if not chosen:
            return _error("Unknown source option.")
        return {"synthetic": case.get("synthetic", False), "title": case.get("title", ""),
                "tier": _option(args, "--tier"), "source": chosen[0].get("source", ""),
                "cycle": chosen[0].get("cycle_utc", ""), "geometry": case.get("geometry", {}),
                "physics_profile": "convection-allowing", "native_overrides": {},
                "source_availability": {"archive": "reachable"}, "recommendations": [],
                "provenance": {"original_sha256": scenario.get("sha256", "ab" * 32)}}
    return _error("Unknown request.")


def main():
    if "--tui-server" not in sys.argv[1:]:
        sys.stderr.write("the stand-in only serves --tui-server\n")
        return 2
    scenario = _scenario.load().get("case_catalog", {})
    record = os.environ.get("TESSOR_NIMBRA_RECORD")
    misbehave = scenario.get("misbehave", {})
    out = sys.stdout.buffer
    for line in sys.stdin.buffer:
        args = json.loads(line)
        if record:
            with open(record, "a", encoding="utf-8") as f:
                f.write(json.dumps({"request": args, "cwd": os.getcwd(),
                                    "env": {k: os.environ.get(k) for k in
                                            ("NIMBRA_NO_LOCAL_GPU", "PYTHONDONTWRITEBYTECODE")}}) + "\n")
        how = misbehave.get(args[0] if args else "")
        if isinstance(how, dict):
            time.sleep(float(how.get("sleep_seconds", 0)))
            how = how.get("then")
        if how == "stall":
            while True:
                time.sleep(3600)
        if how == "exit":
            return 0
        if how == "truncate":
            out.write(b'{"total": 1, "cases": [')
            out.flush()
            return 0
        if how == "huge":
            size = int(scenario.get("huge_bytes", (1 << 24) + 1))
            head = b'{"pad": "'
            out.write(head + b"x" * max(0, size - len(head) - 3) + b'"}\n')
        elif how == "invalid":
            out.write(b"not json\n")
        elif how == "error_value":
            out.write(json.dumps({"schema": _ERROR_SCHEMA, "error": 7}).encode() + b"\n")
        elif how == "stderr_flood":
            sys.stderr.buffer.write(b"e" * (1 << 20))
            sys.stderr.flush()
            out.write(json.dumps(_answer(args, scenario), ensure_ascii=False).encode("utf-8") + b"\n")
        else:
            out.write(json.dumps(_answer(args, scenario), ensure_ascii=False).encode("utf-8") + b"\n")
        out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
