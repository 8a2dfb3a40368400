#!/bin/sh
# Counts the system calls of skrub, rm -rf, find and the floor
# (bench/floor.c) on one directory of plain files (strace -f) and prints
# them per file deleted, as markdown; a second run on twice the files
# separates what each file costs.
#
#   bench/syscalls.sh [--files N] [--attrs PCT] [--dir DIR] [--skrub PATH]
#     --files N     files in the directory (default 10000)
#     --attrs PCT   mark PCT% of them read-only+archived
#     --dir DIR     where the directory is built (default /tmp/skb)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
files=10000
attrs=0
base=/tmp/skb
skrub=$top/build/release/skrub

while [ $# -gt 0 ]; do
    case $1 in
    --files) files=$2; shift ;;
    --attrs) attrs=$2; shift ;;
    --dir) base=$2; shift ;;
    --skrub) skrub=$2; shift ;;
    *) sed -n '2,/^set/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    esac
    shift
done
command -v strace >/dev/null || { echo "syscalls.sh: strace is missing" >&2; exit 1; }
[ -x "$skrub" ] || { echo "syscalls.sh: no $skrub" >&2; exit 1; }

work=$(mktemp -d /tmp/skrub-sys.XXXXXX)
trap 'rm -rf "$work"' EXIT
g++ -O2 -pthread -o "$work/gen" "$here/gen.cpp"
cc -O2 -o "$work/floor" "$here/floor.c"
mkdir -p "$base"
tree=$base/s
dostree=$(printf '%s' "$tree" | tr / '\\')

# trace NAME FILES DELETED COMMAND...: one traced run on a fresh directory
# of FILES files.
trace() {
    name=$1 size=$2 deleted=$3
    shift 3
    rm -rf "$tree"
    "$work/gen" -f "$size" -b 50 -r "$attrs" "$tree"
    sync
    out=$work/$(echo "$name" | tr -c 'a-z0-9\n' _)-$size.txt
    strace -f -qq -o "$out" "$@" >/dev/null 2>&1 || true
    printf '%s\t%s\t%s\t%s\n' "$name" "$size" "$deleted" "$out" >>"$work/runs.tsv"
}

# Each command runs on N and on 2N files: the difference gives the calls
# each further file costs, apart from start-up and other fixed work.
: >"$work/runs.tsv"
for size in "$files" $((files * 2)); do
    half=$((size / 2))
    trace "skrub" "$size" "$size" "$skrub" "$dostree"
    trace "rm -rf" "$size" "$size" rm -rf "$tree"
    trace "stdbuf -oL rm -rfv" "$size" "$size" stdbuf -oL rm -rfv "$tree"
    trace "find -delete" "$size" "$size" find "$tree" -delete
    trace "floor" "$size" "$size" "$work/floor" "$tree"
    trace "skrub *.bak" "$size" "$half" "$skrub" "$dostree" '*.bak'
    trace "find *.bak; find -empty" "$size" "$half" sh -c \
        "find $tree -iname '*.bak' -delete; find $tree -depth -type d -empty -delete"
    trace "floor *.bak" "$size" "$half" "$work/floor" "$tree" '*.bak'
done
rm -rf "$tree"

python3 - "$work/runs.tsv" "$files" "$attrs" <<'EOF'
import re
import sys
files, attrs = int(sys.argv[2]), sys.argv[3]

# Counted from the full trace: strace -c leaves out calls newer than
# strace itself, which it shows as syscall_0x...
newer = {"syscall_0x1cf": "setxattrat", "syscall_0x1d0": "getxattrat"}
call = re.compile(r"^\d+\s+([a-z0-9_]+)\(")

def counts(path):
    out = {}
    for line in open(path):
        m = call.match(line)
        if m:
            name = newer.get(m.group(1), m.group(1))
            out[name] = out.get(name, 0) + 1
    return out

runs = {}
order = []
for line in open(sys.argv[1]):
    name, size, deleted, path = line.rstrip("\n").split("\t")
    runs[(name, int(size))] = (int(deleted), counts(path))
    if name not in order:
        order.append(name)

print(f"## System calls per file deleted (strace -f, one directory of {files} plain files, "
      f"half of them *.bak, {attrs}% read-only)\n")
print(f"All calls of a run on {files} files over the files it deleted, and what each further "
      f"file deleted costs (the run on {2 * files} files less that on {files}).\n")
print("| command | files deleted | calls per file, all | per further file | those calls | fixed |")
print("|---|---:|---:|---:|---|---:|")
for name in order:
    d1, c1 = runs[(name, files)]
    d2, c2 = runs[(name, 2 * files)]
    total = sum(c1.values())
    calls = set(c1) | set(c2)
    marginal = {k: (c2.get(k, 0) - c1.get(k, 0)) / (d2 - d1) for k in calls}
    per = sorted(((k, m) for k, m in marginal.items() if m >= 0.0005), key=lambda km: -km[1])
    further = sum(m for _, m in per)
    fixed = total - further * d1
    detail = ", ".join(f"{k} {m:.3f}" for k, m in per)
    print(f"| {name} | {d1} | {total / d1:.2f} | {further:.2f} | {detail} | {fixed:.0f} |")
print()
EOF
