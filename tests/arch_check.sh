#!/bin/sh
# Fails, naming file and line, when the layers of the tree are crossed:
#
# - The server's folders above platform/ include only the C++ standard
#   library (headers without an extension) and toml++ (web/ also CivetWeb and
#   nlohmann-json), and test no platform
#   switch; the portable headers of platform/ likewise, and they show no
#   system type either.
# - Every include names its file from the top of the tree, with no . or ..
#   step: a path relative to the including file could reach anything and
#   would slip past the folder rules below. An include through a macro is
#   refused for the same reason.
# - A folder includes only itself and the folders below it.
# - The backends, platform/posix/ and platform/win32/, are included only
#   from within themselves and by tests/ and bench/, which test and drive a
#   backend directly. The portable part of platform/ and every folder above
#   it see only the portable headers.
# - tools/ (the users' programs beside the server) may use the operating
#   system directly and have backends of their own (tools/common/posix and
#   win32), but link nothing of the server: of its headers they include only
#   the header-only ones that hold nothing but what they need, the highest
#   COM number, the descriptor holder and the raw pseudo-terminal pair.
# - No server folder includes tools/, tests/ or bench/.
#
# usage: arch_check.sh [ROOT]
root=${1:-.}
cd "$root" || exit 2

server_dirs='activity account serial net telnet bridge control web shell'
checked_dirs="platform $server_dirs tools tests bench"
tools_server_headers='platform/ComNumber.h platform/posix/UniqueFd.h platform/posix/RawPseudoTerminal.h'
switches='_WIN32|_WIN64|__linux__|__unix__|__unix|__APPLE__|_MSC_VER|__MINGW32__|__MINGW64__|__CYGWIN__'
system_types='\b(HANDLE|DWORD|WORD|BOOL|SOCKET|OVERLAPPED|DCB|COMSTAT|LPVOID|pid_t|ssize_t|off_t|dev_t|mode_t|uid_t|termios2?|pollfd|sockaddr(_in6?|_storage)?|socklen_t|fd_set|timespec|timeval)\b'

# The C and C++ sources and headers under the named folders.
sources() {
  find "$@" -type f \( -name '*.h' -o -name '*.hh' -o -name '*.hpp' -o -name '*.hxx' \
    -o -name '*.inc' -o -name '*.inl' -o -name '*.ipp' -o -name '*.c' -o -name '*.cc' \
    -o -name '*.cpp' -o -name '*.cxx' \) 2>/dev/null | sort
}

# The folders a folder may include besides itself.
below() {
  case $1 in
    platform | telnet) ;;
    serial | net | activity | account) echo platform ;;
    bridge) echo account activity serial net telnet platform ;;
    control) echo account activity bridge serial net telnet platform ;;
    web) echo control account activity bridge serial net telnet platform ;;
    shell) echo web control account activity bridge serial net telnet platform ;;
  esac
}

# Every include directive of the named files, one a line:
# FILE<TAB>LINE<TAB>FORM<TAB>PATH<TAB>DIRECTIVE, FORM being " or < (or m for
# an include through a macro, whose PATH is then -).
includes() {
  awk '
    /^[[:space:]]*#[[:space:]]*(include|include_next|import)([^A-Za-z0-9_]|$)/ {
      directive = $0; sub(/^[[:space:]]+/, "", directive)
      form = "m"; path = "-"
      if (match(directive, /[<"][^>"]*[>"]/)) {
        form = substr(directive, RSTART, 1)
        path = substr(directive, RSTART + 1, RLENGTH - 2)
      }
      printf "%s\t%d\t%s\t%s\t%s\n", FILENAME, FNR, form, path, directive
    }' "$@"
}

# Prints "FILE:LINE: reason" for each include read from includes() that
# breaks a rule.
check_includes() {
  tab=$(printf '\t')
  while IFS=$tab read -r file line form inc directive; do
    where="$file:$line:"
    if [ "$form" = m ]; then
      echo "$where an include through a macro: $directive"; continue
    fi
    case "/$inc/" in
      */../* | */./*)
        echo "$where includes $inc: name the file from the top of the tree, without ./ or ../"; continue ;;
    esac
    top=${inc%%/*}
    # An angled include reaches a file of the tree first when there is one
    # (the top of the tree is on the include path); otherwise it is a system
    # or library header. A quoted include must name a file of the tree.
    if [ "$top" = "$inc" ] || [ ! -d "$top" ] || [ ! -f "$inc" ]; then
      if [ "$form" = '"' ]; then
        echo "$where includes \"$inc\", which is not a file from the top of the tree"
      elif system_header_refused "$file" "$inc"; then
        echo "$where includes <$inc>, an operating-system or library header outside platform/ and tools/"
      fi
      continue
    fi
    project_include_refused "$file" "${file%%/*}" "$inc" "$top" && echo "$where $reason"
  done
}

# Only the standard library (no extension) and toml++ above platform/ and in
# the portable headers of platform/; the web view also has its HTTP server
# and its JSON library.
system_header_refused() {
  portable "$1" || return 1
  case $1:$2 in
    web/*:civetweb.h | web/*:nlohmann/*) return 1 ;;
  esac
  case $2 in
    toml++/*) return 1 ;;
    *.* | */*) return 0 ;;
  esac
  return 1
}

# The server's folders, and the headers of platform/ outside its backends.
portable() {
  case $1 in
    platform/*/*) return 1 ;;
    platform/*.h) return 0 ;;
  esac
  for d in $server_dirs; do
    case $1 in "$d"/*) return 0 ;; esac
  done
  return 1
}

# Sets reason and succeeds when FILE of folder DIR may not include INC.
project_include_refused() {
  file=$1 dir=$2 inc=$3 top=$4
  case $dir in
    tests | bench) return 1 ;;
    tools)
      [ "$top" = tools ] && return 1
      for allowed in $tools_server_headers; do [ "$inc" = "$allowed" ] && return 1; done
      reason="includes $inc: the tools include nothing of the server but $tools_server_headers"
      return 0 ;;
  esac
  case $inc in
    platform/posix/* | platform/win32/*)
      backend=${inc#platform/}; backend=platform/${backend%%/*}/
      case $file in "$backend"*) return 1 ;; esac
      reason="includes $inc, a header of a backend of platform/, outside that backend"
      return 0 ;;
  esac
  [ "$top" = "$dir" ] && return 1
  for allowed in $(below "$dir"); do [ "$top" = "$allowed" ] && return 1; done
  reason="includes $inc, which is not below it in the layer order"
  return 0
}

# The file names have no blanks: the lists are split on purpose.
# shellcheck disable=SC2046,SC2086
problems=$(
  includes $(sources $checked_dirs) | check_includes
  portable_headers=$(sources platform | grep -E '^platform/[^/]+\.h$')
  grep -nHE "$switches" $(sources $server_dirs) $portable_headers |
    sed 's/$/   <- a platform switch outside the backends/'
  grep -nHE "$system_types" $portable_headers | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' |
    sed 's/$/   <- a system type in a portable header/'
)
if [ -n "$problems" ]; then
  echo "architecture check failed:"
  echo "$problems"
  exit 1
fi
echo "architecture check passed"
