#!/usr/bin/env bash
# Compares the ABI of the built library (functions, their types and the
# public records, as the debug info tells) with the committed baseline:
# any difference abidiff reports, an added function too, fails until the
# baseline is made again (tests/abi/update-baseline).  Exits 77 (skipped)
# without abidiff or without debug info to read.
# The baseline holds the public types alone and no source locations, so the
# comparison takes no headers: abidiff would take every type it cannot
# place in them for a private one and let its changes pass.
# Usage: check_abi.sh LIBRARY BASELINE
set -euo pipefail
lib=$1 baseline=$2
if ! command -v abidiff >/dev/null; then
  echo "abidiff not found (Debian: abigail-tools): skipped"
  exit 77
fi
# Read whole before grep: with pipefail, grep -q leaving at the first match
# would fail the pipeline whenever readelf is still writing (SIGPIPE).
sections=$(readelf -S "$lib")
if ! grep -q '\.debug_info' <<<"$sections"; then
  echo "$lib has no debug info (build with RelWithDebInfo or Debug): skipped"
  exit 77
fi
status=0
abidiff "$baseline" "$lib" || status=$?
if [ $status -ne 0 ]; then
  echo "abidiff exit status $status"
  echo "(a change meant to be made: tests/abi/update-baseline, and commit the baseline)"
  exit 1
fi
echo "the ABI is the baseline's"
