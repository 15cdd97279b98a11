#!/usr/bin/env bash
# Compares the functions the shared library exports with the public list.
# Usage: check_exports.sh LIBRARY LIST [--complete]
# NM names the build's nm (a cross build's own), default nm.
set -euo pipefail
lib=$1 list=$2 mode=${3:-}
exported=$("${NM:-nm}" -D --defined-only "$lib" | awk '$2 ~ /^[TW]$/ {sub(/@.*/, "", $3); print $3}' | grep -vx -e _init -e _fini | sort -u)
expected=$(grep -v '^#' "$list" | sort -u)
extra=$(comm -23 <(echo "$exported") <(echo "$expected"))
missing=$(comm -13 <(echo "$exported") <(echo "$expected"))
status=0
if [ -n "$extra" ]; then
  echo "exported but not part of the public interface:"; echo "$extra"; status=1
fi
if [ -n "$missing" ]; then
  echo "public functions not exported ($(echo "$missing" | wc -l)):"; echo "$missing"
  [ "$mode" = "--complete" ] && status=1
fi
echo "$(echo "$exported" | grep -c .) functions exported"
exit $status
