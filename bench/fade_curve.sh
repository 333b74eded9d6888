#!/usr/bin/env bash
# The level curve of one fade, as docs/fade-curve.md shows it: a steady
# two-tone stereo song (44.1 kHz, 128 kbps joint stereo), cut 1.234 → 6.789 s
# with a 1 s fade-in and a 1.5 s fade-out, decoded with ffmpeg and
# libmpg123 (mpg123), level of the cut against the source in 20 ms windows.
# Prints the Markdown table. Run from anywhere: bench/fade_curve.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_build orvikta-cut
cut="$build/src/cli/orvikta-cut"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -f lavfi -i "sine=frequency=330:sample_rate=44100:duration=8" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=8" \
  -filter_complex amerge=inputs=2 -ac 2 "$work/song.wav"
lame --quiet -b 128 -m j "$work/song.wav" "$work/song.mp3"
"$cut" --exact --fade-in 1 --fade-out 1.5 "$work/song.mp3" 1.234 6.789 "$work/cut.mp3" >/dev/null
for f in song cut; do
  ffmpeg -v error -i "$work/$f.mp3" -f s16le -ac 2 "$work/$f.ffmpeg.raw"
  mpg123 -q --gapless -s "$work/$f.mp3" >"$work/$f.mpg123.raw" 2>/dev/null
done

python3 - "$work" <<'PY'
import math, struct, sys
work = sys.argv[1]
rate, ch, start, n = 44100, 2, 54419, 299975 - 54419   # 1.234 s and 6.789 s at 44.1 kHz
fade_in, fade_out, w = 44100, 66150, 882
def pcm(name):
    b = open(f"{work}/{name}.raw", "rb").read()
    return struct.unpack(f"<{len(b)//2}h", b)
def level(cut, src, a):
    c = sum(x * x for x in cut[a * ch:(a + w) * ch]); s = sum(x * x for x in src[(start + a) * ch:(start + a + w) * ch])
    return 10 * math.log10(max(c, 1e-20 * s) / s)
dec = {d: (pcm(f"cut.{d}"), pcm(f"song.{d}")) for d in ("ffmpeg", "mpg123")}
out_from = n - fade_out // w * w
print("| window (ms) | fade-in, ffmpeg (dB) | fade-in, libmpg123 (dB) | window (ms before the end) | fade-out, ffmpeg (dB) | fade-out, libmpg123 (dB) |")
print("|---:|---:|---:|---:|---:|---:|")
rows_in = list(range(0, fade_in - w + 1, w))
rows_out = list(range(out_from, n - w + 1, w))
pick_in = rows_in[::5] + ([rows_in[-1]] if (len(rows_in) - 1) % 5 else [])
pick_out = rows_out[::7] + ([rows_out[-1]] if (len(rows_out) - 1) % 7 else [])
for i in range(max(len(pick_in), len(pick_out))):
    cells = []
    if i < len(pick_in):
        a = pick_in[i]
        cells += [f"{a * 1000 // rate}–{(a + w) * 1000 // rate}"] + [f"{level(*dec[d], a):.1f}" for d in ("ffmpeg", "mpg123")]
    else:
        cells += ["", "", ""]
    if i < len(pick_out):
        a = pick_out[i]
        cells += [f"{(n - a) * 1000 // rate}–{(n - a - w) * 1000 // rate}"] + [f"{level(*dec[d], a):.1f}" for d in ("ffmpeg", "mpg123")]
    else:
        cells += ["", "", ""]
    print("| " + " | ".join(cells) + " |")
PY
