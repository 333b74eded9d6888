#!/usr/bin/env bash
# Chapters, side by side and measured:
#  1. orvikta-cut --set-chapters on a 20-minute 320 kbps song (ten chapters
#     from a list of times) against one dd of the same file with conv=fsync:
#     the mode writes a new tag and has the kernel copy the rest, then syncs,
#     so dd's safe copy of the file is its floor (goal: at most 1.2 x);
#  2. orvikta-cut --split-chapters of a 60-minute 320 kbps book into 20 parts
#     against the same dd of the book (goal: at most 1.5 x, as --cue), and
#     the split's peak memory.
# Medians of repeated runs, the commands taking turns within each round so
# that a disk other people share weighs on each alike.
# Run from anywhere: bench/chapter_bench.sh [runs]
set -euo pipefail
runs="${1:-7}"
source "$(dirname "$0")/common.sh"
bench_build orvikta-cut
cut="$build/src/cli/orvikta-cut"

song="$cache/song-cbr320-20min.mp3"
cached_song "$song" "a 20-minute 320 kbps song" "aevalsrc=0.4*sin(2*PI*(220+40*sin(2*PI*t/7))*t)|0.4*sin(2*PI*330*t)*(0.6+0.4*sin(2*PI*t/3)):s=44100:d=1200" -b 320 --tt "Song" --ta "Artist"
# The same album the --cue benchmark splits.
album="$cache/album-cbr320-60min.mp3"
cached_song "$album" "a 60-minute 320 kbps album" "aevalsrc=0.4*sin(2*PI*(220+40*sin(2*PI*t/7))*t)|0.4*sin(2*PI*330*t)*(0.6+0.4*sin(2*PI*t/3)):s=44100:d=3600" -b 320 --tt "Album" --ta "Artist"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# side_by_side PREPARE NAME COMMAND [NAME COMMAND...]: one warm-up round and
# $runs measured rounds; in each, every command runs once after PREPARE.
# Prints the medians, each also as a multiple of the last command's.
side_by_side() {
  /usr/bin/python3 - "$runs" "$@" <<'PY'
import statistics, subprocess, sys, time
runs, prepare, pairs = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
commands = list(zip(pairs[0::2], pairs[1::2]))
times = {name: [] for name, _ in commands}
for round in range(runs + 1):
    for name, command in commands:
        subprocess.run(prepare, shell=True, check=True)
        start = time.perf_counter()
        subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if round:
            times[name].append((time.perf_counter() - start) * 1000)
base = commands[-1][0]
med = {name: statistics.median(t) for name, t in times.items()}
print(f"{'command':<24}{'median ms':>11}{'× ' + base:>14}")
for name, ms in med.items():
    print(f"{name:<24}{ms:>11.1f}{ms / med[base]:>14.2f}")
PY
}
cp "$song" "$work/song.mp3"

# Ten chapters of two minutes, at times that fall inside frames.
for k in $(seq 0 9); do
  printf '%d:%02d.%03d Chapter %d\n' $((k * 2)) $((k * 7 % 60)) $((k * 137 % 1000)) $((k + 1))
done > "$work/ten.txt"
sed -i '1s/^[^ ]*/0:00.000/' "$work/ten.txt"
echo "song: $(basename "$song"), $(stat -c %s "$work/song.mp3") bytes, 10 chapters"

clean="rm -rf $work/out*"
side_by_side "$clean; sync" \
  "orvikta-cut --set-chapters" "$cut --set-chapters $work/ten.txt $work/song.mp3 $work/out.mp3" \
  "dd, synced" "dd if=$work/song.mp3 of=$work/out.mp3 bs=4M conv=fsync status=none"
rm -f "$work/song.mp3" "$work"/out*

# The book: the album with 20 chapters of three minutes, set by orvikta-cut.
for k in $(seq 0 19); do
  printf '%d:%02d.%03d Chapter %d\n' $((k * 3)) $((k * 11 % 60)) $((k * 271 % 1000)) $((k + 1))
done > "$work/twenty.txt"
sed -i '1s/^[^ ]*/0:00.000/' "$work/twenty.txt"
"$cut" --set-chapters "$work/twenty.txt" "$album" "$work/book.mp3" >/dev/null
echo "book: $(stat -c %s "$work/book.mp3") bytes, 20 chapters"

# The same parts by --cue from the plan's own sheet, for comparison.
"$cut" --split-chapters --dry-run "$work/book.mp3" "$work/out" > "$work/book.cue"
side_by_side "$clean; sync" \
  "orvikta-cut --split-chapters" "$cut --split-chapters $work/book.mp3 $work/out" \
  "orvikta-cut --cue" "$cut --cue $work/book.cue $work/out" \
  "dd, synced" "dd if=$work/book.mp3 of=$work/out.mp3 bs=4M conv=fsync status=none"
rm -rf "$work"/out*
peak=$(/usr/bin/time -f '%M' "$cut" --split-chapters "$work/book.mp3" "$work/out" 2>&1 >/dev/null | tail -1)
echo "orvikta-cut --split-chapters peak resident memory: $peak KiB"
