#!/bin/sh
# read_swath, with the swath library's own report of each call that failed:
# the library prints HDF5's error stack on standard error, and each call
# in it and why, said once, is the library's word on the read (an "error"
# line of "the library"). Where the file opened and the program ended
# well, that is all its standard error says; else it is passed on whole.
#
#   sh read_swath.sh ACCESS FILE [--skip ITEM]... < PLAN
here=$(dirname "$0")
said=$(mktemp)
out=$(mktemp)
trap 'rm -f "$said" "$out"' EXIT
"$here/read_swath" "$@" 2>"$said" >"$out"
status=$?
cat "$out"
sed -n 's/^[^#]*#[0-9][0-9]*: .* in \([A-Za-z0-9_][A-Za-z0-9_]*()\): \(.*[^[:space:]]\)[[:space:]]*$/\1: \2/p' "$said" \
  | awk '!seen[$0]++ { print "error the library\t" $0 }'
if [ "$status" -ne 0 ] || ! grep -q '^opened	' "$out"; then
  cat "$said" >&2
fi
# A death by a signal is the program's: this shell dies of it too.
if [ "$status" -gt 128 ]; then
  rm -f "$said" "$out"
  trap - EXIT
  kill -s "$(kill -l "$status")" $$
fi
exit "$status"
