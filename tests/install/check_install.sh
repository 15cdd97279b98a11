#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a small C program
# against the installed copy, once with pkg-config and once with
# find_package, as a media server's build would.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(find "$work/prefix" -name 'libupnpav.so.1' -printf '%h\n' | head -n 1)
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c99 -Wall -Wextra -Werror "$src/main.c" $(pkg-config --cflags --libs libupnpav) \
   -o "$work/with-pkgconfig" -Wl,-rpath,"$libdir"
"$work/with-pkgconfig" >/dev/null
cmake -S "$src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer" >/dev/null
echo "installed copy: pkg-config and find_package builds run"
