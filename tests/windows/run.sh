#!/bin/sh
# `make test-windows`: the tests of the Windows build under Wine.
#   tests/windows/run.sh BUILD_WIN_DIR LINUX_BUILD_DIR
# 1. The portable unit tests and the win32 backend's tests, cross-built, run
#    by ctest through Wine.
# 2. The end-to-end tests (the Linux test program) against the real
#    combridge.exe under Wine, COM ports as links to pseudo-terminals in the
#    prefix's dosdevices, driven over TCP. One at a time: every program in a
#    prefix shares the single-instance object.
set -u
cd "$(dirname "$0")/../.."
win=${1:-build-win}
linux=${2:-build}
. tests/windows/wine_env.sh "$win"
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1' EXIT

status=0
ctest --test-dir "$win" -j 2 --output-on-failure || status=1
COMBRIDGE_WINE_PROGRAM="$(pwd)/$win/combridge.exe" "$linux/tests/e2e_tests" || status=1
exit $status
