#!/usr/bin/env bash
# Makes the databases the speed figures are measured on (nothing large is kept in the repository):
#   small_1k.mdb, small_100k.mdb   table1 with 1,000 / 100,000 rows of 16-byte ris values
#   lv_100x1MiB.mdb                table1 with 100 rows of 1 MiB ris values
#   small_1m.mdb                   with --large also: 1,000,000 rows of 16 bytes
#   small_10m.mdb                  with --huge only: 10,000,000 rows of 16 bytes (480 MiB)
# then checks each with mdbtools (mdb-json, the independent reader; mdb-export's row count for the
# files of a million rows and more) and our own checker.
#   bench/make-bench-files.sh [OUT_DIR] [BUILD_DIR] [--large | --huge]   (defaults: BUILD_DIR/bench-files, build)
# The values come from a fixed seed: every run makes the same rows.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${2:-$root/build}"
out="${1:-$build/bench-files}"
mode="${3:-}"
cmake --build "$build" --target make_bench_files mdbtool >/dev/null
"$build/bin/make_bench_files" "$out" $mode
case "$mode" in
  --large) files="small_1k:1000 small_100k:100000 lv_100x1MiB:100 small_1m:1000000" ;;
  --huge) files="small_10m:10000000" ;;
  *) files="small_1k:1000 small_100k:100000 lv_100x1MiB:100" ;;
esac
for entry in $files; do
  name="${entry%%:*}" want="${entry##*:}"
  if [ "$want" -ge 1000000 ]; then
    got="$(( $(mdb-export -b hex "$out/$name.mdb" table1 | wc -l) - 1 ))"  # less its header line
  else
    got="$(mdb-json "$out/$name.mdb" table1 | wc -l)"
  fi
  if [ "$got" != "$want" ]; then
    echo "make-bench-files: mdbtools read $got rows from $name.mdb, not $want" >&2
    exit 1
  fi
  "$build/bin/mdbtool" check "$out/$name.mdb"
done
echo "make-bench-files: files in $out, each read back whole by mdbtools"
