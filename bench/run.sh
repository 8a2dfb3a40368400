#!/bin/sh
# Times skrub against rm -rf, stdbuf -oL rm -rfv, find -delete and the
# floor (bench/floor.c, the least a remover that honours DOS marks does)
# with hyperfine, the tree rebuilt and synced before every timed run, and
# prints a markdown table of medians, microseconds per entry and ratios;
# the empty shape, what each command costs apart from its entries, has a
# table of its own, one row per file system.
#
#   bench/run.sh [options]
#     --fs LIST       ext4,tmpfs,ntfs,fuse (default ext4,tmpfs: /tmp and
#                     /dev/shm); ntfs is an ntfs-3g mount of an image made
#                     with mkntfs, fuse a bindfs mount of a directory in
#                     /tmp: both need root and run in a mount namespace of
#                     their own, on the shapes empty,wide10k,bushy unless
#                     --shapes says otherwise
#     --shapes LIST   empty,wide,bushy,flat,chain (default all five)
#     --big           add the 1 000 000-entry wide shape
#     --rounds R      hyperfine sessions per shape, taken in turn (default 3)
#     --runs N        timed runs per command and round (default 2; bushy and
#                     chain 3N; 1 000 000 entries 1)
#     --no-patterns   skip the kill-pattern runs
#     --attrs PCT     mark PCT% of the files read-only+archived
#     --memory        measure peak resident size at 10 000 and 1 000 000 entries
#     --syscalls      append bench/syscalls.sh's counts
#     --skrub PATH    the program (default build/release/skrub)
#     --label TEXT    what was built, for the report (default: git HEAD)
#     --compare PATH  time a second build too, as "skrub B"
#     --results FILE  also write the tables, with date and machine, to FILE
#     --name NAME     build the trees in /tmp/NAME and /dev/shm/NAME (default
#                     skb); runs at the same time each need their own
#
# Shapes: empty, a directory with nothing in it (what a run costs apart
# from its entries); wide, 100 directories of 999 files (wide10k, 10 of
# them); bushy, 10 entries
# in every directory, 4 levels; flat, one directory of 100 000 files;
# chain, 100 nested directories "a" of 100 files each; half the files are
# *.bak.
set -eu

# FUSE mounts are made in a mount namespace of the run's own.
if [ -z "${SKRUB_BENCH_NS:-}" ] && [ "$(id -u)" = 0 ]; then
    prev=
    for arg in "$@"; do
        if [ "$prev" = --fs ]; then
            case ,$arg, in
            *,ntfs,* | *,fuse,*)
                exec env SKRUB_BENCH_NS=1 unshare -m --propagation private sh "$0" "$@" ;;
            esac
        fi
        prev=$arg
    done
fi

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
fss=ext4,tmpfs
shapes=empty,wide,bushy,flat,chain
big=0
rounds=3
runs=2
patterns=1
attrs=0
memory=0
syscalls=0
skrub=$top/build/release/skrub
results=
label=
compare=
name=skb
shapes_given=0

while [ $# -gt 0 ]; do
    case $1 in
    --fs) fss=$2; shift ;;
    --shapes) shapes=$2; shapes_given=1; shift ;;
    --big) big=1 ;;
    --rounds) rounds=$2; shift ;;
    --runs) runs=$2; shift ;;
    --no-patterns) patterns=0 ;;
    --attrs) attrs=$2; shift ;;
    --memory) memory=1 ;;
    --syscalls) syscalls=1 ;;
    --skrub) skrub=$2; shift ;;
    --results) results=$2; shift ;;
    --label) label=$2; shift ;;
    --name) name=$2; shift ;;
    --compare) compare=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift ;;
    *) sed -n '2,/^set/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    esac
    shift
done
[ "$big" = 1 ] && shapes=$shapes,wide1m

case ,$fss, in
*,ntfs,* | *,fuse,*)
    [ "$(id -u)" = 0 ] || { echo "run.sh: ntfs and fuse need root" >&2; exit 1; }
    [ -n "${SKRUB_BENCH_NS:-}" ] || { echo "run.sh: no mount namespace of its own" >&2; exit 1; }
    for tool in mkntfs ntfs-3g bindfs; do
        command -v $tool >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 1; }
    done
    ;;
esac

for tool in hyperfine stdbuf find g++ cc python3; do
    command -v $tool >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 1; }
