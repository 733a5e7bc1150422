#!/usr/bin/env bash
# Normalisation throughput: a stack of 32 float32 images of 2048 x 2048
# through atten_reffit and shift_sides, in megabytes per second of input
# read and of output written. The stack is made with fromdoubles; the files
# sit in the page cache, so the figures are the programs' own cost.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j8 >/dev/null
bin=build/bin

W=2048 H=2048 N=32
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/RI" "$work/out"

# One intensity image: a slow ramp with a disc of absorption in the middle;
# the stack repeats it.
perl -e '
  my ($w, $h) = @ARGV;
  for my $y (0 .. $h - 1) {
    my @row;
    for my $x (0 .. $w - 1) {
      my $r2 = ($x - $w / 2) ** 2 + ($y - $h / 2) ** 2;
      my $v = 1000 + 0.1 * $x + 0.05 * $y;
      $v *= 0.3 + 0.7 * sqrt($r2) / ($w / 2) if $r2 < ($w / 2.5) ** 2;
      push @row, $v;
    }
    print pack("d<*", @row);
  }' $W $H > "$work/one.bin"
{
  printf '%d\t%d\t%d\n' $W $H $N
  for ((i = 0; i < N; i++)); do cat "$work/one.bin"; done
} | "$bin/fromdoubles" - "$work/RI/%03d.tif" >/dev/null
rm "$work/one.bin"

inBytes=$(du -cb "$work"/RI/*.tif | tail -1 | cut -f1)
now() { date +%s.%N; }

run() {
  local program=$1; shift
  rm -f "$work"/out/*.tif
  local t0 t1
  t0=$(now)
  "$bin/$program" "$work/RI" - "$@" "$work/out" >/dev/null
  t1=$(now)
  local outBytes
  outBytes=$(du -cb "$work"/out/*.tif | tail -1 | cut -f1)
  awk -v p="$program" -v t0="$t0" -v t1="$t1" -v i="$inBytes" -v o="$outBytes" -v n=$N 'BEGIN { t = t1 - t0
    printf "%-14s %3d images  %6.2f s  %7.1f ms/image  read %6.1f MB/s  written %6.1f MB/s\n",
           p, n, t, 1000 * t / n, i / t / 1e6, o / t / 1e6 }'
}

echo "input: $N images of $W x $H float32, $((inBytes / 1000000)) MB"

# For scale: copying the stack's bytes, the floor of any read-and-write pass.
t0=$(now); cat "$work"/RI/*.tif > "$work/out/copy"; t1=$(now)
awk -v t0="$t0" -v t1="$t1" -v i="$inBytes" 'BEGIN { t = t1 - t0
  printf "%-14s %3s images  %6.2f s  %20s  read %6.1f MB/s\n", "cat (copy)", "", t, "", i / t / 1e6 }'
rm "$work/out/copy"
run atten_reffit 10 20 20
run shift_sides 20 20
