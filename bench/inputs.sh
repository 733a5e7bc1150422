#!/usr/bin/env bash
# What keeping the inputs costs, against the programs of other builds
# (BASE_BIN=DIR, the bin/ of the build to compare with; OTHER_BIN=DIR, a
# second one, optional):
#   - in-place normalisation, where every image is written beside its old
#     file and put in its place once whole: 10,000 images of 64 x 16 and 32
#     images of 2048 x 2048 (float32);
#   - normalisation into an empty folder and over existing outputs that are
#     no inputs, and every other program on valid input.
# Each round prepares the files (a fresh copy of the stack, or an emptied
# output folder) and syncs, untimed, then times each build once; the builds
# take turns, the first of each round rotating. Figures are medians over
# the rounds: each build's time, and the ratio new/base (and new/other) of
# the rounds, with their range.
#
#   BASE_BIN=DIR [OTHER_BIN=DIR] [ONLY=TEXT] bench/inputs.sh [ROUNDS]
# (default 9 rounds; ONLY keeps the cases whose label holds TEXT)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
against_base
other=${OTHER_BIN:-}
[ -z "$other" ] || other=$(cd "$other" && pwd)
rounds=${1:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A stack of n copies of one w x h image, made by fromdoubles into a folder.
stack() {
    local w=$1 h=$2 n=$3 dir=$4
    mkdir "$dir"
    perl -e '
      my ($w, $h, $n) = @ARGV;
      my @v;
      for my $y (0 .. $h - 1) {
        for my $x (0 .. $w - 1) {
          my $r2 = ($x - $w / 2) ** 2 + ($y - $h / 2) ** 2;
          my $p = 1000 + 0.1 * $x + 0.05 * $y;
          $p *= 0.3 + 0.7 * sqrt($r2) / ($w / 2) if $r2 < ($w / 2.5) ** 2;
          push @v, $p;
        }
      }
      my $one = pack("d<*", @v);
      print "$w\t$h\t$n\n";
      print $one for 1 .. $n;' "$w" "$h" "$n" | "$new/fromdoubles" - "$dir/%05d.tif" >/dev/null
}

ns() { date +%s%N; }

# One timed run of the command text with BIN set to a build's folder.
timed() {
    local BIN=$1 cmd=$2 t0 t1
    t0=$(ns)
    eval "$cmd" >/dev/null 2>&1
    t1=$(ns)
    echo $((t1 - t0))
}

median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# The median of a list of ratios and their range: "m (lo .. hi)".
ratios() {
    local sorted
    sorted=$(printf '%s\n' "$@" | sort -g)
    printf '%.3f (%.3f .. %.3f)' "$(median <<<"$sorted")" "$(head -1 <<<"$sorted")" "$(tail -1 <<<"$sorted")"
}

# pair LABEL PREP CMD: PREP, untimed, before each timed run of CMD.
pair() {
    local label=$1 prep=$2 cmd=$3 i k j
    [[ -z ${ONLY:-} || $label == *$ONLY* ]] || return 0
    local -a bins=("$base" "$new") names=(base new)
    [ -z "$other" ] || { bins=("$base" "$other" "$new"); names=(base other new); }
    local nb=${#bins[@]}
    local -a times=() rb=() ro=()
    for ((i = 0; i < rounds; i++)); do
        local -a t=()
        for ((k = 0; k < nb; k++)); do
            j=$(((i + k) % nb))
            eval "$prep"; sync
            t[j]=$(timed "${bins[j]}" "$cmd")
        done
        for ((k = 0; k < nb; k++)); do times[k * rounds + i]=${t[k]}; done
        rb+=("$(awk -v n="${t[nb - 1]}" -v b="${t[0]}" 'BEGIN { printf "%.4f", n / b }')")
        [ -z "$other" ] || ro+=("$(awk -v n="${t[2]}" -v b="${t[1]}" 'BEGIN { printf "%.4f", n / b }')")
    done
    local line
    line=$(printf '%-44s' "$label")
    for ((k = 0; k < nb; k++)); do
        line+=$(printf ' %s %7.3f s ' "${names[k]}" \
            "$(printf '%s\n' "${times[@]:k * rounds:rounds}" | median | awk '{ print $1 / 1e9 }')")
    done
    line+="  new/base $(ratios "${rb[@]}")"
    [ -z "$other" ] || line+="  new/other $(ratios "${ro[@]}")"
    echo "$line"
}

echo "making the inputs ..."
stack 64 16 10000 small
stack 2048 2048 32 large
perl -e 'print "512\t90\n"; print pack("d<*", map { sin($_ / 97) ** 2 } 0 .. 512 * 90 - 1)' > sg.bin
"$new/dumpdoubles" small - small.bin >/dev/null 2>&1
echo "size 512 64 fill 2 100 fill 1 200 again $((20 * 65 - 1))" | "$tools/hiswrite" scan.his
printf '1024 256\n' > t.txt
perl -e 'print join(" ", map { ($_ % 997) / 8 } 0 .. 1024 * 256 - 1), "\n"' >> t.txt
mkdir out RI RR
echo "rounds: $rounds, new: $new, base: $base${other:+, other: $other}"

pair "in place: 10,000 images of 64 x 16" \
    'rm -rf in; cp -a small in' '$BIN/atten_reffit in - 4 8 8 in'
pair "in place: 32 images of 2048 x 2048" \
    'rm -rf in; cp -a large in' '$BIN/atten_reffit in - 10 20 20 in'
pair "over outputs: 10,000 images of 64 x 16" \
    'rm -rf out; cp -a small out' '$BIN/atten_reffit small - 4 8 8 out'
pair "over outputs: 32 images of 2048 x 2048" \
    'rm -rf out; cp -a large out' '$BIN/atten_reffit large - 10 20 20 out'
pair "empty folder: 10,000 images of 64 x 16" \
    'rm -rf out; mkdir out' '$BIN/atten_reffit small - 4 8 8 out'
pair "empty folder: 32 images of 2048 x 2048" \
    'rm -rf out; mkdir out' '$BIN/atten_reffit large - 10 20 20 out'
pair "framemoments: 20 views of 64 frames 512x64" \
    'rm -rf RI RR; mkdir RI RR' '$BIN/framemoments scan.his 65 20 2 RI RR'
pair "sinoatten_refmean: 32 x 2048 x 2048" \
    'rm -f sg2.bin' '$BIN/sinoatten_refmean large - 10 20 20 1000 sg2.bin'
pair "sinocopy: 10,000 x 64 x 16" \
    'rm -f sg3.bin' '$BIN/sinocopy small - 8 sg3.bin'
pair "cbpslice_chesler: 512 samples, 90 views" \
    'rm -f slice.tif' '$BIN/cbpslice_chesler sg.bin 1 -255.5 0 slice.tif'
pair "dumpdoubles: 32 x 2048 x 2048" \
    'rm -f large.bin' '$BIN/dumpdoubles large - large.bin'
pair "fromdoubles: 10,000 images of 64 x 16" \
    'rm -rf out; mkdir out' '$BIN/fromdoubles small.bin out/%05d.tif'
pair "fromtext: one image of 1024 x 256" \
    'rm -f t.tif' '$BIN/fromtext t.txt t.tif'
