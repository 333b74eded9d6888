#!/bin/sh
# lacks.sh [--has] strings|needed FILE WORD...
# Fails when FILE's printable strings (strings) or the libraries it loads
# (needed: its DT_NEEDED entries) contain any WORD; with --has, fails when
# they lack any.
set -u
want=lacks
if [ "$1" = --has ]; then want=has; shift; fi
what=$1 file=$2
shift 2
case $what in
  strings) list=$(strings -a "$file") || exit 2 ;;
  needed) list=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') || exit 2 ;;
  *) echo "lacks.sh: unknown kind $what" >&2; exit 2 ;;
esac
[ -n "$list" ] || { echo "lacks.sh: nothing read from $file" >&2; exit 2; }
status=0
for word in "$@"; do
  if printf '%s\n' "$list" | grep -qF -- "$word"; then
    [ $want = lacks ] && { echo "$file: has $word"; status=1; }
  else
    [ $want = has ] && { echo "$file: lacks $word"; status=1; }
  fi
done
exit $status
