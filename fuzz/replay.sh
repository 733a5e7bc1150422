#!/usr/bin/env bash
# Runs every committed corpus file through its target program (fuzz/targets)
# from the given bin directory. A run fails when it ends by a signal or a
# timeout, exits with a status other than 0 or 1, or prints a sanitizer
# report. Prints one line per failure and a summary; exits 1 on any failure.
#
#   fuzz/replay.sh BIN_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:?usage: replay.sh BIN_DIR}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/RI" "$scratch/RR"

passed=0
failed=0

# Runs one input; the remaining arguments are the target's words.
replay() {
    local input=$1 how=$2 program=$3
    shift 3
    local args=() word
    for word in "$@"; do
        word=${word//@@/$input}
        word=${word//\{stack\}/$here/stack}
        args+=("${word//\{out\}/$scratch}")
    done
    local status
    if [[ $how == stdin ]]; then
        timeout 20 "$bin/$program" "${args[@]}" <"$input" >/dev/null 2>"$scratch/err"
    else
        timeout 20 "$bin/$program" "${args[@]}" </dev/null >/dev/null 2>"$scratch/err"
    fi
    status=$?
    if [[ $status -gt 1 ]] || grep -qE 'ERROR: AddressSanitizer|runtime error:' "$scratch/err"; then
        echo "FAIL status $status: $program ${args[*]}"
        head -n 20 "$scratch/err"
        failed=$((failed + 1))
    else
        passed=$((passed + 1))
    fi
}

while read -r name how program rest; do
    [[ -z $name || $name == \#* ]] && continue
    read -ra words <<<"$rest"
    for input in "$here/corpus/$name"/*; do
        [[ -f $input ]] && replay "$input" "$how" "$program" "${words[@]}"
    done
done <"$here/targets"

echo "corpus replay: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
