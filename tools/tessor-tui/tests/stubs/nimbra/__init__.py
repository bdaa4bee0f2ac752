"""Stand-in for the nimbra runtime (see ../README.md)."""

import sys

from nimbra import _scenario

_error = _scenario.load().get("import_error")
if _error:
    sys.stderr.write(str(_error) + "\n")
    sys.exit(1)

__version__ = str(_scenario.load().get("version", "2.7.5+stub"))
