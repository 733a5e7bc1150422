# Shared by the benchmark scripts: runs a command once under /usr/bin/time
# and prints one row of figures, which bench/run.sh gathers into its table.
#
#   measure PROGRAM INPUT AMOUNT UNIT COMMAND...
#
# AMOUNT of UNIT is the work the command does (MB, images, updates ...);
# the row holds the wall time, AMOUNT per second and the peak resident
# memory. The command's standard output is dropped.

measure() {
    local program=$1 input=$2 amount=$3 unit=$4
    shift 4
    local times wall kib
    times=$(mktemp)
    /usr/bin/time -f '%e %M' -o "$times" "$@" >/dev/null
    read -r wall kib <"$times"
    rm -f "$times"
    awk -v p="$program" -v i="$input" -v a="$amount" -v u="$unit" -v t="$wall" -v k="$kib" 'BEGIN {
        rate = t > 0 ? sprintf("%.4g %s/s", a / t, u) : "-"
        printf "row\t%s\t%s\t%.2f\t%s\t%.1f\n", p, i, t, rate, k / 1024 }'
}

# For a comparison with another build: builds this one and sets new (its
# bin/), tools (its tools/) and base (BASE_BIN, the other build's bin/).
against_base() {
    cmake --build build -j8 >/dev/null
    new=$PWD/build/bin
    tools=$PWD/build/tools
    base=${BASE_BIN:?BASE_BIN must name the bin folder of the build to compare with}
    base=$(cd "$base" && pwd)
}
