#!/usr/bin/env bash
# The record layout checks must also hold where pointers have 4 bytes and on
# big-endian CPUs.  With a compiler given (a cross build's own), compile them
# (and the public header) with it for its target; without, for 32-bit ARM and
# big-endian MIPS, freestanding, with clang's cross targets.
# Usage: check_layout_32bit.sh SOURCE_DIR [CXX]
set -euo pipefail
src=$1 cxx=${2:-}
if [ -n "$cxx" ]; then
  "$cxx" -std=c++17 -fsyntax-only -Werror -I"$src/include" "$src/src/libupnpav_util/layout_checks.cpp"
  echo "$("$cxx" -dumpmachine): layout checks hold"
  exit 0
fi
command -v clang++ >/dev/null || { echo "clang++ not found"; exit 1; }
for target in armv7-none-eabi mips-none-elf; do
  clang++ --target=$target -ffreestanding -nostdinc++ -std=c++17 -fsyntax-only -Werror \
    -I"$src/include" "$src/src/libupnpav_util/layout_checks.cpp"
  echo "$target: layout checks hold"
done
