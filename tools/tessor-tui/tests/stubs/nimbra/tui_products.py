"""Stand-in for nimbra.tui_products, the renderer's product catalogue:
`--catalog` answers as the "tui_products" section of the scenario says,
by default with a small catalogue."""

import sys

from nimbra import _scenario
from nimbra.source_availability import answer

_DEFAULT_REPLY = {
    "products": [{"name": "sbcape"}, {"name": "mlcape"}, {"name": "composite_reflectivity"},
                 {"name": "srh_0_1km", "title": "ignored"}, {"name": "sbcape"}],
    "preset_availability": {"lapse_rate_0_3km": "needs stored temperature levels",
                            "var:SNOW": "SNOW was not stored in this run's history"},
    "preset_availability_basis": "installed renderer 2.7.5 and saved history fields",
}


def main():
    if "--catalog" not in sys.argv[1:]:
        sys.stderr.write("the stand-in only answers --catalog\n")
        return 2
    scenario = _scenario.load()
    section = scenario.setdefault("tui_products", {})
    if not any(k in section for k in ("reply", "stdout", "oversize_bytes")):
        section["reply"] = _DEFAULT_REPLY
    return answer("tui_products", sys.argv[1:], pad_head=b'{"products": [{"name": "x"}], "pad": "')


if __name__ == "__main__":
    sys.exit(main())
