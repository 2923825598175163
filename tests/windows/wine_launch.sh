#!/bin/sh
# How ctest runs a Windows test program (the cross build's emulator):
#   wine_launch.sh PROGRAM ARGS...
# in the Wine prefix WINEPREFIX (set by the toolchain file).
#
# Every test program writes its first line as soon as main starts, and its
# output is unbuffered (tests/windows/UnbufferedOutput.cpp). A run that ends
# with a failure code and without a single byte of output therefore never
# reached main: Wine did not start the program. One CI run met that once
# in several thousand launches (no error text, 0.02 s); it is run once more,
# and a line says so in the test's output, so it stays visible. A program
# that fails after it started is never run again.
set -u
dir=$(mktemp -d) || exit 125
trap 'rm -rf "$dir"' EXIT

# Standard output passes through as it comes (a test that hangs still shows
# how far it got); standard error is held until the end.
run() {
  { /usr/lib/wine/wine64 "$@" 2>"$dir/err"; echo $? >"$dir/code"; } | tee "$dir/out"
  status=$(cat "$dir/code")
}

run "$@"
if [ "$status" -ne 0 ] && [ ! -s "$dir/out" ] && [ ! -s "$dir/err" ]; then
  echo "wine_launch.sh: $1 ended with code $status before its first output (never started); once more"
  run "$@"
fi
cat "$dir/err" >&2
exit "$status"
