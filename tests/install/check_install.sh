#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a small C program
# against the installed copy, once with pkg-config and once with
# find_package, as a media server's build would.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR [EMULATOR...]
# A cross build passes its C compiler in CC, its toolchain file in
# UPNPAV_TOOLCHAIN_FILE and the emulator that runs the programs.
set -euo pipefail
build=$1 src=$2
shift 2
run=("$@")
toolchain=${UPNPAV_TOOLCHAIN_FILE:-}
if [ -n "${UPNPAV_CROSSCOMPILING:-}" ] && [ ${#run[@]} -eq 0 ]; then
  echo "skipped: a cross build without an emulator cannot run the programs it builds"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(find "$work/prefix" -name 'libupnpav.so.1' -printf '%h\n' | head -n 1)
# The installed copy alone: no .pc file of the host (or of the target's
# system) stands in for it.
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH=
"${CC:-cc}" -std=c99 -Wall -Wextra -Werror "$src/main.c" $(pkg-config --cflags --libs libupnpav) \
   -o "$work/with-pkgconfig" -Wl,-rpath,"$libdir"
"${run[@]}" "$work/with-pkgconfig" >/dev/null
# The README's example, built as it tells an integrator to build it.
if [ -n "${UPNPAV_EXAMPLE:-}" ]; then
  "${CC:-cc}" -std=c99 -Wall -Wextra -Werror "$UPNPAV_EXAMPLE" $(pkg-config --cflags --libs libupnpav) \
     -o "$work/browse_road" -Wl,-rpath,"$libdir"
  answer=$("${run[@]}" "$work/browse_road" 2>/dev/null)
  grep -qF '&lt;/DIDL-Lite&gt;</Result>' <<<"$answer"
fi
cmake -S "$src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_BUILD_RPATH="$libdir" ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} \
      ${toolchain:+-DCMAKE_FIND_ROOT_PATH="$work/prefix"} >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"${run[@]}" "$work/cmake-build/consumer" >/dev/null
echo "installed copy: pkg-config and find_package builds run${run:+ under ${run[0]}}"
