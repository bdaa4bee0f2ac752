"""`python -m nimbra COMMAND ...`: the runtime's own commands (stand-in)."""

import sys


def main():
    argv = sys.argv[1:]
    if argv[:1] == ["cds-credentials"]:
        from nimbra import _cds

        return _cds.main(argv[1:])
    sys.stderr.write("nimbra stand-in: unknown command %r\n" % (argv[:1],))
    return 2


sys.exit(main())