done
skrub=$(cd "$(dirname "$skrub")" && pwd)/$(basename "$skrub")
[ -x "$skrub" ] || { echo "run.sh: no $skrub (cmake --workflow --preset release)" >&2; exit 1; }

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
procs_start=$(ls /proc | grep -c '^[0-9]')
work=$(mktemp -d /tmp/skrub-bench.XXXXXX)
mounted=
cleanup() {
    for m in $mounted; do umount "$m" 2>/dev/null || umount -l "$m"; done
    rm -rf "$work" "/tmp/$name/t" "/dev/shm/$name/t" "/tmp/$name-ntfs" "/tmp/$name-fuse"
}
trap cleanup EXIT
gen=$work/gen
g++ -O2 -pthread -o "$gen" "$here/gen.cpp"
floor=$work/floor
cc -O2 -o "$floor" "$here/floor.c"
data=$work/medians.tsv
: >"$data"

fs_root() {
    case $1 in
    ext4) echo "/tmp/$name" ;;
    tmpfs) echo "/dev/shm/$name" ;;
    ntfs) echo "/tmp/$name-ntfs/m" ;;
    fuse) echo "/tmp/$name-fuse/m" ;;
    *) echo "run.sh: unknown file system $1" >&2; exit 2 ;;
    esac
}

# The mount behind an ntfs or fuse root, made once.
mount_fs() {
    case $1 in
    ntfs)
        mkdir -p "/tmp/$name-ntfs/m"
        truncate -s 4G "/tmp/$name-ntfs/img"
        mkntfs -F -Q -q "/tmp/$name-ntfs/img" >/dev/null 2>&1
        ntfs-3g "/tmp/$name-ntfs/img" "/tmp/$name-ntfs/m"
        mounted="/tmp/$name-ntfs/m $mounted"
        ;;
    fuse)
        mkdir -p "/tmp/$name-fuse/back" "/tmp/$name-fuse/m"
        bindfs "/tmp/$name-fuse/back" "/tmp/$name-fuse/m"
        mounted="/tmp/$name-fuse/m $mounted"
        ;;
    esac
}

# Generator options per shape; half the files are *.bak.
shape_args() {
    case $1 in
    empty) echo "" ;;                            # root alone
    wide) echo "-j 8 -n 100 -d 1 -f 999" ;;      # 100 dirs of 999 files
    bushy) echo "-j 8 -n 10 -d 3 -f 10" ;;       # 10 per directory, 4 levels
    flat) echo "-f 100000" ;;                    # one directory
    chain) echo "-c 100 -f 100" ;;               # 100 levels "a", 100 files each
    wide1m) echo "-j 8 -n 1000 -d 1 -f 999" ;;   # 1000 dirs of 999 files
    wide10k) echo "-j 8 -n 10 -d 1 -f 999" ;;    # 10 dirs of 999 files
    *) echo "run.sh: unknown shape $1" >&2; exit 2 ;;
    esac
}

shape_runs() {
    case $1 in
    empty) echo $((runs * 10)) ;;
    bushy | chain) echo $((runs * 3)) ;;
    wide1m) echo 1 ;;
    *) echo "$runs" ;;
    esac
}

dos() {
    printf '%s' "$1" | tr / '\\'
}

