#!/usr/bin/env bash
# The save, side by side: orvikta-cut cutting 10→20 min out of a 60-minute
# 320 kbps CBR file, against the floor of its own algorithm (cp of the whole
# file, then one dd of the range), a dd of the range alone, mp3splt, and
# ffmpeg's stream copy. Medians of repeated runs, then the peak memory of the
# save. Run from anywhere: bench/save_bench.sh [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-15}"
"$root/scripts/setup" --bench
"$root/scripts/build" >/dev/null
cut="${ORVIKTA_BUILD_DIR:-$root/build}/src/cli/orvikta-cut"

cache="$root/bench/.cache"
mkdir -p "$cache"
song="$cache/cbr320-60min.mp3"
if [ ! -s "$song" ]; then
  echo "making a 60-minute 320 kbps CBR song (once; cached in bench/.cache)" >&2
  ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=3600" -ac 2 -f wav - |
    lame --quiet -b 320 - "$song"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

info="$("$cut" --info "$song")"
rate="$(sed -E 's/.*rate=([0-9]+).*/\1/' <<<"$info")"
start=$((600 * 1000 * rate)); count=$((600 * 1000 * rate))
echo "song: $info"

clean="rm -rf $work/out* $work/copy $TMPDIR/*"
hyperfine --style none --warmup 2 --runs "$runs" --export-json "$work/save.json" \
  --prepare "$clean" \
  -n orvikta-cut "$cut $song 600 1200 $work/out.mp3" \
  -n "floor (cp + dd)" "bash -c 'cp $song $work/copy && dd if=$work/copy of=$work/out.mp3 bs=4M iflag=skip_bytes,count_bytes skip=$start count=$count status=none'" \
  -n "dd of the range" "dd if=$song of=$work/out.mp3 bs=4M iflag=skip_bytes,count_bytes skip=$start count=$count status=none" \
  -n mp3splt "mp3splt -q -d $work -o out $song 10.00 20.00" \
  -n "ffmpeg -c copy" "ffmpeg -v error -y -ss 600 -to 1200 -i $song -c copy $work/out.mp3" >/dev/null

python3 - "$work/save.json" <<'PY'
import json, statistics, sys
rows = json.load(open(sys.argv[1]))["results"]
med = {r["command"]: statistics.median(r["times"]) * 1000 for r in rows}
floor = med["floor (cp + dd)"]
print(f"{'command':<18}{'median ms':>11}{'× floor':>10}{'× dd':>8}")
for name, ms in med.items():
    print(f"{name:<18}{ms:>11.1f}{ms / floor:>10.2f}{ms / med['dd of the range']:>8.2f}")
PY

rm -rf "$work"/out* "$TMPDIR"/*
peak=$(/usr/bin/time -f '%M' "$cut" "$song" 600 1200 "$work/out.mp3" 2>&1 >/dev/null | tail -1)
range_kb=$((count / 1024))
echo "peak resident memory of the save: ${peak} KiB for a range of ${range_kb} KiB (+$((peak - range_kb)) KiB)"
