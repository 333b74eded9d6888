#!/usr/bin/env bash
# The window program's own options answer with no display at all (an X
# platform is asked for, so trying to open one would fail), and an option it
# does not know is refused on standard error with exit 2.
# usage: command_line.sh PROGRAM
set -uo pipefail
prog="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/orvikta-command-line.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail=0
# check EXIT STDOUT_PATTERN STDERR_PATTERN ARG...; an empty pattern means empty.
check() {
  local want="$1" out_pattern="$2" err_pattern="$3"
  shift 3
  local status=0
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 10 "$prog" "$@" >"$work/out" 2>"$work/err" || status=$?
  local ok=1
  [ "$status" -eq "$want" ] || ok=0
  for stream in out err; do
    local pattern="$out_pattern"
    [ "$stream" = err ] && pattern="$err_pattern"
    if [ -z "$pattern" ]; then
      [ -s "$work/$stream" ] && ok=0
    else
      grep -qE -- "$pattern" "$work/$stream" || ok=0
    fi
  done
  if [ "$ok" -eq 0 ]; then
    echo "orvikta $*: exit $status (wanted $want)"
    sed 's/^/  stdout: /' "$work/out"
    sed 's/^/  stderr: /' "$work/err"
    fail=1
  fi
}
check 0 '^usage: orvikta \[FILE\]$' '' --help
check 0 '^orvikta [0-9]+(\.[0-9]+)+$' '' --version
check 2 '' '^orvikta: unknown option --bogus$' --bogus
check 2 '' '^orvikta: unknown option --platform$' --platform xcb
check 2 '' '^orvikta: unknown option --verbose$' --help --verbose
exit $fail
