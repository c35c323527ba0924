#!/usr/bin/env bash
# Makes the databases the speed figures are measured on (nothing large is kept in the repository):
#   small_1k.mdb, small_100k.mdb   table1 with 1,000 / 100,000 rows of 16-byte ris values
#   lv_100x1MiB.mdb                table1 with 100 rows of 1 MiB ris values
# then checks each with mdbtools (mdb-json, the independent reader) and our own checker.
#   bench/make-bench-files.sh [OUT_DIR] [BUILD_DIR]   (defaults: BUILD_DIR/bench-files, build)
# The values come from a fixed seed: every run makes the same rows.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${2:-$root/build}"
out="${1:-$build/bench-files}"
cmake --build "$build" --target make_bench_files mdbtool >/dev/null
"$build/bin/make_bench_files" "$out"
for entry in small_1k:1000 small_100k:100000 lv_100x1MiB:100; do
  name="${entry%%:*}" want="${entry##*:}"
  got="$(mdb-json "$out/$name.mdb" table1 | wc -l)"
  if [ "$got" != "$want" ]; then
    echo "make-bench-files: mdb-json reads $got rows from $name.mdb, not $want" >&2
    exit 1
  fi
  "$build/bin/mdbtool" check "$out/$name.mdb"
done
echo "make-bench-files: files in $out, each read back whole by mdb-json"
