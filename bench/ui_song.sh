#!/usr/bin/env bash
# ui_song.sh OUT.mp3 SECONDS [RATE CHANNELS KBITS [SHAPE]] — writes a song of
# known content: one note a second, a little tune that repeats, as PCM made
# with perl (22050 Hz mono unless told otherwise) encoded by lame at KBITS
# (64) kbit/s constant bit rate, with no tag. SHAPE `song` gives it a song's
# rise and fall (a quiet intro, verses, loud choruses, a quiet bridge, a
# fade); without it every note is as loud.
set -euo pipefail
out="$1"
seconds="$2"
rate="${3:-22050}"
channels="${4:-1}"
kbits="${5:-64}"
shape="${6:-}"
raw="$(mktemp "${TMPDIR:-/tmp}/orvikta-song.XXXXXX")"
trap 'rm -f "$raw"' EXIT
perl -e '
  use strict; my ($secs, $rate, $channels, $shape) = @ARGV;
  # The level over the song, by the share of it played.
  sub level { my $f = shift; return 1 if $shape ne "song";
    return 0.12 + 0.3 * $f / 0.08 if $f < 0.08;
    return 0.45 if $f < 0.3;  return 1.0 if $f < 0.45;  return 0.2 if $f < 0.55;
    return 0.5 if $f < 0.7;   return 1.0 if $f < 0.88;  return 1.0 - ($f - 0.88) / 0.12 * 0.95; }
  my @notes = (262, 294, 330, 349, 392, 349, 330, 294);
  my $pi2 = 8 * atan2(1, 1); my $phase = 0;
  binmode STDOUT;
  for my $s (0 .. $secs - 1) {
    my $hz = $notes[$s % @notes]; my $buf = ""; my $level = level($s / $secs);
    for my $i (0 .. $rate - 1) {
      $phase += $pi2 * $hz / $rate;
      my $env = $i < 400 ? $i / 400 : ($i > $rate - 400 ? ($rate - $i) / 400 : 1);
      $buf .= pack("s<", int(sin($phase) * 9000 * $env * $level)) x $channels;
    }
    print $buf;
  }' "$seconds" "$rate" "$channels" "$shape" > "$raw"
mode=m; [ "$channels" = 2 ] && mode=j
khz="$(awk -v r="$rate" 'BEGIN { printf "%g", r / 1000 }')"
# lame warns about raw input on every run; show its output only when it fails.
if ! log="$(lame --quiet --noreplaygain -r -s "$khz" --bitwidth 16 --signed --little-endian -m "$mode" -b "$kbits" \
            "$raw" "$out" 2>&1)"; then
  echo "$log" >&2
  exit 1
fi
