#!/bin/sh
# The architecture check against a copy of the tree: it passes on the copy as
# it is, and each include of the table, planted alone in a new file of the
# copy, makes it fail with that file and line named.
#
# usage: arch_check_test.sh ARCH_CHECK SOURCE_ROOT
set -u
check=$1
source_root=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for dir in platform activity account serial net telnet bridge control web shell tools tests bench; do
  cp -R "$source_root/$dir" "$work/" || exit 2
done

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! out=$(sh "$check" "$work" 2>&1); then
  fail "the check refuses the tree as it is:"
  echo "$out"
fi

# FILE|LINE THAT MUST BE REFUSED (planted as line 2 of FILE, a new file)
while IFS='|' read -r file directive; do
  printf '// planted by arch_check_test.sh\n%s\n' "$directive" >"$work/$file"
  if out=$(sh "$check" "$work" 2>&1); then
    fail "$file: '$directive' passed"
  elif ! printf '%s\n' "$out" | grep -qF "$file:2:"; then
    fail "$file: '$directive' failed without naming $file:2:"
    echo "$out"
  fi
  rm "$work/$file"
done <<'EOF'
serial/Planted.cpp|#include "platform/posix/UniqueFd.h"
shell/Planted.cpp|#include "platform/win32/Windows.h"
net/Planted.cpp|#include "../platform/Socket.h"
tools/vdev/Planted.cpp|#include "platform/posix/Termios2.h"
control/Planted.cpp|#include <sys/socket.h>
bridge/Planted.h|#include <platform/posix/UniqueFd.h>
telnet/Planted.cpp|  #  include "platform/posix/Termios2.h"
activity/Planted.cpp|#include "./activity/Activity.h"
tests/net/Planted.cpp|#include "../support/TempDir.h"
serial/Planted.cpp|#include "SComm.h"
serial/Planted.cpp|#include "bridge/VelmarTCPBridge.h"
serial/Planted.cpp|#include "tools/common/Numbers.h"
tools/ctl/Planted.cpp|#include "control/BridgeProtocol.h"
platform/Planted.cpp|#include "platform/posix/UniqueFd.h"
platform/posix/Planted.cpp|#include "platform/win32/Windows.h"
platform/Planted.h|#include <unistd.h>
control/Planted.cpp|#include <Windows.h>
net/Planted.cpp|#include COMBRIDGE_SOCKET_HEADER
activity/Planted.cpp|#ifdef _WIN32
platform/Planted.h|using Handle = HANDLE;
EOF

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "architecture check test passed"
