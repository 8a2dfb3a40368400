#!/bin/sh
# Times a one-file run of skrub, and rm -rf on the same tree, while other
# processes hold descriptors open: the cost of the in-use snapshot taken at
# the start of every run. Prints a markdown table of medians.
#
#   bench/in_use.sh [options]
#     --holders LIST     holder processes, in turn (default 0,100,1000)
#     --descriptors M    descriptors each holder holds (default 200)
#     --distinct         each holder holds files of its own (default: the same M)
#     --runs N           timed runs per command (default 20)
#     --skrub PATH       the program (default build/release/skrub)
#     --compare PATH     time a second build too, as "skrub B"
#     --cpus LIST        also time skrub under taskset -c 0-(k-1) for each k
#     --syscalls         count skrub's system calls (strace -f) at each step
#     --results FILE     also append the table to FILE
#
# The holders live under /dev/shm/skb-hold and are stopped, by their pid,
# when the script ends; each also dies with it and after 600 s at most.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
holders_list=0,100,1000
descriptors=200
distinct=
runs=20
skrub=$top/build/release/skrub
compare=
cpus=
syscalls=0
results=

while [ $# -gt 0 ]; do
    case $1 in
    --holders) holders_list=$2; shift ;;
    --descriptors) descriptors=$2; shift ;;
    --distinct) distinct=--distinct ;;
    --runs) runs=$2; shift ;;
    --skrub) skrub=$2; shift ;;
    --compare) compare=$2; shift ;;
    --cpus) cpus=$2; shift ;;
    --syscalls) syscalls=1 ;;
    --results) results=$2; shift ;;
    *) sed -n '2,/^set/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    esac
    shift
done
command -v hyperfine >/dev/null || { echo "in_use.sh: hyperfine is missing" >&2; exit 1; }
[ -x "$skrub" ] || { echo "in_use.sh: no $skrub" >&2; exit 1; }

work=$(mktemp -d /tmp/skrub-inuse.XXXXXX)
holder_pid=
stop_holders() {
    if [ -n "$holder_pid" ]; then
        kill "$holder_pid" 2>/dev/null || true
        wait "$holder_pid" 2>/dev/null || true
        holder_pid=
    fi
}
trap 'stop_holders; rm -rf "$work" /dev/shm/skb-hold' EXIT
trap 'exit 1' INT TERM
g++ -O2 -o "$work/holders" "$here/holders.cpp"
tree=$work/t
prepare="mkdir -p $tree && touch $tree/f"

out=$work/table.md
{
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs; Linux $(uname -r); load $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "skrub: $(git -C "$top" log -1 --format='%h %s' 2>/dev/null || echo "$skrub")"
    echo "one-file tree in $work (tmpfs or not as /tmp is); each holder holds $descriptors descriptors${distinct:+ of its own files}; $runs runs, median"
    echo
    echo "| holders | descriptors held | command | median ms | min ms |"
    echo "|---:|---:|---|---:|---:|"
} > "$out"

time_one() {  # LABEL HOLDERS COMMAND...
    label=$1 n=$2
    shift 2
    hyperfine -N -w 3 -r "$runs" --prepare "sh -c '$prepare'" --export-json "$work/h.json" \
        "$*" >/dev/null 2>&1
    python3 - "$work/h.json" "$label" "$n" "$((n * descriptors))" >> "$out" <<'PY'
import json, statistics, sys
r = json.load(open(sys.argv[1]))["results"][0]["times"]
print(f"| {sys.argv[3]} | {sys.argv[4]} | {sys.argv[2]} | {statistics.median(r)*1e3:.1f} | {min(r)*1e3:.1f} |")
PY
}

for n in $(echo "$holders_list" | tr , ' '); do
    if [ "$n" -gt 0 ]; then
        "$work/holders" $distinct "$n" "$descriptors" /dev/shm/skb-hold 600 > "$work/ready" 2>&1 &
        holder_pid=$!
        i=0
        until grep -q ready "$work/ready"; do
            i=$((i + 1))
            [ $i -lt 600 ] || { echo "in_use.sh: holders did not start" >&2; exit 1; }
            sleep 0.1
        done
    fi
    cd "$work"
    time_one skrub "$n" "$skrub t"
    [ -z "$compare" ] || time_one "skrub B" "$n" "$compare t"
    for k in $(echo "$cpus" | tr , ' '); do
        time_one "skrub on $k CPUs" "$n" taskset -c "0-$((k - 1))" "$skrub" t
    done
    time_one "rm -rf" "$n" rm -rf t
    if [ "$syscalls" = 1 ] && command -v strace >/dev/null; then
        sh -c "$prepare"
        calls=$(strace -f -c -o "$work/strace" "$skrub" t >/dev/null 2>&1; awk '/total/ {print $4}' "$work/strace")
        echo "| $n | $((n * descriptors)) | system calls of skrub (strace -f) | $calls | |" >> "$out"
    fi
    cd "$top"
    stop_holders
done
cat "$out"
[ -z "$results" ] || cat "$out" >> "$results"
