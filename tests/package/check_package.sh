#!/usr/bin/env bash
# Builds the Debian packages from a copy of the source tree, as
# "dpkg-buildpackage -us -uc -b" would for a user, and checks what they hold:
# their files, lintian (no error), the installed program run from a scratch
# root (never installed on this machine), its hardening, and its systemd
# unit (systemd-analyze verify, and security with the exposure score, which
# must stay below MAX_EXPOSURE).
# Usage: check_package.sh SOURCE_DIR
#   UPNPAV_JOBS  build jobs (default: every core)
set -uo pipefail
src=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
MAX_EXPOSURE=2.0

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
for tool in dpkg-buildpackage dpkg-checkbuilddeps dh lintian systemd-analyze readelf; do
    command -v "$tool" >/dev/null ||
        skip "needs $tool (Debian: debhelper devscripts lintian dpkg-dev systemd binutils; scripts/test installs them)"
done
missing=$(cd "$src" && dpkg-checkbuilddeps 2>&1) ||
    skip "the build dependencies are not all installed (scripts/test installs them):${missing##*:}"

work=$(mktemp -d "${TMPDIR:-/tmp}/upnpav-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The tree as it is now, without build folders: dpkg-buildpackage builds in
# the source tree and leaves its work there.
mkdir "$work/src"
if git -C "$src" rev-parse --show-toplevel >/dev/null 2>&1; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar --null -T - -cf -) | tar -xf - -C "$work/src" || fail "cannot copy the source tree"
else
    (cd "$src" && tar --exclude='./build*' --exclude='./obj-*' -cf - .) | tar -xf - -C "$work/src" ||
        fail "cannot copy the source tree"
fi

jobs=${UPNPAV_JOBS:-$(nproc 2>/dev/null || echo 2)}
echo "== dpkg-buildpackage -us -uc -b (parallel=$jobs)"
if ! (cd "$work/src" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b \
        >"$work/build.log" 2>&1); then
    tail -n 60 "$work/build.log" >&2
    fail "dpkg-buildpackage failed"
fi

version=$(sed -n 's/^#define LIBUPNPAV_VERSION_STRING "\(.*\)"$/\1/p' "$src/include/libupnpav.h")
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
failed=0
for pkg in libupnpav1 libupnpav-dev upnpav-server; do
    deb=$work/${pkg}_${version}_${arch}.deb
    [ -f "$deb" ] || fail "no $pkg package of version $version (the changelog's version is the header's)"
done

# The files each package must hold (path patterns of dpkg-deb -c).
expect() {
    local pkg=$1 listing
    shift
    listing=$(dpkg-deb -c "$work/${pkg}_${version}_${arch}.deb" | awk '{print $6}')
    for path in "$@"; do
        if grep -qx "\./$path" <<<"$listing"; then
            echo "ok: $pkg has $path"
        else
            echo "FAILED: $pkg has no $path"
            failed=1
        fi
    done
}
lib=usr/lib/$ma
expect libupnpav1 "$lib/libupnpav.so.1" "$lib/libupnpav.so.$version" "$lib/libupnpav_platform.so.1" \
    "$lib/libupnpav_platform.so.$version" "$lib/upnpav/upnpav_av_probe.so" usr/share/doc/libupnpav1/copyright
expect libupnpav-dev usr/include/libupnpav.h usr/include/upnpav_platform.h "$lib/libupnpav.so" \
    "$lib/libupnpav_platform.so" "$lib/pkgconfig/libupnpav.pc" "$lib/cmake/libupnpav/libupnpavConfig.cmake" \
    "$lib/cmake/libupnpav/libupnpavConfigVersion.cmake" "$lib/cmake/libupnpav/libupnpavTargets.cmake"
expect upnpav-server usr/bin/upnpav-server "$lib/upnpav/upnpav-av-probe" "$lib/upnpav/upnpav-notify" \
    etc/upnpav-server.conf \
    lib/systemd/system/upnpav-server.service \
    usr/share/man/man8/upnpav-server.8.gz usr/share/doc/upnpav-server/copyright \
    usr/share/doc/upnpav-server/examples/clients.table
conffiles=$(dpkg-deb --info "$work/upnpav-server_${version}_${arch}.deb" conffiles)
grep -qx /etc/upnpav-server.conf <<<"$conffiles" || { echo "FAILED: /etc/upnpav-server.conf is no conffile"; failed=1; }

echo "== lintian"
lintian --fail-on error --display-info "$work/libupnpav_${version}_${arch}.changes" 2>&1
[ $? -eq 0 ] && echo "lintian: no error" || { echo "FAILED: lintian reports errors"; failed=1; }

echo "== the installed program, from a scratch root"
root=$work/root
for pkg in libupnpav1 libupnpav-dev upnpav-server; do
    dpkg -x "$work/${pkg}_${version}_${arch}.deb" "$root" || fail "dpkg -x $pkg"
