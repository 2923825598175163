# Sourced by the Windows test scripts: the Wine prefix of a build folder,
# made once and kept safe.
#   . tests/windows/wine_env.sh BUILD_WIN_DIR
# Sets WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES and WINE, and starts a
# persistent wineserver for the prefix (stop it with `wineserver -k`).
build_win=$(cd "$1" && pwd)
export WINEPREFIX="$build_win/wineprefix"
export WINEDEBUG=-all
# Without this a new prefix waits for an install prompt that never comes.
export WINEDLLOVERRIDES="mscoree,mshtml="
WINE=/usr/lib/wine/wine64
export WINE

# Wine points COM1 at /dev/ttyS0, which is this machine's kernel console,
# and makes that link again whenever its server starts. A directory in its
# place keeps it out for good (COM1 then fails to open): made before Wine
# ever runs in the prefix.
# Drive C: and Z: are made here too: a prefix made over a devices folder
# without C: never finishes.
mkdir -p "$WINEPREFIX/dosdevices" "$WINEPREFIX/drive_c"
if [ -L "$WINEPREFIX/dosdevices/com1" ] || [ ! -e "$WINEPREFIX/dosdevices/com1" ]; then
  rm -f "$WINEPREFIX/dosdevices/com1"
  mkdir "$WINEPREFIX/dosdevices/com1"
fi
[ -e "$WINEPREFIX/dosdevices/c:" ] || ln -s ../drive_c "$WINEPREFIX/dosdevices/c:"
[ -e "$WINEPREFIX/dosdevices/z:" ] || ln -s / "$WINEPREFIX/dosdevices/z:"

# One server for the whole run: each program then starts in tens of
# milliseconds instead of seconds, and its output reaches a reader at once.
/usr/lib/wine/wineserver -p >/dev/null 2>&1
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$WINE" wineboot -i >/dev/null 2>&1
fi
# The first program in a fresh server starts Wine's own services, which
# inherit its output and hold it open: a reader of that program (ctest
# listing a test program's tests) would wait for the end of that output
# until its time-out. A warm-up run gives them /dev/null instead.
"$WINE" cmd.exe /c exit >/dev/null 2>&1 </dev/null
