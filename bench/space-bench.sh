#!/bin/bash
# Space and streaming figures of the write path, each against its baseline from the same run:
#   - file size after 100 replacements of a 1 MiB picture by `mdbtool put` (freed pages reused)
#     against the live data plus 1 MiB;
#   - file size after 20 pictures of 1 MiB and after deleting the last 10 (free end given back);
#   - `mdbtool get` of a 20 MiB value against `cat` of a 20 MiB file (median wall of 5);
#   - `mdbtool put` of 20 MiB from a pipe against `dd bs=1M conv=fsync` of it (median wall of 5);
#   - peak resident memory of `mdbtool insert` refusing a 2.2 GB pipe (aim: under 64 MiB).
# Usage: bench/space-bench.sh [BUILD_DIR]   (needs GNU time at /usr/bin/time)
set -euo pipefail
source "$(dirname "$(realpath "$0")")/timing.sh"  # median, wall
build=${1:-build}
tool=$(realpath "$build/bin/mdbtool")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"


head -c $((1 << 20)) /dev/urandom > 1MiB
"$tool" create db.mdb
"$tool" insert db.mdb table1 ris < 1MiB
base=$(stat -c %s db.mdb)
for i in $(seq 1 100); do head -c $((1 << 20)) /dev/urandom | "$tool" put db.mdb table1 ris 0; done
size=$(stat -c %s db.mdb)
echo "100 replacements of 1 MiB: file $size bytes, after the first insert $base; ratio to live data + 1 MiB: $(echo "$size / ($base + 1048576)" | bc -l | cut -c1-5) (aim <= 1.1)"
"$tool" check db.mdb && echo "check: clean"

"$tool" create tail.mdb
for i in $(seq 1 20); do "$tool" insert tail.mdb table1 ris < 1MiB; done
full=$(stat -c %s tail.mdb)
for i in $(seq 19 -1 10); do "$tool" delete tail.mdb table1 "$i"; done
echo "20 pictures of 1 MiB, the last 10 deleted: file $full -> $(stat -c %s tail.mdb) bytes"
"$tool" check tail.mdb && echo "check: clean"

head -c $((20 << 20)) /dev/urandom > 20MiB
"$tool" create big.mdb
"$tool" insert big.mdb table1 ris < 20MiB
get=$(for i in 1 2 3 4 5; do wall sh -c "'$tool' get big.mdb table1 ris 0 > out.bin"; done | median)
cmp -s out.bin 20MiB || { echo "get: wrong bytes"; exit 1; }
cat_=$(for i in 1 2 3 4 5; do wall sh -c "cat 20MiB > out.bin"; done | median)
echo "get 20 MiB: $get s; cat: $cat_ s; ratio $(echo "$get / $cat_" | bc -l | cut -c1-5) (aim <= 1.5)"

put=$(for i in 1 2 3 4 5; do wall sh -c "cat 20MiB | '$tool' put big.mdb table1 ris 0"; done | median)
dd_=$(for i in 1 2 3 4 5; do rm -f dd.out; wall sh -c "cat 20MiB | dd of=dd.out bs=1M iflag=fullblock conv=fsync status=none"; done | median)
echo "put 20 MiB: $put s; dd bs=1M conv=fsync: $dd_ s; ratio $(echo "$put / $dd_" | bc -l | cut -c1-5) (aim <= 2)"

"$tool" create pipe.mdb
rss=$( { head -c 2200000000 /dev/zero | /usr/bin/time -f '%M' "$tool" insert pipe.mdb table1 ris 2>&1 >/dev/null || true; } | tail -1)
echo "2.2 GB pipe refused: peak resident $((rss / 1024)) MiB (aim < 64); file $(stat -c %s pipe.mdb) bytes"
