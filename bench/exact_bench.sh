#!/usr/bin/env bash
# The exact cut, side by side and measured:
#  1. speed: orvikta-cut --exact 5:00.250 -> 10:00.750 out of a 20-minute
#     320 kbps CBR song, against a dd of the same number of bytes from the
#     same place (also synced to disk, as the cut syncs its output before
#     naming it, so that a crash never leaves a partial file), mp3splt -f and
#     ffmpeg's stream copy (medians of repeated runs);
#  2. peak resident memory of an exact cut of a 1 GB range (and of dd);
#  3. accuracy over the test fixtures (every kind of source the tests cut):
#     samples off at the start and at the end, and the largest sample
#     difference, for orvikta-cut --exact, mp3splt -f and ffmpeg -c copy.
# Run from anywhere: bench/exact_bench.sh [runs]   (ORVIKTA_BUILD_DIR as elsewhere)
set -euo pipefail
runs="${1:-15}"
source "$(dirname "$0")/common.sh"
# Everything: the accuracy table asks ctest for the test songs.
bench_build
cut="$build/src/cli/orvikta-cut"
# Debian's own interpreter: it has numpy (python3-numpy).
py=/usr/bin/python3

song="$cache/cbr320-20min.mp3"
cached_song "$song" "a 20-minute 320 kbps CBR song" "aevalsrc=0.4*sin(2*PI*(220+40*sin(2*PI*t/7))*t)|0.4*sin(2*PI*330*t)*(0.6+0.4*sin(2*PI*t/3)):s=44100:d=1200" -b 320

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

# dd copies as many bytes as the exact cut writes, from the proportional place.
"$cut" --exact "$song" 5:00.250 10:00.750 "$work/probe.mp3" >/dev/null
count=$(stat -c %s "$work/probe.mp3")
size=$(stat -c %s "$song")
skip=$((size * 300250 / 1200000))
echo "song: $(basename "$song"), $size bytes; exact cut 5:00.250 -> 10:00.750 writes $count bytes"

clean="rm -rf $work/out* $TMPDIR/*"
hyperfine --style none --warmup 2 --runs "$runs" --export-json "$work/exact.json" \
  --prepare "$clean" \
  -n "orvikta-cut --exact" "$cut --exact $song 5:00.250 10:00.750 $work/out.mp3" \
  -n "dd of the range" "dd if=$song of=$work/out.mp3 bs=4M iflag=skip_bytes,count_bytes skip=$skip count=$count status=none" \
  -n "dd, synced" "dd if=$song of=$work/out.mp3 bs=4M iflag=skip_bytes,count_bytes skip=$skip count=$count conv=fsync status=none" \
  -n "mp3splt -f" "mp3splt -f -q -d $work -o out $song 5.00.25 10.00.75" \
  -n "ffmpeg -c copy" "ffmpeg -v error -y -ss 300.250 -to 600.750 -i $song -c copy $work/out.mp3" >/dev/null

median_table "$work/exact.json" "dd of the range"

# A 1 GB range: the song's audio frames (its Info frame left out) 24 times
# over, eight hours with no header; cut 0:01:00.125 -> 7:00:00.125.
big="$cache/cbr320-8h.mp3"
if [ ! -s "$big" ]; then
  echo "making an 8-hour file from the song's frames (once; cached in bench/.cache)" >&2
  # 320 kbps at 44.1 kHz: 1044 bytes a frame, one more with the padding bit.
  byte2=$(od -An -j2 -N1 -tu1 "$song" | tr -d ' ')
  info=$((1044 + ((byte2 >> 1) & 1)))
  for _ in $(seq 24); do tail -c +$((info + 1)) "$song"; done >"$big.part"
  mv "$big.part" "$big"
fi
rm -rf "$work"/out* "$TMPDIR"/*
peak=$(/usr/bin/time -f '%M %e' "$cut" --exact "$big" 0:01:00.125 7:00:00.125 "$work/out.mp3" 2>&1 >/dev/null | tail -1)
range=$(stat -c %s "$work/out.mp3")
rm -f "$work/out.mp3"
ddpeak=$(/usr/bin/time -f '%M %e' dd if="$big" of="$work/out.mp3" bs=4M iflag=skip_bytes,count_bytes \
  skip=$((60 * 40000)) count="$range" status=none 2>&1 | tail -1)
echo "1 GB range ($range bytes): orvikta-cut --exact peak ${peak% *} KiB in ${peak#* } s; dd bs=4M peak ${ddpeak% *} KiB in ${ddpeak#* } s"

# Accuracy over the fixtures the tests make.
ctest --test-dir "$build" -R '^exact_fixtures$' >/dev/null
fixtures=$(ls -d "$build"/tests/exact/songs/songs-* | tail -1)
"$py" "$root/bench/exact_accuracy.py" "$cut" "$fixtures" "$work"
