#!/usr/bin/env bash
# A manual page renders without a warning from man or groff (as lintian
# checks it), and, given a program, names every option its --help prints.
# usage: check_manpage.sh PAGE.1[.gz] [PROGRAM]
set -euo pipefail
page="$1"
warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
if [ -n "$warnings" ]; then
  echo "$page: $warnings"
  exit 1
fi
[ $# -ge 2 ] || exit 0
fail=0
text="$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null)"
for option in $("$2" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
  grep -qF -- "$option" <<<"$text" || { echo "$page does not mention $option"; fail=1; }
done
exit $fail
