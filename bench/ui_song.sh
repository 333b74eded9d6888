#!/usr/bin/env bash
# ui_song.sh OUT.mp3 SECONDS — writes a song of known content: a slow
# sequence of tones (one note a second, a little tune that repeats), as
# 22.05 kHz mono PCM made with perl and encoded with lame at 64 kbit/s, no tag.
set -euo pipefail
out="$1"
seconds="$2"
raw="$(mktemp "${TMPDIR:-/tmp}/orvikta-song.XXXXXX")"
trap 'rm -f "$raw"' EXIT
perl -e '
  use strict; my ($secs) = @ARGV; my $rate = 22050;
  my @notes = (262, 294, 330, 349, 392, 349, 330, 294);
  my $pi2 = 8 * atan2(1, 1); my $phase = 0;
  binmode STDOUT;
  for my $s (0 .. $secs - 1) {
    my $hz = $notes[$s % @notes]; my $buf = "";
    for my $i (0 .. $rate - 1) {
      $phase += $pi2 * $hz / $rate;
      my $env = $i < 400 ? $i / 400 : ($i > $rate - 400 ? ($rate - $i) / 400 : 1);
      $buf .= pack("s<", int(sin($phase) * 9000 * $env));
    }
    print $buf;
  }' "$seconds" > "$raw"
# lame warns about raw input on every run; show its output only when it fails.
if ! log="$(lame --quiet --noreplaygain -r -s 22.05 --bitwidth 16 --signed --little-endian -m m -b 64 \
            "$raw" "$out" 2>&1)"; then
  echo "$log" >&2
  exit 1
fi
