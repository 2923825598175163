#!/bin/sh
# The Debian package, checked from outside: built with CPack from the build
# folder's install rules, its control fields and file list read back with
# dpkg-deb, then installed into a scratch root with dpkg --root (never into
# this machine; maintainer scripts run outside a chroot with DPKG_ROOT set),
# used from there, and removed. lintian, when it is installed, must find
# neither errors nor warnings.
#
# usage: package_test.sh BUILD_DIR VERSION
set -eu
build=$1
version=$2
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
	echo "FAIL: $*" >&2
	exit 1
}

if ! (cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
	cat "$work/cpack.log" >&2
	fail "cpack could not make the package (is dpkg-dev installed?)"
fi
deb=$work/out/combridge_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb"); made: $(ls "$work/out")"

# Control fields. Depends comes from dpkg-shlibdeps.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = combridge ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
case "$(field Depends)" in
*libc6*libstdc++6*) ;;
*) fail "Depends lacks the libraries the programs link: '$(field Depends)'" ;;
esac
# The web view's HTTP library is a shared library of its own package.
case "$(field Depends)" in
*libcivetweb1*) ;;
*) fail "Depends lacks CivetWeb's run-time library: '$(field Depends)'" ;;
esac
for name in Maintainer Section Priority Installed-Size Description; do
	[ -n "$(field "$name")" ] || fail "no $name field"
done
dpkg-deb -f "$deb" | grep -q '^ ' || fail "Description has no long text"

# Exactly these files: under /etc only the configuration file (no
# enablement link: the unit arrives disabled), nothing missing.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort >"$work/files"
sort >"$work/expected" <<'LIST'
etc/combridge/combridge.toml
usr/bin/combridge
usr/bin/combridge-ctl
usr/bin/combridge-vdev
usr/lib/systemd/system/combridge.service
usr/share/bash-completion/completions/combridge-ctl
usr/share/doc/combridge/changelog.gz
usr/share/doc/combridge/copyright
usr/share/man/man1/combridge-ctl.1.gz
usr/share/man/man1/combridge-vdev.1.gz
usr/share/man/man8/combridge.8.gz
LIST
diff -u "$work/expected" "$work/files" >&2 || fail "file list differs (- expected, + in the package)"
dpkg-deb -c "$deb" | awk '$2 != "root/root" { bad = 1; print } END { exit bad }' >&2 ||
	fail "entries not owned by root"

dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
	[ -x "$work/control/$script" ] || fail "no executable $script"
done
[ "$(cat "$work/control/conffiles" 2>/dev/null)" = /etc/combridge/combridge.toml ] ||
	fail "conffiles is not exactly /etc/combridge/combridge.toml: '$(cat "$work/control/conffiles" 2>/dev/null)'"

dpkg-deb -x "$deb" "$work/tree"
gzip -dc "$work/tree/usr/share/doc/combridge/changelog.gz" | head -n 1 | grep -q "^combridge ($version) " ||
	fail "the changelog's latest entry is not $version"
grep -qx 'ExecStart=/usr/bin/combridge 3099' "$work/tree/usr/lib/systemd/system/combridge.service" ||
	fail "the unit does not start /usr/bin/combridge"
grep -qx 'Environment=COMBRIDGE_CONFIG=/etc/combridge/combridge.toml' \
	"$work/tree/usr/lib/systemd/system/combridge.service" || fail "the unit does not pass the configuration file"
grep -qx 'RestartPreventExitStatus=2' "$work/tree/usr/lib/systemd/system/combridge.service" ||
	fail "the unit restarts after a configuration error"
bash -n "$work/tree/usr/share/bash-completion/completions/combridge-ctl" || fail "the completion is not valid bash"

# Into a scratch root of its own, with a dpkg database of its own. The
# libraries come from this machine, so their packages count as present.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
in_root() {
	dpkg --root="$root" --log="$work/dpkg.log" --force-script-chrootless --force-not-root --force-depends "$@" \
		>>"$work/dpkg.out" 2>&1 || {
		cat "$work/dpkg.out" >&2
		fail "dpkg $*"
	}
}
in_root --install "$deb"
[ ! -e "$root/etc/systemd/system/multi-user.target.wants/combridge.service" ] ||
	fail "installing enabled the unit"
"$root/usr/bin/combridge-ctl" --help >"$work/help" || fail "combridge-ctl --help from the scratch root failed"
head -n 1 "$work/help" | grep -qx NAME || fail "combridge-ctl --help printed: $(head -n 1 "$work/help")"

# The installed configuration file changes nothing: the table in force is the
# one without a file, but for the line naming the file. With every key's
# line uncommented it is still a file the program takes.
config=$root/etc/combridge/combridge.toml
env -u COMBRIDGE_LISTEN -u COMBRIDGE_DEVICES -u COMBRIDGE_CONFIG "$root/usr/bin/combridge" --check-config \
	>"$work/no-file" || fail "--check-config without a file failed"
env -u COMBRIDGE_LISTEN -u COMBRIDGE_DEVICES COMBRIDGE_CONFIG="$config" "$root/usr/bin/combridge" --check-config \
	>"$work/as-installed" 2>&1 || fail "--check-config with the installed file failed: $(cat "$work/as-installed")"
grep -v '^# file: \|^# no file: ' "$work/no-file" >"$work/no-file.table"
grep -v '^# file: \|^# no file: ' "$work/as-installed" >"$work/as-installed.table"
diff -u "$work/no-file.table" "$work/as-installed.table" >&2 || fail "the installed configuration file changes something"
sed 's/^#\([a-z[]\)/\1/' "$config" >"$work/uncommented.toml"
grep -q '^\[COM5\]' "$work/uncommented.toml" && grep -q '^protocol' "$work/uncommented.toml" ||
	fail "uncommenting the example gave no [COM5] table"
env -u COMBRIDGE_LISTEN -u COMBRIDGE_DEVICES COMBRIDGE_CONFIG="$work/uncommented.toml" "$root/usr/bin/combridge" \
	--check-config >"$work/uncommented.out" 2>&1 || fail "the example with its lines uncommented: $(cat "$work/uncommented.out")"

# An administrator enables the unit (what systemctl enable makes) and edits
# the configuration, then the package goes: the link goes with it, and so
# does everything else but the edited configuration, which only purge takes.
mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
ln -s /usr/lib/systemd/system/combridge.service "$root/etc/systemd/system/multi-user.target.wants/"
echo '[COM5]' >>"$config"
left() { (cd "$root" && find . \( ! -type d -o -name '*combridge*' \) ! -path './var/lib/dpkg/*' -print | sort); }
in_root --remove combridge
[ "$(left)" = "$(printf './etc/combridge\n./etc/combridge/combridge.toml')" ] ||
	fail "after removal, other than the configuration: $(left)"
tail -n 1 "$config" | grep -qx '\[COM5\]' || fail "removal did not keep the edited configuration"
in_root --purge combridge
[ -z "$(left)" ] || fail "left behind after purge: $(left)"

if command -v lintian >/dev/null 2>&1; then
	lintian --fail-on error,warning "$deb" >&2 || fail "lintian (above)"
else
	echo "lintian is not installed: not run"
fi
echo "package_test: $(basename "$deb") passed"
