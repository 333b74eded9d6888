#!/usr/bin/env bash
# What a carried tag costs the exact cut: peak resident memory and bytes
# written for a cut of a short song whose ID3v2 tag holds
#  1. a compressed cover that inflates to 1 GiB (the file is about 1 MB),
#  2. a plain cover just under what a cut carries (16 MiB, kept),
#  3. no tag at all (the floor).
# Run from anywhere: bench/tag_bench.sh   (ORVIKTA_BUILD_DIR as elsewhere)
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_build orvikta-cut
cut="$build/src/cli/orvikta-cut"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=10" -ac 2 -f wav - |
  lame --quiet -b 128 - "$work/song.mp3"

# An ID3v2.4 tag around one APIC frame: compressed (zlib, with its data
# length) when the picture is given as a count of zero bytes to inflate to.
python3 - "$work" <<'PY'
import sys, zlib
work = sys.argv[1]
def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
def frame(fid, body, flags=0):
    return fid + syncsafe(len(body)) + bytes([0, flags]) + body
def tag(frames):
    return b"ID3\x04\x00\x00" + syncsafe(len(frames)) + frames
title = frame(b"TIT2", b"\x00Title")
head = b"\x00image/png\x00\x03\x00"
song = open(work + "/song.mp3", "rb").read()
# 1 GiB of zeros, deflated a piece at a time.
z = zlib.compressobj(9)
packed = z.compress(head)
piece = bytes(1 << 20)
for _ in range(1024):
    packed += z.compress(piece)
packed += z.flush()
bomb = frame(b"APIC", syncsafe(len(head) + (1 << 30)) + packed, 0x09)
open(work + "/bomb.mp3", "wb").write(tag(title + bomb) + song)
cover = frame(b"APIC", head + bytes(16 * 1000 * 1000))
open(work + "/cover.mp3", "wb").write(tag(title + cover) + song)
open(work + "/plain.mp3", "wb").write(song)
PY

printf '%-40s %10s %12s %12s\n' "source" "bytes" "peak RSS" "written"
for name in bomb cover plain; do
  src="$work/$name.mp3"
  out="$work/$name-cut.mp3"
  peak=$(/usr/bin/time -f '%M' "$cut" --exact "$src" 1.5 8.25 "$out" 2>&1 >/dev/null | tail -1)
  printf '%-40s %10s %9s MB %9s B\n' "$name.mp3" "$(stat -c %s "$src")" "$((peak / 1024))" "$(stat -c %s "$out")"
done
