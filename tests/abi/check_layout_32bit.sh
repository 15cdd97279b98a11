#!/usr/bin/env bash
# The record layout checks must also hold where pointers have 4 bytes and on
# big-endian CPUs: compile them (and the public header) for 32-bit ARM and
# big-endian MIPS, freestanding, with clang's cross targets.
# Usage: check_layout_32bit.sh SOURCE_DIR
set -euo pipefail
src=$1
command -v clang++ >/dev/null || { echo "clang++ not found"; exit 1; }
for target in armv7-none-eabi mips-none-elf; do
  clang++ --target=$target -ffreestanding -nostdinc++ -std=c++17 -fsyntax-only -Werror \
    -I"$src/include" "$src/src/libupnpav_util/layout_checks.cpp"
  echo "$target: layout checks hold"
done
