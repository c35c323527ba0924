# Shell helpers of the benchmark scripts (sourced): the median of numbers on standard input, one a
# line; the wall seconds of one run of a command (its standard output thrown away); the CPU
# seconds (user + system) of one run (a twentieth of twenty), which a loaded machine disturbs less than the wall's.
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
wall() {
  local s e
  s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}
cpu() {
  # GNU time counts in hundredths: 20 runs in one shell (whose children it counts too) and a share.
  local t
  t=$(mktemp)
  /usr/bin/time -o "$t" -f '%U %S' sh -c 'for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do "$@" >/dev/null; done' sh "$@"
  awk '{printf "%.5f\n", ($1 + $2) / 20}' "$t"
  rm -f "$t"
}
# ratio A B: A / B to three decimals.
ratio() { echo "scale=3; x = $1 / $2; if (x < 1) print 0; x" | bc -l; }
