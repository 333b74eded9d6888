#!/usr/bin/env bash
# The window's costs, side by side, medians over several runs under Xvfb:
#   first window   start of the process to its first painted window
#   resident       VmRSS a few seconds after opening a 4-minute song
#   cpu            share of one core while that song plays for 30 s
# Goals: first window <= 250 ms, resident <= 60 MB, cpu <= 1 %.
# Then, on a 60-minute song opened at start (its level rising and falling),
# with the position bar's level map measured in the background:
#   first window   start to the first painted window
#   first sound    start to the first sample that is not silence (SDL's disk
#                  driver records what is played)
#   map filled     start to the bar having the level of the whole song
# beside the same for the build before (UI_BENCH_BEFORE=<its build folder>),
# which has no map: the map must cost neither the first window nor the
# first sound anything.
# It measures orvikta-testbed, the same window with the test hooks: the
# song is opened through its ORVIKTA_TEST_OPEN hook and the first paint
# reported through ORVIKTA_BENCH_FIRST_PAINT. Sound goes to SDL's dummy
# driver unless SDL_AUDIODRIVER says otherwise.
# Environment: ORVIKTA_BUILD_DIR (build/), UI_BENCH_RUNS (5 first-window runs
# and 3 playing runs by default), UI_BENCH_PLAY_SECONDS (30), UI_BENCH_LONG_RUNS
# (5 runs on the 60-minute song), UI_BENCH_BEFORE (none).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVIKTA_BUILD_DIR:-$root/build}"
runs_paint="${UI_BENCH_RUNS:-5}"
runs_play="${UI_BENCH_PLAY_RUNS:-3}"
play_seconds="${UI_BENCH_PLAY_SECONDS:-30}"
"$root/scripts/setup" --bench
for tool in Xvfb lame perl ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "ui_bench: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
if ! log="$("$root/scripts/build" 2>&1)"; then echo "$log" >&2; exit 1; fi
program="$build/tests/testbed/orvikta-testbed"

work="$(mktemp -d "${TMPDIR:-/tmp}/orvikta-uibench.XXXXXX")"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "ui_bench: making a 4-minute song (44.1 kHz stereo, 192 kbit/s)..." >&2
song="$work/song.mp3"
"$root/bench/ui_song.sh" "$song" 240 44100 2 192

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 3>"$work/display" &
pids+=($!)
for _ in $(seq 200); do grep -q . "$work/display" 2>/dev/null && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work"

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Start-up to the first painted window; the program ends itself after it.
# The first run only warms the file cache and is not counted.
paint=()
for ((r = -1; r < runs_paint; r++)); do
  rm -f "$work/painted"
  t0="$(date +%s%N)"
  ORVIKTA_BENCH_FIRST_PAINT="$work/painted" timeout 20 "$program" >/dev/null 2>&1 || true
  [ -s "$work/painted" ] || { echo "ui_bench: the window never painted" >&2; exit 1; }
  [ "$r" -ge 0 ] && paint+=("$(( ($(cat "$work/painted") - t0) / 1000000 ))")
done

# Resident memory and CPU while the song plays.
ticks="$(getconf CLK_TCK)"
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss=()
cpu=()
for ((r = 0; r < runs_play; r++)); do
  ORVIKTA_TEST_OPEN="$song" "$program" >/dev/null 2>&1 &
  pid=$!
  pids+=("$pid")
  sleep 3
  kill -0 "$pid" 2>/dev/null || { echo "ui_bench: the program ended early" >&2; exit 1; }
  rss+=("$(awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status")")
  c0="$(cpu_ticks "$pid")"; w0="$(date +%s%N)"
  sleep "$play_seconds"
  c1="$(cpu_ticks "$pid")"; w1="$(date +%s%N)"
  cpu+=("$(awk -v c="$((c1 - c0))" -v t="$ticks" -v w="$((w1 - w0))" 'BEGIN { printf "%.2f", 100 * c / t / (w / 1e9) }')")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  unset 'pids[-1]'
