#!/usr/bin/env bash
# The loudness map and the splits at pauses, side by side and measured:
#  1. the figures of orvikta-cut --info --loudness against ffmpeg's ebur128
#     filter (peak=true+sample) on songs of several kinds: integrated
#     loudness, loudness range, sample peak and true peak, and the
#     differences (goal: within 0.05 LU and 0.1 dB);
#  2. a 60-minute recording of 15 parts with pauses of 3.5 s over a noise
#     floor: orvikta-cut --split-silence against mp3splt -s (which decodes on
#     one core and writes frame-accurate parts without syncing), the map
#     alone (--split-silence --dry-run: measured and planned, nothing
#     written), and the map with every EBU R128 figure (--info --loudness);
#     medians of repeated runs, and the part counts;
#  3. peak resident memory of the map for the 60-minute recording and for a
#     10-hour one (the 60 minutes joined end to end ten times).
# Run from anywhere: bench/loudness_bench.sh [runs]   (ORVIKTA_BUILD_DIR as elsewhere)
set -euo pipefail
runs="${1:-5}"
source "$(dirname "$0")/common.sh"
bench_build orvikta-cut
cut="$build/src/cli/orvikta-cut"
py=/usr/bin/python3

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# 1. Figures against ffmpeg's ebur128 filter.
music="$cache/loud-music-3min.mp3"
cached_song "$music" "a 3-minute song" "aevalsrc=0.5*sin(2*PI*(220+40*sin(2*PI*t/7))*t)*(0.6+0.4*sin(2*PI*t/3))|0.45*sin(2*PI*330*t)*(0.5+0.5*sin(2*PI*t/11)):s=44100:d=180" -V 2
hot="$cache/loud-hot-3min.mp3"
cached_song "$hot" "a 3-minute loud master" "aevalsrc=0.98*sin(2*PI*(100+900*mod(t\\,1))*t)|0.9*sin(2*PI*(1200+300*sin(2*PI*t))*t):s=44100:d=180" -b 320
quiet="$cache/loud-quiet-talk-3min.mp3"
cached_song "$quiet" "a 3-minute quiet talk" "aevalsrc=0.05*sin(2*PI*180*t)*lt(mod(t\\,0.24)\\,0.18)*lt(mod(t\\,20)\\,17)+0.003*(random(0)-0.5):s=22050:d=180" -b 48 -m m --resample 22.05
wide="$cache/loud-wide-5min.mp3"
cached_song "$wide" "a 5-minute song of wide dynamics" "aevalsrc=(0.02+0.5*lt(mod(t\\,60)\\,30))*sin(2*PI*440*t)|(0.02+0.5*lt(mod(t\\,60)\\,30))*sin(2*PI*550*t):s=48000:d=300" -V 4 --resample 48

echo "1. EBU R128 figures: orvikta-cut --info --loudness against ffmpeg -af ebur128=peak=true+sample"
printf '%-26s %9s %9s %7s %8s %8s %7s %8s %8s %7s %8s %8s %7s\n' song "I ours" "I ffmpeg" "diff" \
  "LRA ours" "ffmpeg" "diff" "SP ours" "ffmpeg" "diff" "TP ours" "ffmpeg" "diff"
for song in "$music" "$hot" "$quiet" "$wide"; do
  ours="$("$cut" --info --loudness "$song")"
  theirs="$(ffmpeg -nostats -hide_banner -i "$song" -af ebur128=peak=true+sample -f null - 2>&1 | sed -n '/Summary:/,$p')"
  "$py" - "$(basename "$song")" "$ours" "$theirs" <<'PY'
import re, sys
name, ours, theirs = sys.argv[1:4]
o = dict(l.split("=", 1) for l in ours.splitlines() if "=" in l and not l.startswith("pause"))
def f(key, section=None):
    text = theirs if section is None else theirs[theirs.index(section):]
    return float(re.search(key + r":\s+(-?[\d.]+|-inf)", text).group(1))
pairs = [(float(o["integrated_lufs"]), f("I")), (float(o["loudness_range_lu"]), f("LRA")),
         (float(o["sample_peak_dbfs"]), f("Peak", "Sample peak")), (float(o["true_peak_dbtp"]), f("Peak", "True peak"))]
