#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the installed program.
# cmake --install writes its manifest into the build tree: where this user
# may not write there, a release build of its own under TMPDIR is installed.
# usage: prefix.sh CMAKE BUILD_DIR SOURCE_DIR
set -u
cmake=$1 build=$2 source=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail=0
bad() { echo "FAIL: $*"; fail=1; }

if [ ! -w "$build" ]; then
    echo "$build is not writable here: installing a build of its own"
    { "$cmake" -S "$source" -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release -DSKRUB_TESTS=OFF \
          -DSKRUB_SANITIZE=OFF && "$cmake" --build "$tmp/build" -j 4; } >"$tmp/build.log" 2>&1 ||
        { cat "$tmp/build.log"; echo "FAIL: the build of its own"; exit 1; }
    build=$tmp/build
fi
"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log"; echo "FAIL: cmake --install"; exit 1; }
skrub=$prefix/bin/skrub
[ -x "$skrub" ] || bad "no executable $skrub"
cmp -s "$source/doc/skrub.1" "$prefix/share/man/man1/skrub.1" ||
    bad "share/man/man1/skrub.1 is not doc/skrub.1"
if command -v man >/dev/null; then
    found=$(MANPATH=$prefix/share/man man -w skrub 2>/dev/null)
    [ "$found" = "$prefix/share/man/man1/skrub.1" ] || bad "man -w skrub gave '$found'"
fi

# The completion offers the option words, then directories: the dry-run
# words alone after the first argument, and nothing for a pattern. Each
# case is the words typed, then what is offered, sorted, each ending in "|".
completion=$prefix/share/bash-completion/completions/skrub
cmp -s "$source/completion/skrub.bash" "$completion" ||
    bad "share/bash-completion/completions/skrub is not completion/skrub.bash"
mkdir -p "$tmp/complete/old dir" "$tmp/complete/other"
touch "$tmp/complete/olden.txt"
completions() {
    (cd "$tmp/complete" && bash -c 'source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _skrub
        [ ${#COMPREPLY[@]} = 0 ] || printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" "|"' \
        - "$completion" "$@")
}
for case in "skrub -|--dry-run|--help|--version|-V|-h|-n|" "skrub o|old dir|other|" \
            "skrub -n ol|old dir|" "skrub old -|--dry-run|-n|" "skrub old o|"; do
    words=${case%%|*} want=${case#*|}
    read -ra args <<<"$words"
    got=$(completions "${args[@]}")
    [ "$got" = "$want" ] || bad "completion of '$words' gave '$got', not '$want'"
done
[ $fail = 0 ] || exit 1

mkdir -p "$tmp/work/old/sub" "$tmp/work/pat/x" "$tmp/work/pat/empty"
echo a >"$tmp/work/old/a.txt"
echo b >"$tmp/work/old/sub/b.txt"
echo c >"$tmp/work/pat/keep.c"
echo o >"$tmp/work/pat/x/a.o"
echo o >"$tmp/work/pat/B.O"
cd "$tmp/work" || exit 1
here='C:'$(pwd -P | tr / '\\')

# Full removal: relative path, shown under drive C upper-cased.
"$skrub" old >"$tmp/out"
rc=$?
[ $rc = 0 ] || bad "skrub old: exit $rc"
[ ! -e old ] || bad "old is still there"
for line in "Deleted File ==> $here\\OLD\\a.txt" \
            "Deleted File ==> $here\\OLD\\sub\\b.txt" \
            "Removed Directory ==> $here\\OLD\\sub" \
            "Removed Directory ==> $here\\OLD" \
            "2 files deleted" "2 directories removed "; do
    grep -qxF -- "$line" "$tmp/out" || bad "skrub old: no line '$line'"
done
grep -qE '^-?[0-9]+ bytes freed; [0-9]+ bytes available$' "$tmp/out" ||
    bad "skrub old: no free-space line"

# Pattern removal: matching files and emptied directories go, the rest stays.
"$skrub" pat '*.o' >"$tmp/out"
rc=$?
[ $rc = 0 ] || bad "skrub pat *.o: exit $rc"
[ ! -e pat/x ] && [ ! -e pat/B.O ] && [ ! -e pat/empty ] ||
    bad "skrub pat *.o left a match or an empty directory"
[ -f pat/keep.c ] || bad "skrub pat *.o deleted keep.c"
grep -qxF "2 files deleted" "$tmp/out" || bad "skrub pat *.o: wrong file count"

"$skrub" >"$tmp/out"
rc=$?
[ $rc = 255 ] || bad "skrub without arguments: exit $rc, not 255"
[ "$(wc -l <"$tmp/out")" = 21 ] || bad "usage screen is not 21 lines"

if [ $fail != 0 ]; then
    cat "$tmp/out"
    exit 1
fi
echo "installed program ok"