done

m_paint="$(printf '%s\n' "${paint[@]}" | median)"
m_rss="$(printf '%s\n' "${rss[@]}" | median)"
m_cpu="$(printf '%s\n' "${cpu[@]}" | median)"
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g) ? "ok" : "OVER" }'; }
printf '%-32s %10s  %-8s %-6s %s\n' "measure" "median" "goal" "" "runs"
printf '%-32s %7s ms  <=%-6s %-6s %s\n' "start to first painted window" "$m_paint" "250" "$(verdict "$m_paint" 250)" "${paint[*]}"
printf '%-32s %7s MB  <=%-6s %-6s %s\n' "resident, 4-min song open" "$m_rss" "60" "$(verdict "$m_rss" 60)" "${rss[*]}"
printf '%-32s %7s %%   <=%-6s %-6s %s\n' "one core, playing ${play_seconds} s" "$m_cpu" "1" "$(verdict "$m_cpu" 1)" "${cpu[*]}"
echo "(SDL audio driver: $SDL_AUDIODRIVER; Xvfb $DISPLAY)"

# The 60-minute song: made once, kept in bench/.cache.
cache="$root/bench/.cache"
mkdir -p "$cache"
long="$cache/ui-60min-v2.mp3"
if [ ! -s "$long" ]; then
  echo "ui_bench: making a 60-minute song (once; cached in bench/.cache)..." >&2
  ffmpeg -v error -f lavfi -i "aevalsrc=(0.02+0.5*(0.5+0.5*sin(2*PI*t/97))^3)*sin(2*PI*(220+40*sin(2*PI*t/7))*t)|(0.02+0.5*(0.5+0.5*sin(2*PI*t/97))^3)*sin(2*PI*330*t):s=44100:d=3600" \
    -ac 2 -f wav - | lame --quiet -V 2 - "$long"
fi
long_runs="${UI_BENCH_LONG_RUNS:-5}"
# long_figures PROGRAM [NO_MAP]: "paint sound fill" medians on the long song.
long_figures() {
  local program="$1" paint=() sound=() fill=()
  for ((r = -1; r < long_runs; r++)); do
    rm -f "$work/painted"
    t0="$(date +%s%N)"
    ORVIKTA_TEST_OPEN="$long" ORVIKTA_BENCH_FIRST_PAINT="$work/painted" timeout 60 "$program" >/dev/null 2>&1 || true
    [ -s "$work/painted" ] || { echo "ui_bench: the window never painted" >&2; exit 1; }
    [ "$r" -ge 0 ] && paint+=("$(( ($(cat "$work/painted") - t0) / 1000000 ))")
  done
  while read -r s f; do
    sound+=("$s")
    [ "$f" != - ] && fill+=("$f")
  done < <(UI_BENCH_NO_MAP="${2:-}" "$root/bench/ui_first_sound.py" "$program" "$long" "$long_runs")
  printf '%s %s %s\n' "$(printf '%s\n' "${paint[@]}" | median)" "$(printf '%s\n' "${sound[@]}" | median)" \
    "$( [ ${#fill[@]} -gt 0 ] && printf '%s\n' "${fill[@]}" | median || echo -)"
}
read -r now_paint now_sound now_fill < <(long_figures "$program")
before_paint=- before_sound=- before_fill=-
if [ -n "${UI_BENCH_BEFORE:-}" ]; then
  read -r before_paint before_sound before_fill < <(long_figures "$UI_BENCH_BEFORE/tests/testbed/orvikta-testbed" 1)
fi
echo
printf '%-34s %12s %12s\n' "60-minute song, medians of $long_runs" "this build" "build before"
printf '%-34s %9s ms %9s ms\n' "start to first painted window" "$now_paint" "$before_paint"
printf '%-34s %9s ms %9s ms\n' "start to first sound" "$now_sound" "$before_sound"
printf '%-34s %9s ms %9s\n' "start to the level map filled" "$now_fill" "$before_fill"
