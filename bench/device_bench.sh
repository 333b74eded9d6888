#!/usr/bin/env bash
# The audio device, side by side with the usual tools, on an hour of audio:
#  - open + length of a 60-minute 320 kbps CBR file, a 60-minute VBR (-V2)
#    file with its encoder header, and the same VBR file without the header,
#    against ffprobe: the length found (the audio is exactly 3,600,000 ms)
#    and the median time of a whole run of each program;
#  - the cost of decoding, as a multiple of real time, against
#    `mpg123 -q -w /dev/null`: CPU time of decoding the whole hour through
#    the device's own decoder, medians; plus the CPU the device spends while
#    really playing (SDL's dummy driver, real-time clock).
# Goals: the exact length always, at most 150 ms for an hour without a
# header; decoding within 1.2 × of mpg123.
# Run from anywhere: bench/device_bench.sh [runs]   (page cache warm)
set -euo pipefail
runs="${1:-9}"
source "$(dirname "$0")/common.sh"
bench_build orvikta-bench-device
bench="$build/bench/orvikta-bench-device"

# Fixtures take a few minutes to encode; they are kept for the next run.
cbr="$cache/device-cbr320-60min.mp3"
vbr="$cache/device-vbrV2-60min.mp3"
bare="$cache/device-vbrV2-60min-noheader.mp3"
if [ ! -s "$cbr" ] || [ ! -s "$vbr" ]; then
  echo "making the 60-minute fixtures (once; cached in bench/.cache)" >&2
  wav="$(mktemp "$cache/source-XXXXXX.wav")"
  trap 'rm -f "$wav"' EXIT
  # Pink noise under a tone: something the VBR encoder has to work on, so
  # that its frames have the sizes of real music rather than of silence.
  ffmpeg -v error -y -f lavfi -i "anoisesrc=color=pink:sample_rate=44100:amplitude=0.15:duration=3600" \
    -f lavfi -i "sine=frequency=330:sample_rate=44100:duration=3600" \
    -filter_complex "[0][1]amix=inputs=2:normalize=0,aformat=sample_fmts=s16:channel_layouts=stereo" \
    -f wav "$wav"
  lame --quiet --noreplaygain -b 320 "$wav" "$cbr.part" &
  lame --quiet --noreplaygain -V2 "$wav" "$vbr.part"
  wait
  mv "$cbr.part" "$cbr"
  mv "$vbr.part" "$vbr"
  rm -f "$wav"
fi
[ -s "$bare" ] || "$bench" strip-header "$vbr" "$bare"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
expected=3600000

echo "== open + length (expected ${expected} ms; medians of $runs runs, whole process)"
printf '%-16s %12s %9s %12s %9s %13s %12s %11s\n' file orvikta_ms error ffprobe_ms error orvikta_run orvikta_open ffprobe_run
for f in "$cbr" "$vbr" "$bare"; do
  name="$(basename "$f" .mp3)"
  name="${name#device-}"
  name="${name/-60min/}"
  ours="$("$bench" length "$f" "$runs")"
  ours_len="$(sed -E 's/.*length_ms=([0-9]+).*/\1/' <<<"$ours")"
  ours_open="$(sed -E 's/.*open_ms=([0-9.]+).*/\1/' <<<"$ours")"
  theirs_len="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f" | awk '{printf "%.0f", $1 * 1000}')"
  hyperfine -N --style none --warmup 2 --runs "$runs" --export-json "$work/$name.json" \
    -n orvikta "$bench length $f" -n ffprobe "ffprobe -v error -show_entries format=duration -of csv=p=0 $f" \
    >/dev/null 2>>"$work/hyperfine.log"
  read -r ours_run theirs_run < <(python3 - "$work/$name.json" <<'PY'
import json, statistics, sys
rows = {r["command"]: statistics.median(r["times"]) * 1000 for r in json.load(open(sys.argv[1]))["results"]}
print(f'{rows["orvikta"]:.1f} {rows["ffprobe"]:.1f}')
PY
)
  printf '%-16s %12s %+9d %12s %+9d %10s ms %9s ms %8s ms\n' "$name" "$ours_len" $((ours_len - expected)) \
    "$theirs_len" $((theirs_len - expected)) "$ours_run" "$ours_open" "$theirs_run"
done

median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
decode_runs=$(( runs < 5 ? runs : 5 ))
echo
echo "== decoding the whole hour (CPU seconds, user + system; medians of $decode_runs runs)"
printf '%-16s %12s %11s %12s %11s %8s\n' file orvikta_cpu x_realtime mpg123_cpu x_realtime ratio
for f in "$cbr" "$vbr"; do
  name="$(basename "$f" .mp3)"
  name="${name#device-}"
  name="${name/-60min/}"
  ours="$(for _ in $(seq "$decode_runs"); do "$bench" decode "$f" | sed -E 's/.*cpu_s=([0-9.]+).*/\1/'; done | median)"
  theirs="$(for _ in $(seq "$decode_runs"); do
    /usr/bin/time -f '%U %S' mpg123 -q -w /dev/null "$f" 2>&1 >/dev/null | tail -1 | awk '{print $1 + $2}'
  done | median)"
  awk -v n="$name" -v o="$ours" -v t="$theirs" \
    'BEGIN {printf "%-16s %10.2f s %10.0f× %10.2f s %10.0f× %8.2f\n", n, o, 3600 / o, t, 3600 / t, o / t}'
done

echo
echo "== playing in real time through the device (SDL dummy driver, 20 s from the middle of the VBR file)"
SDL_AUDIODRIVER=dummy "$bench" play "$vbr" 20 |
  awk '{for (i = 1; i <= NF; ++i) {split($i, kv, "="); v[kv[1]] = kv[2]}
        printf "CPU %.3f s for %.0f s of audio: %.0f× real time, %.2f %% of one core\n",
               v["cpu_s"], v["audio_s"], v["x_realtime"], 100 * v["cpu_s"] / v["audio_s"]}'
