#!/bin/bash
# Loading 1,000 JPEG pictures of about 35 KB into table1 of a new database:
#   - `mdbtool import FILE table1 ris DIR`: every file in one post (the bulk loader);
#   - against the same pictures loaded by `mdbtool insert`, one process and one post a picture;
#   - and, when REFERENCE names a command, against it: it is run as `$REFERENCE FILE DIR` on a
#     database made the same way, and must add a row to table1 for each file of DIR, the bytes in
#     ris (a loader over another Access library in one process, say), whose time is the aim.
# Each figure is the median of 3 runs, wall seconds and CPU seconds (user + system, the process and
# its children); ratios are import's figure over the other's. Every loaded file is checked: row
# count, and `check` clean.
# Usage: [REFERENCE="cmd ..."] bench/import-bench.sh [BUILD_DIR]   (needs cjpeg and GNU time)
set -euo pipefail
source "$(dirname "$(realpath "$0")")/timing.sh"  # median, ratio
build=${1:-build}
tool=$(realpath "$build/bin/mdbtool")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# Pictures of noise with smooth rows, 260x195, quality 80: about 35 KB each, all different.
mkdir pictures
python3 - <<'EOF'
import os
w, h = 260, 195
for i in range(1000):
    rows = []
    for y in range(h):  # every fourth row smooth, the others noise
        if y % 4 == 0:
            rows.append(bytes(v for x in range(w) for v in (x % 256, y % 256, i % 256)))
        else:
            rows.append(os.urandom(w * 3))
    open("pictures/%04d.ppm" % i, "wb").write(b"P6\n%d %d\n255\n" % (w, h) + b"".join(rows))
EOF
for p in pictures/*.ppm; do cjpeg -quality 80 "$p" > "${p%.ppm}.jpg"; rm "$p"; done
bytes=$(cat pictures/*.jpg | wc -c)
echo "1000 JPEG files, $((bytes / 1000)) bytes on average"

# seconds LABEL CMD...: runs CMD on a new database db.mdb three times; prints "WALL CPU" medians.
seconds() {
  local label=$1 walls=() cpus=() t
  shift
  t=$(mktemp)
  for i in 1 2 3; do
    rm -f db.mdb db.mdb-journal
    "$tool" create db.mdb
    sync
    /usr/bin/time -o "$t" -f '%e %U %S' "$@" >/dev/null 2>&1
    local n
    n=$("$tool" count db.mdb table1)
    [ "$n" = 1000 ] || { echo "$label: $n rows, not 1000" >&2; exit 1; }
    "$tool" check db.mdb >/dev/null || { echo "$label: check found a problem" >&2; exit 1; }
    walls+=("$(awk '{print $1}' "$t")")
    cpus+=("$(awk '{printf "%.2f\n", $2 + $3}' "$t")")
  done
  rm -f "$t"
  echo "$(printf '%s\n' "${walls[@]}" | median) $(printf '%s\n' "${cpus[@]}" | median)"
}

read -r iw ic < <(seconds import "$tool" import db.mdb table1 ris pictures)
echo "mdbtool import (one process, one post): ${iw} s wall, ${ic} s CPU"
read -r lw lc < <(seconds insert sh -c 'for f in pictures/*.jpg; do "$0" insert db.mdb table1 ris < "$f"; done' "$tool")
echo "mdbtool insert, a process a picture:    ${lw} s wall, ${lc} s CPU; import / insert: wall $(ratio "$iw" "$lw"), CPU $(ratio "$ic" "$lc")"
if [ -n "${REFERENCE:-}" ]; then
  read -r rw rc < <(seconds reference sh -c "$REFERENCE db.mdb pictures")
  echo "reference ($REFERENCE): ${rw} s wall, ${rc} s CPU; import / reference: wall $(ratio "$iw" "$rw"), CPU $(ratio "$ic" "$rc") (aim <= 1)"
fi
