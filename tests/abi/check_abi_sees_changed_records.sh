#!/usr/bin/env bash
# check_abi.sh must fail when a public record is not the baseline's: for a
# record grown by 4 bytes and for two members swapped, each made in a copy
# of the baseline, it must report the change.
# Usage: check_abi_sees_changed_records.sh LIBRARY BASELINE WORK_DIR
set -euo pipefail
lib=$1 baseline=$2 work=$3
here=$(dirname "$0")
mkdir -p "$work"
status=0
"$here/check_abi.sh" "$lib" "$baseline" >/dev/null || status=$?
[ $status -eq 77 ] && { echo "check_abi.sh skips here: skipped"; exit 77; }
[ $status -eq 0 ] || { echo "the library is not the baseline's to begin with"; exit 1; }

# upnp_image_item: 4 bytes more; its parent_id and id members swapped.
perl -pe "s/(class-decl name='upnp_image_item' size-in-bits=')(\d+)/\$1.(\$2+32)/e" "$baseline" >"$work/grown.abi"
perl -0pe "s/(class-decl name='upnp_image_item'.*?layout-offset-in-bits=')64(.*?layout-offset-in-bits=')128/\${1}128\${2}64/s" \
  "$baseline" >"$work/swapped.abi"
failed=0
for change in grown swapped; do
  if cmp -s "$baseline" "$work/$change.abi"; then
    echo "$change: the baseline has no upnp_image_item to change"; failed=1; continue
  fi
  if out=$("$here/check_abi.sh" "$lib" "$work/$change.abi"); then
    echo "$change: check_abi.sh passed a changed record"; failed=1
  elif ! grep -q "upnp_image_item" <<<"$out"; then
    echo "$change: check_abi.sh failed without naming the record:"; echo "$out"; failed=1
  else
    echo "$change: seen"
  fi
done
exit $failed
