#!/bin/sh
# Counts the user-space instructions skrub and the floor (bench/floor.c)
# spend per entry removed, under valgrind's callgrind, and prints them as
# markdown: each command's run on a tree less its run on an empty
# directory, over the entries the tree holds (its root apart).
#
#   bench/instructions.sh [options]
#     --shape ARGS    bench/gen.cpp's options for the tree (default
#                     "-n 40 -d 1 -f 999 -b 50": 40 directories of 999
#                     files, 40 000 entries, half the files *.bak)
#     --pattern PAT   also count a pass with the kill pattern PAT
#     --dir DIR       build the trees in a scratch directory made in DIR
#                     (default: a private tmpfs, mounted in a mount
#                     namespace of the run's own where root, else /dev/shm)
#     --skrub PATH    the program (default build/release/skrub)
#     --profile       keep the callgrind files and print skrub's functions
#                     by inclusive count (callgrind_annotate)
#
# Valgrind knows no getxattrat, so both commands read marks through
# /proc/self/fd/N/name, the way every kernel before 6.13 makes them.
set -eu

if [ -z "${SKRUB_INSN_NS:-}" ] && [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
    case " $* " in
    *" --dir "*) ;;
    *) exec env SKRUB_INSN_NS=1 unshare -m --propagation private sh "$0" "$@" ;;
    esac
fi

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
shape="-n 40 -d 1 -f 999 -b 50"
pattern=
dir=
skrub=$top/build/release/skrub
profile=0

while [ $# -gt 0 ]; do
    case $1 in
    --shape) shape=$2; shift ;;
    --pattern) pattern=$2; shift ;;
    --dir) dir=$2; shift ;;
    --skrub) skrub=$2; shift ;;
    --profile) profile=1 ;;
    *) sed -n '2,/^set/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    esac
    shift
done
for tool in valgrind g++ cc; do
    command -v $tool >/dev/null || { echo "instructions.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$skrub" ] || { echo "instructions.sh: no $skrub (cmake --workflow --preset release)" >&2; exit 1; }

work=$(mktemp -d /tmp/skrub-insn.XXXXXX)
mounted=
scratch=
cleanup() {
    [ -n "$scratch" ] && rm -rf "$scratch"
    [ -n "$mounted" ] && umount "$mounted"
    if [ "$profile" = 1 ]; then echo "callgrind files kept in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
if [ -n "$dir" ]; then
    scratch=$(mktemp -d "$dir/skrub-insn.XXXXXX")
elif [ -n "${SKRUB_INSN_NS:-}" ]; then
    mkdir "$work/fs"
    mount -t tmpfs -o size=1G,mode=700 skrub-insn "$work/fs"
    mounted=$work/fs
    scratch=$work/fs/s
    mkdir "$scratch"
else
    scratch=$(mktemp -d /dev/shm/skrub-insn.XXXXXX)
fi
g++ -O2 -pthread -o "$work/gen" "$here/gen.cpp"
cc -O2 -o "$work/floor" "$here/floor.c"

# count NAME SHAPE COMMAND...: the instructions of COMMAND run on a fresh
# tree built with SHAPE (empty: a directory alone); the tree goes in the
# command's place of "@".
count() {
    name=$1 args=$2
    shift 2
    tree=$scratch/t
    rm -rf "$tree"
    if [ -z "$args" ]; then mkdir "$tree"; else "$work/gen" $args "$tree"; fi
    entries=$(($(find "$tree" | wc -l) - 1))
    out=$work/$name.out
    dostree=$(printf '%s' "$tree" | tr / '\\')
    cmd=
    for a in "$@"; do
        case $a in
        @dos) cmd="$cmd $dostree" ;;
        @) cmd="$cmd $tree" ;;
        *) cmd="$cmd $a" ;;
        esac
    done
    # shellcheck disable=SC2086
    valgrind --tool=callgrind --callgrind-out-file="$out" $cmd >"$work/$name.lines" 2>"$work/$name.err" ||
        { cat "$work/$name.err" >&2; exit 1; }
    left=$(($(find "$tree" 2>/dev/null | wc -l)))
    ir=$(sed -n 's/^summary: *//p' "$out")
    printf '%s %s %s %s\n' "$name" "$entries" "$ir" "$left" >>"$work/counts"
}

: >"$work/counts"
# The empty run's count drifts with the processes the in-use snapshot
# reads: the median of three is taken.
for i in 1 2 3; do
    count skrub-empty$i "" "$skrub" @dos
    count floor-empty$i "" "$work/floor" @
done
for who in skrub floor; do
    median=$(awk -v k="$who-empty" 'index($1, k) == 1 { print $3 }' "$work/counts" | sort -n | sed -n 2p)
    printf '%s-empty 0 %s 0\n' "$who" "$median" >>"$work/counts"
done
count skrub-full "$shape" "$skrub" @dos
count floor-full "$shape" "$work/floor" @
if [ -n "$pattern" ]; then
    count skrub-pattern "$shape" "$skrub" @dos "$pattern"
    count floor-pattern "$shape" "$work/floor" @ "$pattern"
fi

echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs; Linux $(uname -r); $(valgrind --version)"
echo "skrub: $(git -C "$top" log -1 --format='%h %s' 2>/dev/null | cut -c1-100)"
echo "tree: gen $shape ($(awk '$1 == "skrub-full" { print $2 }' "$work/counts") entries)"
echo
echo "| command | entries | instructions | less the empty run | per entry | left |"
echo "|---|---:|---:|---:|---:|---:|"
awk '{ n[$1] = $2; ir[$1] = $3; left[$1] = $4 }
     END {
         split("skrub-full floor-full skrub-pattern floor-pattern", order, " ")
         for (i = 1; i <= 4; i++) {
             k = order[i]
             if (!(k in ir)) continue
             who = k; sub(/-.*/, "", who)
             e = ir[who "-empty"]
             mode = k ~ /pattern/ ? " (pattern)" : ""
             printf "| %s%s | %d | %d | %d | %.0f | %d |\n", who, mode, n[k], ir[k], ir[k] - e,
                    (ir[k] - e) / n[k], left[k]
         }
         printf "| skrub, empty run (median of 3) | 0 | %d | | | |\n", ir["skrub-empty"]
         printf "| floor, empty run (median of 3) | 0 | %d | | | |\n", ir["floor-empty"]
     }' "$work/counts"
if [ "$profile" = 1 ] && command -v callgrind_annotate >/dev/null; then
    echo
    callgrind_annotate --inclusive=yes "$work/skrub-full.out" 2>/dev/null | head -60
fi