# Builds the tree once and checks it: its entry count, and that the
# longest full path fits skrub's 255 characters.
check_tree() {
    tree=$1
    set -- $(find "$tree" | awk '{ n++; if (length($0) > m) m = length($0) }
                                 END { print n - 1, m }')
    if [ "$2" -gt 255 ]; then
        echo "run.sh: $tree holds a path of $2 characters" >&2
        exit 1
    fi
    echo "$1"
}

# Rounds of hyperfine sessions, so that the commands take turns while the
# machine's load drifts; appends "fs shape mode entries name median" rows,
# the median over the runs of every round.
bench() {
    fs=$1 shape=$2 mode=$3 entries=$4
    shift 4
    json=$work/$fs-$shape-$mode
    round=1
    while [ $round -le "$rounds" ]; do
        hyperfine -N -i --runs "$(shape_runs "$shape")" --prepare "sh $prep" \
            --export-json "$json.$round.json" "$@" >&2
        round=$((round + 1))
    done
    python3 - "$fs" "$shape" "$mode" "$entries" "$json".*.json >>"$data" <<'EOF'
import json, statistics, sys
fs, shape, mode, entries = sys.argv[1:5]
times = {}
for path in sys.argv[5:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
for name, t in times.items():
    q = statistics.quantiles(t, n=4) if len(t) > 1 else [t[0]] * 3
    print(fs, shape, mode, entries, name, statistics.median(t), q[0], q[2], sep="\t")
EOF
}

# The run of skrub, or of the floor, on a fresh tree must leave what rm and
# find would.
sanity() {
    mode=$1 who=$2
    sh "$prep"
    if [ "$who" = skrub ]; then
        set -- "$skrub" "$dostree"
    else
        set -- $floor_cmd "$tree"
    fi
    if [ "$mode" = full ]; then
        "$@" >/dev/null || true
        [ ! -e "$tree" ] && return 0
    else
        "$@" '*.bak' >/dev/null || true
        left=$(find "$tree" -iname '*.bak' | wc -l)
        kept=$(find "$tree" -type f | wc -l)
        [ "$left" = 0 ] && [ "$kept" = "$want_kept" ] && return 0
    fi
    echo "run.sh: $who did not finish the $mode run on $tree" >&2
    echo "$fs	$shape	$mode	-	sanity	$who" >>"$data"
}

for fs in $(echo "$fss" | tr , ' '); do
    base=$(fs_root "$fs")
    fs_shapes=$shapes
    floor_cmd=$floor
    [ "$fs" = ntfs ] && floor_cmd="$floor -N"
    case $fs in
    ntfs | fuse)
        mount_fs "$fs"
        [ "$shapes_given" = 1 ] || fs_shapes=empty,wide10k,bushy
        ;;
    esac
    mkdir -p "$base"
    case $fs/$(stat -f -c %T "$base") in
    ext4/ext2/ext3 | tmpfs/tmpfs | ntfs/fuseblk | fuse/fuse*) ;;
    *) echo "run.sh: $base is not on $fs" >&2 ;;
    esac
    tree=$base/t
    dostree=$(dos "$tree")
    for shape in $(echo "$fs_shapes" | tr , ' '); do
        prep=$work/prep-$fs-$shape.sh
        args="$(shape_args "$shape") -b 50 -r $attrs"
        printf 'rm -rf %s\n%s %s %s\nsync\n' "$tree" "$gen" "$args" "$tree" >"$prep"
        sh "$prep"
        entries=$(check_tree "$tree")
        want_kept=$(find "$tree" -type f ! -iname '*.bak' | wc -l)
        echo "== $fs $shape: $entries entries" >&2

        sanity full skrub
        sanity full floor
        set --
        [ -n "$compare" ] && set -- -n "skrub B" "$compare '$dostree'"
        bench "$fs" "$shape" full "$entries" \
            -n skrub "$skrub '$dostree'" "$@" \
            -n "rm -rf" "rm -rf $tree" \
            -n "stdbuf -oL rm -rfv" "stdbuf -oL rm -rfv $tree" \
            -n "find -delete" "find $tree -delete" \
            -n floor "$floor_cmd $tree"
        if [ "$patterns" = 1 ] && [ "$entries" -gt 0 ]; then
            sanity pattern skrub
            sanity pattern floor
            set --
            [ -n "$compare" ] && set -- -n "skrub B *.bak" "$compare '$dostree' '*.bak'"
            bench "$fs" "$shape" pattern "$entries" \
                -n "skrub *.bak" "$skrub '$dostree' '*.bak'" "$@" \
                -n "find *.bak; find -empty" \
                "sh -c \"find $tree -iname '*.bak' -delete; find $tree -depth -type d -empty -delete\"" \
                -n "floor *.bak" "$floor_cmd $tree '*.bak'"
        fi
        rm -rf "$tree"
    done
done

