#!/bin/bash
# Reading rows as text, each figure against its baselines from the same run (medians of 5 figures of 20 runs each,
# taken in turn; CPU seconds, user + system, since the machine is shared):
#   - `mdbtool rows` of 100,000 small rows (TSV, the default, with LENGTH:SHA256 of each picture;
#     CSV and JSON, which print the bytes) against `mdb-json` of the table and `cat` of the file;
#   - `mdbtool rows` of 100 values of 1 MiB against the same;
#   - `mdbtool tables` of a small file against `/bin/true` (what starting a process costs).
# Usage: bench/rows-bench.sh [BUILD_DIR [FILES_DIR]]   (FILES_DIR from bench/make-bench-files.sh,
# made there when absent; needs GNU time at /usr/bin/time and mdbtools)
set -euo pipefail
source "$(dirname "$(realpath "$0")")/timing.sh"  # median, cpu, ratio
build=$(realpath "${1:-build}")
files=${2:-$build/bench-files}
[ -f "$files/small_100k.mdb" ] || bash "$(dirname "$0")/make-bench-files.sh" "$files" "$build" >/dev/null
tool="$build/bin/mdbtool"

# each CMD...: five CPU figures of CMD, their median printed.
each() { for i in 1 2 3 4 5; do cpu "$@"; done | median; }

for file in small_100k lv_100x1MiB; do
  db="$files/$file.mdb"
  json=$(each mdb-json "$db" table1)
  cat_=$(each cat "$db")
  for format in tsv csv json; do
    t=$(each "$tool" rows --format=$format "$db" table1)
    echo "rows $file --format=$format: $t s; mdb-json $json s ($(ratio "$t" "$json")x, aim 0.2); cat $cat_ s ($(ratio "$t" "$cat_")x, aim 2)"
  done
done
start=$(each "$tool" tables "$files/small_1k.mdb")
true_=$(each /bin/true)
echo "tables small_1k: $start s; /bin/true $true_ s"
