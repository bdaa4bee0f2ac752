"""The CSS colour of each of the 256 palette indices, one per line: the
sixteen standard xterm colours, then pyte's xterm 256-colour table (an
independent implementation of the cube and the grey ramp)."""

import pyte.graphics

NAMED = ["000000", "800000", "008000", "808000", "000080", "800080", "008080", "c0c0c0",
         "808080", "ff0000", "00ff00", "ffff00", "0000ff", "ff00ff", "00ffff", "ffffff"]
for i in range(256):
    print("#" + (NAMED[i] if i < 16 else pyte.graphics.FG_BG_256[i].lower()))
