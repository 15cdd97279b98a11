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
# Each function sits in the version node of its section of the list.
nodes=$("${NM:-nm}" -D --defined-only "$lib" | awk '$2 ~ /^[TW]$/ && $3 ~ /@@/ {split($3, p, "@@"); print p[1], p[2]}' | sort -u)
expected_nodes=$(awk '/^# LIBUPNPAV_/ {node = $2; next} /^#/ {next} NF {print $1, node ? node : "LIBUPNPAV_1"}' "$list" | sort -u)
wrong=$(comm -13 <(echo "$nodes") <(echo "$expected_nodes") | grep -v '^$' || true)
if [ -n "$wrong" ] && [ -z "$missing" ]; then
  echo "functions not in their version node (function, expected node):"; echo "$wrong"; status=1
fi
echo "$(echo "$exported" | grep -c .) functions exported"
exit $status
