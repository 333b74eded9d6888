# Sourced by the benchmark scripts: installs the benchmarks' tools and gives
# them the same folders.
#   root    the project
#   build   the build folder ($ORVIKTA_BUILD_DIR, else build/)
#   cache   bench/.cache, where songs that take long to make are kept; each
#           script names its songs after what is in them, so two scripts never
#           read a song the other made differently
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVIKTA_BUILD_DIR:-$root/build}"
cache="$root/bench/.cache"
"$root/scripts/setup" --bench
mkdir -p "$cache"

# bench_build [TARGET...]: configures the build folder and builds the named
# targets, or everything when none is named.
bench_build() {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
  if [ $# -eq 0 ]; then
    cmake --build "$build" -j"$(nproc)" >/dev/null
  else
    cmake --build "$build" -j"$(nproc)" --target "$@" >/dev/null
  fi
}

# median_table JSON BASELINE: hyperfine's exported runs as a table of medians,
# each also as a multiple of the command named BASELINE.
median_table() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import json, statistics, sys
rows = json.load(open(sys.argv[1]))["results"]
med = {r["command"]: statistics.median(r["times"]) * 1000 for r in rows}
base = sys.argv[2]
print(f"{'command':<22}{'median ms':>11}{'× ' + base:>{max(10, len(base) + 4)}}")
for name, ms in med.items():
    print(f"{name:<22}{ms:>11.1f}{ms / med[base]:>{max(10, len(base) + 4)}.2f}")
PY
}

# cached_song PATH WHAT SOURCE [LAME OPTION...]: encodes the lavfi SOURCE
# (as two channels) with lame into PATH, once; later runs reuse the file.
cached_song() {
  local path="$1" what="$2" source="$3"
  shift 3
  [ -s "$path" ] && return 0
  echo "making $what (once; cached in bench/.cache)" >&2
  ffmpeg -v error -f lavfi -i "$source" -ac 2 -f wav - | lame --quiet "$@" - "$path"
}
