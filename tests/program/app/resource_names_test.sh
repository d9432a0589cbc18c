#!/usr/bin/env bash
# Every picture, style sheet and font the program's code names by a
# resource path (":/Resources/...") is a file under resources/, which the
# build compiles into the program whole: a name with no file behind it would
# show as a blank square or a gap.
#   resource_names_test.sh SOURCE_ROOT
set -uo pipefail
root=${1:?usage: resource_names_test.sh SOURCE_ROOT}
cd "$root" || exit 2
missing=0
count=0
while IFS= read -r name; do
  count=$((count + 1))
  file=resources/${name#*Resources/}
  if [ ! -f "$file" ]; then
    echo "FAIL: $name is named by the code but $file does not exist" >&2
    missing=1
  fi
done < <(grep -rhoE ':/?Resources/[A-Za-z0-9_./,+-]+\.(png|jpg|gif|ico|svg|qss|ttf)' \
           --include='*.cpp' --include='*.h' --include='*.in' --include='*.qss' \
           app automation connect model system views resources | sort -u)
[ "$count" -gt 20 ] || { echo "FAIL: only $count resource names found: the scan is broken" >&2; exit 1; }
# A path without the slash after the colon is no resource path to Qt.
if grep -rnE '":Resources/' --include='*.cpp' --include='*.h' app automation connect model system views; then
  echo "FAIL: a resource path above lacks the '/' after ':'" >&2
  missing=1
fi
[ "$missing" = 0 ] && echo "$count resource names, every one a file"
exit "$missing"
