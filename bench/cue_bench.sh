#!/usr/bin/env bash
# Album splits by CUE sheet, side by side and measured:
#  1. speed: a 60-minute 320 kbps album into 15 tracks by orvikta-cut --cue,
#     by mp3splt -c, and one dd of the whole file with conv=fsync (the
#     split syncs each track before naming it; dd's copy is the floor of
#     writing the album once, safely); medians of repeated runs, and the
#     split's peak memory;
#  2. accuracy against mp3splt -c on a 5-minute VBR album (lame -V 2, LAME
#     tag) with the same sheet in six encodings: samples off at each
#     boundary, and whether the names and tags carry the sheet's text.
# Run from anywhere: bench/cue_bench.sh [runs]   (ORVIKTA_BUILD_DIR as elsewhere)
set -euo pipefail
runs="${1:-7}"
source "$(dirname "$0")/common.sh"
bench_build orvikta-cut
cut="$build/src/cli/orvikta-cut"
# Debian's own interpreter: it has numpy (python3-numpy).
py=/usr/bin/python3

album="$cache/album-cbr320-60min.mp3"
cached_song "$album" "a 60-minute 320 kbps album" "aevalsrc=0.4*sin(2*PI*(220+40*sin(2*PI*t/7))*t)|0.4*sin(2*PI*330*t)*(0.6+0.4*sin(2*PI*t/3)):s=44100:d=3600" -b 320 --tt "Album" --ta "Artist"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# 15 tracks of about four minutes, at times that fall inside frames, each
# after a two-second pregap.
"$py" - "$work/album.cue" "$(basename "$album")" <<'PY'
import sys
path, name = sys.argv[1:3]
lines = ['PERFORMER "Artist"', 'TITLE "Album"', f'FILE "{name}" MP3']
def cd(frames):
    return f"{frames // 75 // 60:02d}:{frames // 75 % 60:02d}:{frames % 75:02d}"
for k in range(15):
    start = 0 if k == 0 else (k * 239 + k * k % 7) * 75 + (k * 11) % 75
    lines += [f"  TRACK {k + 1:02d} AUDIO", f'    TITLE "Track number {k + 1}"']
    if k:
        lines.append(f"    INDEX 00 {cd(start - 150)}")
    lines.append(f"    INDEX 01 {cd(start)}")
open(path, "w").write("\n".join(lines) + "\n")
PY
cp "$album" "$work/"
src="$work/$(basename "$album")"
size=$(stat -c %s "$src")
echo "album: $(basename "$album"), $size bytes, 15 tracks"

clean="rm -rf $work/out*"
hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/cue.json" \
  --prepare "$clean; sync" \
  -n "orvikta-cut --cue" "$cut --cue $work/album.cue $work/out" \
  -n "mp3splt -c" "mp3splt -q -c $work/album.cue -d $work/out $src" \
  -n "dd, synced" "dd if=$src of=$work/out.mp3 bs=4M conv=fsync status=none" >/dev/null

median_table "$work/cue.json" "dd, synced"
rm -rf "$work"/out*
peak=$(/usr/bin/time -f '%M' "$cut" --cue "$work/album.cue" "$work/out" 2>&1 >/dev/null | tail -1)
echo "orvikta-cut --cue peak resident memory: $peak KiB"
rm -rf "$work"/out* "$src"

# Accuracy: a VBR album with a LAME tag, the same sheet in six encodings.
vbr="$cache/album-v2-5min.mp3"
cached_song "$vbr" "a 5-minute VBR album" "aevalsrc=0.3*sin(2*PI*(300+200*sin(2*PI*t/5))*t)*(0.5+0.5*sin(2*PI*t/2.3))|0.3*sin(2*PI*(500+t*3)*t):s=44100:d=300" -V 2
"$py" "$root/bench/cue_accuracy.py" "$cut" "$vbr" "$work"
