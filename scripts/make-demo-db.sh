#!/usr/bin/env bash
# Makes a demo database for a first run: a new Jet 4 file holding table1 with one record per
# picture of our own making (a bitmap, a JPEG, a GIF, a placeable metafile), one value that is no
# picture, and an empty value, so every way the program shows a record can be seen at once.
#
#   bash scripts/make-demo-db.sh OUT.mdb
#
# The file is written by our own engine (mdbtool create, insert), checked (mdbtool check), and only
# then moved to OUT.mdb; an existing OUT.mdb is never replaced. mdbtool and picdemo are taken from
# the folder of OUT.mdb, else from build/bin.
set -euo pipefail

out="${1:?usage: make-demo-db.sh OUT.mdb}"
if [ -e "$out" ]; then
  echo "make-demo-db: $out exists; leaving it as it is" >&2
  exit 1
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
outdir="$(cd "$(dirname "$out")" && pwd)"

find_tool() {
  local name="$1" dir
  for dir in "$outdir" "$root/build/bin"; do
    if [ -x "$dir/$name" ]; then
      echo "$dir/$name"
      return 0
    fi
  done
  echo "make-demo-db: $name not found beside $out or in build/bin (build the project first)" >&2
  return 1
}
mdbtool="$(find_tool mdbtool)"
picdemo="$(find_tool picdemo)"

work="$(mktemp -d "$outdir/.demo-db.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/pictures"
"$picdemo" "$work/pictures"

"$mdbtool" create "$work/db2.mdb"
for picture in "$work"/pictures/*; do
  "$mdbtool" insert "$work/db2.mdb" table1 ris < "$picture"
done
"$mdbtool" check "$work/db2.mdb" >&2

# The move is within one folder, so OUT.mdb appears whole or not at all; -n keeps a file that
# someone else made in the meantime.
mv -n "$work/db2.mdb" "$out"
if [ -e "$work/db2.mdb" ]; then
  echo "make-demo-db: $out appeared meanwhile; leaving it as it is" >&2
  exit 1
fi
count="$(ls "$work/pictures" | wc -l)"
echo "make-demo-db: wrote $out with $count records" >&2
