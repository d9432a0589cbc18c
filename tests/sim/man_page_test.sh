#!/usr/bin/env bash
# Every option a mode of the simulator names in its help (koru-sim MODE
# --help) is in its manual page, koru-sim(1).
#
#   man_page_test.sh path/to/koru-sim path/to/koru-sim.1
set -euo pipefail
sim=${1:?usage: man_page_test.sh koru-sim koru-sim.1}
page=${2:?usage: man_page_test.sh koru-sim koru-sim.1}
modes=$(timeout 20 "$sim" 2>&1 | awk 'NR > 2 { print $1 }' || true)
[ -n "$modes" ] || { echo "FAIL: the simulator named no modes"; exit 1; }
missing=0
for mode in $modes; do
  for option in $(timeout 20 "$sim" "$mode" --help 2>&1 | grep -o -- '--[a-z][a-z0-9-]*' | sort -u || true); do
    # The page writes each '-' as '\-'.
    if ! grep -qF -- "${option//-/\\-}" "$page"; then
      echo "FAIL: $option of koru-sim $mode is not in the manual page"
      missing=1
    fi
  done
done
[ "$missing" = 0 ] && echo "PASS: every option of every mode is in the manual page"
exit "$missing"
