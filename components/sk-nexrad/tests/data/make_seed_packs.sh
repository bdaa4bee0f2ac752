#!/bin/sh
# The fuzz seeds of the pack reader: the committed generator volume decoded
# by sk_nexrad, without and with censor planes.
#   make_seed_packs.sh SK_NEXRAD
set -eu
here=$(dirname "$0")
"$1" decode --volume "$here/ktlx_small.ar2v" --out "$here/ktlx_small.v1.pack" >/dev/null
"$1" decode --volume "$here/ktlx_small.ar2v" --out "$here/ktlx_small.v2.pack" --censor-flags \
  --moments REF,VEL,SW,ZDR,RHO,PHI,KDP >/dev/null
