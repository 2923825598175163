#!/bin/sh
# Makes sure the Debian packages of the named groups of dist/debian-build-deps
# are installed. What is missing is installed at once when run as root (the
# package lists are updated only then); anyone else is told the one command
# to run, and the script fails so that make stops before a build that would.
# Usage: tools/build-deps.sh GROUP...
set -eu
list="$(dirname "$0")/../dist/debian-build-deps"
if [ $# -eq 0 ]; then
  echo "usage: $0 GROUP... (groups: $(awk '/^[a-z]/ { print $1 }' "$list" | sort -u | tr '\n' ' '))" >&2
  exit 2
fi
if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "build-deps: no dpkg here, so the packages of $list are not checked" >&2
  exit 0
fi

wanted=""
for group in "$@"; do
  packages=$(awk -v group="$group" '$1 == group { for (i = 2; i <= NF; i++) print $i }' "$list")
  if [ -z "$packages" ]; then
    echo "build-deps: no group '$group' in $list" >&2
    exit 2
  fi
  for package in $packages; do
    case $package in
      *"("*")")
        # NAME(COMMAND): wanted only where COMMAND is missing, since what
        # provides it may have come from elsewhere (see the list).
        command=${package#*\(}
        command=${command%\)}
        package=${package%%\(*}
        if command -v "$command" >/dev/null 2>&1; then continue; fi
        ;;
    esac
    wanted="$wanted $package"
  done
done
[ -n "$wanted" ] || exit 0
# Only "installed" counts: a removed package may still be known to dpkg. One
# query for all, since make asks before every build.
# shellcheck disable=SC2086
installed=" $(dpkg-query -W -f='${Package} ${db:Status-Status}\n' $wanted 2>/dev/null |
  awk '$2 == "installed" { printf "%s ", $1 }')"
missing=""
for package in $wanted; do
  case "$installed $missing " in *" $package "*) continue ;; esac
  missing="$missing $package"
done
[ -n "$missing" ] || exit 0
missing=${missing# }

if [ "$(id -u)" -ne 0 ]; then
  command="apt-get install --no-install-recommends $missing"
  if command -v sudo >/dev/null 2>&1; then
    command="sudo $command"
  else
    command="su -c '$command'"
  fi
  echo "build-deps: these Debian packages are missing: $missing" >&2
  echo "build-deps: install them as root, then try again:" >&2
  echo "    $command" >&2
  exit 1
fi
echo "build-deps: installing the missing Debian packages: $missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update
# Word splitting of $missing is intended: one argument per package.
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends $missing
