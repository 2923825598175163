#!/bin/sh
# Fails when an operating-system header or a platform switch appears outside
# platform/, or when a folder includes one that lies above it. The server's
# folders are checked; tools/ (the users' programs beside the server), tests/
# and bench/ are programs of their own that may use the operating system
# directly, and no server folder may include them.
root=${1:-.}
cd "$root" || exit 2
status=0

os_headers='#[[:space:]]*include[[:space:]]*<(unistd|fcntl|termios|poll|pty|signal|netdb|windows|winsock2|ws2tcpip|sys/[a-z_]+|asm/[a-z_]+|linux/[a-z_]+|netinet/[a-z_]+|arpa/[a-z_]+)\.h>'
for dir in activity serial net bridge control shell; do
  hits=$(grep -rnE "$os_headers|_WIN32|__linux__" "$dir" 2>/dev/null)
  if [ -n "$hits" ]; then
    echo "operating-system detail outside platform/:"; echo "$hits"; status=1
  fi
done

# The portable headers of platform/ are what the folders above see: no
# operating-system header, switch or type may show through them.
system_types='\b(HANDLE|DWORD|WORD|BOOL|SOCKET|OVERLAPPED|DCB|COMSTAT|LPVOID|pid_t|ssize_t|off_t|dev_t|mode_t|uid_t|termios2?|pollfd|sockaddr(_in6?|_storage)?|socklen_t|fd_set|timespec|timeval)\b'
hits=$(grep -nE "$os_headers|_WIN32|__linux__|$system_types" platform/*.h 2>/dev/null |
       grep -vE '^[^:]+:[0-9]+:[[:space:]]*//')
if [ -n "$hits" ]; then
  echo "operating-system detail in a portable platform header:"; echo "$hits"; status=1
fi

# allowed <folder>: the folders whose headers it may include
check_layer() {
  dir=$1; shift
  for f in $(find "$dir" -name '*.h' -o -name '*.cpp'); do
    grep -oE '#include "[a-z]+/[A-Za-z0-9_/]+\.h"' "$f" | sed 's/#include "//; s/"$//' | while read -r inc; do
      top=${inc%%/*}
      ok=0
      for allowed in "$dir" "$@"; do
        [ "$top" = "$allowed" ] && ok=1
        [ "$inc" = "$allowed" ] && ok=1
      done
      if [ $ok -eq 0 ]; then echo "$f includes $inc, which lies above it"; echo x; fi
    done
  done
}
out=$( { check_layer platform; check_layer serial platform; check_layer net platform;
         check_layer activity platform;
         check_layer bridge activity serial net platform;
         check_layer control activity bridge serial net platform;
         check_layer shell control activity bridge serial net platform; } )
if echo "$out" | grep -q '^x$'; then
  echo "$out" | grep -v '^x$'; status=1
fi
[ $status -eq 0 ] && echo "architecture check passed"
exit $status
