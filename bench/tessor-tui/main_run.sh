#!/bin/bash
# Case main: the controller program, under tmux where a terminal is needed.
#   (a) 1,000 characters typed into the Settings view of a 200 KB / 5,000-line
#       draft until capture-pane shows the last ones, against nano typing the
#       same into the same file (goal: ratio <= 2);
#   (b) 60 s idle on the Overview: CPU time against htop -d 15 in the same tmux
#       server (goal: no more), and the bytes written while idle (goal: 0);
#   (c) the Logs view on a 16 MiB job.log at 120 x 36: redraw time (goal
#       < 2 ms) and the bytes of a one-character status change (goal < 64);
#   (d) --snapshot at 400 x 160 (goal < 200 ms and >= 10 x a Python generator
#       of the same cells document).
#   main_run.sh TESSOR_TUI MAIN_BENCH DATA_DIR [IDLE_SECONDS]
set -euo pipefail
tui=$1
bench=$2
data=$3
idle_seconds=${4:-60}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$data"
mkdir -p "$data"
sock="tessor-bench-main-$$"
t() { TMUX= tmux -L "$sock" -f /dev/null "$@"; }
trap 't kill-server >/dev/null 2>&1 || true' EXIT
shows() {  # SESSION TEXT: wait up to 20 s for TEXT on the pane
  for _ in $(seq 1 2000); do
    t capture-pane -p -t "$1" | grep -qF -- "$2" && return 0
    sleep 0.01
  done
  echo "timed out waiting for '$2' in $1" >&2
  return 1
}
now_ms() { date +%s%3N; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# (a) Typing.
/usr/bin/python3 "$here/main_make.py" "$data/draft.toml"
cp "$data/draft.toml" "$data/nano.toml"
text=$(/usr/bin/python3 -c 'print(("abcdefghij" * 100)[:996] + "WXYZ", end="")')
type_ms() {
  local start
  start=$(now_ms)
  t send-keys -t "$1" -l "$text"
  shows "$1" "WXYZ"
  echo $(($(now_ms) - start))
}
t new-session -d -s tui -x 120 -y 36 "cd '$data' && NIMBRA_TUI_PYTHON=/usr/bin/python3 exec '$tui' --config draft.toml"
shows tui "Opened "
t send-keys -t tui f
shows tui " Complete TOML "
tui_ms=$(type_ms tui)
t new-session -d -s nano -x 120 -y 36 "exec nano --ignorercfiles '$data/nano.toml'"
shows nano "Benchmark draft"
nano_ms=$(type_ms nano)
t kill-session -t tui
t kill-session -t nano

# (b) Idle.
printf '[experiment]\nname = "Idle"\n' > "$data/idle.toml"
t new-session -d -s idle -x 120 -y 36 "cd '$data' && NIMBRA_TUI_PYTHON=/usr/bin/python3 exec '$tui' --config idle.toml"
t pipe-pane -o -t idle "cat >> '$data/idle.bytes'"
t new-session -d -s htop -x 120 -y 36 "exec htop -d 15"
shows idle " Session "
shows htop "Load average"
sleep 3
tui_pid=$(t display-message -p -t idle '#{pane_pid}')
htop_pid=$(t display-message -p -t htop '#{pane_pid}')
bytes0=$(stat -c %s "$data/idle.bytes")
tui0=$(cpu_ticks "$tui_pid")
htop0=$(cpu_ticks "$htop_pid")
sleep "$idle_seconds"
idle_bytes=$(($(stat -c %s "$data/idle.bytes") - bytes0))
tui_ticks=$(($(cpu_ticks "$tui_pid") - tui0))
htop_ticks=$(($(cpu_ticks "$htop_pid") - htop0))
hz=$(getconf CLK_TCK)

# (c) and (d).
logs=$("$bench" logs "$data/logs")
snap=$("$bench" snapshot "$data/snap" 20)
peer=$(/usr/bin/python3 "$here/main_peer_cells.py" "$data/snap/snap.cells.json" 5)
value() { echo "$1" | awk -v k="$2" '$1 == k { print $2 }'; }

awk -v o="$tui_ms" -v n="$nano_ms" 'BEGIN { printf "typing  1,000 characters: tessor_tui %d ms, nano %d ms, ratio %.2f (goal <= 2)\n", o, n, o / n }'
awk -v s="$idle_seconds" -v a="$tui_ticks" -v b="$htop_ticks" -v hz="$hz" -v by="$idle_bytes" \
  'BEGIN { printf "idle    %d s: tessor_tui %.2f s CPU, htop -d 15 %.2f s CPU; %d bytes written while idle (goal 0)\n", s, a / hz, b / hz, by }'
echo "logs    16 MiB job.log at 120 x 36: redraw $(value "$logs" logs_redraw_ms) ms (goal < 2), unchanged redraw $(value "$logs" logs_idle_bytes) bytes, one-character status change $(value "$logs" status_change_bytes) bytes (goal < 64)"
awk -v o="$(value "$snap" snapshot_ms)" -v p="$(value "$peer" peer)" \
  'BEGIN { printf "snapshot 400 x 160: %.1f ms (goal < 200), Python json.dumps of the same cells %.1f ms, ratio %.1fx (goal >= 10)\n", o, p, p / o }'
echo "load: $(uptime)"
