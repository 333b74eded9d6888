#!/usr/bin/env bash
# What a fade adds to an exact cut: orvikta-cut --exact on a 20-minute
# 320 kbps song, 5:00.250 → 10:00.750, without fades and with a 3 s fade-in
# and a 5 s fade-out, side by side (hyperfine medians). The fade lowers the
# gains of the granules in the fades and then checks their level with
# libmpg123, so its cost should not grow with the cut's length; a second pair
# cuts 1:00.000 → 1:10.000 to show the fixed part alone.
# Run from anywhere: bench/fade_bench.sh [runs]   (page cache warm)
set -euo pipefail
runs="${1:-15}"
source "$(dirname "$0")/common.sh"
bench_build orvikta-cut
cut="$build/src/cli/orvikta-cut"

song="$cache/fade-cbr320-20min.mp3"
if [ ! -s "$song" ]; then
  echo "making a 20-minute 320 kbps song (once; cached in bench/.cache)" >&2
  ffmpeg -v error -f lavfi -i "sine=frequency=330:sample_rate=44100:duration=1200" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1200" \
    -filter_complex amerge=inputs=2 -ac 2 -f wav - | lame --quiet -b 320 - "$song"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

hyperfine --style none --warmup 2 --runs "$runs" --export-json "$work/fade.json" \
  --prepare "rm -f $work/out.mp3" \
  -n "5:00.250-10:00.750 cut" "$cut --exact $song 5:00.250 10:00.750 $work/out.mp3" \
  -n "5:00.250-10:00.750 cut + fades" "$cut --exact --fade-in 3 --fade-out 5 $song 5:00.250 10:00.750 $work/out.mp3" \
  -n "1:00-1:10 cut" "$cut --exact $song 1:00 1:10 $work/out.mp3" \
  -n "1:00-1:10 cut + fades" "$cut --exact --fade-in 3 --fade-out 5 $song 1:00 1:10 $work/out.mp3" >/dev/null

python3 - "$work/fade.json" <<'PY'
import json, statistics, sys
rows = json.load(open(sys.argv[1]))["results"]
med = {r["command"]: statistics.median(r["times"]) * 1000 for r in rows}
print(f"{'range':<22}{'cut ms':>9}{'+ fades ms':>12}{'added ms':>10}{'×':>7}")
for name in ("5:00.250-10:00.750", "1:00-1:10"):
    plain, faded = med[f"{name} cut"], med[f"{name} cut + fades"]
    print(f"{name:<22}{plain:>9.1f}{faded:>12.1f}{faded - plain:>10.1f}{faded / plain:>7.2f}")
PY
