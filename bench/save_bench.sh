#!/usr/bin/env bash
# The save, side by side: the window's save (orvikta-cut INPUT START END
# OUTPUT, the exact cut) cutting 5→10 min out of a 20-minute 320 kbps CBR
# file, against the proportional save with its temporary copy (--proportional,
# the window's save before), the floor of that algorithm done by cp (the whole
# file, as it copies its source first) and one dd of the range, a dd of the
# range alone, mp3splt and ffmpeg's stream copy. Medians of repeated runs.
# Then the peak resident memory of both saves of a 1.5 GB range (a source made
# by repeating the 20-minute song's frames), against the size of that range.
# Last, what each save makes of the same marks on a VBR song
# (bench/save_accuracy.py).
# Run from anywhere: bench/save_bench.sh [runs]
set -euo pipefail
runs="${1:-15}"
source "$(dirname "$0")/common.sh"
bench_build orvikta-cut
cut="$build/src/cli/orvikta-cut"
# Debian's own interpreter: it has numpy (python3-numpy).
py=/usr/bin/python3

# No encoder header (-t): the length comes from the frames, so that copies of
# the song strung together read as one long song.
song="$cache/cbr320-20min-noheader.mp3"
cached_song "$song" "a 20-minute 320 kbps CBR song" "sine=frequency=440:sample_rate=44100:duration=1200" -b 320 -t

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

info="$("$cut" --info "$song")"
rate="$(sed -E 's/.*rate=([0-9]+).*/\1/' <<<"$info")"
start=$((300 * 1000 * rate)); count=$((300 * 1000 * rate))
echo "song: $info"

clean="rm -rf $work/out* $work/copy $TMPDIR/*"
hyperfine --style none --warmup 2 --runs "$runs" --export-json "$work/save.json" \
  --prepare "$clean" \
  -n "window save" "$cut $song 300 600 $work/out.mp3" \
  -n "proportional" "$cut --proportional $song 300 600 $work/out.mp3" \
  -n "cp + dd" "bash -c 'cp $song $work/copy && dd if=$work/copy of=$work/out.mp3 bs=4M iflag=skip_bytes,count_bytes skip=$start count=$count status=none'" \
  -n "dd of the range" "dd if=$song of=$work/out.mp3 bs=4M iflag=skip_bytes,count_bytes skip=$start count=$count status=none" \
  -n mp3splt "mp3splt -q -d $work -o out $song 5.00 10.00" \
  -n "ffmpeg -c copy" "ffmpeg -v error -y -ss 300 -to 600 -i $song -c copy $work/out.mp3" >/dev/null

python3 - "$work/save.json" <<'PY'
import json, statistics, sys
rows = json.load(open(sys.argv[1]))["results"]
med = {r["command"]: statistics.median(r["times"]) * 1000 for r in rows}
cpu = {r["command"]: (r["user"] + r["system"]) * 1000 for r in rows}
floor, old = med["cp + dd"], med["proportional"]
# Both saves sync their output before naming it, so the wall time of a
# 12 MB save is mostly the disk's; the processor time shows the work done.
print(f"{'command':<18}{'median ms':>11}{'× cp+dd':>10}{'× proportional':>16}{'cpu ms (mean)':>15}")
for name, ms in med.items():
    print(f"{name:<18}{ms:>11.1f}{ms / floor:>10.2f}{ms / old:>16.2f}{cpu[name]:>15.1f}")
PY

# Peak memory: a 1.5 GB range out of 34 copies of the song (about 1.6 GB).
rm -rf "$work"/out* "$work/copy" "$TMPDIR"/*
long="$work/long.mp3"
for _ in $(seq 34); do cat "$song"; done >"$long"
long_rate="$(sed -E 's/.*rate=([0-9]+).*/\1/' <<<"$("$cut" --info "$long")")"
seconds=$((1500000000 / (1000 * long_rate)))
for mode in "" --proportional; do
  rm -f "$work/out.mp3"
  peak=$(/usr/bin/time -f '%M' "$cut" $mode "$long" 10 $((10 + seconds)) "$work/out.mp3" 2>&1 >/dev/null | tail -1)
  range_kb=$(($(stat -c %s "$work/out.mp3") / 1024))
  echo "peak resident memory of the save${mode:+ ($mode)}: ${peak} KiB for a range of ${range_kb} KiB"
done
echo "left in the temporary folder: $(find "$TMPDIR" -mindepth 1 | wc -l) entries"

# Before and after on a VBR song: the same marks saved both ways.
vbr="$cache/vbr-v2-3min-sine-then-noise.mp3"
cached_song "$vbr" "a 3-minute VBR song, quiet tone then noise" "aevalsrc=exprs='0.3*sin(2*PI*(220+t)*t)+if(gt(t,60),0.25*(random(0)-0.5),0)|0.3*sin(2*PI*330*t)+if(gt(t,60),0.25*(random(1)-0.5),0)':s=44100:d=180" -V 2
"$py" "$root/bench/save_accuracy.py" "$cut" "$vbr" "$work"