mem=$work/memory.tsv
: >"$mem"
if [ "$memory" = 1 ]; then
    command -v /usr/bin/time >/dev/null || { echo "run.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
    for fs in $(echo "$fss" | tr , ' '); do
        tree=$(fs_root "$fs")/t
        dostree=$(dos "$tree")
        for shape in wide10k wide1m; do
            prep=$work/prep-$fs-$shape.sh
            printf 'rm -rf %s\n%s %s -b 50 -r %s %s\nsync\n' "$tree" "$gen" "$(shape_args $shape)" \
                "$attrs" "$tree" >"$prep"
            for cmd in skrub rm; do
                sh "$prep"
                entries=$(check_tree "$tree")
                if [ $cmd = skrub ]; then
                    kib=$(/usr/bin/time -f %M "$skrub" "$dostree" 2>&1 >/dev/null | tail -n 1)
                else
                    kib=$(/usr/bin/time -f %M rm -rf "$tree" 2>&1 | tail -n 1)
                fi
                echo "$fs	$entries	$cmd	$kib" >>"$mem"
            done
            rm -rf "$tree"
        done
    done
fi

sys=$work/syscalls.md
: >"$sys"
if [ "$syscalls" = 1 ]; then
    sh "$here/syscalls.sh" --skrub "$skrub" --attrs "$attrs" --dir "/tmp/$name" >"$sys"
fi

report() {
    echo "# Benchmarks"
    echo
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs ($(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1)); Linux $(uname -r)"
    echo
    for fs in $(echo "$fss" | tr , ' '); do
        base=$(fs_root "$fs")
        echo "- $fs: $base ($(findmnt -n -o SOURCE,FSTYPE,OPTIONS --target "$base" 2>/dev/null | head -n 1 | tr -s ' '))"
    done
    if [ -z "$label" ]; then
        label=$(cd "$top" && git log -1 --format='%h %s' 2>/dev/null || echo '?')
        (cd "$top" && git status --porcelain src 2>/dev/null | grep -q .) &&
            label="$label, with uncommitted changes in src/"
    fi
    echo "- skrub: $label"
    echo "- load average (1, 5, 15 min) $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end; $procs_start processes at the start (skrub's in-use snapshot reads each one)"
    [ -n "$compare" ] && echo "- skrub B: $compare"
    echo "- hyperfine $(hyperfine --version | cut -d' ' -f2), $rounds rounds of $(shape_runs wide) timed runs per command (empty $(shape_runs empty), bushy and chain $(shape_runs chain), 1 000 000 entries $(shape_runs wide1m)), the commands in turn in each round, tree rebuilt and synced before each; medians and interquartile ranges; output to /dev/null; $attrs% of files read-only"
    echo
    python3 - "$data" "$mem" <<'EOF'
import sys
from collections import defaultdict
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
failed = {(r[0], r[1], r[2], r[5]) for r in rows if r[4] == "sanity"}
rows = [r for r in rows if r[4] != "sanity"]
med = {(r[0], r[1], r[2], r[4]): float(r[5]) for r in rows}
# The interquartile range of a command's runs, in percent of its median.
spread = {(r[0], r[1], r[2], r[4]): (float(r[7]) - float(r[6])) / float(r[5]) * 100 for r in rows}
entries = {(r[0], r[1]): int(r[3]) for r in rows}
keys = []
for r in rows:
    if (r[0], r[1], r[2]) not in keys:
        keys.append((r[0], r[1], r[2]))

def ratio(a, b):
    return a / b if b else float("nan")

# What a run costs apart from its entries: each command on an empty
# directory, one row per file system, apart from the shapes with entries.
fixed = [fs for fs, shape, mode in keys if shape == "empty" and mode == "full"]
if fixed:
    names = []
    for (f, s, m, name) in med:
        if s == "empty" and m == "full" and name not in names:
            names.append(name)
    print("## Fixed cost: the empty shape\n")
    print("| fs | " + " | ".join(f"{n} ms" for n in names) + " | skrub less floor ms |")
    print("|---|" + "---:|" * (len(names) + 1))
    for fs in fixed:
        cells = []
        for n in names:
            t = med.get((fs, "empty", "full", n))
            cells.append("-" if t is None else f"{t*1e3:.1f} ({spread[(fs, 'empty', 'full', n)]:.0f}%)")
        sk, fl = med.get((fs, "empty", "full", "skrub")), med.get((fs, "empty", "full", "floor"))
        diff = f"{(sk - fl)*1e3:.1f}" if sk is not None and fl is not None else "-"
        print(f"| {fs} | " + " | ".join(cells) + f" | {diff} |")
    print("\nMedians, and in brackets the interquartile range in percent of the median.\n")

for mode, title, ref, floor in (("full", "Full removal", "rm -rf", "floor"),
                                ("pattern", "Kill pattern *.bak (half the files)",
                                 "find *.bak; find -empty", "floor *.bak")):
    ks = [k for k in keys if k[2] == mode and k[1] != "empty"]
    if not ks:
        continue
    print(f"## {title}\n")
    print(f"| fs | shape | entries | command | median ms | IQR % | µs/entry | × {ref} | × floor |")
    print("|---|---|---:|---|---:|---:|---:|---:|---:|")
    for fs, shape, _ in ks:
        n = entries[(fs, shape)]
        for (f, s, m, name), t in med.items():
            if (f, s, m) != (fs, shape, mode):
                continue
            who = name.split(" *")[0]
            mark = " (did not finish)" if who in ("skrub", "floor") and (fs, shape, mode, who) in failed else ""
            per_entry = f"{t*1e6/n:.2f}" if n else "-"
            print(f"| {fs} | {shape} | {n} | {name}{mark} | {t*1e3:.1f} | "
                  f"{spread[(f, s, m, name)]:.0f} | {per_entry} | "
                  f"{ratio(t, med.get((fs, shape, mode, ref), 0)):.2f} | "
                  f"{ratio(t, med.get((fs, shape, mode, floor), 0)):.2f} |")
    print()

if keys:
    print("## Targets\n")
    print("| target | fs | shape | ratio | limit | met |")
    print("|---|---|---|---:|---:|---|")
# The same ratio with each command's run on an empty directory taken off:
# what the entries cost, apart from start-up and the in-use snapshot.
def less_fixed(who, floor, fs, shape, mode):
    e_who = med.get((fs, "empty", "full", who.split(" *")[0]))
    e_floor = med.get((fs, "empty", "full", "floor"))
    if e_who is None or e_floor is None:
        return
    r = ratio(med[(fs, shape, mode, who)] - e_who, med[(fs, shape, mode, floor)] - e_floor)
    print(f"| ({who} / {floor}, less the empty run) | {fs} | {shape} | {r:.2f} | | |")
def target(name, fs, shape, r, limit):
    print(f"| {name} | {fs} | {shape} | {r:.2f} | {limit:.2f} | {'yes' if r <= limit else '**no**'} |")
# rm and find read no marks: how far skrub is from them is shown, not held to.
def shown(name, fs, shape, r):
    print(f"| ({name}) | {fs} | {shape} | {r:.2f} | | |")
for fs, shape, mode in keys:
    if shape == "empty":
        continue
    g = lambda name: med.get((fs, shape, mode, name))
    for who in ("skrub", "skrub B"):
        if mode == "full" and g(who) is not None:
            # On ntfs-3g the mark read is a FUSE round trip per entry that rm
            # does not make; the rest should stay near rm.
            if fs == "ntfs":
                target(f"{who} / rm -rf", fs, shape, ratio(g(who), g("rm -rf")), 1.5)
            else:
                shown(f"{who} / rm -rf", fs, shape, ratio(g(who), g("rm -rf")))
            shown(f"{who} / stdbuf -oL rm -rfv", fs, shape, ratio(g(who), g("stdbuf -oL rm -rfv")))
            if g("floor") is not None:
                target(f"{who} / floor", fs, shape, ratio(g(who), g("floor")), 1.05)
                less_fixed(who, "floor", fs, shape, mode)
        if mode == "pattern" and g(who + " *.bak") is not None:
            shown(f"{who} *.bak / find pair", fs, shape, ratio(g(who + " *.bak"), g("find *.bak; find -empty")))
            if g("floor *.bak") is not None:
                target(f"{who} *.bak / floor *.bak", fs, shape, ratio(g(who + " *.bak"), g("floor *.bak")), 1.05)
                less_fixed(who + " *.bak", "floor *.bak", fs, shape, mode)
for fs in sorted({k[0] for k in keys}):
    per = lambda t, s: t / entries[(fs, s)]
    for who in ("skrub", "skrub B"):
        c, w = med.get((fs, "chain", "full", who)), med.get((fs, "wide", "full", who))
        if c and w:
            target(f"µs/entry chain / wide ({who})", fs, "chain", per(c, "chain") / per(w, "wide"), 1.2)
    rc, rw = med.get((fs, "chain", "full", "rm -rf")), med.get((fs, "wide", "full", "rm -rf"))
    if rc and rw:
        print(f"| (rm -rf, for comparison) | {fs} | chain | {per(rc, 'chain') / per(rw, 'wide'):.2f} | | |")
print()

mem = [l.rstrip("\n").split("\t") for l in open(sys.argv[2]) if l.strip()]
if mem:
    print("## Peak resident size (KiB, maxrss from /usr/bin/time), wide shape, full removal\n")
    print("| fs | command | 10 000 entries | 1 000 000 entries | growth | within 1 MiB |")
    print("|---|---|---:|---:|---:|---|")
    by = defaultdict(dict)
    for fs, n, cmd, kib in mem:
        by[(fs, cmd)][int(n)] = int(kib)
    for (fs, cmd), v in by.items():
        small, large = v.get(min(v)), v.get(max(v))
        print(f"| {fs} | {cmd} | {small} | {large} | {large - small} | {'yes' if large - small <= 1024 else '**no**'} |")
    print()
EOF
    cat "$sys"
}

if [ -n "$results" ]; then
    report | tee "$results"
else
    report
fi
