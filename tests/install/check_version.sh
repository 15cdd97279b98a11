#!/usr/bin/env bash
# The installed copy carries one version: the header's LIBUPNPAV_VERSION_*
# macros, the pkg-config file, the CMake package version and the SONAME.
# Usage: check_version.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
header=$(find "$prefix" -name libupnpav.h | head -n 1)
pc=$(find "$prefix" -name libupnpav.pc | head -n 1)
config_version=$(find "$prefix" -name libupnpavConfigVersion.cmake | head -n 1)
lib=$(find "$prefix" -name libupnpav.so | head -n 1)

# The macros as a program that includes the header sees them.
macros=$(printf '#include <libupnpav.h>\n' | cc -E -dM -I"$(dirname "$header")" -)
macro() { echo "$macros" | sed -n "s/^#define LIBUPNPAV_VERSION_$1 //p"; }
version=$(macro MAJOR).$(macro MINOR).$(macro PATCH)
major=$(macro MAJOR)

printf 'include("%s")\nexecute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${PACKAGE_VERSION}")\n' \
    "$config_version" >"$work/version.cmake"
real=$(readlink -f "$lib")
status=0
check() {
    if [ "$2" != "$3" ]; then
        echo "$1 is '$2', not '$3' as the header says"
        status=1
    fi
}
check "LIBUPNPAV_VERSION_STRING" "$(macro STRING)" "\"$version\""
check "the pkg-config version" "$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --modversion libupnpav)" "$version"
check "the CMake package version" "$(cmake -P "$work/version.cmake")" "$version"
check "the SONAME" "$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')" "libupnpav.so.$major"
check "the library file" "$(basename "$real")" "libupnpav.so.$version"
[ $status -eq 0 ] && echo "installed copy: version $version everywhere"
exit $status
