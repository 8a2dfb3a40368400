#!/bin/sh
# Times skrub.exe under Wine on 10 000 files in 20 directories, the tree
# made from the Linux side in the prefix's C: drive before every run (the
# server warm, the tree synced), and prints each run's seconds and the
# median.
#
#   bench/wine.sh PREFIX SKRUB_EXE [RUNS]   (default 5 runs)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(realpath "$1")
exe=$2
runs=${3:-5}
base="$prefix/drive_c/skrub-bench-$$"
trap 'rm -rf "$base"' EXIT
"$here/../tests/win32/wine-run" "$prefix" "$exe" >/dev/null 2>&1 || true  # warm
times=
i=0
while [ $i -lt "$runs" ]; do
    rm -rf "$base"
    mkdir -p "$base/t"
    (cd "$base/t" && for d in $(seq -w 0 19); do
        mkdir "d$d" && (cd "d$d" && seq -w 1 500 | sed 's/^/f/' | xargs touch)
    done)
    sync
    start=$(date +%s%N)
    "$here/../tests/win32/wine-run" "$prefix" "$exe" "C:\\skrub-bench-$$\\t" >/dev/null
    end=$(date +%s%N)
    [ ! -e "$base/t" ] || { echo "wine.sh: the tree stayed" >&2; exit 1; }
    t=$(echo "$start $end" | awk '{printf "%.2f", ($2 - $1) / 1e9}')
    echo "run $i: $t s"
    times="$times $t"
    i=$((i + 1))
done
echo "$times" | tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {print "median: " a[int((NR+1)/2)] " s"}'
