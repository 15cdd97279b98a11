#!/usr/bin/env bash
# Reads in a binary's ELF headers what Debian asks of a daemon: a
# position-independent executable, read-only relocations bound at start,
# stack canaries and fortified libc calls.
# Usage: check_hardening.sh BINARY [--no-fortify] [--no-rpath]
#   --no-fortify  a sanitized build, which has the sanitizers' checks instead
#   --no-rpath    an installed copy, which must not carry an RPATH
set -uo pipefail
binary=$1
shift
fortify=1 rpath_allowed=1
for a in "$@"; do
    case $a in
    --no-fortify) fortify= ;;
    --no-rpath) rpath_allowed= ;;
    "") ;;
    *) echo "unknown option $a" >&2; exit 2 ;;
    esac
done
command -v readelf >/dev/null || { echo "skipped: needs readelf (binutils)"; exit 77; }
header=$(readelf -hW "$binary") || exit 1
dynamic=$(readelf -dW "$binary")
segments=$(readelf -lW "$binary")
symbols=$(readelf --dyn-syms -W "$binary")
failed=0
check() {
    if [ "$2" = 1 ]; then
        echo "ok: $1"
    else
        echo "FAILED: $1"
        failed=1
    fi
}
has() { grep -Eq "$1" <<<"$2" && echo 1 || echo 0; }
check "position-independent executable" "$(grep -Eq 'Type: +DYN' <<<"$header" &&
    grep -Eq 'FLAGS_1.*PIE' <<<"$dynamic" && echo 1 || echo 0)"
check "read-only relocations (GNU_RELRO)" "$(has 'GNU_RELRO' "$segments")"
check "bound at start (BIND_NOW)" "$(has '\(FLAGS\).*BIND_NOW|FLAGS_1.*NOW' "$dynamic")"
check "stack protector (__stack_chk_fail)" "$(has ' __stack_chk_fail' "$symbols")"
if [ -n "$fortify" ]; then
    check "fortified libc calls (__*_chk)" "$(has ' __[a-z_]+_chk(@|$)' "$symbols")"
fi
if [ -z "$rpath_allowed" ]; then
    check "no RPATH or RUNPATH" "$(has '\((RPATH|RUNPATH)\)' "$dynamic" | tr 01 10)"
fi
exit "$failed"
