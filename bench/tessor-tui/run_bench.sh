#!/bin/sh
# Case "frame": the terminal layer against ncursesw making the same updates
# on a pseudo-terminal, at 120x36 and 400x160.
#   bench/tessor-tui/run_bench.sh BUILD_DIR [WIDTHxHEIGHT ...]
# Prints both programs' lines (milliseconds and bytes per frame for the
# scroll, one-cell and idle cases), then the ratios tessor / ncurses.
set -e
build=${1:-build-bench}
shift || true
dir="$build/bench/tessor-tui"
ours=$("$dir/tessor_tui_frame_bench" "$@")
peer=$("$dir/tessor_tui_frame_ncurses" "$@")
echo "$ours"
echo "$peer"
echo "load: $(uptime)"
printf '%s\n%s\n' "$ours" "$peer" | awk '
  { key = $2 " " $3; ms[$1, key] = $5; bytes[$1, key] = $7; keys[key] = 1 }
  END {
    for (k in keys) {
      r = (ms["ncurses", k] > 0) ? ms["tessor", k] / ms["ncurses", k] : 0
      b = (bytes["ncurses", k] > 0) ? bytes["tessor", k] / bytes["ncurses", k] : 0
      printf "ratio %-20s time %.2f  bytes %.2f\n", k, r, b
    }
  }' | sort
