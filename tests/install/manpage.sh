#!/usr/bin/env bash
# Lints doc/skrub.1 and checks it against the project version and README.
# usage: manpage.sh SOURCE_DIR VERSION
set -u
source=$1 version=$2
page=$source/doc/skrub.1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

command -v groff >/dev/null || { echo "FAIL: groff not found"; exit 1; }
groff -ww -z -mandoc "$page" 2>"$tmp/err"
[ -s "$tmp/err" ] && { cat "$tmp/err"; bad "groff -ww reports warnings"; }

if command -v mandoc >/dev/null; then
    mandoc -T lint -W warning "$page" >"$tmp/err" 2>&1 ||
        { cat "$tmp/err"; bad "mandoc -T lint reports warnings"; }
else
    echo "mandoc not found: its lint skipped"
fi

if command -v man >/dev/null; then
    MANWIDTH=80 MANPAGER=cat man --warnings -l "$page" >/dev/null 2>"$tmp/err"
    [ -s "$tmp/err" ] && { cat "$tmp/err"; bad "man -l reports warnings"; }
else
    echo "man not found: man -l skipped"
fi

grep -qxF ".Os skrub $version" "$page" || bad ".Os does not carry version $version"

# Every result code and exit status of README's table is in EXIT STATUS.
groff -mandoc -Tascii -P-cbu "$page" 2>/dev/null |
    sed -n '/^EXIT STATUS/,/^[A-Z]/p' >"$tmp/exit"
rows=0
while read -r code status; do
    rows=$((rows + 1))
    grep -qE "^ +$code +$status " "$tmp/exit" ||
        bad "EXIT STATUS lacks result code $code with exit status $status"
done < <(sed -nE 's/^ *\| (-?[0-9]+) \| ([0-9]+) \|.*/\1 \2/p' "$source/README.md")
[ $rows -gt 0 ] || bad "no result code table in README.md"

[ $fail = 0 ] || exit 1
echo "manual page ok"