done
server=$root/usr/bin/upnpav-server
printed=$(LD_LIBRARY_PATH=$root/$lib "$server" --version) || { echo "FAILED: --version"; failed=1; }
echo "$printed"
[ "$printed" = "upnpav-server (libupnpav) $version" ] || { echo "FAILED: --version does not say $version"; failed=1; }
help=$(LD_LIBRARY_PATH=$root/$lib "$server" --help)
if grep -q -- '--config FILE' <<<"$help"; then
    echo "ok: --help"
else
    echo "FAILED: --help"
    failed=1
fi
# It loads the video module from beside itself, and from nowhere it was built.
probe=$(strings "$server" | grep -m1 '^\.\./.*upnpav_av_probe\.so$')
[ -n "$probe" ] && [ -f "$root/usr/bin/$probe" ] && echo "ok: the program finds the module at usr/bin/$probe" ||
    { echo "FAILED: the program looks for its video module at usr/bin/${probe:-?}"; failed=1; }
# And its event sender, which alone maps libcurl.
sender=$(strings "$server" | grep -m1 '^\.\./.*upnpav-notify$')
[ -n "$sender" ] && [ -x "$root/usr/bin/$sender" ] && echo "ok: the program finds its event sender at usr/bin/$sender" ||
    { echo "FAILED: the program looks for its event sender at usr/bin/${sender:-?}"; failed=1; }
if readelf -d "$server" | grep -q 'NEEDED.*libcurl'; then
    echo "FAILED: the installed program needs libcurl"
    failed=1
fi
if strings "$server" "$root/$lib"/*.so* | grep -F "$work" >/dev/null; then
    echo "FAILED: the installed files name the folder they were built in"
    failed=1
fi
"$here/check_hardening.sh" "$server" --no-rpath || failed=1
# Fortified as well, though no call of the event sender needs a check at run time.
"$here/check_hardening.sh" "$root/$lib/upnpav/upnpav-notify" --no-rpath --no-fortify || failed=1
if command -v hardening-check >/dev/null; then
    # Debian 12's C library has no control-flow marking for a program to keep.
    hardening-check --nocfprotection "$server" || failed=1
fi
# The development package builds a program, with pkg-config and with CMake.
consumer=$src/tests/install/consumer
export PKG_CONFIG_LIBDIR=$root/$lib/pkgconfig PKG_CONFIG_PATH=
[ "$(pkg-config --modversion libupnpav)" = "$version" ] || { echo "FAILED: the .pc file's version"; failed=1; }
# shellcheck disable=SC2046  # pkg-config's flags are words
if "${CC:-cc}" -std=c99 -Wall -Wextra -Werror "$consumer/main.c" $(pkg-config --cflags --libs libupnpav) \
      -Wl,-rpath,"$root/$lib" -o "$work/with-pkgconfig" && "$work/with-pkgconfig" >/dev/null; then
    echo "ok: a program built with pkg-config against libupnpav-dev runs"
else
    echo "FAILED: a program built with pkg-config against libupnpav-dev"
    failed=1
fi
if cmake -S "$consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$root/usr" \
        -DCMAKE_BUILD_RPATH="$root/$lib" >/dev/null && cmake --build "$work/consumer" >/dev/null &&
        "$work/consumer/consumer" >/dev/null; then
    echo "ok: a program built with find_package(libupnpav) against libupnpav-dev runs"
else
    echo "FAILED: a program built with find_package(libupnpav) against libupnpav-dev"
    failed=1
fi

echo "== the service"
unit=$root/lib/systemd/system/upnpav-server.service
# verify looks for ExecStart's program and the man page of Documentation=:
# the scratch root's.
mkdir "$work/unit"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$work/unit/upnpav-server.service"
if MANPATH=$root/usr/share/man systemd-analyze verify "$work/unit/upnpav-server.service"; then
    echo "ok: systemd-analyze verify"
else
    echo "FAILED: systemd-analyze verify"
    failed=1
fi
grep -qx 'ExecStart=/usr/bin/upnpav-server --config /etc/upnpav-server.conf' "$unit" ||
    { echo "FAILED: ExecStart does not read /etc/upnpav-server.conf"; failed=1; }
security=$(systemd-analyze security --offline=yes "$unit" 2>&1)
grep '✗' <<<"$security"
score=$(sed -n 's/.*Overall exposure level for upnpav-server.service: \([0-9.]*\).*/\1/p' <<<"$security")
echo "systemd-analyze security: exposure ${score:-?} (at most $MAX_EXPOSURE)"
if [ -z "$score" ] || ! awk -v s="$score" -v m="$MAX_EXPOSURE" 'BEGIN { exit !(s <= m) }'; then
    echo "$security"
    echo "FAILED: the service's exposure is above $MAX_EXPOSURE"
    failed=1
fi
exit "$failed"
