#!/usr/bin/env bash
# Compares the functions the shared library exports, each with its version
# node, with the committed baseline: a function added, removed or moved to
# another node fails until the baseline is made again
# (tests/abi/update-baseline).  With LIST (the names the version script is
# made from), every listed name must also be exported.
# Usage: check_exports.sh LIBRARY BASELINE [LIST]
#        check_exports.sh --list LIBRARY     (the exports, as the baseline holds them)
# NM names the build's nm (a cross build's own), default nm.
set -euo pipefail

exports() {
  "${NM:-nm}" -D --defined-only --with-symbol-versions "$1" |
    awk '$2 ~ /^[TW]$/ {print $3}' | grep -v -e '^_init$' -e '^_fini$' | LC_ALL=C sort -u
}

if [ "${1:-}" = --list ]; then
  exports "$2"
  exit 0
fi
lib=$1 baseline=$2 list=${3:-}
exported=$(exports "$lib")
expected=$(grep -v '^#' "$baseline" | LC_ALL=C sort -u)
extra=$(LC_ALL=C comm -23 <(echo "$exported") <(echo "$expected"))
missing=$(LC_ALL=C comm -13 <(echo "$exported") <(echo "$expected"))
status=0
if [ -n "$extra" ]; then
  echo "exported but not in the ABI baseline:"; echo "$extra"; status=1
fi
if [ -n "$missing" ]; then
  echo "in the ABI baseline but not exported:"; echo "$missing"; status=1
fi
if [ -n "$list" ]; then
  unexported=$(LC_ALL=C comm -13 <(echo "$exported" | sed 's/@.*//' | LC_ALL=C sort -u) \
    <(grep -v '^#' "$list" | LC_ALL=C sort -u))
  if [ -n "$unexported" ]; then
    echo "listed for export but not exported:"; echo "$unexported"; status=1
  fi
fi
[ $status -eq 0 ] || echo "(a change meant to be made: tests/abi/update-baseline, and commit the baseline)"
echo "$(echo "$exported" | grep -c .) functions exported"
exit $status