cells = []
for a, b in pairs:
    cells += [f"{a:9.2f}", f"{b:8.2f}", f"{a - b:+7.2f}"]
print(f"{name:<26} " + " ".join(cells))
PY
done
echo "   (ffmpeg prints one decimal; its LRA uses its own histogram)"

# 2. A 60-minute recording: 15 parts of four minutes, 3.5 s pauses between
# them, sentence gaps of 0.6 s inside, a noise floor at -60 dBFS.
rec="$cache/loud-talk-60min.mp3"
cached_song "$rec" "a 60-minute recording with pauses" "aevalsrc=0.25*sin(2*PI*(200+60*sin(2*PI*t/5))*t)*lt(mod(t\\,240)\\,236.5)*lt(mod(t\\,9)\\,8.4)+0.002*(random(0)-0.5):s=44100:d=3600" -V 2
cp "$rec" "$work/rec.mp3"
src="$work/rec.mp3"
echo
echo "2. $(basename "$rec"): $(stat -c %s "$src") bytes"
# mp3splt keeps what its silence scan found in mp3splt.log in the current
# folder and reads it back on the next run instead of scanning: removed
# before every run, so that each run scans.
cd "$work"
clean="rm -rf $work/out* $work/mp3splt.log"
hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/split.json" \
  --prepare "$clean; sync" \
  -n "orvikta --split-silence" "$cut --split-silence $src $work/out 2>/dev/null" \
  -n "mp3splt -s" "mp3splt -q -s -p min=2 -d $work/out $src" \
  -n "map alone (--dry-run)" "$cut --split-silence --dry-run $src $work/out >/dev/null 2>&1" \
  -n "map + R128 (--info)" "$cut --info --loudness $src >/dev/null" >/dev/null
median_table "$work/split.json" "mp3splt -s"
# On a shared machine the processor time tells more than the wall clock.
"$py" - "$work/split.json" <<'PY'
import json, statistics, sys
rows = json.load(open(sys.argv[1]))["results"]
print(f"{'command':<26}{'user s':>8}{'system s':>10}   (mean processor time of a run)")
for r in rows:
    print(f"{r['command']:<26}{r['user']:>8.2f}{r['system']:>10.2f}")
PY
rm -rf "$work"/out*
"$cut" --split-silence "$src" "$work/out" >/dev/null 2>"$work/ours.err"
echo "orvikta-cut --split-silence: $(ls "$work/out" | wc -l) parts; $(grep threshold "$work/ours.err")"
rm -rf "$work"/out*
rm -f "$work/mp3splt.log"
mp3splt -q -s -p min=2 -d "$work/out" "$src" >/dev/null 2>&1 || true
echo "mp3splt -s -p min=2: $(ls "$work/out"/*.mp3 2>/dev/null | wc -l) parts"
rm -rf "$work"/out*

# 3. Peak memory.
echo
echo "3. peak resident memory"
peak=$(/usr/bin/time -f '%M' "$cut" --split-silence "$src" "$work/out" 2>&1 >/dev/null | tail -1)
echo "orvikta-cut --split-silence, 60 minutes:          $peak KiB"
rm -rf "$work"/out*
peak=$(/usr/bin/time -f '%M' "$cut" --info --loudness "$src" 2>&1 >/dev/null | tail -1)
echo "orvikta-cut --info --loudness, 60 minutes:        $peak KiB"
for i in 1 2 3 4 5 6 7 8 9 10; do cat "$src"; done >"$work/ten-hours.mp3"
rm -f "$src"
peak=$(/usr/bin/time -f '%M' "$cut" --split-silence --dry-run "$work/ten-hours.mp3" "$work/out" 2>&1 >/dev/null | tail -1)
echo "orvikta-cut --split-silence --dry-run, 10 hours:  $peak KiB"
peak=$(/usr/bin/time -f '%M' "$cut" --info --loudness "$work/ten-hours.mp3" 2>&1 >/dev/null | tail -1)
echo "orvikta-cut --info --loudness, 10 hours:          $peak KiB"
