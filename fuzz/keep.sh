#!/usr/bin/env bash
# Adds to fuzz/corpus/<target>/ the fewest small queue entries of the last
# run.sh that reach program edges the committed corpus does not: greedy,
# most new edges first, at most MAX new files per target, each at most
# 1 KiB and cheap to replay: a run under 0.3 s and 300 MB that asks for no
# block above 256 MB (the replay has no allocation cap). Files are named
# afl-<hash>; review and commit them.
#
#   fuzz/keep.sh [MAX [TARGET ...]]
set -euo pipefail
source "$(dirname "$0")/common.sh"
max=${1:-30}
shift $(($# > 0 ? 1 : 0))

keep() {
    local name=$1 how=$2 program=$3
    shift 3
    local maps=$work/$name.maps
    rm -rf "$maps"
    mkdir -p "$maps/old" "$maps/new" "$maps/candidates"
    find "$work/$name/default/queue" -maxdepth 1 -type f -size -1025c \
        -exec cp {} "$maps/candidates/" \;
    afl-showmap -q -e -t 1000 -m none -i "$here/corpus/$name" -o "$maps/old" \
        -- "$bin/$program" "$@" </dev/null >/dev/null 2>&1 || true
    afl-showmap -q -e -t 1000 -m none -i "$maps/candidates" -o "$maps/new" \
        -- "$bin/$program" "$@" </dev/null >/dev/null 2>&1 || true
    python3 - "$maps" "$here/corpus/$name" "$max" "$how" "$bin/$program" "$@" <<'PY'
import hashlib, os, shutil, subprocess, sys, time
maps, corpus, most, how = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
command = sys.argv[5:]

# A larger block makes the sanitizer end the run with a report.
env = dict(os.environ, ASAN_OPTIONS=os.environ['ASAN_OPTIONS']
           .replace('allocator_may_return_null=1', 'allocator_may_return_null=0')
           .replace('max_allocation_size_mb=2048', 'max_allocation_size_mb=256'))

def cheap(path):
    args = [a.replace('@@', path) for a in command]
    with open(path if how == 'stdin' else os.devnull, 'rb') as stdin:
        start = time.monotonic()
        p = subprocess.Popen(args, stdin=stdin, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(p.pid, 0)
    return (os.waitstatus_to_exitcode(status) in (0, 1) and
            time.monotonic() - start < 0.3 and usage.ru_maxrss < 300 * 1024)

def edges(d):
    out = {}
    for f in os.listdir(d):
        with open(os.path.join(d, f)) as t:
            out[f] = {line.split(':')[0] for line in t if line.strip()}
    return out
covered = set().union(*edges(os.path.join(maps, 'old')).values())
pool = {f: e for f, e in edges(os.path.join(maps, 'new')).items()
        if cheap(os.path.join(maps, 'candidates', f))}
size = lambda f: os.path.getsize(os.path.join(maps, 'candidates', f))
kept = 0
while kept < most:
    best = max(pool, key=lambda f: (len(pool[f] - covered), -size(f)), default=None)
    if best is None or not pool[best] - covered:
        break
    covered |= pool.pop(best)
    src = os.path.join(maps, 'candidates', best)
    data = open(src, 'rb').read()
    shutil.copyfile(src, os.path.join(corpus, 'afl-' + hashlib.sha1(data).hexdigest()[:10]))
    kept += 1
print(f'{os.path.basename(corpus)}: {kept} kept, {len(covered)} edges')
PY
}

each_target keep "$@"
