#!/usr/bin/env bash
# Lossless gain, side by side and measured:
#  1. --gain --allow-clip on a 20-minute 320 kbps song against mp3gain -g on
#     a copy of it (the copy made before each run, untimed) and one dd of the
#     file with conv=fsync (the floor of writing it once, safely: the gain
#     syncs its new file before naming it, mp3gain does not); also the clip
#     guard's run (it measures the decoded peak first) and --in-place;
#  2. --replaygain --in-place against loudgain -s i on a copy, both writing
#     the tags into the file; our loudness against ffmpeg's ebur128 filter
#     (to three decimals, from its per-frame metadata);
#  3. the peak resident memory of every mode.
# Run from anywhere: bench/gain_bench.sh [runs]   (ORVIKTA_BUILD_DIR as elsewhere)
set -euo pipefail
runs="${1:-7}"
source "$(dirname "$0")/common.sh"
bench_build orvikta-cut
cut="$build/src/cli/orvikta-cut"
py=/usr/bin/python3

song="$cache/song-cbr320-20min.mp3"
cached_song "$song" "a 20-minute 320 kbps song" "aevalsrc=0.3*sin(2*PI*(220+40*sin(2*PI*t/7))*t)*(0.6+0.4*sin(2*PI*t/3))|0.3*sin(2*PI*330*t)*(0.5+0.5*sin(2*PI*t/5)):s=44100:d=1200" -b 320

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$song" "$work/song.mp3"
src="$work/song.mp3"
echo "song: $(basename "$song"), $(stat -c %s "$src") bytes"
# 3 steps (+4.52 dB) in both tools.
db=4.5154

hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/gain.json" \
  --prepare "rm -f $work/out.mp3; cp $src $work/copy.mp3; sync" \
  -n "gain --allow-clip" "$cut --gain $db --allow-clip $src $work/out.mp3" \
  -n "gain, clip guard" "$cut --gain $db $src $work/out.mp3" \
  -n "gain --in-place" "$cut --gain $db --allow-clip --in-place $work/copy.mp3" \
  -n "mp3gain -g 3" "mp3gain -q -c -g 3 $work/copy.mp3" \
  -n "dd, synced" "dd if=$src of=$work/out.mp3 bs=4M conv=fsync status=none" >/dev/null
median_table "$work/gain.json" "mp3gain -g 3"
median_table "$work/gain.json" "dd, synced" | tail -n +2

hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/rg.json" \
  --prepare "cp $src $work/copy.mp3; sync" \
  -n "replaygain --in-place" "$cut --replaygain --in-place $work/copy.mp3" \
  -n "loudgain -s i" "loudgain -q -s i $work/copy.mp3" >/dev/null
median_table "$work/rg.json" "loudgain -s i"

# Loudness against ffmpeg's, to three decimals.
cp "$src" "$work/copy.mp3"
"$cut" --replaygain --in-place "$work/copy.mp3" >/dev/null 2>&1
ours=$("$py" -c "
from mutagen.id3 import ID3
print(-18 - float(str(ID3('$work/copy.mp3')['TXXX:REPLAYGAIN_TRACK_GAIN']).split()[0]))")
theirs=$(ffmpeg -hide_banner -nostats -nostdin -i "$src" -af ebur128=metadata=1,ametadata=print:key=lavfi.r128.I \
  -f null - 2>&1 | grep -o 'lavfi.r128.I=[-0-9.]*' | tail -1 | cut -d= -f2)
"$py" -c "print(f'integrated loudness: ours {$ours:.3f} LUFS, ffmpeg {$theirs:.3f} LUFS, apart {abs($ours - $theirs):.3f} LU (tags keep two decimals)')"

echo "peak resident memory (KiB):"
for mode in "--gain $db --allow-clip" "--gain $db" "--normalize" "--undo-gain"; do
  rm -f "$work/out.mp3"
  input="$src"
  [ "$mode" = "--undo-gain" ] && { "$cut" --gain "$db" --allow-clip "$src" "$work/gained.mp3" >/dev/null 2>&1; input="$work/gained.mp3"; }
  printf '  %-26s %s\n' "$mode" "$(/usr/bin/time -f '%M' "$cut" $mode "$input" "$work/out.mp3" 2>&1 >/dev/null | tail -1)"
done
cp "$src" "$work/copy.mp3"
printf '  %-26s %s\n' "--replaygain --in-place" "$(/usr/bin/time -f '%M' "$cut" --replaygain --in-place "$work/copy.mp3" 2>&1 >/dev/null | tail -1)"
printf '  %-26s %s\n' "--gain --in-place" "$(/usr/bin/time -f '%M' "$cut" --gain "$db" --allow-clip --in-place "$work/copy.mp3" 2>&1 >/dev/null | tail -1)"
